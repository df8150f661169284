// Writes small, real PDF files for tests: text pages (any Unicode, through a
// font with a ToUnicode map), image-only and empty pages, annotations of
// several kinds, and any Subject entry. Every file opens in poppler and in
// ordinary viewers.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv::testing {

enum class AnnotationKind { kText, kLink, kStamp, kPopup, kWidget, kInk, kFreeText };

struct PageDescription {
  std::vector<std::string> lines;  // UTF-8 lines, drawn top to bottom
  bool imageOnly = false;          // draw an image and no text at all
  std::vector<AnnotationKind> annotations;
  // Draw the lines as the rows of a table: a shaded first row, ruled cells.
  bool ruledTable = false;
  // The same page in larger units: /UserUnit this, the media box and the
  // drawing (all of it, raw entries included) scaled down by it, so that
  // the page keeps its size where the unit is honoured.
  double userUnit = 1;
};

// The font the lines are drawn in. The simple fonts carry ASCII only (any
// other character is drawn as '?').
enum class FontKind {
  kType0,             // composite, Identity-H, ToUnicode map, not embedded
  kHelvetica,         // standard 14, simple, WinAnsiEncoding, no ToUnicode
  kCourier,           // standard 14, simple, WinAnsiEncoding, no ToUnicode
  kEmbeddedTrueType,  // DejaVu Sans Mono embedded whole, simple, WinAnsiEncoding
  // DejaVu Sans Mono embedded whole, composite as kType0: any scalar, each
  // drawn with the glyph the font's own map gives it, or its missing-glyph
  // box (glyph 0) when it has none. Drawn the same on every machine.
  kEmbeddedType0,
  // URW's Nimbus Sans (metric twin of Helvetica) embedded whole, simple,
  // WinAnsiEncoding, widths from its AFM file: as a Type 1 program
  // (FontFile), and as the CFF table of its OpenType file (FontFile3).
  kEmbeddedType1,
  kEmbeddedCff,
};

// Where the writer puts a page's text, in PDF user space: line i's
// baseline is firstBaseline - i * leading, character j starts at
// left + j * advance.
struct TextLayout {
  double pageHeight = 0;
  double fontSize = 0;
  double leading = 0;
  double left = 0;
  double firstBaseline = 0;
  double advance = 0;
};
TextLayout layoutOf(const PageDescription& page);

// Raw object syntax for one page of a malformed file, written verbatim.
struct RawPageEntries {
  std::optional<std::string> annots;    // the /Annots entry, in place of the annotations
  std::optional<std::string> contents;  // the /Contents entry, in place of the drawn
                                        // stream; "" leaves the entry out
  std::string contentPrefix;            // operators drawn before the page's text
  std::string xObjects;                 // more entries of the page's /XObject resources
  // Edits the page's drawn stream (the prefix included) before it is
  // written: the forger's hook.
  std::function<std::string(const std::string&)> editContent;
  std::string extraResources;  // entries added to the page's /Resources
  std::string extraFonts;      // entries added to its /Font resources
  std::string pageEntries;     // entries added to the page dictionary (/Rotate 90)
};

struct PdfDescription {
  std::vector<PageDescription> pages;
  // The Subject entry: absent (no entry), a text (written as a PDF string:
  // PDFDocEncoding when it is ASCII, UTF-16BE with a byte-order mark
  // otherwise), or raw object syntax written verbatim (e.g. "42", "/Name",
  // "<FEFF0041>"), which takes precedence over `subject`.
  std::optional<std::string> subject;
  std::optional<std::string> subjectRawObject;
  bool noInfoDictionary = false;
  // Malformed files: raw entries for the pages at the given 0-based indices;
  // raw object bodies numbered 1, 2, ... ahead of the writer's own objects,
  // so that raw entries can refer to them ("1 0 R"); and the page tree's
  // /Count in place of the number of pages.
  std::map<std::size_t, RawPageEntries> rawPages;
  std::vector<std::string> extraObjects;
  std::optional<std::string> pageCountEntry;
  // The catalog's /AcroForm entry, written verbatim, in place of the one the
  // writer makes for widget annotations.
  std::optional<std::string> acroForm;
  std::string catalogEntries;  // entries added to the catalog, verbatim
  FontKind font = FontKind::kType0;
  // Scalars whose glyphs advance by nothing in the Type0 font, as producers
  // draw combining marks over the character before and zero-width
  // characters between their neighbours.
  std::vector<char32_t> zeroAdvance;
  // Scalars drawn back over the character before them, the pen moved back
  // by one advance ahead of each, as producers place a combining mark over
  // its letter when the font draws it in a cell of its own.
  std::vector<char32_t> overPrevious;
};

// The bytes of a PDF file for `pdfDescription`.
std::string writePdf(const PdfDescription& pdfDescription);

}  // namespace kv::testing
