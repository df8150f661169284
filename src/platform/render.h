// Drawing a certificate page as a person sees it, next to the words it
// declares. The ink check compares what is drawn with what is declared; the
// OCR pass reads the drawn page. Both go through this interface only, so
// they can be tested with hand-made bitmaps and the renderer lives in
// platform/.
//
// Coordinates: points (1/72 inch) from the top-left corner of the page's
// crop box, x to the right, y downwards, after the page's own rotation. At
// `dpi`, the pixel holding point (x, y) is (x * dpi / 72, y * dpi / 72).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::render {

// One byte per pixel, 0 black to 255 white, rows from the top. An empty
// bitmap (0 x 0) is a page with no area.
struct GreyBitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height, row after row

  std::uint8_t at(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                  static_cast<std::size_t>(x)];
  }
};

// Three bytes per pixel (red, green, blue), rows from the top.
struct RgbBitmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 3
};

struct Box {
  double xMin = 0;
  double yMin = 0;
  double xMax = 0;
  double yMax = 0;
};

// A word of the page's declared text as the text pass sees it (the same
// extraction settings), with the box of each of its characters.
struct Word {
  std::string text;  // UTF-8 (ill-formed input shows as U+FFFD)
  Box box;
  std::vector<Box> glyphs;  // one per character of `text`, in order
  double fontSize = 0;      // points
  // The way its text runs on the page as displayed, in quarter turns
  // clockwise from left to right: 1 top to bottom, 2 right to left upside
  // down, 3 bottom to top. The page's own rotation and the text's matrix
  // both count; text at another angle takes the nearest quarter.
  int rotation = 0;
  // Some glyph of it runs at an angle more than a few degrees from any
  // quarter turn (a diagonal stamp or watermark).
  bool slanted = false;
};

// Which glyphs a render leaves out. A glyph "declares" when its text holds
// a character that draws (unicode::InkRole other than kNone: not white
// space, a control, format or default-ignorable character); a glyph inside
// a tiling pattern cell is always drawn, whatever it declares.
enum class Glyphs {
  kAll,                // the page as it is
  kWithoutDeclared,    // only glyphs declaring nothing that draws drawn
  kWithoutUndeclared,  // only glyphs declaring text drawn
  kWithoutMarks,       // every glyph but those declaring combining marks only
};

// How one glyph was drawn, for naming the way a hidden word was hidden.
struct GlyphDrawing {
  Box box;                // advance box from the font's ascent to its descent
  std::string text;       // what the glyph declares, UTF-8; empty when nothing
  bool declares = false;  // `text` holds a character that draws (see Glyphs)
  // Declares combining marks and nothing else that draws: its ink belongs
  // to the letter the marks combine with.
  bool marksOnly = false;
  // The drawn shape: the font program and the glyph within it. Two glyphs
  // with the same id draw the same outline, whatever they declare.
  std::string glyphId;
  bool inPattern = false;  // drawn inside a tiling pattern cell
  int renderMode = 0;      // text render mode, 0..7 (3: neither fill nor stroke)
  double fillGrey = 0;     // fill colour as luminance, 0 black .. 1 white
  double strokeGrey = 0;
  double fillAlpha = 1;
  double strokeAlpha = 1;
  std::string blendMode;     // "Normal", "Multiply", ... as the PDF names it
  bool softMask = false;     // a soft mask was in force
  bool clippedAway = false;  // the clip leaves none of the box
  double fontSize = 0;       // size on the page, points
  // The font has no outline for this code: drawn as its missing-glyph box
  // (glyph 0 of a TrueType font, ".notdef" or no name in a Type1 or CFF
  // one). What that glyph draws is the font's, embedded or substituted,
  // and a forger's font may draw anything there.
  bool missingGlyph = false;
  // The way its baseline runs on the page as displayed, in quarter turns
  // clockwise from left to right, as Word::rotation counts them.
  int rotation = 0;
  // The font's em square as drawn on the page, in points: its extent across
  // its narrowest and its widest direction (the singular values of the
  // text-space-to-page transformation applied to an em of the font size,
  // or of a Type3 font's bounding box height). Equal for upright, unscaled type; a
  // horizontal scaling or a flattening text matrix sets them apart.
  double narrowPoints = 0;
  double widePoints = 0;
  // The share of the glyph's body (the middle of its advance, from the
  // baseline to the height of a digit) that the clip in force lets through:
  // 1 when nothing of it is clipped, 0 when all of it is. Always 1 for a
  // Type3 glyph.
  double bodyShown = 1;
  // The /ActualText span it is drawn in, the innermost: an index into
  // InkPage::actualText; -1 when it is in none.
  int actualTextSpan = -1;
};

// An optional content group used on the page whose suggested state for
// viewing or printing differs from its default state.
struct OptionalContentConflict {
  std::string name;  // the group's /Name, UTF-8
  bool defaultOn = true;
  std::optional<bool> viewOn;   // absent: no view usage given
  std::optional<bool> printOn;  // absent: no print usage given
};

