#include "ink/checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "page/canon.h"

namespace kv::ink {
namespace {

using render::Box;
using render::GlyphDrawing;
using render::GreyBitmap;
using render::InkPage;

constexpr const char* kNothingVisible = "nothing visible";

struct PixelRect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  long area() const { return x1 > x0 && y1 > y0 ? static_cast<long>(x1 - x0) * (y1 - y0) : 0; }
};

// The pixels of `box` (points) on a bitmap of `width` x `height` at `scale`
// pixels per point, clipped to the bitmap. `inset` shrinks the box on the
// left and right by that share of its width, so that a neighbour's ink
// reaching into a tight box is not counted as this glyph's.
PixelRect pixelsOf(const Box& box, double scale, int width, int height, double inset = 0) {
  const double shave = (box.xMax - box.xMin) * inset;
  PixelRect r;
  r.x0 = std::clamp(static_cast<int>(std::floor((box.xMin + shave) * scale)), 0, width);
  r.x1 = std::clamp(static_cast<int>(std::ceil((box.xMax - shave) * scale)), 0, width);
  r.y0 = std::clamp(static_cast<int>(std::floor(box.yMin * scale)), 0, height);
  r.y1 = std::clamp(static_cast<int>(std::ceil(box.yMax * scale)), 0, height);
  return r;
}

// Which pixels belong to one declared glyph box only. Boxes of
// neighbouring lines or of overlapping glyphs share pixels whose ink
// cannot be told apart; they are left out of every glyph's count.
class Ownership {
 public:
  Ownership(int width, int height)
      : width_(width), counts_(static_cast<std::size_t>(width) * height, 0) {}
  void add(const PixelRect& r) {
    for (int y = r.y0; y < r.y1; ++y) {
      for (int x = r.x0; x < r.x1; ++x) {
        std::uint8_t& c = counts_[static_cast<std::size_t>(y) * width_ + x];
        if (c < 2) ++c;
      }
    }
  }
  bool owned(int x, int y) const { return counts_[static_cast<std::size_t>(y) * width_ + x] == 1; }

