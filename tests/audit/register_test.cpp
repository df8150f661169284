#include "audit/register.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <thread>

#include "audit/batch.h"
#include "audit/batch_index.h"
#include "audit/html.h"
#include "audit/record_json.h"
#include "audit/register_chain.h"
#include "crypto/digest.h"
#include "platform/sqlite.h"
#include "support/run_binary.h"

namespace kv::audit {
namespace {

const std::string kTrust = std::string(64, 't');
const std::string kBuild = "0.1.0 test";

// A genuine certificate as a worker would send it back.
CertificateRecord genuine(const std::string& path, char content, const std::string& certificateId,
                          const std::string& serial, char manifestDigest) {
  CertificateRecord r;
  r.input = {path, "batch", path};
  r.fileSha256 = std::string(64, content);
  r.fileSize = 1234;
  r.exitCode = 0;
  r.verdictCode = "unalteredSignerMatches";
  r.verdictHeadline = "UNALTERED";
  r.verification = json::Value::object();
  r.verification.set("exitCode", 0);
  r.reportText = "report of " + path + "\n";
  r.errorText = "";
  r.fingerprint = "AB12 CD34";
  r.signatureVerified = true;
  r.manifest = {{"certificateId", certificateId}, {"driveSerial", serial}};
  r.manifestSha256 = std::string(64, manifestDigest);
  r.trust = Trust::kTrusted;
  r.trustLabel = "Zürich site";
  r.outcome = Outcome::kPassed;
  return r;
}

BatchInfo batch() {
  BatchInfo b;
  b.startedAt = "2026-12-18T21:40:07Z";
  b.buildId = kBuild;
  b.arguments = {"--register", "r.sqlite", "batch"};
  b.trustDigest = kTrust;
  b.total = 3;
  return b;
}

std::unique_ptr<Register> openRegister(const std::string& path, CommitEvery every = {}) {
  auto opened = Register::open(path, every);
  if (auto* error = std::get_if<std::string>(&opened)) ADD_FAILURE() << *error;
  return std::holds_alternative<std::string>(opened)
             ? nullptr
             : std::move(std::get<std::unique_ptr<Register>>(opened));
}

// This run's records as the batch indexes them, in input order.
std::unique_ptr<BatchIndex> indexOf(const std::vector<CertificateRecord>& records,
                                    const BatchRules& rules) {
  auto opened = BatchIndex::open();
  if (auto* error = std::get_if<std::string>(&opened)) ADD_FAILURE() << *error;
  auto index = std::move(std::get<std::unique_ptr<BatchIndex>>(opened));
  for (std::size_t i = 0; i < records.size(); ++i) {
    index->add(static_cast<std::int64_t>(i), records[i], rules);
  }
  return index;
}

std::vector<sqlite::Row> rawQuery(const std::string& path, const std::string& sql) {
  auto db = sqlite::open(path, false);
  auto rows = sqlite::query(std::get<sqlite::Database>(db), sql);
  if (auto* error = std::get_if<sqlite::Error>(&rows)) ADD_FAILURE() << error->message;
  return std::holds_alternative<sqlite::Error>(rows) ? std::vector<sqlite::Row>{}
                                                     : std::get<std::vector<sqlite::Row>>(rows);
}

class RegisterTest : public ::testing::Test {
 protected:
  std::string path_ = testing::makeTempDir() + "/register.sqlite";
};

// The cycle of two runs: the first verifies, the second finds the same content
// under the same trust list, build and ink check and is given the stored
// record, and a change to any of them asks for a new verification. A re-check
// writes over the stored result.
TEST_F(RegisterTest, SkipsWhatWasVerifiedUnderTheSameTrustAndBuild) {
  const std::string dir = testing::makeTempDir();
  testing::writeFile(dir + "/a.pdf", "%PDF-1.7 the bytes of a");
  testing::writeFile(dir + "/b.pdf", "%PDF-1.7 the bytes of b");
  CertificateRecord a = genuine(dir + "/a.pdf", 'a', "KVL-1", "S1", '1');
  a.fileSha256 = crypto::sha256Hex(std::string_view("%PDF-1.7 the bytes of a"));
  {
    auto reg = openRegister(path_);
    ASSERT_TRUE(reg);
    reg->begin(batch());
    EXPECT_FALSE(reg->findPrevious(*a.fileSha256, kTrust, kBuild));
    reg->record(a);
    reg->finish(Summary{});
    EXPECT_FALSE(reg->failure());
  }
  auto reg = openRegister(path_);
  ASSERT_TRUE(reg);
  reg->begin(batch());
  const Input renamed{dir + "/b.pdf", dir, "b.pdf"};
  EXPECT_FALSE(reg->find(renamed));  // other bytes
  testing::writeFile(dir + "/b.pdf", "%PDF-1.7 the bytes of a");
  const auto found = reg->find(renamed);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->input.path, renamed.path);
  EXPECT_TRUE(found->fromRegister);
  EXPECT_EQ(found->reportText, a.reportText);
  EXPECT_EQ(found->manifest, a.manifest);
  EXPECT_EQ(found->manifestSha256, a.manifestSha256);
  EXPECT_EQ(found->trustLabel, a.trustLabel);
  EXPECT_EQ(found->outcome, Outcome::kPassed);
  EXPECT_EQ(json::write(found->verification), json::write(a.verification));
  EXPECT_FALSE(reg->findPrevious(*a.fileSha256, std::string(64, 'u'), kBuild));
  EXPECT_FALSE(reg->findPrevious(*a.fileSha256, kTrust, "0.2.0"));
  EXPECT_FALSE(reg->findPrevious(*a.fileSha256, kTrust, kBuild, BatchInfo::Ink::kOcr));
  EXPECT_FALSE(reg->find(Input{dir + "/absent.pdf", dir, "absent.pdf"}));

