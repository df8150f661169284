// Malformed and hostile certificate files, built from the fixture builder and
// the PDF writer, or by damaging the bytes of a genuine certificate. Shared by
// the end-to-end table (hostile_test.cpp) and the fuzz seed writer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "support/certificate.h"
#include "support/pdf_writer.h"

namespace kv::testing::hostile {

inline const SealedCertificate& genuineCertificate() {
  static const SealedCertificate sealed = CertificateBuilder{}.seal();
  return sealed;
}

inline std::string genuineBytes() { return writePdf(genuineCertificate().pdf); }

// A one-pixel greyscale PNG and GIF.
inline std::string pngImage() {
  static constexpr char kPng[] =
      "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00"
      "\x00\x01\x08\x00\x00\x00\x00\x3A\x7E\x9B\x55\x00\x00\x00\x0A\x49\x44\x41\x54\x78\x9C\x63"
      "\x60\x00\x00\x00\x02\x00\x01\x48\xAF\xA4\x71\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60"
      "\x82";
  return std::string(kPng, sizeof kPng - 1);
}

inline std::string gifImage() {
  static constexpr char kGif[] =
      "\x47\x49\x46\x38\x39\x61\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF\x00\x00\x00\x21\xF9\x04"
      "\x01\x00\x00\x00\x00\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B";
  return std::string(kGif, sizeof kGif - 1);
}

// `bytes` without its last `count` bytes.
inline std::string cutEnd(const std::string& bytes, std::size_t count) {
  return bytes.substr(0, bytes.size() > count ? bytes.size() - count : 0);
}

// Every offset in the cross-reference table replaced by one that points
// nowhere useful, the table itself left in place.
inline std::string withDamagedOffsets(std::string bytes) {
  const std::size_t table = bytes.rfind("\nxref\n");
  std::size_t at = bytes.find(" 00000 n \n", table);
  while (at != std::string::npos && at >= 10) {
    bytes.replace(at - 10, 10, "0000000007");
    at = bytes.find(" 00000 n \n", at + 1);
  }
  return bytes;
}

// The "xref" keyword and the startxref offset both broken.
inline std::string withBrokenTable(std::string bytes) {
  const std::size_t table = bytes.rfind("\nxref\n");
  bytes.replace(table + 1, 4, "xfer");
  const std::size_t start = bytes.rfind("startxref\n");
  bytes.replace(start + 10, 1, "9");
  return bytes;
}

// A PDF string literal holding `text` in UTF-16BE with its byte-order mark,
// as a hexadecimal string, followed by `extraHexDigits` verbatim.
inline std::string utf16HexString(std::string_view asciiText, std::string_view extraHexDigits) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = "<FEFF";
  for (char c : asciiText) {
    const auto u = static_cast<unsigned char>(c);
    out += "00";
    out += kHex[u >> 4];
    out += kHex[u & 0xF];
  }
  return out + std::string(extraHexDigits) + ">";
}

// The genuine certificate's Subject with an extra member of `padding` bytes.
inline std::string subjectWithPadding(std::size_t padding) {
  const SealedCertificate& sealed = genuineCertificate();
  std::string subject = subjectFor(sealed);
  subject.pop_back();  // the closing brace
  return subject + ",\"padding\":\"" + std::string(padding, 'A') + "\"}";
}

