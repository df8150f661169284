// The whole run over an in-memory document built from the input (see
// fake_run_input.h). The manifest part can be signed with a test key, so
// that mutated manifests and page texts reach every check past the
// signature; without signing, the Subject and pages are taken as given.
//
// Every run must end in one of the allowed ways (fuzz_support.h), and two
// runs over the same document must print the same bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "fuzz/fake_run_input.h"
#include "fuzz/fuzz_support.h"
#include "seal/base64.h"
#include "support/certificate.h"
#include "support/fake_pdf_source.h"
#include "support/test_keys.h"

namespace {

using kv::fuzz::FakeRunInput;

// Puts an LF between lines but none after the last, so an empty list and a single empty line both
// give an empty text.
std::string joinedLines(const std::vector<std::string>& lines) {
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i];
  }
  return text;
}

// Builds the document in a fixed order: the input's pages, the machine page, the Subject, then the
// per-page changes. The last step comes at the end so that its bits can also hit the machine page
// added here.
kv::testing::FakePdfSource documentFor(const FakeRunInput& input) {
  kv::testing::FakePdfSource document(input.pages);
  const bool sign = (input.switches & FakeRunInput::kSign) != 0;
  if (sign) {
    const kv::testing::TestKey key = (input.switches & FakeRunInput::kOtherKey) != 0
                                         ? kv::testing::TestKey::kOther
                                         : kv::testing::TestKey::kIssuer;
    kv::testing::SealedCertificate sealed;
    // The signature, key and fingerprint are all computed here from the manifest as given, so a
    // mutated manifest still carries a signature made over its own bytes.
    sealed.manifestBytes = input.manifest;
    sealed.manifestBase64 = kv::seal::encodeBase64(
        std::vector<std::uint8_t>(input.manifest.begin(), input.manifest.end()));
    sealed.signatureBase64 = kv::seal::encodeBase64(kv::testing::signDer(key, input.manifest));
    const auto publicKey = kv::testing::publicKeyOf(key);
    sealed.publicKeyBase64 =
        kv::seal::encodeBase64(std::vector<std::uint8_t>(publicKey.begin(), publicKey.end()));
    sealed.fingerprint = kv::crypto::fingerprintOfKey(publicKey);
    if ((input.switches & FakeRunInput::kMachinePage) != 0) {
      const kv::testing::PageDescription page = kv::testing::machinePage(
          sealed.manifestBase64, sealed.signatureBase64, sealed.publicKeyBase64, sealed.fingerprint,
          kv::crypto::sha256Hex(input.manifest));
      document.pages.push_back(kv::testing::FakePage{true, joinedLines(page.lines), 0});
    }
    if ((input.switches & FakeRunInput::kSubjectSeal) != 0) {
      document.setSubject(kv::testing::subjectFor(sealed));
    }
  }
  // Reached when no sealed Subject was set above, which includes kSubjectSeal without kSign. If
  // several switches are on, a sealed Subject wins over kSubjectAbsent, and that wins over
  // kSubjectNotText.
  if (!sign || (input.switches & FakeRunInput::kSubjectSeal) == 0) {
    if ((input.switches & FakeRunInput::kSubjectAbsent) != 0) {
      document.subjectAttribute = {kv::seal::SubjectAttribute::Kind::kAbsent, {}};
    } else if ((input.switches & FakeRunInput::kSubjectNotText) != 0) {
      document.subjectAttribute = {kv::seal::SubjectAttribute::Kind::kNotText, {}};
    } else {
      document.setSubject(input.subject);
    }
  }
  // Bit i of each mask belongs to page i, so pages past the eighth are left as they are. With
  // `annotated` 0x05, pages 0 and 2 get 1 and 3 annotations; the differing counts tell the pages
  // apart in a report.
  for (std::size_t i = 0; i < 8 && i < document.pages.size(); ++i) {
    const auto bit = static_cast<std::uint8_t>(1u << i);
    kv::testing::FakePage& page = document.pages[i];
    if ((input.annotated & bit) != 0) page.annotations = 1 + i;
    if ((input.absentPages & bit) != 0) page.present = false;
    if ((input.absentTexts & bit) != 0) page.text.reset();
  }
  return document;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const FakeRunInput input = FakeRunInput::decode(data, size);
  const kv::testing::FakePdfSource document = documentFor(input);

  std::vector<std::string> args = {"certificate.pdf"};
  if ((input.switches & FakeRunInput::kShowPageText) != 0) args.push_back("--show-page-text");
  if ((input.switches & FakeRunInput::kExpect) != 0) {
    args.push_back("--expect-fingerprint");
    args.push_back(input.fingerprint);
  }
  // Counts the opens over both runs. Each open hands out a fresh copy of the document, so the
  // second run can't see anything the first one changed in its source.
  int opened = 0;
  const kv::run::PdfOpener opener = [&](const std::string& path) {
    kv::fuzz::require(path == "certificate.pdf", "the document is opened by the path given");
    ++opened;
    return std::make_unique<kv::testing::FakePdfSource>(document);
  };

  const kv::fuzz::RunOutput first = kv::fuzz::runOnce(args, opener);
  kv::fuzz::requireValidEnding(first);
  // The ending of this run needs no check of its own, since the comparison below requires the same
  // code and the same bytes as the first run.
  const kv::fuzz::RunOutput second = kv::fuzz::runOnce(args, opener);
  kv::fuzz::require(first.code == second.code && first.out == second.out && first.err == second.err,
                    "the same document gives the same output");
  kv::fuzz::require(opened == 2, "each run opens the document once");
  return 0;
}
