/*
 * Builds a complete PDF in memory from a description of its pages, and tells callers where the
 * text will land. writePdf() numbers the caller's objects first, then reserves numbers for objects
 * that others refer to before their content is known. Drawing the pages fills a code table shared
 * by the document, so the character map, the glyph map and the composite fonts are written after
 * the last page. Writer::finish() then lays out the bodies and records their offsets. layoutOf()
 * and writePdf() both go through geometryFor(), which keeps reported and drawn positions equal.
 */
#include "support/pdf_writer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace kv::testing {
namespace {

// Text is drawn in a monospaced grid: every glyph advances the same width,
// so the gaps a text extractor sees are exactly the spaces in the line.
constexpr double kGlyphWidth = 600.0;  // thousandths of the font size
// Also the upper limit: geometryFor() lowers the size but does not raise it.
constexpr double kDefaultFontSize = 10.0;
// Distance between baselines as a multiple of the font size: 12 points at size 10.
constexpr double kLeadingFactor = 1.2;
constexpr double kMargin = 72.0;
// In points of 1/72 inch, so 8.5 by 11 inches.
constexpr double kLetterWidth = 612.0;
constexpr double kLetterHeight = 792.0;
constexpr double kMaxPageSide = 14400.0;  // the largest page viewers accept
// Poppler keeps only the first 50,000 glyphs that advance less than 3 units;
// a shrunken font is stretched horizontally to stay above that.
constexpr double kMinAdvance = 3.5;

// Decodes UTF-8, turning every ill-formed sequence into U+FFFD.
std::vector<char32_t> decodeUtf8(const std::string& text) {
  std::vector<char32_t> out;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int length = 0;
    char32_t value = 0;
    char32_t minimum = 0;
    // ASCII needs no further bytes. The branches below set how many bytes the sequence should
    // have, the payload bits of its first byte and the smallest value that length may encode.
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2, value = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3, value = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4, value = lead & 0x07, minimum = 0x10000;
    } else {
      // A stray continuation byte, or a byte that cannot start a sequence: C0 and C1 would encode
      // ASCII in two bytes, F5 and up lie beyond U+10FFFF. One byte gives one replacement.
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // The first byte is already counted. The loop stops at the end of the text or at a byte that
    // is not of the form 10xxxxxx.
    int taken = 1;
    while (taken < length && i + taken < text.size() &&
           (static_cast<unsigned char>(text[i + taken]) & 0xC0) == 0x80) {
      // Each continuation byte adds six bits. For E2 82 AC the value goes from 2 to 0x82 to
      // 0x20AC.
      value = (value << 6) | (static_cast<unsigned char>(text[i + taken]) & 0x3F);
      ++taken;
    }
    // Rejects truncated sequences, values written in more bytes than they need, values above
    // U+10FFFF and surrogates. E0 80 80 decodes to 0, below the minimum of 0x800, and becomes one
    // replacement.
    if (taken < length || value < minimum || value > 0x10FFFF ||
        (value >= 0xD800 && value <= 0xDFFF)) {
      out.push_back(0xFFFD);
      // Skips the bytes that were accepted and not the one that broke the sequence, so an 'A'
      // after a lone E2 is still decoded as an 'A'.
      i += static_cast<std::size_t>(std::max(taken, 1));
      continue;
    }
    out.push_back(value);
    i += static_cast<std::size_t>(length);
  }
  return out;
}

// Exactly four digits, with higher bits cut off, since the codes in the content stream and the
// character map have a fixed width.
std::string hex4(unsigned value) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "%04X", value & 0xFFFF);
  return buffer;
}

// Scalars beyond 16 bits become a surrogate pair. For U+1F600, v is 0xF600, its upper bits give
// D83D and its lower ten DE00.
std::string utf16Hex(char32_t scalar) {
  if (scalar < 0x10000) return hex4(static_cast<unsigned>(scalar));
  const char32_t v = scalar - 0x10000;
  return hex4(static_cast<unsigned>(0xD800 + (v >> 10))) +
         hex4(static_cast<unsigned>(0xDC00 + (v & 0x3FF)));
}

// Four decimals with trailing zeros removed: 72 is written "72" and 0.5 is written "0.5". The
// decimal point stops the loop, so 100.0000 loses its decimals but not the zeros of 100.
std::string number(double value) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.4f", value);
  std::string s = buffer;
  while (!s.empty() && s.back() == '0') s.pop_back();
  if (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

// A PDF string for `text`: a literal string when it is ASCII, otherwise
// UTF-16BE with its byte-order mark as a hexadecimal string.
std::string pdfTextString(const std::string& text) {
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out = "(";
    for (char c : text) {
      switch (c) {
        case '(':
        case ')':
        case '\\':
          // A backslash starts an escape and unbalanced parentheses would end the string early, so
          // all three characters are escaped.
          out += '\\';
          out += c;
          break;
        case '\n':
          out += "\\n";
          break;
        // Escaped because a PDF reader takes a raw carriage return in a literal string for a
        // newline.
        case '\r':
          out += "\\r";
          break;
        default:
          if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char buffer[8];
            // Three octal digits in each case, so that a digit following in the text is not read
            // as part of the escape.
            std::snprintf(buffer, sizeof buffer, "\\%03o", static_cast<unsigned char>(c));
            out += buffer;
          } else {
            out += c;
          }
      }
    }
    return out + ")";
  }
  std::string out = "<FEFF";
  for (char32_t scalar : decodeUtf8(text)) out += utf16Hex(scalar);
  return out + ">";
}

