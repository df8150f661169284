// The RenderDocument binding over poppler's Splash rasteriser and its text
// extraction.
//
// Every page is drawn through Page::createGfx and Gfx::display, the steps
// PDFDoc::displayPage takes before it turns to the annotations, so no
// annotation or form field is ever built, let alone drawn: the ink check
// looks at the page's own content, as the text pass does.
#include <Error.h>
#include <Gfx.h>
#include <GfxFont.h>
#include <GfxState.h>
#include <GlobalParams.h>
#include <Object.h>
#include <OptionalContent.h>
#include <PDFDoc.h>
#include <Page.h>
#include <SplashOutputDev.h>
#include <TextOutputDev.h>
#include <UTF.h>
#include <fofi/FoFiTrueType.h>
#include <goo/GooString.h>
#include <goo/gmem.h>
#include <poppler-config.h>
#include <splash/Splash.h>
#include <splash/SplashBitmap.h>
#include <splash/SplashClip.h>
#include <splash/SplashFont.h>
#include <splash/SplashGlyphBitmap.h>
#include <splash/SplashMath.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#endif

#include "platform/heap.h"
#include "platform/out_of_memory.h"
#include "platform/poppler_start.h"
#include "platform/render.h"
#include "platform/substitute_fonts.h"
#include "platform/unicode.h"

namespace kv::render {
namespace {

void discardText(void*, const char*, int) {}

std::string utf8Of(const Unicode* u, int length) {
  std::string out;
  for (int i = 0; u != nullptr && i < length; ++i) unicode::appendUtf8(out, u[i]);
  return out;
}

// What a glyph's text declares, by the characters in it: text that draws
// ink of its own, combining marks only, or nothing that draws at all (white
// space, controls, format and default-ignorable characters).
enum class Declared { kNothing, kMarksOnly, kText };

Declared declaredBy(const Unicode* u, int length) {
  Declared declared = Declared::kNothing;
  for (int i = 0; u != nullptr && i < length; ++i) {
    switch (unicode::inkRoleOf(u[i])) {
      case unicode::InkRole::kOwn:
        return Declared::kText;
      case unicode::InkRole::kCombining:
        declared = Declared::kMarksOnly;
        break;
      case unicode::InkRole::kNone:
        break;
    }
  }
  return declared;
}

const char* blendModeName(GfxBlendMode mode) {
  static constexpr const char* kNames[] = {"Normal",    "Multiply",   "Screen",     "Overlay",
                                           "Darken",    "Lighten",    "ColorDodge", "ColorBurn",
                                           "HardLight", "SoftLight",  "Difference", "Exclusion",
                                           "Hue",       "Saturation", "Color",      "Luminosity"};
  const auto index = static_cast<std::size_t>(mode);
  return index < std::size(kNames) ? kNames[index] : "Normal";
}

double luminance(const GfxRGB& rgb) {
  return 0.299 * colToDbl(rgb.r) + 0.587 * colToDbl(rgb.g) + 0.114 * colToDbl(rgb.b);
}

std::string refText(const Ref& ref) {
  return std::to_string(ref.num) + "." + std::to_string(ref.gen);
}

// Which glyph of its font program the renderer draws for each code of a
// font, found the way the Splash device finds it when it loads the font.
struct GlyphMap {
  bool known = false;   // false: the font's kind is not handled; no code is flagged
  bool byName = false;  // Type1 and CFF: each code draws the glyph its encoding names
  // TrueType: code (the CID for a composite font) to glyph id. A code past
  // the end draws the glyph with its own number, as the device draws it.
  std::vector<int> glyphIds;
  // The file a font that is not embedded is drawn with.
  std::optional<FontSubstitute> substitute;
};

GlyphMap glyphMapOf(GfxFont* font, XRef* xref) {
  GlyphMap map;
  if (font == nullptr || font->getType() == fontType3) return map;
  std::optional<GfxFontLoc> location = font->locateFont(xref, nullptr);
  if (!location) return map;
  if (location->locType == gfxFontLocExternal) {
    const std::string name = font->getName().value_or(std::string());
    map.substitute = FontSubstitute{unicode::toUtf8(unicode::toScalars(name)), location->path};
  }
  // The font program as the device reads it: the embedded file, else the
  // system's substitute that fontconfig names.
  std::optional<std::vector<unsigned char>> embedded;
  const auto trueType = [&]() -> std::unique_ptr<FoFiTrueType> {
    if (location->locType == gfxFontLocEmbedded) {
      embedded = font->readEmbFontFile(xref);
      if (!embedded || embedded->empty()) return nullptr;
      return FoFiTrueType::make(embedded->data(), static_cast<int>(embedded->size()),
                                location->fontNum);
    }
    if (location->locType != gfxFontLocExternal) return nullptr;
    return FoFiTrueType::load(location->path.c_str(), location->fontNum);
  };
  switch (location->fontType) {
    case fontType1:
    case fontType1C:
    case fontType1COT:
      map.known = !font->isCIDFont();
      map.byName = true;
      break;
    case fontTrueType:
    case fontTrueTypeOT: {
      if (font->isCIDFont()) break;
      const std::unique_ptr<FoFiTrueType> file = trueType();
      if (!file) break;
      int* ids = static_cast<Gfx8BitFont*>(font)->getCodeToGIDMap(file.get());
      if (ids == nullptr) break;
      map.glyphIds.assign(ids, ids + 256);
      gfree(ids);
      map.known = true;
      break;
    }
    case fontCIDType2:
    case fontCIDType2OT: {
      if (!font->isCIDFont()) break;
      auto* cid = static_cast<GfxCIDFont*>(font);
      const int* own = cid->getCIDToGID();
      if (own != nullptr) {
        map.glyphIds.assign(own, own + cid->getCIDToGIDLen());
        map.known = true;
        break;
      }
      const std::unique_ptr<FoFiTrueType> file = trueType();
      if (!file) break;
      int length = 0;
      int* ids = cid->getCodeToGIDMap(file.get(), &length);
      if (ids != nullptr && length > 0) map.glyphIds.assign(ids, ids + length);
      // For an embedded font the library hands back the font's own map.
      if (ids != nullptr && ids != cid->getCIDToGID()) gfree(ids);
      map.known = true;
      break;
    }
    default:  // CID-keyed CFF: glyphs by CID in the font's own charset
      break;
  }
  return map;
}

// Whether `code` reaches the font's missing glyph under `map`.
bool reachesMissingGlyph(const GlyphMap& map, GfxFont* font, CharCode code) {
  if (!map.known) return false;
  if (map.byName) {
    const char* name =
        code < 256 ? static_cast<Gfx8BitFont*>(font)->getCharName(static_cast<int>(code)) : nullptr;
    return name == nullptr || std::strcmp(name, ".notdef") == 0;
  }
  const int id = code < map.glyphIds.size() ? map.glyphIds[code] : static_cast<int>(code);
  return id == 0;
}

// The font program (the embedded file, else the named font and its kind,
// else the font dictionary) and the glyph in it: the glyph id the renderer
// draws when `map` knows it (a TrueType program, whatever codes, CIDs or
// encodings lead there, so two font dictionaries or two codes that reach
// one outline name it alike); else the CID for a composite font, whose
// drawn code is its CID; the glyph name, else the code, for a simple one.
std::string glyphIdOf(GfxState* state, CharCode code, const GlyphMap& map) {
  const std::shared_ptr<GfxFont>& font = state->getFont();
  if (!font) return {};
  std::string id;
  Ref embedded{};
  if (font->getType() == fontType3) {
    id = "t3:" + refText(*font->getID());
  } else if (font->getEmbeddedFontID(&embedded)) {
    id = "file:" + refText(embedded);
  } else if (font->getName()) {
    id = "name:" + std::to_string(static_cast<int>(font->getType())) + ":" + *font->getName();
  } else {
    id = "dict:" + refText(*font->getID());
  }
  if (map.known && !map.byName) {
    const int gid = code < map.glyphIds.size() ? map.glyphIds[code] : static_cast<int>(code);
    return id + "/gid:" + std::to_string(gid);
  }
  if (font->isCIDFont()) return id + "/cid:" + std::to_string(code);
  const char* name =
      code < 256 ? static_cast<Gfx8BitFont*>(font.get())->getCharName(static_cast<int>(code))
                 : nullptr;
  return name != nullptr ? id + "/name:" + name : id + "/code:" + std::to_string(code);
}

Box unite(const Box& a, const Box& b) {
  if (a.xMax <= a.xMin && a.yMax <= a.yMin) return b;
  return {std::min(a.xMin, b.xMin), std::min(a.yMin, b.yMin), std::max(a.xMax, b.xMax),
          std::max(a.yMax, b.yMax)};
}

// A clipping path in force, in device pixels, flattened to polygons, for
// asking whether a point of a glyph is drawn. Splash keeps its own clip
// but tests points against its paths only inside the library.
struct ClipShape {
  std::vector<std::vector<std::pair<double, double>>> polygons;
  bool evenOdd = false;
  Box bounds{1e300, 1e300, -1e300, -1e300};
  bool rectangle = false;  // one axis-aligned rectangle: its bounds are exact

