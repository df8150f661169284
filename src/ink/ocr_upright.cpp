#include "ink/ocr_upright.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kv::ink {
namespace {

int quarterTurns(int rotation) { return ((rotation % 4) + 4) % 4; }

bool filled(const render::GreyBitmap& page) {
  return page.width > 0 && page.height > 0 &&
         page.pixels.size() >=
             static_cast<std::size_t>(page.width) * static_cast<std::size_t>(page.height);
}

// A rectangle of pixels, right and bottom exclusive; it may reach past the
// page, whose pixels beyond it are paper.
struct Area {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// A word's box in pixels with room round it: a glyph's ink leaves its box a
// little (an accent, an overshooting outline), and none of it may be left
// behind when the word is painted out or cut out. A fifth of the line's
// height, as a line's box is thick across the way its text runs.
Area paddedArea(const render::Word& word, double dpi) {
  const double scale = dpi / 72;
  const render::Box& b = word.box;
  const double thickness = (word.rotation % 2 != 0 ? b.xMax - b.xMin : b.yMax - b.yMin) * scale;
  const double pad = std::max(2.0, thickness / 5);
  const auto clampInt = [](double v) { return static_cast<int>(std::clamp(v, -1e7, 1e7)); };
  return {clampInt(std::floor(b.xMin * scale - pad)), clampInt(std::floor(b.yMin * scale - pad)),
          clampInt(std::ceil(b.xMax * scale + pad)), clampInt(std::ceil(b.yMax * scale + pad))};
}

// Copies the pixels of `from` inside `area` (page coordinates) into `to`,
// whose top-left pixel is (originX, originY) of the page; or, with `paper`,
// paints them white in `to` instead.
void copyArea(const render::GreyBitmap& from, render::GreyBitmap& to, int originX, int originY,
              const Area& area, bool paper) {
  const int x0 = std::max({area.left, 0, originX});
  const int y0 = std::max({area.top, 0, originY});
  const int x1 = std::min({area.right, from.width, originX + to.width});
  const int y1 = std::min({area.bottom, from.height, originY + to.height});
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const std::size_t at = static_cast<std::size_t>(y - originY) * to.width + (x - originX);
      to.pixels[at] = paper ? 255 : from.at(x, y);
    }
  }
}

render::Box shifted(const render::Box& b, double dx, double dy) {
  return {b.xMin + dx, b.yMin + dy, b.xMax + dx, b.yMax + dy};
}

}  // namespace

render::GreyBitmap turnedUpright(const render::GreyBitmap& page, int rotation) {
  const int turns = quarterTurns(rotation);
  if (turns == 0 || !filled(page)) return page;
  const int w = page.width;
  const int h = page.height;
  const std::size_t size = static_cast<std::size_t>(w) * static_cast<std::size_t>(h);
  render::GreyBitmap out;
  out.width = turns == 2 ? w : h;
  out.height = turns == 2 ? h : w;
  out.pixels.resize(size);
  const std::uint8_t* from = page.pixels.data();
  std::uint8_t* to = out.pixels.data();
  // A half turn reverses the pixels' order.
  if (turns == 2) {
    std::reverse_copy(from, from + size, to);
    return out;
  }
  // A quarter turn sends rows to columns: the turned page's top-left corner
  // is the page's top-right (a quarter) or bottom-left (three quarters).
  // Done in tiles, so that both pages are read and written a few cache
  // lines at a time.
  constexpr int kTile = 64;
  const auto rows = static_cast<std::size_t>(h);
  for (int y0 = 0; y0 < h; y0 += kTile) {
    for (int x0 = 0; x0 < w; x0 += kTile) {
      const int y1 = std::min(h, y0 + kTile);
      const int x1 = std::min(w, x0 + kTile);
      for (int y = y0; y < y1; ++y) {
        const std::uint8_t* row = from + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        for (int x = x0; x < x1; ++x) {
          const std::size_t at =
              turns == 1 ? static_cast<std::size_t>(w - 1 - x) * rows + static_cast<std::size_t>(y)
                         : static_cast<std::size_t>(x) * rows + static_cast<std::size_t>(h - 1 - y);
          to[at] = row[x];
        }
      }
    }
  }
  return out;
}

render::Box boxTurnedUpright(const render::Box& b, int rotation, double width, double height) {
  switch (quarterTurns(rotation)) {
    case 1:
      return {b.yMin, width - b.xMax, b.yMax, width - b.xMin};
    case 2:
      return {width - b.xMax, height - b.yMax, width - b.xMin, height - b.yMin};
    case 3:
      return {height - b.yMax, b.xMin, height - b.yMin, b.xMax};
    default:
      return b;
  }
}

