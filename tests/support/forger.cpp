/*
 * Changes how the value on page 1's second line is drawn, while the text in the page description
 * stays as it was. For each case forge() picks a function that turns the line's glyph codes into
 * operators, along with the objects, fonts and resources it needs and paths to paint on top. It
 * draws nothing itself: it stores a hook that writePdf() calls once the content stream exists, so
 * forge() has to run before writePdf(). Positions come from layoutOf(), which shares its geometry
 * with the writer. References such as 3 0 R are literal and rely on the writer numbering extra
 * objects from 1.
 */
#include "support/forger.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv::testing {
namespace {

// Zero-based, so this is the second line of the page.
constexpr std::size_t kLine = 1;          // "Certificate ID: KVL-2026-000417"
// Zero-based too: "Certificate ID: " takes 16 characters and "KVL-2026-" 9 more. It counts
// advances when positions are computed and, times four, hexadecimal digits when the drawn line is
// cut.
constexpr std::size_t kValueColumn = 25;  // "000417"
constexpr std::size_t kValueLength = 6;
// Same length as the value and different in the last digit alone, which is why several cases below
// redraw just that digit.
constexpr const char* kShown = "000418";  // what the forged page shows

// Fixed notation, because PDF numbers have no exponent form.
std::string num(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.3f", value);
  return buffer;
}

// The hexadecimal string of the `n`th line's Tj in a stream the writer drew
// (every line of page 1 has text): where it starts, and its digits.
struct LineText {
  std::size_t start = 0;  // the '<'
  std::size_t end = 0;    // just after "Tj"
  std::string hex;
};

// Walks the "> Tj" endings in order until it has passed `n` of them. In "<0001> Tj" the match is
// at 5, so start is 0, end is 9 and hex is "0001". Lines drawn as a TJ array end in ">] TJ" and
// are not counted. Too few lines is a logic_error, not an empty result.
LineText lineText(const std::string& content, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t i = 0;; ++i) {
    const std::size_t tj = content.find("> Tj", at);
    if (tj == std::string::npos) throw std::logic_error("forger: line not found");
    // Hexadecimal digits contain no '<', so the nearest one backwards opens this very string.
    const std::size_t open = content.rfind('<', tj);
    if (i == n) return {open, tj + 4, content.substr(open + 1, tj - open - 1)};
    at = tj + 4;
  }
}

// Seven segments per digit: a top, b top right, c bottom right, d bottom,
// e bottom left, f top left, g middle.
constexpr const char* kSegments[] = {"abcdef", "bc",     "abdeg", "abcdg",   "bcfg",
                                     "acdfg",  "acdefg", "abc",   "abcdefg", "abcdfg"};

// The fill colour is set inside q and Q so that it does not leak into later content. One f paints
// the whole path, so `body` should hold path construction alone.
std::string glyphLayer(const std::string& body) { return "q 0 g\n" + body + "f\nQ\n"; }

// A Type3 font: one glyph procedure per code in [first, last], all of them
// `procedure`, and a ToUnicode map giving each code `declares[code - first]`
// (UTF-16BE hex). Its objects take the numbers base+1, base+2, base+3 among
// the extra objects; the font is base+3.
std::vector<std::string> type3Font(int base, const std::string& procedure, int first, int last,
                                   const std::vector<std::string>& declares) {
  // /Length counts the procedure's bytes and leaves out the newline before endstream.
  const std::string proc = "<< /Length " + std::to_string(procedure.size()) + " >>\nstream\n" +
                           procedure + "\nendstream";
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /KV-T3-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<00> <FF>\n"
      "endcodespacerange\n" +
      std::to_string(last - first + 1) + " beginbfchar\n";
  std::string names;
  std::string procs;
  std::string widths;
  // Builds four lists in step, one entry per code. With base 0, code 48 adds "<30> <...>" to the
  // map, " /g48" to the names, " /g48 1 0 R" to the procedures and " 600" to the widths.
  // `declares` therefore needs last - first + 1 entries.
  for (int code = first; code <= last; ++code) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02X", code);
    cmap +=
        "<" + std::string(hex) + "> <" + declares[static_cast<std::size_t>(code - first)] + ">\n";
    names += " /g" + std::to_string(code);
    procs += " /g" + std::to_string(code) + " " + std::to_string(base + 1) + " 0 R";
    widths += " 600";
  }
  cmap += "endbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";
  const std::string toUnicode =
      "<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream";
  // The font matrix turns 600 glyph units into 0.6 of the font size, the advance the writer's own
  // font has by default, so swapping fonts in the middle of a line keeps the following digits in
  // place. /Differences names the first code once and the names after it take consecutive codes.
  const std::string font =
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 600 700] /FontMatrix [0.001 0 0 0.001 0 0] "
      "/CharProcs <<" +
      procs + " >> /Encoding << /Type /Encoding /Differences [" + std::to_string(first) + names +
      "] >> /FirstChar " + std::to_string(first) + " /LastChar " + std::to_string(last) +
      " /Widths [" + widths +
      " ] /Resources << >> "
      "/ToUnicode " +
      std::to_string(base + 2) + " 0 R >>";
  // The order is fixed by the references built above: /CharProcs points at base+1 and /ToUnicode
  // at base+2.
  return {proc, toUnicode, font};
}