  bool holds(double x, double y) const {
    if (x < bounds.xMin || x > bounds.xMax || y < bounds.yMin || y > bounds.yMax) return false;
    if (rectangle) return true;
    int winding = 0;
    for (const auto& polygon : polygons) {
      for (std::size_t i = 0; i < polygon.size(); ++i) {
        const auto [x0, y0] = polygon[i];
        const auto [x1, y1] = polygon[(i + 1) % polygon.size()];
        if ((y0 <= y) != (y1 <= y)) {
          const double cross = x0 + (y - y0) * (x1 - x0) / (y1 - y0);
          if (cross > x) winding += y1 > y0 ? 1 : -1;
        }
      }
    }
    return evenOdd ? (winding % 2) != 0 : winding != 0;
  }
};

// A path beyond this many points is not followed point by point: it is
// taken as its bounding box, which lets through at least what it does.
constexpr std::size_t kMaxClipPoints = 4096;

std::shared_ptr<const ClipShape> clipShapeOf(GfxState* state, bool evenOdd) {
  const GfxPath* path = state->getPath();
  if (path == nullptr) return nullptr;
  auto shape = std::make_shared<ClipShape>();
  shape->evenOdd = evenOdd;
  std::size_t points = 0;
  const auto add = [&](std::vector<std::pair<double, double>>& polygon, double ux, double uy) {
    double x = 0, y = 0;
    state->transform(ux, uy, &x, &y);
    if (points < kMaxClipPoints) polygon.emplace_back(x, y);
    shape->bounds = {std::min(shape->bounds.xMin, x), std::min(shape->bounds.yMin, y),
                     std::max(shape->bounds.xMax, x), std::max(shape->bounds.yMax, y)};
    ++points;
  };
  for (int i = 0; i < path->getNumSubpaths(); ++i) {
    const GfxSubpath* sub = path->getSubpath(i);
    std::vector<std::pair<double, double>> polygon;
    for (int j = 0; j < sub->getNumPoints(); ++j) {
      if (j + 2 < sub->getNumPoints() && sub->getCurve(j) && j > 0) {
        // A Bezier segment: from point j-1 through controls j, j+1 to j+2.
        const double x0 = sub->getX(j - 1), y0 = sub->getY(j - 1);
        for (int step = 1; step <= 8; ++step) {
          const double t = step / 8.0, u = 1 - t;
          add(polygon,
              u * u * u * x0 + 3 * u * u * t * sub->getX(j) + 3 * u * t * t * sub->getX(j + 1) +
                  t * t * t * sub->getX(j + 2),
              u * u * u * y0 + 3 * u * u * t * sub->getY(j) + 3 * u * t * t * sub->getY(j + 1) +
                  t * t * t * sub->getY(j + 2));
        }
        j += 2;
        continue;
      }
      add(polygon, sub->getX(j), sub->getY(j));
    }
    if (!polygon.empty()) shape->polygons.push_back(std::move(polygon));
  }
  if (points >= kMaxClipPoints) {
    shape->polygons.clear();
    shape->rectangle = true;
    return shape;
  }
  if (shape->polygons.size() == 1) {
    auto corners = shape->polygons[0];
    if (corners.size() == 5 && corners[4] == corners[0]) corners.pop_back();
    bool aligned = corners.size() == 4;
    for (std::size_t i = 0; aligned && i < 4; ++i) {
      const auto [x0, y0] = corners[i];
      const auto [x1, y1] = corners[(i + 1) % 4];
      aligned = std::abs(x0 - x1) < 1e-6 || std::abs(y0 - y1) < 1e-6;
    }
    shape->rectangle = aligned;
  }
  return shape;
}

// A Splash device that can leave glyphs out by what they declare, and
// records how each glyph it draws is drawn.
class InkDevice final : public SplashOutputDev {
 public:
  InkDevice(SplashColorMode mode, SplashColorPtr paper) : SplashOutputDev(mode, 1, false, paper) {}

  void startDocument(PDFDoc* doc) {
    xref_ = doc->getXRef();
    startDoc(doc);
  }

  void prepare(Glyphs filter, double pixelsPerPoint, bool record) {
    filter_ = filter;
    scale_ = pixelsPerPoint;
    record_ = record;
    undeclaredMayPaint_ = false;
    patternDepth_ = 0;
    type3Depth_ = 0;
    groupSoftMask_.clear();
    glyphs_.clear();
    openSpans_.clear();
    spans_.clear();
    closed_.clear();
    if (record) substitutes_.clear();
    clips_.assign(1, {});
  }

  void saveState(GfxState* state) override {
    clips_.push_back(clips_.empty() ? std::vector<std::shared_ptr<const ClipShape>>{}
                                    : clips_.back());
    SplashOutputDev::saveState(state);
  }
  void restoreState(GfxState* state) override {
    if (clips_.size() > 1) clips_.pop_back();
    SplashOutputDev::restoreState(state);
  }
  void clip(GfxState* state) override {
    addClip(state, false);
    SplashOutputDev::clip(state);
  }
  void eoClip(GfxState* state) override {
    addClip(state, true);
    SplashOutputDev::eoClip(state);
  }

  std::vector<GlyphDrawing> takeGlyphs() {
    dropOpenSpans();
    return std::move(glyphs_);
  }
  // The spans that were closed, in the order they began.
  std::vector<ActualTextSpan> takeSpans() {
    dropOpenSpans();
    closed_.clear();
    return std::move(spans_);
  }
  std::vector<FontSubstitute> takeSubstitutes() {
    std::vector<FontSubstitute> out(substitutes_.begin(), substitutes_.end());
    substitutes_.clear();
    return out;
  }