// /Length is the size of the data alone, without the newline before endstream. The data may
// contain zero bytes, as its size comes from the string.
std::string stream(const std::string& dictEntries, const std::string& data) {
  return "<< " + dictEntries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// Holds object bodies in number order: object n is at index n - 1. Numbers are handed out from 1
// upwards and do not change, so a body may refer to an object that has no content yet. finish()
// does the serialising.
class Writer {
 public:
  // Reserves an object number; its body is set later.
  int reserve() {
    // The body is empty until set() fills it, and finish() would write it out empty.
    bodies_.emplace_back();
    return static_cast<int>(bodies_.size());
  }
  int add(std::string body) {
    bodies_.push_back(std::move(body));
    return static_cast<int>(bodies_.size());
  }
  void set(int number, std::string body) {
    // There is no range check, so the number must have come from reserve() or add().
    bodies_[static_cast<std::size_t>(number - 1)] = std::move(body);
  }

  // Writes header, objects, cross-reference table and trailer in one pass. `root` is the catalog's
  // number; an `info` of 0 leaves the information dictionary out.
  std::string finish(int root, int info) const {
    // The binary comment marks the file as binary for transfer tools.
    std::string out = "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < bodies_.size(); ++i) {
      // Taken before the object's header is appended, since the table must point at the first
      // digit of the object number.
      offsets.push_back(out.size());
      out += std::to_string(i + 1) + " 0 obj\n" + bodies_[i] + "\nendobj\n";
    }
    const std::size_t xref = out.size();
    // The table starts with entry 0, the head of the free list, so its count is one more than the
    // number of objects.
    out += "xref\n0 " + std::to_string(bodies_.size() + 1) + "\n0000000000 65535 f \n";
    for (std::size_t offset : offsets) {
      char entry[32];
      // Readers find entries by multiplication, so each must be 20 bytes long: ten digits, five
      // digits and the letter, with their separators, the last space and the newline.
      std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
      out += entry;
    }
    out += "trailer\n<< /Size " + std::to_string(bodies_.size() + 1) + " /Root " +
           std::to_string(root) + " 0 R";
    if (info > 0) out += " /Info " + std::to_string(info) + " 0 R";
    out += " >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
    return out;
  }

 private:
  std::vector<std::string> bodies_;
};

std::string ref(int number) { return std::to_string(number) + " 0 R"; }

// One two-byte code per distinct scalar, shared by every page of the
// document, so the ToUnicode map is a plain list of code -> scalar entries.
// Codes run out after 65,535 distinct scalars, far beyond any test page.
struct CodeTable {
  std::map<char32_t, unsigned> codeOf;
  std::vector<char32_t> scalarOf;  // index = code - 1

  // Returns the scalar's code and assigns the next one on first sight. Because the scalar is
  // stored before the size is read, codes begin at 1 and 0 stays unused. The order of the calls
  // therefore decides the numbering.
  unsigned code(char32_t scalar) {
    auto it = codeOf.find(scalar);
    if (it != codeOf.end()) return it->second;
    scalarOf.push_back(scalar);
    const auto c = static_cast<unsigned>(scalarOf.size());
    codeOf.emplace(scalar, c);
    return c;
  }
};

// Writes one entry per assigned code. A bfchar block may hold 100 entries at most, so 250 scalars
// make blocks of 100, 100 and 50. It must run after the last page is drawn, or later codes would
// have no entry.
std::string toUnicodeCMap(const CodeTable& table) {
  std::string cmap =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /KV-Identity-UCS def\n/CMapType 2 def\n"
      "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  const std::size_t n = table.scalarOf.size();
  for (std::size_t start = 0; start < n; start += 100) {
    const std::size_t end = std::min(n, start + 100);
    cmap += std::to_string(end - start) + " beginbfchar\n";
    for (std::size_t i = start; i < end; ++i) {
      // Index i holds the scalar of code i + 1.
      cmap +=
          "<" + hex4(static_cast<unsigned>(i + 1)) + "> <" + utf16Hex(table.scalarOf[i]) + ">\n";
    }
    cmap += "endbfchar\n";
  }
  cmap += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";
  return cmap;
}

// The defaults describe an empty Letter page, which geometryFor() returns when there are no lines.
struct PageGeometry {
  double width = kLetterWidth;
  double height = kLetterHeight;
  double fontSize = kDefaultFontSize;
  // Glyph advance in thousandths of the font size. Raised above kGlyphWidth
  // when the font shrinks; the space keeps kGlyphWidth so word gaps stay in
  // proportion to the font and the extractor sees words, not columns.
  double glyphWidth = kGlyphWidth;
};

