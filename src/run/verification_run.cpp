#include "run/verification_run.h"

#include <optional>
#include <variant>

#include "crypto/signature_check.h"
#include "crypto/signing_key.h"
#include "manifest/manifest.h"
#include "page/annotations.h"
#include "page/layout.h"
#include "page/page_text_check.h"
#include "report/findings.h"
#include "report/listing.h"
#include "report/report.h"
#include "run/command_line.h"
#include "seal/cross_check.h"
#include "seal/seal.h"

namespace kv::run {
namespace {

// The fatal-error form: one line on standard error, nothing on standard output.
ExitCode failFatal(std::ostream& err, std::string_view message) {
  err << "error: " << message << '\n';
  return ExitCode::kUnreadable;
}

ExitCode finish(std::ostream& out, const report::Report& report, ExitCode code) {
  out << report.text;
  return code;
}

}  // namespace

ExitCode runVerification(const std::vector<std::string>& args, const PdfOpener& openPdf,
                         std::ostream& out, std::ostream& err) {
  // 1. Command line.
  std::optional<RunOptions> options = parseCommandLine(args);
  if (!options) {
    out << kUsageText << '\n';
    return ExitCode::kUsage;
  }

  // 2-3. The document must open as a PDF and have a page for the record.
  std::unique_ptr<seal::PdfSource> document = openPdf(options->certificatePath);
  if (!document) {
    return failFatal(err, "could not open '" + report::shown(options->certificatePath) +
                              "' as a PDF.");
  }
  const std::int64_t pageCount = document->pageCount();
  if (pageCount < 2) {
    return failFatal(err, "this document has " + std::to_string(pageCount) +
                              " page(s). A sealed certificate carries a machine-readable record "
                              "on a page of its own. An unsealed certificate cannot be verified.");
  }

  // 4-5. The seal and its three parts.
  const seal::Seal seal = seal::locateSeal(*document);
  std::variant<seal::DecodedSeal, seal::DecodeFailure> decodedOrFailure = seal::decodeSeal(seal);
  if (auto* failure = std::get_if<seal::DecodeFailure>(&decodedOrFailure)) {
    return failFatal(err, failure->message);
  }
  const seal::DecodedSeal& decoded = std::get<seal::DecodedSeal>(decodedOrFailure);

  report::Report report;
  const manifest::HeaderInputs header{
      report::shown(report::fileNameOf(options->certificatePath)), pageCount,
      std::string(seal::descriptionOf(seal.source))};

  // 6. CHECK 1: nothing else is meaningful over a manifest that does not verify.
  if (!crypto::verifyManifestSignature(decoded.manifestBytes, decoded.signature,
                                       *decoded.verifier)) {
    report::printReportHeader(report, header.fileName, header.pageCount, header.sealSourceText);
    crypto::printSignatureFailure(report);
    return finish(out, report, ExitCode::kAltered);
  }

  // 7-8. The manifest and the gates on what this build implements.
  const std::string_view manifestText(reinterpret_cast<const char*>(decoded.manifestBytes.data()),
                                      decoded.manifestBytes.size());
  std::variant<manifest::Manifest, manifest::Ending> parsed =
      manifest::parseManifest(manifestText, header, report);
  if (auto* ending = std::get_if<manifest::Ending>(&parsed)) {
    return finish(out, report, ending->code);
  }
  const manifest::Manifest& manifest = std::get<manifest::Manifest>(parsed);
  if (std::optional<manifest::Ending> ending = manifest::applySchemaGates(manifest, header, report)) {
    return finish(out, report, ending->code);
  }

  // 9-16. The consistency checks, in their fixed order, recording findings.
  report::Findings findings;
  crypto::SigningKeyState signingKey =
      crypto::checkRecordedFingerprint(decoded.publicKey, manifest, findings);
  const std::vector<std::int64_t> annotatedPages = page::checkAnnotations(*document, findings);
  const page::PageLayout layout = page::readPageLayout(manifest);
  page::PageTextState pageText;
  if (page::checkPageLayout(layout, manifest, pageCount, findings)) {
    auto checked = page::checkPageText(*document, manifest, layout.humanPages, findings);
    if (auto* unextractable = std::get_if<page::PageTextUnextractable>(&checked)) {
      manifest::Ending ending = manifest::endNotPerformed(report, unextractable->reason,
                                                          unextractable->detail, header, manifest);
      return finish(out, report, ending.code);
    }
    pageText = std::move(std::get<page::PageTextState>(checked));
  }
  crypto::compareExpectedFingerprint(signingKey, options->expectedFingerprint);
  seal::crossCheckPrintedRecord(*document, seal, layout.humanPages, signingKey.documentFingerprint,
                                findings);

  // 17. The full report, printed in one pass once every finding is recorded.
  manifest::printManifestHeader(report, header, manifest);
  page::printPageLayoutLine(report, layout);
  manifest::printPageCanonLine(report, manifest);
  report.empty();
  crypto::printSignaturePassed(report);
  report.empty();
  page::printPageTextBlock(report, pageText, manifest);
  report.empty();
  page::printAnnotationsLine(report, annotatedPages);
  report.empty();
  crypto::printSigningKeyBlock(report, signingKey, manifest);
  report.empty();
  crypto::printManifestDigestBlock(report, decoded.manifestBytes);
  report.empty();
  report::printFindingSections(report, findings);
  report::printManifestListing(report, manifest, options->showPageText);

  report::VerdictInputs verdict;
  verdict.expectedFingerprintSupplied = options->expectedFingerprint.has_value();
  verdict.signerMismatch = signingKey.signerMismatch;
  verdict.hasAnnotatedPages = !annotatedPages.empty();
  verdict.pageTextMismatch = pageText.result == page::PageTextResult::kMismatch;
  verdict.annotationNote = page::printAnnotationNote;
  verdict.pageTextNote = page::printPageTextNote;
  const ExitCode code = report::printVerdict(report, findings, verdict);
  return finish(out, report, code);
}

}  // namespace kv::run