  // Whether, in the recorded drawing, some glyph that declares nothing (and
  // is drawn outside a pattern cell, where every drawing draws it) may have
  // left a mark: only then can the drawing without those glyphs differ from
  // it. A space's empty outline leaves none.
  bool undeclaredMayPaint() const { return undeclaredMayPaint_; }

  void drawChar(GfxState* state, double x, double y, double dx, double dy, double originX,
                double originY, CharCode code, int nBytes, const Unicode* u, int uLen) override {
    if (!keep(state, x - originX, y - originY, dx, dy, code, u, uLen)) return;
    SplashOutputDev::drawChar(state, x, y, dx, dy, originX, originY, code, nBytes, u, uLen);
    if (record_ && lastUndeclared_ && !undeclaredMayPaint_) {
      undeclaredMayPaint_ = glyphMayPaint(state, x - originX, y - originY, code);
    }
  }

  bool beginType3Char(GfxState* state, double x, double y, double dx, double dy, CharCode code,
                      const Unicode* u, int uLen) override {
    const bool kept = keep(state, x, y, dx, dy, code, u, uLen, /*type3=*/true);
    // A glyph procedure may draw anything, and Type3 glyphs are cached
    // apart from the page: taken to paint.
    if (record_ && lastUndeclared_) undeclaredMayPaint_ = true;
    if (!kept) return true;  // true: Gfx runs no glyph procedure
    const bool cached = SplashOutputDev::beginType3Char(state, x, y, dx, dy, code, u, uLen);
    if (!cached) ++type3Depth_;
    return cached;
  }

  void endType3Char(GfxState* state) override {
    if (type3Depth_ > 0) --type3Depth_;
    SplashOutputDev::endType3Char(state);
  }

  bool tilingPatternFill(GfxState* state, Gfx* gfx, Catalog* catalog, GfxTilingPattern* tPat,
                         const double* mat, int x0, int y0, int x1, int y1, double xStep,
                         double yStep) override {
    ++patternDepth_;
    const bool done = SplashOutputDev::tilingPatternFill(state, gfx, catalog, tPat, mat, x0, y0, x1,
                                                         y1, xStep, yStep);
    --patternDepth_;
    return done;
  }

  // A soft mask in force when a transparency group begins applies to all
  // of it, though the group draws into a splash of its own without one.
  void beginTransparencyGroup(GfxState* state, const double* bbox,
                              GfxColorSpace* blendingColorSpace, bool isolated, bool knockout,
                              bool forSoftMask) override {
    groupSoftMask_.push_back(softMaskNow() || forSoftMask);
    SplashOutputDev::beginTransparencyGroup(state, bbox, blendingColorSpace, isolated, knockout,
                                            forSoftMask);
  }
  void endTransparencyGroup(GfxState* state) override {
    SplashOutputDev::endTransparencyGroup(state);
    if (!groupSoftMask_.empty()) groupSoftMask_.pop_back();
  }

  void beginActualText(GfxState* state, const GooString* text) override {
    ActualTextSpan span;
    if (text != nullptr) {
      // Decoded as the text pass decodes it, since that is what the text
      // layer holds in the glyphs' place.
      Unicode* ucs4 = nullptr;
      const int n = TextStringToUCS4(text->toStr(), &ucs4);
      span.actualText = utf8Of(ucs4, n);
      gfree(ucs4);
    }
    if (!openSpans_.empty()) spans_[openSpans_.back()].taken = false;
    openSpans_.push_back(spans_.size());
    spans_.push_back(std::move(span));
    closed_.push_back(false);
    SplashOutputDev::beginActualText(state, text);
  }
  void endActualText(GfxState* state) override {
    if (!openSpans_.empty()) {
      closed_[openSpans_.back()] = true;
      openSpans_.pop_back();
    }
    SplashOutputDev::endActualText(state);
  }

 private:
  bool softMaskNow() {
    Splash* splash = getSplash();
    return (splash != nullptr && splash->getSoftMask() != nullptr) ||
           (!groupSoftMask_.empty() && groupSoftMask_.back());
  }

  // A span never closed holds no text the text pass keeps: it goes, and
  // its glyphs are in none (the indices of the others follow).
  void dropOpenSpans() {
    std::vector<int> index(spans_.size(), -1);
    std::vector<ActualTextSpan> kept;
    for (std::size_t i = 0; i < spans_.size(); ++i) {
      if (!closed_[i]) continue;
      index[i] = static_cast<int>(kept.size());
      kept.push_back(std::move(spans_[i]));
    }
    for (GlyphDrawing& g : glyphs_) {
      if (g.actualTextSpan >= 0)
        g.actualTextSpan = index[static_cast<std::size_t>(g.actualTextSpan)];
    }
    spans_ = std::move(kept);
    closed_.assign(spans_.size(), true);
    openSpans_.clear();
  }

  // The glyph's advance box from the font's descent to its ascent, in
  // points; x, y and the advance are in user space.
  Box glyphBox(GfxState* state, double x, double y, double dx, double dy) const {
    double ascent = 0.95;
    double descent = -0.35;
    if (const auto& font = state->getFont()) {
      if (font->getAscent() > font->getDescent()) {
        ascent = font->getAscent();
        descent = font->getDescent();
      }
    }
    const double size = state->getFontSize();
    double ux = 0, uy = 0, lx = 0, ly = 0;
    state->textTransformDelta(0, ascent * size, &ux, &uy);
    state->textTransformDelta(0, descent * size, &lx, &ly);
    double px = 0, py = 0, ax = 0, ay = 0, upx = 0, upy = 0, lox = 0, loy = 0;
    state->transform(x, y, &px, &py);
    state->transformDelta(dx, dy, &ax, &ay);
    state->transformDelta(ux, uy, &upx, &upy);
    state->transformDelta(lx, ly, &lox, &loy);
    const double xs[] = {px + upx, px + lox, px + ax + upx, px + ax + lox};
    const double ys[] = {py + upy, py + loy, py + ay + upy, py + ay + loy};
    Box box{*std::min_element(xs, xs + 4), *std::min_element(ys, ys + 4),
            *std::max_element(xs, xs + 4), *std::max_element(ys, ys + 4)};
    box.xMin /= scale_;
    box.yMin /= scale_;
    box.xMax /= scale_;
    box.yMax /= scale_;
    return box;
  }

  // A Type3 glyph is announced with its glyph space already set up: its box
  // is the font's bounding box there.
  Box type3Box(GfxState* state) const {
    const double* bbox = state->getFont() ? state->getFont()->getFontBBox() : nullptr;
    if (bbox == nullptr) return {};
    Box box{1e300, 1e300, -1e300, -1e300};
    for (const auto& [gx, gy] : {std::pair{bbox[0], bbox[1]}, std::pair{bbox[0], bbox[3]},
                                 std::pair{bbox[2], bbox[1]}, std::pair{bbox[2], bbox[3]}}) {
      double px = 0, py = 0;
      state->transform(gx, gy, &px, &py);
      box = {std::min(box.xMin, px / scale_), std::min(box.yMin, py / scale_),
             std::max(box.xMax, px / scale_), std::max(box.yMax, py / scale_)};
    }
    return box;
  }

