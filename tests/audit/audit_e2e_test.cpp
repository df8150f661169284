// kavelorne-audit end to end: the real binary on folders of certificates
// built at test time, each row checked against kavelorne-verify on the same
// file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/json_value.h"
#include "platform/sqlite.h"
#include "support/certificate.h"
#include "support/forger.h"
#include "support/run_binary.h"

namespace kv::testing {
namespace {

CertificateBuilder resigning() {
  CertificateBuilder builder;
  builder.key = TestKey::kOther;
  return builder;
}

const std::string kOtherFingerprint = resigning().seal().fingerprint;
const std::string kIssuerFingerprint = CertificateBuilder{}.seal().fingerprint;

// A genuine certificate for one drive.
std::string certificateFor(const std::string& serial, const std::string& id) {
  CertificateBuilder builder;
  builder.humanPages[0].lines[1] = "Certificate ID: " + id;
  builder.humanPages[0].lines[3] = "Drive serial: " + serial;
  builder.fieldChanges = {{"certificateId", id}, {"driveSerial", serial}};
  return writePdf(builder.seal().pdf);
}

std::string alteredCertificate() {
  SealedCertificate sealed = CertificateBuilder{}.seal();
  sealed.pdf.pages[0].lines[3] = "Drive serial: S6PUNX0T999999A";
  return writePdf(sealed.pdf);
}

class Audit : public ::testing::Test {
 protected:
  std::string dir = makeTempDir();

  std::string put(const std::string& relative, const std::string& bytes) {
    const std::string path = dir + "/" + relative;
    for (std::size_t slash = path.find('/', dir.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      mkdir(path.substr(0, slash).c_str(), 0777);
    }
    writeFile(path, bytes);
    return path;
  }

  RunResult audit(std::vector<std::string> args, const std::string& input = "",
                  const std::string& binary = KV_AUDIT_BINARY) {
    args.insert(args.begin(), "--no-progress");
    RunResult result = runProgram(binary, args, dir, input);
    EXPECT_EQ(result.signal, 0);
    return result;
  }

  // The JSON Lines output, certificates by path, and the summary.
  struct Lines {
    std::map<std::string, json::Value> byPath;
    std::vector<json::Value> summaries;
  };
  static Lines parseLines(const std::string& text) {
    Lines lines;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      std::optional<json::Value> v = json::parse(text.substr(start, end - start));
      EXPECT_TRUE(v) << text.substr(start, end - start);
      if (!v) break;
      if (v->findString("kind") == "summary") {
        lines.summaries.push_back(*v);
      } else {
        // A path that is not UTF-8 comes byte for byte in pathBytesHex.
        std::string path = v->findString("path").value_or("");
        if (std::optional<std::string> hex = v->findString("pathBytesHex")) {
          path.clear();
          for (std::size_t i = 0; i + 1 < hex->size(); i += 2) {
            path.push_back(static_cast<char>(std::stoi(hex->substr(i, 2), nullptr, 16)));
          }
        }
        EXPECT_TRUE(lines.byPath.emplace(path, *v).second);
      }
      start = end + 1;
    }
    return lines;
  }

  // The same for JSON Lines held in memory.
  void expectLinesValidAgainstSchema(const std::string& text) {
    const std::string path = dir + "/checked.jsonl";
    writeFile(path, text);
    expectValidAgainstSchema(path);
  }

