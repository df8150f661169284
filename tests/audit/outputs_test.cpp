// kavelorne-audit's outputs as an unlucky operator and a hostile neighbour
// meet them: an output named like an input, a report name taken beforehand
// by a hard link or a FIFO, a full disk, two batches creating one register,
// a damaged register. The real binary on certificates built at test time.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/sqlite.h"
#include "support/certificate.h"
#include "support/forger.h"
#include "support/run_binary.h"

namespace kv::testing {
namespace {

class AuditOutputs : public ::testing::Test {
 protected:
  std::string dir = makeTempDir();
  const std::string genuine = writePdf(CertificateBuilder{}.seal().pdf);

  void SetUp() override {
    mkdir((dir + "/batch").c_str(), 0777);
    writeFile(dir + "/batch/genuine.pdf", genuine);
  }

  // Never waits for ever: a run that hangs fails the test instead.
  RunResult audit(std::vector<std::string> args, const std::string& binary = KV_AUDIT_BINARY) {
    args.insert(args.begin(), "--no-progress");
    RunResult result = runProgram(binary, args, dir, "", RunLimits{0, 60});
    EXPECT_FALSE(result.hung) << "kavelorne-audit did not end";
    EXPECT_EQ(result.signal, 0);
    return result;
  }
};

// Opening the output would empty the file before it is read; nothing is
// opened, nothing verified.
TEST_F(AuditOutputs, AnOutputThatIsAnInputIsRefusedBeforeWork) {
  ASSERT_EQ(link((dir + "/batch/genuine.pdf").c_str(), (dir + "/hard-link").c_str()), 0);
  ASSERT_EQ(symlink("batch/genuine.pdf", (dir + "/symbolic-link").c_str()), 0);
  writeFile(dir + "/trust.txt", CertificateBuilder{}.seal().fingerprint + "  Site A\n");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"--csv", "batch/genuine.pdf"},
       "the CSV file 'batch/genuine.pdf' is the same file as the certificate 'batch/genuine.pdf'"},
      {{"--json", "hard-link"},
       "the JSON Lines file 'hard-link' is the same file as the certificate 'batch/genuine.pdf'"},
      {{"--html", "symbolic-link"},
       "the HTML report 'symbolic-link' is the same file as the certificate 'batch/genuine.pdf'"},
      {{"--register", "hard-link"},
       "the register 'hard-link' is the same file as the certificate 'batch/genuine.pdf'"},
      {{"--trust", "trust.txt", "--csv", "trust.txt"},
       "the CSV file 'trust.txt' is the same file as the trust file 'trust.txt'"},
      // The register is opened first; the CSV file would then empty it.
      {{"--register", "r.sqlite", "--csv", "r.sqlite"},
       "the CSV file 'r.sqlite' is the same file as the register 'r.sqlite'"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("batch");
    RunResult result = audit(args);
    EXPECT_EQ(result.exitCode, 3) << c.err;
    EXPECT_EQ(result.err, "error: " + c.err + ".\n");
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(readFile(dir + "/batch/genuine.pdf") == genuine) << c.err;
  }
  // Standard output appended to a certificate by the shell.
  RunResult result = runProgram(
      "/bin/sh", {"-c", "exec \"$0\" --no-progress batch >>batch/genuine.pdf", KV_AUDIT_BINARY},
      dir, "", RunLimits{0, 60});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.err,
            "error: standard output is the same file as the certificate 'batch/genuine.pdf'.\n");
  EXPECT_TRUE(readFile(dir + "/batch/genuine.pdf") == genuine);
}

