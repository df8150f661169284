#include "ink/ocr_check.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "ink/checks.h"
#include "ink/ocr_upright.h"

namespace kv::ink {

std::vector<Finding> ocrFindings(const OcrPageResult& result, std::int64_t pageNumber) {
  std::vector<Finding> findings;
  for (const OcrDisagreement& d : result.disagreements) {
    Finding f;
    f.severity = Severity::kReview;
    f.page = pageNumber;
    f.box = d.box;
    f.seen = d.read.empty() ? std::string("nothing visible") : d.read;
    f.check = "OCR reading";
    if (d.declared.empty()) {
      f.code = FindingCode::kOcrUndeclaredText;
      f.mechanism = "ink that declares no text reads as text";
    } else {
      f.code = FindingCode::kOcrDisagrees;
      f.declaredWords = d.declared;
      f.mechanism = "the drawn word does not read as the declared word";
    }
    findings.push_back(std::move(f));
  }
  return findings;
}

namespace {

// The renderer draws no more pixels than this, whatever it is asked for.
constexpr double kDrawingCap = 16e6;

// Missing glyphs by where their centres are, in cells of kCell points, so
// that a page of many words and many such glyphs is not held word by glyph.
constexpr double kCell = 24;
constexpr long kMaxCells = 64;

long cellOf(double v) { return static_cast<long>(std::floor(std::clamp(v, -1e6, 1e6) / kCell)); }
long cellKey(long x, long y) { return (x + (1L << 20)) * (1L << 21) + (y + (1L << 20)); }

}  // namespace

bool drawnAsEmptyBox(const render::GreyBitmap& page, const ocr::PixelBox& box) {
  const int left = std::clamp(box.left, 0, page.width);
  const int right = std::clamp(box.right, 0, page.width);
  const int top = std::clamp(box.top, 0, page.height);
  const int bottom = std::clamp(box.bottom, 0, page.height);
  // Ink: darker than the white paper by the drawing checks' step.
  const int inkBelow = 255 - defaultThresholds().inkStep;
  const auto ink = [&](int x, int y) { return page.at(x, y) < inkBelow; };
  int x0 = right, x1 = left - 1, y0 = bottom, y1 = top - 1;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      if (!ink(x, y)) continue;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  }
  if (x1 < x0) return true;  // nothing drawn: there is nothing to read
  const int width = x1 - x0 + 1;
  const int height = y1 - y0 + 1;
  // Too small to tell a frame from a stroke.
  if (width < 5 || height < 5) return false;
  // The frame's thickness allowed, and how far inside it nothing may be.
  const int band = std::max(1, std::min(width, height) / 6);
  const int inset = std::max(band + 1, std::min(width, height) / 4);
  const auto inkAcross = [&](int xa, int xb, int ya, int yb) {
    for (int y = ya; y <= yb; ++y) {
      for (int x = xa; x <= xb; ++x) {
        if (ink(x, y)) return true;
      }
    }
    return false;
  };
  // Every column meets the top and the bottom edge, every row the left and
  // the right: an oval (a 0) or a figure with open sides does not.
  for (int x = x0; x <= x1; ++x) {
    if (!inkAcross(x, x, y0, y0 + band - 1) || !inkAcross(x, x, y1 - band + 1, y1)) return false;
  }
  for (int y = y0; y <= y1; ++y) {
    if (!inkAcross(x0, x0 + band - 1, y, y) || !inkAcross(x1 - band + 1, x1, y, y)) return false;
  }
  if (x0 + inset > x1 - inset || y0 + inset > y1 - inset) return true;
  return !inkAcross(x0 + inset, x1 - inset, y0 + inset, y1 - inset);
}

render::Box missingGlyphArea(const render::GlyphDrawing& glyph) {
  render::Box area = glyph.box;
  const double em = glyph.fontSize;
  // Along the way its line runs, from where the glyph starts.
  switch (glyph.rotation) {
    case 1:
      if (area.yMax - area.yMin < 0.25 * em) area.yMax = area.yMin + em;
      break;
    case 2:
      if (area.xMax - area.xMin < 0.25 * em) area.xMin = area.xMax - em;
      break;
    case 3:
      if (area.yMax - area.yMin < 0.25 * em) area.yMin = area.yMax - em;
      break;
    default:
      if (area.xMax - area.xMin < 0.25 * em) area.xMax = area.xMin + em;
      break;
  }
  return area;
}