  void expectValidAgainstSchema(const std::string& jsonLinesPath) {
    RunResult result = runProgram(
        KV_PYTHON,
        {std::string(KV_SOURCE_DIR) + "/tests/e2e/validate_json.py", "--lines",
         std::string(KV_SOURCE_DIR) + "/doc/kavelorne-audit-record.schema.json", jsonLinesPath});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
  }
};

// Every row is what kavelorne-verify says of the same file: exit code,
// verdict, report byte for byte (in the JSON and in --reports).
TEST_F(Audit, AMixedFolderMatchesTheVerifierFileByFile) {
  SealedCertificate annotated = CertificateBuilder{}.seal();
  annotated.pdf.pages[0].annotations = {AnnotationKind::kText};
  CertificateBuilder schema5;
  schema5.fieldChanges = {{"schemaVersion", "5"}};
  const std::string genuine = writePdf(CertificateBuilder{}.seal().pdf);
  const std::map<std::string, int> expectedExit = {
      {"batch/genuine.pdf", 0},     {"batch/altered.pdf", 1},
      {"batch/annotated.pdf", 1},   {"batch/unsupported-schema.pdf", 4},
      {"batch/re-signed.pdf", 0},   {"batch/notes.pdf", 3},
      {"batch/deeper/COPY.PDF", 0}, {"batch/odd\x1b[2J\nname\xff.pdf", 0},
  };
  put("batch/genuine.pdf", genuine);
  put("batch/altered.pdf", alteredCertificate());
  put("batch/annotated.pdf", writePdf(annotated.pdf));
  put("batch/unsupported-schema.pdf", writePdf(schema5.seal().pdf));
  put("batch/re-signed.pdf", writePdf(resigning().seal().pdf));
  put("batch/notes.pdf", "plain text, not a PDF\n");
  put("batch/deeper/COPY.PDF", genuine);
  put("batch/odd\x1b[2J\nname\xff.pdf", genuine);
  put("batch/readme.txt", "not a certificate, not looked at\n");
  // A link back up the tree is not followed: the walk ends, each file once.
  ASSERT_EQ(symlink("..", (dir + "/batch/deeper/loop").c_str()), 0);

  RunResult result = audit({"--json", "out.jsonl", "--reports", "reports", "batch"});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  EXPECT_EQ(result.err, "");
  Lines lines = parseLines(readFile(dir + "/out.jsonl"));
  ASSERT_EQ(lines.byPath.size(), expectedExit.size());
  for (const auto& [path, exitCode] : expectedExit) {
    SCOPED_TRACE(path);
    ASSERT_EQ(lines.byPath.count(path), 1u);
    const json::Value& row = lines.byPath.at(path);
    const RunResult verified = runVerifier({path}, dir);
    EXPECT_EQ(verified.exitCode, exitCode);
    EXPECT_EQ(row.find("exitCode")->asInteger(), exitCode);
    EXPECT_EQ(row.findString("reportText"), verified.out);
    EXPECT_EQ(row.findString("errorText"), verified.err);
    const std::optional<std::string> headline = row.findString("verdictHeadline");
    EXPECT_EQ(headline.has_value(), !verified.out.empty());
    if (headline) {
      EXPECT_NE(verified.out.find("\nVERDICT: " + *headline + "\n"), std::string::npos);
    }
    const std::string relative = path.substr(std::string("batch/").size());
    EXPECT_EQ(readFile(dir + "/reports/" + relative + ".txt"), verified.out);
  }
  // The odd name: exactly in JSON (bytes in hex, as it is not UTF-8), and one
  // neutralised line on the terminal.
  EXPECT_EQ(lines.byPath.at("batch/odd\x1b[2J\nname\xff.pdf").findString("pathBytesHex"),
            "62617463682f6f64641b5b324a0a6e616d65ff2e706466");
  EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
  EXPECT_NE(result.out.find("PASSED              batch/odd\\x1B[2J\\x0Aname\\xFF.pdf  key "),
            std::string::npos)
      << result.out;
  EXPECT_NE(
      result.out.find("\n8 certificates: 2 altered, 1 unreadable, 1 indeterminate, 4 passed\n"),
      std::string::npos)
      << result.out;
  expectValidAgainstSchema(dir + "/out.jsonl");
}

TEST_F(Audit, TrustedInstallationsAreNamedAndOthersAreNotTrusted) {
  put("batch/genuine.pdf", writePdf(CertificateBuilder{}.seal().pdf));
  put("batch/re-signed.pdf", writePdf(resigning().seal().pdf));
  put("trust.txt", "# our installations\n" + kIssuerFingerprint + "  Site A\n");

  RunResult result = audit({"--trust", "trust.txt", "batch"});
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_NE(result.out.find("PASSED              batch/genuine.pdf  signer Site A\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("SIGNER NOT TRUSTED  batch/re-signed.pdf  key " + kOtherFingerprint),
            std::string::npos)
      << result.out;

  // --expect-fingerprint adds to the list, in any spacing and case.
  std::string lower = kOtherFingerprint;
  lower.erase(std::remove(lower.begin(), lower.end(), ' '), lower.end());
  std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
  result = audit({"--trust", "trust.txt", "--expect-fingerprint", lower, "--json", "-", "batch"});
  EXPECT_EQ(result.exitCode, 0);
  Lines lines = parseLines(result.out);
  EXPECT_EQ(lines.byPath.at("batch/genuine.pdf").findString("trustLabel"), "Site A");
  EXPECT_EQ(lines.byPath.at("batch/re-signed.pdf").findString("trust"), "trusted");

  // Each one takes one value: the PATHs after it are still PATHs, and an
  // ALTERED one among them is verified.
  put("batch2/altered.pdf", alteredCertificate());
  put("batch2/genuine.pdf", writePdf(CertificateBuilder{}.seal().pdf));
  result = audit({"--expect-fingerprint", kOtherFingerprint, "--expect-fingerprint",
                  kIssuerFingerprint, "batch2/altered.pdf", "batch2/genuine.pdf", "--json", "-"});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  lines = parseLines(result.out);
  ASSERT_EQ(lines.byPath.size(), 2u);
  EXPECT_EQ(lines.byPath.at("batch2/altered.pdf").findString("outcome"), "altered");
  EXPECT_EQ(lines.byPath.at("batch2/genuine.pdf").findString("trust"), "trusted");
}

TEST_F(Audit, TheInventoryIsReconciledWithTheSignedValues) {
  put("batch/a1.pdf", certificateFor("SERIAL-A", "KVL-1"));
  put("batch/a2.pdf", certificateFor("SERIAL-A", "KVL-2"));
  put("batch/c.pdf", certificateFor("SERIAL-C", "KVL-3"));
  put("batch/d-altered.pdf", [] {
    CertificateBuilder builder;
    builder.humanPages[0].lines[3] = "Drive serial: SERIAL-D";
    builder.fieldChanges = {{"driveSerial", "SERIAL-D"}, {"certificateId", "KVL-4"}};
    SealedCertificate sealed = builder.seal();
    sealed.pdf.pages[0].lines[8] = "Result: PASSED, honestly";
    return writePdf(sealed.pdf);
  }());
  put("inventory.csv", "asset,serial\r\n1,SERIAL-A\r\n2,SERIAL-M\r\n3,SERIAL-D\r\n");

  RunResult result = audit({"--inventory", "inventory.csv", "--json", "out.jsonl", "batch"});
  EXPECT_EQ(result.exitCode, 1);
  Lines lines = parseLines(readFile(dir + "/out.jsonl"));
  ASSERT_EQ(lines.summaries.size(), 1u);
  expectValidAgainstSchema(dir + "/out.jsonl");
  const json::Value& inventory = *lines.summaries[0].find("inventory");
  auto rowsOf = [&](const char* key) {
    std::vector<std::pair<std::int64_t, std::size_t>> rows;  // (row, certificates)
    for (const json::Value& row : inventory.find(key)->items()) {
      rows.emplace_back(row.find("row")->asInteger(), row.find("paths")->items().size());
    }
    return rows;
  };
  using Rows = std::vector<std::pair<std::int64_t, std::size_t>>;
  EXPECT_EQ(rowsOf("rowsWithoutCertificate"), (Rows{{2, 0}}));
  EXPECT_EQ(rowsOf("rowsWithoutPassingCertificate"), (Rows{{3, 1}}));
  EXPECT_EQ(rowsOf("rowsWithSeveralCertificates"), (Rows{{1, 2}}));
  EXPECT_EQ(inventory.find("certificatesWithoutRow")->items().size(), 1u);
  EXPECT_EQ(inventory.find("certificatesWithoutRow")->items()[0].asString(), "batch/c.pdf");
  EXPECT_EQ(inventory.find("rowsCovered")->asInteger(), 1);
  EXPECT_NE(result.out.find("Inventory: 1 of 3 rows covered (driveSerial = column 'serial')\n"
                            "  row 2 'SERIAL-M': no certificate\n"
                            "  row 3 'SERIAL-D': no certificate that passes (batch/d-altered.pdf)\n"
                            "  row 1 'SERIAL-A': 2 certificates (batch/a1.pdf, batch/a2.pdf)\n"
                            "  no row for batch/c.pdf\n"),
            std::string::npos)
      << result.out;

  // Without the altered certificate (given as a list on standard input), the
  // genuine ones leave a row uncovered: exit 6.
  result =
      audit({"--inventory", "inventory.csv", "-"}, "batch/a1.pdf\nbatch/a2.pdf\nbatch/c.pdf\n");
  EXPECT_EQ(result.exitCode, 6) << result.out << result.err;
}

// A stolen laptop's key: revoked from the theft on, it is still trusted for
// the certificates the register had seen before, and for no other, whatever
// date they are signed with; without a register, for none. In every output
// with its reason, and a certificate not trusted covers no inventory row.
TEST_F(Audit, ARevokedKeyIsTrustedOnlyForWhatTheRegisterSawBeforeTheRevocation) {
  // Times around this machine's clock, which dates the register's runs and
  // first sightings: the key was revoked an hour ago; the first run is set
  // back to two days ago, the second to ten minutes ago.
  const auto utcAt = [](std::time_t offset) {
    const std::time_t at = std::time(nullptr) + offset;
    std::tm utc{};
    gmtime_r(&at, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return std::string(text);
  };
  const std::string revokedAt = utcAt(-3600), firstRun = utcAt(-2 * 86400), secondRun = utcAt(-600);
  const auto dateRun = [&](std::int64_t run, const std::string& ended) {
    auto opened = sqlite::open(dir + "/r.sqlite", false);
    ASSERT_TRUE(std::holds_alternative<sqlite::Database>(opened));
    EXPECT_FALSE(
        sqlite::exec(std::get<sqlite::Database>(opened),
                     "UPDATE runs SET ended = '" + ended + "' WHERE id = " + std::to_string(run) +
                         "; UPDATE first_seen SET at = '" + ended + "' WHERE run = " +
                         std::to_string(run)));
  };
  put("before/a.pdf", certificateFor("S-A", "KVL-A"));
  EXPECT_EQ(audit({"--register", "r.sqlite", "before"}).exitCode, 0);
  dateRun(1, firstRun);
  put("after/b.pdf", certificateFor("S-B", "KVL-B"));
  EXPECT_EQ(audit({"--register", "r.sqlite", "after"}).exitCode, 0);
  dateRun(2, secondRun);
  put("now/c.pdf", certificateFor("S-C", "KVL-C"));
  put("inventory.csv", "serial\nS-A\nS-B\nS-C\n");
  put("trust.txt", kIssuerFingerprint + "  revoked=" + revokedAt + "  Laptop 7 (stolen)\n");

  const std::string witnessed =
      "first seen by this register " + firstRun + ", before the key was revoked";
  const std::string seenAfter =
      "key revoked " + revokedAt + "; first seen by this register " + secondRun;
  RunResult result = audit({"--trust", "trust.txt", "--inventory", "inventory.csv", "--register",
                            "r.sqlite", "--json", "out.jsonl", "--csv", "out.csv", "--html",
                            "out.html", "before", "after", "now"});
  EXPECT_EQ(result.exitCode, 5) << result.out << result.err;
  EXPECT_NE(result.out.find("PASSED              before/a.pdf  signer Laptop 7 (stolen)  " +
                            witnessed + "\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("SIGNER NOT TRUSTED  after/b.pdf  key " + kIssuerFingerprint + "  " +
                            seenAfter + "\n"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("Inventory: 1 of 3 rows covered"), std::string::npos) << result.out;
  Lines lines = parseLines(readFile(dir + "/out.jsonl"));
  expectValidAgainstSchema(dir + "/out.jsonl");
  EXPECT_EQ(lines.byPath.at("before/a.pdf").findString("trustReason"), witnessed);
  EXPECT_EQ(lines.byPath.at("after/b.pdf").findString("trust"), "notTrusted");
  EXPECT_EQ(lines.byPath.at("after/b.pdf").findString("trustReason"), seenAfter);
  // Seen by no run before this one: this run is its first witness, now,
  // after the revocation.
  const std::string firstNow = lines.byPath.at("now/c.pdf").findString("trustReason").value_or("");
  EXPECT_EQ(firstNow.rfind("key revoked " + revokedAt + "; first seen by this register ", 0), 0u)
      << firstNow;
  EXPECT_TRUE(firstNow.ends_with(" (in this run)")) << firstNow;
  EXPECT_EQ(lines.summaries.at(0).find("inventory")->find("rowsCovered")->asInteger(), 1);
  const std::string csv = readFile(dir + "/out.csv");
  EXPECT_NE(csv.find(",trust reason,"), std::string::npos) << csv;
  EXPECT_NE(csv.find(",signerNotTrusted,,," + seenAfter + ","), std::string::npos) << csv;
  const std::string html = readFile(dir + "/out.html");
  EXPECT_NE(html.find("<dt>Key validity</dt><dd>" + seenAfter + "</dd>"), std::string::npos);

  // Seen again, the third certificate is still first seen after the theft.
  result = audit({"--trust", "trust.txt", "--register", "r.sqlite", "--json", "-", "now"});
  EXPECT_EQ(result.exitCode, 5);
  EXPECT_EQ(parseLines(result.out).byPath.at("now/c.pdf").findString("trust"), "notTrusted");

  // Without the register there is no witness: nothing the key signed is trusted.
  result = audit({"--trust", "trust.txt", "--inventory", "inventory.csv", "--json", "-", "before",
                  "after", "now"});
  EXPECT_EQ(result.exitCode, 5);
  lines = parseLines(result.out);
  for (const auto& [path, record] : lines.byPath) {
    EXPECT_EQ(record.findString("trustReason"),
              "key revoked " + revokedAt + "; without a register nothing it signed is trusted")
        << path;
  }
  EXPECT_EQ(lines.summaries.at(0).find("inventory")->find("rowsCovered")->asInteger(), 0);
}

// A genuine record of a failed wipe is not proof of erasure: under a policy
// that requires a pass it covers no inventory row.
TEST_F(Audit, AGenuineCertificateThePolicyRefusesCoversNoRow) {
  put("batch/passed.pdf", certificateFor("SERIAL-A", "KVL-1"));
  put("batch/failed.pdf", [] {
    CertificateBuilder builder;
    builder.humanPages[0].lines[3] = "Drive serial: SERIAL-B";
    builder.humanPages[0].lines[8] = "Result: FAILED";
    builder.fieldChanges = {{"driveSerial", "SERIAL-B"}, {"wipeResult", "FAILED"}};
    return writePdf(builder.seal().pdf);
  }());
  put("inventory.csv", "serial\nSERIAL-A\nSERIAL-B\n");
  put("policy.txt", "# ours\nrequire wipeResult = PASSED\n");
  RunResult result =
      audit({"--policy", "policy.txt", "--inventory", "inventory.csv", "--json", "-", "batch"});
  EXPECT_EQ(result.exitCode, 7) << result.err;
  Lines lines = parseLines(result.out);
  expectLinesValidAgainstSchema(result.out);
  const json::Value& failed = lines.byPath.at("batch/failed.pdf");
  EXPECT_EQ(failed.find("exitCode")->asInteger(), 0);
  EXPECT_EQ(failed.findString("outcome"), "notAcceptable");
  EXPECT_EQ(json::write(*failed.find("policy")),
            R"({"met":false,"notMet":[{"line":2,"rule":"require wipeResult = PASSED",)"
            R"("field":"wipeResult","valueFound":"FAILED"}]})");
  const json::Value& summary = lines.summaries.at(0);
  EXPECT_EQ(summary.find("inventory")->find("rowsCovered")->asInteger(), 1);
  EXPECT_EQ(summary.find("inventory")
                ->find("rowsWithoutPassingCertificate")
                ->items()
                .at(0)
                .find("row")
                ->asInteger(),
            2);
  EXPECT_EQ(summary.find("notAcceptable")->items().at(0).asString(), "batch/failed.pdf");
}

// The ink check runs in the workers on certificates that reached their full
// report: a page drawn to show another value is ALTERED although
// kavelorne-verify passes it, and its outlined image is written where asked.
TEST_F(Audit, TheInkCheckTurnsAPageThatShowsAnotherValueAltered) {
  SealedCertificate forged = CertificateBuilder{}.seal();
  forge(forged, Forgery::kCoveredByRectangle);
  CertificateBuilder schema5;
  schema5.fieldChanges = {{"schemaVersion", "5"}};
  put("batch/genuine.pdf", writePdf(CertificateBuilder{}.seal().pdf));
  put("batch/forged.pdf", writePdf(forged.pdf));
  put("batch/unsupported-schema.pdf", writePdf(schema5.seal().pdf));

  RunResult result = audit({"--ink", "--ink-images", "images", "--json", "-", "batch"});
  EXPECT_EQ(result.exitCode, 1) << result.err;
  Lines lines = parseLines(result.out);
  const json::Value& row = lines.byPath.at("batch/forged.pdf");
  expectLinesValidAgainstSchema(result.out);
  EXPECT_EQ(row.find("exitCode")->asInteger(), 0);
  EXPECT_EQ(row.findString("outcome"), "altered");
  const json::Value& findings = *row.find("ink")->find("findings");
  ASSERT_FALSE(findings.items().empty());
  EXPECT_EQ(findings.items()[0].findString("severity"), "failure");
  EXPECT_EQ(findings.items()[0].find("page")->asInteger(), 1);
  const json::Value& images = *row.find("ink")->find("images");
  ASSERT_EQ(images.items().size(), 1u);
  EXPECT_EQ(images.items()[0].asString().rfind("images/forged.pdf-", 0), 0u)
      << images.items()[0].asString();
  EXPECT_FALSE(readFile(dir + "/" + images.items()[0].asString()).empty());

  EXPECT_EQ(lines.byPath.at("batch/genuine.pdf").findString("outcome"), "passed");
  EXPECT_TRUE(lines.byPath.at("batch/genuine.pdf").find("ink")->find("findings")->items().empty());
  EXPECT_TRUE(lines.byPath.at("batch/unsupported-schema.pdf").find("ink")->isNull());
}

TEST_F(Audit, AWorkerThatCrashesOrHangsIsThatFilesErrorAndTheBatchGoesOn) {
  const std::string genuine = writePdf(CertificateBuilder{}.seal().pdf);
  put("batch/genuine.pdf", genuine);
  put("batch/crash-in-worker.pdf", genuine);
  put("batch/hang-in-worker.pdf", genuine);
  // The memory limit is an address-space limit, which a sanitizer build
  // cannot set (its shadow memory alone is larger); and the sanitizer takes
  // a memory fault for its own report.
#if !defined(__SANITIZE_ADDRESS__)
  put("batch/memory-in-worker.pdf", genuine);
  put("batch/segfault-in-worker.pdf", genuine);
#endif
  RunResult result =
      audit({"--timeout", "1", "--max-memory", "512", "--jobs", "5", "--json", "-", "batch"}, "",
            KV_AUDIT_HOOKED_BINARY);
  EXPECT_EQ(result.exitCode, 4) << result.err;
  Lines lines = parseLines(result.out);
  expectLinesValidAgainstSchema(result.out);
#if !defined(__SANITIZE_ADDRESS__)
  ASSERT_EQ(lines.byPath.size(), 5u);
  EXPECT_EQ(lines.byPath.at("batch/memory-in-worker.pdf").findString("workerError"),
            "exceeded the memory limit of 512 MB");
  // A memory fault with the address space to spare is a crash, not the limit.
  EXPECT_EQ(lines.byPath.at("batch/segfault-in-worker.pdf").findString("workerError"),
            "crashed (signal 11)");
#else
  ASSERT_EQ(lines.byPath.size(), 3u);
#endif
  EXPECT_EQ(lines.byPath.at("batch/genuine.pdf").findString("outcome"), "passed");
  EXPECT_EQ(lines.byPath.at("batch/crash-in-worker.pdf").findString("workerError"),
            "crashed (signal 4)");
  EXPECT_EQ(lines.byPath.at("batch/hang-in-worker.pdf").findString("workerError"),
            "exceeded the time limit of 1 s");
  EXPECT_EQ(lines.byPath.at("batch/hang-in-worker.pdf").findString("outcome"), "error");
}

// Workers that verify file after file give every output a worker per file
// gives: one lane, so the crash, the hang and the memory breach each come
// after other files in the same worker, and the files after them go to the
// worker that replaces it; a file that only a reused worker fails on is
// verified again in a fresh one. Run with the default reuse, with a worker replaced
// every two files, and with a worker per file; only the start time differs.
TEST_F(Audit, ReusedWorkersGiveTheOutputsOfAWorkerPerFile) {
  const std::string genuine = writePdf(CertificateBuilder{}.seal().pdf);
  put("batch/a.pdf", genuine);
  put("batch/b-crash-in-worker.pdf", genuine);
  put("batch/c.pdf", alteredCertificate());
  put("batch/d-hang-in-worker.pdf", genuine);
  put("batch/e.pdf", certificateFor("SERIAL-E", "ID-E"));
  put("batch/f-notes.pdf", "plain text, not a PDF\n");
#if !defined(__SANITIZE_ADDRESS__)
  put("batch/g-memory-in-worker.pdf", genuine);
  put("batch/h.pdf", genuine);
  put("batch/i-segfault-in-worker.pdf", genuine);
#endif
  put("batch/j.pdf", certificateFor("SERIAL-J", "ID-J"));
  put("batch/k-crash-if-reused.pdf", genuine);
  put("inventory.csv", "serial\nSERIAL-E\nSERIAL-J\nSERIAL-Z\n");

  auto outputsWith = [&](const std::string& filesPerWorker) {
    // The same names each time: the command line is in the outputs too.
    const std::string out = "out";
    std::filesystem::remove_all(dir + "/" + out);
    mkdir((dir + "/" + out).c_str(), 0777);
    setenv("KAVELORNE_AUDIT_WORKER_FILES", filesPerWorker.c_str(), 1);
    RunResult result =
        audit({"--jobs", "1", "--timeout", "1", "--max-memory", "512", "--inventory",
               "inventory.csv", "--json", out + "/lines.jsonl", "--csv", out + "/register.csv",
               "--html", out + "/page.html", "--reports", out + "/reports", "batch"},
              "", KV_AUDIT_HOOKED_BINARY);
    unsetenv("KAVELORNE_AUDIT_WORKER_FILES");
    std::string all =
        "exit " + std::to_string(result.exitCode) + "\nout\n" + result.out + "\nerr\n" + result.err;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir + "/" + out)) {
      if (entry.is_regular_file()) names.push_back(entry.path().string());
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      all += "\n" + name.substr(dir.size() + out.size() + 2) + "\n" + readFile(name);
    }
    return std::regex_replace(all, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ"),
                              "<time>");
  };
  const std::string perFile = outputsWith("1");
  EXPECT_NE(perFile.find("crashed (signal 4)"), std::string::npos) << perFile;
  EXPECT_NE(perFile.find("exceeded the time limit of 1 s"), std::string::npos);
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_NE(perFile.find("exceeded the memory limit of 512 MB"), std::string::npos);
  EXPECT_NE(perFile.find("crashed (signal 11)"), std::string::npos);
#endif
  EXPECT_NE(perFile.find("\nreports/k-crash-if-reused.pdf.txt\n"), std::string::npos) << perFile;
  for (const std::string reuse : {"", "2"}) {
    const std::string reused = outputsWith(reuse);
    if (reused == perFile) continue;
    // The first line that differs, with what comes before it.
    const auto [here, there] =
        std::mismatch(perFile.begin(), perFile.end(), reused.begin(), reused.end());
    const std::size_t at = perFile.rfind('\n', here - perFile.begin());
    const std::size_t from = at == std::string::npos || at < 300 ? 0 : at - 300;
    ADD_FAILURE() << "files per worker '" << reuse << "' differ after:\n"
                  << perFile.substr(from, here - perFile.begin() - from) << "\n<<<\n"
                  << perFile.substr(here - perFile.begin(), 200) << "\n>>>\n"
                  << reused.substr(there - reused.begin(), 200);
  }
}

// A worker runs on hostile documents: one taken over reaches none of the
// batch's files through what it inherited, and its prints reach no output.
TEST_F(Audit, AWorkerCannotWriteTheBatchsFiles) {
  const std::string genuine = writePdf(CertificateBuilder{}.seal().pdf);
  put("batch/a.pdf", genuine);
  put("batch/b-reach-out-in-worker.pdf", genuine);
  put("batch/c.pdf", genuine);
  mkdir((dir + "/out").c_str(), 0777);
  for (const std::string json : {"out/lines.jsonl", "-"}) {
    RunResult result = audit(
        {"--jobs", "1", "--json", json, "--csv", "out/register.csv", "--html", "out/page.html",
         "--reports", "out/reports", "--register", "out/register.sqlite", "--recheck", "batch"},
        "", KV_AUDIT_HOOKED_BINARY);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out.find("FORGED"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
      EXPECT_NE(entry.path().filename(), "forged-by-worker.txt") << entry.path();
      if (entry.is_regular_file()) {
        EXPECT_EQ(readFile(entry.path()).find("FORGED"), std::string::npos) << entry.path();
      }
    }
  }
}

// The least --max-memory the command line takes is one a worker verifies a
// certificate under, OCR included; and a worker that meets it, however it
// fails (an allocation, a stack that cannot grow), reads as the limit met.
TEST_F(Audit, AtTheLowestMemoryLimitAWorkerVerifiesAndABreachReadsAsTheLimit) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer build cannot set an address-space limit";
#else
  const std::string genuine = writePdf(CertificateBuilder{}.seal().pdf);
  put("batch/genuine.pdf", genuine);
  put("batch/memory-in-worker.pdf", genuine);
  put("batch/fault-in-worker.pdf", genuine);
  RunResult result =
      audit({"--max-memory", "256", "--ink=ocr", "--jobs", "3", "--json", "-", "batch"}, "",
            KV_AUDIT_HOOKED_BINARY);
  EXPECT_EQ(result.exitCode, 4) << result.err;
  EXPECT_EQ(result.err, "");
  Lines lines = parseLines(result.out);
  ASSERT_EQ(lines.byPath.size(), 3u);
  EXPECT_EQ(lines.byPath.at("batch/genuine.pdf").findString("outcome"), "passed");
  for (const std::string path : {"batch/memory-in-worker.pdf", "batch/fault-in-worker.pdf"}) {
    EXPECT_EQ(lines.byPath.at(path).findString("workerError"),
              "exceeded the memory limit of 256 MB")
        << path;
  }
#endif
}

TEST_F(Audit, FourShardsSplitTheBatchWithoutOverlap) {
  const std::string genuine = writePdf(CertificateBuilder{}.seal().pdf);
  std::set<std::string> all;
  for (int i = 0; i < 12; ++i) {
    const std::string name = "batch/c" + std::to_string(i) + ".pdf";
    put(name, genuine);
    all.insert(name);
  }
  std::multiset<std::string> seen;
  for (int k = 1; k <= 4; ++k) {
    RunResult result = audit({"--shard", std::to_string(k) + "/4", "--json", "-", "batch"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    Lines lines = parseLines(result.out);
    EXPECT_EQ(lines.summaries.size(), 1u);
    for (const auto& [path, row] : lines.byPath) seen.insert(path);
  }
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()), all);
  EXPECT_EQ(seen.size(), all.size());
}

// A batch killed part way keeps every record it committed: the next run takes
// exactly those from the register and verifies only the rest. One worker, so
// only the files before the interruption can have been committed; how many of
// them the batch had received when it was killed is up to the scheduler, so
// the register itself says which.
TEST_F(Audit, AnInterruptedBatchResumesFromTheRegister) {
  const std::string genuine = writePdf(CertificateBuilder{}.seal().pdf);
  put("batch/a.pdf", genuine);
  put("batch/b.pdf", alteredCertificate());
  put("batch/c-interrupt-batch.pdf", certificateFor("SERIAL-C", "ID-C"));
  put("batch/d.pdf", certificateFor("SERIAL-D", "ID-D"));
  RunResult killed = runProgram(KV_AUDIT_HOOKED_BINARY,
                                {"--no-progress", "--jobs", "1", "--register", "r.sqlite", "--csv",
                                 "killed.csv", "--json", "killed.jsonl", "batch"},
                                dir);
  EXPECT_EQ(killed.signal, 9) << killed.err;
  // The rows finished before the kill are in the CSV and the JSON Lines,
  // each whole.
  const std::string csv = readFile(dir + "/killed.csv");
  EXPECT_EQ(csv.rfind("path,verdict,", 0), 0u) << csv;
  EXPECT_NE(csv.find("\r\nbatch/a.pdf,unaltered"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\r\nbatch/b.pdf,altered,1,"), std::string::npos) << csv;
  EXPECT_EQ(csv.substr(csv.size() - 2), "\r\n");
  Lines killedLines = parseLines(readFile(dir + "/killed.jsonl"));
  EXPECT_EQ(killedLines.byPath.size(), 2u);
  RunResult committed = runProgram(
      KV_PYTHON,
      {"-c",
       "import sqlite3\n"
       "rows = sqlite3.connect('r.sqlite').execute('SELECT DISTINCT path FROM sightings')\n"
       "print('\\n'.join(sorted(bytes(r[0]).decode() for r in rows)))"},
      dir);
  ASSERT_EQ(committed.exitCode, 0) << committed.err;
  std::set<std::string> inRegister;
  std::istringstream committedLines(committed.out);
  for (std::string line; std::getline(committedLines, line);) {
    if (!line.empty()) inRegister.insert(line);
  }
  for (const std::string& path : inRegister) {
    EXPECT_TRUE(path == "batch/a.pdf" || path == "batch/b.pdf") << path;
  }

  unlink((dir + "/batch/c-interrupt-batch.pdf").c_str());
  put("batch/c.pdf", certificateFor("SERIAL-C", "ID-C"));
  RunResult resumed = audit({"--jobs", "1", "--register", "r.sqlite", "--json", "-", "batch"}, "",
                            KV_AUDIT_HOOKED_BINARY);
  EXPECT_EQ(resumed.exitCode, 1) << resumed.err;
  Lines lines = parseLines(resumed.out);
  ASSERT_EQ(lines.byPath.size(), 4u);
  for (const std::string path : {"batch/a.pdf", "batch/b.pdf", "batch/c.pdf", "batch/d.pdf"}) {
    EXPECT_EQ(lines.byPath.at(path).find("fromRegister")->asBool(), inRegister.count(path) == 1)
        << path;
  }
  EXPECT_EQ(lines.byPath.at("batch/a.pdf").findString("outcome"), "passed");
  EXPECT_EQ(lines.byPath.at("batch/b.pdf").findString("outcome"), "altered");
}

// A manifest value that a spreadsheet would run as a formula reaches the CSV
// file as text.
TEST_F(Audit, TheCsvRegisterKeepsFormulasFromRunning) {
  CertificateBuilder builder;
  builder.humanPages[1].lines[1] = "Operator: =HYPERLINK(1)";
  builder.fieldChanges = {{"operatorName", "=HYPERLINK(1)"}};
  put("batch/genuine.pdf", writePdf(builder.seal().pdf));
  RunResult result = audit({"--csv", "register.csv", "batch"});
  EXPECT_EQ(result.exitCode, 0) << result.err;
  const std::string csv = readFile(dir + "/register.csv");
  EXPECT_NE(csv.find(",'=HYPERLINK(1),"), std::string::npos) << csv;
  EXPECT_EQ(csv.find(",=HYPERLINK"), std::string::npos) << csv;
}

// Each refusal comes before any work: one error line, nothing on standard
// output, no output file begun.
TEST_F(Audit, BadInputsAreRefusedBeforeWork) {
  put("batch/genuine.pdf", writePdf(CertificateBuilder{}.seal().pdf));
  put("bad-trust.txt", kIssuerFingerprint + "  Site A\n679C 81FF  Site B\n");
  put("bad.csv", "serial\n\"SERIAL-A\n");
  put("bad-policy.txt", "require wipeResult = PASSED\nrequire toolName approx x\n");
  put("inventory.csv", "serial\nSERIAL-A\n");
  mkdir((dir + "/empty").c_str(), 0777);
  const std::string hint = "Run 'kavelorne-audit --help' for the options.\n";
  const struct {
    std::vector<std::string> args;
    std::string input;
    int exitCode;
    std::string err;
  } cases[] = {
      {{"missing"}, "", 3, "error: 'missing' does not exist.\n"},
      {{"-"},
       "batch/genuine.pdf\nnope.pdf\n",
       3,
       "error: the listed path 'nope.pdf' does not exist.\n"},
      {{"empty"}, "", 3, "error: no certificate (*.pdf) was found.\n"},
      {{"--trust", "missing.txt", "batch"},
       "",
       3,
       "error: cannot read the trust file 'missing.txt'.\n"},
      {{"--trust", "bad-trust.txt", "batch"},
       "",
       3,
       "error: the trust file 'bad-trust.txt', line 2: a fingerprint of 64 hexadecimal digits was "
       "expected.\n"},
      {{"--inventory", "bad.csv", "batch"},
       "",
       3,
       "error: the inventory 'bad.csv', line 2: a quoted field is not closed.\n"},
      {{"--inventory", "inventory.csv", "--match", "driveSerial=asset", "batch"},
       "",
       3,
       "error: the inventory 'inventory.csv': it has no column 'asset' (its columns: "
       "'serial').\n"},
      {{"--policy", "bad-policy.txt", "batch"},
       "",
       3,
       "error: the policy 'bad-policy.txt', line 2: unknown operator 'approx'.\n"},
      {{"--json", "no/such/out.jsonl", "batch"},
       "",
       3,
       "error: cannot write the JSON Lines file 'no/such/out.jsonl'.\n"},
      {{"--csv", "no/such/out.csv", "batch"},
       "",
       3,
       "error: cannot write the CSV file 'no/such/out.csv'.\n"},
      {{"--html", "no/such/out.html", "batch"},
       "",
       3,
       "error: cannot write the HTML report 'no/such/out.html'.\n"},
      {{"--register", "no/such/r.sqlite", "batch"},
       "",
       3,
       "error: cannot use the register 'no/such/r.sqlite': cannot open the database: unable to "
       "open database file.\n"},
      {{"--reports", "no/such", "batch"},
       "",
       3,
       "error: cannot write the reports in 'no/such': No such file or directory.\n"},
      {{"--ink", "--ink-images", "no/such", "batch"},
       "",
       3,
       "error: cannot write the ink images in 'no/such': No such file or directory.\n"},
      {{"--ink-images", "images", "batch"}, "", 2, "error: --ink-images needs --ink\n" + hint},
      {{"--allow-clock-behind", "batch"},
       "",
       2,
       "error: --allow-clock-behind needs --register\n" + hint},
      {{"--shard", "5/4", "batch"},
       "",
       2,
       "error: --shard wants K/N with 1 <= K <= N: 5/4\n" + hint},
      {{"--match", "driveSerial", "batch"},
       "",
       2,
       "error: --match wants FIELD=COLUMN: driveSerial\n" + hint},
      {{"--ink=fast", "batch"},
       "",
       2,
       "error: --ink takes no value other than =ocr: --ink=fast\n" + hint},
      {{"--jobs", "0", "batch"}, "", 2, "error: --jobs: Value 0 not in range 1 to 4096\n" + hint},
      // A value that does not parse is refused, never read another way.
      {{"--expect-fingerprint", "bad", "batch"},
       "",
       2,
       "error: --expect-fingerprint wants 64 hexadecimal digits (spacing and case do not "
       "matter): bad\n" +
           hint},
      {{"--expect-fingerprint", kIssuerFingerprint.substr(5), "batch"},
       "",
       2,
       "error: --expect-fingerprint wants 64 hexadecimal digits (spacing and case do not "
       "matter): " +
           kIssuerFingerprint.substr(5) + "\n" + hint},
      {{"--max-memory", "255", "batch"},
       "",
       2,
       "error: --max-memory: a worker needs at least 256 MB to verify a certificate\n" + hint},
      {{"--max-memory", "2G", "batch"},
       "",
       2,
       "error: --max-memory: not a whole number in decimal digits: 2G\n" + hint},
      {{"--timeout", "0x10", "batch"},
       "",
       2,
       "error: --timeout: not a whole number in decimal digits: 0x10\n" + hint},
      {{"--trust", "bad-trust.txt", "--trust", "bad-trust.txt", "batch"},
       "",
       2,
       "error: --trust: At Most 1 required but received 2\n" + hint},
      {{"-"},
       std::string("batch/genuine.pdf\0batch/genuine.pdf\0", 36),
       3,
       "error: the list on standard input holds NUL bytes; give -0 for a NUL-separated list.\n"},
      {{}, "", 2, "error: PATH is required\n" + hint},
  };
  for (const auto& c : cases) {
    RunResult result = audit(c.args, c.input);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.err;
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "") << c.err;
  }
}

// Memory that runs out as the program starts, under an address-space limit
// that still lets the libraries load, ends with the one "error: " line: not
// a crash, and not the C++ runtime's "terminate called". Where the window
// lies depends on the libraries installed, so it is searched for: below the
// least limit at which the usage text prints, down to where the libraries
// no longer load.
TEST(StartUp, RunningOutOfMemoryEndsWithOneErrorLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "a sanitizer build cannot run under an address-space limit";
#else
  const std::string audit = KV_AUDIT_BINARY;
  const std::string verify = KV_VERIFY_BINARY;
  for (const std::string& binary : {audit, verify}) {
    auto runUnder = [&](std::uint64_t bytes) {
      RunLimits limits;
      limits.addressSpaceBytes = bytes;
      return runProgram(binary, {}, "", "", limits);
    };
    std::uint64_t low = 16u << 20, high = 1024u << 20;
    ASSERT_EQ(runUnder(high).exitCode, 2) << binary;
    while (high - low > 64 * 1024) {
      const std::uint64_t middle = (low + high) / 2;
      (runUnder(middle).exitCode == 2 ? high : low) = middle;
    }
    for (std::uint64_t bytes = high; bytes + (4u << 20) > high; bytes -= 32 * 1024) {
      RunResult result = runUnder(bytes);
      EXPECT_EQ(result.signal, 0) << binary << " under " << bytes << ": " << result.err;
      EXPECT_EQ(result.err.find("terminate called"), std::string::npos) << binary << result.err;
      if (result.exitCode == 3) {
        EXPECT_TRUE(result.err == "error: ran out of memory.\n" ||
                    result.err == "error: ran out of memory while reading the command line.\n")
            << binary << " under " << bytes << ": " << result.err;
      }
    }
  }
#endif
}

// Public PDFs on which a fault was found. They live outside the repository;
// without them these tests skip.
class RealPdfs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access((std::string(KV_REAL_PDF_DIR) + "/README.md").c_str(), R_OK) != 0) {
      GTEST_SKIP() << "no real PDFs in " << KV_REAL_PDF_DIR;
    }
  }
  static std::string at(const std::string& name) {
    return std::string(KV_REAL_PDF_DIR) + "/" + name;
  }
};

