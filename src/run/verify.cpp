#include "run/verify.h"

#include <exception>
#include <new>
#include <string_view>
#include <variant>
#include <vector>

#include "crypto/digest.h"
#include "crypto/signature_check.h"
#include "crypto/signing_key.h"
#include "manifest/manifest.h"
#include "outcome/shown.h"
#include "page/annotations.h"
#include "page/layout.h"
#include "page/page_text_check.h"
#include "seal/cross_check.h"
#include "seal/seal.h"

namespace kv::run {
namespace {

using outcome::ExitCode;
using report::Ending;
using report::Verification;

void endFatal(Verification& v, std::string message) {
  v.ending = Ending::kFatal;
  v.exitCode = ExitCode::kUnreadable;
  v.verdict.reset();
  v.fatalMessage = std::move(message);
}

void endWithVerdict(Verification& v, Ending ending, outcome::VerdictKind verdict) {
  v.ending = ending;
  v.verdict = verdict;
  v.exitCode = outcome::exitCodeOf(verdict);
}

void runChecks(Verification& v, const PdfOpener& openPdf, const FileFactsReader& readFacts) {
  // The file's bytes, for naming exactly the file the result is about.
  if (readFacts) v.file = readFacts(v.path);

  // Opening the document, which must have a page of its own for the record.
  std::unique_ptr<seal::PdfSource> document = openPdf(v.path);
  if (!document) {
    return endFatal(v, "could not open '" + outcome::shown(v.path) + "' as a PDF.");
  }
  const std::int64_t pageCount = document->pageCount();
  v.pageCount = pageCount;
  if (pageCount < 2) {
    return endFatal(v, "this document has " + std::to_string(pageCount) +
                           " page(s). A sealed certificate carries a machine-readable record "
                           "on a page of its own. An unsealed certificate cannot be verified.");
  }

  // Locating the seal and decoding its three parts.
  seal::Seal seal = seal::locateSeal(*document);
  v.sealSource = seal.source;
  std::variant<seal::DecodedSeal, seal::DecodeFailure> decodedOrFailure = seal::decodeSeal(seal);
  if (auto* failure = std::get_if<seal::DecodeFailure>(&decodedOrFailure)) {
    return endFatal(v, failure->message);
  }
  seal::DecodedSeal& decoded = std::get<seal::DecodedSeal>(decodedOrFailure);
  // From here on the seal's Base64 is normally held as the bytes it encodes.
  seal::holdManifestAsBytes(seal, decoded);
  const std::vector<std::uint8_t>& manifestBytes =
      seal.manifestBytes ? *seal.manifestBytes : decoded.manifestBytes;

  // CHECK 1: nothing else is meaningful over a manifest that does not verify.
  // The manifest is hashed once, for the signature and for the report.
  const crypto::Sha256Digest manifestDigest = crypto::sha256(manifestBytes);
  v.signatureVerifies =
      crypto::verifyManifestDigest(manifestDigest, decoded.signature, *decoded.verifier);
  if (!*v.signatureVerifies) {
    return endWithVerdict(v, Ending::kSignatureDoesNotVerify, outcome::VerdictKind::kAltered);
  }
  v.manifestSha256 = crypto::hexOf(manifestDigest);

  // Reading the manifest, then the gates on what this build implements. The
  // signed bytes are let go once read, unless they stand for the seal's
  // Base64 in the cross-check: the manifest's values are held once.
  const std::string_view manifestText(reinterpret_cast<const char*>(manifestBytes.data()),
                                      manifestBytes.size());
  v.manifest = manifest::parseManifest(manifestText);
  std::vector<std::uint8_t>().swap(decoded.manifestBytes);
  if (!v.manifest) {
    return endWithVerdict(v, Ending::kManifestNotObjectOfStrings,
                          outcome::VerdictKind::kIndeterminate);
  }
  const manifest::Manifest& manifest = *v.manifest;
  if (std::optional<outcome::NotPerformed> refused = manifest::checkSchemaGates(manifest)) {
    v.notPerformed = std::move(refused);
    return endWithVerdict(v, Ending::kNotPerformed, outcome::VerdictKind::kIndeterminate);
  }

  // The consistency checks, in their fixed order, each recording its findings.
  outcome::Findings& findings = v.findings;
  v.signingKey = crypto::checkRecordedFingerprint(decoded.publicKey, manifest, findings);
  v.annotatedPages = page::checkAnnotations(*document, findings);
  v.layout = page::readPageLayout(manifest);
  if (page::checkPageLayout(v.layout, manifest, pageCount, findings)) {
    auto checked = page::checkPageText(*document, manifest, v.layout.humanPages, findings);
    if (auto* unextractable = std::get_if<page::PageTextUnextractable>(&checked)) {
      v.notPerformed =
          outcome::NotPerformed{std::move(unextractable->reason), std::move(unextractable->detail)};
      return endWithVerdict(v, Ending::kNotPerformed, outcome::VerdictKind::kIndeterminate);
    }
    v.pageText = std::move(std::get<page::PageTextState>(checked));
  }
  crypto::compareExpectedFingerprint(*v.signingKey, v.expectedFingerprint);
  std::vector<seal::CrossCheckRow> rows = seal::crossCheckPrintedRecord(
      *document, seal, v.layout.humanPages, v.signingKey->documentFingerprint, findings);
  if (seal.source == seal::SealSource::kFromAttributes) v.crossCheck = std::move(rows);

  // The verdict, from the findings and the signer alone.
  endWithVerdict(v, Ending::kFullReport,
                 outcome::selectVerdict(findings, v.signingKey->signerMismatch(),
                                        v.expectedFingerprint.has_value()));
}

}  // namespace

std::string outOfMemoryMessage(const std::string& path) {
  return "ran out of memory while reading '" + outcome::shown(path) + "'.";
}

report::Verification verify(const RunOptions& options, const PdfOpener& openPdf,
                            const FileFactsReader& readFacts) {
  Verification v;
  v.path = options.certificatePath;
  v.expectedFingerprint = options.expectedFingerprint;
  v.showPageText = options.showPageText;
  // A hostile file can make the PDF library ask for gigabytes; whatever
  // escapes a check ends the run as a fatal error naming the file, with no
  // partial record left behind.
  try {
    runChecks(v, openPdf, readFacts);
  } catch (const std::bad_alloc&) {
    Verification fatal;
    fatal.path = options.certificatePath;
    endFatal(fatal, outOfMemoryMessage(options.certificatePath));
    return fatal;
  } catch (const std::exception& e) {
    Verification fatal;
    fatal.path = options.certificatePath;
    endFatal(fatal, "an internal error stopped the check of '" +
                        outcome::shown(options.certificatePath) + "' (" + outcome::shown(e.what()) +
                        ").");
    return fatal;
  } catch (...) {
    Verification fatal;
    fatal.path = options.certificatePath;
    endFatal(fatal, "an internal error stopped the check of '" +
                        outcome::shown(options.certificatePath) + "'.");
    return fatal;
  }
  return v;
}

report::Verification verify(const std::vector<std::string>& args, const PdfOpener& openPdf,
                            const FileFactsReader& readFacts) {
  std::optional<RunOptions> options = parseCommandLine(args);
  if (!options) {
    Verification v;
    v.ending = Ending::kUsage;
    v.exitCode = ExitCode::kUsage;
    return v;
  }
  return verify(*options, openPdf, readFacts);
}

}  // namespace kv::run
