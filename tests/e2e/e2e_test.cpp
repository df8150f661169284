// The command line, the fatal endings, the failed signature and the manifest
// gates, through the real binary on certificates built at test time.
#include "e2e/e2e_support.h"
#include "seal/base64.h"

namespace kv::testing {
namespace {

TEST_F(EndToEnd, RejectedCommandLinesPrintUsage) {
  const std::string cert = write("cert.pdf", CertificateBuilder{}.seal().pdf);
  const std::vector<std::vector<std::string>> rejected = {
      {},
      {"--show-page-text"},
      {"--expect-fingerprint", "AB12"},
      {cert, "--expect-fingerprint"},
      {cert, cert},
      {"-"},
      {"--"},
      {"--help"},
      {"-h"},
      {"--show-page-text=yes", cert},
  };
  for (const auto& args : rejected) expectUsage(verify(args));
}

TEST_F(EndToEnd, UnopenableFilesAreFatal) {
  write("notes.pdf", "this is plain text, not a PDF\n");
  write("empty.pdf", "");
  for (const char* path : {"missing.pdf", "notes.pdf", "empty.pdf", "", "."}) {
    expectFatal(verify({path}), "could not open '" + std::string(path) + "' as a PDF.");
  }
  // The path is echoed as typed, made safe for the terminal.
  expectFatal(verify({"dir/\x1b[2Jx.pdf"}), "could not open 'dir/\\x1B[2Jx.pdf' as a PDF.");
}

TEST_F(EndToEnd, TooFewPagesIsFatal) {
  PdfDescription onePage;
  onePage.pages.push_back(PageDescription{{"a lone page"}, false, {}});
  onePage.subject = CertificateBuilder{}.seal().pdf.subject;  // a seal alone is not enough
  write("one.pdf", onePage);
  expectFatal(verify({"one.pdf"}),
              "this document has 1 page(s). A sealed certificate carries a machine-readable "
              "record on a page of its own. An unsealed certificate cannot be verified.");
  write("none.pdf", PdfDescription{});
  expectFatal(verify({"none.pdf"}),
              "this document has 0 page(s). A sealed certificate carries a machine-readable "
              "record on a page of its own. An unsealed certificate cannot be verified.");
}

TEST_F(EndToEnd, UnreadableSealPartsAreFatal) {
  const SealedCertificate sealed = CertificateBuilder{}.seal();
  const std::string kManifest = "no readable signed manifest in this document.";
  const std::string kSignature = "no readable signature in this document.";
  const std::string kKey = "no readable public key in this document.";
  const std::string m = sealed.manifestBase64, s = sealed.signatureBase64,
                    k = sealed.publicKeyBase64;
  struct Case {
    std::optional<std::string> subject;
    bool keepPrintedPage;
    std::string message;
  };
  const std::vector<Case> cases = {
      {std::nullopt, false, kManifest},  // no seal anywhere
      {"KAVELORNE-SEAL-V1:{}", true, kManifest},
      {"KAVELORNE-SEAL-V1:{\"m\":\"" + m.substr(0, 8) + " " + m.substr(8) + "\",\"s\":\"" + s +
           "\",\"k\":\"" + k + "\"}",
       true, kManifest},
      // An accepted attribute seal is final: the good key on the page is not consulted.
      {"KAVELORNE-SEAL-V1:{\"m\":\"" + m + "\",\"s\":\"" + s + "\"}", true, kKey},
      {"KAVELORNE-SEAL-V1:{\"m\":\"" + m + "\",\"s\":\"AAAA\"}", true, kSignature},
  };
  int n = 0;
  for (const Case& c : cases) {
    PdfDescription pdfDescription = sealed.pdf;
    pdfDescription.subject = c.subject;
    if (!c.keepPrintedPage)
      pdfDescription.pages.back() = PageDescription{{"no record here"}, false, {}};
    const std::string name = "case" + std::to_string(n++) + ".pdf";
    write(name, pdfDescription);
    expectFatal(verify({name}), c.message);
  }
}

TEST_F(EndToEnd, AlteredManifestFailsTheSignatureCheck) {
  SealedCertificate sealed = CertificateBuilder{}.seal();
  // Same meaning, one byte of JSON white space more: no longer what was signed.
  std::string altered = sealed.manifestBytes;
  altered.insert(1, " ");
  sealed.manifestBase64 =
      seal::encodeBase64(std::vector<std::uint8_t>(altered.begin(), altered.end()));
  sealed.pdf.subject = subjectFor(sealed);
  write("altered.pdf", sealed.pdf);
  expectReport(verify({"altered.pdf"}), 1, "check1_does_not_verify");
}

TEST_F(EndToEnd, ManifestGates) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::optional<std::string>>> changes;
  };
  const std::vector<Case> cases = {
      {"gate_schema_3", {{"schemaVersion", "3"}}},
      {"gate_schema_empty", {{"schemaVersion", ""}}},
      {"gate_schema_absent", {{"schemaVersion", std::nullopt}}},
      {"gate_schema_too_large", {{"schemaVersion", "99999999999999999999"}}},
      {"gate_schema_plus05", {{"schemaVersion", "+05"}}},
      {"gate_canon_2", {{"pageCanonAlgorithm", "canon-2"}}},
      {"gate_canon_absent", {{"pageCanonAlgorithm", std::nullopt}, {"toolVersion", std::nullopt}}},
  };
  for (const Case& c : cases) {
    CertificateBuilder builder;
    builder.fieldChanges = c.changes;
    write(c.name + ".pdf", builder.seal().pdf);
    expectReport(verify({c.name + ".pdf"}), 4, c.name);
  }