  bool keep(GfxState* state, double x, double y, double dx, double dy, CharCode code,
            const Unicode* u, int uLen, bool type3 = false) {
    const Declared declared = declaredBy(u, uLen);
    const bool declares = declared != Declared::kNothing;
    const bool inPattern = patternDepth_ > 0 || type3Depth_ > 0;
    lastUndeclared_ = !declares && !inPattern;
    if (record_ || !openSpans_.empty()) {
      const Box box = type3 ? type3Box(state) : glyphBox(state, x, y, dx, dy);
      if (!openSpans_.empty()) {
        ActualTextSpan& span = spans_[openSpans_.back()];
        span.glyphText += utf8Of(u, uLen);
        span.box = unite(span.box, box);
      }
      if (record_ && type3Depth_ == 0) {
        glyphs_.push_back(describe(state, box, code, u, uLen, declares));
        glyphs_.back().inPattern = patternDepth_ > 0;
        glyphs_.back().marksOnly = declared == Declared::kMarksOnly;
        if (!openSpans_.empty())
          glyphs_.back().actualTextSpan = static_cast<int>(openSpans_.back());
        // The transformed size would be measured in glyph space.
        if (type3) glyphs_.back().fontSize = box.yMax - box.yMin;
        std::tie(glyphs_.back().narrowPoints, glyphs_.back().widePoints) = emExtents(state, type3);
        if (!type3) glyphs_.back().bodyShown = bodyShownThrough(state, box, x, y, dx, dy);
      }
    }
    if (inPattern) return true;
    switch (filter_) {
      case Glyphs::kAll:
        return true;
      case Glyphs::kWithoutDeclared:
        return !declares;
      case Glyphs::kWithoutUndeclared:
        return declares;
      case Glyphs::kWithoutMarks:
        return declared != Declared::kMarksOnly;
    }
    return true;
  }

  GlyphDrawing describe(GfxState* state, const Box& box, CharCode code, const Unicode* u, int uLen,
                        bool declares) {
    GlyphDrawing g;
    g.box = box;
    g.text = utf8Of(u, uLen);
    g.declares = declares;
    g.glyphId = glyphIdOf(state, code, glyphMapFor(state));
    g.renderMode = state->getRender();
    GfxRGB rgb{};
    state->getFillRGB(&rgb);
    g.fillGrey = luminance(rgb);
    state->getStrokeRGB(&rgb);
    g.strokeGrey = luminance(rgb);
    g.fillAlpha = state->getFillOpacity();
    g.strokeAlpha = state->getStrokeOpacity();
    g.blendMode = blendModeName(state->getBlendMode());
    g.softMask = softMaskNow();
    if (Splash* splash = getSplash()) {
      const int x0 = static_cast<int>(std::floor(box.xMin * scale_));
      const int y0 = static_cast<int>(std::floor(box.yMin * scale_));
      const int x1 = static_cast<int>(std::ceil(box.xMax * scale_));
      const int y1 = static_cast<int>(std::ceil(box.yMax * scale_));
      // The clip's bounds (poppler does not export its exact test): a
      // glyph wholly outside them is clipped away.
      SplashClip* clip = splash->getClip();
      g.clippedAway = clip != nullptr && (x1 <= clip->getXMinI() || x0 > clip->getXMaxI() ||
                                          y1 <= clip->getYMinI() || y0 > clip->getYMaxI());
    }
    g.fontSize = state->getTransformedFontSize() / scale_;
    g.missingGlyph = drawsMissingGlyph(state, code);
    g.rotation = rotationOf(state);
    return g;
  }

  // Whether the glyph just drawn for `code` at (x, y), user space, may have
  // left a mark: anything but a plain fill (a stroke, a clip a later fill
  // goes through) is taken to; a fill marks where the glyph's bitmap, as
  // the device draws it, holds any coverage. The bitmap comes from the
  // font's own cache, as the fill just took it, so nothing is drawn
  // otherwise for asking. The clip is not asked: a glyph whose ink it cuts
  // away is still taken to paint.
  // The library keeps the font classes' type information to itself, so the
  // sanitizer's check of a virtual call's object type cannot run here.
  __attribute__((no_sanitize("vptr"))) bool glyphMayPaint(GfxState* state, double x, double y,
                                                          CharCode code) {
    const int render = state->getRender();
    if (render == 3) return false;  // the device draws nothing for it
    if (render != 0) return true;
    GfxColorSpace* fill = state->getFillColorSpace();
    if (fill != nullptr && fill->isNonMarking()) return false;
    Splash* splash = getSplash();
    SplashFont* font = getCurrentFont();
    if (splash == nullptr || font == nullptr) return false;  // nothing was drawn
    const SplashCoord* m = splash->getMatrix();
    const SplashCoord xt = x * m[0] + y * m[2] + m[4];
    const SplashCoord yt = x * m[1] + y * m[3] + m[5];
    const int x0 = splashFloor(xt);
    const int y0 = splashFloor(yt);
    const int xFrac = splashFloor((xt - x0) * splashFontFraction);
    const int yFrac = splashFloor((yt - y0) * splashFontFraction);
    SplashGlyphBitmap glyph{};
    SplashClipResult clipRes = splashClipAllInside;
    if (!font->getGlyph(static_cast<int>(code), xFrac, yFrac, &glyph, x0, y0, splash->getClip(),
                        &clipRes)) {
      return false;  // no glyph: the fill drew nothing either
    }
    bool marks = clipRes == splashClipAllOutside;  // not rasterised then: unknown, so taken to
    if (!marks && glyph.data != nullptr && glyph.w > 0 && glyph.h > 0) {
      const std::size_t bytes =
          glyph.aa ? static_cast<std::size_t>(glyph.w) * static_cast<std::size_t>(glyph.h)
                   : static_cast<std::size_t>((glyph.w + 7) >> 3) * static_cast<std::size_t>(glyph.h);
      marks = std::any_of(glyph.data, glyph.data + bytes, [](unsigned char b) { return b != 0; });
    }
    if (glyph.freeData) gfree(glyph.data);
    return marks;
  }

  // The nearest quarter turn of the text's baseline on the device, whose y
  // runs down the page.
  static int rotationOf(GfxState* state) {
    double tx = 0, ty = 0, vx = 0, vy = 0;
    state->textTransformDelta(1, 0, &tx, &ty);
    state->transformDelta(tx, ty, &vx, &vy);
    if (!std::isfinite(vx) || !std::isfinite(vy)) return 0;
    if (std::abs(vx) >= std::abs(vy)) return vx >= 0 ? 0 : 2;
    return vy >= 0 ? 1 : 3;
  }

  // Whether the glyph for `code` is the font's missing glyph. Its outline
  // is not looked at here (asking the device's font for one changed how a
  // later document drew the same substitute font): what it drew is judged
  // from the pixels by whoever needs to know.
  bool drawsMissingGlyph(GfxState* state, CharCode code) {
    const std::shared_ptr<GfxFont>& font = state->getFont();
    if (!font || font->getType() == fontType3 || xref_ == nullptr) return false;
    return reachesMissingGlyph(glyphMapFor(state), font.get(), code);
  }