// Letter size unless the text needs more; then the page grows up to the
// largest side viewers accept and the font shrinks so every line stays on
// the page.
PageGeometry geometryFor(const std::vector<std::vector<char32_t>>& lines) {
  std::size_t longest = 0;
  // The longest line alone decides the width, because all glyphs share one advance.
  for (const auto& line : lines) longest = std::max(longest, line.size());
  const double usable = kMaxPageSide - 2 * kMargin;
  PageGeometry g;
  // Skipped when there is no character at all, which would divide by zero.
  if (longest > 0) {
    // The largest size at which the longest line fits the widest page. 100 characters would allow
    // 237.6, so 10 stays; 4,000 characters bring it down to 14256 / 2400 = 5.94.
    g.fontSize = std::min(g.fontSize, usable / (static_cast<double>(longest) * kGlyphWidth / 1000));
  }
  if (!lines.empty()) {
    // The same limit by height: 2,000 lines also give 5.94. The smaller of the two sizes wins.
    g.fontSize =
        std::min(g.fontSize, usable / (static_cast<double>(lines.size()) * kLeadingFactor));
  }
  // At size 5 the advance has to be 700 thousandths to reach 3.5 points; from about 5.83 up, 600
  // is enough. Rounding up keeps the advance above the limit and makes the width a whole number,
  // which writePdf() uses as a map key.
  g.glyphWidth = std::ceil(std::max(kGlyphWidth, 1000 * kMinAdvance / g.fontSize));
  const double textWidth = static_cast<double>(longest) * g.fontSize * g.glyphWidth / 1000;
  const double textHeight = static_cast<double>(lines.size()) * g.fontSize * kLeadingFactor;
  // Lines longer than about 4,000 glyphs no longer fit and run off the page.
  g.width = std::clamp(std::ceil(textWidth + 2 * kMargin), kLetterWidth, kMaxPageSide);
  // Grows in whole points from Letter height and stops at the largest side.
  g.height = std::clamp(std::ceil(textHeight + 2 * kMargin), kLetterHeight, kMaxPageSide);
  return g;
}

std::string hex2(unsigned value) {
  char buffer[4];
  std::snprintf(buffer, sizeof buffer, "%02X", value & 0xFF);
  return buffer;
}

// Draws the lines in one text object, each as one hexadecimal string. With the composite font it
// assigns codes as it meets new scalars, so the table grows from page to page.
std::string textContent(const std::vector<std::vector<char32_t>>& lines, const PageGeometry& g,
                        CodeTable& codes, bool simpleFont,
                        const std::vector<char32_t>& overPrevious) {
  const double leading = g.fontSize * kLeadingFactor;
  std::string content;
  content.reserve(lines.size() * 64);
  // The first baseline is one margin and one font size below the top: 792 - 72 - 10 = 710 on a
  // Letter page. layoutOf() and tableContent() compute the same value and must change along with
  // it.
  content += "BT\n/F1 " + number(g.fontSize) + " Tf\n" + number(leading) + " TL\n" +
             number(kMargin) + " " + number(g.height - kMargin - g.fontSize) + " Td\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Moved down before the empty-line test, so that an empty line still takes up its height.
    if (i > 0) content += "T*\n";
    if (lines[i].empty()) continue;
    // A line with a character drawn back over the one before is an array
    // that moves the pen back by an advance ahead of it.
    const bool moves = std::any_of(lines[i].begin(), lines[i].end(), [&](char32_t c) {
      return std::find(overPrevious.begin(), overPrevious.end(), c) != overPrevious.end();
    });
    content += moves ? "[<" : "<";
    for (std::size_t j = 0; j < lines[i].size(); ++j) {
      const char32_t scalar = lines[i][j];
      // The first character of a line has nothing before it to be drawn over.
      if (moves && j > 0 &&
          std::find(overPrevious.begin(), overPrevious.end(), scalar) != overPrevious.end()) {
        // A positive number in a TJ array moves the pen left, here by one full advance in
        // thousandths of the font size: 600 is 6 points at size 10.
        content += "> " + number(g.glyphWidth) + " <";
      }
      // A simple font takes one byte per character, and anything outside printable ASCII is drawn
      // as '?'. The code table is not touched in that case.
      content += simpleFont ? hex2(scalar >= 0x20 && scalar < 0x7F ? static_cast<unsigned>(scalar)
                                                                   : static_cast<unsigned>('?'))
                            : hex4(codes.code(scalar));
    }
    // The ending has to match the opening chosen above. The forger's lineText() finds lines by the
    // "> Tj" form.
    content += moves ? ">] TJ\n" : "> Tj\n";
  }
  content += "ET";
  return content;
}

// A table around the lines: the first row shaded, a rule between rows
// (clear of the glyphs, as a table's cell padding keeps it) and at both
// sides.
std::string tableContent(const std::vector<std::vector<char32_t>>& lines, const PageGeometry& g) {
  // Without lines there is no last row, and the index computed for the bottom rule would wrap
  // around.
  if (lines.empty()) return {};
  const double leading = g.fontSize * kLeadingFactor;
  const double first = g.height - kMargin - g.fontSize;
  std::size_t longest = 0;
  for (const auto& line : lines) longest = std::max(longest, line.size());
  const double left = kMargin - 4;
  const double right =
      kMargin + static_cast<double>(longest) * g.fontSize * g.glyphWidth / 1000 + 4;
  // The shaded row is one leading high. With a first baseline of 710 and a leading of 12 it
  // reaches from 706.4 to 718.4.
  const double top = first + 0.7 * leading;
  const auto below = [&](std::size_t i) {
    return first - static_cast<double>(i) * leading - 0.3 * leading;
  };
  // The second q, which sets the thin black stroke for the rules, stays open until the Q at the
  // end of the last string.
  std::string out = "q 0.85 g " + number(left) + " " + number(below(0)) + " " +
                    number(right - left) + " " + number(top - below(0)) + " re f Q\nq 0.5 w 0 G\n";
  out += number(left) + " " + number(top) + " m " + number(right) + " " + number(top) + " l S\n";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += number(left) + " " + number(below(i)) + " m " + number(right) + " " + number(below(i)) +
           " l S\n";
  }
  const double bottom = below(lines.size() - 1);
  out += number(left) + " " + number(top) + " m " + number(left) + " " + number(bottom) + " l S\n";
  out +=
      number(right) + " " + number(top) + " m " + number(right) + " " + number(bottom) + " l S\nQ";
  return out;
}

