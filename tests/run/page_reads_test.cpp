// Which endings of a run read page content: a run that ends before the page
// text check has no business interpreting any page (a hostile page costs
// nothing there), and a full run reads each page exactly once.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "run/verify.h"
#include "seal/base64.h"
#include "support/certificate.h"
#include "support/fake_pdf_source.h"

namespace kv::run {
namespace {

using report::Ending;
using testing::CertificateBuilder;
using testing::FakePdfSource;
using testing::SealedCertificate;

// The run's view of a document the test keeps, so its request counts can be
// read once the run has let its view go.
class Borrowed final : public seal::PdfSource {
 public:
  explicit Borrowed(const FakePdfSource& document) : document_(document) {}
  std::int64_t pageCount() const override { return document_.pageCount(); }
  std::optional<std::string> pageText(std::int64_t index) const override {
    return document_.pageText(index);
  }
  std::optional<std::string> takePageText(std::int64_t index) const override {
    return document_.takePageText(index);
  }
  std::optional<std::size_t> annotationCount(std::int64_t index) const override {
    return document_.annotationCount(index);
  }
  seal::SubjectAttribute subject() const override { return document_.subject(); }

 private:
  const FakePdfSource& document_;
};

FakePdfSource fakeOf(const SealedCertificate& sealed) { return testing::fakeOf(sealed.pdf); }

Ending runOn(const FakePdfSource& document, std::vector<std::string> args = {"cert.pdf"}) {
  const PdfOpener open = [&](const std::string&) { return std::make_unique<Borrowed>(document); };
  return verify(args, open, nullptr).ending;
}

TEST(PageReads, EndingsBeforeThePageTextCheckReadNoPage) {
  // Carried manifest changed after signing: CHECK 1 fails.
  SealedCertificate forged = CertificateBuilder{}.seal();
  forged.manifestBase64 = seal::encodeBase64([&] {
    std::string bytes = forged.manifestBytes;
    bytes[bytes.find("canon-1")] = 'C';
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
  }());
  forged.pdf.subject = testing::subjectFor(forged);

  SealedCertificate unreadable = CertificateBuilder{}.seal();
  unreadable.manifestBase64 = "not Base64!";
  unreadable.pdf.subject = testing::subjectFor(unreadable);

  CertificateBuilder array;
  array.manifestBytes = "[\"not an object\"]";
  CertificateBuilder oldSchema;
  oldSchema.fieldChanges.emplace_back("schemaVersion", "3");
  CertificateBuilder otherCanon;
  otherCanon.fieldChanges.emplace_back("pageCanonAlgorithm", "canon-2");

  FakePdfSource onePage = fakeOf(CertificateBuilder{}.seal());
  onePage.pages.resize(1);

  struct Case {
    const char* name;
    FakePdfSource document;
    Ending ending;
  };
  const Case cases[] = {
      {"one page", onePage, Ending::kFatal},
      {"unreadable manifest in the attributes", fakeOf(unreadable), Ending::kFatal},
      {"signature does not verify", fakeOf(forged), Ending::kSignatureDoesNotVerify},
      {"manifest not an object of strings", fakeOf(array.seal()),
       Ending::kManifestNotObjectOfStrings},
      {"schema gate", fakeOf(oldSchema.seal()), Ending::kNotPerformed},
      {"canonicalisation gate", fakeOf(otherCanon.seal()), Ending::kNotPerformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runOn(c.document), c.ending);
    EXPECT_EQ(c.document.totalTextReads(), 0);
  }

  // The usage ending does not even open the document.
  bool opened = false;
  const PdfOpener open = [&](const std::string&) {
    opened = true;
    return std::unique_ptr<seal::PdfSource>();
  };
  EXPECT_EQ(verify(std::vector<std::string>{"--no-such-option"}, open, nullptr).ending,
            Ending::kUsage);
  EXPECT_FALSE(opened);
}

TEST(PageReads, AFullRunReadsEveryPageOnce) {
  CertificateBuilder fleet;
  fleet.humanPages.push_back(fleet.humanPages.back());
  fleet.humanPages.push_back(fleet.humanPages.back());
  const FakePdfSource document = fakeOf(fleet.seal());
  ASSERT_EQ(runOn(document), Ending::kFullReport);
  EXPECT_EQ(document.textReads, std::vector<int>(document.pages.size(), 1));
}

}  // namespace
}  // namespace kv::run