 private:
  int width_;
  std::vector<std::uint8_t> counts_;
};

struct Counts {
  long owned = 0;    // pixels of the box no other glyph box shares
  long changed = 0;  // of those, where the two drawings differ
  long foreign = 0;  // of those, off the backdrop once the declared glyphs are gone
};

// Whether the off-backdrop pixel (x, y) of `b` belongs to a straight run
// longer than `limit` along a row (`horizontal`) or a column: a rule of
// the page (a cell border, an underline), not a mark inside the glyph.
bool onRule(const GreyBitmap& b, int x, int y, int backdrop, int step, bool horizontal, int limit) {
  const auto off = [&](int px, int py) {
    return px >= 0 && py >= 0 && px < b.width && py < b.height &&
           std::abs(static_cast<int>(b.at(px, py)) - backdrop) >= step;
  };
  int run = 1;
  for (int d = 1; run <= limit && off(horizontal ? x + d : x, horizontal ? y : y + d); ++d) ++run;
  for (int d = 1; run <= limit && off(horizontal ? x - d : x, horizontal ? y : y - d); ++d) ++run;
  return run > limit;
}

Counts countPixels(const InkPage& page, const Ownership& own, const PixelRect& r, int backdrop,
                   int step) {
  // Rules run along a glyph's edges, where table borders and underlines
  // sit: in the outer quarter of its box, a straight run twice as long as
  // the box is a rule. Through the middle of a glyph every mark counts.
  const int bandY = std::max(1, (r.y1 - r.y0) / 4);
  const int bandX = std::max(1, (r.x1 - r.x0) / 4);
  const int width = r.x1 - r.x0;
  const int height = r.y1 - r.y0;
  Counts c;
  for (int y = r.y0; y < r.y1; ++y) {
    for (int x = r.x0; x < r.x1; ++x) {
      if (!own.owned(x, y)) continue;
      ++c.owned;
      const int a = page.asIs.at(x, y);
      const int b = page.withoutDeclared.at(x, y);
      if (std::abs(a - b) >= step) ++c.changed;
      if (std::abs(b - backdrop) < step) continue;
      const bool edgeRow = y < r.y0 + bandY || y >= r.y1 - bandY;
      const bool edgeColumn = x < r.x0 + bandX || x >= r.x1 - bandX;
      if (edgeRow && onRule(page.withoutDeclared, x, y, backdrop, step, true, width)) continue;
      if (edgeColumn && onRule(page.withoutDeclared, x, y, backdrop, step, false, height)) {
        continue;
      }
      ++c.foreign;
    }
  }
  return c;
}

// The most common grey in the rectangle: the paper, or whatever fills the
// area the glyph sits on (a shaded cell, a covering rectangle).
int backdropOf(const GreyBitmap& bitmap, const PixelRect& r) {
  std::array<long, 256> counts{};
  for (int y = r.y0; y < r.y1; ++y) {
    for (int x = r.x0; x < r.x1; ++x) ++counts[bitmap.at(x, y)];
  }
  return static_cast<int>(std::max_element(counts.begin(), counts.end()) - counts.begin());
}

bool sameSize(const InkPage& page) {
  const auto same = [&](const GreyBitmap& b) {
    return b.width == page.asIs.width && b.height == page.asIs.height &&
           b.pixels.size() == page.asIs.pixels.size();
  };
  return same(page.withoutDeclared) && same(page.withoutUndeclared) &&
         page.asIs.pixels.size() ==
             static_cast<std::size_t>(page.asIs.width) * static_cast<std::size_t>(page.asIs.height);
}

double overlap(const Box& a, const Box& b) {
  const double w = std::min(a.xMax, b.xMax) - std::max(a.xMin, b.xMin);
  const double h = std::min(a.yMax, b.yMax) - std::max(a.yMin, b.yMin);
  return w > 0 && h > 0 ? w * h : 0;
}

double areaOf(const Box& b) {
  return std::max(0.0, b.xMax - b.xMin) * std::max(0.0, b.yMax - b.yMin);
}

Box unite(const Box& a, const Box& b) {
  return {std::min(a.xMin, b.xMin), std::min(a.yMin, b.yMin), std::max(a.xMax, b.xMax),
          std::max(a.yMax, b.yMax)};
}

std::string formatNumber(const char* format, double value) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

// The recorded glyph drawings by where they are, so that finding the ones
// near a box costs the few around it, not every glyph of the page (a
// hostile page may hold a hundred thousand).
class GlyphIndex {
 public:
  explicit GlyphIndex(const std::vector<GlyphDrawing>& glyphs) : glyphs_(glyphs) {
    for (std::size_t i = 0; i < glyphs.size(); ++i) {
      const Box& b = glyphs[i].box;
      if (!(b.xMax >= b.xMin && b.yMax >= b.yMin)) continue;
      const long x0 = cellOf(b.xMin), x1 = cellOf(b.xMax), y0 = cellOf(b.yMin), y1 = cellOf(b.yMax);
      if ((x1 - x0 + 1) * (y1 - y0 + 1) > kMaxCells) {
        large_.push_back(i);
        continue;
      }
      for (long y = y0; y <= y1; ++y) {
        for (long x = x0; x <= x1; ++x) cells_[key(x, y)].push_back(i);
      }
    }
  }

  // Calls `f` once for every glyph whose box overlaps `box`.
  template <typename F>
  void near(const Box& box, F&& f) const {
    std::vector<std::size_t> found = large_;
    const long x0 = cellOf(box.xMin), x1 = cellOf(box.xMax), y0 = cellOf(box.yMin),
               y1 = cellOf(box.yMax);
    if ((x1 - x0 + 1) * (y1 - y0 + 1) > kMaxCells) {
      for (std::size_t i = 0; i < glyphs_.size(); ++i) found.push_back(i);
    } else {
      for (long y = y0; y <= y1; ++y) {
        for (long x = x0; x <= x1; ++x) {
          const auto it = cells_.find(key(x, y));
          if (it != cells_.end()) found.insert(found.end(), it->second.begin(), it->second.end());
        }
      }
    }
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (std::size_t i : found) {
      if (overlap(glyphs_[i].box, box) > 0) f(glyphs_[i]);
    }
  }

 private:
  static constexpr double kCell = 24;  // points
  static constexpr long kMaxCells = 64;
  static long cellOf(double v) {
    return static_cast<long>(std::floor(std::clamp(v, -1e6, 1e6) / kCell));
  }
  static long key(long x, long y) { return (x + (1L << 20)) * (1L << 21) + (y + (1L << 20)); }

