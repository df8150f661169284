#include "ink/ocr_match.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numeric>

#include "page/canon.h"
#include "platform/unicode.h"

namespace kv::ink {
namespace {

// The shapes OCR takes for one another on clean print, as pairs read left to
// right. Case is still as drawn here: "rn" is the lower-case pair that looks
// like "m"; in capitals "RN" does not.
struct LookAlike {
  std::u32string_view from;
  char32_t to;
};
constexpr LookAlike kLookAlikePairs[] = {
    {U"rn", U'm'}, {U"cl", U'd'}, {U"vv", U'w'}, {U"VV", U'W'}};

// One class per digit that letters are mistaken for, after case folding (so
// "o" is "O" and "l" is "L" by then). A class never holds two digits.
char32_t confusionClass(char32_t c) {
  switch (c) {
    case U'O':
      return U'0';
    case U'I':
    case U'L':
      return U'1';
    case U'S':
      return U'5';
    case U'Z':
      return U'2';
    case U'B':
      return U'8';
    default:
      return c;
  }
}

std::u32string joinLookAlikes(const std::u32string& text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    bool joined = false;
    for (const LookAlike& pair : kLookAlikePairs) {
      if (text.compare(i, pair.from.size(), pair.from) == 0) {
        out += pair.to;
        i += pair.from.size();
        joined = true;
        break;
      }
    }
    if (!joined) out += text[i++];
  }
  return out;
}

int toPixels(double points, double dpi) {
  return static_cast<int>(std::lround(points * dpi / 72.0));
}

double toPoints(int pixels, double dpi) { return pixels * 72.0 / dpi; }

ocr::PixelBox pixelBox(const render::Box& box, double dpi) {
  return {toPixels(box.xMin, dpi), toPixels(box.yMin, dpi), toPixels(box.xMax, dpi),
          toPixels(box.yMax, dpi)};
}

render::Box pointBox(const ocr::PixelBox& box, double dpi) {
  return {toPoints(box.left, dpi), toPoints(box.top, dpi), toPoints(box.right, dpi),
          toPoints(box.bottom, dpi)};
}

bool holds(const ocr::PixelBox& box, int x, int y) {
  return x >= box.left && x < box.right && y >= box.top && y < box.bottom;
}

ocr::PixelBox unite(const ocr::PixelBox& a, const ocr::PixelBox& b) {
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
          std::max(a.bottom, b.bottom)};
}

// The number of letters and digits a reading holds.
std::size_t substance(std::string_view text) { return ocrComparisonForm(text).size(); }

// Confidence below which a reading of ink outside every declared word is
// taken for noise (a rule of a table, a speck) rather than text. Low: a
// line of text on its own, far from the rest, reads with 30 to 40 even
// when every character is right, and a second look must read it again.
constexpr float kUndeclaredConfidence = 25;
// Ink outside the declared words counts when it reads as at least this many
// letters or digits: a lone "l" is as likely a ruled line as a letter.
constexpr std::size_t kUndeclaredSubstance = 2;

// Words whose box is fewer pixels high than this are not read: their
// letters are some 8 pixels high, below what the model reads. 6 pt type at
// 300 dpi has boxes of 29; a page drawn smaller than usual (one too large
// for the renderer's cap) may bring its type below it.
constexpr int kReadablePixels = 16;

// Second looks on one page, beyond which a word that does not read as
// declared is reported on the page's reading alone: a genuine page needs a
// handful, and a page built to disagree everywhere must not buy hours of
// reading. It is for review either way.
constexpr int kMaxSecondLooks = 100;

// A word's box widened for a second look: poppler's box is the glyphs'
// advance, and some ink (an italic stroke, an accent) leaves it a little.
ocr::PixelBox widened(ocr::PixelBox box) {
  const int pad = std::max(2, (box.bottom - box.top) / 10);
  return {box.left - pad, box.top - pad, box.right + pad, box.bottom + pad};
}

// Declared words that touch on one line, read as one: a producer or a
// re-save may split a word into pieces ("Compl" "eted:"), each too small to
// read alone, and OCR does not see where a piece ends. Words apart by a
// space or more stay runs of their own, so a finding still says which word.
struct Run {
  std::vector<std::size_t> words;  // indices into the page's words
  render::Box box;                 // their union, points
  std::string text;                // their texts, joined
  bool compared = false;
  ocr::PixelBox pixels;
};