  // The glyph map of the state's font, made once per font of the document;
  // an unknown one for a Type3 font or before the document is set.
  const GlyphMap& glyphMapFor(GfxState* state) {
    static const GlyphMap kUnknown;
    const std::shared_ptr<GfxFont>& font = state->getFont();
    if (!font || font->getType() == fontType3 || xref_ == nullptr) return kUnknown;
    auto found = glyphMaps_.find(*font->getID());
    if (found == glyphMaps_.end()) {
      found = glyphMaps_.emplace(*font->getID(), glyphMapOf(font.get(), xref_)).first;
    }
    if (record_ && found->second.substitute) substitutes_.insert(*found->second.substitute);
    return found->second;
  }

  // The narrowest and widest extent, in points, of an em of the glyph drawn
  // with `state`: the singular values of the map from glyph space to the
  // page. For a Type3 glyph the state is already in glyph space and the em
  // is the font's bounding box height; for any other font the size,
  // horizontal scaling, text matrix and CTM compose it.
  std::pair<double, double> emExtents(GfxState* state, bool type3) const {
    const std::shared_ptr<GfxFont>& font = state->getFont();
    if (!font) return {0, 0};
    double ax = 0, ay = 0, bx = 0, by = 0;  // device pixels per glyph unit, x and y
    double em = 1000;
    if (type3) {
      state->transformDelta(1, 0, &ax, &ay);
      state->transformDelta(0, 1, &bx, &by);
      const double* bbox = font->getFontBBox();
      if (bbox != nullptr && bbox[3] - bbox[1] > 0) em = bbox[3] - bbox[1];
    } else {
      // As the device draws these fonts: an em is the font size in text
      // space, the font's own matrix not applied.
      em = 1;
      const double size = state->getFontSize();
      double tx = 0, ty = 0;
      state->textTransformDelta(size * state->getHorizScaling(), 0, &tx, &ty);
      state->transformDelta(tx, ty, &ax, &ay);
      state->textTransformDelta(0, size, &tx, &ty);
      state->transformDelta(tx, ty, &bx, &by);
    }
    const double sum = ax * ax + ay * ay + bx * bx + by * by;
    const double det = ax * by - ay * bx;
    const double root = std::sqrt(std::max(0.0, sum * sum - 4 * det * det));
    const double wide = std::sqrt(std::max(0.0, (sum + root) / 2));
    const double narrow = std::sqrt(std::max(0.0, (sum - root) / 2));
    if (!std::isfinite(wide) || !std::isfinite(narrow)) return {0, 0};
    return {narrow * em / scale_, wide * em / scale_};
  }

  void addClip(GfxState* state, bool evenOdd) {
    if (!record_ || clips_.empty()) return;
    if (std::shared_ptr<const ClipShape> shape = clipShapeOf(state, evenOdd)) {
      clips_.back().push_back(std::move(shape));
    }
  }

  // The share of the glyph's body that the clip lets through, tried on a
  // grid of points: the middle 70% of its own advance (its character
  // spacing taken off, as the text pass takes it off) from just above the
  // baseline to the height of a digit. Rectangles that hold the whole box
  // let all of it through.
  double bodyShownThrough(GfxState* state, const Box& box, double x, double y, double dx,
                          double dy) {
    if (clips_.empty()) return 1;
    const Box pixels{box.xMin * scale_, box.yMin * scale_, box.xMax * scale_, box.yMax * scale_};
    std::vector<const ClipShape*> testing;
    for (const std::shared_ptr<const ClipShape>& shape : clips_.back()) {
      const Box& b = shape->bounds;
      const bool holdsBox = b.xMin <= pixels.xMin && b.yMin <= pixels.yMin &&
                            b.xMax >= pixels.xMax && b.yMax >= pixels.yMax;
      if (!(shape->rectangle && holdsBox)) testing.push_back(shape.get());
    }
    if (testing.empty()) return 1;
    double sx = 0, sy = 0, ux = 0, uy = 0;
    state->textTransformDelta(state->getCharSpace() * state->getHorizScaling(), 0, &sx, &sy);
    state->textTransformDelta(0, state->getFontSize(), &ux, &uy);
    const double ax = dx - sx;
    const double ay = dy - sy;
    constexpr int kSteps = 8;
    int shown = 0;
    for (int i = 0; i < kSteps; ++i) {
      const double a = 0.15 + 0.7 * (i + 0.5) / kSteps;
      for (int j = 0; j < kSteps; ++j) {
        const double b = 0.05 + 0.65 * (j + 0.5) / kSteps;
        double px = 0, py = 0;
        state->transform(x + a * ax + b * ux, y + a * ay + b * uy, &px, &py);
        if (!std::isfinite(px) || !std::isfinite(py) || std::abs(px) > 1e8 || std::abs(py) > 1e8) {
          continue;
        }
        bool inside = true;
        for (const ClipShape* shape : testing) inside = inside && shape->holds(px, py);
        if (inside) ++shown;
      }
    }
    return static_cast<double>(shown) / (kSteps * kSteps);
  }