  const std::vector<GlyphDrawing>& glyphs_;
  std::unordered_map<long, std::vector<std::size_t>> cells_;
  std::vector<std::size_t> large_;
};

// The recorded drawing of the declared glyph that best matches a glyph of
// the word list: the one whose box overlaps it most.
const GlyphDrawing* drawingFor(const GlyphIndex& index, const Box& glyph) {
  const GlyphDrawing* best = nullptr;
  double bestShare = 0.3;
  const double area = areaOf(glyph);
  index.near(glyph, [&](const GlyphDrawing& g) {
    if (!g.declares) return;
    const double share = area > 0 ? overlap(g.box, glyph) / std::max(area, areaOf(g.box)) : 0;
    if (share > bestShare) {
      bestShare = share;
      best = &g;
    }
  });
  return best;
}

bool fills(int renderMode) {
  return renderMode == 0 || renderMode == 2 || renderMode == 4 || renderMode == 6;
}
bool strokes(int renderMode) {
  return renderMode == 1 || renderMode == 2 || renderMode == 5 || renderMode == 6;
}

// How a hidden glyph was hidden, as far as its drawing state tells.
std::string hiddenMechanism(const InkPage& page, const GlyphIndex& index, const Box& glyph,
                            double fontSize, int backdrop, const Thresholds& t) {
  if (fontSize > 0 && fontSize < t.tinyPoints) {
    return "drawn at a tiny size (" + formatNumber("%.2f", fontSize) + " pt)";
  }
  const GlyphDrawing* g = drawingFor(index, glyph);
  if (g == nullptr) return "drawn so that it leaves no ink";
  if (g->renderMode == 3) return "text render mode 3 (neither filled nor stroked)";
  if (g->renderMode == 7) return "text render mode 7 (added to the clip, not drawn)";
  if (g->fontSize < t.tinyPoints) {
    return "drawn at a tiny size (" + formatNumber("%.2f", g->fontSize) + " pt)";
  }
  if (g->clippedAway) {
    const bool onPage = g->box.xMax > 0 && g->box.yMax > 0 && g->box.xMin < page.widthPoints &&
                        g->box.yMin < page.heightPoints;
    return onPage ? "clipped away by a clipping path" : "outside the crop box";
  }
  const double alpha = fills(g->renderMode) ? g->fillAlpha : g->strokeAlpha;
  if (alpha < 0.1) return "transparent (alpha " + formatNumber("%.2f", alpha) + ")";
  if (g->softMask) return "masked by a soft mask";
  if (g->blendMode != "Normal") return "blend mode " + g->blendMode;
  const double grey = fills(g->renderMode) || !strokes(g->renderMode) ? g->fillGrey : g->strokeGrey;
  if (std::abs(grey * 255 - backdrop) < t.inkStep) {
    return "fill colour matches the backdrop (grey " + formatNumber("%.2f", grey) + ")";
  }
  return "covered by content drawn after it, or its ink falls outside its box";
}

struct GlyphVerdict {
  bool hidden = false;
  bool foreign = false;
  std::string mechanism;
};

Finding wordFinding(FindingCode code, const char* check, std::int64_t pageNumber,
                    const render::Word& word, const Box& box, std::string mechanism) {
  Finding f;
  f.code = code;
  f.severity = Severity::kFailure;
  f.page = pageNumber;
  f.box = box;
  f.declaredWords = {word.text};
  f.check = check;
  f.mechanism = std::move(mechanism);
  return f;
}

// Neighbouring findings of one kind on one line become one: a hidden
// value of three words is one thing a person would point at.
std::vector<Finding> mergeOnLines(std::vector<Finding> findings) {
  std::vector<Finding> out;
  for (Finding& f : findings) {
    if (!out.empty()) {
      Finding& last = out.back();
      const double height = std::min(last.box.yMax - last.box.yMin, f.box.yMax - f.box.yMin);
      const double sharedHeight =
          std::min(last.box.yMax, f.box.yMax) - std::max(last.box.yMin, f.box.yMin);
      const double gap = f.box.xMin - last.box.xMax;
      if (last.code == f.code && last.mechanism == f.mechanism && height > 0 &&
          sharedHeight > 0.5 * height && gap >= -0.5 * height && gap < height) {
        last.box = unite(last.box, f.box);
        for (std::string& w : f.declaredWords) {
          if (last.declaredWords.empty() || last.declaredWords.back() != w) {
            last.declaredWords.push_back(std::move(w));
          }
        }
        continue;
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

void checkWords(const InkPage& page, const GlyphIndex& index, std::int64_t pageNumber,
                const Thresholds& t, PageCheck& result) {
  const double scale = page.dpi / 72;
  const int w = page.asIs.width;
  const int h = page.asIs.height;
  constexpr double kInset = 0.15;
  // A glyph's ink may reach a little past its box (accents, a font whose
  // outlines overshoot the ascent it declares): a box claims a margin
  // around it, and pixels claimed twice count for no glyph.
  constexpr double kReachX = 0.5;
  constexpr double kReachY = 1.0;
  Ownership own(w, h);
  for (const render::Word& word : page.words) {
    for (const Box& glyph : word.glyphs) {
      const double shave = (glyph.xMax - glyph.xMin) * kInset;
      own.add(pixelsOf({glyph.xMin + shave - kReachX, glyph.yMin - kReachY,
                        glyph.xMax - shave + kReachX, glyph.yMax + kReachY},
                       scale, w, h));
    }
  }
  std::vector<Finding> hidden;
  std::vector<Finding> foreign;
  for (const render::Word& word : page.words) {
    bool inPattern = false;
    index.near(word.box, [&](const GlyphDrawing& g) { inPattern = inPattern || g.inPattern; });
    const bool tiny = word.fontSize < t.tinyPoints;
    // Below 8 pixels to the em (small type on a page too large to draw at
    // full resolution) thin glyphs leave too few pixels to judge.
    const bool coarse = !tiny && word.fontSize * scale < 8;
    if (inPattern || coarse || word.glyphs.empty() || pixelsOf(word.box, scale, w, h).area() == 0) {
      ++result.wordsNotCheckable;
      continue;
    }
    ++result.wordsCompared;
    std::vector<GlyphVerdict> verdicts(word.glyphs.size());
    for (std::size_t i = 0; i < word.glyphs.size(); ++i) {
      const Box& glyph = word.glyphs[i];
      const PixelRect r = pixelsOf(glyph, scale, w, h, kInset);
      GlyphVerdict& v = verdicts[i];
      const int backdrop = r.area() > 0 ? backdropOf(page.withoutDeclared, r) : 255;
      const Counts c = countPixels(page, own, r, backdrop, t.inkStep);
      if (tiny) {
        v.hidden = true;
      } else if (c.owned > 0) {
        const double visible = static_cast<double>(c.changed) / static_cast<double>(c.owned);
        const double other = static_cast<double>(c.foreign) / static_cast<double>(c.owned);
        v.hidden = visible < t.visibleShare;
        v.foreign = other > t.foreignShare;
        if (!v.hidden) {
          result.measures.lowestVisibleShare =
              std::min(result.measures.lowestVisibleShare, visible);
        }
        if (!v.foreign) {
          result.measures.highestForeignShare =
              std::max(result.measures.highestForeignShare, other);
        }
      }
      if (v.hidden) {
        v.mechanism = hiddenMechanism(page, index, glyph, word.fontSize, backdrop, t);
        if (v.foreign) v.mechanism += "; other ink is drawn in its place";
      } else if (v.foreign) {
        v.mechanism = "ink that is not the declared glyph lies inside its box";
        // Drawn visibly here, but in a way another renderer may not show.
        if (const GlyphDrawing* g = drawingFor(index, glyph)) {
          if (g->blendMode != "Normal") {
            v.mechanism += "; the glyph is drawn with blend mode " + g->blendMode +
                           ", which can remove it in other renderers";
          }
        }
      }
    }
    // One finding per run of neighbouring glyphs with the same verdict.
    for (std::size_t i = 0; i < verdicts.size();) {
      const bool isHidden = verdicts[i].hidden;
      const bool isForeign = !isHidden && verdicts[i].foreign;
      if (!isHidden && !isForeign) {
        ++i;
        continue;
      }
      std::size_t j = i;
      Box box = word.glyphs[i];
      while (j + 1 < verdicts.size() && verdicts[j + 1].hidden == isHidden &&
             verdicts[j + 1].mechanism == verdicts[i].mechanism &&
             (isHidden || verdicts[j + 1].foreign)) {
        ++j;
        box = unite(box, word.glyphs[j]);
      }
      if (isHidden) {
        Finding f = wordFinding(FindingCode::kHiddenText, "hidden text", pageNumber, word, box,
                                verdicts[i].mechanism);
        f.seen = kNothingVisible;
        hidden.push_back(std::move(f));
      } else {
        foreign.push_back(wordFinding(FindingCode::kForeignInk, "foreign ink", pageNumber, word,
                                      box, verdicts[i].mechanism));
      }
      i = j + 1;
    }
  }
  for (auto* list : {&hidden, &foreign}) {
    for (Finding& f : mergeOnLines(std::move(*list))) result.findings.push_back(std::move(f));
  }
}

// Ink drawn by glyphs that declare nothing or only white space: the pixels
// where the page differs from its drawing without those glyphs, gathered
// into clusters a few points apart.
void checkUndeclared(const InkPage& page, const GlyphIndex& index, std::int64_t pageNumber,
                     const Thresholds& t, PageCheck& result) {
  const int w = page.asIs.width;
  const int h = page.asIs.height;
  const double scale = page.dpi / 72;
  std::vector<unsigned char> mask(page.asIs.pixels.size(), 0);
  bool any = false;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (std::abs(static_cast<int>(page.asIs.pixels[i]) -
                 static_cast<int>(page.withoutUndeclared.pixels[i])) >= t.inkStep) {
      mask[i] = 1;
      any = true;
    }
  }
  if (!any) return;
  // Marks closer than a few points are one (the strokes of a digit, the
  // digits of a value): the mask grown by that reach, in two linear passes,
  // is split into connected parts, each one cluster.
  const int reach = static_cast<int>(std::ceil(2 * scale));
  std::vector<unsigned char> grown(mask.size(), 0);
  {
    std::vector<unsigned char> rows(mask.size(), 0);
    for (int y = 0; y < h; ++y) {
      int last = -1 - reach;  // the last marked x seen, from the left
      for (int x = 0; x < w; ++x) {
        if (mask[static_cast<std::size_t>(y) * w + x]) last = x;
        if (x - last <= reach) rows[static_cast<std::size_t>(y) * w + x] = 1;
      }
      last = w + reach;
      for (int x = w - 1; x >= 0; --x) {
        if (mask[static_cast<std::size_t>(y) * w + x]) last = x;
        if (last - x <= reach) rows[static_cast<std::size_t>(y) * w + x] = 1;
      }
    }
    for (int x = 0; x < w; ++x) {
      int last = -1 - reach;
      for (int y = 0; y < h; ++y) {
        if (rows[static_cast<std::size_t>(y) * w + x]) last = y;
        if (y - last <= reach) grown[static_cast<std::size_t>(y) * w + x] = 1;
      }
      last = h + reach;
      for (int y = h - 1; y >= 0; --y) {
        if (rows[static_cast<std::size_t>(y) * w + x]) last = y;
        if (last - y <= reach) grown[static_cast<std::size_t>(y) * w + x] = 1;
      }
    }
  }
  struct Cluster {
    int x0, y0, x1, y1;
    long pixels;  // marked pixels, the growth not counted
  };
  std::vector<Cluster> clusters;
  std::vector<std::uint32_t> stack;  // pixel indices: a page holds fewer than 2^32
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const std::size_t start = static_cast<std::size_t>(y) * w + x;
      if (grown[start] != 1) continue;
      Cluster c{w, h, 0, 0, 0};
      grown[start] = 2;
      stack.assign(1, static_cast<std::uint32_t>(start));
      while (!stack.empty()) {
        const int px = static_cast<int>(stack.back() % static_cast<std::uint32_t>(w));
        const int py = static_cast<int>(stack.back() / static_cast<std::uint32_t>(w));
        stack.pop_back();
        if (mask[static_cast<std::size_t>(py) * w + px]) {
          ++c.pixels;
          c.x0 = std::min(c.x0, px);
          c.y0 = std::min(c.y0, py);
          c.x1 = std::max(c.x1, px + 1);
          c.y1 = std::max(c.y1, py + 1);
        }
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = px + dx;
            const int ny = py + dy;
            if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
            const std::size_t at = static_cast<std::size_t>(ny) * w + nx;
            if (grown[at] == 1) {
              grown[at] = 2;
              stack.push_back(static_cast<std::uint32_t>(at));
            }
          }
        }
      }
      if (c.pixels > 0) clusters.push_back(c);
    }
  }
  for (const Cluster& c : clusters) {
    result.measures.undeclaredPixels =
        std::max(result.measures.undeclaredPixels, static_cast<int>(c.pixels));
    if (c.pixels < t.undeclaredPixels) continue;
    Finding f;
    f.code = FindingCode::kUndeclaredInk;
    f.severity = Severity::kFailure;
    f.page = pageNumber;
    f.box = {c.x0 / scale, c.y0 / scale, c.x1 / scale, c.y1 / scale};
    f.check = "undeclared ink";
    bool spaces = false;
    index.near(f.box, [&](const GlyphDrawing& g) {
      if (g.declares) return;
      if (!g.text.empty()) spaces = true;
      if (f.declaredWords.empty() || f.declaredWords.back() != g.text) {
        f.declaredWords.push_back(g.text);
      }
    });
    f.mechanism =
        spaces ? "glyphs declaring only white space draw ink" : "glyphs declaring no text draw ink";
    result.findings.push_back(std::move(f));
  }
}