// A gap below this share of the words' height is no space. Measured on
// Helvetica text re-drawn by pdftocairo, which splits words at kerning
// pairs: pieces of one word lie 0.09 to 0.13 of the height apart, words
// 0.23 and more.
constexpr double kTouchingGap = 0.18;

bool touches(const render::Box& left, const render::Box& right) {
  const double height = std::min(left.yMax - left.yMin, right.yMax - right.yMin);
  const double shared = std::min(left.yMax, right.yMax) - std::max(left.yMin, right.yMin);
  if (!(height > 0) || shared < height / 2) return false;
  const double gap = right.xMin - left.xMax;
  return gap < kTouchingGap * height && gap > -height;
}

// Words are taken by their left edges, not in the renderer's order: a piece
// drawn in another font (a taller box) may be listed apart from the word it
// touches, and read alone it can read as anything. Runs keep the page's
// order of their first words.
std::vector<Run> runsOf(const std::vector<render::Word>& words) {
  std::vector<std::size_t> byLeftEdge(words.size());
  std::iota(byLeftEdge.begin(), byLeftEdge.end(), std::size_t{0});
  std::stable_sort(byLeftEdge.begin(), byLeftEdge.end(), [&](std::size_t a, std::size_t b) {
    return words[a].box.xMin < words[b].box.xMin;
  });
  std::vector<Run> runs;
  for (const std::size_t i : byLeftEdge) {
    const auto joins = std::find_if(runs.begin(), runs.end(), [&](const Run& run) {
      return touches(words[run.words.back()].box, words[i].box);
    });
    if (joins == runs.end()) {
      runs.push_back({{i}, words[i].box, std::string(), false, {}});
      continue;
    }
    Run& run = *joins;
    run.words.push_back(i);
    run.box = {std::min(run.box.xMin, words[i].box.xMin), std::min(run.box.yMin, words[i].box.yMin),
               std::max(run.box.xMax, words[i].box.xMax),
               std::max(run.box.yMax, words[i].box.yMax)};
  }
  std::stable_sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
    return *std::min_element(a.words.begin(), a.words.end()) <
           *std::min_element(b.words.begin(), b.words.end());
  });
  return runs;
}

// Darker than mid-grey is ink: where the engine's own split of a page into
// ink and paper falls on a page of dark print on light paper.
constexpr int kInkBelow = 128;

// Paints as paper, in `to`, the pixels of the long runs of ink in `from`
// that lie along its rows (`alongRows`) or its columns, where the run is
// thin; a run thin in fewer than half its pixels is left whole. Both scans
// go row by row through memory; a column's run is taken when it ends.
void takeOutRuns(const render::GreyBitmap& from, render::GreyBitmap& to, bool alongRows,
                 int minLength, int maxThickness) {
  const int width = from.width;
  const int height = from.height;
  const auto at = [&](int x, int y) {
    return static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(x);
  };
  const auto ink = [&](int x, int y) {
    return x >= 0 && y >= 0 && x < width && y < height && from.pixels[at(x, y)] < kInkBelow;
  };
  // The ink across the run at (x, y), counted up to one past the limit.
  const auto thin = [&](int x, int y) {
    const int dx = alongRows ? 0 : 1;
    const int dy = alongRows ? 1 : 0;
    int thickness = 1;
    for (int d = 1; thickness <= maxThickness && ink(x - d * dx, y - d * dy); ++d) ++thickness;
    for (int d = 1; thickness <= maxThickness && ink(x + d * dx, y + d * dy); ++d) ++thickness;
    return thickness <= maxThickness;
  };
  std::vector<std::size_t> thinAt;
  // The run from `begin` up to `end` along row or column `line`.
  const auto take = [&](int line, int begin, int end) {
    if (end - begin < minLength) return;
    thinAt.clear();
    for (int along = begin; along < end; ++along) {
      const int x = alongRows ? along : line;
      const int y = alongRows ? line : along;
      if (thin(x, y)) thinAt.push_back(at(x, y));
    }
    if (2 * thinAt.size() < static_cast<std::size_t>(end - begin)) return;
    for (const std::size_t i : thinAt) to.pixels[i] = 255;
  };
  std::vector<int> columnStart(alongRows ? 0 : static_cast<std::size_t>(width), -1);
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = from.pixels.data() + at(0, y);
    if (alongRows) {
      for (int x = 0; x < width;) {
        while (x < width && row[x] >= kInkBelow) ++x;
        const int begin = x;
        while (x < width && row[x] < kInkBelow) ++x;
        take(y, begin, x);
      }
      continue;
    }
    for (int x = 0; x < width; ++x) {
      int& start = columnStart[static_cast<std::size_t>(x)];
      if (row[x] < kInkBelow) {
        if (start < 0) start = y;
      } else if (start >= 0) {
        take(x, start, y);
        start = -1;
      }
    }
  }
  for (int x = 0; x < static_cast<int>(columnStart.size()); ++x) {
    if (columnStart[static_cast<std::size_t>(x)] >= 0) {
      take(x, columnStart[static_cast<std::size_t>(x)], height);
    }
  }
}

