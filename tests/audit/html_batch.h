// Batches of finished records for the HTML report's tests and for the sample
// report of the README: one of each outcome, and one whose every value from a
// document is a markup or script payload.
#pragma once

#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "audit/html.h"
#include "audit/record.h"
#include "audit/worker_message.h"
#include "platform/json_value.h"

namespace kv::testing {

// A red 1x1 PNG, standing in for an outlined page render.
inline const std::string kTinyPng(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x01\x00\x00\x00"
    "\x01\x08\x02\x00\x00\x00\x90\x77\x53\xde\x00\x00\x00\x0c\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf"
    "\xc0\x00\x00\x03\x01\x01\x00\xc9\xfe\x92\xef\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    69);

// The key shared by the manifests, the genuine records and the trust list of batchInfo(). Changing
// it in one place only would make a trusted record name a signer the run does not list.
inline const std::string kIssuerFingerprint =
    "679C 81FF F14F 2D8C 8CD0 8293 7456 0146 688F 5058 0E52 D890 BD50 2780 6102 29C7";
// Absent from the trust list of batchInfo(), so the record carrying it can stand for a signer that
// is not trusted.
inline const std::string kOtherFingerprint =
    "0B6E 2A41 93C7 5D10 E8F2 4A6B 11C0 9D3E 72A5 C4F8 6E03 B91D 58A2 0C7F 3E64 D915";

using Manifest = std::vector<std::pair<std::string, std::string>>;

// Fields are listed in name order, and mixedBatch() relies on the positions: index 1 must stay
// driveModel, because it overwrites that entry by number.
inline Manifest exampleManifest(const std::string& id, const std::string& serial,
                                const std::string& result = "PASSED") {
  return {{"certificateId", id},
          {"driveModel", "Samsung SSD 870 EVO 1TB"},
          {"driveSerial", serial},
          {"operatorName", "J. Okafor"},
          {"schemaVersion", "4"},
          {"signingKeyFingerprint", kIssuerFingerprint},
          {"toolName", "Kavelorne Dravo"},
          {"toolVersion", "3.2.0"},
          {"wipeCompleted", "2026-11-30T09:15:47Z"},
          {"wipeMethod", "NIST SP 800-88 Rev. 1 Purge (cryptographic erase)"},
          {"wipeResult", result},
          {"wipeStarted", "2026-11-30T09:14:02Z"}};
}

// Builds the tree from the leaves up, as each child is moved into its parent once filled. One pair
// {"pageTextDiffers", "..."} gives {"findings": {"failures": [{"code": "pageTextDiffers", "text":
// "..."}], "warnings": []}}.
inline json::Value findingsJson(const std::vector<std::pair<std::string, std::string>>& failures) {
  json::Value verification = json::Value::object();
  json::Value findings = json::Value::object();
  json::Value list = json::Value::array();
  for (const auto& [code, text] : failures) {
    json::Value f = json::Value::object();
    f.set("code", code);
    f.set("text", text);
    // The move leaves f spent, which is fine because each turn of the loop makes a new object.
    list.push(std::move(f));
  }
  findings.set("failures", std::move(list));
  // Set even though nothing fills it, so the key is there as an empty array.
  findings.set("warnings", json::Value::array());
  verification.set("findings", std::move(findings));
  return verification;
}

// The verification's findings, in its JSON and as the record's decoder reads them.
inline void setFindings(audit::CertificateRecord& r,
                        const std::vector<std::pair<std::string, std::string>>& failures) {
  // The JSON has to be stored first, since the decoded findings are read back from it. Setting
  // either member alone would let the two disagree.
  r.verification = findingsJson(failures);
  r.findings = audit::findingsOf(r.verification);
}

// The bare record: no exit code, verdict, signer or manifest, so callers add just what their
// outcome would have.
inline audit::CertificateRecord makeRecord(const std::string& path, audit::Outcome outcome) {
  audit::CertificateRecord r;
  // The last part is the path after its first slash: "batch/2026-11/genuine.pdf" gives
  // "2026-11/genuine.pdf". With no slash, npos + 1 wraps to 0 and the whole path is kept.
  r.input = {path, "batch", path.substr(path.find('/') + 1)};
  r.fileSha256 = std::string(64, 'a');
  r.fileSize = 48213;
  r.outcome = outcome;
  // An empty list still gives the verification its usual shape, with no failures in it.
  setFindings(r, {});
  return r;
}

// Starting point for every record with a readable manifest. Callers override what differs, so
// whatever they leave alone still says trusted, verified and exit code 0.
inline audit::CertificateRecord genuine(const std::string& path, const std::string& id,
                                        const std::string& serial) {
  audit::CertificateRecord r = makeRecord(path, audit::Outcome::kPassed);
  r.exitCode = 0;
  r.verdictCode = "unalteredSignerMatches";
  r.verdictHeadline = "VERDICT: UNALTERED SINCE SIGNING (SIGNER MATCHES).";
  r.fingerprint = kIssuerFingerprint;
  r.signatureVerified = true;
  r.manifest = exampleManifest(id, serial);
  r.manifestSha256 = std::string(64, 'b');
  r.trust = audit::Trust::kTrusted;
  r.trustLabel = "Warehouse B, bay 3";
  r.reportText = "Kavelorne Certificate Verifier\n...\nVERDICT: UNALTERED SINCE SIGNING.\n";
  return r;
}

// One certificate of each outcome but UNREADABLE twice, matched against an
// inventory of five rows.
inline std::vector<audit::CertificateRecord> mixedBatch() {
  using audit::Outcome;
  std::vector<audit::CertificateRecord> batch;
  batch.push_back(genuine("batch/2026-11/genuine.pdf", "KVL-2026-000417", "S6PUNX0T123456A"));
  batch.back().inventoryRows = {1};

  // The signature still verifies and the signer is still trusted here; the verdict and the page
  // text finding make it altered.
  audit::CertificateRecord edited =
      genuine("batch/2026-11/edited-page-text.pdf", "KVL-2026-000418", "S6PUNX0T654321B");
  edited.outcome = Outcome::kAltered;
  edited.exitCode = 1;
  edited.verdictCode = "altered";
  edited.verdictHeadline = "VERDICT: ALTERED.";
  setFindings(edited, {{"pageTextDiffers",
                        "page 1 reads \"FAILED\" where the signed text has \"PASSED\""}});
  edited.inventoryRows = {2};
  batch.push_back(edited);

  // Verdict and exit code stay those of a genuine certificate, so the ink result is the sole
  // evidence behind the altered outcome.
  audit::CertificateRecord ink =
      genuine("batch/2026-12/overdrawn.pdf", "KVL-2026-000502", "WD-WX12A3456789");
  ink.outcome = Outcome::kAltered;
  ink.manifest[1].second = "WD Red Plus 4TB";
  // The record is also named ink, but a name before :: is looked up only among namespaces, types
  // and templates, so this still finds the namespace.
  ink::InkResult inkResult;
  ink::Finding finding;
  finding.code = ink::FindingCode::kForeignInk;
  finding.page = 1;
  finding.number = 1;
  finding.box = {72, 140.5, 131, 152};
  finding.declaredWords = {"FAILED"};
  finding.check = "foreign ink";
  finding.mechanism = "ink inside the declared glyphs that is not those glyphs";
  inkResult.findings.push_back(std::move(finding));
  // The file need not exist, because renderHtml() answers any image name with the tiny PNG.
  inkResult.images.push_back("ink/overdrawn-page-1.png");
  inkResult.coverage.pagesChecked = 1;
  inkResult.coverage.wordsCompared = 214;
  inkResult.coverage.renderer = "Splash";
  inkResult.coverage.dpi = 150;
  ink.ink = std::move(inkResult);
  ink.inventoryRows = {3};
  batch.push_back(ink);

  // Gets no inventory row, which is why mixedSummary() lists it under certificatesWithoutRow.
  audit::CertificateRecord other =
      genuine("batch/2026-12/other-installation.pdf", "KVL-2026-000503", "ZL2B7QH1");
  other.outcome = Outcome::kSignerNotTrusted;
  other.fingerprint = kOtherFingerprint;
  other.trust = audit::Trust::kNotTrusted;
  // genuine() filled in a label, and a signer outside the trust list has none.
  other.trustLabel.clear();
  batch.push_back(other);

  audit::CertificateRecord failedWipe =
      genuine("batch/2026-12/failed-wipe.pdf", "KVL-2026-000504", "S6PUNX0T777777C");
  failedWipe.outcome = Outcome::kNotAcceptable;
  failedWipe.manifest = exampleManifest("KVL-2026-000504", "S6PUNX0T777777C", "FAILED");
  // The rule's line, its text, the field and the value found. The value has to agree with the
  // FAILED result put in the manifest above.
  failedWipe.policy =
      audit::PolicyOutcome{false, {{2, "require wipeResult = PASSED", "wipeResult", "FAILED"}}};
  failedWipe.inventoryRows = {4};
  batch.push_back(failedWipe);

  audit::CertificateRecord unsupported =
      makeRecord("batch/2026-12/unsupported-schema.pdf", Outcome::kIndeterminate);
  unsupported.exitCode = 4;
  unsupported.verdictCode = "indeterminate";
  unsupported.verdictHeadline = "VERDICT: INDETERMINATE.";
  batch.push_back(unsupported);

  // A fatal message and exit code 3, but no verdict code.
  audit::CertificateRecord notes = makeRecord("batch/notes.pdf", Outcome::kUnreadable);
  notes.exitCode = 3;
  notes.fatalMessage = "'notes.pdf' carries no seal.";
  batch.push_back(notes);

  audit::CertificateRecord truncated = makeRecord("batch/truncated.pdf", Outcome::kUnreadable);
  truncated.exitCode = 3;
  truncated.fatalMessage = "'truncated.pdf' is not a PDF this tool can read.";
  batch.push_back(truncated);

  // The worker never finished, so there is no exit code, only the error. It is added last yet
  // sorts fourth by path, so the batch order is not the order of the report's rows.
  audit::CertificateRecord hang = makeRecord("batch/2026-12/hangs.pdf", Outcome::kError);
  hang.workerError = "exceeded the time limit of 60 s";
  batch.push_back(hang);
  return batch;
}

// Counts each outcome in a fixed order, the same one the browser test expects when sorting by
// outcome. Outcomes with no record are kept with 0: the mixed batch gives 2, 1, 2, 1, 0, 1, 1, 1,
// which adds up to 9.
inline audit::Summary summaryOf(const std::vector<audit::CertificateRecord>& batch) {
  using audit::Outcome;
  audit::Summary s;
  s.total = static_cast<std::int64_t>(batch.size());
  for (Outcome o : {Outcome::kAltered, Outcome::kError, Outcome::kUnreadable,
                    Outcome::kIndeterminate, Outcome::kNeedsReview, Outcome::kSignerNotTrusted,
                    Outcome::kNotAcceptable, Outcome::kPassed}) {
    std::int64_t n = 0;
    for (const auto& r : batch) n += r.outcome == o ? 1 : 0;
    s.counts.emplace_back(o, n);
    if (o == Outcome::kNotAcceptable) {
      for (const auto& r : batch) {
        if (r.outcome == o) s.notAcceptable.push_back(r.input.path);
      }
    }
  }
  // Fixed, not worked out from the counts; a batch in which everything passed would get 1 as well.
  s.exitCode = 1;
  return s;
}

inline audit::BatchInfo batchInfo() {
  audit::BatchInfo info;
  info.startedAt = "2026-12-18T21:30:00Z";
  info.buildId = "kavelorne-audit 0.1.0 (3f9a1c07e2b4)";
  // Written by hand beside the members below, so a path changed in one must be changed in the
  // other.
  info.arguments = {"--trust",     "trust.txt",  "--inventory", "inventory/refresh-2026.csv",
                    "--policy",    "policy.txt", "--ink",       "--html",
                    "report.html", "batch/"};
  info.trust = {{kIssuerFingerprint, "Warehouse B, bay 3"}};
  info.trustFilePath = "trust.txt";
  info.inventoryPath = "inventory/refresh-2026.csv";
  // Must be a field name from exampleManifest(); the column is the inventory's own name for the
  // same value.
  info.matchField = "driveSerial";
  info.matchColumn = "serial";
  info.ink = audit::BatchInfo::Ink::kDeterministic;
  info.policyPath = "policy.txt";
  return info;
}

// The mixed batch's summary with its inventory of five rows: row 5 has no
// certificate, row 2's and row 4's do not pass.
inline audit::Summary mixedSummary(const std::vector<audit::CertificateRecord>& batch) {
  // Only the counts come from the batch. Everything set below is fixed to the paths, serials and
  // row numbers of mixedBatch() and must change with it.
  audit::Summary s = summaryOf(batch);
  s.inventoryGiven = true;
  s.matchField = "driveSerial";
  s.matchColumn = "serial";
  s.inventoryRowsTotal = 5;
  // Row 1 alone has a passing certificate; with three rows whose certificates do not pass and one
  // with none, that makes 1 + 3 + 1 = 5.
  s.inventoryRowsCovered = 1;
  s.rowsWithoutCertificate = {{5, "S6PUNX0T999999Z", {}, false}};
  s.rowsWithoutPassingCertificate = {
      {2, "S6PUNX0T654321B", {"batch/2026-11/edited-page-text.pdf"}, false},
      {3, "WD-WX12A3456789", {"batch/2026-12/overdrawn.pdf"}, false},
      {4, "S6PUNX0T777777C", {"batch/2026-12/failed-wipe.pdf"}, false}};
  s.certificatesWithoutRow = {"batch/2026-12/other-installation.pdf"};
  s.flags = {{audit::CrossFlag::Kind::kSameContent,
              std::string(64, 'c'),
              {"batch/notes.pdf", "batch/truncated.pdf"}}};
  return s;
}

// The page for `batch`, its ink images read from memory.
inline std::string renderHtml(const std::vector<audit::CertificateRecord>& batch,
                              const audit::Summary& summary,
                              const audit::BatchInfo& info = batchInfo()) {
  std::ostringstream out;
  audit::HtmlOptions options;
  options.readImage = [](const std::string&) -> std::optional<std::string> { return kTinyPng; };
  audit::HtmlSink sink(out, options);
  // The sink is driven as in a run: begin, one record per certificate, then finish, and the text
  // is taken only after that. Records go in unsorted, so putting the rows in path order is left to
  // the sink.
  sink.begin(info);
  for (const auto& r : batch) sink.record(r);
  sink.finish(summary);
  return out.str();
}

}  // namespace kv::testing
