// Writes the benchmark's certificates, built the way the tests build theirs.
// Usage: kv_bench_inputs <directory>
//        kv_bench_inputs --batch N <directory>
//        kv_bench_inputs --copies N <directory>
//
//   pages-3.pdf     the stock certificate: two human pages and the record page
//   pages-100.pdf   a fleet certificate, one drive per page: 99 human pages
//                   and the record printed over the pages it fills
//   pages-1000.pdf  the same with 999 human pages
//   pages-10000.pdf the same with 9,999 human pages
// (so the last three have somewhat more pages than their names say)
//   text-1mb.pdf    two human pages whose text is 1 MB together
//
// With --batch, N stock certificates instead, cert-0001.pdf and on, each with
// its own certificate ID and drive serial (so no two files have the same
// content), for the batch benchmark.
//
// With --copies, N copies of one stock certificate, each made distinct by a
// comment line after its %%EOF ("%copy 123"), which no reader takes for
// content: distinct files for the batch's memory benchmark at a fraction of
// the cost of sealing each. They go 1,000 to a folder, c0000/c0000001.pdf and
// on, and their paths one per line to standard output.
//
// Every file is a genuine certificate: the verifier runs every check on it
// and passes, so the timings cover the whole report.
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "support/certificate.h"
#include "support/run_binary.h"

using namespace kv::testing;