// A rule is at least four lines of text long: no glyph has a stroke that
// long (a dash is about one line), while a table's rules run under whole
// rows of cells. It is at most a quarter of a line thick: a 2 pt frame
// round 10 pt type, but no filled area a line of text stands on.
constexpr int kRuleLines = 4;
constexpr int kRuleThicknessPerLine = 4;

// The height of a line of text on the page, in pixels: the median of the
// readable runs' boxes, or a 12 pt line on a page with none.
int lineHeight(const std::vector<Run>& runs, double dpi) {
  std::vector<int> heights;
  for (const Run& run : runs) {
    const int height = run.pixels.bottom - run.pixels.top;
    if (height >= kReadablePixels) heights.push_back(height);
  }
  if (heights.empty()) return toPixels(12, dpi);
  const auto middle = heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2);
  std::nth_element(heights.begin(), middle, heights.end());
  return *middle;
}

struct Look {
  bool agrees = false;
  std::string reading;  // the one-line reading, else the page's
};

enum class ReadAs { kLine, kWord, kCharacter };

// Whether the paper around `box` is dark: the mean of the pixels along its
// edges (a word's box runs from the font's ascent to its descent, so its
// edges are paper) is below mid-grey.
bool onDarkPaper(const render::GreyBitmap& page, const ocr::PixelBox& box) {
  const int left = std::clamp(box.left, 0, page.width);
  const int right = std::clamp(box.right, 0, page.width);
  const int top = std::clamp(box.top, 0, page.height);
  const int bottom = std::clamp(box.bottom, 0, page.height);
  if (right - left < 2 || bottom - top < 2) return false;
  std::int64_t sum = 0;
  std::int64_t count = 0;
  for (int x = left; x < right; ++x) {
    sum += page.at(x, top) + page.at(x, bottom - 1);
    count += 2;
  }
  for (int y = top + 1; y < bottom - 1; ++y) {
    sum += page.at(left, y) + page.at(right - 1, y);
    count += 2;
  }
  return sum < count * kInkBelow;
}

// Reads `box` of the page as asked, as dark ink on light paper: text set in
// white on a dark band (a title bar) reads as its negative otherwise, "of"
// as "Gi". Such a box is read from an inverted copy of itself.
std::optional<std::string> readRegion(ocr::Engine& engine, const render::GreyBitmap& page, int dpi,
                                      const ocr::PixelBox& box, ReadAs as) {
  const auto read = [&](const render::GreyBitmap& from, const ocr::PixelBox& region) {
    switch (as) {
      case ReadAs::kLine:
        return engine.readLine(from, dpi, region);
      case ReadAs::kWord:
        return engine.readWord(from, dpi, region);
      case ReadAs::kCharacter:
        break;
    }
    return engine.readCharacter(from, dpi, region);
  };
  if (!onDarkPaper(page, box)) return read(page, box);
  const int left = std::clamp(box.left, 0, page.width);
  const int right = std::clamp(box.right, 0, page.width);
  const int top = std::clamp(box.top, 0, page.height);
  const int bottom = std::clamp(box.bottom, 0, page.height);
  render::GreyBitmap negative;
  negative.width = right - left;
  negative.height = bottom - top;
  negative.pixels.reserve(static_cast<std::size_t>(negative.width) *
                          static_cast<std::size_t>(negative.height));
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      negative.pixels.push_back(static_cast<std::uint8_t>(255 - page.at(x, y)));
    }
  }
  return read(negative, {0, 0, negative.width, negative.height});
}

