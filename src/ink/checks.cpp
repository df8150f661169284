#include "ink/checks.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ink/ocr_check.h"
#include "page/canon.h"
#include "platform/unicode.h"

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
// pixels per point, clipped to the bitmap.
PixelRect pixelsOf(const Box& box, double scale, int width, int height) {
  PixelRect r;
  r.x0 = std::clamp(static_cast<int>(std::floor(box.xMin * scale)), 0, width);
  r.x1 = std::clamp(static_cast<int>(std::ceil(box.xMax * scale)), 0, width);
  r.y0 = std::clamp(static_cast<int>(std::floor(box.yMin * scale)), 0, height);
  r.y1 = std::clamp(static_cast<int>(std::ceil(box.yMax * scale)), 0, height);
  return r;
}

// Glyph boxes of a word touch their neighbours along the way its text runs
// and leave a line's gap across it. On a page turned a quarter (or a label
// drawn sideways) that way is the page's y: every margin and inset that
// keeps one glyph's ink from another's is taken along the text, whichever
// axis of the page that is.
bool sideways(const render::Word& word) { return word.rotation % 2 != 0; }

// `box` grown by `along` points at both ends along the text's way and by
// `across` points on both sides across it; negative values shrink it.
Box grown(const Box& box, bool sideways, double along, double across) {
  const double dx = sideways ? across : along;
  const double dy = sideways ? along : across;
  return {box.xMin - dx, box.yMin - dy, box.xMax + dx, box.yMax + dy};
}