  reg->record(*found);  // taken from the register: only a sighting
  CertificateRecord rechecked = a;
  rechecked.outcome = Outcome::kSignerNotTrusted;
  rechecked.trust = Trust::kNotTrusted;
  rechecked.trustLabel.clear();
  reg->record(rechecked);
  EXPECT_EQ(reg->findPrevious(*a.fileSha256, kTrust, kBuild)->outcome, Outcome::kSignerNotTrusted);
  reg->finish(Summary{});
  EXPECT_FALSE(reg->failure());

  EXPECT_EQ(rawQuery(path_, "SELECT count(*) FROM certificates")[0][0], sqlite::Value(1));
  EXPECT_EQ(rawQuery(path_, "SELECT count(*) FROM runs WHERE ended IS NOT NULL")[0][0],
            sqlite::Value(2));
  EXPECT_EQ(rawQuery(path_, "PRAGMA journal_mode")[0][0], sqlite::Value("wal"));
}

// Sightings from before the register kept its chain (their first-seen rows
// removed here): the register first had some bytes at the end of the first
// finished run that saw them, whatever came later; never a run that did not
// finish, and never the run that asks (which is seeing them now).
TEST_F(RegisterTest, UnchainedFirstSeenIsTheEndOfTheFirstFinishedRunThatHadTheBytes) {
  const CertificateRecord a = genuine("a.pdf", 'a', "KVL-1", "S1", '1');
  const CertificateRecord b = genuine("b.pdf", 'b', "KVL-2", "S2", '2');
  const auto run = [&](const std::vector<CertificateRecord>& records, bool finish) {
    auto reg = openRegister(path_);
    ASSERT_TRUE(reg);
    reg->begin(batch());
    for (const CertificateRecord& r : records) reg->record(r);
    if (finish) reg->finish(Summary{});
    EXPECT_FALSE(reg->failure());
  };
  run({b}, false);    // run 1 never finishes: it dates nothing
  run({a}, true);     // run 2
  run({a, b}, true);  // run 3
  const auto dated = [&](std::int64_t id, const std::string& ended) {
    auto db = sqlite::open(path_, false);
    EXPECT_FALSE(
        sqlite::exec(std::get<sqlite::Database>(db),
                     "UPDATE runs SET ended = '" + ended + "' WHERE id = " + std::to_string(id) +
                         "; DELETE FROM first_seen"));
  };
  dated(2, "2026-05-02T08:00:00Z");
  dated(3, "2026-07-03T10:12:07Z");

  auto reg = openRegister(path_);
  ASSERT_TRUE(reg);
  reg->begin(batch());
  CertificateRecord c = genuine("c.pdf", 'c', "KVL-3", "S3", '3');
  reg->record(c);  // seen in this run, still open
  EXPECT_EQ(reg->firstSeen(*a.fileSha256), "2026-05-02T08:00:00Z");
  EXPECT_EQ(reg->firstSeen(*b.fileSha256), "2026-07-03T10:12:07Z");
  EXPECT_EQ(reg->firstSeen(*c.fileSha256), std::nullopt);
  reg->finish(Summary{});
  EXPECT_FALSE(reg->failure());
}

// A batch killed part-way keeps every group of records committed before the
// kill, and loses only the open group, which the next run verifies again; a
// worker error is not kept as the file's result.
TEST_F(RegisterTest, KilledBatchKeepsItsCommittedGroups) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto opened = Register::open(path_, CommitEvery{2, std::chrono::hours(1)});
    if (!std::holds_alternative<std::unique_ptr<Register>>(opened)) _exit(1);
    auto& reg = std::get<std::unique_ptr<Register>>(opened);
    reg->begin(batch());
    reg->record(genuine("a.pdf", 'a', "KVL-1", "S1", '1'));
    reg->record(genuine("b.pdf", 'b', "KVL-2", "S2", '2'));
    CertificateRecord crashed = genuine("c.pdf", 'c', "KVL-3", "S3", '3');
    crashed.workerError = "exceeded the time limit of 60 s";
    crashed.outcome = Outcome::kError;
    reg->record(crashed);
    reg->record(genuine("d.pdf", 'd', "KVL-4", "S4", '4'));
    reg->record(genuine("e.pdf", 'e', "KVL-5", "S5", '5'));  // in the group the kill loses
    if (reg->failure()) _exit(1);
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed before the kill";

