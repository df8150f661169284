// The JSON rendering of a run, field by field, for each ending and for the
// findings each kind of altered document records. (Every end-to-end run is
// also checked against its text report and the schema by the fixture.)
#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "e2e/e2e_support.h"
#include "seal/base64.h"

namespace kv::testing {
namespace {

using Codes = std::vector<std::string>;

Codes codes(const json::Value& list) {
  Codes names;
  for (const json::Value& finding : list.items())
    names.push_back(member(finding, "code").asString());
  return names;
}

const json::Value& at(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* current = &v;
  for (std::string_view key : keys) current = &member(*current, key);
  return *current;
}

class Json : public EndToEnd {
 protected:
  const SealedCertificate genuine = CertificateBuilder{}.seal();
};

TEST_F(Json, EachEndingFillsItsOwnFields) {
  verify({"--help"});
  EXPECT_EQ(at(json, {"ending"}).asString(), "usage");
  EXPECT_TRUE(at(json, {"file"}).isNull());

  verify({"missing.pdf"});
  EXPECT_EQ(at(json, {"ending"}).asString(), "fatal");
  EXPECT_EQ(at(json, {"fatal", "message"}).asString(), "could not open 'missing.pdf' as a PDF.");
  EXPECT_EQ(at(json, {"file", "name"}).asString(), "missing.pdf");
  EXPECT_TRUE(at(json, {"file", "size"}).isNull());

  SealedCertificate altered = genuine;
  std::string bytes = altered.manifestBytes;
  bytes.insert(1, " ");
  altered.manifestBase64 =
      seal::encodeBase64(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
  altered.pdf.subject = subjectFor(altered);
  write("altered.pdf", altered.pdf);
  verify({"altered.pdf"});
  EXPECT_EQ(at(json, {"ending"}).asString(), "signatureDoesNotVerify");
  EXPECT_EQ(at(json, {"verdict", "code"}).asString(), "altered");
  EXPECT_EQ(at(json, {"checks", "signature", "result"}).asString(), "doesNotVerify");
  EXPECT_TRUE(at(json, {"manifest"}).isNull());
  EXPECT_TRUE(at(json, {"manifestSha256"}).isNull());

  CertificateBuilder numeric;
  numeric.manifestBytes = R"({"schemaVersion":4})";
  write("numeric.pdf", numeric.seal().pdf);
  verify({"numeric.pdf"});
  EXPECT_EQ(at(json, {"ending"}).asString(), "manifestNotObjectOfStrings");
  EXPECT_EQ(at(json, {"verdict", "code"}).asString(), "indeterminate");
  EXPECT_TRUE(at(json, {"manifest"}).isNull());
  EXPECT_EQ(at(json, {"manifestSha256"}).asString(), crypto::sha256Hex(*numeric.manifestBytes));

  CertificateBuilder schema3;
  schema3.fieldChanges = {{"schemaVersion", "3"}};
  write("schema3.pdf", schema3.seal().pdf);
  verify({"schema3.pdf"});
  EXPECT_EQ(at(json, {"ending"}).asString(), "notPerformed");
  EXPECT_EQ(at(json, {"notPerformed", "reason"}).asString(),
            "this record was issued under manifest schema 3, which carries no page binding that "
            "any tool can recompute");
  EXPECT_EQ(at(json, {"checks", "pageText", "result"}).asString(), "notPerformed");
  EXPECT_EQ(at(json, {"manifest", "schemaVersion"}).asString(), "3");

  write("genuine.pdf", genuine.pdf);
  verify({"genuine.pdf", "--expect-fingerprint", genuine.fingerprint});
  EXPECT_EQ(at(json, {"ending"}).asString(), "fullReport");
  EXPECT_EQ(at(json, {"verdict", "code"}).asString(), "unalteredSignerMatches");
  EXPECT_EQ(at(json, {"pageCount"}).asInteger(), 3);
  EXPECT_EQ(at(json, {"sealSource", "code"}).asString(), "documentAttributes");
  EXPECT_EQ(at(json, {"checks", "pageText", "result"}).asString(), "matches");
  EXPECT_EQ(at(json, {"checks", "signingKey", "reconciliation"}).asString(), "matches");
  EXPECT_EQ(at(json, {"checks", "signingKey", "documentFingerprint"}).asString(),
            genuine.fingerprint);
  EXPECT_EQ(at(json, {"manifestSha256"}).asString(), crypto::sha256Hex(genuine.manifestBytes));
  // The manifest's members in document order, as signed.
  const Fields fields = CertificateBuilder{}.fields();
  const auto& members = at(json, {"manifest"}).members();
  ASSERT_EQ(members.size(), fields.size());
  for (std::size_t i = 0; i < fields.size(); ++i) {
    EXPECT_EQ(members[i].first, fields[i].first);
    EXPECT_EQ(members[i].second.asString(), fields[i].second);
  }
  for (const json::Value& row : at(json, {"checks", "crossCheck", "rows"}).items()) {
    EXPECT_EQ(member(row, "result").asString(), "matches");
  }
}

// Rows whose presence or value a reader of the JSON relies on: a stated count
// of 0 is a count, counts belong to a cut block only, and a run that ended
// fatally names no seal source even when it had located one.
TEST_F(Json, RowsThatDependOnTheirCase) {
  CertificateBuilder zeroHuman;
  zeroHuman.fieldChanges = {{"humanPageCount", "0"}};
  write("zero.pdf", zeroHuman.seal().pdf);
  verify({"zero.pdf"});
  ASSERT_EQ(at(json, {"ending"}).asString(), "fullReport");
  ASSERT_EQ(at(json, {"checks", "layout", "humanPages"}).kind(), json::Value::Kind::kInteger);
  EXPECT_EQ(at(json, {"checks", "layout", "humanPages"}).asInteger(), 0);

  // The manifest block cut short (its last two lines gone) and the key block
  // changed in one character: one row is TRUNCATED with its counts, the other
  // differs and has none.
  PdfDescription cut = genuine.pdf;
  std::vector<std::string>& lines = cut.pages.back().lines;
  const auto signatureLabel =
      std::find(lines.begin(), lines.end(), "ECDSA P-256 SIGNATURE (Base64, DER)");
  ASSERT_NE(signatureLabel, lines.end());
  lines.erase(signatureLabel - 2, signatureLabel);
  const auto keyLabel =
      std::find(lines.begin(), lines.end(), "PUBLIC KEY (Base64, 64-byte uncompressed point)");
  ASSERT_NE(keyLabel, lines.end());
  std::string& keyLine = *(keyLabel + 1);
  keyLine[5] = keyLine[5] == 'A' ? 'B' : 'A';
  write("cut.pdf", cut);
  verify({"cut.pdf"});
  int truncatedRows = 0, differingRows = 0;
  for (const json::Value& row : at(json, {"checks", "crossCheck", "rows"}).items()) {
    const std::string result = member(row, "result").asString();
    const bool hasCounts = row.find("printedCharacters") != nullptr;
    EXPECT_EQ(hasCounts, row.find("carriedCharacters") != nullptr);
    if (result == "truncated") {
      ++truncatedRows;
      ASSERT_TRUE(hasCounts);
      EXPECT_GT(member(row, "printedCharacters").asInteger(), 0);
      EXPECT_LT(member(row, "printedCharacters").asInteger(),
                member(row, "carriedCharacters").asInteger());
    } else {
      if (result == "differs") ++differingRows;
      EXPECT_FALSE(hasCounts) << result;
    }
  }
  EXPECT_EQ(truncatedRows, 1);
  EXPECT_EQ(differingRows, 1);

  // A seal found in the Subject whose key is no point on the curve: the run
  // ends fatally after the seal was located, and names no source.
  SealedCertificate badKey = genuine;
  badKey.publicKeyBase64 = seal::encodeBase64(std::vector<std::uint8_t>(64, 0));
  badKey.pdf.subject = subjectFor(badKey);
  write("bad-key.pdf", badKey.pdf);
  verify({"bad-key.pdf"});
  ASSERT_EQ(at(json, {"ending"}).asString(), "fatal");
  EXPECT_TRUE(at(json, {"sealSource"}).isNull());
}

TEST_F(Json, FindingsCarryTheirCodes) {
  struct Case {
    std::string name;
    PdfDescription pdf;
    std::vector<std::string> args;
    std::string verdict;
    Codes failures;
    Codes warnings;
  };
  PdfDescription edited = genuine.pdf;
  edited.pages[0].lines[3] = "Drive serial: S6PUNX0T654321A";
  PdfDescription annotated = genuine.pdf;
  annotated.pages[2].annotations = {AnnotationKind::kStamp};
  PdfDescription added = genuine.pdf;
  added.pages.push_back(PageDescription{{"an added page"}, false, {}});
  PdfDescription noFingerprintLabel = genuine.pdf;
  for (std::string& line : noFingerprintLabel.pages.back().lines) {
    if (line == "SIGNING KEY FINGERPRINT (SHA-256)") line = "PAGE 1 DIGEST";
  }
  CertificateBuilder resigned;
  resigned.key = TestKey::kOther;
  resigned.fieldChanges = {{"signingKeyFingerprint", genuine.fingerprint}};
  CertificateBuilder layout;
  layout.fieldChanges = {{"humanPageCount", "two"}};
  CertificateBuilder digest;
  digest.fieldChanges = {{"pageCanonicalSHA256", std::string(64, '0')}};

  const std::vector<Case> cases = {
      {"edited", edited, {}, "altered", {"pageTextMismatch"}, {}},
      {"annotated", annotated, {}, "altered", {"annotationsPresent"}, {}},
      {"added", added, {}, "altered", {"pageCountDiffers"}, {}},
      {"no_fingerprint_label",
       noFingerprintLabel,
       {},
       "unalteredSignerNotEstablished",
       {},
       {"printedFingerprintUnreadable"}},
      {"resigned", resigned.seal().pdf, {}, "altered", {"fingerprintContradicted"}, {}},
      {"layout", layout.seal().pdf, {}, "altered", {"pageLayoutUnusable"}, {}},
      {"digest", digest.seal().pdf, {}, "altered", {"pageDigestMismatch"}, {}},
      {"other_signer", genuine.pdf, {"--expect-fingerprint", "0000"}, "signerMismatch", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.name + ".pdf", c.pdf);
    std::vector<std::string> args = {c.name + ".pdf"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    verify(args);
    EXPECT_EQ(at(json, {"verdict", "code"}).asString(), c.verdict);
    EXPECT_EQ(codes(at(json, {"findings", "failures"})), c.failures);
    EXPECT_EQ(codes(at(json, {"findings", "warnings"})), c.warnings);
  }
  // The first difference and the advisory list of the edited page.
  verify({"edited.pdf"});
  const json::Value& pageText = at(json, {"checks", "pageText"});
  EXPECT_EQ(member(pageText, "result").asString(), "mismatch");
  ASSERT_EQ(member(pageText, "missingSignedValues").items().size(), 1u);
  EXPECT_EQ(member(pageText, "missingSignedValues").items()[0].asString(),
            "driveSerial = S6PUNX0T123456A");
  EXPECT_NE(at(pageText, {"firstDifference", "pageExcerpt"}).asString().find("654321"),
            std::string::npos);
  verify({"annotated.pdf"});
  ASSERT_EQ(at(json, {"checks", "annotations", "pages"}).items().size(), 1u);
  EXPECT_EQ(at(json, {"checks", "annotations", "pages"}).items()[0].asInteger(), 3);
}

// The terminal's escapes are the text report's; JSON carries the values as
// they are, and bytes that are not UTF-8 as U+FFFD.
TEST_F(Json, DocumentValuesAreRawAndValidUtf8) {
  CertificateBuilder builder;
  builder.fieldChanges = {{"operatorName", "J. Okafor\x1b[8m"}};
  write("control.pdf", builder.seal().pdf);
  verify({"control.pdf", "--expect-fingerprint", "\x1b[31m\xff"});
  EXPECT_EQ(at(json, {"manifest", "operatorName"}).asString(), "J. Okafor\x1b[8m");
  EXPECT_EQ(at(json, {"options", "expectedFingerprint"}).asString(), "\x1b[31m\uFFFD");
  EXPECT_EQ(at(json, {"checks", "signingKey", "expectedFingerprint"}).asString(), "\x1b[31m\uFFFD");
  EXPECT_EQ(at(json, {"verdict", "code"}).asString(), "signerMismatch");
}

// A code the schema does not list would make every validating reader refuse
// the document; a listed code nothing records is a promise nobody keeps.
TEST(JsonSchema, ListsExactlyTheFindingCodes) {
  const std::optional<json::Value> schema =
      json::parse(readFile(std::string(KV_SOURCE_DIR) + "/doc/kavelorne-verification.schema.json"));
  ASSERT_TRUE(schema.has_value());
  std::set<std::string> listed;
  for (const char* kind : {"failure", "warning"}) {
    for (const json::Value& code :
         at(*schema, {"$defs", kind, "properties", "code", "enum"}).items()) {
      EXPECT_TRUE(listed.insert(code.asString()).second) << code.asString();
    }
  }
  std::set<std::string> recorded;
  for (outcome::FindingCode code : outcome::allFindingCodes()) {
    recorded.insert(std::string(outcome::codeName(code)));
  }
  EXPECT_EQ(listed, recorded);
}

}  // namespace
}  // namespace kv::testing