// The second look: the word's own box read as one line and as one word,
// first exactly as declared and then a little widened. The exact box keeps
// out marks next to the word (a short rule, a cell's border); the widened
// one keeps in ink that leaves the box (an italic stroke, an accent).
std::optional<Look> secondLook(ocr::Engine& engine, const render::GreyBitmap& page, int dpi,
                               const std::string& declared, ocr::PixelBox box,
                               const std::string& pageReading) {
  std::string shown;  // the first reading with letters or digits in it
  for (const ocr::PixelBox& region : {box, widened(box)}) {
    for (const bool asLine : {true, false}) {
      const std::optional<std::string> read =
          readRegion(engine, page, dpi, region, asLine ? ReadAs::kLine : ReadAs::kWord);
      if (!read) return std::nullopt;
      if (ocrAgrees(declared, *read)) return Look{true, *read};
      if (shown.empty() && substance(*read) > 0) shown = *read;
    }
  }
  if (shown.empty() && substance(pageReading) > 0) shown = pageReading;
  return Look{false, shown};
}

// Whether `form` (a comparison form) is `declared` with characters put in:
// every declared character there, in order, and more.
bool withInsertions(const std::u32string& declared, const std::u32string& form) {
  if (form.size() <= declared.size()) return false;
  std::size_t at = 0;
  for (const char32_t c : form) {
    if (at < declared.size() && c == declared[at]) ++at;
  }
  return at == declared.size();
}

// At how many times the page's resolution a glyph is read on its own.
constexpr int kGlyphEnlargement = 3;

// `box` of the page (clipped to it) at `times` its resolution, each pixel a
// square of pixels: the same shape, no new detail.
render::GreyBitmap enlarged(const render::GreyBitmap& page, const ocr::PixelBox& box, int times) {
  const int left = std::clamp(box.left, 0, page.width);
  const int right = std::clamp(box.right, 0, page.width);
  const int top = std::clamp(box.top, 0, page.height);
  const int bottom = std::clamp(box.bottom, 0, page.height);
  render::GreyBitmap out;
  out.width = std::max(0, right - left) * times;
  out.height = std::max(0, bottom - top) * times;
  out.pixels.reserve(static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height));
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x)
      out.pixels.push_back(page.at(left + x / times, top + y / times));
  }
  return out;
}

// The independent reading a disagreement must survive: the run read glyph
// by glyph, each glyph's box (from the text layer) as one character, where
// no reading can see more characters than there are glyphs nor join one
// glyph to its neighbour. The page reading and the second look both cut a
// line into characters themselves, and where a substituted font's glyphs
// stand close they see one more ("S6P" as "SO6P") in every look alike.
//
// The disagreement is the reader's error when no glyph reads as another
// letter or digit than it declares and either every glyph reads as declared
// or the looks read the declared text with characters put in: more
// characters than the glyphs drawn. Ink that would make such a character
// lies in the word's box and is no glyph's, which the drawing checks judge
// (ink inside a declared glyph that is not that glyph); no edit inside a
// value is forgiven here. A glyph that reads as nothing, as punctuation or
// as more than one character says neither way.
struct GlyphReading {
  bool everyGlyphAgrees = true;
  bool someGlyphDiffers = false;
};
std::optional<GlyphReading> readGlyphs(ocr::Engine& engine, const render::GreyBitmap& page,
                                       double dpi, const std::vector<render::Word>& words,
                                       const std::vector<std::size_t>& run) {
  const int pixelsPerInch = static_cast<int>(std::lround(dpi));
  GlyphReading out;
  for (const std::size_t i : run) {
    const render::Word& word = words[i];
    const std::u32string scalars = unicode::toScalars(word.text);
    for (std::size_t c = 0; c < scalars.size() && c < word.glyphs.size(); ++c) {
      const std::u32string declared = ocrComparisonForm(unicode::toUtf8({&scalars[c], 1}));
      if (declared.empty()) continue;
      const ocr::PixelBox box = pixelBox(word.glyphs[c], dpi);
      if (box.right <= box.left || box.bottom <= box.top) {
        out.everyGlyphAgrees = false;
        continue;
      }
      // Read alone, as one character, at three times the page's resolution:
      // given one glyph with no line around it, the engine reads some plain
      // capitals at the page's resolution as others (a serif "P" as "D",
      // while the page reading and both looks read "P") that it reads
      // right at a finer one.
      const render::GreyBitmap larger = enlarged(page, box, kGlyphEnlargement);
      const std::optional<std::string> read =
          readRegion(engine, larger, pixelsPerInch * kGlyphEnlargement,
                     {0, 0, larger.width, larger.height}, ReadAs::kCharacter);
      if (!read) return std::nullopt;
      const std::u32string form = ocrComparisonForm(*read);
      const std::u32string barred = ocrComparisonForm(*read, true);
      if (form == declared || barred == declared) continue;
      out.everyGlyphAgrees = false;
      // One letter or digit other than the declared one. A glyph's box read
      // as two characters takes in a neighbour's overhang ("c" as "Cc" in a
      // monospaced font): no reading of this one glyph.
      if (form.size() == 1) out.someGlyphDiffers = true;
    }
  }
  return out;
}

}  // namespace