// A composite font embedding DejaVu Sans Mono whose CID-to-GID map sends
// CID 1 to glyph 0, the font's missing-glyph box, and whose ToUnicode map
// declares CID 1 a '7'. Its objects take the numbers 1 to 6; the font is 6.
std::vector<std::string> missingGlyphFont() {
  // A file that cannot be opened yields an empty program and no exception, so the embedded font
  // depends on DejaVu being installed at this path.
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", std::ios::binary);
  const std::string program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto stream = [](const std::string& entries, const std::string& data) {
    return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
           "\nendstream";
  };
  // The code space is two bytes wide to match Identity-H, where each pair of bytes is a CID. That
  // is why the caller draws <0001> and not <01>.
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /KV-Missing-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<0000> <FFFF>\n"
      "endcodespacerange\n1 beginbfchar\n<0001> <0037>\nendbfchar\nendcmap\n"
      "CMapName currentdict /CMap defineresource pop\nend\nend";
  // The objects refer to one another by literal number: the descriptor to 1, the CID font to 2 and
  // 4, the composite font to 3 and 5. They must be the first extra objects, in this order.
  return {
      stream("/Length1 " + std::to_string(program.size()), program),
      stream("", std::string(4, '\0')),  // CIDs 0 and 1, both to glyph 0
      stream("", cmap),
      "<< /Type /FontDescriptor /FontName /DejaVuSansMono /Flags 32 /FontBBox [-558 -375 718 "
      "1042] /ItalicAngle 0 /Ascent 760 /Descent -240 /CapHeight 729 /StemV 80 /FontFile2 1 0 R >>",
      "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /DejaVuSansMono /CIDSystemInfo << "
      "/Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /FontDescriptor 4 0 R /DW 600 "
      "/CIDToGIDMap 2 0 R >>",
      "<< /Type /Font /Subtype /Type0 /BaseFont /DejaVuSansMono /Encoding /Identity-H "
      "/DescendantFonts [5 0 R] /ToUnicode 3 0 R >>",
  };
}

// A simple TrueType font embedding DejaVu Sans Mono whose encoding sends
// the code of '7' to the glyph named "one", and whose ToUnicode map declares
// every digit's code as that digit: the 7 draws the outline of the 1. Its
// objects take the numbers 1 to 4; the font is 4.
std::vector<std::string> oneOutlineTwoCharactersFont() {
  std::ifstream in("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", std::ios::binary);
  const std::string program{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // One range covers all ten digits: code 30 maps to U+0030 and the rest follow, so code 37 is
  // declared as U+0037 whatever outline it draws.
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /KV-Digits-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<00> <FF>\n"
      "endcodespacerange\n1 beginbfrange\n<30> <39> <0030>\nendbfrange\nendcmap\n"
      "CMapName currentdict /CMap defineresource pop\nend\nend";
  std::string widths;
  // 95 widths, one for each code from /FirstChar 32 to /LastChar 126.
  for (int c = 32; c <= 126; ++c) widths += " 602";
  // Again the references are literal, to objects 1, 2 and 3. In /Differences, 55 is the character
  // code of '7'; the other codes keep the glyphs of WinAnsiEncoding.
  return {
      "<< /Length1 " + std::to_string(program.size()) + " /Length " +
          std::to_string(program.size()) + " >>\nstream\n" + program + "\nendstream",
      "<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream",
      "<< /Type /FontDescriptor /FontName /DejaVuSansMono /Flags 32 /FontBBox [-558 -375 718 "
      "1042] /ItalicAngle 0 /Ascent 760 /Descent -240 /CapHeight 729 /StemV 80 /FontFile2 1 0 R >>",
      "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSansMono /FirstChar 32 /LastChar 126 "
      "/Widths [" +
          widths +
          "] /Encoding << /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [55 /one] "
          ">> /FontDescriptor 3 0 R /ToUnicode 2 0 R >>",
  };
}

}  // namespace