  Glyphs filter_ = Glyphs::kAll;
  double scale_ = 1;
  bool record_ = false;
  bool lastUndeclared_ = false;  // the glyph keep() last saw declares nothing, outside a pattern
  bool undeclaredMayPaint_ = false;
  int patternDepth_ = 0;
  int type3Depth_ = 0;
  XRef* xref_ = nullptr;
  // Per font of the document: fonts load once, as the device's own do.
  std::map<Ref, GlyphMap> glyphMaps_;
  std::vector<bool> groupSoftMask_;
  std::vector<GlyphDrawing> glyphs_;
  std::vector<std::size_t> openSpans_;    // indices into spans_, the innermost last
  std::vector<ActualTextSpan> spans_;     // in the order they began
  std::vector<bool> closed_;              // per span: its end was seen
  std::set<FontSubstitute> substitutes_;  // the page's, while recording
  // The clipping paths in force, one list per saved graphics state.
  std::vector<std::vector<std::shared_ptr<const ClipShape>>> clips_;
};

// A drawing holds at most this many pixels: a page of hostile size is drawn
// at a lower resolution rather than allocating gigabytes.
constexpr double kMaxPixels = 16e6;

// The page's /UserUnit: how many points one unit of its space is, so that
// the page is measured, drawn and judged at the size a person sees it (text
// of 1.7 units on a page of 6-point units is 10 points tall). Honoured from
// 1 to 75,000, the range viewers support; anything else counts as 1, as a
// unit below 1 would draw a page smaller than its own text and out of reach
// of the checks.
double userUnitOf(PDFDoc* doc, Page* page) {
  const Ref ref = page->getRef();
  if (ref == Ref::INVALID()) return 1;
  const Object pageObject = doc->getXRef()->fetch(ref);
  if (!pageObject.isDict()) return 1;
  const Object unit = pageObject.dictLookup("UserUnit");
  if (!unit.isNum()) return 1;
  const double value = unit.getNum();
  return std::isfinite(value) && value >= 1 && value <= 75000 ? value : 1;
}

double fitDpi(Page* page, double dpi) {
  const double w = page->getCropWidth() * dpi / 72;
  const double h = page->getCropHeight() * dpi / 72;
  if (!(w * h > kMaxPixels)) return dpi;
  return dpi * std::sqrt(kMaxPixels / (w * h));
}

// The library makes the code-to-glyph map of a composite font that is not
// embedded through a table (256 KiB) it does not clear: where the
// substitute has no glyph for a character, it looks the code up again in
// whatever that memory held, and the missing glyph is drawn as some other
// glyph of the font. Which memory the allocator serves it from depends on
// all the process did before, on every thread, so the same page drew
// otherwise from one run to the next. The map is made while a page draws
// (its first text in the font) and then kept with the font; the blocks
// handed out while any page draws start zeroed.
struct ZeroedWhileDrawing {
  ZeroedWhileDrawing() { platform::startZeroedBlocks(); }
  ~ZeroedWhileDrawing() { platform::endZeroedBlocks(); }
  ZeroedWhileDrawing(const ZeroedWhileDrawing&) = delete;
  ZeroedWhileDrawing& operator=(const ZeroedWhileDrawing&) = delete;
};

// Draws the page's content (and nothing else) through `device`.
bool drawPage(Page* page, OutputDev* device, double dpi) {
  const ZeroedWhileDrawing zeroed;
  std::unique_ptr<Gfx> gfx(page->createGfx(device, dpi, dpi, /*rotate=*/0, /*useMediaBox=*/false,
                                           /*crop=*/true, -1, -1, -1, -1, /*printing=*/false,
                                           nullptr, nullptr));
  if (!gfx) return false;
  Object contents = page->getContents();
  if (!contents.isNull()) {
    gfx->saveState();
    gfx->display(&contents);
    gfx->restoreState();
  } else {
    device->dump();
  }
  return true;  // the page ends when gfx goes
}

GreyBitmap greyOf(SplashBitmap* bitmap) {
  GreyBitmap out;
  if (bitmap == nullptr) return out;
  out.width = bitmap->getWidth();
  out.height = bitmap->getHeight();
  const unsigned char* data = bitmap->getDataPtr();
  const auto size = static_cast<std::size_t>(out.width) * static_cast<std::size_t>(out.height);
  // Rows without padding: one copy, and no pass clearing the copy first.
  if (bitmap->getRowSize() == out.width) {
    out.pixels.assign(data, data + size);
    return out;
  }
  out.pixels.resize(size);
  for (int y = 0; y < out.height; ++y) {
    std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * out.width,
                data + static_cast<std::ptrdiff_t>(y) * bitmap->getRowSize(),
                static_cast<std::size_t>(out.width));
  }
  return out;
}

RgbBitmap rgbOf(SplashBitmap* bitmap) {
  RgbBitmap out;
  if (bitmap == nullptr) return out;
  out.width = bitmap->getWidth();
  out.height = bitmap->getHeight();
  const auto row = static_cast<std::size_t>(out.width) * 3;
  out.pixels.resize(row * static_cast<std::size_t>(out.height));
  const unsigned char* data = bitmap->getDataPtr();
  for (int y = 0; y < out.height; ++y) {
    std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * row,
                data + static_cast<std::ptrdiff_t>(y) * bitmap->getRowSize(), row);
  }
  return out;
}

// The text pass's device, noting where glyphs run at a slant: the word list
// gives each word the nearest quarter turn and nothing more.
class TextDevice final : public TextOutputDev {
 public:
  using TextOutputDev::TextOutputDev;

  struct Point {
    double x = 0, y = 0;
  };

  void drawChar(GfxState* state, double x, double y, double dx, double dy, double originX,
                double originY, CharCode code, int nBytes, const Unicode* u, int uLen) override {
    // The baseline's direction on the page: more than about 3 degrees from
    // both axes is a slant.
    constexpr double kSlant = 0.05;
    double tx = 0, ty = 0, px = 0, py = 0;
    state->textTransformDelta(1, 0, &tx, &ty);
    state->transformDelta(tx, ty, &px, &py);
    const double along = std::max(std::abs(px), std::abs(py));
    if (along > 0 && std::min(std::abs(px), std::abs(py)) > kSlant * along) {
      Point middle;
      state->transform(x + dx / 2, y + dy / 2, &middle.x, &middle.y);
      if (std::isfinite(middle.x) && std::isfinite(middle.y)) slanted_.push_back(middle);
    }
    TextOutputDev::drawChar(state, x, y, dx, dy, originX, originY, code, nBytes, u, uLen);
  }

  const std::vector<Point>& slanted() const { return slanted_; }

 private:
  std::vector<Point> slanted_;
};

// For each word, whether a slanted glyph's middle lies in its box (a point
// of margin round it), the glyphs found by cells of 24 points so that a page
// of many words and many such glyphs is not held word by glyph.
void markSlanted(std::vector<Word>& words, const std::vector<TextDevice::Point>& slanted) {
  if (slanted.empty()) return;
  constexpr double kCell = 24;
  constexpr long kMaxCells = 64;
  const auto cellOf = [](double v) {
    return static_cast<long>(std::floor(std::clamp(v, -1e6, 1e6) / kCell));
  };
  const auto key = [](long x, long y) { return (x + (1L << 20)) * (1L << 21) + (y + (1L << 20)); };
  std::map<long, std::vector<TextDevice::Point>> cells;
  for (const TextDevice::Point& p : slanted) cells[key(cellOf(p.x), cellOf(p.y))].push_back(p);
  for (Word& w : words) {
    const Box b{w.box.xMin - 1, w.box.yMin - 1, w.box.xMax + 1, w.box.yMax + 1};
    const auto inside = [&](const TextDevice::Point& p) {
      return p.x >= b.xMin && p.x <= b.xMax && p.y >= b.yMin && p.y <= b.yMax;
    };
    const long x0 = cellOf(b.xMin), x1 = cellOf(b.xMax), y0 = cellOf(b.yMin), y1 = cellOf(b.yMax);
    if ((x1 - x0 + 1) * (y1 - y0 + 1) > kMaxCells) {
      w.slanted = std::any_of(slanted.begin(), slanted.end(), inside);
      continue;
    }
    for (long y = y0; y <= y1 && !w.slanted; ++y) {
      for (long x = x0; x <= x1 && !w.slanted; ++x) {
        const auto it = cells.find(key(x, y));
        if (it == cells.end()) continue;
        w.slanted = std::any_of(it->second.begin(), it->second.end(), inside);
      }
    }
  }
}

std::optional<bool> usageOn(OptionalContentGroup::UsageState state) {
  if (state == OptionalContentGroup::ocUsageOn) return true;
  if (state == OptionalContentGroup::ocUsageOff) return false;
  return std::nullopt;
}

// The optional content groups the page's resources name (directly, through
// a membership dictionary, or on an XObject, forms followed a few levels
// down), each once, whose view or print usage disagrees with the default.
class OptionalContentScan {
 public:
  OptionalContentScan(OCGs* ocgs, XRef* xref) : ocgs_(ocgs), xref_(xref) {}

  void resources(const Object& dict, int depth) {
    if (!dict.isDict() || depth > kMaxDepth) return;
    const Object properties = dict.dictLookup("Properties");
    if (properties.isDict()) {
      for (int i = 0; i < properties.dictGetLength(); ++i) membership(properties.dictGetValNF(i));
    }
    const Object xobjects = dict.dictLookup("XObject");
    if (!xobjects.isDict()) return;
    for (int i = 0; i < xobjects.dictGetLength(); ++i) {
      const Object& entry = xobjects.dictGetValNF(i);
      if (entry.isRef() && !visited_.insert(entry.getRef()).second) continue;
      const Object xobject = entry.fetch(xref_);
      if (!xobject.isStream()) continue;
      Dict* stream = xobject.streamGetDict();
      membership(stream->lookupNF("OC"));
      if (stream->lookup("Subtype").isName("Form"))
        resources(stream->lookup("Resources"), depth + 1);
    }
  }

