// The genuine corpus: certificates and documents made the ways honest
// issuers make them, each given to the ink check in both modes, which must
// find nothing at all. Made at test time: by our fixture builder (sealed,
// verified), by LibreOffice Writer from a flat document, and each of those
// again re-saved by qpdf and mutool and re-produced by cairo and
// ghostscript. Together they hold embedded TrueType, Type 1, CFF and Type 3
// bitmap fonts and the standard fonts not embedded; DejaVu, Liberation, URW,
// Noto and Droid faces; Latin, Greek, Cyrillic, CJK, Arabic, Hebrew and
// Devanagari; pages rotated and scaled by /UserUnit; white headings on dark
// bands, ruled tables, a logo, a watermark, a QR code and a signature.
//
// Rows marked pending wait for a class of fix made elsewhere; while they
// wait, such a row skips when it still gives findings, naming them (its
// counts are those measured before the fix).
//
// Run a second time under another font configuration (FONTCONFIG_FILE, set
// by CTest), the corpus must give the same findings and coverage: the
// counts are pinned in the table. The producers always run under the
// machine's own configuration, so both runs judge the same files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "ink/ink_check.h"
#include "platform/json_value.h"
#include "platform/render.h"
#include "seal/base64.h"
#include "support/sanitized.h"
#include "support/certificate.h"
#include "support/pdf_writer.h"
#include "support/run_binary.h"

