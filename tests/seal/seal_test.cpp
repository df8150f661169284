/*
 * Follows a seal from document to decoded parts. locateSeal chooses the Subject attribute or the
 * printed page as the source, decodeSeal turns the three Base64 texts into bytes or a failure
 * message, and holdManifestAsBytes swaps the seal's manifest text for the decoded bytes. Several
 * tests share Fixture, a signed certificate laid out as page texts, and differ in the Subject they
 * set on it. The decoding tests start from the same builder's output and spoil parts of it.
 */
#include "seal/seal.h"

#include <gtest/gtest.h>

#include "seal/base64.h"
#include "support/certificate.h"
#include "support/fake_pdf_source.h"

namespace kv::seal {
namespace {

using testing::FakePdfSource;

// Ends every line with a line feed, the last one included, whereas fakeOf only puts them between
// lines.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\n";
  return text;
}

// A document with one human page and the printed record of a real seal.
struct Fixture {
  // Declared first because the constructor body reads its pages. The Subject that seal() builds is
  // not carried over to the document, so a test that wants one must call setSubject.
  testing::SealedCertificate sealed = testing::CertificateBuilder{}.seal();
  FakePdfSource document;
  Fixture() {
    for (const auto& page : sealed.pdf.pages) document.pages.push_back({true, joinLines(page.lines), 0});
  }
};

// The Subject's short values differ from the printed ones, so the assertions show which source was
// read. The space after the prefix, the space after the object and the unknown member "x" must not
// count as defects.
TEST(LocateSeal, WellFormedSubjectWinsOverThePrintedPage) {
  Fixture f;
  f.document.setSubject(R"(KAVELORNE-SEAL-V1: {"m":"bQ==","s":"cw==","k":"aw==","x":"y"} )");
  Seal seal = locateSeal(f.document);
  EXPECT_EQ(seal.source, SealSource::kFromAttributes);
  EXPECT_EQ(seal.manifestText, "bQ==");
  EXPECT_EQ(seal.signatureText, "cw==");
  EXPECT_EQ(seal.publicKeyText, "aw==");
}

// An accepted Subject is not topped up from the page: the fixture prints a signature and a key,
// yet both stay unset because the JSON holds only "m".
TEST(LocateSeal, AcceptedSubjectIsFinalEvenWithMembersMissing) {
  Fixture f;
  f.document.setSubject(R"(KAVELORNE-SEAL-V1:{"m":"bQ=="})");
  Seal seal = locateSeal(f.document);
  EXPECT_EQ(seal.source, SealSource::kFromAttributes);
  EXPECT_FALSE(seal.signatureText.has_value());
  EXPECT_FALSE(seal.publicKeyText.has_value());
}

// A rejected Subject contributes nothing. Several of these contain a readable "bQ==", so comparing
// all three parts with the printed ones would expose a mixture of the two sources.
TEST(LocateSeal, AnyDefectOfTheSubjectFallsBackToThePrintedPage) {
  const std::vector<std::string> defective = {
      "kavelorne-seal-v1:{\"m\":\"bQ==\"}",         // letter case
      " KAVELORNE-SEAL-V1:{\"m\":\"bQ==\"}",        // something before the prefix
      "KAVELORNE-SEAL-V1:{\"m\":1}",                // a number
      "KAVELORNE-SEAL-V1:[\"m\"]",                  // an array
      "KAVELORNE-SEAL-V1:{\"m\":\"bQ==\"} more",    // text after the object
      "KAVELORNE-SEAL-V1:{\"m\":\"a\",\"m\":\"b\"}",  // a repeated member
      "KAVELORNE-SEAL-V1:",
  };
  for (const std::string& subject : defective) {
    Fixture f;
    f.document.setSubject(subject);
    Seal seal = locateSeal(f.document);
    EXPECT_EQ(seal.source, SealSource::kFromPrintedPage) << subject;
    EXPECT_EQ(seal.manifestText, f.sealed.manifestBase64) << subject;
    EXPECT_EQ(seal.signatureText, f.sealed.signatureBase64) << subject;
    EXPECT_EQ(seal.publicKeyText, f.sealed.publicKeyBase64) << subject;
  }
  // A Subject attribute of a kind other than text takes the same route as a defective text.
  Fixture notText;
  notText.document.subjectAttribute.kind = SubjectAttribute::Kind::kNotText;
  EXPECT_EQ(locateSeal(notText.document).source, SealSource::kFromPrintedPage);
}

// The prefix is matched as characters: a K written as KELVIN SIGN is still
// the seal's prefix, and the JSON begins after its three bytes; a mark on
// the prefix's last character makes it another prefix.
TEST(LocateSeal, SealPrefixIsMatchedAsCharacters) {
  Fixture kelvin;
  kelvin.document.setSubject(
      "\xE2\x84\xAA"
      R"(AVELORNE-SEAL-V1:{"m":"bQ=="})");
  Seal seal = locateSeal(kelvin.document);
  EXPECT_EQ(seal.source, SealSource::kFromAttributes);
  EXPECT_EQ(seal.manifestText, "bQ==");

  // A plain byte comparison would get both cases wrong: it would accept this Subject, whose first
  // bytes are exactly the prefix, and refuse the KELVIN SIGN one.
  Fixture marked;
  marked.document.setSubject(
      "KAVELORNE-SEAL-V1:\xCC\x81"
      R"({"m":"bQ=="})");
  EXPECT_EQ(locateSeal(marked.document).source, SealSource::kFromPrintedPage);
}

// The manifest label here ends in "canonical JSON)" instead of "exact signed bytes)", and there is
// no signature label at all. A part that is not found stays unset without stopping the search for
// the key.
TEST(LocateSeal, ManifestFallsBackToTheCanonicalJsonLabel) {
  FakePdfSource document({"human page",
                          "SIGNED MANIFEST (Base64, canonical JSON)\nbQ==\nPUBLIC KEY (Base64, "
                          "64-byte uncompressed point)\naw=="});
  Seal seal = locateSeal(document);
  EXPECT_EQ(seal.manifestText, "bQ==");
  EXPECT_FALSE(seal.signatureText.has_value());
  EXPECT_EQ(seal.publicKeyText, "aw==");
}

// The printed page is reported as the source even when nothing was found, so a caller must look at
// the three texts, not at the source, to learn whether there is a seal.
TEST(LocateSeal, NoSealAnywhere) {
  FakePdfSource document({"one", "two"});
  Seal seal = locateSeal(document);
  EXPECT_EQ(seal.source, SealSource::kFromPrintedPage);
  EXPECT_FALSE(seal.manifestText || seal.signatureText || seal.publicKeyText);
}

// Reduces the result variant to one string so that success and each failure can be compared in the
// same way.
std::string messageOf(const Seal& seal) {
  auto result = decodeSeal(seal);
  if (auto* failure = std::get_if<DecodeFailure>(&result)) return failure->message;
  return "decoded";
}

// Rows with two defects prove the order: a signature of 64 one-valued bytes together with an
// absent key must report the signature, and three absent parts must report the manifest.
TEST(DecodeSeal, FirstUnreadablePartInOrderManifestSignatureKey) {
  const testing::SealedCertificate sealed = testing::CertificateBuilder{}.seal();
  const Seal good{sealed.manifestBase64, sealed.signatureBase64, sealed.publicKeyBase64,
                  SealSource::kFromAttributes};
  EXPECT_EQ(messageOf(good), "decoded");

  // The seal carries the 64 bytes of the point alone, so the same key with a leading prefix byte,
  // 65 bytes in all, has to be refused although its coordinates are right.
  const auto key = testing::publicKeyOf(testing::TestKey::kIssuer);
  std::vector<std::uint8_t> prefixed = {0x04};
  prefixed.insert(prefixed.end(), key.begin(), key.end());
  // This is well-formed Base64, so its row fails on the structure of the decoded bytes and not on
  // the text.
  const std::string rawSignature(64, 'A');  // r || s is not DER
  const std::string kManifest = "no readable signed manifest in this document.";
  const std::string kSignature = "no readable signature in this document.";
  const std::string kKey = "no readable public key in this document.";

  struct Case {
    std::optional<std::string> m, s, k;
    std::string message;
  };
  // Base64 is read strictly: a space within the padding or a line feed after the last character
  // makes the part unreadable. White space from wrapped print must therefore be gone before
  // decodeSeal is called.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, kManifest},
      {"bQ= =", sealed.signatureBase64, sealed.publicKeyBase64, kManifest},
      {sealed.manifestBase64 + "\n", sealed.signatureBase64, sealed.publicKeyBase64, kManifest},
      {sealed.manifestBase64, std::nullopt, sealed.publicKeyBase64, kSignature},
      {sealed.manifestBase64, encodeBase64(std::vector<std::uint8_t>(64, 1)), std::nullopt,
       kSignature},
      {sealed.manifestBase64, rawSignature, sealed.publicKeyBase64, kSignature},
      {sealed.manifestBase64, sealed.signatureBase64, std::nullopt, kKey},
      {sealed.manifestBase64, sealed.signatureBase64, encodeBase64(prefixed), kKey},
      {sealed.manifestBase64, sealed.signatureBase64, encodeBase64(std::vector<std::uint8_t>(64, 0)),
       kKey},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(messageOf(Seal{c.m, c.s, c.k, SealSource::kFromAttributes}), c.message)
        << c.m.value_or("-") << " / " << c.s.value_or("-") << " / " << c.k.value_or("-");
  }
}