namespace {

std::string padded(int value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

// One drive per page, with the values a fleet certificate prints and signs.
CertificateBuilder fleet(int humanPages) {
  CertificateBuilder cert;
  cert.humanPages.clear();
  for (int i = 1; i <= humanPages; ++i) {
    const std::string n = padded(i, 4);
    const std::string serial = "S6PUNX0T" + padded(100000 + i * 7, 6) + "A";
    PageDescription page;
    page.lines = {
        "CERTIFICATE OF DATA ERASURE \u2014 DRIVE " + std::to_string(i) + " OF " +
            std::to_string(humanPages),
        "Certificate ID: KVL-2026-" + padded(417000 + i, 6),
        "Drive model: Samsung SSD 870 EVO 1TB",
        "Drive serial: " + serial,
        "Capacity: 1000204886016 bytes",
        "Method: NIST SP 800-88 Rev. 1 Purge (cryptographic erase)",
        "Started: 2026-11-30T09:14:02Z",
        "Completed: 2026-11-30T09:15:47Z",
        "Result: PASSED",
        "Operator: J. Okafor, Zürich site, bay " + std::to_string(i % 24 + 1),
        "The drive's media encryption key was replaced and the previous key destroyed.",
        "Verification read 4096 random sectors after erasure; none held prior data.",
        "This page describes drive " + n + " and no other.",
    };
    cert.humanPages.push_back(std::move(page));
    cert.fieldChanges.emplace_back("drive" + n + "Serial", serial);
    cert.fieldChanges.emplace_back("drive" + n + "Result", "PASSED");
  }
  return cert;
}

// Prose-like lines of about 100 bytes, mostly ASCII with the accents, dashes
// and degree signs a real certificate carries, until `bytes` are written.
std::vector<std::string> proseLines(std::size_t bytes, int seed) {
  static const char* const kWords[] = {"sector",    "erasure",   "verified", "cryptographic",
                                       "Müller",    "café",      "key",      "—",
                                       "destroyed", "firmware",  "25 °C",    "block",
                                       "Ångström",  "sanitised", "NVMe",     "naïve"};
  std::vector<std::string> lines;
  std::size_t written = 0;
  unsigned state = static_cast<unsigned>(seed) * 2654435761u + 1;
  while (written < bytes) {
    std::string line = "Line " + std::to_string(lines.size() + 1) + ":";
    while (line.size() < 96) {
      state = state * 1103515245u + 12345u;
      line += ' ';
      line += kWords[(state >> 16) % (sizeof kWords / sizeof kWords[0])];
    }
    written += line.size() + 1;
    lines.push_back(std::move(line));
  }
  return lines;
}

// The certificate with its machine-readable record printed over as many
// pages as a printer would need, `kRecordLines` lines a page, as the issuer
// lays out a large record; the manifest states the resulting page count.
// (One page holding a megabyte of Base64 would measure the PDF library's
// layout of one enormous page instead of the reading of a document.)
PdfDescription withPaginatedRecord(CertificateBuilder cert) {
  constexpr std::size_t kRecordLines = 60;
  const std::size_t human = cert.humanPages.size();
  std::size_t recordPages = 1;
  for (;;) {
    cert.fieldChanges.emplace_back("documentPageCount", std::to_string(human + recordPages));
    SealedCertificate sealed = cert.seal();
    const std::vector<std::string> lines = sealed.pdf.pages.back().lines;
    const std::size_t needed = (lines.size() + kRecordLines - 1) / kRecordLines;
    if (needed == recordPages) {
      sealed.pdf.pages.pop_back();
      for (std::size_t at = 0; at < lines.size(); at += kRecordLines) {
        PageDescription page;
        page.lines.assign(
            lines.begin() + static_cast<std::ptrdiff_t>(at),
            lines.begin() + static_cast<std::ptrdiff_t>(std::min(at + kRecordLines, lines.size())));
        sealed.pdf.pages.push_back(std::move(page));
      }
      return sealed.pdf;
    }
    cert.fieldChanges.pop_back();
    recordPages = needed;
  }
}

CertificateBuilder largeText(std::size_t bytes) {
  CertificateBuilder cert;
  cert.humanPages.resize(2);
  cert.humanPages[0].lines = proseLines(bytes / 2, 1);
  cert.humanPages[1].lines = proseLines(bytes - bytes / 2, 2);
  return cert;
}

// The stock three-page certificate for drive `i` of a batch.
CertificateBuilder batchMember(int i) {
  CertificateBuilder cert;
  const std::string id = "KVL-2026-" + padded(i, 6);
  const std::string serial = "S6PUNX0T" + padded(i, 6) + "A";
  cert.humanPages[0].lines[1] = "Certificate ID: " + id;
  cert.humanPages[0].lines[3] = "Drive serial: " + serial;
  cert.fieldChanges.emplace_back("certificateId", id);
  cert.fieldChanges.emplace_back("driveSerial", serial);
  return cert;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--batch") {
    const int count = std::atoi(argv[2]);
    if (count < 1) {
      std::cerr << "kv_bench_inputs: --batch needs a positive count\n";
      return 2;
    }
    for (int i = 1; i <= count; ++i) {
      writeFile(std::string(argv[3]) + "/cert-" + padded(i, 4) + ".pdf",
                writePdf(batchMember(i).seal().pdf));
    }
    return 0;
  }
  if (argc == 4 && std::string(argv[1]) == "--copies") {
    const long count = std::atol(argv[2]);
    if (count < 1) {
      std::cerr << "kv_bench_inputs: --copies needs a positive count\n";
      return 2;
    }
    const std::string stock = writePdf(CertificateBuilder{}.seal().pdf);
    for (long i = 1; i <= count; ++i) {
      const std::string folder =
          std::string(argv[3]) + "/c" + padded(static_cast<int>(i / 1000), 4);
      const std::string path = folder + "/c" + padded(static_cast<int>(i), 7) + ".pdf";
      if (i == 1 || i % 1000 == 0) std::filesystem::create_directories(folder);
      writeFile(path, stock + "%copy " + std::to_string(i) + "\n");
      std::cout << path << '\n';
    }
    return 0;
  }
  if (argc != 2) {
    std::cerr << "usage: kv_bench_inputs <directory>\n"
                 "       kv_bench_inputs --batch N <directory>\n"
                 "       kv_bench_inputs --copies N <directory>\n";
    return 2;
  }
  const std::string dir = argv[1];
  writeFile(dir + "/pages-3.pdf", writePdf(CertificateBuilder{}.seal().pdf));
  writeFile(dir + "/pages-100.pdf", writePdf(withPaginatedRecord(fleet(99))));
  writeFile(dir + "/pages-1000.pdf", writePdf(withPaginatedRecord(fleet(999))));
  writeFile(dir + "/pages-10000.pdf", writePdf(withPaginatedRecord(fleet(9999))));
  writeFile(dir + "/text-1mb.pdf", writePdf(largeText(1 << 20).seal().pdf));
  return 0;
}