std::optional<OcrPageResult> compareWithOcrEachWay(ocr::Engine& engine,
                                                   const render::GreyBitmap& page, double dpi,
                                                   const std::vector<render::Word>& words,
                                                   const std::vector<bool>& missingGlyph) {
  std::array<std::size_t, 4> characters{};
  int slanted = 0;
  for (const render::Word& w : words) {
    if (w.slanted) {
      ++slanted;
      continue;
    }
    characters[static_cast<std::size_t>(quarterTurns(w.rotation))] +=
        std::max<std::size_t>(1, w.glyphs.size());
  }
  if ((characters[1] + characters[2] + characters[3] == 0 && slanted == 0) || !filled(page) ||
      !(dpi > 0)) {
    return compareWithOcr(engine, page, dpi, words, missingGlyph);
  }
  // The page's own way: the one most characters run; on a tie, the upright
  // one, then the first.
  int pageMain = 0;
  for (int way = 1; way < 4; ++way) {
    if (characters[static_cast<std::size_t>(way)] >
        characters[static_cast<std::size_t>(pageMain)]) {
      pageMain = way;
    }
  }
  const double pointsPerPixel = 72 / dpi;

  // A word at a slant is in no reading: turned by quarters it is still
  // aslant, and the engine reads it as noise. Its ink is painted out, and
  // the drawing checks alone judge it.
  OcrPageResult total;
  total.wordsNotCheckable = slanted;
  const auto inWay = [&](const render::Word& w, int way) {
    return !w.slanted && quarterTurns(w.rotation) == way;
  };
  for (int way = 0; way < 4; ++way) {
    if (characters[static_cast<std::size_t>(way)] == 0 && way != pageMain) continue;
    std::vector<std::size_t> these;
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (inWay(words[i], way)) these.push_back(i);
    }
    render::GreyBitmap part;
    int originX = 0;
    int originY = 0;
    if (way == pageMain) {
      // Where another way's word lies close to one of these, the ink is
      // kept: these words are read whole.
      part = page;
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (!inWay(words[i], way)) {
          copyArea(page, part, 0, 0, paddedArea(words[i], dpi), true);
        }
      }
      for (const std::size_t i : these) {
        copyArea(page, part, 0, 0, paddedArea(words[i], dpi), false);
      }
    } else {
      // The words' areas on the page with a line's room round them, on
      // paper; at most half an inch of room, and never much more than the
      // page, however large a hostile glyph's box.
      Area region{page.width, page.height, 0, 0};
      int room = 0;
      for (const std::size_t i : these) {
        const Area a = paddedArea(words[i], dpi);
        region = {std::min(region.left, a.left), std::min(region.top, a.top),
                  std::max(region.right, a.right), std::max(region.bottom, a.bottom)};
        room = std::max(room, std::min(a.right - a.left, a.bottom - a.top));
      }
      room = std::min(room, static_cast<int>(dpi / 2));
      region = {std::max(region.left, 0) - room, std::max(region.top, 0) - room,
                std::min(region.right, page.width) + room,
                std::min(region.bottom, page.height) + room};
      if (region.right <= region.left || region.bottom <= region.top) continue;
      originX = region.left;
      originY = region.top;
      part.width = region.right - region.left;
      part.height = region.bottom - region.top;
      part.pixels.assign(static_cast<std::size_t>(part.width) * part.height, 255);
      for (const std::size_t i : these) {
        copyArea(page, part, originX, originY, paddedArea(words[i], dpi), false);
      }
    }
    const double width = part.width * pointsPerPixel;
    const double height = part.height * pointsPerPixel;
    const double dx = -originX * pointsPerPixel;
    const double dy = -originY * pointsPerPixel;
    std::vector<render::Word> upright;
    std::vector<bool> missing;
    for (const std::size_t i : these) {
      render::Word w = words[i];
      w.box = boxTurnedUpright(shifted(w.box, dx, dy), way, width, height);
      for (render::Box& g : w.glyphs) g = boxTurnedUpright(shifted(g, dx, dy), way, width, height);
      w.rotation = 0;
      upright.push_back(std::move(w));
      missing.push_back(i < missingGlyph.size() && missingGlyph[i]);
    }
    const std::optional<OcrPageResult> read =
        compareWithOcr(engine, turnedUpright(part, way), dpi, upright, missing);
    if (!read) return std::nullopt;
    // Turning the turned page on by the rest of a whole turn brings it back.
    const double turnedWidth = way % 2 != 0 ? height : width;
    const double turnedHeight = way % 2 != 0 ? width : height;
    for (OcrDisagreement d : read->disagreements) {
      // Ink that declares nothing is looked for on the page's own reading,
      // which covers the whole page: what a cut-out holds besides its words
      // is the edge of a neighbour's glyphs.
      if (way != pageMain && d.declared.empty()) continue;
      d.box = shifted(boxTurnedUpright(d.box, 4 - way, turnedWidth, turnedHeight), -dx, -dy);
      total.disagreements.push_back(std::move(d));
    }
    total.wordsCompared += read->wordsCompared;
    total.wordsNotCheckable += read->wordsNotCheckable;
  }
  std::sort(total.disagreements.begin(), total.disagreements.end(),
            [](const OcrDisagreement& a, const OcrDisagreement& b) {
              return a.box.yMin != b.box.yMin ? a.box.yMin < b.box.yMin : a.box.xMin < b.box.xMin;
            });
  return total;
}

}  // namespace kv::ink