inline std::string nested(std::size_t depth, std::string_view open, std::string_view close) {
  std::string text;
  text.reserve(depth * (open.size() + close.size()));
  for (std::size_t i = 0; i < depth; ++i) text += open;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

// A sealed certificate with `humanPages` human pages of one short line each.
inline SealedCertificate manyPages(std::size_t humanPages) {
  CertificateBuilder builder;
  builder.humanPages.clear();
  for (std::size_t i = 0; i < humanPages; ++i) {
    builder.humanPages.push_back(
        PageDescription{{"Page " + std::to_string(i + 1) + " of the record"}, false, {}});
  }
  return builder.seal();
}

// A sealed certificate whose `humanPages` human pages hold 1,000 lines of 100
// characters each (about 100 kB a page), all of it carried in the manifest.
// The printed manifest block is cut to its first 100 lines, as a page layout
// would cut it, so the machine-readable page stays readable.
inline SealedCertificate largeText(std::size_t humanPages) {
  const std::string pattern = "ERASED SECTOR RANGE 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ ";
  std::string line;
  while (line.size() < 100) line += pattern;
  line.resize(100);
  CertificateBuilder builder;
  builder.humanPages.assign(humanPages,
                            PageDescription{std::vector<std::string>(1000, line), false, {}});
  SealedCertificate sealed = builder.seal();
  std::vector<std::string>& printed = sealed.pdf.pages.back().lines;
  std::size_t block = 0;
  while (block < printed.size() && !printed[block].ends_with("exact signed bytes)")) ++block;
  std::size_t next = block + 1;
  while (next < printed.size() && !printed[next].starts_with("ECDSA P-256 SIGNATURE")) ++next;
  if (next - block > 101) {
    printed.erase(printed.begin() + static_cast<std::ptrdiff_t>(block + 101),
                  printed.begin() + static_cast<std::ptrdiff_t>(next));
  }
  return sealed;
}

// A raw stream object body.
inline std::string streamBody(const std::string& dictionary, const std::string& data) {
  return "<< " + dictionary + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

// `pages` pages whose first draws a form that draws the next form ten times,
// nine forms deep, the last showing a word: a few hundred bytes that take a
// billion words, and as much memory, to interpret.
inline PdfDescription contentBomb(std::size_t pages) {
  PdfDescription pdfDescription;
  pdfDescription.pages.assign(pages, PageDescription{{"A page"}, false, {}});
  const std::string box = "/Type /XObject /Subtype /Form /BBox [0 0 600 800] ";
  pdfDescription.extraObjects = {
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
      streamBody(box + "/Resources << /Font << /F 1 0 R >> >>",
                 "BT /F 10 Tf 10 10 Td (word) Tj ET"),
  };
  constexpr int kLevels = 9;
  for (int level = 1; level <= kLevels; ++level) {
    std::string draws;
    for (int i = 0; i < 10; ++i) draws += "/X Do ";
    const std::string below = std::to_string(level + 1);  // the object numbers start at 1
    pdfDescription.extraObjects.push_back(
        streamBody(box + "/Resources << /XObject << /X " + below + " 0 R >> >>", draws));
  }
  pdfDescription.rawPages[0].contentPrefix = "/Bomb Do";
  pdfDescription.rawPages[0].xObjects = " /Bomb " + std::to_string(kLevels + 2) + " 0 R";
  return pdfDescription;
}

// The genuine certificate with a text field on its first page whose form
// refers to itself: the field is its own parent and its own kid, and each of
// nine levels of fields below it names the next ten times over, so that
// building the form's field tree never ends.
inline PdfDescription selfReferringFormField() {
  PdfDescription pdfDescription = genuineCertificate().pdf;
  constexpr int kLevels = 9;
  pdfDescription.extraObjects.push_back(
      "<< /Type /Annot /Subtype /Widget /Rect [0 0 10 10] /FT /Tx /T (field) /V (value) "
      "/Parent 1 0 R /Kids [1 0 R 2 0 R] >>");
  for (int level = 1; level <= kLevels; ++level) {
    std::string kids;
    const std::string below = std::to_string(level + 2);  // the object numbers start at 1
    for (int i = 0; i < 10 && level < kLevels; ++i) kids += below + " 0 R ";
    pdfDescription.extraObjects.push_back("<< /FT /Tx /T (f" + std::to_string(level) +
                                          ") /Parent 1 0 R /Kids [1 0 R " + kids + "] >>");
  }
  pdfDescription.rawPages[0].annots = "[1 0 R]";
  pdfDescription.acroForm = "<< /Fields [1 0 R] >>";
  return pdfDescription;
}

// The genuine certificate with its cross-reference table broken, so that
// poppler rebuilds it from the objects it finds, and one more object whose
// number, read into 32 bits, asks for a table of ten million entries (some 400 MB).
inline std::string hugeObjectNumber() {
  std::string bytes = withBrokenTable(genuineBytes());
  const std::size_t table = bytes.rfind("\nxfer\n");
  bytes.insert(table + 1, "30074771072 0 obj\n(far away)\nendobj\n");
  return bytes;
}

}  // namespace kv::testing::hostile
