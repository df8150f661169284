#include "audit/record_json.h"

#include <gtest/gtest.h>

#include "audit/batch.h"
#include "audit/worker.h"

namespace kv::audit {
namespace {

CertificateRecord fullRecord() {
  CertificateRecord r;
  r.input = {"batch/a\xff\n.pdf", "batch", "a\xff\n.pdf"};
  r.fileSha256 = std::string(64, 'a');
  r.fileSize = 1234;
  r.exitCode = 0;
  r.verdictCode = "unalteredSignerNotEstablished";
  r.verdictHeadline = "UNALTERED SINCE SIGNING (SIGNER NOT ESTABLISHED).";
  r.verification = json::Value::object();
  r.verification.set("exitCode", 0);
  r.reportText = "report\n";
  r.fingerprint = "679C 81FF";
  r.signatureVerified = true;
  r.manifest = {{"driveSerial", "S6PU\x1b[2J"}, {"certificateId", "KVL-1"}};
  r.manifestSha256 = std::string(64, 'b');
  r.trust = Trust::kTrusted;
  r.trustLabel = "Site A";
  r.inventoryRows = {3, 7};
  r.policy = PolicyOutcome{false,
                           {{4, "require wipeResult = PASSED", "wipeResult", "FAILED"},
                            {5, "require x", "x", std::nullopt}}};
  r.ink = ink::InkResult{};
  r.outcome = Outcome::kNotAcceptable;
  return r;
}

// The register stores records as this JSON and restores them: every field
// must come back, a non-UTF-8 path byte for byte.
TEST(RecordJson, RoundTripsEveryField) {
  const CertificateRecord r = fullRecord();
  std::optional<json::Value> parsed = json::parse(json::write(toJson(r)));
  ASSERT_TRUE(parsed);
  std::optional<CertificateRecord> back = recordFromJson(*parsed);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->input.path, r.input.path);
  EXPECT_EQ(back->manifest, r.manifest);
  EXPECT_EQ(back->outcome, Outcome::kNotAcceptable);
  EXPECT_EQ(back->trust, Trust::kTrusted);
  EXPECT_EQ(back->trustLabel, "Site A");
  EXPECT_EQ(back->inventoryRows, r.inventoryRows);
  ASSERT_TRUE(back->policy);
  ASSERT_EQ(back->policy->notMet.size(), 2u);
  EXPECT_EQ(back->policy->notMet[0].valueFound, "FAILED");
  EXPECT_EQ(back->policy->notMet[1].valueFound, std::nullopt);
  EXPECT_EQ(json::write(toJson(*back)), json::write(toJson(r)));
}

// A JSON Lines line copies the verification from the worker's message; it
// must be the line writing the decoded record gives, byte for byte, whatever
// the document put in its values.
TEST(RecordJson, ALineWithTheWorkersVerificationIsTheLineWrittenInFull) {
  const std::string nasty = std::string("\x1b[2J\"\\/\u2028\xff\x7f<>\t{[") + "\xf0\x9f\x98\x80";
  json::Value findings = json::Value::object();
  json::Value& failures = findings.set("failures", json::Value::array());
  json::Value finding = json::Value::object();
  finding.set("code", "altered");
  finding.set("text", nasty);
  failures.push(std::move(finding));
  json::Value verification = json::Value::object();
  verification.set("file", json::Value::object()).set("size", 1234);
  verification.set("findings", std::move(findings));
  verification.set("ratio", 0.1 + 0.2);
  verification.set("whole", 3.0);
  verification.set("manifest", json::Value());
  verification.set("exitCode", 1);
  json::Value message = json::Value::object();
  message.set("verification", verification);
  message.set("reportText", "VERDICT: " + nasty + "\n");
  message.set("errorText", nasty);
  const std::string text = json::write(message);
  const WorkerLimits limits;

  CertificateRecord record =
      recordFromWorkerText({"batch/a\xff\n.pdf", "batch", "a\xff\n.pdf"}, text, limits);
  ASSERT_FALSE(record.workerError) << *record.workerError;
  EXPECT_EQ(record.verificationText, json::write(verification));
  completeRecord(record, BatchRules{});
  EXPECT_EQ(recordLine(record), json::write(toJson(record)));
  // The register's form, its texts kept elsewhere, is the same record with
  // them empty.
  json::Value stored = toJson(record);
  stored.set("reportText", "");
  stored.set("errorText", "");
  EXPECT_EQ(recordLine(record, /*withTexts=*/false), json::write(stored));
  // Without the worker's text (a record from the register), the line is
  // written in full.
  record.verificationText.clear();
  EXPECT_EQ(recordLine(record), json::write(toJson(record)));
  // A message the parser reads another way than the copy would is not copied.
  const std::string twice = text.substr(0, text.size() - 1) + R"(,"verification":{"exitCode":0}})";
  EXPECT_EQ(recordFromWorkerText({"a.pdf", "a.pdf", "a.pdf"}, twice, limits).verificationText, "");
}

TEST(RecordJson, RefusesWhatIsNotARecord) {
  json::Value record = toJson(fullRecord());
  json::Value otherFormat = record;
  otherFormat.set("format", "kavelorne-verification/1");
  json::Value badOutcome = record;
  badOutcome.set("outcome", "fine");
  json::Value badManifest = record;
  badManifest.set("manifest", json::Value::object()).set("n", 1);
  json::Value badPath = record;
  badPath.set("path", 7);
  for (const json::Value& v : {otherFormat, badOutcome, badManifest, badPath, json::Value()}) {
    EXPECT_FALSE(recordFromJson(v)) << json::write(v);
  }
}

}  // namespace
}  // namespace kv::audit
