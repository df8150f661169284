// Whole reports of runs that get past the signature and the gates, through the
// real binary, each compared with its expected-output file.
#include <cctype>

#include "e2e/e2e_support.h"

namespace kv::testing {
namespace {

class FullReport : public EndToEnd {
 protected:
  const SealedCertificate genuine = CertificateBuilder{}.seal();

  void check(const std::string& name, const PdfDescription& pdfDescription, int exitCode,
             std::vector<std::string> extraArgs = {}) {
    write(name + ".pdf", pdfDescription);
    std::vector<std::string> args = {name + ".pdf"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    expectReport(verify(args), exitCode, name);
  }

  // The machine-readable page's lines, to edit a printed block.
  static std::vector<std::string>& printedLines(PdfDescription& pdfDescription) {
    return pdfDescription.pages.back().lines;
  }
  static std::size_t indexOf(const std::vector<std::string>& lines, const std::string& line) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == line) return i;
    }
    ADD_FAILURE() << "no line " << line;
    return 0;
  }
};

TEST_F(FullReport, GenuineCertificate) {
  check("genuine", genuine.pdf, 0);
  check("genuine_show_page_text", genuine.pdf, 0, {"--show-page-text"});

  // Typed in lower case without spaces, it still matches.
  std::string typed;
  for (char c : genuine.fingerprint) {
    if (c != ' ') typed += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  check("genuine_expected_matches", genuine.pdf, 0, {"--expect-fingerprint", typed});

  // Someone else's fingerprint, echoed exactly as typed.
  check("genuine_expected_differs", genuine.pdf, 5, {"--expect-fingerprint", "FP: 0000 1111 2222"});
  // The value after --expect-fingerprint is taken whatever it is.
  check("genuine_expected_is_option_text", genuine.pdf, 5,
        {"--expect-fingerprint", "--show-page-text"});
}

TEST_F(FullReport, EditedPageText) {
  PdfDescription pdfDescription = genuine.pdf;
  pdfDescription.pages[0].lines[3] = "Drive serial: S6PUNX0T654321A";
  check("edited_page_text", pdfDescription, 1);
}

TEST_F(FullReport, AnnotationAloneAndWithAnotherFinding) {
  PdfDescription annotated = genuine.pdf;
  annotated.pages[0].annotations = {AnnotationKind::kText};
  annotated.pages[2].annotations = {AnnotationKind::kLink, AnnotationKind::kStamp};
  check("annotation_only", annotated, 1);

  // A page added as well: two failures, so no annotation note.
  annotated.pages.push_back(PageDescription{{"an added page"}, false, {}});
  check("annotation_and_added_page", annotated, 1);
}

TEST_F(FullReport, PagesAddedOrRemoved) {
  PdfDescription removed = genuine.pdf;
  removed.pages.erase(removed.pages.begin() + 1);
  check("page_removed", removed, 1);
}

TEST_F(FullReport, ResignedWithAnotherKey) {
  // Re-signed, but the issuer's fingerprint left in the manifest.
  CertificateBuilder resigned;
  resigned.key = TestKey::kOther;
  resigned.fieldChanges = {{"signingKeyFingerprint", genuine.fingerprint}};
  check("resigned_old_fingerprint", resigned.seal().pdf, 1,
        {"--expect-fingerprint", genuine.fingerprint});

  // A consistent re-signing: only the expected fingerprint tells it apart.
  CertificateBuilder consistent;
  consistent.key = TestKey::kOther;
  check("resigned_consistent", consistent.seal().pdf, 0);
  check("resigned_consistent_expected", consistent.seal().pdf, 5,
        {"--expect-fingerprint", genuine.fingerprint});
}

TEST_F(FullReport, PrintedBlocksAgainstTheCarriedSeal) {
  // The manifest block cut short by the page layout: a warning only.
  PdfDescription truncated = genuine.pdf;
  auto& lines = printedLines(truncated);
  const std::size_t at = indexOf(lines, "ECDSA P-256 SIGNATURE (Base64, DER)");
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at) - 2,
              lines.begin() + static_cast<std::ptrdiff_t>(at));
  check("printed_manifest_truncated", truncated, 0);

  // The fingerprint's label lost (the key block still ends at a section
  // label): the fingerprint cannot be read back.
  PdfDescription missing = genuine.pdf;
  auto& missingLines = printedLines(missing);
  missingLines[indexOf(missingLines, "SIGNING KEY FINGERPRINT (SHA-256)")] = "PAGE 1 DIGEST";
  check("printed_fingerprint_missing", missing, 0);

  // A printed key that is not the carried one.
  PdfDescription different = genuine.pdf;
  auto& differentLines = printedLines(different);
  std::string& keyLine =
      differentLines[indexOf(differentLines, "PUBLIC KEY (Base64, 64-byte uncompressed point)") +
                     1];
  keyLine[5] = keyLine[5] == 'A' ? 'B' : 'A';
  check("printed_key_differs", different, 1);
}

TEST_F(FullReport, UnusableLayout) {
  CertificateBuilder builder;
  builder.fieldChanges = {{"humanPageCount", "two"}};
  check("layout_unusable", builder.seal().pdf, 1);
}

TEST_F(FullReport, PageTextThatCannotBeExtracted) {
  CertificateBuilder builder;
  builder.humanPages[1] = PageDescription{{}, true, {}};  // an image only
  SealedCertificate sealed = builder.seal();
  // A finding recorded before the stop (an annotation) is not printed.
  sealed.pdf.pages[0].annotations = {AnnotationKind::kText};
  check("page_text_unextractable", sealed.pdf, 4);
}

TEST_F(FullReport, ControlCharactersInValuesAreShownEscaped) {
  CertificateBuilder builder;
  // ESC [8m would hide everything printed after it; CR would overwrite the line.
  builder.fieldChanges = {{"operatorName", "J. Okafor\x1b[8m"},
                          {"toolName", "Dravo\rVERDICT: UNALTERED"},
                          {"note\xc2\x9b"
                           "2J",
                           "x"}};
  check("control_characters", builder.seal().pdf, 5, {"--expect-fingerprint", "\x1b[31mAB"});
}

}  // namespace
}  // namespace kv::testing
