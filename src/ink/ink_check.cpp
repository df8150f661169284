/*
 * Draws the human pages of a PDF, runs the deterministic checks and, if asked, OCR on each, and
 * gathers the findings, coverage figures and outlined images into one InkResult. checkInk does the
 * work page by page, carrying three things from page to page: the outlines' declarations, the
 * running finding number and the OCR deadline. Problems are reported in the result's error, which
 * may stand beside findings already made. The rest turns results into JSON and back; the writers
 * and readers mirror each other, so a member changed on one side must change on the other.
 */
#include "ink/ink_check.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>

#include "ink/checks.h"
#include "ink/marked_image.h"
#include "ink/ocr_check.h"
#include "platform/ocr.h"

namespace kv::ink {
namespace {

// 150 dpi: a full stop of 6 pt type still covers several pixels, and three
// drawings of a letter page stay within a few tens of milliseconds.
constexpr double kDpi = 150;
// The outlined images are for reading on a screen.
constexpr double kImageDpi = 110;

// The stem becomes the start of a file name in the image directory, so it must not lead elsewhere:
// "report" gives "report-page-3.png", while "a/b", ".." and an empty stem are refused. A zero byte
// would end the path early where it is passed on as a C string.
bool safeStem(const std::string& stem) {
  if (stem.empty() || stem.front() == '.') return false;
  for (char c : stem) {
    if (c == '/' || c == '\0') return false;
  }
  return true;
}

// Hundredths of a point: finer than any pixel the check looks at.
double rounded(double points) { return std::round(points * 100) / 100; }

// Read in both directions, by codeName for writing and codeNamed for reading. A code without a row
// would be written as an empty name, which findingFromJson then refuses.
constexpr std::pair<FindingCode, std::string_view> kCodeNames[] = {
    {FindingCode::kHiddenText, "inkHiddenText"},
    {FindingCode::kForeignInk, "inkForeignInk"},
    {FindingCode::kUndeclaredInk, "inkUndeclaredInk"},
    {FindingCode::kActualTextDiffers, "inkActualTextDiffers"},
    {FindingCode::kOptionalContentState, "inkOptionalContentState"},
    {FindingCode::kOcrDisagrees, "inkOcrDisagrees"},
    {FindingCode::kOcrUndeclaredText, "inkOcrUndeclaredText"},
    {FindingCode::kSqueezedGlyph, "inkSqueezedGlyph"},
    {FindingCode::kPartlyDrawnGlyph, "inkPartlyDrawnGlyph"},
    {FindingCode::kStackedGlyphs, "inkStackedGlyphs"},
    {FindingCode::kOutlineTwoCharacters, "inkOutlineTwoCharacters"},
};
constexpr std::pair<Severity, std::string_view> kSeverityNames[] = {
    {Severity::kFailure, "failure"},
    {Severity::kReview, "review"},
};

// Reads members of one object; `ok` turns false at the first member that
// is missing or of another kind, and stays false.
struct Reader {
  // Held by reference, so a Reader must not outlive the JSON value it reads.
  const json::Value& object;
  bool ok = true;

