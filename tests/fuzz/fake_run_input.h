// The input format of the whole-run target over an in-memory document, shared
// with the tool that writes its seeds.
//
// Layout: four bytes (switches, then the annotated, absent-page and
// absent-text masks of the first eight pages), then parts separated by 0x1E:
// the Subject text, the manifest bytes, the expected fingerprint, and one part
// per page text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace kv::fuzz {

struct FakeRunInput {
  enum Switch : std::uint8_t {
    kSign = 1 << 0,            // sign the manifest part with a test key
    kMachinePage = 1 << 1,     // with kSign: append the printed record as the last page
    kSubjectSeal = 1 << 2,     // with kSign: the Subject carries the seal
    kOtherKey = 1 << 3,        // sign with the second test key
    kShowPageText = 1 << 4,    // pass --show-page-text
    kExpect = 1 << 5,          // pass --expect-fingerprint with the fingerprint part
    kSubjectNotText = 1 << 6,  // without kSubjectSeal: a Subject that is not a text
    kSubjectAbsent = 1 << 7,   // without kSubjectSeal: no Subject at all
  };
  std::uint8_t switches = 0;
  std::uint8_t annotated = 0;
  std::uint8_t absentPages = 0;
  std::uint8_t absentTexts = 0;
  std::string subject;
  std::string manifest;
  std::string fingerprint;
  std::vector<std::string> pages;

  static constexpr std::size_t kMaxPages = 64;  // keeps one run short

  std::string encode() const {
    std::string bytes{static_cast<char>(switches), static_cast<char>(annotated),
                      static_cast<char>(absentPages), static_cast<char>(absentTexts)};
    std::vector<std::string> parts = {subject, manifest, fingerprint};
    parts.insert(parts.end(), pages.begin(), pages.end());
    return bytes + joinParts(parts);
  }

  static FakeRunInput decode(const std::uint8_t* data, std::size_t size) {
    FakeRunInput input;
    std::uint8_t* fixed[] = {&input.switches, &input.annotated, &input.absentPages,
                             &input.absentTexts};
    std::size_t used = 0;
    for (std::uint8_t* field : fixed) {
      if (used < size) *field = data[used++];
    }
    std::vector<std::string> parts = splitParts(data + used, size - used);
    parts.resize(std::max<std::size_t>(parts.size(), 3));
    input.subject = std::move(parts[0]);
    input.manifest = std::move(parts[1]);
    input.fingerprint = std::move(parts[2]);
    for (std::size_t i = 3; i < parts.size() && input.pages.size() < kMaxPages; ++i) {
      input.pages.push_back(std::move(parts[i]));
    }
    return input;
  }
};

}  // namespace kv::fuzz
