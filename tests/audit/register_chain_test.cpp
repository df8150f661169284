#include "audit/register_chain.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "audit/register.h"
#include "platform/sqlite.h"
#include "support/run_binary.h"

namespace kv::audit {
namespace {

using std::chrono::hours;
using std::chrono::system_clock;

const std::string kTrust = std::string(64, 't');

CertificateRecord passed(const std::string& path, char content) {
  CertificateRecord r;
  r.input = {path, "batch", path};
  r.fileSha256 = std::string(64, content);
  r.fileSize = 1234;
  r.exitCode = 0;
  r.verdictCode = "unalteredSignerMatches";
  r.verification = json::Value::object();
  r.reportText = "report of " + path + "\n";
  r.signatureVerified = true;
  r.manifest = {{"certificateId", std::string("KVL-") + content}};
  r.outcome = Outcome::kPassed;
  return r;
}

BatchInfo batch() {
  BatchInfo b;
  b.startedAt = "2026-12-18T21:40:07Z";
  b.buildId = "0.1.0 test";
  b.trustDigest = kTrust;
  return b;
}

void exec(const std::string& path, const std::string& sql) {
  auto db = sqlite::open(path, false);
  ASSERT_TRUE(std::holds_alternative<sqlite::Database>(db));
  auto error = sqlite::exec(std::get<sqlite::Database>(db), sql);
  ASSERT_FALSE(error) << sql << ": " << error->message;
}

std::string text(const std::string& path, const std::string& sql) {
  auto db = sqlite::open(path, false);
  auto rows = sqlite::query(std::get<sqlite::Database>(db), sql);
  if (auto* error = std::get_if<sqlite::Error>(&rows)) {
    ADD_FAILURE() << error->message;
    return "";
  }
  const auto& found = std::get<std::vector<sqlite::Row>>(rows);
  return found.empty() ? "(none)" : sqlite::asText(found[0][0]);
}

std::int64_t integer(const std::string& path, const std::string& sql) {
  auto db = sqlite::open(path, false);
  auto rows = sqlite::query(std::get<sqlite::Database>(db), sql);
  if (auto* error = std::get_if<sqlite::Error>(&rows)) {
    ADD_FAILURE() << error->message;
    return -1;
  }
  const auto& found = std::get<std::vector<sqlite::Row>>(rows);
  return found.empty() ? -1 : sqlite::asInteger(found[0][0]);
}

chain::Check checked(const std::string& path) {
  auto check = chain::checkRegister(path);
  if (auto* error = std::get_if<std::string>(&check)) {
    ADD_FAILURE() << *error;
    return {};
  }
  return std::get<chain::Check>(check);
}

class RegisterChainTest : public ::testing::Test {
 protected:
  // The register's clock, set by each test: no test waits for time to pass.
  system_clock::time_point now_ = system_clock::from_time_t(1797000000);  // 2026-12-11T14:40Z
  std::string path_ = testing::makeTempDir() + "/register.sqlite";
  std::vector<std::string> heads_;  // after each run

  RegisterClock clock(bool allowBehind = false) {
    RegisterClock c;
    c.now = [this] { return now_; };
    c.allowBehind = allowBehind;
    return c;
  }

  // One run with one record a group, an hour after the one before it.
  void run(const std::vector<CertificateRecord>& records, bool allowBehind = false) {
    auto opened =
        Register::open(path_, CommitEvery{1, std::chrono::milliseconds(0)}, clock(allowBehind));
    ASSERT_TRUE(std::holds_alternative<std::unique_ptr<Register>>(opened))
        << std::get<std::string>(opened);
    auto& reg = std::get<std::unique_ptr<Register>>(opened);
    reg->begin(batch());
    for (const CertificateRecord& r : records) reg->record(r);
    reg->finish(Summary{});
    ASSERT_FALSE(reg->failure()) << *reg->failure();
    ASSERT_TRUE(reg->head());
    heads_.push_back(*reg->head());
    now_ += hours(1);
  }