  // The pointer leads into the object read, and is null exactly when this call has cleared `ok`.
  const json::Value* member(std::string_view key, json::Value::Kind kind) {
    const json::Value* v = object.find(key);
    if (v == nullptr || v->kind() != kind) {
      ok = false;
      return nullptr;
    }
    return v;
  }
  // A failed read gives an empty string, just as an empty member does; only `ok` tells them apart,
  // so callers test it before using what they read.
  std::string text(std::string_view key) {
    const json::Value* v = member(key, json::Value::Kind::kString);
    return v ? v->asString() : std::string();
  }
  // A string or null; a missing member is an error unless `mayBeMissing`.
  std::optional<std::string> textOrNull(std::string_view key, bool mayBeMissing = false) {
    const json::Value* v = object.find(key);
    if (v == nullptr && mayBeMissing) return std::nullopt;
    if (v != nullptr && v->isNull()) return std::nullopt;
    // Reached with a string, with another kind, or with a required member that is missing; text()
    // clears `ok` for the last two.
    return text(key);
  }
  std::int64_t integer(std::string_view key) {
    const json::Value* v = member(key, json::Value::Kind::kInteger);
    return v ? v->asInteger() : 0;
  }
  // Takes both numeric kinds, so that a whole value such as 150 is accepted where 150.5 would be.
  double number(std::string_view key) {
    const json::Value* v = object.find(key);
    if (v == nullptr ||
        (v->kind() != json::Value::Kind::kNumber && v->kind() != json::Value::Kind::kInteger)) {
      ok = false;
      return 0;
    }
    return v->asNumber();
  }
  // A missing list and an empty one both come back empty; only `ok` tells them apart.
  std::vector<std::string> texts(std::string_view key) {
    std::vector<std::string> out;
    const json::Value* v = member(key, json::Value::Kind::kArray);
    if (v == nullptr) return out;
    for (const json::Value& item : v->items()) {
      if (item.kind() != json::Value::Kind::kString) ok = false;
      out.push_back(item.asString());
    }
    return out;
  }
};

// Strict: one bad member refuses the whole finding. A missing code or severity reads as an empty
// string, which no table row has, so it is refused along with unknown names.
std::optional<Finding> findingFromJson(const json::Value& value) {
  if (value.kind() != json::Value::Kind::kObject) return std::nullopt;
  Reader read{value};
  Finding f;
  const std::optional<FindingCode> code = codeNamed(read.text("code"));
  const std::optional<Severity> severity = severityNamed(read.text("severity"));
  if (!code || !severity) return std::nullopt;
  f.code = *code;
  f.severity = *severity;
  f.number = static_cast<int>(read.integer("number"));
  f.page = read.integer("page");
  if (const json::Value* box = read.member("box", json::Value::Kind::kObject)) {
    Reader readBox{*box};
    f.box = {readBox.number("xMin"), readBox.number("yMin"), readBox.number("xMax"),
             readBox.number("yMax")};
    // The box has a Reader of its own, whose failure would not show in read.ok. A missing box
    // clears read.ok instead and is caught at the end.
    if (!readBox.ok) return std::nullopt;
  }
  f.declaredWords = read.texts("declaredWords");
  f.seen = read.textOrNull("seen");
  // toJson leaves this member out when there is no value, unlike "seen", which it writes as null.
  f.glyphText = read.textOrNull("glyphText", true);
  f.check = read.text("check");
  f.mechanism = read.text("mechanism");
  if (!read.ok) return std::nullopt;
  return f;
}

// Coordinates are rounded on the way out, so 72.3456 is written as 72.35 and a box read back can
// differ from the measured one by up to half a hundredth of a point.
json::Value boxJson(const render::Box& box) {
  json::Value out = json::Value::object();
  out.set("xMin", rounded(box.xMin));
  out.set("yMin", rounded(box.yMin));
  out.set("xMax", rounded(box.xMax));
  out.set("yMax", rounded(box.yMax));
  return out;
}

}  // namespace

// Pages 1 to humanPages are checked. A document that cannot be opened, a bad page count or a bad
// image stem ends the run before any page; a page that cannot be drawn ends it there. Failures of
// OCR, images or fonts are recorded and the other checks continue.
InkResult checkInk(const std::string& pdfPath, std::int64_t humanPages, const InkOptions& options) {
  InkResult result;
  result.coverage.dpi = kDpi;
  std::unique_ptr<render::RenderDocument> doc = render::openForRendering(pdfPath);
  if (!doc) {
    result.error = "the file could not be opened for drawing";
    return result;
  }
  result.coverage.renderer = doc->rendererName();
  doc->useThreads(options.threads);
  if (humanPages <= 0 || humanPages > doc->pageCount()) {
    result.error = "the human pages are not in the document";
    return result;
  }
  if (options.imageDir && !safeStem(options.imageStem)) {
    result.error = "no usable name was given for the images";
    return result;
  }
  // Null means no OCR from here on: when it was not asked for, when the engine did not start, or
  // after a page failed. The pointer is borrowed and is not deleted here.
  ocr::Engine* engine = nullptr;
  if (options.ocr) {
    // Without an engine the other checks still run; the error says OCR did not.
    std::variant<ocr::Engine*, std::string> started = ocr::processEngine();
    if (const std::string* why = std::get_if<std::string>(&started)) {
      result.error = *why;
    } else {
      engine = std::get<ocr::Engine*>(started);
      engine->useThreads(options.threads);
      result.coverage.ocrEngine = engine->versions().engine;
      result.coverage.ocrModel = engine->versions().model;
      result.coverage.ocrDpi = kOcrDpi;
    }
  }
  const Thresholds thresholds = defaultThresholds();
  // One deadline for the whole document. It starts after the engine has been set up, but the
  // drawing, checks and images of the pages count against it.
  const auto ocrEnds = std::chrono::steady_clock::now() + std::chrono::seconds(kOcrSeconds);
  // A set, because the same substitute can turn up on many pages and is to be listed once, in a
  // steady order.
  std::set<render::FontSubstitute> substitutes;
  OutlineUses outlines;  // over the human pages, in order
  // Runs on across pages: after three findings on page 1, the first on page 2 is number 4.
  int number = 0;
  // With threads to spare, the next page is drawn while this one is
  // checked; the document is used by one of them at a time otherwise (OCR
  // and the images wait for the drawing), and pages are checked in order.
  std::future<std::optional<render::InkPage>> next;
  // `next` is declared after `doc`, so on any way out it is destroyed first, and the destructor of
  // a future from std::async waits for its drawing; the document thus outlives its use on the
  // other thread. The index is captured by value because the task outlives this call. Indexes
  // count from 0, so with three human pages the last one drawn is 2.
  const auto drawAhead = [&](int index) {
    if (options.threads < 2 || index >= humanPages) return;
    try {
      next = std::async(std::launch::async, [&doc, index] { return doc->inspect(index, kDpi); });
    } catch (const std::system_error&) {
      next = {};  // no thread to be had: drawn in turn
    }
  };
  for (std::int64_t page = 1; page <= humanPages; ++page) {
    const int index = static_cast<int>(page - 1);
    // get() also empties `next`, which leaves it free for the following page, and rethrows here
    // anything thrown while drawing. The first page has nothing waiting and is drawn on this
    // thread.
    std::optional<render::InkPage> drawn =
        next.valid() ? next.get() : doc->inspect(index, kDpi);
    // Findings and counts of the earlier pages stay in the result. No drawing is under way at this
    // point, since the following page has not been started.
    if (!drawn) {
      result.error = "page " + std::to_string(page) + " could not be drawn";
      return result;
    }
    drawAhead(index + 1);
    // Works from the drawn page alone and not from the document, which is why it can run beside
    // the next drawing. Calls must follow page order, as `outlines` remembers what each outline
    // was first declared as.
    PageCheck checked = checkPage(*drawn, page, thresholds, outlines);
    // Waits without taking the page, which the next turn of the loop collects. From here on this
    // thread uses the document again.
    if (next.valid()) next.wait();
    // The lowest resolution any page was drawn at.
    result.coverage.dpi = std::min(result.coverage.dpi, drawn->dpi);
    ++result.coverage.pagesChecked;
    substitutes.insert(drawn->substitutes.begin(), drawn->substitutes.end());
    result.coverage.wordsCompared += checked.wordsCompared;
    result.coverage.wordsNotCheckable += checked.wordsNotCheckable;
    std::optional<OcrPage> read;
    if (engine != nullptr) {
      // The earlier of the two deadlines holds, so a page late in a long document may get less
      // than its own allowance.
      const auto pageEnds = std::min(
          ocrEnds, std::chrono::steady_clock::now() + std::chrono::seconds(kOcrPageSeconds));
      read = ocrPage(*doc, *engine, index, *drawn, pageEnds);
    }
    // An empty result is a failure and ends OCR for the remaining pages, with the error recorded
    // once. A page marked notRead only ran out of time, and the engine is kept for the next one.
    if (engine != nullptr && !read) {
      // The other checks go on; OCR stops at the page it could not read.
      if (!result.error) {
        result.error = "page " + std::to_string(page) + " could not be read by OCR";
      }
      engine = nullptr;
    }
    if (read && read->notRead) {
      result.coverage.ocrPagesNotRead.push_back(page);
      result.coverage.notes.push_back(
          "page " + std::to_string(page) + " was not checked by OCR: reading it took longer than " +
          "its time budget (" + std::to_string(kOcrPageSeconds) + " s a page, " +
          std::to_string(kOcrSeconds) + " s a certificate)");
    }
    if (read) {
      result.coverage.ocrDpi = std::min(result.coverage.ocrDpi, read->dpi);
      result.coverage.ocrWordsCompared += read->wordsCompared;
      result.coverage.ocrWordsNotCheckable += read->wordsNotCheckable;
      for (Finding& f : read->findings) checked.findings.push_back(std::move(f));
      // The OCR findings were appended behind the page's own, so position order has to be
      // restored: one at yMin 40, xMin 30 moves ahead of one at yMin 40, xMin 72. The sort is
      // stable, so at equal positions the deterministic findings stay first.
      std::stable_sort(checked.findings.begin(), checked.findings.end(),
                       [](const Finding& a, const Finding& b) {
                         if (a.box.yMin != b.box.yMin) return a.box.yMin < b.box.yMin;
                         return a.box.xMin < b.box.xMin;
                       });
    }
    // Numbered only after sorting, so that numbers follow position, and before the findings are
    // handed to the image and the result.
    for (Finding& f : checked.findings) f.number = ++number;
    if (options.imageDir && !checked.findings.empty()) {
      std::optional<render::RgbBitmap> image = doc->renderColour(index, kImageDpi);
      const std::string path =
          *options.imageDir + "/" + options.imageStem + "-page-" + std::to_string(page) + ".png";
      if (image && drawn->widthPoints > 0) {
        // Pixels per inch taken from the image's real width and not from kImageDpi, so the
        // outlines fit whatever size was drawn: 935 pixels for a 612 point page give 935 * 72 /
        // 612 = 110. Without a positive page width the image is written without outlines.
        outlineFindings(*image, image->width * 72.0 / drawn->widthPoints, checked.findings);
      }
      // Only files really written are listed. An image that could not be drawn and one that could
      // not be saved give the same message, and an earlier error is kept.
      if (image && render::writePng(path, *image)) {
        result.images.push_back(path);
      } else if (!result.error) {
        result.error = "the image of page " + std::to_string(page) + " could not be written";
      }
    }
    // Must come last in the loop, because the findings are moved from and the outlining above
    // still needs them.
    for (Finding& f : checked.findings) result.findings.push_back(std::move(f));
  }
  result.coverage.substituteFonts.assign(substitutes.begin(), substitutes.end());
  // Drawn with a substitute that is not the chosen one, the page may look
  // otherwise on a machine that has them all.
  const std::vector<std::string> missing = render::missingSubstituteFonts();
  // Fonts missing from the machine matter only if this document needed a substitute, and the
  // message does not replace an earlier error. With three missing, it names the first and adds
  // "(nor 2 more)".
  if (!substitutes.empty() && !missing.empty() && !result.error) {
    result.error = "the substitute font " + missing.front() + " is not installed" +
                   (missing.size() > 1 ? " (nor " + std::to_string(missing.size() - 1) + " more)"
                                       : std::string());
  }
  return result;
}

// A failed start is passed over here; checkInk asks for the engine itself and reports the reason
// in its result.
void prepareOcr(int threads) {
  std::variant<ocr::Engine*, std::string> started = ocr::processEngine();
  if (ocr::Engine** engine = std::get_if<ocr::Engine*>(&started)) (*engine)->useThreads(threads);
}

// The view points at a string literal, so it stays valid for the whole run. A code without a table
// row gives an empty view.
std::string_view codeName(FindingCode code) {
  for (const auto& [c, name] : kCodeNames) {
    if (c == code) return name;
  }
  return "";
}

// The match is exact, including case; nothing is returned for an unknown name, and callers must
// treat that as bad input.
std::optional<FindingCode> codeNamed(std::string_view name) {
  for (const auto& [c, n] : kCodeNames) {
    if (n == name) return c;
  }
  return std::nullopt;
}

std::string_view severityName(Severity severity) {
  for (const auto& [s, name] : kSeverityNames) {
    if (s == severity) return name;
  }
  return "";
}

std::optional<Severity> severityNamed(std::string_view name) {
  for (const auto& [s, n] : kSeverityNames) {
    if (n == name) return s;
  }
  return std::nullopt;
}

// All or nothing: a missing member, a wrong kind or one bad finding refuses the whole result.
// Members it does not know are ignored.
std::optional<InkResult> inkResultFromJson(const json::Value& value) {
  if (value.kind() != json::Value::Kind::kObject) return std::nullopt;
  Reader read{value};
  InkResult result;
  if (const json::Value* findings = read.member("findings", json::Value::Kind::kArray)) {
    for (const json::Value& item : findings->items()) {
      std::optional<Finding> finding = findingFromJson(item);
      if (!finding) return std::nullopt;
      result.findings.push_back(std::move(*finding));
    }
  }
  if (const json::Value* coverage = read.member("coverage", json::Value::Kind::kObject)) {
    // Has its own `ok`, tested at the end of this block, since read.ok does not see failures
    // inside the coverage.
    Reader c{*coverage};
    Coverage& out = result.coverage;
    out.pagesChecked = c.integer("pagesChecked");
    out.wordsCompared = c.integer("wordsCompared");
    out.wordsNotCheckable = c.integer("wordsNotCheckable");
    out.renderer = c.text("renderer");
    out.dpi = c.number("dpi");
    // Null stands for an empty name, as toJson writes it, so a run without OCR comes back
    // unchanged.
    out.ocrEngine = c.textOrNull("ocrEngine").value_or("");
    out.ocrModel = c.textOrNull("ocrModel").value_or("");
    // The OCR figures are written only when OCR ran; an empty engine name
    // would not bring them back, so it is refused with them.
    if (const json::Value* engine = coverage->find("ocrEngine"); engine && !engine->isNull()) {
      // Read only when an engine is named; otherwise these fields keep their defaults, even if the
      // JSON holds such members.
      out.ocrDpi = c.number("ocrDpi");
      out.ocrWordsCompared = c.integer("ocrWordsCompared");
      out.ocrWordsNotCheckable = c.integer("ocrWordsNotCheckable");
      if (out.ocrEngine.empty()) return std::nullopt;
      if (const json::Value* notRead = c.member("ocrPagesNotRead", json::Value::Kind::kArray)) {
        for (const json::Value& page : notRead->items()) {
          if (page.kind() != json::Value::Kind::kInteger) return std::nullopt;
          out.ocrPagesNotRead.push_back(page.asInteger());
        }
      }
    }
    if (const json::Value* fonts = c.member("substituteFonts", json::Value::Kind::kArray)) {
      for (const json::Value& item : fonts->items()) {
        if (item.kind() != json::Value::Kind::kObject) return std::nullopt;
        Reader f{item};
        render::FontSubstitute substitute{f.text("font"), f.text("file")};
        if (!f.ok) return std::nullopt;
        out.substituteFonts.push_back(std::move(substitute));
      }
    }
    out.notes = c.texts("notes");
    if (!c.ok) return std::nullopt;
  }
  result.images = read.texts("images");
  // The member must be present even when there was no error, in which case it is null.
  result.error = read.textOrNull("error");
  if (!read.ok) return std::nullopt;
  return result;
}

json::Value toJson(const Coverage& c) {
  json::Value coverage = json::Value::object();
  coverage.set("pagesChecked", c.pagesChecked);
  coverage.set("wordsCompared", c.wordsCompared);
  coverage.set("wordsNotCheckable", c.wordsNotCheckable);
  coverage.set("renderer", c.renderer);
  coverage.set("dpi", c.dpi);
  coverage.set("ocrEngine", c.ocrEngine.empty()
                                ? json::Value()
                                : json::Value(c.ocrEngine));
  coverage.set("ocrModel", c.ocrModel.empty()
                               ? json::Value()
                               : json::Value(c.ocrModel));
  // The engine name is the sign that OCR ran. Without it the figures are left out, so that their
  // defaults are not taken for measurements.
  if (!c.ocrEngine.empty()) {
    coverage.set("ocrDpi", c.ocrDpi);
    coverage.set("ocrWordsCompared", c.ocrWordsCompared);
    coverage.set("ocrWordsNotCheckable", c.ocrWordsNotCheckable);
    json::Value notRead = json::Value::array();
    for (const std::int64_t page : c.ocrPagesNotRead) notRead.push(page);
    coverage.set("ocrPagesNotRead", std::move(notRead));
  }
  json::Value substitutes = json::Value::array();
  for (const render::FontSubstitute& s : c.substituteFonts) {
    json::Value item = json::Value::object();
    item.set("font", s.font);
    item.set("file", s.file);
    substitutes.push(std::move(item));
  }
  coverage.set("substituteFonts", std::move(substitutes));
  json::Value notes = json::Value::array();
  for (const std::string& note : c.notes) notes.push(note);
  coverage.set("notes", std::move(notes));
  return coverage;
}

// Each member is always written, with null for a missing value, except a finding's "glyphText" and
// the coverage's OCR figures. inkResultFromJson relies on this and refuses a result lacking any of
// the others.
json::Value toJson(const InkResult& result) {
  json::Value out = json::Value::object();
  json::Value findings = json::Value::array();
  for (const Finding& f : result.findings) {
    json::Value item = json::Value::object();
    item.set("code", codeName(f.code));
    item.set("severity", severityName(f.severity));
    item.set("number", f.number);
    item.set("page", f.page);
    item.set("box", boxJson(f.box));
    json::Value words = json::Value::array();
    for (const std::string& w : f.declaredWords) words.push(w);
    item.set("declaredWords", std::move(words));
    item.set("seen", f.seen ? json::Value(*f.seen) : json::Value());
    if (f.glyphText) item.set("glyphText", *f.glyphText);
    item.set("check", f.check);
    item.set("mechanism", f.mechanism);
    findings.push(std::move(item));
  }
  out.set("findings", std::move(findings));
  out.set("coverage", toJson(result.coverage));
  json::Value images = json::Value::array();
  for (const std::string& path : result.images) images.push(path);
  out.set("images", std::move(images));
  out.set("error", result.error ? json::Value(*result.error) : json::Value());
  return out;
}

}  // namespace kv::ink