// A file that cannot be read gives an empty string and no error.
std::string readFontFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::uint32_t readBig(const std::string& data, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) {
    // Bytes past the end count as zero, so a short or empty program gives small numbers and no
    // access out of bounds.
    value = (value << 8) | (at + i < data.size() ? static_cast<unsigned char>(data[at + i]) : 0u);
  }
  return value;
}

// The glyph a TrueType program's Unicode map (platform 3, encoding 1,
// format 4) gives `scalar`: 0, the missing glyph, when it gives none.
unsigned glyphOf(const std::string& program, char32_t scalar) {
  // A format 4 table holds 16-bit characters, so anything above cannot be in it.
  if (scalar > 0xFFFF) return 0;
  // The table directory starts at byte 12 with 16 bytes per table: a four-letter tag, a checksum,
  // then the offset read here and the length. An empty program reads as having no tables and ends
  // at 0.
  const std::uint32_t tables = readBig(program, 4, 2);
  std::size_t cmap = 0;
  for (std::uint32_t i = 0; i < tables; ++i) {
    if (program.compare(12 + 16 * i, 4, "cmap") == 0) cmap = readBig(program, 12 + 16 * i + 8, 4);
  }
  if (cmap == 0) return 0;
  const std::uint32_t subtables = readBig(program, cmap + 2, 2);
  for (std::uint32_t i = 0; i < subtables; ++i) {
    const std::size_t record = cmap + 4 + 8 * i;
    if (readBig(program, record, 2) != 3 || readBig(program, record + 2, 2) != 1) continue;
    const std::size_t table = cmap + readBig(program, record + 4, 4);
    if (readBig(program, table, 2) != 4) continue;
    // The format stores twice the number of segments.
    const std::uint32_t segments = readBig(program, table + 6, 2) / 2;
    const std::size_t ends = table + 14;
    // Four parallel arrays of 16-bit values follow one another; the extra 2 is the padding between
    // the end codes and the start codes.
    const std::size_t starts = ends + 2 * segments + 2;
    const std::size_t deltas = starts + 2 * segments;
    const std::size_t offsets = deltas + 2 * segments;
    for (std::uint32_t s = 0; s < segments; ++s) {
      // Segments are sorted by end code, so the first that ends at or after the scalar is the one
      // that can contain it. If it starts later, the scalar falls in a gap.
      if (readBig(program, ends + 2 * s, 2) < scalar) continue;
      const std::uint32_t start = readBig(program, starts + 2 * s, 2);
      if (start > scalar) return 0;
      const std::uint32_t delta = readBig(program, deltas + 2 * s, 2);
      const std::uint32_t offset = readBig(program, offsets + 2 * s, 2);
      // The delta is added modulo 65,536, which lets it act as a negative number: 0x41 with a
      // delta of 0xFFE3 gives glyph 0x24.
      if (offset == 0) return (scalar + delta) & 0xFFFF;
      // A range offset counts from its own position in the file, so the address begins at that
      // entry and not at the start of the table.
      const std::uint32_t glyph =
          readBig(program, offsets + 2 * s + offset + 2 * (scalar - start), 2);
      // Zero means no glyph and must stay zero, so the delta is added to real entries alone.
      return glyph == 0 ? 0 : (glyph + delta) & 0xFFFF;
    }
    return 0;
  }
  return 0;
}

constexpr const char* kUrwDir = "/usr/share/fonts/";
// Serves both as the stem of the font and metrics file names and as the font name written into the
// PDF.
constexpr const char* kNimbusSans = "NimbusSans-Regular";

// The /Widths of printable ASCII in WinAnsiEncoding from an AFM file: each
// code takes the width of the glyph that StandardEncoding puts there, but
// for the two places where WinAnsiEncoding names another glyph.
std::string afmWidths(const std::string& afm) {
  std::map<int, std::string> widthOfCode;
  std::map<std::string, std::string> widthOfName;
  std::size_t at = 0;
  while (at < afm.size()) {
    std::size_t end = afm.find('\n', at);
    // The last line may lack a newline; it then runs to the end of the file.
    if (end == std::string::npos) end = afm.size();
    const std::string line = afm.substr(at, end - at);
    at = end + 1;
    int code = 0;
    char width[16] = {};
    char name[64] = {};
    // A line such as "C 32 ; WX 278 ; N space ;" fills all three fields; other lines are passed
    // over. Glyphs without a code share the code -1, which is why widths are stored by name as
    // well. The field limits leave room for the terminating zero.
    if (std::sscanf(line.c_str(), "C %d ; WX %15s ; N %63s", &code, width, name) == 3) {
      widthOfCode[code] = width;
      widthOfName[name] = width;
    }
  }
  std::string out;
  for (int c = 32; c <= 126; ++c) {
    // StandardEncoding has curly quotes at 39 and 96, where WinAnsiEncoding has the straight quote
    // and the grave accent.
    std::string width = c == 39   ? widthOfName["quotesingle"]
                        : c == 96 ? widthOfName["grave"]
                                  : widthOfCode[c];
    // A missing width is written as 0, so the array keeps its 95 entries and each width stays with
    // its code.
    out += (out.empty() ? "" : " ") + (width.empty() ? std::string("0") : width);
  }
  return out;
}