  std::vector<OptionalContentConflict> take() { return std::move(conflicts_); }

 private:
  static constexpr int kMaxDepth = 8;

  void membership(const Object& entry) {
    if (entry.isRef()) {
      group(entry.getRef());
      const Object target = entry.fetch(xref_);
      if (target.isDict() && target.dictLookup("Type").isName("OCMD")) members(target);
    } else if (entry.isDict() && entry.dictLookup("Type").isName("OCMD")) {
      members(entry);
    }
  }

  void members(const Object& ocmd) {
    const Object& list = ocmd.dictLookupNF("OCGs");
    if (list.isRef()) group(list.getRef());
    const Object groups = ocmd.dictLookup("OCGs");
    if (!groups.isArray()) return;
    for (int i = 0; i < groups.arrayGetLength(); ++i) {
      const Object& item = groups.arrayGetNF(i);
      if (item.isRef()) group(item.getRef());
    }
  }

  void group(Ref ref) {
    if (!seen_.insert(ref).second) return;
    OptionalContentGroup* ocg = ocgs_->findOcgByRef(ref);
    if (ocg == nullptr) return;
    const bool on = ocg->getState() == OptionalContentGroup::On;
    const std::optional<bool> view = usageOn(ocg->getViewState());
    const std::optional<bool> print = usageOn(ocg->getPrintState());
    if ((view && *view != on) || (print && *print != on)) {
      OptionalContentConflict conflict;
      if (const GooString* name = ocg->getName()) {
        Unicode* ucs4 = nullptr;
        const int n = TextStringToUCS4(name->toStr(), &ucs4);
        conflict.name = utf8Of(ucs4, n);
        gfree(ucs4);
      }
      conflict.defaultOn = on;
      conflict.viewOn = view;
      conflict.printOn = print;
      conflicts_.push_back(std::move(conflict));
    }
  }

  OCGs* ocgs_;
  XRef* xref_;
  std::set<Ref> seen_;
  std::set<Ref> visited_;
  std::vector<OptionalContentConflict> conflicts_;
};

class SplashDocument final : public RenderDocument {
 public:
  SplashDocument(std::unique_ptr<PDFDoc> doc, std::string path)
      : doc_(std::move(doc)), path_(std::move(path)) {}

  int pageCount() const override { return std::max(0, doc_->getNumPages()); }

  std::optional<GreyBitmap> renderGrey(int index, double dpi, Glyphs glyphs) override {
    return guarded([&]() -> std::optional<GreyBitmap> {
      Page* page = pageAt(index);
      if (page == nullptr || !(dpi > 0)) return std::nullopt;
      const double unit = userUnitOf(doc_.get(), page);
      const double drawn = fitDpi(page, dpi * unit);
      InkDevice& device = grey();
      device.prepare(glyphs, drawn / unit / 72, false);
      if (!drawPage(page, &device, drawn)) return std::nullopt;
      return greyOf(device.getBitmap());
    });
  }

  std::optional<RgbBitmap> renderColour(int index, double dpi) override {
    return guarded([&]() -> std::optional<RgbBitmap> {
      Page* page = pageAt(index);
      if (page == nullptr || !(dpi > 0)) return std::nullopt;
      const double unit = userUnitOf(doc_.get(), page);
      dpi = fitDpi(page, dpi * unit);
      if (!colour_) {
        SplashColor paper = {255, 255, 255};
        colour_ = std::make_unique<InkDevice>(splashModeRGB8, paper);
        colour_->startDocument(doc_.get());
      }
      colour_->prepare(Glyphs::kAll, dpi / unit / 72, false);
      if (!drawPage(page, colour_.get(), dpi)) return std::nullopt;
      return rgbOf(colour_->getBitmap());
    });
  }

  std::optional<std::vector<Word>> words(int index) override {
    return guarded([&]() { return wordsOf(doc_.get(), index); });
  }

  std::optional<InkPage> inspect(int index, double dpi) override {
    return guarded([&]() -> std::optional<InkPage> {
      Page* page = pageAt(index);
      if (page == nullptr || !(dpi > 0)) return std::nullopt;
      const double unit = userUnitOf(doc_.get(), page);
      const double drawn = fitDpi(page, dpi * unit);
      InkPage out;
      out.dpi = drawn / unit;
      const bool sideways = page->getRotate() % 180 != 0;
      out.widthPoints = unit * (sideways ? page->getCropHeight() : page->getCropWidth());
      out.heightPoints = unit * (sideways ? page->getCropWidth() : page->getCropHeight());
      // The page as it is, recording every glyph, here; the page without
      // its declared glyphs and the words on the document's further copies
      // when there are threads for them, else here after it.
      const std::vector<std::function<bool(Lane&)>> rest = {
          [&](Lane& lane) {
            std::optional<GreyBitmap> bitmap =
                drawLane(lane, index, Glyphs::kWithoutDeclared, out.dpi, drawn);
            if (bitmap) out.withoutDeclared = std::move(*bitmap);
            return bitmap.has_value();
          },
          [&](Lane& lane) {
            std::optional<std::vector<Word>> words = wordsOf(lane.doc, index);
            if (words) out.words = std::move(*words);
            return words.has_value();
          },
      };
      std::atomic<std::size_t> next{0};
      // Each task writes its own part of the page and its own flag.
      std::vector<char> done(rest.size(), 0);
      const auto work = [&](Lane& lane) {
        for (std::size_t i = next++; i < rest.size(); i = next++) {
          done[i] = guarded([&]() -> std::optional<bool> { return rest[i](lane); }).value_or(false);
        }
      };
      std::vector<std::thread> helpers;
      const auto share = [&] {
        for (Lane& lane : lanesFor(rest.size())) {
          try {
            helpers.emplace_back(work, std::ref(lane));
          } catch (const std::system_error&) {
            break;  // no thread to be had: the tasks are done here
          }
        }
      };
      // A copy of the document draws with fonts and caches of its own,
      // which costs more than the drawings of a page of plain text: the
      // copies are used once a page has taken long to draw.
      if (slowPages_) share();
      Lane& own = mainLane();
      const auto started = std::chrono::steady_clock::now();
      std::optional<GreyBitmap> asIs = drawLane(own, index, Glyphs::kAll, out.dpi, drawn);
      if (!slowPages_ && threads_ > 1 &&
          std::chrono::steady_clock::now() - started >= slowDrawing_) {
        slowPages_ = true;
        share();
      }
      InkDevice& device = *own.device;
      if (asIs) {
        out.asIs = std::move(*asIs);
        out.glyphs = device.takeGlyphs();
        out.actualText = device.takeSpans();
        out.substitutes = device.takeSubstitutes();
      }
      const bool undeclaredPaint = device.undeclaredMayPaint();
      work(own);
      for (std::thread& t : helpers) t.join();
      if (!asIs || std::find(done.begin(), done.end(), 0) != done.end()) {
        return std::nullopt;
      }
      // Where no glyph declaring nothing marked the page, the page without
      // them is the page as it is: not drawn again.
      if (undeclaredPaint) {
        std::optional<GreyBitmap> bitmap =
            drawLane(own, index, Glyphs::kWithoutUndeclared, out.dpi, drawn);
        if (!bitmap) return std::nullopt;
        out.withoutUndeclared = std::move(*bitmap);
      }
      if (std::any_of(out.glyphs.begin(), out.glyphs.end(),
                      [](const GlyphDrawing& g) { return g.marksOnly; })) {
        std::optional<GreyBitmap> bitmap =
            drawLane(own, index, Glyphs::kWithoutMarks, out.dpi, drawn);
        if (!bitmap) return std::nullopt;
        out.withoutMarks = std::move(*bitmap);
      }
      if (OCGs* ocgs = doc_->getOptContentConfig(); ocgs != nullptr && ocgs->isOk()) {
        OptionalContentScan scan(ocgs, doc_->getXRef());
        scan.resources(*page->getResourceDictObject(), 0);
        out.optionalContent = scan.take();
      }
      return out;
    });
  }