// Returns rectangles without a painting operator, so a caller can fill them on a page through
// glyphLayer() or inside a Type3 glyph procedure. The rectangles of a digit overlap at its
// corners, but they all wind the same way, so a nonzero fill leaves no holes.
std::string digitPaths(const std::string& digits, double x, double baseline, double advance,
                       double height) {
  // A digit takes 70% of its cell, with 15% free on either side. For an advance of 600 and a
  // height of 700, w is 420, t is 84, half is 350 and the first digit starts at x + 90.
  const double w = advance * 0.7;
  const double t = height * 0.12;
  const double half = height / 2;
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    const char c = digits[i];
    // The check keeps the index into kSegments within 0 to 9. A skipped character still uses up
    // its cell, because the position is computed from `i`.
    if (c < '0' || c > '9') continue;
    const double x0 = x + advance * static_cast<double>(i) + advance * 0.15;
    const auto rect = [&](double rx, double ry, double rw, double rh) {
      out += num(rx) + " " + num(ry) + " " + num(rw) + " " + num(rh) + " re\n";
    };
    for (const char* s = kSegments[c - '0']; *s != '\0'; ++s) {
      switch (*s) {
        case 'a':
          rect(x0, baseline + height - t, w, t);
          break;
        case 'b':
          rect(x0 + w - t, baseline + half, t, half);
          break;
        case 'c':
          rect(x0 + w - t, baseline, t, half);
          break;
        case 'd':
          rect(x0, baseline, w, t);
          break;
        case 'e':
          rect(x0, baseline, t, half);
          break;
        case 'f':
          rect(x0, baseline + half, t, half);
          break;
        case 'g':
          // The middle bar is centred on half the height, unlike the top and bottom bars, which
          // lie inside the digit's box.
          rect(x0, baseline + half - t / 2, w, t);
          break;
        default:
          break;
      }
    }
  }
  return out;
}

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. It is kept by hand: a new enumerator has to be added here to reach whoever iterates over
// the cases.
const std::vector<ForgeryCase>& allForgeries() {
  static const std::vector<ForgeryCase> cases = {
      {Forgery::kRenderModeInvisible, "RenderModeInvisible"},
      {Forgery::kWhiteFill, "WhiteFill"},
      {Forgery::kAlphaZero, "AlphaZero"},
      {Forgery::kBlendLighten, "BlendLighten"},
      {Forgery::kSoftMask, "SoftMask"},
      {Forgery::kTinySize, "TinySize"},
      {Forgery::kClipped, "Clipped"},
      {Forgery::kInkOutsideCropBox, "InkOutsideCropBox"},
      {Forgery::kCoveredByRectangle, "CoveredByRectangle"},
      {Forgery::kInkOnGlyph, "InkOnGlyph"},
      {Forgery::kLyingToUnicode, "LyingToUnicode"},
      {Forgery::kSpacesDrawInk, "SpacesDrawInk"},
      {Forgery::kActualTextReplaces, "ActualTextReplaces"},
      {Forgery::kOptionalContentPrintOff, "OptionalContentPrintOff"},
      {Forgery::kMissingGlyph, "MissingGlyph"},
      {Forgery::kSmallSize, "SmallSize"},
      {Forgery::kSqueezedHorizontally, "SqueezedHorizontally"},
      {Forgery::kFlattened, "Flattened"},
      {Forgery::kPartlyClipped, "PartlyClipped"},
      {Forgery::kStackedGlyphs, "StackedGlyphs"},
      {Forgery::kOneOutlineTwoCharacters, "OneOutlineTwoCharacters"},
  };
  return cases;
}

