// Text that OCR reads in a picture is not undeclared text: which ink joined
// to a reading makes it part of a picture.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ink/ocr_check.h"
#include "platform/ocr.h"
#include "platform/render.h"

namespace kv::ink {
namespace {

// A reading's box at (100, 100), 60 x 20 pixels, on a white 400 x 400 page
// with `ink` drawn black.
TEST(OcrPictures, InkJoinedFarAboveOrBelowIsAPicture) {
  struct Case {
    const char* name;
    std::function<bool(int x, int y)> ink;
    bool picture;
  };
  const auto inBox = [](int x, int y) { return x >= 100 && x < 160 && y >= 100 && y < 120; };
  // Letters: separate strokes the height of the box.
  const auto letters = [&](int x, int y) { return inBox(x, y) && (x - 100) % 12 < 3; };
  const std::vector<Case> cases = {
      {"letters alone", letters, false},
      {"letters on an underline",
       [&](int x, int y) { return letters(x, y) || (y == 119 && x >= 100 && x < 160); }, false},
      {"letters touching a long rule of a table",
       [&](int x, int y) { return letters(x, y) || (x == 100 && y >= 0 && y < 400); }, false},
      {"letters beside a picture they do not touch",
       [&](int x, int y) { return letters(x, y) || (x >= 170 && x < 260 && y >= 40 && y < 200); },
       false},
      {"modules of a QR code",
       [](int x, int y) {
         return x >= 80 && x < 180 && y >= 30 && y < 190 && ((x / 4) * 7 + (y / 4) * 3) % 5 < 3;
       },
       true},
      {"a loop reaching far above",
       [&](int x, int y) { return letters(x, y) || (x >= 100 && x < 103 && y >= 30 && y < 100); },
       true},
      {"a loop reaching far below",
       [&](int x, int y) { return letters(x, y) || (x >= 148 && x < 151 && y >= 120 && y < 190); },
       true},
  };
  for (const Case& c : cases) {
    render::GreyBitmap page;
    page.width = 400;
    page.height = 400;
    page.pixels.assign(400 * 400, 255);
    for (int y = 0; y < 400; ++y) {
      for (int x = 0; x < 400; ++x) {
        if (c.ink(x, y)) page.pixels[static_cast<std::size_t>(y * 400 + x)] = 0;
      }
    }
    EXPECT_EQ(partOfPicture(page, {100, 100, 160, 120}), c.picture) << c.name;
  }
  EXPECT_FALSE(partOfPicture(render::GreyBitmap{}, {100, 100, 160, 120}));
}

}  // namespace
}  // namespace kv::ink