std::u32string ocrComparisonForm(std::string_view text, bool barIsLetter) {
  const std::u32string joined =
      joinLookAlikes(unicode::toScalars(page::canonicalisePageText(text)));
  // Decomposed, so that the marks drop out with the other characters that
  // are not letters or digits: a letter is compared by its base, and a
  // reading in either form, or one that misses an accent, agrees.
  const std::u32string folded =
      unicode::toScalars(unicode::toNfd(unicode::toUpperFull(unicode::toUtf8(joined))));
  std::u32string form;
  form.reserve(folded.size());
  for (const char32_t c : folded) {
    if (barIsLetter && c == U'|') {
      form += U'1';
    } else if (unicode::isLetterOrNumber(c)) {
      form += confusionClass(c);
    }
  }
  return form;
}

bool ocrAgrees(std::string_view declared, std::string_view read) {
  const std::u32string expected = ocrComparisonForm(declared);
  return expected == ocrComparisonForm(read) || expected == ocrComparisonForm(read, true);
}

render::GreyBitmap withoutRules(const render::GreyBitmap& page, int minLength, int maxThickness) {
  render::GreyBitmap out = page;
  const std::size_t size = static_cast<std::size_t>(std::max(page.width, 0)) *
                           static_cast<std::size_t>(std::max(page.height, 0));
  if (size == 0 || page.pixels.size() < size || minLength < 1 || maxThickness < 1) return out;
  // Rows first, then columns of what is left: where a rule crosses another,
  // the crossing is thick both ways until one of the two has gone.
  takeOutRuns(page, out, true, minLength, maxThickness);
  const render::GreyBitmap rowsDone = out;
  takeOutRuns(rowsDone, out, false, minLength, maxThickness);
  return out;
}

std::optional<NotCheckable> notCheckable(std::string_view declared, bool drawnAsMissingGlyph,
                                         const std::function<bool(char32_t)>& inAlphabet) {
  if (drawnAsMissingGlyph) return NotCheckable::kMissingGlyph;
  const std::string composed = unicode::toNfc(declared);
  if (unicode::toNfkc(declared) != composed) return NotCheckable::kCompatibilityForm;
  const std::u32string scalars = unicode::toScalars(composed);
  if (std::any_of(scalars.begin(), scalars.end(), unicode::isMark)) {
    return NotCheckable::kCombiningMark;
  }
  for (const char32_t c : scalars) {
    if (unicode::isLetterOrNumber(c) && !inAlphabet(c)) return NotCheckable::kOutsideAlphabet;
  }
  if (ocrComparisonForm(declared).empty()) return NotCheckable::kNothingToCompare;
  return std::nullopt;
}

