// The ink result as the batch carries it between processes and stores it:
// read back exactly, and refused when a severity or code is not one we write
// (a misspelt severity must never pass as no finding).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ink/ink_check.h"

namespace kv::ink {
namespace {

// Builds a result with one finding per listed code, writes it to JSON and reads it back, both
// through text and directly from the JSON value. The first test expects the same text after a
// round trip and then checks single fields by index. The second takes the same result as its good
// input, damages one part for each case and expects the reader to return nothing. Both lean on the
// order of the codes here, since findings are picked out by position.
InkResult everyKindOfResult() {
  InkResult r;
  const FindingCode codes[] = {FindingCode::kHiddenText,           FindingCode::kForeignInk,
                               FindingCode::kUndeclaredInk,        FindingCode::kActualTextDiffers,
                               FindingCode::kOptionalContentState, FindingCode::kOcrDisagrees,
                               FindingCode::kOcrUndeclaredText};
  int number = 0;
  for (FindingCode code : codes) {
    Finding f;
    f.code = code;
    // Only the two OCR codes get review severity, so both severities occur in the list: index 5 is
    // a review, index 0 a failure.
    f.severity = code == FindingCode::kOcrDisagrees || code == FindingCode::kOcrUndeclaredText
                     ? Severity::kReview
                     : Severity::kFailure;
    f.page = 2;
    f.box = {72.25, 100.5, 144, 112.75};
    f.declaredWords = {"PASSED", "\xE2\x80\xAE"};
    // Set on one finding only, so the others show that an absent optional stays absent.
    if (code == FindingCode::kHiddenText) f.seen = "nothing visible";
    if (code == FindingCode::kActualTextDiffers) f.glyphText = "FAILED";
    f.check = "a check";
    f.mechanism = "a mechanism";
    f.number = ++number;
    r.findings.push_back(f);
  }
  // Filled by position, so reordering the coverage members would shift these values.
  r.coverage = {1,  40, 2, "Splash", 150, "tesseract 5.3.0", "eng", 300, 38, 1, {2},
                {{"Courier", "/usr/share/fonts/opentype/urw-base35/NimbusMonoPS-Regular.otf"}},
                {"page 2 was not read by OCR within its time budget"}};
  r.images = {"images/a-page-2.png"};
  r.error = "page 3 could not be read by OCR";
  return r;
}

TEST(InkJson, ReadsBackWhatItWrote) {
  // The default result covers the other extreme, with no findings and nothing filled in.
  for (InkResult r : {everyKindOfResult(), InkResult{}}) {
    const std::string written = json::write(toJson(r));
    std::optional<json::Value> parsed = json::parse(written);
    ASSERT_TRUE(parsed);
    std::optional<InkResult> back = inkResultFromJson(*parsed);
    ASSERT_TRUE(back) << written;
    EXPECT_EQ(json::write(toJson(*back)), written);
  }
  // Equal text can't show a member that the writer leaves out both times, so these fields are
  // checked by value.
  const InkResult back = *inkResultFromJson(toJson(everyKindOfResult()));
  EXPECT_EQ(back.findings[5].severity, Severity::kReview);
  EXPECT_EQ(back.findings[3].code, FindingCode::kActualTextDiffers);
  EXPECT_EQ(back.findings[3].glyphText, "FAILED");
  EXPECT_EQ(back.findings[0].seen, "nothing visible");
  EXPECT_EQ(back.findings[1].seen, std::nullopt);
}

TEST(InkJson, RefusesWhatItDoesNotWrite) {
  const json::Value good = toJson(everyKindOfResult());
  // Keeps only the first finding, the hidden text one, with a single member replaced, so that
  // member alone is what the reader can object to.
  auto withFinding = [&](const char* key, json::Value value) {
    json::Value v = good;
    json::Value findings = *v.find("findings");
    json::Value first = findings.items()[0];
    first.set(key, std::move(value));
    json::Value list = json::Value::array();
    list.push(std::move(first));
    v.set("findings", std::move(list));
    return v;
  };
  // Rebuilds the object member by member, skipping the named one.
  auto without = [&](const char* key) {
    json::Value v = json::Value::object();
    for (const auto& [k, member] : good.members()) {
      if (k != key) v.set(k, member);
    }
    return v;
  };
  json::Value ocrWithoutFigures = good;
  json::Value coverage = *good.find("coverage");
  // Drops ocrDpi alone; the engine's name stays in the coverage.
  json::Value trimmed = json::Value::object();
  for (const auto& [k, member] : coverage.members()) {
    if (k != "ocrDpi") trimmed.set(k, member);
  }
  ocrWithoutFigures.set("coverage", std::move(trimmed));
  const std::vector<std::pair<const char*, json::Value>> cases = {
      {"a severity in capitals", withFinding("severity", "Failure")},
      {"a severity of another name", withFinding("severity", "warning")},
      {"an unknown code", withFinding("code", "inkCoversDeclaredText")},
      {"a page as text", withFinding("page", "1")},
      {"a box that is no object", withFinding("box", json::Value::array())},
      {"declared words that are not texts", withFinding("declaredWords", json::Value(3))},
      {"no coverage", without("coverage")},
      {"no findings", without("findings")},
      {"no error member", without("error")},
      {"OCR named without its figures", ocrWithoutFigures},
      {"not an object", json::Value("ink")},
  };
  // The unchanged result is read back in the test above, so a refusal here comes from the case's
  // own change.
  for (const auto& [what, value] : cases) {
    EXPECT_FALSE(inkResultFromJson(value)) << what << ": " << json::write(value);
  }
}

}  // namespace
}  // namespace kv::ink