  void useThreads(int threads, std::chrono::milliseconds slowDrawing) override {
    threads_ = std::clamp(threads, 1, 3);
    slowDrawing_ = slowDrawing;
  }

  std::string rendererName() const override {
    return std::string("poppler ") + POPPLER_VERSION + " Splash";
  }

 private:
  // Poppler is not expected to throw; should it, the page is absent and
  // nothing leaves the binding. Memory that ran out is the worker's limit
  // met, never a page that "could not be drawn".
  template <typename F>
  auto guarded(F&& f) -> decltype(f()) {
    try {
      return f();
    } catch (const std::bad_alloc&) {
      platform::endOutOfMemory();
    } catch (...) {
      return std::nullopt;
    }
  }

  Page* pageAt(int index) { return pageOf(doc_.get(), index); }

  Page* pageOf(PDFDoc* doc, int index) {
    if (index < 0 || index >= pageCount()) return nullptr;
    Page* page = doc->getPage(index + 1);
    return page != nullptr && page->isOk() ? page : nullptr;
  }

  // A copy of the document and a grey device of its own, for drawing on a
  // thread of its own: poppler's objects of one document are never used on
  // two threads at once.
  struct Lane {
    PDFDoc* doc = nullptr;
    InkDevice* device = nullptr;
    std::unique_ptr<PDFDoc> owned;  // the further copies' own
    std::unique_ptr<InkDevice> ownDevice;
  };

  Lane& mainLane() {
    main_.doc = doc_.get();
    main_.device = &grey();
    return main_;
  }

  // Up to `wanted` further copies, as the threads allow, each opened once
  // for the document's life; fewer when the file no longer opens.
  std::vector<std::reference_wrapper<Lane>> lanesFor(std::size_t wanted) {
    const std::size_t count = std::min(wanted, static_cast<std::size_t>(threads_ - 1));
    while (lanes_.size() < count) {
      auto copy = std::make_unique<PDFDoc>(std::make_unique<GooString>(path_));
      if (!copy->isOk() || copy->getNumPages() != doc_->getNumPages()) break;
      Lane lane;
      lane.doc = copy.get();
      lane.owned = std::move(copy);
      SplashColor paper = {255};
      lane.ownDevice = std::make_unique<InkDevice>(splashModeMono8, paper);
      lane.device = lane.ownDevice.get();
      lane.device->startDocument(lane.doc);
      lanes_.push_back(std::move(lane));
    }
    std::vector<std::reference_wrapper<Lane>> out;
    for (std::size_t i = 0; i < std::min(count, lanes_.size()); ++i) out.emplace_back(lanes_[i]);
    return out;
  }

  // The page at `index` of the lane's copy drawn with `glyphs` left out, at
  // `drawn` dpi in its own units (`dpi` a point), recording its glyphs when
  // it is the page as it is.
  std::optional<GreyBitmap> drawLane(Lane& lane, int index, Glyphs glyphs, double dpi,
                                     double drawn) {
    Page* page = pageOf(lane.doc, index);
    if (page == nullptr) return std::nullopt;
    lane.device->prepare(glyphs, dpi / 72, glyphs == Glyphs::kAll);
    if (!drawPage(page, lane.device, drawn)) return std::nullopt;
    return greyOf(lane.device->getBitmap());
  }

  InkDevice& grey() {
    if (!grey_) {
      SplashColor paper = {255};
      grey_ = std::make_unique<InkDevice>(splashModeMono8, paper);
      grey_->startDocument(doc_.get());
    }
    return *grey_;
  }

  // The text pass's settings: physical layout, no fixed pitch, reading
  // order rebuilt, diagonal text kept.
  std::optional<std::vector<Word>> wordsOf(PDFDoc* doc, int index) {
    Page* page = pageOf(doc, index);
    if (page == nullptr) return std::nullopt;
    TextDevice device(&discardText, nullptr, /*physLayoutA=*/true, /*fixedPitchA=*/0,
                      /*rawOrderA=*/false, /*discardDiagA=*/false);
    // Drawn at 72 dpi per unit: boxes and sizes come out in points.
    if (!device.isOk() || !drawPage(page, &device, 72 * userUnitOf(doc, page))) {
      return std::nullopt;
    }
    std::unique_ptr<TextWordList> list = device.makeWordList();
    std::vector<Word> words;
    if (!list) return words;
    for (int i = 0; i < list->getLength(); ++i) {
      const TextWord* word = list->get(i);
      Word w;
      word->getBBox(&w.box.xMin, &w.box.yMin, &w.box.xMax, &w.box.yMax);
      w.fontSize = word->getFontSize();
      w.rotation = std::clamp(word->getRotation(), 0, 3);
      for (int c = 0; c < word->getLength(); ++c) {
        unicode::appendUtf8(w.text, *word->getChar(c));
        Box glyph;
        word->getCharBBox(c, &glyph.xMin, &glyph.yMin, &glyph.xMax, &glyph.yMax);
        w.glyphs.push_back(glyph);
      }
      words.push_back(std::move(w));
    }
    markSlanted(words, device.slanted());
    return words;
  }

  std::unique_ptr<PDFDoc> doc_;
  std::string path_;
  int threads_ = 1;
  // A drawing of the page as it is that takes this long makes the copies
  // worth their start: from then on, for the document's life, they draw
  // beside it.
  std::chrono::milliseconds slowDrawing_{250};
  bool slowPages_ = false;
  std::unique_ptr<InkDevice> grey_;
  std::unique_ptr<InkDevice> colour_;
  Lane main_;                // the document itself, for inspect
  std::vector<Lane> lanes_;  // further copies, one per further thread
};

}  // namespace

std::vector<std::string> missingSubstituteFonts() { return fonts::useChosenFonts().missing; }

std::unique_ptr<RenderDocument> openForRendering(const std::string& path) {
  if (path.empty() || !pdf::isRegularFile(path) || !pdf::startPoppler()) return nullptr;
  // Before poppler looks up a font, which would load the machine's own
  // configuration.
  if (!fonts::useChosenFonts().ready) return nullptr;
  try {
    auto doc = std::make_unique<PDFDoc>(std::make_unique<GooString>(path));
    if (!doc->isOk()) return nullptr;
    return std::make_unique<SplashDocument>(std::move(doc), path);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace kv::render