std::string onOff(bool on) { return on ? "on" : "off"; }

}  // namespace

Thresholds defaultThresholds() {
  Thresholds t;
  // A pixel counts as ink when it moves by more than about a fifth of the
  // grey range: well above the anti-aliasing noise between two drawings of
  // the same page (none: Splash is deterministic), well below any text a
  // person reads as text. A fill within this step of its backdrop is text
  // nobody sees.
  t.inkStep = 48;
  // On genuine pages (our builder's Type0, standard-14 and embedded
  // TrueType certificates, with and without a ruled table, each also
  // re-saved by qpdf and re-drawn by pdftocairo) every glyph changes at
  // least 3.6% of its box between the two drawings at 150 dpi, the least
  // being a full stop; under 1% is hidden, a margin of more than three.
  t.visibleShare = 0.01;
  // The same pages hold no other ink at all inside a glyph's box once
  // straight rules along its edges are set aside; a forged stroke covers a
  // tenth of the box and more. Above 4% is foreign.
  t.foreignShare = 0.04;
  // Below 2 pt nobody reads a glyph without a magnifier.
  t.tinyPoints = 2.0;
  // A cluster of a handful of pixels from a space glyph is not yet a mark.
  t.undeclaredPixels = 4;
  return t;
}

std::vector<Finding> checkStructure(const InkPage& page, std::int64_t pageNumber) {
  std::vector<Finding> out;
  const Box wholePage{0, 0, page.widthPoints, page.heightPoints};
  for (const render::OptionalContentConflict& oc : page.optionalContent) {
    Finding f;
    f.code = FindingCode::kOptionalContentState;
    f.severity = Severity::kFailure;
    f.page = pageNumber;
    f.box = wholePage;
    f.declaredWords = {oc.name};
    f.check = "optional content state";
    f.mechanism = "an optional content group " + onOff(oc.defaultOn) + " by default is";
    if (oc.viewOn && *oc.viewOn != oc.defaultOn)
      f.mechanism += " " + onOff(*oc.viewOn) + " for viewing";
    if (oc.printOn && *oc.printOn != oc.defaultOn) {
      if (oc.viewOn && *oc.viewOn != oc.defaultOn) f.mechanism += " and";
      f.mechanism += " " + onOff(*oc.printOn) + " for printing";
    }
    out.push_back(std::move(f));
  }
  for (const render::ActualTextSpan& span : page.actualText) {
    if (page::canonicalisePageText(span.actualText) == page::canonicalisePageText(span.glyphText)) {
      continue;
    }
    Finding f;
    f.code = FindingCode::kActualTextDiffers;
    f.severity = Severity::kFailure;
    f.page = pageNumber;
    f.box = areaOf(span.box) > 0 ? span.box : wholePage;
    f.declaredWords = {span.actualText};
    f.glyphText = span.glyphText;
    f.check = "replacement text";
    f.mechanism = "an /ActualText span declares other text than its glyphs";
    out.push_back(std::move(f));
  }
  return out;
}

PageCheck checkPage(const InkPage& page, std::int64_t pageNumber, const Thresholds& thresholds) {
  PageCheck result;
  if (page.dpi > 0 && sameSize(page) && page.asIs.width > 0 && page.asIs.height > 0) {
    const GlyphIndex index(page.glyphs);
    checkWords(page, index, pageNumber, thresholds, result);
    checkUndeclared(page, index, pageNumber, thresholds, result);
  } else {
    result.wordsNotCheckable += static_cast<std::int64_t>(page.words.size());
  }
  for (Finding& f : checkStructure(page, pageNumber)) result.findings.push_back(std::move(f));
  std::stable_sort(result.findings.begin(), result.findings.end(),
                   [](const Finding& a, const Finding& b) {
                     if (a.box.yMin != b.box.yMin) return a.box.yMin < b.box.yMin;
                     return a.box.xMin < b.box.xMin;
                   });
  return result;
}

}  // namespace kv::ink