  auto reg = openRegister(path_);
  ASSERT_TRUE(reg);
  EXPECT_TRUE(reg->findPrevious(std::string(64, 'a'), kTrust, kBuild));
  EXPECT_TRUE(reg->findPrevious(std::string(64, 'b'), kTrust, kBuild));
  EXPECT_FALSE(reg->findPrevious(std::string(64, 'c'), kTrust, kBuild));
  EXPECT_TRUE(reg->findPrevious(std::string(64, 'd'), kTrust, kBuild));
  EXPECT_FALSE(reg->findPrevious(std::string(64, 'e'), kTrust, kBuild));
  reg.reset();
  const auto runs = rawQuery(path_, "SELECT ended FROM runs");
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_TRUE(sqlite::isNull(runs[0][0]));
  EXPECT_EQ(rawQuery(path_, "SELECT count(*) FROM sightings")[0][0], sqlite::Value(4));
  // What the killed run committed is in the chain.
  auto check = chain::checkRegister(path_);
  ASSERT_TRUE(std::holds_alternative<chain::Check>(check));
  EXPECT_FALSE(std::get<chain::Check>(check).brokenRun) << std::get<chain::Check>(check).problem;
  EXPECT_EQ(std::get<chain::Check>(check).unfinished, 1);
}

// A group is also committed once its first record is older than the
// interval (at the next record, or while the batch waits), and at the end of
// the batch, whatever its size.
TEST_F(RegisterTest, GroupsAreCommittedByTimeAndAtTheEnd) {
  auto reg = std::get<std::unique_ptr<Register>>(
      Register::open(path_, CommitEvery{1000, std::chrono::milliseconds(0)}));
  reg->begin(batch());
  reg->record(genuine("a.pdf", 'a', "KVL-1", "S1", '1'));
  EXPECT_EQ(rawQuery(path_, "SELECT count(*) FROM sightings")[0][0], sqlite::Value(1));
  reg.reset();
  reg = std::get<std::unique_ptr<Register>>(Register::open(path_));
  reg->begin(batch());
  reg->record(genuine("b.pdf", 'b', "KVL-2", "S2", '2'));
  EXPECT_EQ(rawQuery(path_, "SELECT count(*) FROM sightings")[0][0], sqlite::Value(1));
  reg->commitIfDue();  // not yet due: the group stays open
  EXPECT_EQ(rawQuery(path_, "SELECT count(*) FROM sightings")[0][0], sqlite::Value(1));
  reg->finish(Summary{});
  EXPECT_EQ(rawQuery(path_, "SELECT count(*) FROM sightings")[0][0], sqlite::Value(2));
  EXPECT_FALSE(reg->failure());

  // While the batch waits for its workers, a group past its interval is
  // committed with no next record.
  reg = std::get<std::unique_ptr<Register>>(
      Register::open(path_, CommitEvery{1000, std::chrono::milliseconds(20)}));
  reg->begin(batch());
  reg->record(genuine("c.pdf", 'c', "KVL-3", "S3", '3'));
  EXPECT_EQ(rawQuery(path_, "SELECT count(*) FROM sightings")[0][0], sqlite::Value(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  reg->commitIfDue();
  EXPECT_EQ(rawQuery(path_, "SELECT count(*) FROM sightings")[0][0], sqlite::Value(3));
  EXPECT_FALSE(reg->failure());
}

// Two shards on one machine writing into one register, record by record.
TEST_F(RegisterTest, TwoWritersShareOneRegister) {
  // One record a group: each writer must let the other in between records
  // (in one thread here, where a held lock would never be let go).
  auto first = openRegister(path_, CommitEvery{1, std::chrono::milliseconds(0)});
  auto second = openRegister(path_, CommitEvery{1, std::chrono::milliseconds(0)});
  ASSERT_TRUE(first && second);
  first->begin(batch());
  second->begin(batch());
  for (char c : {'a', 'b', 'c', 'd'}) {
    Register& writer = (c == 'a' || c == 'c') ? *first : *second;
    writer.record(genuine(std::string(1, c) + ".pdf", c, std::string("KVL-") + c, "S", c));
  }
  first->finish(Summary{});
  second->finish(Summary{});
  EXPECT_FALSE(first->failure());
  EXPECT_FALSE(second->failure());
  EXPECT_TRUE(first->findPrevious(std::string(64, 'd'), kTrust, kBuild));
  EXPECT_NE(first->runId(), second->runId());
  EXPECT_EQ(rawQuery(path_, "SELECT count(*) FROM certificates")[0][0], sqlite::Value(4));
  // Their links interleave in one chain, which holds.
  auto check = chain::checkRegister(path_);
  ASSERT_TRUE(std::holds_alternative<chain::Check>(check));
  EXPECT_FALSE(std::get<chain::Check>(check).brokenRun) << std::get<chain::Check>(check).problem;
  EXPECT_EQ(std::get<chain::Check>(check).head, *second->head());
}

// A run matching on a field no earlier run matched on still finds the values
// that earlier runs stored.
TEST_F(RegisterTest, MatchesEarlierValuesOfANewMatchField) {
  CertificateRecord tagged = genuine("old/a.pdf", 'a', "KVL-1", "S1", '1');
  tagged.manifest.emplace_back("assetTag", "T-é");  // precomposed
  {
    auto reg = openRegister(path_);
    ASSERT_TRUE(reg);
    reg->begin(batch());
    reg->record(tagged);
    reg->finish(Summary{});
  }
  auto reg = openRegister(path_);
  ASSERT_TRUE(reg);
  BatchInfo byTag = batch();
  byTag.matchField = "assetTag";
  reg->begin(byTag);
  CertificateRecord other = genuine("new/b.pdf", 'b', "KVL-2", "S2", '2');
  other.manifest.emplace_back("assetTag", "T-é");  // decomposed: equal after NFC
  reg->record(other);
  BatchRules byTagRules;
  byTagRules.matchField = "assetTag";
  const auto flags = reg->earlierFlags(*indexOf({other}, byTagRules), std::string("assetTag"));
  ASSERT_EQ(flags.size(), 1u);
  EXPECT_EQ(flags[0].kind, CrossFlag::Kind::kSameMatchedValue);
  EXPECT_EQ(flags[0].paths, (std::vector<std::string>{"new/b.pdf", "old/a.pdf"}));
  EXPECT_FALSE(reg->failure());
}

TEST_F(RegisterTest, RefusesWhatItCannotRead) {
  openRegister(path_).reset();
  {
    auto db = sqlite::open(path_, false);
    ASSERT_FALSE(sqlite::exec(std::get<sqlite::Database>(db), "PRAGMA user_version=3"));
  }
  const std::string otherDb = testing::makeTempDir() + "/other.sqlite";
  {
    auto db = sqlite::open(otherDb, true);
    ASSERT_FALSE(sqlite::exec(std::get<sqlite::Database>(db), "CREATE TABLE runs (x)"));
  }
  const std::string text = testing::makeTempDir() + "/notes.sqlite";
  testing::writeFile(text, std::string(4096, 'x'));

  const struct {
    std::string path;
    std::string message;
  } cases[] = {
      {path_,
       "it was written by a newer kavelorne-audit (schema version 3; this one reads up to 2)"},
      {otherDb, "it is an SQLite database but not a kavelorne-audit register"},
      {text, "file is not a database"},
  };
  for (const auto& c : cases) {
    auto opened = Register::open(c.path);
    ASSERT_TRUE(std::holds_alternative<std::string>(opened)) << c.path;
    EXPECT_NE(std::get<std::string>(opened).find(c.message), std::string::npos)
        << std::get<std::string>(opened);
  }
  EXPECT_EQ(rawQuery(path_, "PRAGMA user_version")[0][0], sqlite::Value(3));
  EXPECT_EQ(rawQuery(otherDb, "SELECT count(*) FROM sqlite_schema")[0][0], sqlite::Value(1));
}

// Paths and values are the document's (and the file system's): stored as
// given and read back intact, never run as SQL.
TEST_F(RegisterTest, HostileValuesAreStoredAsData) {
  const std::string hostile = "x'); DROP TABLE runs;--";
  const std::string oddPath = std::string("dir/\xff\xfe\nname") + hostile + ".pdf";
  CertificateRecord r = genuine(oddPath, 'h', hostile, hostile, 'h');
  r.reportText = hostile + "\n";
  auto reg = openRegister(path_);
  ASSERT_TRUE(reg);
  reg->begin(batch());
  reg->record(r);
  reg->finish(Summary{});
  ASSERT_FALSE(reg->failure()) << *reg->failure();

  const auto found = reg->findPrevious(*r.fileSha256, kTrust, kBuild);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->manifest, r.manifest);
  EXPECT_EQ(found->reportText, r.reportText);
  EXPECT_EQ(rawQuery(path_, "SELECT path FROM sightings")[0][0],
            sqlite::Value(sqlite::Blob{oddPath}));
  EXPECT_EQ(rawQuery(path_, "SELECT certificate_id FROM certificates")[0][0],
            sqlite::Value(hostile));
  EXPECT_EQ(rawQuery(path_, "SELECT count(*) FROM runs")[0][0], sqlite::Value(1));
}

// A record taken back is the one stored, member for member, in every output:
// its verification is passed through as the text it was stored as (not
// rebuilt), even when values inside the record spell out the members it is
// found between, and the HTML page still lists its findings.
TEST_F(RegisterTest, ATakenRecordIsTheStoredOneWithItsVerificationPassedThrough) {
  const std::string decoy = R"(","fromRegister":false,"verification":{"x":1},"reportText":"")";
  CertificateRecord r = genuine("dir/a.pdf", 'v', "KVL-9" + decoy, "S9", '9');
  json::Value findings = json::Value::object();
  json::Value failure = json::Value::object();
  failure.set("code", "pageTextAltered");
  failure.set("text", "page 2 <b>" + decoy);
  findings.set("failures", json::Value::array()).push(failure);
  json::Value warning = json::Value::object();
  warning.set("code", "fontSubstituted");
  warning.set("text", "a font was substituted");
  findings.set("warnings", json::Value::array()).push(warning);
  r.verification.set("findings", findings);
  r.verification.set("verification", json::Value::object()).set("fromRegister", false);
  r.findings = {{true, "pageTextAltered", "page 2 <b>" + decoy},
                {false, "fontSubstituted", "a font was substituted"}};
  r.errorText = "warning: " + decoy + "\n";
  {
    auto reg = openRegister(path_);
    ASSERT_TRUE(reg);
    reg->begin(batch());
    reg->record(r);
    reg->finish(Summary{});
    ASSERT_FALSE(reg->failure()) << *reg->failure();

    std::optional<CertificateRecord> found = reg->findPrevious(*r.fileSha256, kTrust, kBuild);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->verification.kind(), json::Value::Kind::kVerbatim);
    EXPECT_EQ(found->manifest, r.manifest);
    found->input = r.input;
    CertificateRecord expected = r;
    expected.fromRegister = true;
    EXPECT_EQ(json::write(toJson(*found)), json::write(toJson(expected)));
    const auto page = [](const CertificateRecord& record) {
      std::ostringstream out;
      HtmlSink sink(out, HtmlOptions{});
      sink.begin(batch());
      sink.record(record);
      sink.finish(Summary{});
      return out.str();
    };
    const std::string shown = page(*found);
    EXPECT_NE(shown.find("pageTextAltered"), std::string::npos);
    EXPECT_EQ(shown, page(expected));
    // A stored record that is no longer one JSON text is not taken.
    auto db = sqlite::open(path_, true);
    ASSERT_TRUE(std::holds_alternative<sqlite::Database>(db));
    sqlite::exec(std::get<sqlite::Database>(db),
                 "UPDATE certificates SET record = replace(record, '\"verification\":{', "
                 "'\"verification\":{\n')");
    EXPECT_FALSE(reg->findPrevious(*r.fileSha256, kTrust, kBuild));
  }
}