// The text may be dropped only if encoding the bytes gives it back exactly. In "Zg==" the second
// letter is 100000 and in "Zh==" it is 100001; only its top two bits belong to the byte, so both
// decode to 0x66. Encoding 0x66 gives "Zg==", so "Zh==" could not be restored and must be kept.
TEST(HoldManifestAsBytes, OnlyATextThatIsTheBytesOwnEncodingIsLetGo) {
  const testing::SealedCertificate sealed = testing::CertificateBuilder{}.seal();
  struct Case {
    std::string manifestText;
    bool held;
  };
  const Case cases[] = {
      {sealed.manifestBase64, true},
      {"Zg==", true},
      {"Zh==", false},  // decodes to "f" too, through bits the encoding leaves zero
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.manifestText);
    Seal seal{c.manifestText, sealed.signatureBase64, sealed.publicKeyBase64,
              SealSource::kFromAttributes};
    auto result = decodeSeal(seal);
    ASSERT_TRUE(std::holds_alternative<DecodedSeal>(result));
    DecodedSeal& decoded = std::get<DecodedSeal>(result);
    // Copied before the call, because a successful call empties decoded.manifestBytes.
    const std::vector<std::uint8_t> bytes = decoded.manifestBytes;
    EXPECT_EQ(holdManifestAsBytes(seal, decoded), c.held);
    // Either way the seal ends up with exactly one form of the manifest, text or bytes, and a
    // refusal leaves the decoded bytes where they were.
    if (c.held) {
      EXPECT_FALSE(seal.manifestText.has_value());
      EXPECT_EQ(seal.manifestBytes, bytes);
      EXPECT_TRUE(decoded.manifestBytes.empty());
    } else {
      EXPECT_EQ(seal.manifestText, c.manifestText);
      EXPECT_FALSE(seal.manifestBytes.has_value());
      EXPECT_EQ(decoded.manifestBytes, bytes);
    }
  }
}

}  // namespace
}  // namespace kv::seal