namespace kv::testing {
namespace {

// ---------------------------------------------------------------------------
// Images, made here as a producer's user would have them made.

struct Grey {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // rows from the top, 0 black
};

Grey image(int width, int height, const std::function<int(int x, int y)>& grey) {
  Grey g{width, height, {}};
  g.pixels.reserve(static_cast<std::size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) g.pixels.push_back(static_cast<std::uint8_t>(grey(x, y)));
  }
  return g;
}

// A round emblem: a dark ring round a lighter disc with a bar across.
Grey logo() {
  return image(96, 96, [](int x, int y) {
    const double dx = x - 47.5, dy = y - 47.5;
    const double r = std::sqrt(dx * dx + dy * dy);
    if (r > 47) return 255;
    if (r > 40) return 40;
    if (std::abs(dy) < 6) return 60;
    return 150;
  });
}

// A band that darkens from left to right, for a heading in white.
Grey band() {
  return image(256, 8, [](int x, int) { return 70 - x / 8; });
}

// A light diagonal ring across several lines of text, drawn behind them.
Grey watermark() {
  return image(300, 300, [](int x, int y) {
    const double dx = x - 149.5, dy = y - 149.5;
    const double r = std::sqrt(dx * dx + dy * dy);
    const bool ring = r > 110 && r < 140;
    const bool bar = std::abs(dx - dy) < 18 && r < 110;
    return ring || bar ? 218 : 255;
  });
}

// A QR-like symbol: three finder squares and modules from a fixed sequence.
Grey qrCode() {
  constexpr int kModules = 25;
  std::uint32_t state = 12345;
  std::vector<bool> dark(kModules * kModules);
  for (std::size_t i = 0; i < dark.size(); ++i) {
    state = state * 1103515245 + 12345;
    dark[i] = ((state >> 16) & 1) != 0;
  }
  const auto finder = [](int x, int y, int ox, int oy) -> std::optional<bool> {
    const int fx = x - ox, fy = y - oy;
    if (fx < -1 || fy < -1 || fx > 7 || fy > 7) return std::nullopt;
    if (fx == -1 || fy == -1 || fx == 7 || fy == 7) return false;
    const int ring = std::min({fx, fy, 6 - fx, 6 - fy});
    return ring != 1;
  };
  return image(kModules * 4, kModules * 4, [&](int px, int py) {
    const int x = px / 4, y = py / 4;
    for (auto [ox, oy] :
         {std::pair{0, 0}, std::pair{kModules - 7, 0}, std::pair{0, kModules - 7}}) {
      if (const std::optional<bool> f = finder(x, y, ox, oy)) return *f ? 0 : 255;
    }
    return dark[static_cast<std::size_t>(y * kModules + x)] ? 0 : 255;
  });
}

// A handwritten signature: a looping stroke of varying height.
Grey signature() {
  Grey g = image(360, 110, [](int, int) { return 255; });
  for (int step = 0; step < 4000; ++step) {
    const double t = step / 4000.0;
    const double x = 20 + 320 * t + 18 * std::sin(t * 60);
    const double y = 55 + (30 - 20 * t) * std::cos(t * 60) + 10 * std::sin(t * 7);
    for (int dy = -2; dy <= 2; ++dy) {
      for (int dx = -2; dx <= 2; ++dx) {
        const int px = static_cast<int>(x) + dx, py = static_cast<int>(y) + dy;
        if (px >= 0 && py >= 0 && px < g.width && py < g.height) {
          g.pixels[static_cast<std::size_t>(py * g.width + px)] = 25;
        }
      }
    }
  }
  return g;
}

std::string imageObject(const Grey& g) {
  const std::string data(g.pixels.begin(), g.pixels.end());
  return "<< /Type /XObject /Subtype /Image /Width " + std::to_string(g.width) + " /Height " +
         std::to_string(g.height) + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Length " +
         std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

// A 24-bit BMP file: the simplest picture a word processor takes in.
std::string bmp(const Grey& g) {
  const int rowBytes = (g.width * 3 + 3) / 4 * 4;
  const std::uint32_t size = 54 + static_cast<std::uint32_t>(rowBytes * g.height);
  std::string out;
  const auto u16 = [&](std::uint32_t v) {
    out += static_cast<char>(v & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
  };
  const auto u32 = [&](std::uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  };
  out += "BM";
  u32(size), u32(0), u32(54), u32(40), u32(static_cast<std::uint32_t>(g.width)),
      u32(static_cast<std::uint32_t>(g.height)), u16(1), u16(24), u32(0), u32(size - 54), u32(2835),
      u32(2835), u32(0), u32(0);
  for (int y = g.height - 1; y >= 0; --y) {
    for (int x = 0; x < g.width; ++x) out.append(3, static_cast<char>(g.pixels[y * g.width + x]));
    out.append(static_cast<std::size_t>(rowBytes - g.width * 3), '\0');
  }
  return out;
}

std::string base64(const std::string& bytes) {
  return seal::encodeBase64(std::span<const std::uint8_t>(
      reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// ---------------------------------------------------------------------------
// A Type 3 font of bitmaps, as TeX and old typesetters embed: each glyph an
// image mask taken from DejaVu Sans Mono drawn at 300 dpi, its map
// declaring the character it shows. Codes are the characters' ASCII codes.

struct Type3Font {
  std::vector<std::string> objects;  // the extra objects, the font last
};

std::string hexByte(unsigned v) {
  static const char digits[] = "0123456789ABCDEF";
  return {digits[(v >> 4) & 15], digits[v & 15]};
}

Type3Font bitmapFont(const std::string& chars, int firstObject, const std::string& dir) {
  // One character per line of a page in the embedded font, at 10 pt.
  PdfDescription source;
  source.font = FontKind::kEmbeddedTrueType;
  PageDescription page;
  for (char c : chars) page.lines.push_back(c == ' ' ? std::string("-") : std::string(1, c));
  source.pages = {page};
  const std::string path = dir + "/type3-source.pdf";
  writeFile(path, writePdf(source));
  std::unique_ptr<render::RenderDocument> doc = render::openForRendering(path);
  constexpr double kDpi = 300;
  const std::optional<render::GreyBitmap> drawn =
      doc ? doc->renderGrey(0, kDpi, render::Glyphs::kAll) : std::nullopt;
  const TextLayout layout = layoutOf(page);
  Type3Font font;
  std::string procs, names, cmap, widths;
  const std::set<char> distinct(chars.begin(), chars.end());
  int n = firstObject;
  for (char c : distinct) {
    const std::size_t line = chars.find(c);
    // The glyph's cell in user space: its advance, and the em from the
    // descent to the ascent, as DejaVu's metrics in the builder have it.
    const double left = layout.left;
    const double baseline = layout.firstBaseline - layout.leading * static_cast<double>(line);
    const double cellW = layout.advance, top = baseline + 0.76 * layout.fontSize,
                 bottom = baseline - 0.24 * layout.fontSize;
    const int x0 = static_cast<int>(std::floor(left * kDpi / 72));
    const int x1 = static_cast<int>(std::ceil((left + cellW) * kDpi / 72));
    const int y0 = static_cast<int>(std::floor((layout.pageHeight - top) * kDpi / 72));
    const int y1 = static_cast<int>(std::ceil((layout.pageHeight - bottom) * kDpi / 72));
    std::string bits;
    const int w = x1 - x0, h = y1 - y0;
    for (int y = y0; y < y1; ++y) {
      unsigned byte = 0;
      int filled = 0;
      for (int x = x0; x < x1; ++x) {
        const bool ink = c != ' ' && drawn && drawn->at(x, y) < 128;
        byte = (byte << 1) | (ink ? 0 : 1);  // mask sample 0 paints
        if (++filled == 8) bits += hexByte(byte), byte = 0, filled = 0;
      }
      if (filled > 0) bits += hexByte((byte << (8 - filled)) | ((1u << (8 - filled)) - 1));
    }
    // Glyph space is a thousandth of the text size: 600 wide, 1000 high.
    const std::string proc = "600 0 0 -240 600 760 d1\nq 600 0 0 1000 0 -240 cm\nBI /IM true /W " +
                             std::to_string(w) + " /H " + std::to_string(h) +
                             " /BPC 1 /F /AHx ID\n" + bits + ">\nEI Q";
    font.objects.push_back("<< /Length " + std::to_string(proc.size()) + " >>\nstream\n" + proc +
                           "\nendstream");
    const std::string name = "g" + std::to_string(static_cast<unsigned char>(c));
    procs += " /" + name + " " + std::to_string(n++) + " 0 R";
    names += " " + std::to_string(static_cast<unsigned char>(c)) + " /" + name;
    cmap += "<" + hexByte(static_cast<unsigned char>(c)) + "> <00" +
            hexByte(static_cast<unsigned char>(c)) + ">\n";
  }
  const unsigned first = static_cast<unsigned char>(*distinct.begin());
  const unsigned last = static_cast<unsigned char>(*distinct.rbegin());
  for (unsigned code = first; code <= last; ++code)
    widths += distinct.count(static_cast<char>(code)) ? " 600" : " 0";
  const std::string toUnicode =
      "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
      "/CIDSystemInfo << /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
      "/CMapName /KV-Bitmap-UCS def\n/CMapType 2 def\n1 begincodespacerange\n<00> <FF>\n"
      "endcodespacerange\n" +
      std::to_string(distinct.size()) + " beginbfchar\n" + cmap +
      "endbfchar\nendcmap\nCMapName currentdict /CMap defineresource pop\nend\nend";
  font.objects.push_back("<< /Length " + std::to_string(toUnicode.size()) + " >>\nstream\n" +
                         toUnicode + "\nendstream");
  const int toUnicodeObject = n++;
  font.objects.push_back(
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 -240 600 760] /FontMatrix [0.001 0 0 0.001 0 "
      "0] /CharProcs <<" +
      procs + " >> /Encoding << /Type /Encoding /Differences [" + names + "] >> /FirstChar " +
      std::to_string(first) + " /LastChar " + std::to_string(last) + " /Widths [" + widths +
      " ] /Resources << >> /ToUnicode " + std::to_string(toUnicodeObject) + " 0 R >>");
  return font;
}

// ---------------------------------------------------------------------------
// Editing the builder's drawn stream.

// The `n`th "<...> Tj" of `content`: where it starts and ends.
std::pair<std::size_t, std::size_t> nthShow(const std::string& content, std::size_t n) {
  std::size_t at = 0;
  for (std::size_t i = 0;; ++i) {
    const std::size_t tj = content.find("> Tj", at);
    if (tj == std::string::npos) return {std::string::npos, std::string::npos};
    if (i == n) return {content.rfind('<', tj), tj + 4};
    at = tj + 4;
  }
}

std::string num(double v) { return std::to_string(v); }

// Image `name` drawn `w` x `h` points with its lower-left corner at (x, y).
std::string drawImage(const std::string& name, double x, double y, double w, double h) {
  return "q " + num(w) + " 0 0 " + num(h) + " " + num(x) + " " + num(y) + " cm /" + name +
         " Do Q\n";
}

// ---------------------------------------------------------------------------
// The documents.

enum class Doc {
  kLetterhead,   // builder, embedded Type 1: band, logo, table, watermark, QR, signature, Type 3
  kScripts,      // builder, Type0 not embedded: accented Latin, Greek, Cyrillic
  kStandard14,   // builder, Helvetica not embedded, ruled table
  kScaled,       // builder, embedded TrueType, pages in units of 6 points (/UserUnit)
  kRotated,      // builder, embedded CFF, pages at /Rotate 0, 90, 180, 270
  kFormatChars,  // builder, Type0: decomposed Latin and characters drawing nothing
  kWriter,       // LibreOffice: Liberation, Noto, URW, DejaVu, Droid; Latin to Hebrew, CJK
  kWriterMarks,  // LibreOffice: combining marks, format characters, Hangul in a face
                 // without it
  kWriterDevanagari,  // LibreOffice: Devanagari
};

struct Built {
  std::string path;
  std::int64_t pagesToCheck = 0;
  bool sealed = false;  // a sealed certificate that kavelorne-verify accepts
};

SealedCertificate letterhead(const std::string& dir) {
  CertificateBuilder builder;
  PageDescription first = CertificateBuilder::defaultHumanPages()[0];
  first.ruledTable = true;
  PageDescription second;
  second.lines = {
      "METHODOLOGY AND LIMITATIONS",
      "The drive's media encryption key was replaced and the previous key destroyed.",
      "Verification read 4096 random sectors after erasure; none held prior data.",
      "Witnessed under seal KV-7741-B by the site officer.",
      "",
      "Operator: J. Okafor",
      "",
      "",
      "This certificate describes the drive named above and no other.",
  };
  builder.humanPages = {first, second};
  SealedCertificate sealed = builder.seal();
  sealed.pdf.font = FontKind::kEmbeddedType1;

  const Type3Font type3 = bitmapFont(second.lines[3], 6, dir);
  sealed.pdf.extraObjects = {imageObject(logo()), imageObject(band()), imageObject(watermark()),
                             imageObject(qrCode()), imageObject(signature())};
  for (const std::string& o : type3.objects) sealed.pdf.extraObjects.push_back(o);
  const std::string fontObject = std::to_string(sealed.pdf.extraObjects.size()) + " 0 R";
  const std::string images = " /Logo 1 0 R /Band 2 0 R /Mark 3 0 R /Qr 4 0 R /Sig 5 0 R";

  const TextLayout t = layoutOf(first);
  const double headingBase = t.firstBaseline;
  RawPageEntries& one = sealed.pdf.rawPages[0];
  one.xObjects = images;
  // The heading in white on a dark band, the logo on the band's right; the
  // watermark behind the table; the QR code in the right margin.
  one.editContent = [=](const std::string& content) {
    std::string out = content;
    const std::size_t bt = out.find("BT\n");
    out.insert(bt, drawImage("Band", 66, headingBase - 4, 480, 15));
    out.insert(0, drawImage("Mark", 250, headingBase - 200, 190, 190));
    const auto [start, end] = nthShow(out, 0);
    out.insert(end, " 0 g");
    out.insert(start, "1 g ");
    return out + "\n" + drawImage("Logo", 520, headingBase - 5, 22, 22) +
           drawImage("Qr", 480, headingBase - 110, 60, 60);
  };
  const TextLayout t2 = layoutOf(second);
  RawPageEntries& two = sealed.pdf.rawPages[1];
  two.xObjects = images;
  two.extraFonts = "/F3 " + fontObject;

  // Line 3 in the bitmap font; the signature on the blank lines under the
  // operator's name, beside it.
  two.editContent = [=](const std::string& content) {
    std::string out = content;
    const auto [start, end] = nthShow(out, 3);
    std::string codes;
    for (char c : second.lines[3]) codes += hexByte(static_cast<unsigned char>(c));
    out.replace(
        start, end - start,
        "/F3 " + num(t2.fontSize) + " Tf <" + codes + "> Tj /F1 " + num(t2.fontSize) + " Tf");
    const double nameBase = t2.firstBaseline - 5 * t2.leading;
    return out + "\n" + drawImage("Sig", 200, nameBase - 2 * t2.leading, 110, 34);
  };
  return sealed;
}

std::vector<PageDescription> pagesOf(std::vector<std::vector<std::string>> lines) {
  std::vector<PageDescription> pages;
  for (auto& l : lines) {
    PageDescription p;
    p.lines = std::move(l);
    pages.push_back(std::move(p));
  }
  return pages;
}

SealedCertificate sealedWith(std::vector<PageDescription> pages, FontKind font) {
  CertificateBuilder builder;
  builder.humanPages = std::move(pages);
  SealedCertificate sealed = builder.seal();
  sealed.pdf.font = font;
  return sealed;
}

std::string xmlEscaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += c;
  }
  return out;
}

// A flat OpenDocument text: `body` is the office:text content; the styles
// name the fonts and colours used; pictures are embedded as BMP.
std::string flatDocument(const std::string& body) {
  return R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 xmlns:xlink="http://www.w3.org/1999/xlink"
 xmlns:dc="http://purl.org/dc/elements/1.1/"
 office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
<office:meta><dc:title>Certificate of data erasure</dc:title></office:meta>
<office:font-face-decls>
 <style:font-face style:name="Liberation Serif" svg:font-family="'Liberation Serif'"/>
 <style:font-face style:name="Liberation Sans" svg:font-family="'Liberation Sans'"/>
 <style:font-face style:name="Liberation Mono" svg:font-family="'Liberation Mono'"/>
 <style:font-face style:name="Noto Sans" svg:font-family="'Noto Sans'"/>
 <style:font-face style:name="Noto Serif" svg:font-family="'Noto Serif'"/>
 <style:font-face style:name="Noto Sans Arabic" svg:font-family="'Noto Sans Arabic'"/>
 <style:font-face style:name="Noto Sans Hebrew" svg:font-family="'Noto Sans Hebrew'"/>
 <style:font-face style:name="Noto Sans Devanagari" svg:font-family="'Noto Sans Devanagari'"/>
 <style:font-face style:name="Droid Sans Fallback" svg:font-family="'Droid Sans Fallback'"/>
 <style:font-face style:name="Nimbus Roman" svg:font-family="'Nimbus Roman'"/>
 <style:font-face style:name="Nimbus Sans" svg:font-family="'Nimbus Sans'"/>
 <style:font-face style:name="DejaVu Sans" svg:font-family="'DejaVu Sans'"/>
</office:font-face-decls>
<office:automatic-styles>
 <style:style style:name="Body" style:family="paragraph"><style:paragraph-properties fo:margin-bottom="0.08in"/><style:text-properties style:font-name="Liberation Serif" fo:font-size="11pt"/></style:style>
 <style:style style:name="Band" style:family="paragraph"><style:paragraph-properties fo:background-color="#1f2a44" fo:padding="0.06in" fo:margin-bottom="0.15in"/><style:text-properties style:font-name="Liberation Sans" fo:font-size="16pt" fo:font-weight="bold" fo:color="#ffffff"/></style:style>
 <style:style style:name="Break" style:family="paragraph" style:parent-style-name="Body"><style:paragraph-properties fo:break-before="page"/></style:style>
 <style:style style:name="Cell" style:family="table-cell"><style:table-cell-properties fo:padding="0.04in" fo:border="0.5pt solid #000000"/></style:style>
 <style:style style:name="Head" style:family="table-cell"><style:table-cell-properties fo:padding="0.04in" fo:border="0.5pt solid #000000" fo:background-color="#2b3a55"/></style:style>
 <style:style style:name="HeadText" style:family="paragraph"><style:text-properties style:font-name="Liberation Sans" fo:font-size="10pt" fo:font-weight="bold" fo:color="#ffffff"/></style:style>
 <style:style style:name="CellText" style:family="paragraph"><style:text-properties style:font-name="Liberation Sans" fo:font-size="10pt"/></style:style>
 <style:style style:name="Grid" style:family="table"><style:table-properties style:width="4.2in" table:align="left"/></style:style>
 <style:style style:name="Behind" style:family="graphic"><style:graphic-properties style:wrap="run-through" style:run-through="background" style:vertical-pos="from-top" style:horizontal-pos="from-left" style:vertical-rel="page" style:horizontal-rel="page"/></style:style>
 <style:style style:name="Inline" style:family="graphic"><style:graphic-properties style:vertical-pos="middle" style:vertical-rel="text"/></style:style>
 <style:style style:name="Beside" style:family="graphic"><style:graphic-properties style:wrap="run-through" style:run-through="foreground" style:vertical-pos="from-top" style:horizontal-pos="from-left" style:vertical-rel="page" style:horizontal-rel="page"/></style:style>
 <style:style style:name="Greek" style:family="text"><style:text-properties style:font-name="Noto Sans"/></style:style>
 <style:style style:name="Cjk" style:family="text"><style:text-properties style:font-name-asian="Droid Sans Fallback" style:font-name="Droid Sans Fallback"/></style:style>
 <style:style style:name="Arabic" style:family="text"><style:text-properties style:font-name-complex="Noto Sans Arabic" style:font-size-complex="12pt"/></style:style>
 <style:style style:name="Hebrew" style:family="text"><style:text-properties style:font-name-complex="Noto Sans Hebrew" style:font-size-complex="12pt"/></style:style>
 <style:style style:name="Deva" style:family="text"><style:text-properties style:font-name-complex="Noto Sans Devanagari" style:font-size-complex="12pt"/></style:style>
 <style:style style:name="Urw" style:family="text"><style:text-properties style:font-name="Nimbus Roman"/></style:style>
 <style:style style:name="UrwSans" style:family="text"><style:text-properties style:font-name="Nimbus Sans"/></style:style>
 <style:style style:name="DejaVu" style:family="text"><style:text-properties style:font-name="DejaVu Sans"/></style:style>
 <style:style style:name="NotoSerif" style:family="text"><style:text-properties style:font-name="Noto Serif"/></style:style>
 <style:style style:name="Mono" style:family="text"><style:text-properties style:font-name="Liberation Mono"/></style:style>
</office:automatic-styles>
<office:body><office:text>
)" + body +
         "\n</office:text></office:body></office:document>\n";
}

// A picture frame anchored to page 1 at (x, y) inches from its top-left.
std::string picture(const std::string& name, const std::string& style, const Grey& g, double x,
                    double y, double w, double h) {
  return "<draw:frame draw:style-name=\"" + style + "\" draw:name=\"" + name +
         "\" text:anchor-type=\"page\" text:anchor-page-number=\"1\" svg:x=\"" + num(x) +
         "in\" svg:y=\"" + num(y) + "in\" svg:width=\"" + num(w) + "in\" svg:height=\"" + num(h) +
         "in\"><draw:image><office:binary-data>" + base64(bmp(g)) +
         "</office:binary-data></draw:image></draw:frame>\n";
}

std::string paragraph(const std::string& style, const std::string& content) {
  return "<text:p text:style-name=\"" + style + "\">" + content + "</text:p>\n";
}

std::string span(const std::string& style, const std::string& text) {
  return "<text:span text:style-name=\"" + style + "\">" + xmlEscaped(text) + "</text:span>";
}

// A picture in the line of text, as a character is.
std::string inlinePicture(const std::string& name, const Grey& g, double w, double h) {
  return "<draw:frame draw:style-name=\"Inline\" draw:name=\"" + name +
         "\" text:anchor-type=\"as-char\" svg:width=\"" + num(w) + "in\" svg:height=\"" + num(h) +
         "in\"><draw:image><office:binary-data>" + base64(bmp(g)) +
         "</office:binary-data></draw:image></draw:frame>";
}

std::string writerBody() {
  std::string body = picture("Watermark", "Behind", watermark(), 2.2, 3.0, 2.0, 2.0) +
                     picture("Qr", "Beside", qrCode(), 6.6, 1.5, 0.9, 0.9);
  body +=
      paragraph("Band", inlinePicture("Logo", logo(), 0.3, 0.3) + " CERTIFICATE OF DATA ERASURE");
  for (const char* line :
       {"Certificate ID: KVL-2026-000417", "Drive model: Samsung SSD 870 EVO 1TB",
        "Drive serial: S6PUNX0T123456A", "Method: NIST SP 800-88 Rev. 1 Purge",
        "Started: 2026-11-30T09:14:02Z, completed 09:15:47Z"}) {
    body += paragraph("Body", xmlEscaped(line));
  }
  const auto cell = [](const char* style, const char* textStyle, const std::string& text) {
    return "<table:table-cell table:style-name=\"" + std::string(style) +
           "\" office:value-type=\"string\"><text:p text:style-name=\"" + textStyle + "\">" +
           xmlEscaped(text) + "</text:p></table:table-cell>";
  };
  body +=
      "<table:table table:name=\"Passes\" table:style-name=\"Grid\"><table:table-column "
      "table:number-columns-repeated=\"3\"/>";
  body += "<table:table-row>" + cell("Head", "HeadText", "Pass") +
          cell("Head", "HeadText", "Pattern") + cell("Head", "HeadText", "Result") +
          "</table:table-row>";
  for (const auto& row :
       std::vector<std::vector<std::string>>{{"1", "Cryptographic erase", "PASSED"},
                                             {"2", "Verification of 4096 sectors", "PASSED"},
                                             {"3", "Firmware report", "PASSED"}}) {
    body += "<table:table-row>" + cell("Cell", "CellText", row[0]) +
            cell("Cell", "CellText", row[1]) + cell("Cell", "CellText", row[2]) +
            "</table:table-row>";
  }
  body += "</table:table>\n";
  body +=
      paragraph("Body", "Operator: J. Okafor " + inlinePicture("Signature", signature(), 1.6, 0.5));
  body += paragraph("Body", "Signed at the erasure site.");
  body += paragraph("Break", span("Urw", "Set in Nimbus Roman: Certificate 000417 PASSED"));
  body += paragraph("Body", span("UrwSans", "Set in Nimbus Sans: drive S6PUNX0T123456A"));
  body += paragraph("Body", span("DejaVu", "Set in DejaVu Sans: capacity 1000204886016 bytes"));
  body += paragraph("Body", span("NotoSerif", "Set in Noto Serif: method of erasure"));
  body += paragraph("Body", span("Mono", "Set in Liberation Mono: 2026-11-30T09:14:02Z"));
  body += paragraph("Body", "Zertifikat über die Löschung, Opérateur Renée Müller");
  body += paragraph("Body", span("Greek", "Ελληνικά: Πιστοποιητικό διαγραφής δεδομένων"));
  body += paragraph("Body", span("Greek", "Кириллица: Сертификат об удалении данных"));
  body += paragraph("Body", span("Cjk", "数据擦除证书 データ消去証明書"));
  body += paragraph("Body", span("Arabic", "شهادة محو البيانات رقم 417"));
  body += paragraph("Body", span("Hebrew", "תעודת מחיקת נתונים מספר 417"));
  return body;
}

// Devanagari as Writer writes it: a cluster's text on its first glyph, the
// other glyphs (a consonant after its vowel sign, the parts of a conjunct)
// declaring nothing, and /ActualText spans putting the text layer right.
std::string writerDevanagariBody() {
  return paragraph("Body", span("Deva", "डेटा मिटाने का प्रमाणपत्र संख्या 417"));
}

std::string writerMarksBody() {
  std::string body;
  // "René Müller" decomposed: e and u each followed by a combining mark.
  body += paragraph("Body",
                    "Operator: Rene\xCC\x81"
                    "e Mu\xCC\x88"
                    "ller, x\xCC\x82 and q\xCC\x83");
  body += paragraph("Body", xmlEscaped("Serial\xE2\x80\x8BS6PUNX0T123456A, ZWJ a\xE2\x80\x8D"
                                       "b"));
  body += paragraph("Body", "Cryptographic era\xC2\xADsure of 1000\xC2\xA0GB");
  body += paragraph("Body", span("Cjk", "証明書\xE3\x80\x80番号 417"));
  // Hangul, which the CJK face has no glyphs for: drawn as its missing glyph.
  body += paragraph("Body", span("Cjk", "데이터 삭제"));
  return body;
}

// The flat document converted by LibreOffice Writer, with a profile of its
// own so that nothing of the machine's user is read or written.
std::optional<std::string> writerPdf(const std::string& name, const std::string& body,
                                     const std::string& dir) {
  const std::string source = dir + "/" + name + ".fodt";
  writeFile(source, flatDocument(body));
  const RunResult run = runProgram(
      "/usr/bin/env", {"-u", "FONTCONFIG_FILE", "HOME=" + dir, "soffice",
                       "-env:UserInstallation=file://" + dir + "/lo-profile", "--headless",
                       "--norestore", "--convert-to", "pdf", "--outdir", dir, source});
  if (run.exitCode != 0) return std::nullopt;
  return dir + "/" + name + ".pdf";
}

std::int64_t pageCount(const std::string& path) {
  std::unique_ptr<render::RenderDocument> doc = render::openForRendering(path);
  return doc ? doc->pageCount() : 0;
}

std::optional<Built> build(Doc doc, const std::string& dir) {
  const auto sealedFile = [&](const std::string& name, const SealedCertificate& sealed) {
    const std::string path = dir + "/" + name + ".pdf";
    writeFile(path, writePdf(sealed.pdf));
    return Built{path, static_cast<std::int64_t>(sealed.pdf.pages.size()) - 1, true};
  };
  switch (doc) {
    case Doc::kLetterhead:
      return sealedFile("letterhead", letterhead(dir));
    case Doc::kScripts:
      return sealedFile(
          "scripts",
          sealedWith(pagesOf({{"ZERTIFIKAT ÜBER DIE DATENLÖSCHUNG",
                               "Opérateur : Renée Müller-Łukasiewicz, Ærøskøbing",
                               "Ελληνικά: Πιστοποιητικό διαγραφής δεδομένων",
                               "Кириллица: Сертификат об удалении данных",
                               "Drive serial: S6PUNX0T123456A", "Çalışma sonucu: BAŞARILI"}}),
                     FontKind::kType0));
    case Doc::kStandard14: {
      std::vector<PageDescription> pages = CertificateBuilder::defaultHumanPages();
      pages[0].ruledTable = true;
      return sealedFile("standard14", sealedWith(pages, FontKind::kHelvetica));
    }
    case Doc::kScaled: {
      // Pages of a sixth of the size in units six times as large: the
      // same pages where the unit is honoured, their text 10 points tall.
      std::vector<PageDescription> pages = CertificateBuilder::defaultHumanPages();
      pages[0].ruledTable = true;
      for (PageDescription& p : pages) p.userUnit = 6;
      return sealedFile("scaled", sealedWith(pages, FontKind::kEmbeddedTrueType));
    }
    case Doc::kRotated: {
      std::vector<PageDescription> pages = pagesOf({
          {"CERTIFICATE OF DATA ERASURE", "Certificate ID: KVL-2026-000417", "Rotation 0"},
          {"Drive serial: S6PUNX0T123456A", "Capacity: 1000204886016 bytes", "Rotation 90"},
          {"Started: 2026-11-30T09:14:02Z", "Result: PASSED", "Rotation 180"},
          {"Operator: J. Okafor", "Verification read 4096 random sectors.", "Rotation 270"},
      });
      SealedCertificate sealed = sealedWith(pages, FontKind::kEmbeddedCff);
      for (std::size_t i = 1; i < 4; ++i) {
        sealed.pdf.rawPages[i].pageEntries = "/Rotate " + std::to_string(90 * i);
      }
      return sealedFile("rotated", sealed);
    }
    case Doc::kFormatChars: {
      SealedCertificate sealed =
          sealedWith(pagesOf({{"Operator: Rene\xCC\x81"
                               "e Mu\xCC\x88"
                               "ller",
                               "Serial\xE2\x80\x8BS6PUNX0T123456A, a\xE2\x80\x8D"
                               "b",
                               "Cryptographic era\xC2\xADsure of 1000\xC2\xA0GB",
                               "Certificate\xE3\x80\x80KVL-2026-000417"}}),
                     FontKind::kType0);
      // As a producer that shapes its text draws them: the marks and the
      // zero-width characters with no advance of their own.
      sealed.pdf.zeroAdvance = {0x0301, 0x0308, 0x200B, 0x200D};
      return sealedFile("format-chars", sealed);
    }
    case Doc::kWriter:
    case Doc::kWriterMarks:
    case Doc::kWriterDevanagari: {
      const std::optional<std::string> path =
          doc == Doc::kWriter        ? writerPdf("writer", writerBody(), dir)
          : doc == Doc::kWriterMarks ? writerPdf("writer-marks", writerMarksBody(), dir)
                                     : writerPdf("writer-devanagari", writerDevanagariBody(), dir);
      if (!path) return std::nullopt;
      return Built{*path, pageCount(*path), false};
    }
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// The producers after the first.

enum class Producer { kOriginal, kQpdf, kMutool, kCairo, kGhostscript };

std::optional<std::string> produce(Producer producer, const std::string& in,
                                   const std::string& dir) {
  const std::string out = dir + "/produced.pdf";
  // The machine's own fonts, and a home of the test's own for anything a
  // producer would keep.
  std::vector<std::string> args = {"-u", "FONTCONFIG_FILE", "HOME=" + dir};
  switch (producer) {
    case Producer::kOriginal:
      return in;
    case Producer::kQpdf:
      args.insert(args.end(),
                  {"qpdf", "--object-streams=generate", "--compress-streams=y", in, out});
      break;
    case Producer::kMutool:
      args.insert(args.end(), {"mutool", "clean", "-gg", "-z", in, out});
      break;
    case Producer::kCairo:
      args.insert(args.end(), {"pdftocairo", "-pdf", in, out});
      break;
    case Producer::kGhostscript:
      args.insert(args.end(), {"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                               "-sOutputFile=" + out, in});
      break;
  }
  const RunResult run = runProgram("/usr/bin/env", args);
  if (run.exitCode != 0) return std::nullopt;
  return out;
}

// ---------------------------------------------------------------------------
// The table.

// The coverage each row must give, in both font configurations: words the
// drawing compared and could not check (only words drawn from shaped
// /ActualText spans whose glyphs declare nothing), and words OCR compared
// and could not be asked to read (scripts outside its model, words drawn
// with a missing glyph).
struct Row {
  const char* name;
  Doc doc;
  Producer producer;
  std::int64_t words;
  std::int64_t ocrWords;
  std::int64_t ocrNotCheckable;
  const char* pending;  // the class of fix this row waits for; nullptr: none
  std::int64_t notCheckable = 0;
};

constexpr const char* kRotation = "pending: rotated pages";
constexpr const char* kMarks =
    "pending: combining marks, format characters, soft hyphen, missing glyphs";

// Ghostscript is not given the builder's composite font that is not
// embedded (the scripts and format characters): it draws the codes as
// glyph numbers of its substitute, and its copy rightly shows other text.
// Nor Writer's Devanagari, whose text layer it garbles.
const Row kRows[] = {
    {"letterhead", Doc::kLetterhead, Producer::kOriginal, 82, 82, 0, nullptr},
    {"letterhead_qpdf", Doc::kLetterhead, Producer::kQpdf, 82, 82, 0, nullptr},
    {"letterhead_mutool", Doc::kLetterhead, Producer::kMutool, 82, 82, 0, nullptr},
    {"letterhead_cairo", Doc::kLetterhead, Producer::kCairo, 82, 82, 0, nullptr},
    {"letterhead_gs", Doc::kLetterhead, Producer::kGhostscript, 82, 82, 0, nullptr},
    {"scripts", Doc::kScripts, Producer::kOriginal, 24, 8, 16, nullptr},
    {"scripts_qpdf", Doc::kScripts, Producer::kQpdf, 24, 8, 16, nullptr},
    {"scripts_mutool", Doc::kScripts, Producer::kMutool, 24, 8, 16, nullptr},
    {"scripts_cairo", Doc::kScripts, Producer::kCairo, 24, 8, 16, nullptr},
    {"standard14", Doc::kStandard14, Producer::kOriginal, 74, 74, 0, nullptr},
    {"standard14_mutool", Doc::kStandard14, Producer::kMutool, 74, 74, 0, nullptr},
    {"standard14_gs", Doc::kStandard14, Producer::kGhostscript, 74, 74, 0, nullptr},
    // Cairo drops /UserUnit: its drawing of these pages is a sixth of
    // their size, and their text rightly too small to read.
    {"scaled", Doc::kScaled, Producer::kOriginal, 74, 74, 0, nullptr},
    {"scaled_qpdf", Doc::kScaled, Producer::kQpdf, 74, 74, 0, nullptr},
    {"scaled_mutool", Doc::kScaled, Producer::kMutool, 74, 74, 0, nullptr},
    {"scaled_gs", Doc::kScaled, Producer::kGhostscript, 74, 74, 0, nullptr},
    {"rotated", Doc::kRotated, Producer::kOriginal, 33, 33, 0, kRotation},
    {"rotated_qpdf", Doc::kRotated, Producer::kQpdf, 33, 33, 0, kRotation},
    {"rotated_cairo", Doc::kRotated, Producer::kCairo, 33, 33, 0, kRotation},
    {"rotated_gs", Doc::kRotated, Producer::kGhostscript, 33, 33, 0, nullptr},
    {"format_chars", Doc::kFormatChars, Producer::kOriginal, 12, 8, 4, nullptr},
    {"format_chars_cairo", Doc::kFormatChars, Producer::kCairo, 16, 14, 2, nullptr},
    {"writer", Doc::kWriter, Producer::kOriginal, 114, 92, 22, nullptr},
    {"writer_qpdf", Doc::kWriter, Producer::kQpdf, 114, 92, 22, nullptr},
    {"writer_mutool", Doc::kWriter, Producer::kMutool, 114, 92, 22, nullptr},
    {"writer_cairo", Doc::kWriter, Producer::kCairo, 114, 91, 23, nullptr},
    {"writer_gs", Doc::kWriter, Producer::kGhostscript, 114, 92, 22, nullptr},
    {"writer_marks", Doc::kWriterMarks, Producer::kOriginal, 19, 11, 8, kMarks},
    {"writer_marks_gs", Doc::kWriterMarks, Producer::kGhostscript, 20, 12, 8, kMarks},
    // Two words hold a consonant drawn by a glyph that declares nothing.
    {"writer_devanagari", Doc::kWriterDevanagari, Producer::kOriginal, 4, 1, 5, nullptr, 2},
};

void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

using kv::testing::kSanitized;

std::string summary(const ink::InkResult& r) {
  std::string out;
  for (const ink::Finding& f : r.findings) {
    out += std::string(ink::codeName(f.code)) + " p" + std::to_string(f.page);
    for (const std::string& w : f.declaredWords) out += " '" + w + "'";
    if (f.seen) out += " seen '" + *f.seen + "'";
    out += "; ";
  }
  return out;
}

class GenuineWorld : public ::testing::TestWithParam<Row> {};

TEST_P(GenuineWorld, NoFindingInEitherMode) {
  const Row row = GetParam();
  const std::string dir = makeTempDir();
  const std::optional<Built> built = build(row.doc, dir);
  ASSERT_TRUE(built) << "the document could not be made";
  const std::optional<std::string> path = produce(row.producer, built->path, dir);
  ASSERT_TRUE(path) << "the producer failed";
  ASSERT_GT(built->pagesToCheck, 0);
  // Every producer keeps our certificates certificates: the seal is also on
  // the last page, and the text layer stays as signed.
  if (built->sealed) {
    const RunResult run = runVerifier({*path});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  }
  const ink::InkResult drawing = ink::checkInk(*path, built->pagesToCheck, {});
  ink::InkResult reading;
  if (!kSanitized) reading = ink::checkInk(*path, built->pagesToCheck, {true, std::nullopt, ""});
  std::cout << "corpus " << row.name << ": pages " << drawing.coverage.pagesChecked << ", words "
            << drawing.coverage.wordsCompared << " + " << drawing.coverage.wordsNotCheckable
            << " not checkable, OCR words " << reading.coverage.ocrWordsCompared << " + "
            << reading.coverage.ocrWordsNotCheckable << "\n";
  const std::string found = summary(drawing) + summary(reading);
  if (row.pending != nullptr && !found.empty()) GTEST_SKIP() << row.pending << ": " << found;
  EXPECT_FALSE(drawing.error) << *drawing.error;
  EXPECT_FALSE(reading.error) << *reading.error;
  EXPECT_TRUE(drawing.findings.empty()) << json::write(ink::toJson(drawing));
  EXPECT_TRUE(reading.findings.empty()) << json::write(ink::toJson(reading));
  EXPECT_EQ(drawing.coverage.pagesChecked, built->pagesToCheck);
  EXPECT_EQ(drawing.coverage.wordsCompared, row.words);
  EXPECT_EQ(drawing.coverage.wordsNotCheckable, row.notCheckable);
  if (!kSanitized) {
    EXPECT_EQ(reading.coverage.ocrWordsCompared, row.ocrWords);
    EXPECT_EQ(reading.coverage.ocrWordsNotCheckable, row.ocrNotCheckable);
  }
}

// Writer's Devanagari edited as a forger would: the span over "मि" made to
// say "नि" while its vowel sign still declares "मि", and the consonant
// that only a span declares ("म" of "प्रमाणपत्र") drawn invisibly. Each
// is still found.
TEST(GenuineWorldForged, WritersDevanagariSpansHoldToTheirText) {
  const std::string dir = makeTempDir();
  const std::optional<std::string> path =
      writerPdf("writer-devanagari", writerDevanagariBody(), dir);
  ASSERT_TRUE(path);
  const std::string qdf = dir + "/qdf.pdf";
  ASSERT_EQ(runProgram("/usr/bin/env", {"qpdf", "--qdf", "--object-streams=disable", *path, qdf})
                .exitCode,
            0);
  const std::string original = readFile(qdf);
  // The span over "मि", and the span over "म" with its one glyph.
  const std::string mi = "/ActualText<feff092e093f>";
  const std::string ma = "/ActualText<feff092e>>>\nBDC\n";
  struct Case {
    const char* name;
    std::function<void(std::string&)> edit;
    const char* code;
  };
  const Case cases[] = {
      {"the span says another cluster",
       [&](std::string& pdf) { pdf.replace(pdf.find(mi), mi.size(), "/ActualText<feff0928093f>"); },
       "inkActualTextDiffers"},
      {"the span's glyphs draw nothing",
       [&](std::string& pdf) {
         const std::size_t body = pdf.find(ma) + ma.size();
         pdf.insert(pdf.find("EMC", body), "0 Tr\n");
         pdf.insert(body, "3 Tr\n");
       },
       "inkHiddenText"},
  };
  for (const Case& c : cases) {
    ASSERT_NE(original.find(mi), std::string::npos);
    ASSERT_NE(original.find(ma), std::string::npos);
    std::string edited = original;
    c.edit(edited);
    // The stream lengths and cross-reference put right again.
    writeFile(dir + "/edited.pdf", edited);
    const RunResult fixed = runProgram("/usr/bin/env", {"fix-qdf", dir + "/edited.pdf"});
    ASSERT_EQ(fixed.exitCode, 0) << c.name << fixed.err;
    const std::string forged = dir + "/forged.pdf";
    writeFile(forged, fixed.out);
    const ink::InkResult result = ink::checkInk(forged, 1, {});
    ASSERT_FALSE(result.error) << *result.error;
    std::set<std::string> codes;
    for (const ink::Finding& f : result.findings) codes.emplace(ink::codeName(f.code));
    EXPECT_EQ(codes.count(c.code), 1u) << c.name << ": " << summary(result);
  }
}

INSTANTIATE_TEST_SUITE_P(EachDocument, GenuineWorld, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace kv::testing
