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

}  // namespace kv::testing::hostile