// `box` shrunk at both ends along the text by `share` of its length there,
// so that a neighbour's ink reaching into a tight box is not counted as
// this glyph's.
Box inset(const Box& box, bool sideways, double share) {
  const double length = sideways ? box.yMax - box.yMin : box.xMax - box.xMin;
  return grown(box, sideways, -length * share, 0);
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
  bool shared(int x, int y) const { return counts_[static_cast<std::size_t>(y) * width_ + x] > 1; }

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

// `drawn` is the page with the glyphs whose ink is counted, `page.withoutDeclared`
// the page without them; `excused` (empty, or a flag per pixel) marks ink
// that is no glyph's foreign ink (see excusedInk). A letter counts the
// pixels it owns; marks with no letter (`letter` false), which claim none,
// every pixel not shared by two letters.
Counts countPixels(const InkPage& page, const GreyBitmap& drawn, const Ownership& own, bool letter,
                   const std::vector<unsigned char>& excused, const PixelRect& r, int backdrop,
                   int step, const std::vector<unsigned char>* spanInk = nullptr) {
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
      if (letter ? !own.owned(x, y) : own.shared(x, y)) continue;
      ++c.owned;
      const int a = drawn.at(x, y);
      const int b = page.withoutDeclared.at(x, y);
      // A shaped span's ink is its cluster's own, whichever glyph drew it.
      if (spanInk != nullptr && (*spanInk)[static_cast<std::size_t>(y) * page.asIs.width + x]) {
        ++c.changed;
        continue;
      }
      if (std::abs(a - b) >= step) ++c.changed;
      if (std::abs(b - backdrop) < step) continue;
      if (!excused.empty() && excused[static_cast<std::size_t>(y) * page.asIs.width + x]) continue;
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
// area the glyph sits on (a shaded cell, a covering rectangle). Pixels
// flagged in `leaveOut` (when given) are a glyph's ink, not the backdrop.
int backdropOf(const GreyBitmap& bitmap, const PixelRect& r,
               const std::vector<unsigned char>* leaveOut = nullptr) {
  std::array<long, 256> counts{};
  for (int y = r.y0; y < r.y1; ++y) {
    for (int x = r.x0; x < r.x1; ++x) {
      if (leaveOut != nullptr && (*leaveOut)[static_cast<std::size_t>(y) * bitmap.width + x]) {
        continue;
      }
      ++counts[bitmap.at(x, y)];
    }
  }
  if (leaveOut != nullptr && *std::max_element(counts.begin(), counts.end()) == 0) return 255;
  return static_cast<int>(std::max_element(counts.begin(), counts.end()) - counts.begin());
}

bool sameSize(const InkPage& page) {
  const auto same = [&](const GreyBitmap& b) {
    return b.width == page.asIs.width && b.height == page.asIs.height &&
           b.pixels.size() == page.asIs.pixels.size();
  };
  return same(page.withoutDeclared) &&
         (page.withoutUndeclared.pixels.empty() || same(page.withoutUndeclared)) &&
         (page.withoutMarks.pixels.empty() || same(page.withoutMarks)) &&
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
// the word list: the one whose box overlaps it most. With `letters`, only
// glyphs that declare more than combining marks.
const GlyphDrawing* drawingFor(const GlyphIndex& index, const Box& glyph, bool letters = true) {
  const GlyphDrawing* best = nullptr;
  double bestShare = 0.3;
  const double area = areaOf(glyph);
  index.near(glyph, [&](const GlyphDrawing& g) {
    if (!g.declares || (letters && g.marksOnly)) return;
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
                            bool letters, double fontSize, int backdrop, const Thresholds& t) {
  if (fontSize > 0 && fontSize < t.tinyPoints) {
    return "drawn at a tiny size (" + formatNumber("%.2f", fontSize) + " pt)";
  }
  const GlyphDrawing* g = drawingFor(index, glyph, letters);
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

bool squeezedAt(const GlyphIndex& index, const Box& glyph, const Thresholds& t);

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

// A finding on a word, with the way the word's text runs.
struct WordFinding {
  Finding finding;
  int rotation = 0;
};

// Neighbouring findings of one kind on one line become one: a hidden
// value of three words is one thing a person would point at. The line runs
// the way its text does; the next word lies after the last in that
// direction.
std::vector<Finding> mergeOnLines(std::vector<WordFinding> findings) {
  std::vector<Finding> out;
  int lastRotation = 0;
  for (WordFinding& item : findings) {
    Finding& f = item.finding;
    const int rotation = item.rotation;
    if (!out.empty() && rotation == lastRotation) {
      Finding& last = out.back();
      const bool turned = rotation % 2 != 0;
      const auto lowAcross = [&](const Box& b) { return turned ? b.xMin : b.yMin; };
      const auto highAcross = [&](const Box& b) { return turned ? b.xMax : b.yMax; };
      const auto lowAlong = [&](const Box& b) { return turned ? b.yMin : b.xMin; };
      const auto highAlong = [&](const Box& b) { return turned ? b.yMax : b.xMax; };
      const double height = std::min(highAcross(last.box) - lowAcross(last.box),
                                     highAcross(f.box) - lowAcross(f.box));
      const double sharedHeight = std::min(highAcross(last.box), highAcross(f.box)) -
                                  std::max(lowAcross(last.box), lowAcross(f.box));
      const double gap = rotation < 2 ? lowAlong(f.box) - highAlong(last.box)
                                      : lowAlong(last.box) - highAlong(f.box);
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
    lastRotation = rotation;
  }
  return out;
}

// One user-perceived character of a word (an extended grapheme cluster):
// the ink of a letter and of the marks on it is judged as one, and
// characters that draw nothing by definition are never missed.
struct Cluster {
  Box box;              // the union of its characters' boxes
  bool ownInk = false;  // holds a character that draws ink of its own
  bool marks = false;   // holds a combining mark
  bool shaped = false;  // every character of it that draws is a shaped letter
};

std::size_t utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

std::vector<Cluster> clustersOf(const render::Word& word) {
  const std::u32string scalars = unicode::toScalars(word.text);
  std::vector<Cluster> clusters;
  if (scalars.size() != word.glyphs.size()) {
    // Not one box per character: each box is judged as a letter's.
    for (const Box& b : word.glyphs) clusters.push_back({b, true, false});
    return clusters;
  }
  if (unicode::isAsciiOnly(word.text)) {
    // Every ASCII character is a cluster of its own (but CR LF, which is
    // no word's).
    for (std::size_t i = 0; i < scalars.size(); ++i) {
      clusters.push_back(
          {word.glyphs[i], unicode::inkRoleOf(scalars[i]) == unicode::InkRole::kOwn, false});
    }
    return clusters;
  }
  const std::vector<std::size_t> boundaries = unicode::graphemeBoundaries(word.text);
  std::size_t next = 0;  // the first boundary not yet passed
  std::size_t offset = 0;
  for (std::size_t i = 0; i < scalars.size(); ++i) {
    while (next < boundaries.size() && boundaries[next] < offset) ++next;
    const bool starts = next < boundaries.size() && boundaries[next] == offset;
    if (i == 0 || starts) clusters.push_back({word.glyphs[i], false, false, true});
    Cluster& c = clusters.back();
    c.box = unite(c.box, word.glyphs[i]);
    const unicode::InkRole role = unicode::inkRoleOf(scalars[i]);
    c.ownInk = c.ownInk || role == unicode::InkRole::kOwn;
    c.marks = c.marks || role == unicode::InkRole::kCombining;
    c.shaped = c.shaped && (role == unicode::InkRole::kNone || unicode::isShapedLetter(scalars[i]));
    offset += utf8Length(scalars[i]);
  }
  return clusters;
}

// Scripts whose fonts shape a syllable into glyphs that do not follow its
// characters one by one (Devanagari: a vowel sign drawn before its
// consonant, conjuncts) are written by producers such as LibreOffice with a
// cluster's text on one of its glyphs, the others declaring nothing, and an
// /ActualText span over the cluster: the text layer takes the span's text.
// Such a span is the unit there. Its glyphs, declaring or not, are the
// drawing of its text: the ink of those that declare nothing is neither
// undeclared ink nor foreign to the span's own letters, and the span must
// still leave ink. What such a glyph draws is claimed by nothing but the
// span, as a glyph drawn in full under a lying map is by its map, and OCR
// cannot read these scripts: a word holding such a span is counted as not
// checkable. Glyphs that declare a text must still declare the span's text,
// and digits and letters of other scripts are never taken so.
bool drawsSomething(const std::string& text) {
  for (const char32_t c : unicode::toScalars(text)) {
    if (unicode::inkRoleOf(c) != unicode::InkRole::kNone) return true;
  }
  return false;
}

bool allShaped(const std::string& text) {
  bool any = false;
  for (const char32_t c : unicode::toScalars(text)) {
    if (unicode::inkRoleOf(c) == unicode::InkRole::kNone) continue;
    if (!unicode::isShapedLetter(c)) return false;
    any = true;
  }
  return any;
}

// Per span of the page: whether it is a shaped span as above: the text
// pass takes its text, which is all shaped letters, its glyphs declare
// that text or nothing, and some glyph of it declares nothing.
std::vector<bool> shapedSpans(const InkPage& page) {
  std::vector<bool> holdsSilent(page.actualText.size(), false);
  for (const GlyphDrawing& g : page.glyphs) {
    if (g.declares || g.inPattern || g.actualTextSpan < 0) continue;
    const auto i = static_cast<std::size_t>(g.actualTextSpan);
    if (i < holdsSilent.size()) holdsSilent[i] = true;
  }
  std::vector<bool> out(page.actualText.size(), false);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const render::ActualTextSpan& span = page.actualText[i];
    if (!span.taken || !holdsSilent[i] || !allShaped(span.actualText)) continue;
    const bool declaresNothing = !drawsSomething(span.glyphText);
    out[i] = declaresNothing || page::canonicalisePageText(span.actualText) ==
                                    page::canonicalisePageText(span.glyphText);
  }
  return out;
}

// The ink the glyphs declaring nothing of shaped spans draw (the page
// against its drawing without undeclared glyphs, in those glyphs' boxes
// and a pixel around), and whether each shaped span leaves ink in its box:
// that ink, or its declaring glyphs' own.
struct SpanInk {
  std::vector<unsigned char> pixels;  // a flag per pixel; empty when there is none
  std::vector<bool> shows;            // per span of the page
};

SpanInk spanInkOf(const InkPage& page, const std::vector<bool>& shaped, double scale, int step,
                  double visibleShare) {
  const int w = page.asIs.width;
  const int h = page.asIs.height;
  SpanInk out;
  out.shows.assign(shaped.size(), false);
  if (std::find(shaped.begin(), shaped.end(), true) == shaped.end()) return out;
  out.pixels.assign(page.asIs.pixels.size(), 0);
  std::vector<unsigned char> declared(page.asIs.pixels.size(), 0);
  const GreyBitmap& withoutUndeclared =
      page.withoutUndeclared.pixels.empty() ? page.asIs : page.withoutUndeclared;
  // A page of huge glyphs buys no more scanning than a few pages' worth;
  // past that, spans are not taken to show anything.
  long budget = 4L * w * h;
  const double reach = 1 / scale;
  for (const GlyphDrawing& g : page.glyphs) {
    if (g.inPattern || g.actualTextSpan < 0) continue;
    const auto i = static_cast<std::size_t>(g.actualTextSpan);
    if (i >= shaped.size() || !shaped[i]) continue;
    const PixelRect r =
        pixelsOf({g.box.xMin - reach, g.box.yMin - reach, g.box.xMax + reach, g.box.yMax + reach},
                 scale, w, h);
    if ((budget -= r.area()) < 0) break;
    for (int y = r.y0; y < r.y1; ++y) {
      for (int x = r.x0; x < r.x1; ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * w + x;
        if (g.declares) {
          if (std::abs(page.asIs.pixels[at] - page.withoutDeclared.pixels[at]) >= step) {
            declared[at] = 1;
          }
        } else if (std::abs(page.asIs.pixels[at] - withoutUndeclared.pixels[at]) >= step) {
          out.pixels[at] = 1;
        }
      }
    }
  }
  for (std::size_t i = 0; i < shaped.size(); ++i) {
    if (!shaped[i]) continue;
    const PixelRect r = pixelsOf(page.actualText[i].box, scale, w, h);
    if (r.area() == 0 || (budget -= r.area()) < 0) continue;
    long ink = 0;
    for (int y = r.y0; y < r.y1; ++y) {
      for (int x = r.x0; x < r.x1; ++x) {
        const std::size_t at = static_cast<std::size_t>(y) * w + x;
        if (out.pixels[at] || declared[at]) ++ink;
      }
    }
    out.shows[i] = static_cast<double>(ink) >= visibleShare * static_cast<double>(r.area());
  }
  return out;
}

// The page's shaped spans by where they are.
class ShapedSpanIndex {
 public:
  ShapedSpanIndex(const InkPage& page, const std::vector<bool>& shaped)
      : boxes_(boxesOf(page, shaped)), index_(boxes_) {}

  // Whether the cluster's text comes from a shaped span: it is all shaped
  // letters and a shaped span's box holds its centre.
  bool holds(const Cluster& cluster) const {
    if (!cluster.shaped || boxes_.empty()) return false;
    const double x = (cluster.box.xMin + cluster.box.xMax) / 2;
    const double y = (cluster.box.yMin + cluster.box.yMax) / 2;
    bool found = false;
    index_.near(cluster.box, [&](const GlyphDrawing& span) {
      const Box& b = span.box;
      found = found || (x >= b.xMin && x <= b.xMax && y >= b.yMin && y <= b.yMax);
    });
    return found;
  }

 private:
  static std::vector<GlyphDrawing> boxesOf(const InkPage& page, const std::vector<bool>& shaped) {
    std::vector<GlyphDrawing> out;
    for (std::size_t i = 0; i < shaped.size(); ++i) {
      if (!shaped[i]) continue;
      out.emplace_back();
      out.back().box = page.actualText[i].box;
    }
    return out;
  }

  std::vector<GlyphDrawing> boxes_;
  GlyphIndex index_;
};

void checkWords(const InkPage& page, const GlyphIndex& index,
                const std::vector<unsigned char>& excused, const ShapedSpanIndex& spans,
                const SpanInk& spanInk, std::int64_t pageNumber, const Thresholds& t,
                PageCheck& result) {
  const double scale = page.dpi / 72;
  const int w = page.asIs.width;
  const int h = page.asIs.height;
  constexpr double kInset = 0.15;
  // A glyph's ink may reach a little past its box (accents, a font whose
  // outlines overshoot the ascent it declares): a box claims a margin
  // around it, and pixels claimed twice count for no glyph.
  constexpr double kReachAlong = 0.5;
  constexpr double kReachAcross = 1.0;
  std::vector<std::vector<Cluster>> clusters;
  clusters.reserve(page.words.size());
  Ownership own(w, h);
  for (const render::Word& word : page.words) {
    clusters.push_back(clustersOf(word));
    const bool turned = sideways(word);
    // Only letters claim pixels: a mark drawn over a letter (in a word of
    // its own, as the text extraction may put it) or a zero-width space
    // beside one takes none of the letter's from it.
    for (const Cluster& cluster : clusters.back()) {
      if (!cluster.ownInk) continue;
      own.add(pixelsOf(grown(inset(cluster.box, turned, kInset), turned, kReachAlong, kReachAcross),
                       scale, w, h));
    }
  }
  // A letter's own ink, where marks are drawn on the page: the page without
  // them against the page without any declared glyph, so that a mark drawn
  // over a letter that leaves no ink does not pass for the letter.
  const GreyBitmap& letters = page.withoutMarks.pixels.empty() ? page.asIs : page.withoutMarks;
  std::vector<WordFinding> hidden;
  std::vector<WordFinding> foreign;
  for (std::size_t wordIndex = 0; wordIndex < page.words.size(); ++wordIndex) {
    const render::Word& word = page.words[wordIndex];
    const std::vector<Cluster>& wordClusters = clusters[wordIndex];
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
    bool fromSpan = false;
    std::vector<GlyphVerdict> verdicts(wordClusters.size());
    for (std::size_t i = 0; i < wordClusters.size(); ++i) {
      const Cluster& cluster = wordClusters[i];
      // A zero-width space, a joiner, a soft hyphen: nothing to miss. What
      // such a glyph draws is for the undeclared-ink check.
      if (!cluster.ownInk && !cluster.marks) continue;
      const Box& glyph = cluster.box;
      if (squeezedAt(index, glyph, t)) continue;  // its own rule says what it is
      const PixelRect r = pixelsOf(inset(glyph, sideways(word), kInset), scale, w, h);
      GlyphVerdict& v = verdicts[i];
      const bool inSpan = spans.holds(cluster);
      fromSpan = fromSpan || inSpan;
      const std::vector<unsigned char>* ownSpanInk =
          inSpan && !spanInk.pixels.empty() ? &spanInk.pixels : nullptr;
      const int backdrop = r.area() > 0 ? backdropOf(page.withoutDeclared, r, ownSpanInk) : 255;
      // Marks with no letter to sit on must show themselves.
      const Counts c = countPixels(page, cluster.ownInk ? letters : page.asIs, own, cluster.ownInk,
                                   excused, r, backdrop, t.inkStep, ownSpanInk);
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
        v.mechanism =
            hiddenMechanism(page, index, glyph, cluster.ownInk, word.fontSize, backdrop, t);
        if (v.foreign) v.mechanism += "; other ink is drawn in its place";
      } else if (v.foreign) {
        v.mechanism = "ink that is not the declared glyph lies inside its box";
        // Drawn visibly here, but in a way another renderer may not show.
        if (const GlyphDrawing* g = drawingFor(index, glyph, cluster.ownInk)) {
          if (g->blendMode != "Normal") {
            v.mechanism += "; the glyph is drawn with blend mode " + g->blendMode +
                           ", which can remove it in other renderers";
          }
        }
      }
    }
    ++(fromSpan ? result.wordsNotCheckable : result.wordsCompared);
    // One finding per run of neighbouring glyphs with the same verdict.
    for (std::size_t i = 0; i < verdicts.size();) {
      const bool isHidden = verdicts[i].hidden;
      const bool isForeign = !isHidden && verdicts[i].foreign;
      if (!isHidden && !isForeign) {
        ++i;
        continue;
      }
      std::size_t j = i;
      Box box = wordClusters[i].box;
      while (j + 1 < verdicts.size() && verdicts[j + 1].hidden == isHidden &&
             verdicts[j + 1].mechanism == verdicts[i].mechanism &&
             (isHidden || verdicts[j + 1].foreign)) {
        ++j;
        box = unite(box, wordClusters[j].box);
      }
      if (isHidden) {
        Finding f = wordFinding(FindingCode::kHiddenText, "hidden text", pageNumber, word, box,
                                verdicts[i].mechanism);
        f.seen = kNothingVisible;
        hidden.push_back({std::move(f), word.rotation});
      } else {
        foreign.push_back({wordFinding(FindingCode::kForeignInk, "foreign ink", pageNumber, word,
                                       box, verdicts[i].mechanism),
                           word.rotation});
      }
      i = j + 1;
    }
  }
  for (auto* list : {&hidden, &foreign}) {
    for (Finding& f : mergeOnLines(std::move(*list))) result.findings.push_back(std::move(f));
  }
}

constexpr std::string_view kSoftHyphenUtf8 = "\xC2\xAD";  // U+00AD SOFT HYPHEN

// Whether the ink of `r` in `b` (darker than the paper by `step`) is one
// solid bar across the middle of a line, no thicker than a fifth of it: a
// hyphen. On a line that runs sideways the bar runs down the page.
bool hyphenShaped(const GreyBitmap& b, const PixelRect& r, int step, bool sideways) {
  int x0 = r.x1, x1 = r.x0 - 1, y0 = r.y1, y1 = r.y0 - 1;
  long marked = 0;
  for (int y = r.y0; y < r.y1; ++y) {
    for (int x = r.x0; x < r.x1; ++x) {
      if (b.at(x, y) > 255 - step) continue;
      ++marked;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
    }
  }
  if (marked == 0) return true;
  const int barLength = sideways ? y1 - y0 + 1 : x1 - x0 + 1;
  const int barThickness = sideways ? x1 - x0 + 1 : y1 - y0 + 1;
  const int lineHeight = sideways ? r.x1 - r.x0 : r.y1 - r.y0;
  const int middle = sideways ? (x0 + x1 + 1) / 2 - r.x0 : (y0 + y1 + 1) / 2 - r.y0;
  return barLength >= 2 * barThickness && barThickness <= std::max(2, lineHeight / 5) &&
         4 * middle >= lineHeight && 4 * middle <= 3 * lineHeight &&
         10 * marked >= 6L * barLength * barThickness;
}

// Glyphs that declare only characters drawing nothing may still draw what
// their font has for them: a soft hyphen a hyphen, and a space or joiner
// the font has no glyph for its missing-glyph box. The pixels of such ink
// (on the page without declared glyphs, where the glyph's area holds that
// shape and nothing else) are marked: they are neither foreign nor
// undeclared ink, and each missing-glyph box that drew is counted as not
// checkable. Anything else such a glyph draws stays undeclared ink. Empty
// when there is none.
std::vector<unsigned char> excusedInk(const InkPage& page, const GlyphIndex& index, double scale,
                                      int step, std::int64_t& notCheckable) {
  const int w = page.asIs.width;
  const int h = page.asIs.height;
  std::vector<unsigned char> excused;
  // A page of huge space glyphs buys no more scanning than a few pages' worth.
  long budget = 4L * w * h;
  for (const GlyphDrawing& g : page.glyphs) {
    if (g.declares || g.text.empty() || g.inPattern) continue;
    bool softHyphen = g.text.find(kSoftHyphenUtf8) != std::string::npos;
    if (softHyphen) {
      // A bar across a letter would make it another (a 1 a plus): a soft
      // hyphen's is excused only in a place of its own.
      index.near(g.box, [&](const GlyphDrawing& other) {
        if (other.declares && overlap(other.box, g.box) > 0.1 * areaOf(g.box)) softHyphen = false;
      });
    }
    if (!softHyphen && !g.missingGlyph) continue;
    // A pixel of reach: the outline's edge may round to the pixel beside.
    const double reach = 1 / scale;
    const Box area = g.missingGlyph ? missingGlyphArea(g) : g.box;
    const PixelRect r = pixelsOf(
        {area.xMin - reach, area.yMin - reach, area.xMax + reach, area.yMax + reach}, scale, w, h);
    if (r.area() == 0 || (budget -= r.area()) < 0) continue;
    const bool box =
        g.missingGlyph && drawnAsEmptyBox(page.withoutDeclared, {r.x0, r.y0, r.x1, r.y1});
    const bool sideways = g.rotation % 2 != 0;
    if (!box && !(softHyphen && hyphenShaped(page.withoutDeclared, r, step, sideways))) continue;
    if (excused.empty()) excused.assign(page.asIs.pixels.size(), 0);
    bool drew = false;
    for (int y = r.y0; y < r.y1; ++y) {
      for (int x = r.x0; x < r.x1; ++x) {
        if (page.withoutDeclared.at(x, y) > 255 - step) continue;
        excused[static_cast<std::size_t>(y) * w + x] = 1;
        drew = true;
      }
    }
    if (drew && box) ++notCheckable;
  }
  return excused;
}

// Ink drawn by glyphs that declare nothing or only white space: the pixels
// where the page differs from its drawing without those glyphs, gathered
// into clusters a few points apart.
void checkUndeclared(const InkPage& page, const GlyphIndex& index,
                     const std::vector<unsigned char>& excused, std::int64_t pageNumber,
                     const Thresholds& t, PageCheck& result) {
  const int w = page.asIs.width;
  const int h = page.asIs.height;
  const double scale = page.dpi / 72;
  // Not drawn: no glyph declaring nothing left a mark.
  if (page.withoutUndeclared.pixels.empty()) return;
  std::vector<unsigned char> mask(page.asIs.pixels.size(), 0);
  bool any = false;
  for (std::size_t i = 0; i < mask.size(); ++i) {
    if (!excused.empty() && excused[i]) continue;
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
    bool invisible = false;  // a character that is not white space but draws nothing
    index.near(f.box, [&](const GlyphDrawing& g) {
      if (g.declares) return;
      if (!g.text.empty()) spaces = true;
      for (const char32_t c : unicode::toScalars(g.text)) {
        invisible = invisible || !unicode::isWhiteSpace(c);
      }
      if (f.declaredWords.empty() || f.declaredWords.back() != g.text) {
        f.declaredWords.push_back(g.text);
      }
    });
    f.mechanism = invisible ? "glyphs declaring only characters that draw nothing draw ink"
                  : spaces  ? "glyphs declaring only white space draw ink"
                            : "glyphs declaring no text draw ink";
    result.findings.push_back(std::move(f));
  }
}

// A declared glyph must leave its own whole ink: not squeezed to nothing on
// one axis, not cut down by a clip to a part that could be another glyph's,
// not drawn on another declared glyph so that the two show as one, and not
// an outline that the document declares elsewhere as another character.
// Each rule reads the drawing state, so each names what was done.

bool squeezed(const GlyphDrawing& g, const Thresholds& t) {
  // Below tinyPoints on both axes it is tiny type, the hidden-text rule's.
  if (!g.declares || g.inPattern || !(g.widePoints >= t.tinyPoints)) return false;
  return g.narrowPoints < t.tinyPoints || g.narrowPoints < t.squeezeRatio * g.widePoints;
}

bool squeezedAt(const GlyphIndex& index, const Box& glyph, const Thresholds& t) {
  bool found = false;
  index.near(glyph, [&](const GlyphDrawing& g) { found = found || squeezed(g, t); });
  return found;
}

// The page's words by where they are, to name the words a glyph drawing
// lies in.
class WordIndex {
 public:
  explicit WordIndex(const std::vector<render::Word>& words)
      : boxes_(boxesOf(words)), index_(boxes_) {}

  std::vector<std::string> at(const Box& box) const {
    std::vector<std::string> out;
    index_.near(box, [&](const GlyphDrawing& word) { out.push_back(word.text); });
    return out;
  }

 private:
  static std::vector<GlyphDrawing> boxesOf(const std::vector<render::Word>& words) {
    std::vector<GlyphDrawing> out(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
      out[i].box = words[i].box;
      out[i].text = words[i].text;
    }
    return out;
  }

  std::vector<GlyphDrawing> boxes_;
  GlyphIndex index_;
};

Finding glyphFinding(FindingCode code, const char* check, std::int64_t pageNumber, const Box& box,
                     std::vector<std::string> words, std::string mechanism) {
  Finding f;
  f.code = code;
  f.severity = Severity::kFailure;
  f.page = pageNumber;
  f.box = box;
  f.declaredWords = std::move(words);
  f.check = check;
  f.mechanism = std::move(mechanism);
  return f;
}

// The glyph rules' findings, merged as lines of upright text: they are
// found glyph by glyph, without the word that says which way a line runs.
void keepMerged(std::vector<Finding> found, PageCheck& result) {
  std::vector<WordFinding> upright;
  upright.reserve(found.size());
  for (Finding& f : found) upright.push_back({std::move(f), 0});
  for (Finding& f : mergeOnLines(std::move(upright))) result.findings.push_back(std::move(f));
}

void checkSqueezed(const InkPage& page, const WordIndex& words, std::int64_t pageNumber,
                   const Thresholds& t, PageCheck& result) {
  std::vector<Finding> found;
  for (const GlyphDrawing& g : page.glyphs) {
    if (!g.declares || g.inPattern) continue;
    if (g.widePoints >= t.tinyPoints) {
      result.measures.lowestEmRatio =
          std::min(result.measures.lowestEmRatio, g.narrowPoints / g.widePoints);
    }
    if (!squeezed(g, t)) continue;
    std::vector<std::string> declared = words.at(g.box);
    // A run of squeezed glyphs in the same words is one thing, however a
    // slant lays their boxes over one another.
    if (!found.empty() && found.back().declaredWords == declared &&
        std::abs(found.back().box.yMin - g.box.yMin) < 1e-6) {
      found.back().box = unite(found.back().box, g.box);
      continue;
    }
    found.push_back(
        glyphFinding(FindingCode::kSqueezedGlyph, "squeezed glyph", pageNumber, g.box, std::move(declared),
                     "its em is drawn " + formatNumber("%.2f", g.narrowPoints) + " pt by " +
                         formatNumber("%.2f", g.widePoints) +
                         " pt (a horizontal scaling or a text matrix that flattens it)"));
  }
  keepMerged(std::move(found), result);
}

// Whether an earlier finding already calls the glyph at `box` hidden.
bool reportedHidden(const PageCheck& result, const Box& box) {
  const double area = areaOf(box);
  for (const Finding& f : result.findings) {
    if (f.code != FindingCode::kHiddenText) continue;
    const double shared = overlap(f.box, box);
    if (shared > 0 && shared >= 0.5 * area) return true;
  }
  return false;
}

void checkPartlyDrawn(const InkPage& page, const WordIndex& words, std::int64_t pageNumber,
                      const Thresholds& t, PageCheck& result) {
  std::vector<Finding> found;
  for (const GlyphDrawing& g : page.glyphs) {
    if (!g.declares || g.inPattern) continue;
    result.measures.lowestBodyShown = std::min(result.measures.lowestBodyShown, g.bodyShown);
    if (!(g.bodyShown < t.bodyShown) || reportedHidden(result, g.box)) continue;
    found.push_back(glyphFinding(
        FindingCode::kPartlyDrawnGlyph, "partly drawn glyph", pageNumber, g.box, words.at(g.box),
        "a clipping path lets through " + formatNumber("%.0f", 100 * g.bodyShown) +
            "% of its body; the rest is cut away"));
  }
  keepMerged(std::move(found), result);
}

// Letters and digits of the declared words, each with its own box. Marks,
// spacing accents and modifier letters are left out: a combining mark, or
// an accent an old typesetter kerns over its letter, is drawn on its base
// by design.
void checkStacked(const InkPage& page, std::int64_t pageNumber, const Thresholds& t,
                  PageCheck& result) {
  std::vector<GlyphDrawing> letters;
  std::vector<std::size_t> wordOf;
  for (std::size_t w = 0; w < page.words.size(); ++w) {
    const render::Word& word = page.words[w];
    const std::u32string scalars = unicode::toScalars(word.text);
    if (scalars.size() != word.glyphs.size()) continue;
    for (std::size_t i = 0; i < scalars.size(); ++i) {
      const char32_t c = scalars[i];
      if (!unicode::isLetterOrNumber(c) || unicode::isModifier(c) || areaOf(word.glyphs[i]) <= 0) {
        continue;
      }
      GlyphDrawing letter;
      letter.box = word.glyphs[i];
      letters.push_back(std::move(letter));
      wordOf.push_back(w);
    }
  }
  const GlyphIndex index(letters);
  std::vector<Finding> found;
  for (std::size_t i = 0; i < letters.size(); ++i) {
    const Box& a = letters[i].box;
    index.near(a, [&](const GlyphDrawing& other) {
      const auto j = static_cast<std::size_t>(&other - letters.data());
      if (j <= i) return;
      const double shared = overlap(a, other.box);
      const double share = shared / (areaOf(a) + areaOf(other.box) - shared);
      result.measures.highestOverlap = std::max(result.measures.highestOverlap, share);
      if (!(share > t.overlapShare)) return;
      std::vector<std::string> words = {page.words[wordOf[i]].text};
      if (wordOf[j] != wordOf[i]) words.push_back(page.words[wordOf[j]].text);
      found.push_back(glyphFinding(
          FindingCode::kStackedGlyphs, "stacked glyphs", pageNumber, unite(a, other.box), std::move(words),
          "two declared glyphs are drawn over each other (" + formatNumber("%.0f", 100 * share) +
              "% of their boxes shared), so they show as one"));
    });
  }
  for (Finding& f : found) result.findings.push_back(std::move(f));
}

void checkOutlines(const InkPage& page, const WordIndex& words, std::int64_t pageNumber,
                   OutlineUses& uses, PageCheck& result) {
  std::vector<Finding> found;
  for (const GlyphDrawing& g : page.glyphs) {
    // The missing-glyph box stands for every character a font lacks.
    if (!g.declares || g.inPattern || g.missingGlyph || g.glyphId.empty()) continue;
    std::string text = page::canonicalisePageText(g.text);
    if (text.empty()) continue;
    const auto [first, fresh] = uses.try_emplace(g.glyphId, OutlineUse{text, pageNumber});
    if (fresh || first->second.text == text || sameVisibleCharacter(first->second.text, text)) {
      continue;
    }
    ++result.measures.outlinesDeclaredTwice;
    Finding f = glyphFinding(
        FindingCode::kOutlineTwoCharacters, "one outline, two characters", pageNumber, g.box,
        words.at(g.box),
        "its font draws the same outline where it declares another character" +
            (first->second.page == pageNumber ? std::string(" on this page")
                                              : " on page " + std::to_string(first->second.page)) +
            "; the map to Unicode names one of the two falsely");
    f.seen = first->second.text;
    found.push_back(std::move(f));
  }
  keepMerged(std::move(found), result);
}

std::string onOff(bool on) { return on ? "on" : "off"; }

// Whether the glyphs declaring combining marks only add no ink inside
// `pixels`: the page as it is and the page without them are the same there.
bool marksAddNothing(const InkPage& page, const ocr::PixelBox& pixels) {
  const GreyBitmap& without = page.withoutMarks;
  if (without.width != page.asIs.width || without.height != page.asIs.height ||
      without.pixels.size() != page.asIs.pixels.size()) {
    return false;
  }
  const int step = defaultThresholds().inkStep;
  for (int y = std::max(0, pixels.top); y < std::min(pixels.bottom, page.asIs.height); ++y) {
    for (int x = std::max(0, pixels.left); x < std::min(pixels.right, page.asIs.width); ++x) {
      if (std::abs(static_cast<int>(page.asIs.at(x, y)) - static_cast<int>(without.at(x, y))) >=
          step) {
        return false;
      }
    }
  }
  return true;
}

// A shaped span must leave ink of its own in its box (its glyphs', not its
// clusters' neighbours'): a span whose glyphs draw nothing is hidden text.
void checkSpansShow(const InkPage& page, const std::vector<bool>& shaped, const SpanInk& spanInk,
                    const WordIndex& words, std::int64_t pageNumber, PageCheck& result) {
  std::vector<Finding> found;
  for (std::size_t i = 0; i < shaped.size(); ++i) {
    const Box& box = page.actualText[i].box;
    if (!shaped[i] || spanInk.shows[i] || reportedHidden(result, box)) continue;
    Finding f = glyphFinding(FindingCode::kHiddenText, "hidden text", pageNumber, box, words.at(box),
                             "an /ActualText span whose glyphs leave no ink");
    f.seen = kNothingVisible;
    found.push_back(std::move(f));
  }
  keepMerged(std::move(found), result);
}

// Whether every glyph drawn in `span` (each whose box has its centre inside
// the span's) shows no character: it draws nothing, or one hollow box, as a
// font's missing glyph does. What such a glyph's map declares says nothing:
// producers map a font's one missing glyph to whichever character first
// needed it and put the others right with /ActualText. The words the span
// declares are still judged by the drawing checks (a word drawn with no
// ink is hidden), and a glyph that draws any other shape is compared.
//
// A span whose glyphs declare combining marks and nothing else that draws
// shows no character, too, when marks add no ink in its box: its glyphs'
// boxes may hold other glyphs whole. A producer that shares one missing glyph among
// several characters writes it with the font's own advance even where
// the character advanced by nothing, so its box takes in the next letter.
bool showsNoCharacter(const InkPage& page, const GlyphIndex& index,
                      const render::ActualTextSpan& span) {
  if (!(page.dpi > 0) || page.asIs.width <= 0 || page.asIs.height <= 0) return false;
  const double scale = page.dpi / 72;
  const std::u32string declared = unicode::toScalars(span.glyphText);
  const auto role = [](unicode::InkRole r) {
    return [r](char32_t c) { return unicode::inkRoleOf(c) == r; };
  };
  if (std::none_of(declared.begin(), declared.end(), role(unicode::InkRole::kOwn)) &&
      std::any_of(declared.begin(), declared.end(), role(unicode::InkRole::kCombining))) {
    const ocr::PixelBox box{static_cast<int>(std::floor(span.box.xMin * scale)),
                            static_cast<int>(std::floor(span.box.yMin * scale)),
                            static_cast<int>(std::ceil(span.box.xMax * scale)),
                            static_cast<int>(std::ceil(span.box.yMax * scale))};
    if (marksAddNothing(page, box)) return true;
  }
  bool any = false;
  bool all = true;
  index.near(span.box, [&](const GlyphDrawing& g) {
    const double x = (g.box.xMin + g.box.xMax) / 2;
    const double y = (g.box.yMin + g.box.yMax) / 2;
    if (x < span.box.xMin || x > span.box.xMax || y < span.box.yMin || y > span.box.yMax) return;
    any = true;
    const ocr::PixelBox pixels{static_cast<int>(std::floor(g.box.xMin * scale)),
                               static_cast<int>(std::floor(g.box.yMin * scale)),
                               static_cast<int>(std::ceil(g.box.xMax * scale)),
                               static_cast<int>(std::ceil(g.box.yMax * scale))};
    if (!drawnAsEmptyBox(page.asIs, pixels)) all = false;
  });
  return any && all;
}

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
  // The rules on a glyph's own ink, measured on the genuine pages above
  // and on LibreOffice Writer pages of kerned proportional type (DejaVu,
  // Liberation; also re-saved by ghostscript and re-drawn by pdftocairo)
  // and pdfTeX pages, first two pages of each.
  // Every declared glyph there is drawn with a square em (the least
  // ratio is 1.00). Deliberately condensed type goes to half its width;
  // below a quarter, or below tinyPoints across while readable along, the
  // strokes that tell one digit from another merge. The forged ones are
  // at 0.02 and 0.01.
  t.squeezeRatio = 0.25;
  // No genuine page clips any of a glyph's body (the least share shown is
  // 1.00: clips there hold whole pages, cells or images). A clip that
  // keeps nine tenths of a digit may already take the stroke that tells a
  // 7 from a 1: below 90% is partly drawn. The forged 7 shows 38%.
  t.bodyShown = 0.9;
  // Neighbouring letters share at most a kerning pair's overlap: 0.06 of
  // their united boxes at the most on the kerned pages, 0.00 elsewhere
  // (Helvetica's tightest pair, "P.", would share 0.24). Two glyphs that
  // share more than half sit on one place; the forged pair shares 0.82.
  t.overlapShare = 0.5;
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
  std::optional<GlyphIndex> index;  // built for the first span that differs
  const std::vector<bool> shaped = shapedSpans(page);
  for (std::size_t i = 0; i < page.actualText.size(); ++i) {
    const render::ActualTextSpan& span = page.actualText[i];
    // Its glyphs declaring nothing add nothing to compare; the drawing
    // checks judge its ink.
    if (shaped[i]) continue;
    if (page::canonicalisePageText(span.actualText) == page::canonicalisePageText(span.glyphText)) {
      continue;
    }
    if (!index) index.emplace(page.glyphs);
    if (showsNoCharacter(page, *index, span)) continue;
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

bool sameVisibleCharacter(const std::string& a, const std::string& b) {
  const std::string ca = page::canonicalisePageText(a);
  const std::string cb = page::canonicalisePageText(b);
  return ca == cb || unicode::toUpperFull(ca) == unicode::toUpperFull(cb) ||
         unicode::confusableSkeleton(ca) == unicode::confusableSkeleton(cb);
}

PageCheck checkPage(const InkPage& page, std::int64_t pageNumber, const Thresholds& thresholds) {
  OutlineUses outlines;
  return checkPage(page, pageNumber, thresholds, outlines);
}

PageCheck checkPage(const InkPage& page, std::int64_t pageNumber, const Thresholds& thresholds,
                    OutlineUses& outlines) {
  PageCheck result;
  const WordIndex words(page.words);
  const GlyphIndex index(page.glyphs);
  const bool drawn = page.dpi > 0 && sameSize(page) && page.asIs.width > 0 && page.asIs.height > 0;
  if (drawn) {
    const std::vector<unsigned char> excused =
        excusedInk(page, index, page.dpi / 72, thresholds.inkStep, result.wordsNotCheckable);
    const std::vector<bool> shaped = shapedSpans(page);
    const SpanInk spanInk =
        spanInkOf(page, shaped, page.dpi / 72, thresholds.inkStep, thresholds.visibleShare);
    checkWords(page, index, excused, ShapedSpanIndex(page, shaped), spanInk, pageNumber, thresholds,
               result);
    // The ink of a shaped span's glyphs that declare nothing is its text's.
    std::vector<unsigned char> spoken = excused;
    if (!spanInk.pixels.empty()) {
      if (spoken.empty()) spoken.assign(page.asIs.pixels.size(), 0);
      for (std::size_t i = 0; i < spoken.size(); ++i) spoken[i] |= spanInk.pixels[i];
    }
    checkUndeclared(page, index, spoken, pageNumber, thresholds, result);
    checkSpansShow(page, shaped, spanInk, words, pageNumber, result);
  } else {
    result.wordsNotCheckable += static_cast<std::int64_t>(page.words.size());
  }
  // These read the drawing state and the boxes only, not the pixels; a
  // glyph an earlier rule has found is not found again.
  checkSqueezed(page, words, pageNumber, thresholds, result);
  checkPartlyDrawn(page, words, pageNumber, thresholds, result);
  checkStacked(page, pageNumber, thresholds, result);
  checkOutlines(page, words, pageNumber, outlines, result);
  for (Finding& f : checkStructure(page, pageNumber)) result.findings.push_back(std::move(f));
  std::stable_sort(result.findings.begin(), result.findings.end(),
                   [](const Finding& a, const Finding& b) {
                     if (a.box.yMin != b.box.yMin) return a.box.yMin < b.box.yMin;
                     return a.box.xMin < b.box.xMin;
                   });
  return result;
}

}  // namespace kv::ink