// A marked-content span carrying /ActualText: the replacement text the text
// layer takes, and the text its glyphs declare on their own.
struct ActualTextSpan {
  Box box;                 // the union of its glyphs' boxes; empty if none
  std::string actualText;  // UTF-8
  std::string glyphText;   // UTF-8, in drawing order (of glyphs in no span inside it)
  // The text pass puts `actualText` in the place of its glyphs: no span
  // began inside it (the text pass keeps only the innermost span's text,
  // and none of a span that holds another).
  bool taken = true;
};

// A font the page names without embedding it, and the file it is drawn
// with: one of the project's chosen substitutes, whatever else the machine
// has installed.
struct FontSubstitute {
  std::string font;  // the name the PDF gives, UTF-8 (ill-formed bytes as U+FFFD); document text
  std::string file;  // full path

  bool operator<(const FontSubstitute& o) const {
    return font != o.font ? font < o.font : file < o.file;
  }
  bool operator==(const FontSubstitute& o) const { return font == o.font && file == o.file; }
};

// Everything the ink check needs about one page.
struct InkPage {
  double widthPoints = 0;
  double heightPoints = 0;
  double dpi = 0;  // as drawn: lower than asked for a very large page
  GreyBitmap asIs;
  GreyBitmap withoutDeclared;
  // Empty when no glyph that declares nothing left a mark (spaces drawn
  // with empty outlines): the page without them is `asIs` then.
  GreyBitmap withoutUndeclared;
  // Drawn only when some glyph declares marks only (empty otherwise), so
  // that a letter's own ink can be told from its marks'.
  GreyBitmap withoutMarks;
  std::vector<Word> words;
  std::vector<GlyphDrawing> glyphs;  // in drawing order, as drawn in `asIs`
  std::vector<OptionalContentConflict> optionalContent;
  std::vector<ActualTextSpan> actualText;
  std::vector<FontSubstitute> substitutes;  // each font not embedded that drew, once, sorted
};

// A PDF opened read-only for drawing. Pages are drawn on white paper,
// crop box only, annotations and form fields never drawn. A drawing holds
// at most about 16 million pixels: a larger page is drawn at the highest
// dpi that fits (InkPage::dpi, or the bitmap's width against the page's,
// tells which). Nothing the library prints reaches the terminal, and no
// library exception leaves an implementation: a page that cannot be drawn
// is absent.
class RenderDocument {
 public:
  virtual ~RenderDocument() = default;

  virtual int pageCount() const = 0;

  // The page at 0-based `index` drawn in grey at `dpi` with `glyphs` left
  // out as asked. Absent when there is no such page or it cannot be drawn.
  virtual std::optional<GreyBitmap> renderGrey(int index, double dpi, Glyphs glyphs) = 0;

  // The page as it is, in colour, for showing a person what was found.
  virtual std::optional<RgbBitmap> renderColour(int index, double dpi) = 0;

  // The page's declared words with their boxes. Absent when there is no
  // such page; a page with no text gives an empty list.
  virtual std::optional<std::vector<Word>> words(int index) = 0;

  // The three renders, the words, the drawing state of every glyph and the
  // page's structure, in one go.
  virtual std::optional<InkPage> inspect(int index, double dpi) = 0;

  // Lets inspect draw on up to `threads` threads at once (the page without
  // its declared glyphs and the words beside the page as it is), each with a
  // copy of the document of its own, opened from the same path when first
  // needed: once a page of the document has taken `slowDrawing` or longer
  // to draw as it is, since the copies' own start costs more than the
  // drawings of a page of plain text. The threads end before inspect
  // returns; what it gives is the same on any number of them.
  virtual void useThreads(int threads,
                          std::chrono::milliseconds slowDrawing = std::chrono::milliseconds(250)) {
    (void)threads;
    (void)slowDrawing;
  }

  // "poppler <version> Splash", for the coverage record.
  virtual std::string rendererName() const = 0;
};

// The chosen substitute font files that are not installed (full paths): a
// drawing that uses a substitute then differs from one on a machine that
// has them all. Empty on a machine with the project's font packages.
std::vector<std::string> missingSubstituteFonts();

// Opens `path` for drawing. Absent when it is not a regular file or the
// library cannot open it as a PDF.
std::unique_ptr<RenderDocument> openForRendering(const std::string& path);

// Writes `bitmap` as a PNG file at `path` (which the caller chose). False
// when it cannot be written; a partial file is removed.
bool writePng(const std::string& path, const RgbBitmap& bitmap);

// Reads back an 8-bit RGB PNG such as writePng writes. Absent for any other
// file.
std::optional<RgbBitmap> readPng(const std::string& path);

}  // namespace kv::render