// Whatever had a report's name before the batch is replaced, never opened:
// the file a hard link leads to keeps its bytes, a FIFO does not make the
// batch wait for a reader, a symbolic link is not followed.
TEST_F(AuditOutputs, AReportReplacesWhatHadItsNameAndNeverWritesThroughIt) {
  const std::string report = runVerifier({"batch/genuine.pdf"}, dir).out;
  ASSERT_FALSE(report.empty());
  mkdir((dir + "/reports").c_str(), 0777);
  const std::string name = dir + "/reports/genuine.pdf.txt";
  writeFile(dir + "/victim", "someone else's file\n");
  const struct {
    const char* what;
    int (*place)(const std::string& victim, const std::string& name);
  } cases[] = {
      {"hard link", [](const std::string& victim,
                       const std::string& at) { return link(victim.c_str(), at.c_str()); }},
      {"FIFO", [](const std::string&, const std::string& at) { return mkfifo(at.c_str(), 0666); }},
      {"symbolic link", [](const std::string& victim,
                           const std::string& at) { return symlink(victim.c_str(), at.c_str()); }},
      {"earlier report",
       [](const std::string&, const std::string& at) {
         writeFile(at, "an earlier run's report\n");
         return 0;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(name.c_str());
    ASSERT_EQ(c.place(dir + "/victim", name), 0);
    RunResult result = audit({"--reports", "reports", "batch"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(readFile(dir + "/victim"), "someone else's file\n");
    struct stat facts {};
    ASSERT_EQ(lstat(name.c_str(), &facts), 0);
    EXPECT_TRUE(S_ISREG(facts.st_mode));
    EXPECT_EQ(facts.st_nlink, 1u);
    EXPECT_EQ(readFile(name), report);
  }
  // No temporary file is left beside the report.
  RunResult listed = runProgram("/bin/ls", {"-A", "reports"}, dir);
  EXPECT_EQ(listed.out, "genuine.pdf.txt\n");
}

// The ink check's images too: one whose name a hard link or a FIFO took
// between two runs replaces it.
TEST_F(AuditOutputs, AnInkImageReplacesWhatHadItsName) {
  SealedCertificate forged = CertificateBuilder{}.seal();
  forge(forged, Forgery::kCoveredByRectangle);
  writeFile(dir + "/batch/forged.pdf", writePdf(forged.pdf));
  RunResult first = audit({"--ink", "--ink-images", "images", "--json", "-", "batch"});
  ASSERT_EQ(first.exitCode, 1) << first.err;
  const std::size_t at = first.out.find("\"images/forged.pdf-");
  ASSERT_NE(at, std::string::npos) << first.out;
  const std::string image = first.out.substr(at + 1, first.out.find('"', at + 1) - at - 1);
  const std::string png = readFile(dir + "/" + image);
  writeFile(dir + "/victim", "someone else's file\n");
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "hard link");
    unlink((dir + "/" + image).c_str());
    ASSERT_EQ(fifo ? mkfifo((dir + "/" + image).c_str(), 0666)
                   : link((dir + "/victim").c_str(), (dir + "/" + image).c_str()),
              0);
    RunResult again = audit({"--ink", "--ink-images", "images", "batch"});
    EXPECT_EQ(again.exitCode, 1) << again.err;
    EXPECT_TRUE(readFile(dir + "/victim") == "someone else's file\n");
    EXPECT_TRUE(readFile(dir + "/" + image) == png);
  }
}

// A write that fails (a full disk, here /dev/full) ends the batch with exit
// 8 and one error line naming the output; a summary line printed after it
// says 8 too.
TEST_F(AuditOutputs, AFailedWriteEndsWithExit8AndAnErrorLineNamingIt) {
  const std::string summary = "\nExit status 8: an output could not be written in full\n";
  const struct {
    std::vector<std::string> args;
    bool stdoutFull;
    std::string err;
  } cases[] = {
      {{}, true, "cannot write standard output: No space left on device"},
      {{"--json", "-"}, true, "cannot write standard output: No space left on device"},
      {{"--json", "/dev/full"},
       false,
       "cannot write the JSON Lines file '/dev/full': No space left on device"},
      {{"--csv", "/dev/full"},
       false,
       "cannot write the CSV file '/dev/full': No space left on device"},
      {{"--html", "/dev/full"},
       false,
       "cannot write the HTML report '/dev/full': No space left on device"},
      // A folder where the report goes: the verification ran, its report
      // could not be put there.
      {{"--reports", "occupied"},
       false,
       "cannot write the report of 'batch/genuine.pdf' in 'occupied': Is a directory"},
  };
  mkdir((dir + "/occupied").c_str(), 0777);
  mkdir((dir + "/occupied/genuine.pdf.txt").c_str(), 0777);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.err);
    std::vector<std::string> args = c.args;
    args.push_back("batch");
    RunResult result;
    if (c.stdoutFull) {
      args.insert(args.begin(),
                  {"-c", "exec \"$0\" --no-progress \"$@\" >/dev/full", KV_AUDIT_BINARY});
      result = runProgram("/bin/sh", args, dir, "", RunLimits{0, 60});
    } else {
      result = audit(args);
      ASSERT_GE(result.out.size(), summary.size());
      EXPECT_EQ(result.out.substr(result.out.size() - summary.size()), summary);
    }
    EXPECT_EQ(result.exitCode, 8);
    EXPECT_EQ(result.err, "error: " + c.err + ".\n");
  }
}

// Two batches started together on a register that does not exist yet both
// run into it. Another connection holds the new file's write lock while they
// start, so both find it empty and meet while creating it.
TEST_F(AuditOutputs, TwoBatchesCreateOneNewRegisterTogether) {
  const std::string path = dir + "/r.sqlite";
  auto opened = sqlite::open(path, true);
  ASSERT_TRUE(std::holds_alternative<sqlite::Database>(opened));
  sqlite::Database holder = std::move(std::get<sqlite::Database>(opened));
  ASSERT_FALSE(sqlite::exec(holder, "BEGIN IMMEDIATE"));
  RunResult results[2];
  std::thread batches[2];
  for (int i = 0; i < 2; ++i) {
    batches[i] = std::thread([&, i] { results[i] = audit({"--register", "r.sqlite", "batch"}); });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_FALSE(sqlite::exec(holder, "COMMIT"));
  for (std::thread& batch : batches) batch.join();
  for (const RunResult& result : results) {
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
  }
  auto runs = sqlite::query(holder, "SELECT count(*) FROM runs WHERE ended IS NOT NULL");
  ASSERT_TRUE(std::holds_alternative<std::vector<sqlite::Row>>(runs));
  EXPECT_EQ(sqlite::asInteger(std::get<std::vector<sqlite::Row>>(runs).at(0).at(0)), 2);
}

// An inner page overwritten (a bad disk block): refused before any work,
// naming the file, rather than found when a query first reaches the page.
TEST_F(AuditOutputs, ADamagedRegisterIsRefusedBeforeWork) {
  for (int i = 0; i < 8; ++i) {
    writeFile(dir + "/batch/copy" + std::to_string(i) + ".pdf",
              genuine + "%" + std::string(i, 'x'));
  }
  RunResult result = audit({"--register", "r.sqlite", "batch"});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  std::string bytes = readFile(dir + "/r.sqlite");
  constexpr std::size_t kPage = 4096;
  ASSERT_GE(bytes.size(), 8 * kPage);
  const std::size_t middle = bytes.size() / kPage / 2;
  bytes.replace(middle * kPage, kPage, std::string(kPage, '\x55'));
  writeFile(dir + "/r.sqlite", bytes);

  result = audit({"--register", "r.sqlite", "--csv", "out.csv", "batch"});
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err.rfind("error: cannot use the register 'r.sqlite': it is damaged (", 0), 0u)
      << result.err;
  EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
  EXPECT_NE(access((dir + "/out.csv").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace kv::testing