// The seal sits in the document attributes of a file whose cross-reference
// table poppler rebuilds when the pages are fetched; read first, it is found.
TEST_F(RealPdfs, ASealIsReadBeforeTheCrossReferenceTableIsRebuilt) {
  RunResult result = runVerifier({at("seal-lost-after-xref-rebuild-grafted.pdf")});
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("Seal read from  : the PDF's document attributes\n"), std::string::npos)
      << result.out;
  EXPECT_NE(result.out.find("CHECK 1  SIGNATURE OVER THE MANIFEST : VERIFIES\n"), std::string::npos)
      << result.out;
}

// A damaged JPEG drawn by the ink check: libjpeg's warnings stay in the
// worker, and standard error carries nothing.
TEST_F(RealPdfs, NoLibraryMessageReachesStandardError) {
  RunResult result = runProgram(
      KV_AUDIT_BINARY, {"--no-progress", "--ink", at("ink-libjpeg-stderr-grafted-507676.pdf")});
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("1 certificate: "), std::string::npos) << result.out;
}

}  // namespace
}  // namespace kv::testing

namespace kv::testing {
namespace {

// The example batch of the README, on the committed examples: its register
// and summary, compared whole (one worker, so the lines come in input
// order). With KV_UPDATE_EXPECTED=1 the expected file is written instead.
TEST(AuditExamples, TheExampleBatchPrintsItsRegisterAndSummary) {
  const std::string examples = std::string(KV_SOURCE_DIR) + "/examples";
  const std::string expected = std::string(KV_SOURCE_DIR) + "/tests/audit/expected/examples.txt";
  RunResult result = runProgram(KV_AUDIT_BINARY,
                                {"--no-progress", "--jobs", "1", "--trust", "trusted.txt",
                                 "--inventory", "inventory.csv", "--policy", "policy.txt", "."},
                                examples);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, "");
  if (const char* update = std::getenv("KV_UPDATE_EXPECTED"); update && *update == '1') {
    writeFile(expected, result.out);
  }
  EXPECT_EQ(result.out, readFile(expected));
  // The README shows this very register.
  EXPECT_NE(
      readFile(std::string(KV_SOURCE_DIR) + "/README.md").find("```\n" + result.out + "```\n"),
      std::string::npos)
      << "README.md does not show the example batch's register";

