// Seal location and decoding over an in-memory document.
//
// Input: parts separated by 0x1E. The first part is the Subject text (or, in
// its first byte, a switch: 0x00 absent, 0x01 not a text); the others are page
// texts (at least two pages, the machine-readable page last).
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>

#include "fuzz/fuzz_support.h"
#include "seal/base64.h"
#include "seal/seal.h"
#include "support/fake_pdf_source.h"

namespace {

using kv::fuzz::require;

bool hasAsciiWhiteSpace(const std::string& text) {
  return text.find_first_of(" \t\n\r\f\v") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts = kv::fuzz::splitParts(data, size);
  kv::testing::FakePdfSource document;
  const std::string& subject = parts[0];
  if (subject.size() == 1 && subject[0] == '\x00') {
    document.subjectAttribute = {kv::seal::SubjectAttribute::Kind::kAbsent, {}};
  } else if (subject.size() == 1 && subject[0] == '\x01') {
    document.subjectAttribute = {kv::seal::SubjectAttribute::Kind::kNotText, {}};
  } else {
    document.setSubject(subject);
  }
  for (std::size_t i = 1; i < parts.size(); ++i) {
    document.pages.push_back(kv::testing::FakePage{true, parts[i], 0});
  }
  while (document.pages.size() < 2) {
    document.pages.insert(document.pages.begin(), kv::testing::FakePage{});
  }

  const kv::seal::Seal seal = kv::seal::locateSeal(document);
  if (seal.source == kv::seal::SealSource::kFromAttributes) {
    require(document.subjectAttribute.kind == kv::seal::SubjectAttribute::Kind::kText &&
                subject.starts_with(kv::seal::kSealPrefix),
            "an attribute seal comes from a Subject text with the exact prefix");
    require(kv::seal::parseAttributeSeal(subject).has_value(),
            "the attribute seal is what parseAttributeSeal accepts");
  } else {
    // The printed reader removes white space; a printed block never holds any.
    for (const auto* text : {&seal.manifestText, &seal.signatureText, &seal.publicKeyText}) {
      if (*text)
        require(!text->value().empty() && !hasAsciiWhiteSpace(**text),
                "a printed block is non-empty and has no white space");
    }
  }

  auto decoded = kv::seal::decodeSeal(seal);
  if (auto* failure = std::get_if<kv::seal::DecodeFailure>(&decoded)) {
    require(failure->message == "no readable signed manifest in this document." ||
                failure->message == "no readable signature in this document." ||
                failure->message == "no readable public key in this document.",
            "a decoding failure carries one of the three messages");
    return 0;
  }
  const auto& sealed = std::get<kv::seal::DecodedSeal>(decoded);
  require(seal.manifestText && seal.signatureText && seal.publicKeyText,
          "a decoded seal had all three texts");
  // Decoding is a function of the text: the bytes re-encoded decode to themselves.
  const auto again = kv::seal::decodeBase64(kv::seal::encodeBase64(sealed.manifestBytes));
  require(again && *again == sealed.manifestBytes, "manifest bytes survive re-encoding");
  require(sealed.verifier != nullptr, "a decoded seal has a verifier");
  return 0;
}