  CertificateBuilder numeric;
  numeric.manifestBytes = R"({"schemaVersion":4,"pageCanonAlgorithm":"canon-1"})";
  write("numeric.pdf", numeric.seal().pdf);
  expectReport(verify({"numeric.pdf"}), 4, "manifest_not_strings");
}

TEST_F(EndToEnd, SealReadFromThePrintedPage) {
  CertificateBuilder builder;
  builder.fieldChanges = {{"schemaVersion", "3"}};
  PdfDescription pdfDescription = builder.seal().pdf;
  pdfDescription.subject.reset();
  write("printed.pdf", pdfDescription);
  expectReport(verify({"printed.pdf"}), 4, "printed_page_seal");

  // Only the older label of the manifest block.
  for (std::string& line : pdfDescription.pages.back().lines) {
    if (line == "SIGNED MANIFEST (Base64 of the exact signed bytes)") {
      line = "SIGNED MANIFEST (Base64, canonical JSON)";
    }
  }
  write("printed.pdf", pdfDescription);
  expectReport(verify({"printed.pdf"}), 4, "printed_page_seal");
}

// The document's text is matched as characters, and the printed record's
// Base64 is read as extracted.
TEST_F(EndToEnd, TextIsMatchedAsCharacters) {
  const SealedCertificate sealed = CertificateBuilder{}.seal();
  const std::string kelvinSign = "\xE2\x84\xAA";

  // A Subject whose prefix begins with KELVIN SIGN, canonically "K": the seal
  // is read from the attributes.
  PdfDescription kelvinPrefix = sealed.pdf;
  kelvinPrefix.subject = kelvinSign + subjectFor(sealed).substr(1);
  write("kelvin_prefix.pdf", kelvinPrefix);
  const RunResult fromAttributes = verify({"kelvin_prefix.pdf"});
  EXPECT_EQ(fromAttributes.exitCode, 0) << fromAttributes.err;
  EXPECT_NE(fromAttributes.out.find("Seal read from  : the PDF's document attributes\n"),
            std::string::npos);

  // On the printed page, a label followed by a combining mark is not the
  // label: the block is read after the real one that follows.
  PdfDescription markedLabel = sealed.pdf;
  markedLabel.subject.reset();
  std::vector<std::string>& record = markedLabel.pages.back().lines;
  record.insert(record.begin(), "(exact signed bytes)\xCC\x81");
  write("marked_label.pdf", markedLabel);
  const RunResult fromPage = verify({"marked_label.pdf"});
  EXPECT_EQ(fromPage.exitCode, 0) << fromPage.err;
  EXPECT_NE(fromPage.out.find("Seal read from  : the printed machine-readable page"),
            std::string::npos);

  // A "K" of the printed manifest written as KELVIN SIGN: not Base64.
  PdfDescription kelvinBlock = sealed.pdf;
  kelvinBlock.subject.reset();
  bool inManifest = false;
  bool replaced = false;
  for (std::string& line : kelvinBlock.pages.back().lines) {
    if (line.ends_with("exact signed bytes)")) inManifest = true;
    if (line.starts_with("ECDSA P-256 SIGNATURE")) inManifest = false;
    const std::size_t k = line.find('K');
    if (inManifest && !replaced && k != std::string::npos && !line.ends_with(")")) {
      line.replace(k, 1, kelvinSign);
      replaced = true;
    }
  }
  ASSERT_TRUE(replaced);
  write("kelvin_block.pdf", kelvinBlock);
  expectFatal(verify({"kelvin_block.pdf"}), "no readable signed manifest in this document.");
}

}  // namespace
}  // namespace kv::testing