bool partOfPicture(const render::GreyBitmap& page, const ocr::PixelBox& box) {
  const int height = box.bottom - box.top;
  if (height <= 0 || box.right <= box.left || page.width <= 0 || page.height <= 0 ||
      page.pixels.size() < static_cast<std::size_t>(page.width) * page.height) {
    return false;
  }
  // The reach that makes a picture, and a window a little beyond it: what
  // lies farther cannot change the answer.
  const double reach = 2.5 * height;
  const int margin = static_cast<int>(std::ceil(reach)) + 2;
  const int left = std::clamp(box.left - margin, 0, page.width);
  const int right = std::clamp(box.right + margin, 0, page.width);
  const int top = std::clamp(box.top - margin, 0, page.height);
  const int bottom = std::clamp(box.bottom + margin, 0, page.height);
  render::GreyBitmap window;
  window.width = right - left;
  window.height = bottom - top;
  if (window.width <= 0 || window.height <= 0) return false;
  window.pixels.reserve(static_cast<std::size_t>(window.width) * window.height);
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) window.pixels.push_back(page.at(x, y));
  }
  window = withoutRules(window, 4 * height, std::max(1, height / 8));
  // Dark ink only, as the reading sees it: a light watermark joins nothing.
  const auto ink = [&](int x, int y) { return window.at(x, y) < 128; };
  std::vector<std::uint8_t> seen(window.pixels.size(), 0);
  std::vector<std::pair<int, int>> stack;
  int yMin = box.top - top, yMax = box.bottom - 1 - top;
  for (int y = std::max(0, box.top - top); y < std::min(window.height, box.bottom - top); ++y) {
    for (int x = std::max(0, box.left - left); x < std::min(window.width, box.right - left); ++x) {
      if (!ink(x, y) || seen[static_cast<std::size_t>(y) * window.width + x]) continue;
      seen[static_cast<std::size_t>(y) * window.width + x] = 1;
      stack.assign(1, {x, y});
      while (!stack.empty()) {
        const auto [px, py] = stack.back();
        stack.pop_back();
        yMin = std::min(yMin, py);
        yMax = std::max(yMax, py);
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = px + dx, ny = py + dy;
            if (nx < 0 || ny < 0 || nx >= window.width || ny >= window.height) continue;
            std::uint8_t& s = seen[static_cast<std::size_t>(ny) * window.width + nx];
            if (s || !ink(nx, ny)) continue;
            s = 1;
            stack.emplace_back(nx, ny);
          }
        }
      }
    }
  }
  return (box.top - top) - yMin > reach || yMax - (box.bottom - 1 - top) > reach ||
         yMax - yMin + 1 > reach + height;
}

std::vector<bool> wordsWithMissingGlyphs(const std::vector<render::Word>& words,
                                         const std::vector<render::GlyphDrawing>& glyphs) {
  std::vector<bool> out(words.size(), false);
  std::unordered_map<long, std::vector<std::pair<double, double>>> cells;
  std::vector<std::pair<double, double>> all;
  for (const render::GlyphDrawing& g : glyphs) {
    if (!g.missingGlyph || !g.declares) continue;
    const double x = (g.box.xMin + g.box.xMax) / 2;
    const double y = (g.box.yMin + g.box.yMax) / 2;
    if (!std::isfinite(x) || !std::isfinite(y)) continue;
    cells[cellKey(cellOf(x), cellOf(y))].emplace_back(x, y);
    all.emplace_back(x, y);
  }
  if (all.empty()) return out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const render::Box& b = words[i].box;
    const auto holds = [&](const std::pair<double, double>& c) {
      return c.first >= b.xMin && c.first <= b.xMax && c.second >= b.yMin && c.second <= b.yMax;
    };
    const long x0 = cellOf(b.xMin), x1 = cellOf(b.xMax), y0 = cellOf(b.yMin), y1 = cellOf(b.yMax);
    if ((x1 - x0 + 1) * (y1 - y0 + 1) > kMaxCells) {
      out[i] = std::any_of(all.begin(), all.end(), holds);
      continue;
    }
    for (long y = y0; y <= y1 && !out[i]; ++y) {
      for (long x = x0; x <= x1 && !out[i]; ++x) {
        const auto it = cells.find(cellKey(x, y));
        if (it != cells.end()) out[i] = std::any_of(it->second.begin(), it->second.end(), holds);
      }
    }
  }
  return out;
}

