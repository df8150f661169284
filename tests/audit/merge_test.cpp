// kavelorne-audit merge end to end: a batch run whole and run as shards then
// merged gives the same audit, and shard files that cannot be one batch's
// are refused before anything is written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "audit/inputs.h"
#include "platform/json_value.h"
#include "support/certificate.h"
#include "support/run_binary.h"

namespace kv::testing {
namespace {

// The same id, serial and result go into the printed page lines and into the sealed fields, so
// page and data agree. The indexes 1, 3 and 8 must match the builder's own page, where those lines
// stand.
std::string certificateFor(const std::string& serial, const std::string& id,
                           const std::string& result = "PASSED", TestKey key = TestKey::kIssuer) {
  CertificateBuilder builder;
  builder.key = key;
  builder.humanPages[0].lines[1] = "Certificate ID: " + id;
  builder.humanPages[0].lines[3] = "Drive serial: " + serial;
  builder.humanPages[0].lines[8] = "Result: " + result;
  builder.fieldChanges = {{"certificateId", id}, {"driveSerial", serial}, {"wipeResult", result}};
  return writePdf(builder.seal().pdf);
}

// Line ends are dropped. A newline at the end of the text adds no empty line, and a last line
// without one is still returned.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Records may come out in another order with other shards or jobs, so outputs are compared sorted.
// Duplicates stay in, so a line written twice still makes a difference.
std::vector<std::string> sortedLines(const std::string& text) {
  std::vector<std::string> lines = linesOf(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The HTML page without what differs from run to run: when and with which
// command line it was made.
std::string withoutRunFacts(const std::string& html) {
  // Both patterns stop at the next tag and so take out one entry of the page. Were the page to
  // word these entries differently, nothing would be removed and two runs would no longer compare
  // equal.
  static const std::regex kChecked("<dt>Checked</dt><dd>[^<]*</dd>");
  static const std::regex kCommand("<dt>Command</dt><dd class=\"mono\">[^<]*</dd>");
  return std::regex_replace(std::regex_replace(html, kChecked, ""), kCommand, "");
}

// The JSON Lines of a run: its records sorted, and its summary line.
struct Lines {
  std::vector<std::string> records;
  // Stays empty when the text has no summary line; with several, the last one is kept.
  std::string summary;
};
// Tells the summary from the records by its "kind". A line that is not JSON fails the test but
// does not stop it: the line is left out and the rest is still read.
Lines splitLines(const std::string& text) {
  Lines lines;
  for (const std::string& line : linesOf(text)) {
    std::optional<json::Value> v = json::parse(line);
    EXPECT_TRUE(v) << line;
    if (!v) continue;
    if (v->findString("kind") == "summary") {
      lines.summary = line;
    } else {
      lines.records.push_back(line);
    }
  }
  std::sort(lines.records.begin(), lines.records.end());
  return lines;
}

// GoogleTest builds a new fixture for each test, so each starts in its own empty directory. The
// binary runs there, which is why the tests pass it relative names but read its outputs through
// dir.
class Merge : public ::testing::Test {
 protected:
  std::string dir = makeTempDir();

  void put(const std::string& relative, const std::string& bytes) {
    const std::string path = dir + "/" + relative;
    // The search starts past the slash after dir, so just the folders below it are made, outermost
    // first: "batch/sub/x.pdf" makes batch, then batch/sub. The result of mkdir is ignored, as the
    // folder is often there from an earlier put.
    for (std::size_t slash = path.find('/', dir.size() + 1); slash != std::string::npos;
         slash = path.find('/', slash + 1)) {
      mkdir(path.substr(0, slash).c_str(), 0777);
    }
    writeFile(path, bytes);
  }

  // Checks here that the program was not ended by a signal; judging the exit code is left to the
  // caller. `input` is what the program reads on standard input.
  RunResult audit(std::vector<std::string> args, const std::string& input = "") {
    RunResult result = runProgram(KV_AUDIT_BINARY, args, dir, input);
    EXPECT_EQ(result.signal, 0);
    return result;
  }

  // Two names below batch/ that fall in different shards for every N given.
  static std::pair<std::string, std::string> namesApart(const std::string& stem,
                                                        const std::vector<int>& ns) {
    // Tries a0 with b0, then a1 with b1, and so on, until one pair differs modulo every n. There
    // is no upper limit, so ns must not hold 1: modulo 1 every hash is 0 and the loop would not
    // end.
    for (int i = 0;; ++i) {
      const std::string a = stem + "-a" + std::to_string(i) + ".pdf";
      const std::string b = stem + "-b" + std::to_string(i) + ".pdf";
      if (std::all_of(ns.begin(), ns.end(), [&](int n) {
            return audit::stableHash(a) % n != audit::stableHash(b) % n;
          })) {
        return {a, b};
      }
    }
  }

  // A batch of every kind of row: covered and uncovered inventory rows, a
  // serial on two certificates and one content under two paths (each pair
  // in different shards), a certificateId reused, an altered certificate, a
  // signer not trusted, and a certificate the policy refuses.
  void makeBatch() {
    // The shard counts the merge test uses beside 1. A count added to its loop belongs here too,
    // or a pair may land in one shard and the search across shards goes untested for it.
    const std::vector<int> ns = {3, 7};
    std::string inventory = "asset,serial\n";
    for (int i = 1; i <= 6; ++i) {
      const std::string serial = "SERIAL-" + std::to_string(i);
      put("batch/c" + std::to_string(i) + ".pdf", certificateFor(serial, "KVL-" + serial));
      inventory += std::to_string(i) + "," + serial + "\n";
    }
    // Rows 8 and 11 name serials that no certificate carries. Rows 9 and 10 have a certificate,
    // but one the policy refuses and one that was altered.
    inventory += "7,SERIAL-TWIN\n8,SERIAL-MISSING\n9,SERIAL-FAILED\n10,SERIAL-ALTERED\n";
    inventory += "11,SERIAL-GONE\n";
    const auto [twinA, twinB] = namesApart("twin", ns);
    // The ids differ, so the shared serial is the one thing reported for this pair.
    put("batch/" + twinA, certificateFor("SERIAL-TWIN", "KVL-TWIN-1"));
    put("batch/" + twinB, certificateFor("SERIAL-TWIN", "KVL-TWIN-2"));
    const auto [copyA, copyB] = namesApart("copy", ns);
    // Built once and written twice, so that both files hold the same bytes.
    const std::string copied = certificateFor("SERIAL-COPY", "KVL-COPY");
    put("batch/" + copyA, copied);
    put("batch/sub/" + copyB, copied);
    const auto [idA, idB] = namesApart("id", ns);
    // The reverse of the twins: two serials under one certificateId.
    put("batch/" + idA, certificateFor("SERIAL-ID-A", "KVL-SAME"));
    put("batch/" + idB, certificateFor("SERIAL-ID-B", "KVL-SAME"));
    put("batch/failed.pdf", certificateFor("SERIAL-FAILED", "KVL-F", "FAILED"));
    put("batch/stranger.pdf", certificateFor("SERIAL-X", "KVL-X", "PASSED", TestKey::kOther));
    put("batch/altered.pdf", [] {
      CertificateBuilder builder;
      builder.humanPages[0].lines[3] = "Drive serial: SERIAL-ALTERED";
      builder.fieldChanges = {{"driveSerial", "SERIAL-ALTERED"}, {"certificateId", "KVL-ALT"}};
      SealedCertificate sealed = builder.seal();
      // The page is edited after seal(), so the seal was made without this text. Edited before it,
      // the new text would be part of what is sealed.
      sealed.pdf.pages[0].lines[8] = "Result: PASSED, honestly";
      return writePdf(sealed.pdf);
    }());
    put("inventory.csv", inventory);
    // The fingerprint comes from a certificate sealed with the builder's default key, so the list
    // has one signer and stranger.pdf, sealed with kOther, is not on it.
    put("trust.txt", CertificateBuilder{}.seal().fingerprint + "  Site A\n");
    put("policy.txt", "require wipeResult = PASSED\n");
  }

  // The order counts: the merge test skips the first four elements, --trust and --policy with
  // their values, and passes on the rest.
  const std::vector<std::string> judged = {"--trust",      "trust.txt",   "--policy",
                                           "policy.txt",   "--inventory", "inventory.csv",
                                           "--no-progress"};

  std::vector<std::string> with(std::vector<std::string> args) const {
    args.insert(args.begin(), judged.begin(), judged.end());
    return args;
  }

  // Runs shard k/n of the batch into shard-k-of-n.jsonl; its file name.
  std::string shard(int k, int n, std::vector<std::string> extra = {}) {
    // The name is relative to dir and depends on k and n alone, so a second call with the same
    // numbers in one test writes to the same file.
    const std::string name = "shard-" + std::to_string(k) + "-of-" + std::to_string(n) + ".jsonl";
    std::vector<std::string> args = extra;
    args.insert(args.end(), {"--shard", std::to_string(k) + "/" + std::to_string(n), "--json", name,
                             "--jobs", "2", "batch"});
    RunResult result = audit(args);
    // A shard's exit code depends on which certificates fall into it, so any outcome up to 7 is
    // accepted here; the merged run's code is what gets compared.
    EXPECT_LE(result.exitCode, 7) << result.err;
    return name;
  }
};

TEST_F(Merge, ShardsMergedAreTheWholeBatch) {
  makeBatch();
  RunResult whole = audit(with({"--json", "whole.jsonl", "--csv", "whole.csv", "--html",
                                "whole.html", "--jobs", "3", "batch"}));
  ASSERT_EQ(whole.exitCode, 1) << whole.err;
  const Lines wholeLines = splitLines(readFile(dir + "/whole.jsonl"));
  // The batch has what the merge must find across shards.
  for (const char* expected :
       {R"("kind":"sameContent")", R"("kind":"sameMatchedValue","value":"SERIAL-TWIN")",
        R"("kind":"certificateIdReused","value":"KVL-SAME")", R"("rowsCovered":7)",
        R"("notAcceptable":["batch/failed.pdf"])", R"("value":"SERIAL-MISSING")"}) {
    // Seven rows are covered: SERIAL-1 to SERIAL-6, and SERIAL-TWIN, which counts once though two
    // certificates carry it. The other four of the eleven are missing, failed, altered or gone.
    EXPECT_NE(wholeLines.summary.find(expected), std::string::npos) << expected;
  }

  // With N = 1 a merge of a single file must already equal the whole run. The checks after the
  // loop use the files it leaves behind.
  for (int n : {1, 3, 7}) {
    SCOPED_TRACE("N = " + std::to_string(n));
    std::vector<std::string> args = {"merge"};
    // Trust list and policy are left out because the shards were judged under them and their
    // records carry the outcome. The inventory is needed again, since a row's certificate may be
    // in any shard.
    args.insert(args.end(), judged.begin() + 4, judged.end());  // --inventory only
    for (int k = 1; k <= n; ++k) args.push_back(shard(k, n, judged));
    args.insert(args.end(),
                {"--json", "merged.jsonl", "--csv", "merged.csv", "--html", "merged.html"});
    RunResult merged = audit(args);
    EXPECT_EQ(merged.exitCode, whole.exitCode) << merged.err;
    EXPECT_EQ(merged.err, "");
    const Lines mergedLines = splitLines(readFile(dir + "/merged.jsonl"));
    // The summary is compared byte for byte, so its lists must come out in the same order however
    // the batch was split.
    EXPECT_EQ(mergedLines.summary, wholeLines.summary);
    EXPECT_EQ(mergedLines.records, wholeLines.records);
    EXPECT_EQ(sortedLines(merged.out), sortedLines(whole.out));
    EXPECT_EQ(sortedLines(readFile(dir + "/merged.csv")),
              sortedLines(readFile(dir + "/whole.csv")));
    // Compared unsorted, unlike the records, the printed lines and the CSV: the page must also
    // keep its order.
    EXPECT_EQ(withoutRunFacts(readFile(dir + "/merged.html")),
              withoutRunFacts(readFile(dir + "/whole.html")));
  }

  // Shards of one split must all be there.
  RunResult partial =
      audit({"merge", "--inventory", "inventory.csv", "shard-1-of-3.jsonl", "shard-3-of-3.jsonl"});
  EXPECT_EQ(partial.exitCode, 3);
  EXPECT_EQ(partial.err,
            "error: shard 2/3 is not among the files: its run wrote no JSON Lines, or its file "
            "was not given.\n");

  // A shard given twice, or a merge merged again, counts each file once.
  RunResult again = audit({"merge", "--inventory", "inventory.csv", "--json", "-",
                           "shard-2-of-3.jsonl", "merged.jsonl", "shard-2-of-3.jsonl"});
  // merged.jsonl is from the loop's last pass, N = 7, and holds the whole batch. The records of
  // shard 2/3 therefore come in three times, and the missing shards 1/3 and 3/3 are no error.
  EXPECT_EQ(again.exitCode, whole.exitCode) << again.err;
  EXPECT_EQ(splitLines(again.out).summary, wholeLines.summary);

  // Standard input is one FILE like the others.
  RunResult piped =
      audit({"merge", "-", "--inventory", "inventory.csv", "--json", "-"},
            readFile(dir + "/shard-1-of-3.jsonl") + readFile(dir + "/shard-2-of-3.jsonl") +
                readFile(dir + "/shard-3-of-3.jsonl"));
  // The three files are joined into one stream, so records follow after a summary line, and three
  // summaries have to be read from one input.
  EXPECT_EQ(splitLines(piped.out).summary, wholeLines.summary) << piped.err;

  // A merge written into a register that a batch wrote before extends the
  // same chain, and its printed head is the chain's.
  ASSERT_LE(audit(with({"--register", "r.sqlite", "batch"})).exitCode, 7);
  RunResult registered = audit({"merge", "--inventory", "inventory.csv", "--register", "r.sqlite",
                                "shard-1-of-3.jsonl", "shard-2-of-3.jsonl", "shard-3-of-3.jsonl"});
  EXPECT_EQ(registered.err, "");
  const std::size_t at = registered.out.find("Register head: ");
  ASSERT_NE(at, std::string::npos) << registered.out;
  // "Register head: " is 15 characters long; the 64 after it are the head.
  const std::string head = registered.out.substr(at + 15, 64);
  RunResult checked = audit({"check-register", "r.sqlite", "--head", head});
  EXPECT_EQ(checked.exitCode, 0) << checked.out << checked.err;
}

TEST_F(Merge, FilesThatAreNotOneBatchsAreRefused) {
  put("batch/a.pdf", certificateFor("SERIAL-1", "KVL-1"));
  put("batch/b.pdf", certificateFor("SERIAL-2", "KVL-2"));
  put("batch/c.pdf", certificateFor("SERIAL-3", "KVL-3"));
  put("trust.txt", CertificateBuilder{}.seal().fingerprint + "  Site A\n");
  const std::string trusted = shard(1, 1, {"--trust", "trust.txt", "--no-progress"});
  const std::string text = readFile(dir + "/" + trusted);
  const std::vector<std::string> lines = linesOf(text);
  // Three records and then the summary. The files below are cut from these lines by index and rely
  // on lines[3] being the summary.
  ASSERT_EQ(lines.size(), 4u);
  const std::string plain = "plain.jsonl";
  ASSERT_EQ(audit({"--no-progress", "--json", plain, "batch"}).exitCode, 0);

  // Read from a record, not spelled out, so the test holds for whichever build it runs against.
  const std::string buildId = *json::parse(lines[0])->find("madeUnder")->findString("buildId");
  // Another batch, as another build would have written it.
  put("batch2/d.pdf", certificateFor("SERIAL-4", "KVL-4"));
  ASSERT_EQ(
      audit({"--no-progress", "--trust", "trust.txt", "--json", "b2.jsonl", "batch2"}).exitCode, 0);
  std::string otherBuild = readFile(dir + "/b2.jsonl");
  // Replaces every occurrence, searching from the start each time. This ends because the new text
  // does not contain the old id.
  for (std::size_t at; (at = otherBuild.find(buildId)) != std::string::npos;) {
    otherBuild.replace(at, buildId.size(), "kavelorne-audit 0.0.1+0123456789abcdef");
  }
  put("other-build.jsonl", otherBuild);
  ASSERT_NE(otherBuild, readFile(dir + "/b2.jsonl"));
  put("cut.jsonl", text.substr(0, text.size() - 10));
  put("no-summary.jsonl", lines[0] + "\n" + lines[1] + "\n");
  // The second record is dropped but the summary kept, so it counts three where two stand before
  // it.
  put("miscounted.jsonl", lines[0] + "\n" + lines[2] + "\n" + lines[3] + "\n");
  // The broken line still ends in a newline, so it is reported as damaged and not as cut short.
  put("damaged.jsonl", lines[0] + "\n{\"format\": \"kavelorne-audit-record/1\", \"ki\n");
  put("empty.jsonl", "");
  // Keeps the real summary up to its total and makes that 0, so the count agrees with a file of no
  // records and the merge gets as far as finding nothing to merge.
  put("no-record.jsonl",
      lines[3].substr(0, lines[3].find("\"total\":")) + "\"total\":0,\"counts\":{}}\n");

  // The messages show the first 16 characters of the digest.
  const std::string trustDigest =
      json::parse(lines[0])->find("madeUnder")->findString("trustDigest")->substr(0, 16);
  struct Case {
    std::vector<std::string> files;
    std::string error;
  };
  // The first file sets what the later ones must match. Each mixed pair differs in one thing:
  // other-build.jsonl has the same trust list, plain.jsonl the same build.
  const std::vector<Case> cases = {
      {{trusted, "other-build.jsonl"},
       "error: the record on line 1 of 'other-build.jsonl' was made under build kavelorne-audit "
       "0.0.1+0123456789abcdef, the one on '" +
           trusted + "', line 1 under build " + buildId +
           "; give --allow-mixed to merge records of another build.\n"},
      {{trusted, plain},
       "error: the record on line 1 of 'plain.jsonl' was made under no trust list, the one on '" +
           trusted + "', line 1 under the trust list " + trustDigest +
           "; give --allow-mixed to merge records of another trust list.\n"},
      {{trusted, "cut.jsonl"},
       "error: 'cut.jsonl' ends in the middle of line 4: the file was cut short.\n"},
      {{"no-summary.jsonl"},
       "error: 'no-summary.jsonl' ends after line 2 without a summary line: the file was cut "
       "short.\n"},
      {{"empty.jsonl"},
       "error: 'empty.jsonl' ends after line 0 without a summary line: the file was cut short.\n"},
      {{"miscounted.jsonl"},
       "error: the summary on line 3 of 'miscounted.jsonl' does not count the 2 records before "
       "it: the file is damaged or was put together from parts.\n"},
      {{"damaged.jsonl"}, "error: line 2 of 'damaged.jsonl' is not JSON: the file is damaged.\n"},
      {{"absent.jsonl"}, "error: cannot read 'absent.jsonl'.\n"},
      {{"no-record.jsonl"}, "error: no certificate record is in the files.\n"},
      {{trusted, "--json", trusted},
       "error: the JSON Lines file '" + trusted + "' is the same file as the merged file '" +
           trusted + "'.\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"merge", "--csv", "out.csv"};
    // The names are appended as they are, which lets the last case carry an option, --json, among
    // its files.
    args.insert(args.end(), c.files.begin(), c.files.end());
    RunResult result = audit(args);
    EXPECT_EQ(result.exitCode, 3) << c.files.back();
    EXPECT_EQ(result.err, c.error);
    EXPECT_EQ(result.out, "");
    struct stat st;
    // All cases share one directory, so out.csv must be absent after every one of them.
    EXPECT_NE(stat((dir + "/out.csv").c_str(), &st), 0) << "an output was written";
  }
  // The last case named this file as its output too; it must be left as it was.
  EXPECT_EQ(readFile(dir + "/" + trusted), text);

  // Judged again under one trust list, records of several are one batch;
  // --allow-mixed mixes them as they are, each shown with its own.
  put("strict.txt", "require wipeResult = FAILED\n");
  RunResult rejudged = audit(
      {"merge", "--trust", "trust.txt", "--policy", "strict.txt", "--json", "-", plain, trusted});
  // Both files hold records of the same three certificates, so six records become three. Each says
  // PASSED where the new policy wants FAILED, hence notAcceptable and exit code 7.
  EXPECT_EQ(rejudged.exitCode, 7) << rejudged.err;
  const Lines judgedAgain = splitLines(rejudged.out);
  ASSERT_EQ(judgedAgain.records.size(), 3u);
  for (const std::string& record : judgedAgain.records) {
    const json::Value v = *json::parse(record);
    EXPECT_EQ(v.findString("trustLabel"), "Site A");
    EXPECT_EQ(v.findString("outcome"), "notAcceptable");
  }
  RunResult mixed =
      audit({"merge", "--allow-mixed", "--html", "mixed.html", trusted, "other-build.jsonl"});
  // The same pair of files was refused above with exit code 3.
  EXPECT_EQ(mixed.exitCode, 0) << mixed.err;
  const std::string html = readFile(dir + "/mixed.html");
  EXPECT_NE(html.find("<dt>Made under</dt><dd>build <span class=\"mono\">kavelorne-audit "
                      "0.0.1+0123456789abcdef</span>"),
            std::string::npos);
  EXPECT_NE(html.find("several (each certificate shows its own)"), std::string::npos);
}

TEST_F(Merge, TheCommandLineIsAMergesOwn) {
  RunResult help = audit({"merge", "--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("--allow-mixed"), std::string::npos);
  RunResult none = audit({"merge"});
  EXPECT_EQ(none.exitCode, 2);
  EXPECT_NE(none.err.find("FILE is required"), std::string::npos) << none.err;
  RunResult shardOption = audit({"merge", "--shard", "1/2", "x.jsonl"});
  // Wrong usage gives 2, refused files give 3. x.jsonl does not exist, so 2 also shows that the
  // options are checked before a file is opened.
  EXPECT_EQ(shardOption.exitCode, 2);
  EXPECT_EQ(shardOption.err,
            "error: The following argument was not expected: --shard\n"
            "Run 'kavelorne-audit merge --help' for the options.\n");
}

}  // namespace
}  // namespace kv::testing