// The cross-certificate checks reach back to earlier runs, once per kind and
// value; only a verified signature makes a value count, and what this run
// sees again at the same path is no news.
TEST_F(RegisterTest, FlagsAgainstEarlierRuns) {
  {
    auto reg = openRegister(path_);
    ASSERT_TRUE(reg);
    reg->begin(batch());
    reg->record(genuine("first/a.pdf", 'a', "KVL-1", "S1", '1'));
    reg->record(genuine("first/m.pdf", 'm', "KVL-5", "S5", '5'));
    reg->finish(Summary{});
  }
  auto reg = openRegister(path_);
  ASSERT_TRUE(reg);
  reg->begin(batch());
  CertificateRecord altered = genuine("altered.pdf", 'x', "KVL-1", "S1", '9');
  altered.signatureVerified = false;
  altered.outcome = Outcome::kAltered;
  const std::vector<CertificateRecord> records = {
      genuine("reissued.pdf", 'r', "KVL-1", "S9", '2'),
      genuine("copy/a.pdf", 'a', "KVL-1", "S1", '1'),
      genuine("twin.pdf", 't', "KVL-7", "S1", '7'),
      genuine("twin2.pdf", 'u', "KVL-8", "S1", '8'),
      altered,
      genuine("first/m.pdf", 'm', "KVL-5", "S5", '5'),  // the same file again
  };
  for (const CertificateRecord& r : records) reg->record(r);
  const auto flags = reg->earlierFlags(*indexOf(records, BatchRules{}), std::string("driveSerial"));

  using Kind = CrossFlag::Kind;
  const struct {
    Kind kind;
    std::string value;
    std::vector<std::string> paths;
  } expected[] = {
      {Kind::kCertificateIdReused, "KVL-1", {"reissued.pdf", "first/a.pdf"}},
      {Kind::kSameContent, std::string(64, 'a'), {"copy/a.pdf", "first/a.pdf"}},
      {Kind::kSameMatchedValue, "S1", {"twin.pdf", "twin2.pdf", "first/a.pdf"}},
  };
  ASSERT_EQ(flags.size(), std::size(expected));
  for (std::size_t i = 0; i < flags.size(); ++i) {
    EXPECT_EQ(flags[i].kind, expected[i].kind) << i;
    EXPECT_EQ(flags[i].value, expected[i].value) << i;
    EXPECT_EQ(flags[i].paths, expected[i].paths) << i;
  }
  EXPECT_FALSE(reg->failure());
}

}  // namespace
}  // namespace kv::audit