double ocrDpiFor(double widthPoints, double heightPoints) {
  const double inches = (widthPoints / 72) * (heightPoints / 72);
  if (!(inches > 0) || inches * kOcrDpi * kOcrDpi <= kDrawingCap) return kOcrDpi;
  return std::floor(std::sqrt(kDrawingCap / inches));
}

std::optional<OcrPage> ocrPage(render::RenderDocument& document, ocr::Engine& engine, int index,
                               const render::InkPage& inspected,
                               std::chrono::steady_clock::time_point deadline) {
  const double widthPoints = inspected.widthPoints;
  double dpi = ocrDpiFor(widthPoints, inspected.heightPoints);
  const std::vector<render::GlyphDrawing>& glyphs = inspected.glyphs;
  // The words the drawing checks were given: the text pass's, read once.
  const std::vector<render::Word>* words = &inspected.words;
  const std::optional<render::GreyBitmap> drawn =
      document.renderGrey(index, dpi, render::Glyphs::kAll);
  if (!drawn) return std::nullopt;
  // Should the renderer still have drawn it smaller, its width says how much.
  if (widthPoints > 0 && drawn->width > 0) dpi = std::min(dpi, drawn->width * 72 / widthPoints);
  // The glyphs were recorded at another resolution; their boxes are in
  // points, as the words' are. Only a glyph 0 that looks like a missing
  // glyph is one.
  std::vector<render::GlyphDrawing> missing;
  std::vector<ocr::PixelBox> blankSpaces;
  const auto pixelsOf = [&](const render::Box& b) {
    return ocr::PixelBox{static_cast<int>(std::floor(b.xMin * dpi / 72)),
                         static_cast<int>(std::floor(b.yMin * dpi / 72)),
                         static_cast<int>(std::ceil(b.xMax * dpi / 72)),
                         static_cast<int>(std::ceil(b.yMax * dpi / 72))};
  };
  for (const render::GlyphDrawing& g : glyphs) {
    if (!g.missingGlyph) continue;
    if (g.declares) {
      if (drawnAsEmptyBox(*drawn, pixelsOf(g.box))) missing.push_back(g);
      continue;
    }
    if (g.text.empty()) continue;
    // A character that draws nothing by definition, drawn as the box: on
    // its own it is paper to the reader (or the box reads as a letter
    // beside the words); drawn over a word's glyphs, the word is not
    // checkable. What else it draws the drawing checks see.
    const render::Box area = missingGlyphArea(g);
    if (drawnAsEmptyBox(*drawn, pixelsOf(area))) {
      blankSpaces.push_back(pixelsOf(area));
    } else {
      render::GlyphDrawing over = g;
      over.declares = true;
      missing.push_back(over);
    }
  }
  render::GreyBitmap reading;
  if (!blankSpaces.empty()) reading = *drawn;
  for (const ocr::PixelBox& b : blankSpaces) {
    for (int y = std::max(0, b.top); y < std::min(reading.height, b.bottom); ++y) {
      for (int x = std::max(0, b.left); x < std::min(reading.width, b.right); ++x) {
        reading.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(reading.width) +
                       static_cast<std::size_t>(x)] = 255;
      }
    }
  }
  engine.setDeadline(deadline);
  const std::optional<OcrPageResult> read =
      compareWithOcrEachWay(engine, blankSpaces.empty() ? *drawn : reading, dpi, *words,
                            wordsWithMissingGlyphs(*words, missing));
  const bool timedOut = !read && engine.pastDeadline();
  engine.setDeadline({});
  if (timedOut) {
    OcrPage page;
    page.wordsNotCheckable = static_cast<std::int64_t>(words->size());
    page.dpi = dpi;
    page.notRead = true;
    return page;
  }
  if (!read) return std::nullopt;
  // Text read in a picture (a QR code, a signature) is not text the page
  // shows in place of declared text; a value drawn as an image is.
  OcrPageResult kept = *read;
  std::erase_if(kept.disagreements, [&](const OcrDisagreement& d) {
    if (!d.declared.empty()) return false;
    const ocr::PixelBox pixels{static_cast<int>(std::floor(d.box.xMin * dpi / 72)),
                               static_cast<int>(std::floor(d.box.yMin * dpi / 72)),
                               static_cast<int>(std::ceil(d.box.xMax * dpi / 72)),
                               static_cast<int>(std::ceil(d.box.yMax * dpi / 72))};
    return partOfPicture(*drawn, pixels);
  });
  return OcrPage{ocrFindings(kept, index + 1), read->wordsCompared, read->wordsNotCheckable, dpi};
}

}  // namespace kv::ink
