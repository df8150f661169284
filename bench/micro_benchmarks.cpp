// The text work of a run on large inputs: canon-1 of 1 MB of page text,
// reading a 1 MB block back from the machine-readable page, the missing-values
// advisory over 1,000 fields and two 1 MB texts, and the manifest listing of
// 1,000 fields. Each reports the bytes it reads per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "page/canon.h"
#include "page/missing_values.h"
#include "report/listing.h"
#include "report/report.h"
#include "seal/base64.h"
#include "seal/printed_block.h"
#include "support/certificate.h"

namespace {

constexpr std::size_t kMegabyte = 1 << 20;
constexpr int kFields = 1000;

// Lines of about 100 bytes of prose, mostly ASCII with some accents, dashes
// and a ligature, as certificate pages carry.
std::string prose(std::size_t bytes, unsigned seed) {
  static const char* const kWords[] = {"sector",    "erasure",   "verified", "cryptographic",
                                       "Müller",    "café",      "key",      "—",
                                       "destroyed", "firmware",  "25 °C",    "block",
                                       "Ångström",  "sanitised", "ﬁle",      "naïve"};
  std::string text;
  text.reserve(bytes + 128);
  std::size_t lineStart = 0;
  unsigned state = seed * 2654435761u + 1;
  while (text.size() < bytes) {
    state = state * 1103515245u + 12345u;
    text += kWords[(state >> 16) % (sizeof kWords / sizeof kWords[0])];
    if (text.size() - lineStart > 96) {
      text += '\n';
      lineStart = text.size();
    } else {
      text += ' ';
    }
  }
  return text;
}

// The manifest value of field i: long enough to be looked for, and printed
// on the page.
std::string valueOf(int i) { return "S6PUNX0T" + std::to_string(100000 + i * 7) + "A"; }

kv::manifest::Manifest manifestWith(int fields, const std::string& pageText) {
  kv::manifest::Manifest manifest;
  // Keys in reverse order, so the sort has work to do.
  for (int i = fields - 1; i >= 0; --i) {
    manifest.fields.emplace_back("drive" + std::to_string(10000 + i) + "Serial", valueOf(i));
  }
  manifest.fields.emplace_back("pageCanonicalText", pageText);
  return manifest;
}

void BM_CanonicalisePageText(benchmark::State& state) {
  const std::string text = prose(kMegabyte, 1);
  for (auto _ : state) benchmark::DoNotOptimize(kv::page::canonicalisePageText(text));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_CanonicalisePageText)->Unit(benchmark::kMillisecond);

void BM_ReadPrintedBlock(benchmark::State& state) {
  // A machine-readable page whose manifest block is 1 MB of Base64.
  std::vector<std::uint8_t> manifest(kMegabyte * 3 / 4);
  for (std::size_t i = 0; i < manifest.size(); ++i)
    manifest[i] = static_cast<std::uint8_t>(i * 131);
  const kv::testing::PageDescription page = kv::testing::machinePage(
      kv::seal::encodeBase64(manifest), std::string(96, 'M') + "==", std::string(88, 'K') + "=",
      "679C 81FF F14F 2D8C 8CD0 8293 7456 0146 688F 5058 0E52 D890 BD50 2780 6102 29C7",
      std::string(64, 'f'));
  std::string text;
  for (const std::string& line : page.lines) text += line + "\n";
  for (auto _ : state) {
    benchmark::DoNotOptimize(kv::seal::readPrintedBlock(kv::seal::kManifestSuffix, text));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ReadPrintedBlock)->Unit(benchmark::kMillisecond);

void BM_MissingSignedValues(benchmark::State& state) {
  // The signed text carries every value; the page lost every other one.
  std::string signedText = prose(kMegabyte, 2);
  std::string declared = signedText;
  for (int i = 0; i < kFields; ++i) {
    signedText += valueOf(i);
    if (i % 2 == 0) declared += valueOf(i);
  }
  signedText = kv::page::canonicalisePageText(signedText);
  declared = kv::page::canonicalisePageText(declared);
  const kv::manifest::Manifest manifest = manifestWith(kFields, signedText);
  std::size_t found = 0;
  for (auto _ : state) {
    const std::vector<std::string> missing =
        kv::page::missingSignedValues(signedText, declared, manifest);
    found = missing.size();
    benchmark::DoNotOptimize(missing.data());
  }
  state.counters["missing"] = static_cast<double>(found);
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(signedText.size() + declared.size()));
}
BENCHMARK(BM_MissingSignedValues)->Unit(benchmark::kMillisecond);

void BM_PrintManifestListing(benchmark::State& state) {
  const std::string pageText = kv::page::canonicalisePageText(prose(kMegabyte, 3));
  const kv::manifest::Manifest manifest = manifestWith(kFields, pageText);
  std::int64_t bytes = 0;
  for (const auto& [key, value] : manifest.fields) {
    bytes += static_cast<std::int64_t>(key.size() + value.size());
  }
  const bool showPageText = state.range(0) != 0;
  for (auto _ : state) {
    kv::report::Report report;
    kv::report::printManifestListing(report, manifest, showPageText);
    benchmark::DoNotOptimize(report.text.data());
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_PrintManifestListing)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("showPageText")
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
