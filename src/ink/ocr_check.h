// The OCR pass of the ink check over one drawn page, in the check's terms.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "ink/ink_check.h"
#include "ink/ocr_match.h"
#include "platform/ocr.h"
#include "platform/render.h"

namespace kv::ink {

// Pages are read at 300 dpi: 8 pt type then has the x-height of about 20
// pixels that the model reads most reliably.
constexpr double kOcrDpi = 300;

// OCR's time budget. A certificate page reads in about half a second, a
// dense page of 600 words in about 4 s; a page built to be slow (thousands
// of tiny words) could hold a batch's worker past its timeout and lose the
// whole record. A page not read within kOcrPageSeconds, and every page once
// kOcrSeconds have gone on one certificate, is recorded as not read by OCR
// (the other checks still ran on it), never as a worker's failure.
constexpr int kOcrPageSeconds = 10;
constexpr int kOcrSeconds = 30;

// The resolution a page of the given size in points is read at: kOcrDpi,
// or the highest below it at which the drawing fits the renderer's cap on
// pixels (a page larger than A3).
double ocrDpiFor(double widthPoints, double heightPoints);

// The disagreements on page `pageNumber` (1-based) as findings for a person
// to review, unnumbered, in position order: code "inkOcrDisagrees" where a
// declared word reads otherwise, "inkOcrUndeclaredText" where ink that
// declares nothing reads as text. `seen` is what OCR reads, or "nothing
// visible".
std::vector<Finding> ocrFindings(const OcrPageResult& result, std::int64_t pageNumber);

struct OcrPage {
  std::vector<Finding> findings;
  std::int64_t wordsCompared = 0;
  std::int64_t wordsNotCheckable = 0;
  double dpi = 0;  // the resolution the page was read at
  // The time ran out before the page was read: no findings, and every
  // declared word counted as not checkable.
  bool notRead = false;
};

// Whether the ink inside `box` of `page` is what a missing-glyph box looks
// like: nothing, or one hollow rectangle (ink along the whole of each edge of
// the ink's bounds, none inside). The renderer can only say that a glyph is
// the font's glyph 0, and a forger's font may draw anything there: an 8 drawn
// as glyph 0 must still be read.
bool drawnAsEmptyBox(const render::GreyBitmap& page, const ocr::PixelBox& box);

// Where a glyph drawn as its font's missing-glyph box may leave ink: its
// box, or, when the document gives it little or no advance (a zero-width
// space or joiner), an em from where it starts, as wide as a font may make
// the box.
render::Box missingGlyphArea(const render::GlyphDrawing& glyph);

// Whether the ink of `page` inside `box`, a reading of ink that declares no
// text, is part of a picture: ink joined to it (rules of a table, straight
// runs longer than four times the box's height, set aside) reaches more
// than 2.5 times the box's height above or below it, as the modules of a QR
// code or the loops of a signature do. The strokes of a line of text stay
// within the line's height, however the line was drawn: a value drawn as an
// image still reads as text of its own.
bool partOfPicture(const render::GreyBitmap& page, const ocr::PixelBox& box);

// For each of `words`, whether it holds a glyph of `glyphs` (the page's
// drawings) that declares text and is drawn as the font's missing-glyph box:
// one whose box has its centre inside the word's box.
std::vector<bool> wordsWithMissingGlyphs(const std::vector<render::Word>& words,
                                         const std::vector<render::GlyphDrawing>& glyphs);

// Draws the page at 0-based `index` at ocrDpiFor its size (from `drawn`,
// the page as inspected for the drawing checks) and reads it with `engine`,
// against the page's declared words (InkPage::words). The page's glyph
// drawings say which words are drawn with the font's missing-glyph box: those
// are not checkable. Absent when the page cannot be drawn or the engine fails
// on it. The reading stops at `deadline` (none at the clock's epoch), and the
// page is then notRead.
std::optional<OcrPage> ocrPage(render::RenderDocument& document, ocr::Engine& engine, int index,
                               const render::InkPage& drawn,
                               std::chrono::steady_clock::time_point deadline = {});

}  // namespace kv::ink