  // And with no option at all, as on a fresh clone.
  result = runProgram(KV_AUDIT_BINARY, {"examples/"}, KV_SOURCE_DIR);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_NE(result.out.find("\n5 certificates: 2 altered, 1 indeterminate, 2 passed\n"),
            std::string::npos)
      << result.out;
}

// The examples into one register twice: the second run takes every record
// from it and prints the same register; --recheck verifies them all again.
// Each run prints the register's head after it, the same in the JSON
// summary, and check-register finds the chain ending in it.
TEST(AuditExamples, ASecondRunIntoTheRegisterTakesEveryRecordFromIt) {
  const std::string examples = std::string(KV_SOURCE_DIR) + "/examples";
  const std::string dir = makeTempDir();
  auto run = [&](std::vector<std::string> more) {
    std::vector<std::string> args = {"--no-progress",   "--jobs",          "1",
                                     "--register",      dir + "/r.sqlite", "--json",
                                     dir + "/out.jsonl"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(".");
    RunResult result = runProgram(KV_AUDIT_BINARY, args, examples);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_EQ(result.err, "");
    int fromRegister = 0;
    const std::string lines = readFile(dir + "/out.jsonl");
    const std::string receipt = "Register head: ";
    const std::size_t at = result.out.rfind(receipt);
    EXPECT_NE(at, std::string::npos) << result.out;
    if (at == std::string::npos) return std::pair{result.out, 0};
    const std::string head = result.out.substr(at + receipt.size(), 64);
    EXPECT_EQ(result.out.substr(at, receipt.size() + 65), receipt + head + "\n");
    result.out.erase(at, receipt.size() + 65);
    EXPECT_NE(lines.find("\"registerHead\":\"" + head + "\""), std::string::npos);
    RunResult check =
        runProgram(KV_AUDIT_BINARY, {"check-register", dir + "/r.sqlite", "--head", head});
    EXPECT_EQ(check.exitCode, 0) << check.out << check.err;
    for (std::size_t at = lines.find("\"fromRegister\":true"); at != std::string::npos;
         at = lines.find("\"fromRegister\":true", at + 1)) {
      ++fromRegister;
    }
    return std::pair{result.out, fromRegister};
  };
  const auto [first, firstFromRegister] = run({});
  EXPECT_EQ(firstFromRegister, 0);
  const auto [second, secondFromRegister] = run({});
  EXPECT_EQ(second, first);
  EXPECT_EQ(secondFromRegister, 5);
  const auto [rechecked, recheckedFromRegister] = run({"--recheck"});
  EXPECT_EQ(rechecked, first);
  EXPECT_EQ(recheckedFromRegister, 0);
}

// The HTML report of the examples holds one row per certificate, with its
// outcome (the browser tests check how the page behaves).
TEST(AuditExamples, TheHtmlReportHoldsARowPerCertificate) {
  const std::string dir = makeTempDir();
  RunResult result =
      runProgram(KV_AUDIT_BINARY, {"--no-progress", "examples/", "--html", dir + "/report.html"},
                 KV_SOURCE_DIR);
  EXPECT_EQ(result.exitCode, 1) << result.err;
  const std::string html = readFile(dir + "/report.html");
  const std::map<std::string, int> rows = {{"<tr data-outcome=\"altered\">", 2},
                                           {"<tr data-outcome=\"indeterminate\">", 1},
                                           {"<tr data-outcome=\"passed\">", 2},
                                           {"<tr data-outcome=", 5}};
  for (const auto& [start, count] : rows) {
    int found = 0;
    for (std::size_t at = html.find(start); at != std::string::npos;
         at = html.find(start, at + 1)) {
      ++found;
    }
    EXPECT_EQ(found, count) << start;
  }
  for (const char* name : {"annotated.pdf", "edited-page-text.pdf", "genuine.pdf",
                           "other-installation.pdf", "unsupported-schema.pdf"}) {
    EXPECT_NE(html.find(std::string("examples/") + name + "</a></td>"), std::string::npos) << name;
  }
  EXPECT_NE(html.find("</html>"), std::string::npos);
}

}  // namespace
}  // namespace kv::testing