  // Three runs: a and b; b again, with c; a re-verified at another path.
  void threeRuns() {
    run({passed("a.pdf", 'a'), passed("b.pdf", 'b')});
    run({passed("b.pdf", 'b'), passed("c.pdf", 'c')});
    run({passed("again/a.pdf", 'a')});
  }
};

// Each edit of the history is caught, and the run named is the one whose
// link held the row before the edit.
TEST_F(RegisterChainTest, EditsAreCaughtAtTheirRun) {
  const struct {
    const char* what;
    std::string sql;
    std::int64_t run;
    std::string problem;
  } cases[] = {
      {"delete a sighting", "DELETE FROM sightings WHERE run = 2 AND path = CAST('c.pdf' AS BLOB)",
       2, "the sighting of 'c.pdf' that its link holds is missing (it was deleted)"},
      {"change an outcome",
       "UPDATE sightings SET outcome = 'altered' WHERE run = 1 AND "
       "path = CAST('b.pdf' AS BLOB)",
       1, "the sighting of 'b.pdf' is not what its link holds (it was changed)"},
      {"change a stored result",
       "UPDATE certificates SET outcome = 'altered' WHERE sha256 = '" + std::string(64, 'c') + "'",
       2, "is not what its link holds (it was changed)"},
      {"move a first-seen time earlier",
       "UPDATE first_seen SET at = '2026-01-01T00:00:00.000Z' WHERE sha256 = '" +
           std::string(64, 'c') + "'",
       2, "the first-seen time of content " + std::string(64, 'c') + " is not what its link"},
      {"insert a sighting",
       "INSERT INTO sightings VALUES (1, CAST('x.pdf' AS BLOB), NULL, "
       "'passed', 0, NULL)",
       1, "the sighting of 'x.pdf' is in no link (it was added afterwards)"},
      {"insert a run",
       "INSERT INTO runs (id, started, ended, arguments, build, trust_digest, "
       "policy_digest, ink, total) VALUES (9, '2026-01-01T00:00:00Z', '2026-01-01T00:01:00Z', "
       "'[]', 'b', '', '', 'off', 1); INSERT INTO sightings VALUES (9, CAST('x.pdf' AS BLOB), "
       "NULL, 'passed', 0, NULL)",
       9, "the run's own row is in no link (it was added afterwards)"},
      {"truncate the last run's links, its rows left",
       "DELETE FROM linked_rows WHERE link IN (SELECT position FROM links WHERE run = 3); "
       "DELETE FROM links WHERE run = 3",
       3, "is in no link (it was added afterwards)"},
      {"change a row and its digest alike",
       "UPDATE sightings SET outcome = 'altered' WHERE run = 1 AND path = CAST('b.pdf' AS BLOB); "
       "UPDATE linked_rows SET digest = 'x' WHERE kind = 'sighting' AND link IN "
       "(SELECT position FROM links WHERE run = 1)",
       1, "does not match what it covers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    path_ = testing::makeTempDir() + "/register.sqlite";
    threeRuns();
    ASSERT_FALSE(checked(path_).brokenRun);
    exec(path_, c.sql);
    const chain::Check check = checked(path_);
    ASSERT_TRUE(check.brokenRun);
    EXPECT_EQ(*check.brokenRun, c.run);
    EXPECT_NE(check.problem.find(c.problem), std::string::npos) << check.problem;
  }
}

// A run removed whole (links and rows) leaves a shorter chain that holds:
// only the head kept as a receipt shows it, through the command.
TEST_F(RegisterChainTest, TheReceiptShowsARunRemovedWhole) {
  run({passed("a.pdf", 'a')});
  run({passed("b.pdf", 'b')});
  run({passed("c.pdf", 'c')});
  const auto checkRegister = [&](const std::string& head) {
    return testing::runProgram(KV_AUDIT_BINARY, {"check-register", path_, "--head", head});
  };
  testing::RunResult intact = checkRegister(heads_[2]);
  EXPECT_EQ(intact.exitCode, 0) << intact.out << intact.err;
  EXPECT_NE(intact.out.find("Head: " + heads_[2] + "\nThe chain ends in the head given.\n"),
            std::string::npos)
      << intact.out;
  // An earlier receipt is still in the chain, with links after it.
  testing::RunResult earlier = checkRegister(heads_[0]);
  EXPECT_EQ(earlier.exitCode, 1);
  EXPECT_NE(earlier.out.find("that is its head after a link of run 1, and"), std::string::npos)
      << earlier.out;

  exec(path_,
       "DELETE FROM linked_rows WHERE link IN (SELECT position FROM links WHERE run = 3); "
       "DELETE FROM links WHERE run = 3; DELETE FROM first_seen WHERE run = 3; "
       "DELETE FROM sightings WHERE run = 3; DELETE FROM certificates WHERE run = 3; "
       "DELETE FROM runs WHERE id = 3");
  EXPECT_FALSE(checked(path_).brokenRun);
  testing::RunResult truncated = checkRegister(heads_[2]);
  EXPECT_EQ(truncated.exitCode, 1) << truncated.out;
  EXPECT_NE(truncated.out.find("The chain does not end in the head given (" + heads_[2] +
                               "): no link of it has that head"),
            std::string::npos)
      << truncated.out;
  EXPECT_EQ(truncated.err, "");
}

// A register made before the chain is read as it is, and written into
// with its old rows untouched: the chain starts at the next run and says so.
TEST_F(RegisterChainTest, AnOldRegisterIsChainedFromItsNextRun) {
  run({passed("a.pdf", 'a'), passed("b.pdf", 'b')});
  // The same file as a register of the first schema: no chain tables.
  exec(path_,
       "DROP TABLE linked_rows; DROP TABLE links; DROP TABLE first_seen; PRAGMA user_version=1");
  const std::string before = testing::readFile(path_);
  chain::Check old = checked(path_);
  EXPECT_EQ(old.links, 0);
  EXPECT_EQ(old.runsBefore, 1);
  EXPECT_FALSE(old.brokenRun);
  EXPECT_EQ(testing::readFile(path_), before) << "the check wrote into the register";
  testing::RunResult shown = testing::runProgram(KV_AUDIT_BINARY, {"check-register", path_});
  EXPECT_EQ(shown.exitCode, 0);
  EXPECT_EQ(shown.out,
            "The register has no chain yet: its 1 run were written before it kept one. The chain "
            "begins with the next run.\n");

  const std::string oldSighting = text(path_, "SELECT outcome FROM sightings WHERE run = 1");
  run({passed("b.pdf", 'b'), passed("c.pdf", 'c')});
  const chain::Check now = checked(path_);
  EXPECT_FALSE(now.brokenRun) << now.problem;
  EXPECT_EQ(now.firstRun, 2);
  EXPECT_EQ(now.runsBefore, 1);
  EXPECT_EQ(now.head, heads_.back());
  EXPECT_EQ(text(path_, "SELECT outcome FROM sightings WHERE run = 1"), oldSighting);
  EXPECT_EQ(integer(path_, "PRAGMA user_version"), kRegisterSchemaVersion);

  // Content seen only before the chain is dated by the end of its run, as
  // the register dated it then; content seen again is witnessed from the
  // commit that first recorded it in the chain.
  const std::string oldRunEnded = text(path_, "SELECT ended FROM runs WHERE id = 1");
  auto opened = Register::open(path_, {}, clock());
  auto& reg = std::get<std::unique_ptr<Register>>(opened);
  EXPECT_EQ(reg->firstSeen(std::string(64, 'a')), oldRunEnded);
  EXPECT_EQ(reg->firstSeen(std::string(64, 'b')), "2026-12-11T15:40:00.000Z");
  EXPECT_EQ(reg->firstSeen(std::string(64, 'c')), "2026-12-11T15:40:00.000Z");
  reg.reset();

  testing::RunResult covered = testing::runProgram(KV_AUDIT_BINARY, {"check-register", path_});
  EXPECT_EQ(covered.exitCode, 0);
  EXPECT_NE(covered.out.find("covering every run from run 2 on.\nThe 1 run before run 2 were "
                             "written before the register kept a chain and are not covered.\n"),
            std::string::npos)
      << covered.out;
}

// The first-seen time is the register's clock at the commit; a clock
// behind the last link is refused before any work unless allowed, and each
// link written behind says so.
TEST_F(RegisterChainTest, AClockBehindTheLastLinkIsRefusedUnlessAllowed) {
  run({passed("a.pdf", 'a')});
  now_ -= hours(3);
  auto refused = Register::open(path_, {}, clock());
  ASSERT_TRUE(std::holds_alternative<std::string>(refused));
  EXPECT_EQ(std::get<std::string>(refused),
            "the machine's clock (2026-12-11T12:40:00.000Z) is behind the register's last link "
            "(2026-12-11T14:40:00.000Z); --allow-clock-behind runs anyway and notes it");

  run({passed("b.pdf", 'b')}, true);
  EXPECT_EQ(text(path_, "SELECT note FROM links WHERE run = 2 ORDER BY position LIMIT 1"),
            "the machine's clock (2026-12-11T12:40:00.000Z) is behind the register's last link "
            "(2026-12-11T14:40:00.000Z); written under --allow-clock-behind");
  EXPECT_EQ(text(path_, "SELECT at FROM first_seen WHERE sha256 = '" + std::string(64, 'b') + "'"),
            "2026-12-11T12:40:00.000Z");
  EXPECT_FALSE(checked(path_).brokenRun);

  // The clock set back while a run writes: the group is given up, not
  // committed outside the chain.
  now_ += hours(10);
  auto opened = Register::open(path_, CommitEvery{1, std::chrono::milliseconds(0)}, clock());
  auto& reg = std::get<std::unique_ptr<Register>>(opened);
  reg->begin(batch());
  now_ -= hours(5);
  reg->record(passed("c.pdf", 'c'));
  ASSERT_TRUE(reg->failure());
  EXPECT_NE(reg->failure()->find("is behind the register's last link"), std::string::npos);
  reg.reset();
  EXPECT_EQ(integer(path_, "SELECT count(*) FROM sightings WHERE path = CAST('c.pdf' AS BLOB)"), 0);
  EXPECT_FALSE(checked(path_).brokenRun);
}

// The same through the batch: its clock is the machine's, here behind a
// register written by a clock a day ahead.
TEST_F(RegisterChainTest, TheBatchRefusesAClockBehindUnlessAllowed) {
  now_ = system_clock::now() + hours(24);
  run({passed("a.pdf", 'a')});
  const auto batchInto = [&](std::vector<std::string> more) {
    std::vector<std::string> args = {"--no-progress", "--jobs", "1", "--register", path_};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back("examples/");
    return testing::runProgram(KV_AUDIT_BINARY, args, KV_SOURCE_DIR);
  };
  testing::RunResult refused = batchInto({});
  EXPECT_EQ(refused.exitCode, 3);
  EXPECT_NE(
      refused.err.find("error: cannot use the register '" + path_ + "': the machine's clock ("),
      std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("; --allow-clock-behind runs anyway and notes it.\n"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(integer(path_, "SELECT count(*) FROM runs"), 1);

  testing::RunResult allowed = batchInto({"--allow-clock-behind"});
  EXPECT_EQ(allowed.exitCode, 1) << allowed.err;  // the examples hold altered certificates
  // The link where time went back says so; those after it follow it in order.
  EXPECT_EQ(integer(path_, "SELECT count(*) FROM links WHERE run = 2 AND note IS NOT NULL"), 1);
  const chain::Check check = checked(path_);
  EXPECT_FALSE(check.brokenRun) << check.problem;
  EXPECT_NE(allowed.out.find("Register head: " + check.head + "\n"), std::string::npos)
      << allowed.out;
}

// What the command refuses: one error line, exit 3, or 2 for its own
// command line.
TEST_F(RegisterChainTest, TheCommandRefusesWhatIsNotARegister) {
  const std::string dir = testing::makeTempDir();
  testing::writeFile(dir + "/notes.sqlite", std::string(4096, 'x'));
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string err;
  } cases[] = {
      {{"check-register", dir + "/none.sqlite"},
       3,
       "error: cannot check the register '" + dir +
           "/none.sqlite': cannot open the database: unable to open database file.\n"},
      {{"check-register", dir + "/notes.sqlite"},
       3,
       "error: cannot check the register '" + dir +
           "/notes.sqlite': cannot run a statement: file is not a database.\n"},
      {{"check-register", dir + "/none.sqlite", "--head", "abc"},
       2,
       "error: --head wants the 64 hexadecimal digits of a head: abc\nRun 'kavelorne-audit "
       "check-register --help' for the options.\n"},
  };
  for (const auto& c : cases) {
    testing::RunResult result = testing::runProgram(KV_AUDIT_BINARY, c.args);
    EXPECT_EQ(result.exitCode, c.exitCode) << c.args[1];
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, "");
  }
  EXPECT_FALSE(std::filesystem::exists(dir + "/none.sqlite"));
}

}  // namespace
}  // namespace kv::audit
