// The whole run through the PdfOpener seam, on documents in memory: one row
// per way a run can end, each with exactly what it writes to each stream and
// its exit code.
#include "run/verification_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "report/json_report.h"
#include "seal/base64.h"
#include "support/certificate.h"
#include "support/fake_pdf_source.h"
#include "support/run_binary.h"

namespace kv::run {
namespace {

using testing::CertificateBuilder;
using testing::FakePdfSource;
using testing::SealedCertificate;

// Expected output is kept under tests/ and compared byte for byte, so a changed space or line end
// in such a file fails its row.
std::string expectedFile(const std::string& relative) {
  return testing::readFile(std::string(KV_SOURCE_DIR) + "/tests/" + relative);
}

// A document whose page texts cannot be read without the run failing the way
// a hostile file can make the PDF library fail.
class ThrowingPdfSource : public FakePdfSource {
 public:
  ThrowingPdfSource(FakePdfSource document, std::function<void()> fail)
      : FakePdfSource(std::move(document)), fail_(std::move(fail)) {}
  std::optional<std::string> pageText(std::int64_t index) const override {
    // The callback runs before the base class is asked for the text. A callback that throws
    // therefore ends the read here, and the exception travels up into the run.
    fail_();
    return FakePdfSource::pageText(index);
  }

 private:
  std::function<void()> fail_;
};

// One way for a run to end: the arguments and document going in, then both streams, the exit code
// and the ending's name coming out.
struct Row {
  std::string name;
  std::vector<std::string> args;
  std::function<std::unique_ptr<seal::PdfSource>()> document;  // nullptr: does not open
  std::string out;
  std::string err;
  int exitCode;
  std::string ending;
};

// The lambda owns a copy of the document and hands out a new copy on each call. A row is run
// twice, so pages taken or counted in the first run do not affect the second.
std::function<std::unique_ptr<seal::PdfSource>()> holding(FakePdfSource document) {
  return [document] { return std::make_unique<FakePdfSource>(document); };
}

// The rows share one genuine certificate and differ from it by a single change where possible, so
// each ending can be traced to that change.
TEST(RunVerification, EachEndingWritesExactlyItsText) {
  const SealedCertificate genuine = CertificateBuilder{}.seal();

  SealedCertificate altered = genuine;  // one byte of JSON white space more than was signed
  std::string bytes = altered.manifestBytes;
  // The space goes in after the opening brace. The JSON still means the same, but the signature
  // covers the bytes, so CHECK 1 must fail.
  bytes.insert(1, " ");
  altered.manifestBase64 =
      seal::encodeBase64(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  // The subject holds the encoded payload, so it has to be rebuilt after manifestBase64 changes;
  // otherwise the document would still carry the genuine manifest.
  altered.pdf.subject = testing::subjectFor(altered);

  CertificateBuilder numeric;
  // schemaVersion is the number 4 here, not the string "4". The builder signs these bytes, so the
  // run gets past the signature and stops at the manifest's form.
  numeric.manifestBytes = R"({"schemaVersion":4,"pageCanonAlgorithm":"canon-1"})";
  CertificateBuilder schema3;
  schema3.fieldChanges = {{"schemaVersion", "3"}};

  FakePdfSource onePage = testing::fakeOf(genuine.pdf);
  // Dropping to one page leaves the subject of the genuine certificate in place, so it is the page
  // count that ends this run.
  onePage.pages.resize(1);
  FakePdfSource unsealed({"a page", "another page"});

  // The escape byte in the file name must appear as the four characters \x1B, so a name cannot
  // send control codes to the terminal through the error stream.
  const std::string kOutOfMemory = "error: ran out of memory while reading 'big\\x1B.pdf'.\n";
  const std::vector<Row> rows = {
      {"usage", {"--help"}, nullptr, expectedFile("run/expected_usage.txt"), "", 2, "usage"},
      {"not a PDF",
       {"notes.pdf"},
       [] { return nullptr; },
       "",
       "error: could not open 'notes.pdf' as a PDF.\n",
       3,
       "fatal"},
      {"one page",
       {"one.pdf"},
       holding(onePage),
       "",
       "error: this document has 1 page(s). A sealed certificate carries a machine-readable "
       "record on a page of its own. An unsealed certificate cannot be verified.\n",
       3,
       "fatal"},
      {"no seal",
       {"plain.pdf"},
       holding(unsealed),
       "",
       "error: no readable signed manifest in this document.\n",
       3,
       "fatal"},
      {"signature does not verify",
       {"altered.pdf"},
       holding(testing::fakeOf(altered.pdf)),
       expectedFile("e2e/expected/check1_does_not_verify.txt"),
       "",
       1,
       "signatureDoesNotVerify"},
      {"manifest not strings",
       {"numeric.pdf"},
       holding(testing::fakeOf(numeric.seal().pdf)),
       expectedFile("e2e/expected/manifest_not_strings.txt"),
       "",
       4,
       "manifestNotObjectOfStrings"},
      {"not performed",
       {"gate_schema_3.pdf"},
       holding(testing::fakeOf(schema3.seal().pdf)),
       expectedFile("e2e/expected/gate_schema_3.txt"),
       "",
       4,
       "notPerformed"},
      {"full report",
       {"genuine.pdf"},
       holding(testing::fakeOf(genuine.pdf)),
       expectedFile("e2e/expected/genuine.txt"),
       "",
       0,
       "fullReport"},
      // Nothing escapes the run, and nothing is written before the one line.
      {"out of memory",
       {"big\x1b.pdf"},
       [&] {
         // The genuine document gets as far as the page text check before the read throws.
         // Standard output must still be empty, which shows that no part of the report is written
         // early.
         return std::make_unique<ThrowingPdfSource>(testing::fakeOf(genuine.pdf),
                                                    [] { throw std::bad_alloc(); });
       },
       "",
       kOutOfMemory,
       3,
       "fatal"},
      {"another exception",
       {"odd.pdf"},
       [&] {
         return std::make_unique<ThrowingPdfSource>(testing::fakeOf(genuine.pdf),
                                                    [] { throw std::runtime_error("boom"); });
       },
       "",
       "error: an internal error stopped the check of 'odd.pdf' (boom).\n",
       3,
       "fatal"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A null document function, as in the usage row, yields a null source, just like a function
    // that returns nullptr. The row is captured by reference and outlives the opener.
    const PdfOpener opener = [&row](const std::string&) -> std::unique_ptr<seal::PdfSource> {
      return row.document ? row.document() : nullptr;
    };
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(toInt(runVerification(row.args, opener, out, err)), row.exitCode);
    EXPECT_EQ(out.str(), row.out);
    EXPECT_EQ(err.str(), row.err);
    // The same row goes through verify directly, because the ending's name is not visible in the
    // streams. Both routes must agree on the exit code.
    const report::Verification v = verify(row.args, opener, nullptr);
    EXPECT_EQ(report::endingName(v.ending), row.ending);
    EXPECT_EQ(toInt(v.exitCode), row.exitCode);
  }
}

}  // namespace
}  // namespace kv::run