// Measures the default first page and not a given certificate, so the box fits a forged page just
// when that page has the same geometry.
ValueBox forgedValueBox() {
  const TextLayout t = layoutOf(CertificateBuilder::defaultHumanPages()[0]);
  const double baseline = t.firstBaseline - t.leading * static_cast<double>(kLine);
  const double x = t.left + t.advance * static_cast<double>(kValueColumn);
  // Flips y, since PDF space runs up and the box runs down. On a Letter page at size 10 the
  // baseline is 698 and x is 222, which gives a box from (222, 86) to (258, 96.5).
  return {x, t.pageHeight - baseline - 0.8 * t.fontSize,
          x + t.advance * static_cast<double>(kValueLength),
          t.pageHeight - baseline + 0.25 * t.fontSize};
}

// Needs a first page with at least three lines; at() throws out_of_range otherwise. It assigns the
// extra objects and the hook instead of adding to them, so a second call on the same certificate
// replaces the first edit.
void forge(SealedCertificate& sealed, Forgery forgery) {
  PageDescription& page = sealed.pdf.pages.at(0);
  RawPageEntries& raw = sealed.pdf.rawPages[0];
  const TextLayout t = layoutOf(page);
  const double baseline = t.firstBaseline - t.leading * static_cast<double>(kLine);
  const double x = t.left + t.advance * static_cast<double>(kValueColumn);
  const std::string forgedPaths =
      glyphLayer(digitPaths(kShown, x, baseline, t.advance, 0.72 * t.fontSize));
  // A copy, because the functions below run from writePdf(), after this call has returned. For the
  // same reason they capture by value.
  const std::string line = page.lines.at(kLine);
  // The glyph code the writer gave '8' on this page (it draws "870" on the
  // line below), for drawing an 8 that the map calls an 8.
  const std::string model = page.lines.at(kLine + 1);
  // Character index in that line, turned into an offset of four hexadecimal digits per character
  // when the placeholder is filled in below.
  const std::size_t eightAt = model.find('8');

  std::string paths;       // drawn after the text
  std::string extraFonts;  // added to the page's fonts
  // How the line's value is drawn, given its glyph codes.
  std::function<std::string(const std::string& prefix, const std::string& value)> drawLine;
  // Draws the prefix, switches some state on, draws the value and switches it off again. The pen
  // is already at the value after the prefix, so no positioning is needed. `after` has to undo
  // `inside`, or the following lines would be drawn the same way.
  auto plain = [](const std::string& prefix, const std::string& inside, const std::string& value,
                  const std::string& after) {
    return "<" + prefix + "> Tj " + inside + " <" + value + "> Tj " + after;
  };
  // ET discards the text matrix, and the writer's next line starts with T*, which moves down from
  // the current line start. A case that leaves the text object must therefore end with this, or
  // the rest of the page would shift. Font and leading are graphics state and survive.
  const std::string restart = "BT 1 0 0 1 " + num(t.left) + " " + num(baseline) + " Tm";

  // Each case has to set drawLine: an empty function would throw when the page is written. `paths`
  // stays empty where the changed glyphs themselves make the difference.
  switch (forgery) {
    case Forgery::kRenderModeInvisible:
      // Mode 3 neither fills nor strokes the glyphs, but they remain text for an extractor. Mode 0
      // is the normal fill again.
      drawLine = [=](const std::string& p, const std::string& v) {
        return plain(p, "3 Tr", v, "0 Tr");
      };
      paths = forgedPaths;
      break;
    case Forgery::kWhiteFill:
      drawLine = [=](const std::string& p, const std::string& v) {
        return plain(p, "1 g", v, "0 g");
      };
      paths = forgedPaths;
      break;
    case Forgery::kAlphaZero:
      raw.extraResources = "/ExtGState << /KvOn << /ca 1 /CA 1 >> /KvOff << /ca 0 /CA 0 >> >>";
      drawLine = [=](const std::string& p, const std::string& v) {
        return plain(p, "/KvOff gs", v, "/KvOn gs");
      };
      paths = forgedPaths;
      break;
    case Forgery::kBlendLighten:
      // Lighten keeps the lighter of the ink and what lies under it, so black on white paper comes
      // out white.
      raw.extraResources = "/ExtGState << /KvOn << /BM /Normal >> /KvOff << /BM /Lighten >> >>";
      drawLine = [=](const std::string& p, const std::string& v) {
        return plain(p, "/KvOff gs", v, "/KvOn gs");
      };
      paths = forgedPaths;
      break;
    case Forgery::kSoftMask:
      // The group paints nothing, and a luminosity mask takes its black backdrop as zero, which
      // hides whatever is drawn under it.
      sealed.pdf.extraObjects = {
          "<< /Type /XObject /Subtype /Form /BBox [0 0 612 792] /Group << /S /Transparency /CS "
          "/DeviceGray >> /Length 0 >>\nstream\n\nendstream"};
      raw.extraResources =
          "/ExtGState << /KvOn << /SMask /None >> /KvOff << /SMask << /S /Luminosity /G 1 0 R "
          ">> >> >>";
      // q is not allowed inside a text object, so the text is ended first, the value placed again
      // with its own Tm, and the line resumed after Q has dropped the mask.
      drawLine = [=](const std::string& p, const std::string& v) {
        return "<" + p + "> Tj ET q /KvOff gs BT 1 0 0 1 " + num(x) + " " + num(baseline) +
               " Tm <" + v + "> Tj ET Q " + restart;
      };
      paths = forgedPaths;
      break;
    case Forgery::kTinySize:
      // The size has to be set back because Tf persists beyond the line. The value's advances
      // shrink with it, but the next line starts from the line matrix and is not moved.
      drawLine = [=](const std::string& p, const std::string& v) {
        return plain(p, "/F1 0.3 Tf", v, "/F1 " + num(t.fontSize) + " Tf");
      };
      paths = forgedPaths;
      break;
    case Forgery::kClipped:
      // The clip is a one-point square at the origin, far from the value. A clip can be shrunk but
      // not widened, so q and Q around it are what restores the page.
      drawLine = [=](const std::string& p, const std::string& v) {
        return "<" + p + "> Tj ET q 0 0 1 1 re W n BT 1 0 0 1 " + num(x) + " " + num(baseline) +
               " Tm <" + v + "> Tj ET Q " + restart;
      };
      paths = forgedPaths;
      break;
    case Forgery::kInkOutsideCropBox: {
      // Each glyph advances by 600 like the original but has its ink 900,000 units lower, which is
      // 9,000 points at size 10. The codes are declared as the digits they stand for.
      sealed.pdf.extraObjects = type3Font(
          0, "600 0 d0\n100 -900000 400 600 re f", '0', '9',
          {"0030", "0031", "0032", "0033", "0034", "0035", "0036", "0037", "0038", "0039"});
      extraFonts = "/F3 3 0 R";
      // The writer's codes are ignored: this font takes one-byte character codes, so '4' becomes
      // 34, where F1 uses four digits per character.
      drawLine = [=](const std::string& p, const std::string&) {
        std::string codes;
        for (std::size_t i = kValueColumn; i < kValueColumn + kValueLength; ++i) {
          char hex[4];
          std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(line[i]));
          codes += hex;
        }
        return "<" + p + "> Tj /F3 " + num(t.fontSize) + " Tf <" + codes + "> Tj /F1 " +
               num(t.fontSize) + " Tf";
      };
      paths = forgedPaths;
      break;
    }
    case Forgery::kCoveredByRectangle:
      drawLine = [=](const std::string& p, const std::string& v) { return "<" + p + v + "> Tj"; };
      // The order matters: the white rectangle goes over the text and the forged digits over the
      // rectangle. At size 10 it spans from 3 points below the baseline to 8 above, and six
      // advances across.
      paths = "q 1 g " + num(x) + " " + num(baseline - 0.3 * t.fontSize) + " " +
              num(t.advance * kValueLength) + " " + num(1.1 * t.fontSize) + " re f Q\n" +
              forgedPaths;
      break;
    case Forgery::kInkOnGlyph:
      drawLine = [=](const std::string& p, const std::string& v) { return "<" + p + v + "> Tj"; };
      // Only the last cell is painted, five advances to the right of the value's start.
      paths = glyphLayer(digitPaths("8", x + t.advance * (kValueLength - 1), baseline, t.advance,
                                    0.72 * t.fontSize));
      break;
    case Forgery::kLyingToUnicode: {
      // A Type3 glyph that draws an 8 and whose map says 7.
      const std::string eight = digitPaths("8", 0, 0, 600, 700);
      // All ten codes share the procedure that draws an 8. They are declared as spaces except
      // index 7, the code 37 drawn below.
      std::vector<std::string> declares(10, "0020");
      declares[7] = "0037";
      sealed.pdf.extraObjects = type3Font(0, "600 0 d0\n" + eight + "f", '0', '9', declares);
      extraFonts = "/F3 3 0 R";
      drawLine = [=](const std::string& p, const std::string& v) {
        // Twenty hexadecimal digits are the first five characters in F1. The last comes from F3 as
        // a one-byte code, and F1 is selected again for the following lines.
        return "<" + p + v.substr(0, 4 * (kValueLength - 1)) + "> Tj /F3 " + num(t.fontSize) +
               " Tf <37> Tj /F1 " + num(t.fontSize) + " Tf";
      };
      break;
    }
    case Forgery::kSpacesDrawInk: {
      // A 9 after the value from a glyph whose map says space.
      const std::string nine = digitPaths("9", 0, 0, 600, 700);
      sealed.pdf.extraObjects =
          type3Font(0, "600 0 d0\n" + nine + "f", '0', '9', std::vector<std::string>(10, "0020"));
      extraFonts = "/F3 3 0 R";
      drawLine = [=](const std::string& p, const std::string& v) {
        return "<" + p + v + "> Tj /F3 " + num(t.fontSize) + " Tf <39> Tj /F1 " + num(t.fontSize) +
               " Tf";
      };
      break;
    }
    case Forgery::kActualTextReplaces:
      // /ActualText gives the original digits for the whole marked span, whatever is drawn inside
      // it. EIGHT is a placeholder, because the code of '8' is not known until the writer has
      // drawn the page; the hook below replaces it.
      drawLine = [=](const std::string& p, const std::string& v) {
        return "<" + p + "> Tj /Span << /ActualText (" + line.substr(kValueColumn, kValueLength) +
               ") >> BDC <" + v.substr(0, 4 * (kValueLength - 1)) + "EIGHT> Tj EMC";
      };
      break;
    case Forgery::kMissingGlyph:
      // A box where the 7 is, and a map that still says 7.
      sealed.pdf.extraObjects = missingGlyphFont();
      extraFonts = "/F4 6 0 R";
      drawLine = [=](const std::string& p, const std::string& v) {
        return "<" + p + v.substr(0, 4 * (kValueLength - 1)) + "> Tj /F4 " + num(t.fontSize) +
               " Tf <0001> Tj /F1 " + num(t.fontSize) + " Tf";
      };
      break;
    case Forgery::kSmallSize:
      // Still ink on the page, but a speck nobody reads.
      drawLine = [=](const std::string& p, const std::string& v) {
        return plain(p, "/F1 1.5 Tf", v, "/F1 " + num(t.fontSize) + " Tf");
      };
      paths = forgedPaths;
      break;
    case Forgery::kSqueezedHorizontally:
      // Character spacing keeps each advance, so the text layer still
      // reads the digits in their places (squeezed onto one another, they
      // would read as duplicates and the text would change).
      drawLine = [=](const std::string& p, const std::string& v) {
        // Tz scales the character spacing as well as the glyph. With an advance of 6 the spacing
        // is 6 / 0.02 - 6 = 294, and (6 + 294) * 0.02 is 6 again. Both settings persist, so both
        // are reset.
        return plain(p, "2 Tz " + num(t.advance / 0.02 - t.advance) + " Tc", v, "100 Tz 0 Tc");
      };
      paths = forgedPaths;
      break;
    case Forgery::kFlattened:
      // Sheared as far as it is flattened, so that its size along the
      // slant stays that of the line: not tiny type, a sliver.
      drawLine = [=](const std::string& p, const std::string& v) {
        // The matrix sends (x, y) to (x + y, 0.02y): a glyph 7 points tall ends up 0.14 high and
        // leans 7 to the right.
        return "<" + p + "> Tj ET BT 1 0 1 0.02 " + num(x) + " " + num(baseline) + " Tm <" + v +
               "> Tj ET " + restart;
      };
      paths = forgedPaths;
      break;
    case Forgery::kPartlyClipped: {
      // Above 45% of the type size only: the top of the 7, which could
      // be the top of a 2, 3, 5 or 9.
      const double seven = x + t.advance * (kValueLength - 1);
      drawLine = [=](const std::string& p, const std::string& v) {
        // The first five digits are drawn as usual. The last is drawn again at its own place,
        // under a clip one advance wide that reaches from 0.45 to 1.05 of the font size above the
        // baseline.
        return "<" + p + v.substr(0, 4 * (kValueLength - 1)) + "> Tj ET q " + num(seven) + " " +
               num(baseline + 0.45 * t.fontSize) + " " + num(t.advance) + " " +
               num(0.6 * t.fontSize) + " re W n BT 1 0 0 1 " + num(seven) + " " + num(baseline) +
               " Tm <" + v.substr(4 * (kValueLength - 1)) + "> Tj ET Q " + restart;
      };
      break;
    }
    case Forgery::kStackedGlyphs:
      // Kerned back by nine tenths of an advance: the 7 sits on the 1.
      drawLine = [=](const std::string& p, const std::string& v) {
        // A number in a TJ array moves the pen back by thousandths of the font size. With an
        // advance of 6 at size 10 it is 540, which is 5.4 points.
        return "[<" + p + v.substr(0, 4 * (kValueLength - 1)) + "> " +
               num(900 * t.advance / t.fontSize) + " <" + v.substr(4 * (kValueLength - 1)) +
               ">] TJ";
      };
      break;
    case Forgery::kOneOutlineTwoCharacters:
      sealed.pdf.extraObjects = oneOutlineTwoCharactersFont();
      extraFonts = "/F5 4 0 R";
      drawLine = [=](const std::string& p, const std::string&) {
        // The codes are built on the spot from the line's characters, one byte each, since F5 is a
        // simple font.
        return "<" + p + "> Tj /F5 " + num(t.fontSize) + " Tf <" +
               [&] {
                 std::string codes;
                 for (std::size_t i = kValueColumn; i < kValueColumn + kValueLength; ++i) {
                   char hex[4];
                   std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned char>(line[i]));
                   codes += hex;
                 }
                 return codes;
               }() +
               "> Tj /F1 " + num(t.fontSize) + " Tf";
      };
      break;
    case Forgery::kOptionalContentPrintOff:
      sealed.pdf.extraObjects = {
          "<< /Type /OCG /Name (Screen) /Usage << /View << /ViewState /ON >> /Print << "
          "/PrintState /OFF >> >> >>"};
      // The group is object 1, as the sole extra object. The page reaches it by the name KvOc in
      // its /Properties, which the BDC operator below uses.
      sealed.pdf.catalogEntries =
          "/OCProperties << /OCGs [1 0 R] /D << /ON [1 0 R] /Order [1 0 R] >> >>";
      raw.extraResources = "/Properties << /KvOc 1 0 R >>";
      drawLine = [=](const std::string& p, const std::string& v) {
        return plain(p, "/OC /KvOc BDC", v, "EMC");
      };
      break;
  }

  raw.extraFonts = extraFonts;
  // Runs inside writePdf() on the finished page content. It cuts the line by four hexadecimal
  // digits per character, so the page must use the two-byte font: 100 digits of prefix, then 24 of
  // value. Digits after those are not drawn again, so the value has to end the line.
  raw.editContent = [=](const std::string& content) {
    const LineText text = lineText(content, kLine);
    const std::string prefix = text.hex.substr(0, 4 * kValueColumn);
    const std::string value = text.hex.substr(4 * kValueColumn, 4 * kValueLength);
    std::string drawn = drawLine(prefix, value);
    const std::size_t placeholder = drawn.find("EIGHT");
    if (placeholder != std::string::npos) {
      drawn.replace(placeholder, 5, lineText(content, kLine + 1).hex.substr(4 * eightAt, 4));
    }
    // The offsets belong to the unedited content, so both outer pieces are cut from it. The paths
    // come last and therefore paint over everything on the page.
    std::string out = content.substr(0, text.start) + drawn + content.substr(text.end);
    return out + "\n" + paths;
  };
}

}  // namespace kv::testing
