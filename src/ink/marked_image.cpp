/*
 * Draws red frames and numbered labels straight into a page's RGB pixels, changing the bitmap in
 * place. Each finding's box goes from points to pixels, becomes four filled bars, then gets a
 * label whose digits come from a built-in table, so no font is needed. Every pixel is written
 * through one clipping fill, so callers may pass coordinates off the page. Findings are drawn in
 * list order, a later one over an earlier one.
 */
#include "ink/marked_image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

namespace kv::ink {
namespace {

struct Colour {
  std::uint8_t r, g, b;
};
constexpr Colour kRed{220, 0, 0};
constexpr Colour kWhite{255, 255, 255};

// Digits 0-9 in a 5 x 7 grid, one row per byte, the top bit on the left.
constexpr std::array<std::array<std::uint8_t, 7>, 10> kDigits = {{
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E},
    {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F},
    {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02},
    {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E},
    {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E},
    {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
}};
constexpr int kDigitScale = 2;

// Half-open: x1 and y1 are not painted, and a rectangle left empty by the clipping paints nothing.
void fill(render::RgbBitmap& image, int x0, int y0, int x1, int y1, Colour c) {
  x0 = std::max(x0, 0);
  y0 = std::max(y0, 0);
  x1 = std::min(x1, image.width);
  y1 = std::min(y1, image.height);
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      // Rows are packed with no padding, three bytes a pixel; the cast widens the product before
      // it can overflow an int.
      std::uint8_t* p = image.pixels.data() + (static_cast<std::size_t>(y) * image.width + x) * 3;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
    }
  }
}

// The number must not be negative, as each character of it indexes kDigits.
void label(render::RgbBitmap& image, int x, int y, int number) {
  const std::string digits = std::to_string(number);
  const int cell = 6 * kDigitScale;
  // Two digits take 2 * 12 + 4 = 28 pixels.
  const int width = static_cast<int>(digits.size()) * cell + 2 * kDigitScale;
  const int height = 9 * kDigitScale;
  // Above the box when there is room, else inside it.
  if (y - height >= 0) y -= height;
  // The inner max keeps clamp's upper bound from falling below 0 when the page is narrower than
  // the label.
  x = std::clamp(x, 0, std::max(0, image.width - width));
  fill(image, x, y, x + width, y + height, kRed);
  for (std::size_t d = 0; d < digits.size(); ++d) {
    const auto& glyph = kDigits[static_cast<std::size_t>(digits[d] - '0')];
    const int left = x + kDigitScale * 2 + static_cast<int>(d) * cell;
    for (int row = 0; row < 7; ++row) {
      for (int col = 0; col < 5; ++col) {
        // Column 0 tests bit 4, column 4 bit 0.
        if ((glyph[static_cast<std::size_t>(row)] >> (4 - col) & 1) == 0) continue;
        const int px = left + col * kDigitScale;
        const int py = y + kDigitScale + row * kDigitScale;
        fill(image, px, py, px + kDigitScale, py + kDigitScale, kWhite);
      }
    }
  }
}

}  // namespace

void outlineFindings(render::RgbBitmap& page, double dpi, const std::vector<Finding>& findings) {
  // fill trusts width and height for its bounds, so a buffer of another size is left undrawn.
  if (page.pixels.size() != static_cast<std::size_t>(page.width) * page.height * 3) return;
  const double scale = dpi / 72;
  constexpr int kPad = 2;
  constexpr int kLine = 2;
  for (const Finding& f : findings) {
    // Rounded outward, so the frame stays clear of the marked ink: at 144 dpi, 10.3 to 20.2 points
    // gives x0 = 18 and x1 = 43.
    const int x0 = static_cast<int>(std::floor(f.box.xMin * scale)) - kPad;
    const int y0 = static_cast<int>(std::floor(f.box.yMin * scale)) - kPad;
    const int x1 = static_cast<int>(std::ceil(f.box.xMax * scale)) + kPad;
    const int y1 = static_cast<int>(std::ceil(f.box.yMax * scale)) + kPad;
    // The top and bottom bars run kLine further at each end to close the corners.
    fill(page, x0 - kLine, y0 - kLine, x1 + kLine, y0, kRed);
    fill(page, x0 - kLine, y1, x1 + kLine, y1 + kLine, kRed);
    fill(page, x0 - kLine, y0, x0, y1, kRed);
    fill(page, x1, y0, x1 + kLine, y1, kRed);
    label(page, x0 - kLine, y0 - kLine, f.number);
  }
}

}  // namespace kv::ink