// A Type 1 program as a PDF font file: its clear part, its encrypted part
// and the trailer from "cleartomark", with their lengths.
std::string type1FontFile(const std::string& program) {
  const std::size_t eexec = program.find("eexec");
  // Five letters and the line break after them still belong to the clear part. Without the marker
  // the clear part is empty.
  const std::size_t clear = eexec == std::string::npos ? 0 : eexec + 6;
  std::size_t trailer = program.rfind("cleartomark");
  // Without the marker, or with one inside the clear part, the search for the trailer starts from
  // the end of the program.
  if (trailer == std::string::npos || trailer < clear) trailer = program.size();
  // The zeros before "cleartomark" belong to the trailer.
  while (trailer > clear && (program[trailer - 1] == '0' || program[trailer - 1] == '\n' ||
                             program[trailer - 1] == '\r')) {
    --trailer;
  }
  // The program is embedded unchanged, so the three lengths have to add up to its size.
  return stream("/Length1 " + std::to_string(clear) + " /Length2 " +
                    std::to_string(trailer - clear) + " /Length3 " +
                    std::to_string(program.size() - trailer),
                program);
}

// Stops at the end of the data, so a value cut short is made of the bytes that are there, without
// zeros added as readBig() would.
std::uint32_t bigEndian32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4 && at + i < bytes.size(); ++i) {
    v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  }
  return v;
}

// The 'CFF ' table of an OpenType font file; empty when it has none.
std::string cffTable(const std::string& openType) {
  if (openType.size() < 12) return {};
  // The four bytes read hold the table count in their upper half; the shift drops the field after
  // it.
  const std::uint32_t tables = bigEndian32(openType, 4) >> 16;
  for (std::uint32_t i = 0; i < tables; ++i) {
    const std::size_t entry = 12 + 16 * static_cast<std::size_t>(i);
    if (entry + 16 > openType.size()) break;
    if (openType.compare(entry, 4, "CFF ") != 0) continue;
    const std::size_t offset = bigEndian32(openType, entry + 8);
    const std::size_t length = bigEndian32(openType, entry + 12);
    // Checking the offset first keeps the subtraction from wrapping, and comparing against the
    // rest avoids adding two values from the file.
    if (offset > openType.size() || length > openType.size() - offset) return {};
    return openType.substr(offset, length);
  }
  return {};
}

struct SharedResources {
  int helvetica = 0;  // simple Type1 font for appearance streams
};

// A PDF rectangle is given by two opposite corners and not by its width and height.
std::string rect(double x, double y, double w, double h) {
  return "[" + number(x) + " " + number(y) + " " + number(x + w) + " " + number(y + h) + "]";
}

// Adds one annotation of `kind` to the file and returns its object number.
int addAnnotation(Writer& w, AnnotationKind kind, int page, int slot, const SharedResources& res,
                  std::vector<int>& formFields) {
  // Places annotations in rows of five from the bottom left, so that they do not cover one
  // another: slot 7 lands at x 256, y 60.
  const double x = 36 + 110.0 * (slot % 5);
  const double y = 20 + 40.0 * (slot / 5);
  // Flag 4 marks the annotation for printing.
  const std::string common = "/Type /Annot /P " + ref(page) + " /Rect " + rect(x, y, 100, 30) +
                             " /F 4 /NM (kv-annot-" + std::to_string(slot) + ")";
  switch (kind) {
    case AnnotationKind::kText:
      return w.add("<< " + common + " /Subtype /Text /Name /Comment /Contents (Reviewer note) >>");
    case AnnotationKind::kLink:
      return w.add("<< " + common +
                   " /Subtype /Link /Border [0 0 0] /A << /S /URI /URI (https://example.invalid/) "
                   ">> >>");
    case AnnotationKind::kStamp:
      return w.add("<< " + common + " /Subtype /Stamp /Name /Approved /Contents (Approved) >>");
    case AnnotationKind::kPopup:
      return w.add("<< " + common + " /Subtype /Popup /Open false >>");
    case AnnotationKind::kInk:
      return w.add("<< " + common + " /Subtype /Ink /C [1 0 0] /InkList [[" + number(x + 5) + " " +
                   number(y + 5) + " " + number(x + 95) + " " + number(y + 25) + "]] >>");
    case AnnotationKind::kWidget: {
      // The appearance is added first because the widget's dictionary needs its number.
      const int appearance =
          w.add(stream("/Type /XObject /Subtype /Form /BBox [0 0 100 30] /Resources << /Font << "
                       "/Helv " +
                           ref(res.helvetica) + " >> >>",
                       "/Tx BMC\nBT /Helv 10 Tf 2 10 Td (WIDGET FIELD VALUE) Tj ET\nEMC"));
      const int widget =
          w.add("<< " + common + " /Subtype /Widget /FT /Tx /T (field" + std::to_string(slot) +
                ") /V (WIDGET FIELD VALUE) /DA (/Helv 10 Tf 0 g) /AP << /N " + ref(appearance) +
                " >> >>");
      // writePdf() lists the collected numbers in the document's form once all pages are done.
      formFields.push_back(widget);
      return widget;
    }
    case AnnotationKind::kFreeText: {
      const int appearance =
          w.add(stream("/Type /XObject /Subtype /Form /BBox [0 0 100 30] /Resources << /Font << "
                       "/Helv " +
                           ref(res.helvetica) + " >> >>",
                       "BT /Helv 10 Tf 2 10 Td (FREETEXT OVERLAY) Tj ET"));
      return w.add("<< " + common +
                   " /Subtype /FreeText /Contents (FREETEXT OVERLAY) /DA (/Helv 10 Tf 0 g) "
                   "/AP << /N " +
                   ref(appearance) + " >> >>");
    }
  }
  return 0;
}

}  // namespace

