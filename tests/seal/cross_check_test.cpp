/*
 * Checks how crossCheckPrintedRecord compares the values printed on a certificate's
 * machine-readable pages with those carried in its seal. Printed describes what the page shows,
 * machinePage lays it out, certificate puts it behind one human page, and crossCheck runs the
 * comparison against attributeSeal. A printed value that is missing or cut short gives a warning,
 * and one that differs gives a failure. Whole message texts are compared, so wording and order are
 * part of what is tested.
 */
#include "seal/cross_check.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "seal/base64.h"
#include "support/fake_pdf_source.h"
#include "support/finding_texts.h"

namespace kv::seal {
namespace {

using testing::FakePdfSource;

// The length is 60 + 12 + 40 = 112 characters, a multiple of four, so the text also decodes as
// strict Base64. The expected counts "111 of 112" and "20 of 112" depend on it.
const std::string kManifest = std::string(60, 'M') + "eyJhIjoiYiJ9" + std::string(40, 'm');
const std::string kSignature = "MEUCIQDsig" + std::string(80, 'S') + "==";
const std::string kKey = "BKey" + std::string(80, 'K');
const std::string kFingerprint =
    "0A1B 2C3D 4E5F 6071 8293 A4B5 C6D7 E8F9 0A1B 2C3D 4E5F 6071 8293 A4B5 C6D7 E8F9";

// Holds the manifest as text and leaves manifestBytes unset. Tests that want the other form must
// fill the bytes and reset the text.
Seal attributeSeal() {
  Seal seal;
  seal.manifestText = kManifest;
  seal.signatureText = kSignature;
  seal.publicKeyText = kKey;
  seal.source = SealSource::kFromAttributes;
  return seal;
}

// `text` broken into lines of `width` characters, as a page layout wraps it.
std::string wrapped(const std::string& text, std::size_t width) {
  // Width counts bytes and must not be zero, or the loop would not advance. The 112-character
  // manifest becomes lines of 64 and 48, each closed by a line break, and an empty text yields no
  // line.
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += width) out += text.substr(i, width) + "\n";
  return out;
}

// The defaults print exactly what attributeSeal carries, so a test changes just the field it is
// about and the other values raise no findings.
struct Printed {
  std::string manifest = kManifest;
  std::string signature = kSignature;
  std::string key = kKey;
  std::string fingerprint = kFingerprint;
  bool fingerprintLabel = true;
};

// Each value stands between its own label and the next one, and the closing HOW TO VERIFY text
// follows the last. Order and label wording matter, since the values are found again in this plain
// text.
std::string machinePage(const Printed& p) {
  std::string page = "SIGNED MANIFEST (Base64 of the exact signed bytes)\n" +
                     wrapped(p.manifest, 64) + "ECDSA P-256 SIGNATURE (Base64, DER)\n" +
                     wrapped(p.signature, 64) + "PUBLIC KEY (Base64, uncompressed point)\n" +
                     wrapped(p.key, 64);
  if (p.fingerprintLabel) {
    // The first 39 characters are eight groups of four with seven spaces between them. The second
    // line therefore starts with the space that separated groups eight and nine, and the reader
    // must cope with both that and the line break.
    page += "SIGNING KEY FINGERPRINT (SHA-256)\n" + p.fingerprint.substr(0, 39) + "\n" +
            p.fingerprint.substr(39) + "\n";
  }
  return page + "HOW TO VERIFY\nRun the verifier on this file.\n";
}

// The machine-readable page has index 1, which is why crossCheck assumes one human page by
// default.
FakePdfSource certificate(const Printed& printed) {
  return FakePdfSource({"Human page", machinePage(printed)});
}

outcome::Findings crossCheck(const FakePdfSource& document, std::int64_t humanPages = 1,
                             const Seal& seal = attributeSeal()) {
  outcome::Findings findings;
  // The fingerprint is passed in separately and is not derived from kKey, so a changed key in a
  // test leaves the fingerprint comparison untouched.
  crossCheckPrintedRecord(document, seal, humanPages, kFingerprint, findings);
  return findings;
}

// Expected as a warning: nothing was found to compare, which does not show that the values differ.
std::string unreadable(const std::string& name) {
  return "the " + name +
         " printed on the machine-readable page could not be read back, so a recipient "
         "transcribing it by hand cannot reach the answer this tool did.";
}

// Expected as a warning: what is printed agrees with the start of the carried value but stops
// early. Both counts are in characters, not bytes.
std::string truncated(const std::string& name, std::size_t printed, std::size_t carried) {
  return "the " + name + " printed on the machine-readable page is TRUNCATED by the page layout (" +
         std::to_string(printed) + " of " + std::to_string(carried) +
         " characters). Hand transcription is not possible; the machine-readable payload itself "
         "is complete.";
}

// Expected as a failure: the printed value is neither equal to the carried one nor a beginning of
// it.
std::string different(const std::string& name) {
  return "the " + name +
         " printed on the machine-readable page is not the one carried in this document's "
         "payload. A record that shows a reader one value and hands a tool another cannot be "
         "relied on.";
}

using Texts = std::vector<std::string>;

TEST(CrossCheckPrintedRecord, WrappedBlocksAndGroupedFingerprintMatch) {
  const outcome::Findings findings = crossCheck(certificate(Printed{}));
  EXPECT_EQ(testing::textsOf(findings.warnings), Texts{});
  EXPECT_EQ(testing::textsOf(findings.failures), Texts{});
}

// A seal read from the printed page would be compared with itself, so the check is skipped. Were
// it not, the page "garbage" would give warnings for unreadable values.
TEST(CrossCheckPrintedRecord, SealFromThePrintedPageIsNotCompared) {
  Seal seal = attributeSeal();
  seal.source = SealSource::kFromPrintedPage;
  const outcome::Findings findings = crossCheck(FakePdfSource({"a", "garbage"}), 1, seal);
  EXPECT_EQ(testing::textsOf(findings.warnings), Texts{});
  EXPECT_EQ(testing::textsOf(findings.failures), Texts{});
}

TEST(CrossCheckPrintedRecord, ClassifiesEachPrintedValue) {
  // The two halves use different letters so that the 1500 printed characters, 1000 of A and 500 of
  // B, are a true prefix of the 2000 carried.
  const std::string manifest2000 = std::string(1000, 'A') + std::string(1000, 'B');
  struct Case {
    const char* name;
    Printed printed;
    std::string carriedManifest;
    Texts warnings;
    Texts failures;
  };
  Printed truncatedManifest;
  truncatedManifest.manifest = manifest2000.substr(0, 1500);
  Printed keyOneOff;
  keyOneOff.key[10] = 'X';
  Printed keyLonger;
  // Two extra characters make the carried key a prefix of the printed one. That is the reverse of
  // a cut, so it counts as different.
  keyLonger.key = kKey + "AA";
  Printed ellipsis;  // a mark of truncation is not recognised as one
  // The ellipsis is compared like any other character, so the 41 printed characters are not a
  // prefix of the signature and the result is a failure, not a truncation warning.
  ellipsis.signature = kSignature.substr(0, 40) + "\u2026";
  Printed noFingerprint;
  noFingerprint.fingerprintLabel = false;
  Printed fingerprintLowerCase;  // compared case-sensitively
  fingerprintLowerCase.fingerprint = "0a1b" + kFingerprint.substr(4);
  // A manifest printed in other characters than ASCII is read as characters.
  const std::string kelvinCarried = "KKKK" + kManifest.substr(4);
  Printed kelvin;
  // The KELVIN SIGN takes three bytes in UTF-8 but is one character, and it must match the carried
  // K. The printed manifest is thus 114 bytes long yet has 112 characters.
  kelvin.manifest = "\u212A" + kelvinCarried.substr(1);
  Printed manifestEllipsis;
  manifestEllipsis.manifest = kManifest.substr(0, 40) + "\u2026";
  // One character short is still a cut, on the byte path and on the character path.
  Printed manifestOneShort;
  manifestOneShort.manifest = kManifest.substr(0, kManifest.size() - 1);
  Printed signatureOneShort;
  signatureOneShort.signature = kSignature.substr(0, kSignature.size() - 1);
  Printed kelvinOneShort;
  // Removing the last byte removes a whole character, because the text ends in a plain m. The
  // message must say 111 characters, although 113 bytes remain.
  kelvinOneShort.manifest = kelvin.manifest.substr(0, kelvin.manifest.size() - 1);
  // Three values go wrong at once, to show that one finding does not stop the later comparisons
  // and that warnings keep the order of the values.
  Printed everything;
  everything.manifest = kManifest.substr(0, 20);
  everything.signature = "different";
  everything.fingerprintLabel = false;

  const Case cases[] = {
      {"truncated manifest",
       truncatedManifest,
       manifest2000,
       {truncated("signed manifest", 1500, 2000)},
       {}},
      {"public key one character off", keyOneOff, kManifest, {}, {different("public key")}},
      {"printed longer than carried", keyLonger, kManifest, {}, {different("public key")}},
      {"ellipsis at the cut", ellipsis, kManifest, {}, {different("signature")}},
      {"manifest with KELVIN SIGN for K", kelvin, kelvinCarried, {}, {}},
      {"manifest cut with an ellipsis",
       manifestEllipsis,
       kManifest,
       {},
       {different("signed manifest")}},
      {"manifest one character short",
       manifestOneShort,
       kManifest,
       {truncated("signed manifest", 111, 112)},
       {}},
      {"signature one character short",
       signatureOneShort,
       kManifest,
       {truncated("signature", kSignature.size() - 1, kSignature.size())},
       {}},
      {"KELVIN SIGN manifest one character short",
       kelvinOneShort,
       kelvinCarried,
       {truncated("signed manifest", 111, 112)},
       {}},
      {"no fingerprint label", noFingerprint, kManifest, {unreadable("key fingerprint")}, {}},
      {"fingerprint in lower case",
       fingerprintLowerCase,
       kManifest,
       {},
       {different("key fingerprint")}},
      {"all in table order",
       everything,
       kManifest,
       {truncated("signed manifest", 20, 112), unreadable("key fingerprint")},
       {different("signature")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Seal seal = attributeSeal();
    seal.manifestText = c.carriedManifest;
    const outcome::Findings findings = crossCheck(certificate(c.printed), 1, seal);
    EXPECT_EQ(testing::textsOf(findings.warnings), c.warnings);
    EXPECT_EQ(testing::textsOf(findings.failures), c.failures);

    // The same carried manifest held as the bytes it encodes compares alike.
    SCOPED_TRACE("held as bytes");
    // This works because each carried manifest in the table is strict Base64 that encodes back to
    // the same text. The text is then reset, so the bytes are the sole source for the comparison.
    seal.manifestBytes = decodeBase64(c.carriedManifest);
    ASSERT_TRUE(seal.manifestBytes.has_value());
    seal.manifestText.reset();
    const outcome::Findings fromBytes = crossCheck(certificate(c.printed), 1, seal);
    EXPECT_EQ(testing::textsOf(fromBytes.warnings), c.warnings);
    EXPECT_EQ(testing::textsOf(fromBytes.failures), c.failures);
  }
}

TEST(CrossCheckPrintedRecord, ReadsThePagesAfterTheHumanOnes) {
  // With no text to search, each of the four values gives its own warning, in this order, and no
  // failure.
  const Texts allUnreadable = {unreadable("signed manifest"), unreadable("signature"),
                               unreadable("public key"), unreadable("key fingerprint")};
  struct Case {
    std::int64_t humanPages;
    Texts warnings;
  };
  const Case cases[] = {
      {-1, {}},  // not stated: every page is read
      {0, {}},
      {-9, {}},
      {1, {}},
      {2, allUnreadable},  // H equal to the page count: nothing to read
      {3, allUnreadable},  // beyond it: run on the empty text, no crash
      {std::numeric_limits<std::int64_t>::max(), allUnreadable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.humanPages);
    // A fresh document each time: the check takes the pages it reads.
    const FakePdfSource document = certificate(Printed{});
    // The count of human pages is also the index of the first page read: 1 starts at the machine
    // page, while 2 is already past the end of this two-page document.
    const outcome::Findings findings = crossCheck(document, c.humanPages);
    EXPECT_EQ(testing::textsOf(findings.warnings), c.warnings);
    EXPECT_EQ(testing::textsOf(findings.failures), Texts{});
  }
}

TEST(CrossCheckPrintedRecord, HumanPagesAreNotSearched) {
  // The blocks on page 1 are outside the machine-readable text when H is 1.
  const FakePdfSource document({machinePage(Printed{}), "Machine page without blocks"});
  // The four warnings are for the three blocks and the fingerprint. If page 1 were searched as
  // well, its correct values would leave no warnings.
  const outcome::Findings findings = crossCheck(document, 1);
  EXPECT_EQ(findings.warnings.size(), 4u);
}

TEST(CrossCheckPrintedRecord, AppendsAfterEarlierFindings) {
  Printed keyOneOff;
  keyOneOff.key[10] = 'X';
  Printed noFingerprint;
  noFingerprint.fingerprintLabel = false;
  outcome::Findings findings;
  findings.fail(outcome::FindingCode::kPageCountDiffers, "page count differs");
  findings.warn(outcome::FindingCode::kPrintedKeyUnreadable, "earlier warning");
  // The findings object already holds entries. The new failure must come after the existing one,
  // and the earlier warning must stay as it was.
  crossCheckPrintedRecord(certificate(keyOneOff), attributeSeal(), 1, kFingerprint, findings);
  EXPECT_EQ(testing::textsOf(findings.failures),
            (Texts{"page count differs", different("public key")}));
  EXPECT_EQ(testing::textsOf(findings.warnings), Texts{"earlier warning"});
}

}  // namespace
}  // namespace kv::seal
