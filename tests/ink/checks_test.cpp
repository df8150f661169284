// The structure checks on hand-made pages: what counts as replaced text and
// as optional content in two minds.
#include "ink/checks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv::ink {
namespace {

render::InkPage pageWithSpan(std::string actualText, std::string glyphText) {
  render::InkPage page;
  page.widthPoints = 612;
  page.heightPoints = 792;
  page.actualText.push_back({{100, 100, 136, 110}, std::move(actualText), std::move(glyphText)});
  return page;
}

TEST(StructureCheck, ActualTextComparedInCanonicalForm) {
  struct Case {
    const char* actual;
    const char* glyphs;
    bool differs;
  };
  const Case cases[] = {
      {"000417", "000418", true},
      {"000417", "000417", false},
      {"file", "\xEF\xAC\x81le", false},  // the ligature U+FB01 unfolds to "fi"
      {"0 0 0417", "000417", false},      // spacing is not text
      {"", "000417", true},               // a span that declares nothing at all
      {"Wipe", "wipe", true},             // no case folding
  };
  for (const Case& c : cases) {
    const std::vector<Finding> found = checkStructure(pageWithSpan(c.actual, c.glyphs), 3);
    ASSERT_EQ(found.size(), c.differs ? 1u : 0u) << c.actual << " / " << c.glyphs;
    if (!c.differs) continue;
    EXPECT_EQ(found[0].code, FindingCode::kActualTextDiffers);
    EXPECT_EQ(found[0].page, 3);
    EXPECT_EQ(found[0].declaredWords, std::vector<std::string>{c.actual});
    EXPECT_EQ(found[0].glyphText, c.glyphs);
    EXPECT_EQ(found[0].box.xMin, 100);
  }
}

TEST(StructureCheck, OptionalContentNamesWhatDiffers) {
  render::InkPage page;
  page.widthPoints = 612;
  page.heightPoints = 792;
  page.optionalContent = {
      {"Screen", true, true, false}, {"Print", false, false, true}, {"Both", true, false, false}};
  const std::vector<Finding> found = checkStructure(page, 1);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].mechanism, "an optional content group on by default is off for printing");
  EXPECT_EQ(found[1].mechanism, "an optional content group off by default is on for printing");
  EXPECT_EQ(found[2].mechanism,
            "an optional content group on by default is off for viewing and off for printing");
  EXPECT_EQ(found[0].box.xMax, 612);
  EXPECT_EQ(found[0].box.yMax, 792);
}

}  // namespace
}  // namespace kv::ink