// Repeats the steps writePdf() takes for a page with text, so that a caller can draw at the place
// of a given character. The values hold inside the content stream, before any scaling for a user
// unit is put in front. Raw entries and an image-only page are not considered.
TextLayout layoutOf(const PageDescription& page) {
  std::vector<std::vector<char32_t>> lines;
  for (const std::string& line : page.lines) lines.push_back(decodeUtf8(line));
  const PageGeometry g = geometryFor(lines);
  TextLayout t;
  t.pageHeight = g.height;
  t.fontSize = g.fontSize;
  t.leading = g.fontSize * kLeadingFactor;
  t.left = kMargin;
  t.firstBaseline = g.height - kMargin - g.fontSize;
  t.advance = g.fontSize * g.glyphWidth / 1000;
  return t;
}

std::string writePdf(const PdfDescription& pdfDescription) {
  Writer w;
  // These must come first: they get the numbers 1, 2 and so on, and callers write those numbers
  // into their own references.
  for (const std::string& body : pdfDescription.extraObjects) w.add(body);
  // Reserved because pages and fonts refer to them long before their bodies can be written.
  const int catalog = w.reserve();
  const int pages = w.reserve();
  const int descriptor = w.reserve();
  const int toUnicode = w.reserve();
  // The default width belongs to the font, so pages with the same advance share one font and
  // others get their own.
  std::map<double, int> fontForGlyphWidth;  // Type0 font object per glyph width
  SharedResources res;
  res.helvetica =
      w.add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  // The length is passed explicitly because a plain C string would end at the first zero byte.
  const int image =
      w.add(stream("/Type /XObject /Subtype /Image /Width 2 /Height 2 /ColorSpace /DeviceGray "
                   "/BitsPerComponent 8",
                   std::string("\x00\xFF\xFF\x00", 4)));

  const bool simpleFont =
      pdfDescription.font != FontKind::kType0 && pdfDescription.font != FontKind::kEmbeddedType0;
  // Stays 0 for the composite fonts, whose object is chosen per page below.
  int simpleFontObject = 0;
  if (pdfDescription.font == FontKind::kHelvetica || pdfDescription.font == FontKind::kCourier) {
    simpleFontObject = w.add(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") +
                             (pdfDescription.font == FontKind::kCourier ? "Courier" : "Helvetica") +
                             " /Encoding /WinAnsiEncoding >>");
  } else if (pdfDescription.font == FontKind::kEmbeddedTrueType) {
    const std::string program = readFontFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
    const int file = w.add(stream("/Length1 " + std::to_string(program.size()), program));
    const int fontDescriptor = w.add(
        "<< /Type /FontDescriptor /FontName /DejaVuSansMono /Flags 32 /FontBBox [-558 -375 718 "
        "1042] /ItalicAngle 0 /Ascent 760 /Descent -240 /CapHeight 729 /StemV 80 /FontFile2 " +
        ref(file) + " >>");
    std::string widths;
    for (int c = 32; c <= 126; ++c) widths += (widths.empty() ? "" : " ") + std::string("602");
    simpleFontObject = w.add(
        "<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSansMono /FirstChar 32 /LastChar 126 "
        "/Widths [" +
        widths + "] /Encoding /WinAnsiEncoding /FontDescriptor " + ref(fontDescriptor) + " >>");
  } else if (pdfDescription.font == FontKind::kEmbeddedType1 ||
             pdfDescription.font == FontKind::kEmbeddedCff) {
    const bool cff = pdfDescription.font == FontKind::kEmbeddedCff;
    const std::string base = std::string(kUrwDir) + (cff ? "opentype" : "type1") + "/urw-base35/";
    const std::string program = readFontFile(base + kNimbusSans + (cff ? ".otf" : ".t1"));
    // An OpenType file contributes its bare CFF table under /FontFile3, and a Type 1 program goes
    // whole under /FontFile with its three lengths.
    const int file =
        w.add(cff ? stream("/Subtype /Type1C", cffTable(program)) : type1FontFile(program));
    const int fontDescriptor =
        w.add(std::string("<< /Type /FontDescriptor /FontName /") + kNimbusSans +
              " /Flags 32 /FontBBox [-210 -299 1032 1075] /ItalicAngle 0 /Ascent 770 /Descent -230 "
              "/CapHeight 729 /StemV 85 " +
              (cff ? "/FontFile3 " : "/FontFile ") + ref(file) + " >>");
    // Both variants take their widths from the same metrics file.
    const std::string afm =
        readFontFile(std::string(kUrwDir) + "type1/urw-base35/" + kNimbusSans + ".afm");
    simpleFontObject =
        w.add(std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + kNimbusSans +
              " /FirstChar 32 /LastChar 126 /Widths [" + afmWidths(afm) +
              "] /Encoding /WinAnsiEncoding /FontDescriptor " + ref(fontDescriptor) + " >>");
  }

  CodeTable codes;
  // Gives the space code 1 before any page is drawn, so the width list below can name it even when
  // no page contains one.
  const unsigned spaceCode = codes.code(U' ');
  std::vector<int> kids;
  std::vector<int> formFields;
  for (std::size_t pageIndex = 0; pageIndex < pdfDescription.pages.size(); ++pageIndex) {
    const PageDescription& pageDescription = pdfDescription.pages[pageIndex];
    const auto rawEntries = pdfDescription.rawPages.find(pageIndex);
    // A page without raw entries gets the defaults, which change nothing.
    const RawPageEntries raw =
        rawEntries == pdfDescription.rawPages.end() ? RawPageEntries{} : rawEntries->second;
    std::vector<std::vector<char32_t>> lines;
    // An image-only page keeps its lines empty and so gets the default geometry, and no code is
    // assigned for its text.
    if (!pageDescription.imageOnly) {
      for (const std::string& line : pageDescription.lines) lines.push_back(decodeUtf8(line));
    }
    const PageGeometry g = geometryFor(lines);
    std::string content;
    if (pageDescription.imageOnly) {
      content = "q 144 0 0 144 " + number(kMargin) + " " + number(g.height - kMargin - 144) +
                " cm /Im1 Do Q";
    } else if (!lines.empty()) {
      content = textContent(lines, g, codes, simpleFont, pdfDescription.overPrevious);
      // The table goes in front of the text, or the shaded row would cover the glyphs of the first
      // line.
      if (pageDescription.ruledTable) content = tableContent(lines, g) + "\n" + content;
    }
    if (!raw.contentPrefix.empty()) content = raw.contentPrefix + "\n" + content;
    // The hook sees the table and the prefix but not the scaling added below, so it can work in
    // the coordinates that layoutOf() returns.
    if (raw.editContent) content = raw.editContent(content);
    int font = simpleFontObject;
    if (!simpleFont) {
      // Inserts an entry just for a new width. The number is reserved now and the body set after
      // all pages, when the codes are complete.
      auto [fontEntry, fresh] = fontForGlyphWidth.try_emplace(g.glyphWidth, 0);
      if (fresh) fontEntry->second = w.reserve();
      font = fontEntry->second;
    }
    const double unit = pageDescription.userUnit > 0 ? pageDescription.userUnit : 1;
    if (unit != 1) {
      // A user unit enlarges the whole page, so content and media box are both divided by it. With
      // a unit of 2 a Letter page has a box of 306 by 396 and still shows at 612 by 792.
      content = number(1 / unit) + " 0 0 " + number(1 / unit) + " 0 0 cm\n" + content;
    }
    // A given raw value is used as it stands, and the content drawn above is then not stored. An
    // empty one leaves /Contents out of the page.
    const std::string contents = raw.contents ? *raw.contents : ref(w.add(stream("", content)));
    // Reserved before the annotations are added, since each of them points back to its page.
    const int page = w.reserve();
    std::string annots;
    for (std::size_t i = 0; i < pageDescription.annotations.size(); ++i) {
      const int a = addAnnotation(w, pageDescription.annotations[i], page, static_cast<int>(i), res,
                                  formFields);
      annots += (annots.empty() ? "" : " ") + ref(a);
    }
    if (!annots.empty()) annots = "[" + annots + "]";
    // Replaces the list but not the annotation objects, which have been added to the file by now.
    // An empty value drops the key.
    if (raw.annots) annots = *raw.annots;
    std::string body = "<< /Type /Page /Parent " + ref(pages) + " /MediaBox [0 0 " +
                       number(g.width / unit) + " " + number(g.height / unit) +
                       "] /Resources << /Font << /F1 " + ref(font) +
                       (raw.extraFonts.empty() ? "" : " " + raw.extraFonts) +
                       " >> /XObject << /Im1 " + ref(image) + raw.xObjects + " >>" +
                       (raw.extraResources.empty() ? "" : " " + raw.extraResources) + " >>" +
                       (unit != 1 ? " /UserUnit " + number(unit) : std::string()) +
                       (raw.pageEntries.empty() ? "" : " " + raw.pageEntries);
    if (!contents.empty()) body += " /Contents " + contents;
    if (!annots.empty()) body += " /Annots " + annots;
    w.set(page, body + " >>");
    kids.push_back(page);
  }

  std::string kidList;
  for (int k : kids) kidList += (kidList.empty() ? "" : " ") + ref(k);
  // The count can be overridden to differ from the number of pages actually listed.
  w.set(pages, "<< /Type /Pages /Kids [" + kidList + "] /Count " +
                   pdfDescription.pageCountEntry.value_or(std::to_string(kids.size())) + " >>");

  std::string catalogBody = "<< /Type /Catalog /Pages " + ref(pages);
  // A form is generated when there are widgets and the caller gave no form; a given one is written
  // as it stands.
  if (!formFields.empty() && !pdfDescription.acroForm) {
    std::string fields;
    for (int f : formFields) fields += (fields.empty() ? "" : " ") + ref(f);
    catalogBody += " /AcroForm << /Fields [" + fields + "] /DA (/Helv 0 Tf 0 g) /DR << /Font << " +
                   "/Helv " + ref(res.helvetica) + " >> >> >>";
  }
  if (pdfDescription.acroForm) catalogBody += " /AcroForm " + *pdfDescription.acroForm;
  if (!pdfDescription.catalogEntries.empty()) catalogBody += " " + pdfDescription.catalogEntries;
  w.set(catalog, catalogBody + " >>");

  // A Type0 font over Identity-H with its own ToUnicode map can carry any
  // scalar, astral ones included. The glyphs come from a non-embedded font,
  // named as a fixed-pitch one: every glyph advances by the same width, so the
  // viewer's substitute must be monospaced too, or wide letters such as "m"
  // would overlap their neighbours and the page would show other words than
  // it declares.
  std::string widths = std::to_string(spaceCode) + " [" + number(kGlyphWidth) + "]";
  for (const char32_t scalar : pdfDescription.zeroAdvance) {
    // Looks the scalar up without assigning a code, so one that no page uses does not enter the
    // character map.
    const auto code = codes.codeOf.find(scalar);
    if (code != codes.codeOf.end()) widths += " " + std::to_string(code->second) + " [0]";
  }
  // These defaults describe the font that is not embedded: CIDs equal glyph numbers and the
  // descriptor names no font file. The embedded variant replaces all three.
  std::string baseFont = "/Courier";
  std::string cidToGid = "/Identity";
  int fontDescriptor = descriptor;
  if (pdfDescription.font == FontKind::kEmbeddedType0) {
    const std::string program = readFontFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
    const int file = w.add(stream("/Length1 " + std::to_string(program.size()), program));
    fontDescriptor = w.add(
        "<< /Type /FontDescriptor /FontName /DejaVuSansMono /Flags 33 /FontBBox [-558 -375 718 "
        "1042] /ItalicAngle 0 /Ascent 760 /Descent -240 /CapHeight 729 /StemV 80 /FontFile2 " +
        ref(file) + " >>");
    std::string map(2, '\0');  // CID 0 is never drawn
    // The map has two bytes per CID, high byte first. Scalars are stored in code order from 1, so
    // after the entry for CID 0 they can be appended one by one. A scalar the font lacks goes to
    // glyph 0.
    for (const char32_t scalar : codes.scalarOf) {
      const unsigned glyph = glyphOf(program, scalar);
      map += static_cast<char>(glyph >> 8);
      map += static_cast<char>(glyph & 0xFF);
    }
    cidToGid = ref(w.add(stream("", map)));
    baseFont = "/DejaVuSansMono";
  }
  // Each reserved font gets its body now. They differ in their default width alone and share
  // descriptor, width exceptions and character map. With a simple font this loop has nothing to
  // do.
  for (const auto& [glyphWidth, font] : fontForGlyphWidth) {
    const int cidFont = w.add("<< /Type /Font /Subtype /CIDFontType2 /BaseFont " + baseFont +
                              " /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) "
                              "/Supplement 0 >> /FontDescriptor " +
                              ref(fontDescriptor) + " /DW " + number(glyphWidth) + " /W [" +
                              widths + "] /CIDToGIDMap " + cidToGid + " >>");
    w.set(font, "<< /Type /Font /Subtype /Type0 /BaseFont " + baseFont +
                    " /Encoding /Identity-H /DescendantFonts [" + ref(cidFont) + "] /ToUnicode " +
                    ref(toUnicode) + " >>");
  }
  // The metrics are the substitute's, not Courier's own: the renderer's word
  // boxes come from Ascent and Descent, and Courier's 629 would cut off the
  // tops of the substitute's capitals and digits (729 high).
  w.set(descriptor,
        "<< /Type /FontDescriptor /FontName /Courier /Flags 33 /FontBBox [-20 -240 620 760] "
        "/ItalicAngle 0 /Ascent 760 /Descent -240 /CapHeight 729 /StemV 51 >>");
  // Written this late because all pages share the table, and it is complete only after the last of
  // them.
  w.set(toUnicode, stream("", toUnicodeCMap(codes)));

  int info = 0;
  if (!pdfDescription.noInfoDictionary) {
    std::string body = "<< /Producer (kv test writer)";
    // A raw subject takes precedence and is inserted without escaping; a plain one is encoded as a
    // PDF string.
    if (pdfDescription.subjectRawObject) {
      body += " /Subject " + *pdfDescription.subjectRawObject;
    } else if (pdfDescription.subject) {
      body += " /Subject " + pdfTextString(*pdfDescription.subject);
    }
    info = w.add(body + " >>");
  }
  return w.finish(catalog, info);
}

}  // namespace kv::testing