std::optional<OcrPageResult> compareWithOcr(ocr::Engine& engine, const render::GreyBitmap& page,
                                            double dpi, const std::vector<render::Word>& words,
                                            const std::vector<bool>& missingGlyph) {
  const int pixelsPerInch = static_cast<int>(std::lround(dpi));
  OcrPageResult result;
  std::vector<Run> runs = runsOf(words);
  for (Run& run : runs) {
    bool compared = true;
    std::vector<bool> punctuation;
    for (const std::size_t i : run.words) {
      const bool missing = i < missingGlyph.size() && missingGlyph[i];
      const std::optional<NotCheckable> why =
          notCheckable(words[i].text, missing, [&](char32_t c) { return engine.inAlphabet(c); });
      punctuation.push_back(why == NotCheckable::kNothingToCompare);
      if (why && why != NotCheckable::kNothingToCompare) compared = false;
      run.text += words[i].text;
    }
    run.pixels = pixelBox(run.box, dpi);
    const bool readable = run.pixels.bottom - run.pixels.top >= kReadablePixels;
    run.compared = compared && readable && !ocrComparisonForm(run.text).empty();
    for (const bool p : punctuation) {
      ++(run.compared && !p ? result.wordsCompared : result.wordsNotCheckable);
    }
  }

  // Everything below reads the page without its rules, the page reading and
  // the second looks alike.
  const int line = lineHeight(runs, dpi);
  const render::GreyBitmap clean =
      withoutRules(page, kRuleLines * line, std::max(1, line / kRuleThicknessPerLine));
  const std::optional<std::vector<ocr::OcrWord>> reading = engine.readPage(clean, pixelsPerInch);
  if (!reading) return std::nullopt;

  // Every read character to the run whose box holds its centre. Words of a
  // genuine page do not overlap; where a document's do, the first run that
  // holds it takes it, and the second look settles the rest.
  std::vector<std::string> readInRun(runs.size());
  struct Undeclared {
    std::string text;
    ocr::PixelBox box;
    float confidence;
  };
  std::vector<Undeclared> undeclared;
  for (const ocr::OcrWord& word : *reading) {
    Undeclared outside{std::string(), {}, word.confidence};
    for (const ocr::OcrSymbol& symbol : word.symbols) {
      const int x = (symbol.box.left + symbol.box.right) / 2;
      const int y = (symbol.box.top + symbol.box.bottom) / 2;
      const auto owner = std::find_if(runs.begin(), runs.end(),
                                      [&](const Run& run) { return holds(run.pixels, x, y); });
      if (owner != runs.end()) {
        readInRun[static_cast<std::size_t>(owner - runs.begin())] += symbol.text;
        continue;
      }
      outside.box = outside.text.empty() ? symbol.box : unite(outside.box, symbol.box);
      outside.text += symbol.text;
    }
    if (substance(outside.text) >= kUndeclaredSubstance &&
        outside.confidence >= kUndeclaredConfidence) {
      undeclared.push_back(std::move(outside));
    }
  }

  const auto declaredWords = [&](const Run& run) {
    std::vector<std::string> texts;
    for (const std::size_t i : run.words) texts.push_back(words[i].text);
    return texts;
  };
  int secondLooks = 0;
  for (std::size_t r = 0; r < runs.size(); ++r) {
    const Run& run = runs[r];
    if (!run.compared || ocrAgrees(run.text, readInRun[r])) continue;
    if (++secondLooks > kMaxSecondLooks) {
      result.disagreements.push_back({run.box, declaredWords(run), readInRun[r]});
      continue;
    }
    const std::optional<Look> look =
        secondLook(engine, clean, pixelsPerInch, run.text, run.pixels, readInRun[r]);
    if (!look) return std::nullopt;
    if (look->agrees) continue;
    const std::optional<GlyphReading> glyphs = readGlyphs(engine, clean, dpi, words, run.words);
    if (!glyphs) return std::nullopt;
    const std::u32string declared = ocrComparisonForm(run.text);
    const bool inserted = withInsertions(declared, ocrComparisonForm(look->reading)) ||
                          withInsertions(declared, ocrComparisonForm(readInRun[r]));
    if (!glyphs->someGlyphDiffers && (glyphs->everyGlyphAgrees || inserted)) continue;
    result.disagreements.push_back({run.box, declaredWords(run), look->reading});
  }
  for (const Undeclared& ink : undeclared) {
    const std::optional<std::string> word =
        readRegion(engine, clean, pixelsPerInch, widened(ink.box), ReadAs::kWord);
    if (!word) return std::nullopt;
    if (substance(*word) < kUndeclaredSubstance) continue;
    result.disagreements.push_back({pointBox(ink.box, dpi), {}, *word});
  }
  std::sort(result.disagreements.begin(), result.disagreements.end(),
            [](const OcrDisagreement& a, const OcrDisagreement& b) {
              return a.box.yMin != b.box.yMin ? a.box.yMin < b.box.yMin : a.box.xMin < b.box.xMin;
            });
  return result;
}

}  // namespace kv::ink
