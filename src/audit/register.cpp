#include "audit/register.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <thread>
#include <utility>

#include "audit/batch.h"
#include "audit/batch_index.h"
#include "audit/json_lines.h"
#include "audit/record_json.h"
#include "audit/register_chain.h"
#include "crypto/digest.h"
#include "outcome/shown.h"
#include "platform/file_facts.h"
#include "platform/json_value.h"
#include "platform/sqlite.h"
#include "platform/unicode.h"

namespace kv::audit {

namespace {

// The application id marks the file as a register, so a database of another
// program given by mistake is refused rather than written into.
constexpr std::int64_t kApplicationId = 0x4b564152;  // "KVAR"

// Version 1. The tables only ever grow by new versions with a migration; a
// register of a newer version than this build knows is refused untouched.
constexpr const char* kSchema = R"sql(
CREATE TABLE runs (
  id INTEGER PRIMARY KEY,
  started TEXT NOT NULL,
  ended TEXT,
  arguments TEXT NOT NULL,
  build TEXT NOT NULL,
  trust_digest TEXT NOT NULL,
  policy_digest TEXT NOT NULL,
  ink TEXT NOT NULL,
  shard TEXT,
  total INTEGER NOT NULL,
  counts TEXT,
  exit_code INTEGER
);
CREATE TABLE certificates (
  sha256 TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  trust_digest TEXT NOT NULL,
  build TEXT NOT NULL,
  ink TEXT NOT NULL,
  run INTEGER NOT NULL REFERENCES runs(id),
  verified_at TEXT NOT NULL,
  exit_code INTEGER NOT NULL,
  outcome TEXT NOT NULL,
  verdict TEXT,
  fingerprint TEXT,
  signature_verified INTEGER NOT NULL,
  manifest_sha256 TEXT,
  certificate_id TEXT,
  trust_label TEXT,
  record TEXT NOT NULL,
  report TEXT NOT NULL,
  errors TEXT NOT NULL
);
CREATE INDEX certificates_by_id ON certificates(certificate_id);
CREATE TABLE matched_fields (
  name TEXT PRIMARY KEY
);
CREATE TABLE matched_values (
  name TEXT NOT NULL,
  matched TEXT NOT NULL,
  sha256 TEXT NOT NULL REFERENCES certificates(sha256) ON DELETE CASCADE,
  PRIMARY KEY (name, matched, sha256)
) WITHOUT ROWID;
CREATE INDEX matched_values_by_content ON matched_values(sha256);
CREATE TABLE sightings (
  run INTEGER NOT NULL REFERENCES runs(id),
  path BLOB NOT NULL,
  sha256 TEXT,
  outcome TEXT NOT NULL,
  from_register INTEGER NOT NULL,
  worker_error TEXT,
  PRIMARY KEY (run, path)
);
CREATE INDEX sightings_by_content ON sightings(sha256);
)sql";

// Version 2 adds the chain, and only adds: a version 1 register keeps every
// row as it was, and its chain begins with the next run.
//   links: one per commit, in order, each chained to the one before;
//   linked_rows: the digest of each row a link covers, by kind and key;
//   first_seen: when the register first witnessed each content, by its clock.
// Rows are never deleted from these tables, so a certificate written over
// by a later run leaves the digest its first link covered.
constexpr const char* kChainSchema = R"sql(
CREATE TABLE links (
  position INTEGER PRIMARY KEY,
  run INTEGER NOT NULL REFERENCES runs(id),
  linked_at TEXT NOT NULL,
  note TEXT,
  previous TEXT NOT NULL,
  head TEXT NOT NULL
);
CREATE TABLE linked_rows (
  link INTEGER NOT NULL REFERENCES links(position),
  kind TEXT NOT NULL,
  key BLOB NOT NULL,
  digest TEXT NOT NULL,
  PRIMARY KEY (link, kind, key)
) WITHOUT ROWID;
CREATE TABLE first_seen (
  sha256 TEXT PRIMARY KEY,
  at TEXT NOT NULL,
  run INTEGER NOT NULL REFERENCES runs(id)
);
)sql";

// UTC with milliseconds, the same width always, so the texts compare in the
// order of the times: "2026-12-18T21:40:07.123Z".
std::string linkTime(std::chrono::system_clock::time_point at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
  const std::time_t seconds =
      static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(ms).count());
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  const long long fraction = ((ms.count() % 1000) + 1000) % 1000;
  char full[48];
  std::snprintf(full, sizeof full, "%s.%03lldZ", text, fraction);
  return full;
}

// The texts have columns of their own, so the stored JSON does not carry them
// twice.
std::string storedJson(const CertificateRecord& record) {
  return recordLine(record, /*withTexts=*/false);
}

std::optional<std::string> signedValue(const CertificateRecord& r, std::string_view field) {
  if (!r.signatureVerified) return std::nullopt;
  for (const auto& [key, value] : r.manifest) {
    if (key == field) return value;
  }
  return std::nullopt;
}

sqlite::Value textOrNull(const std::optional<std::string>& s) {
  return s ? sqlite::Value(*s) : sqlite::Value(nullptr);
}

std::string errorText(const sqlite::Error& error) { return error.message; }

// A stored record read back. Its verification, the larger part of it, is
// only passed through to the outputs: it is checked and kept as its text
// rather than built into a tree, and the rest of the record is parsed with
// null in its place. A text whose top level does not hold the member once,
// under an unescaped name, is parsed whole.
std::optional<json::Value> readStored(const std::string& text) {
  const std::optional<std::string_view> member = json::memberText(text, "verification");
  if (!member) return json::parse(text);
  const std::size_t from = static_cast<std::size_t>(member->data() - text.data());
  const std::size_t to = from + member->size();
  std::optional<json::Value> verification = json::verbatim(std::string(*member));
  if (!verification) return std::nullopt;
  std::optional<json::Value> record =
      json::parse(text.substr(0, from) + "null" + text.substr(to));
  if (!record) return std::nullopt;
  record->set("verification", std::move(*verification));
  return record;
}

}  // namespace

struct Register::State {
  // Statements are compiled once per register and run again with new values:
  // the batch's parent runs them for every record.
  std::variant<std::vector<sqlite::Row>, sqlite::Error> run(
      const std::string& sql, const std::vector<sqlite::Value>& values) {
    auto it = statements.find(sql);
    if (it == statements.end()) {
      auto prepared = sqlite::prepare(db, sql);
      if (auto* error = std::get_if<sqlite::Error>(&prepared)) return *error;
      it = statements.emplace(sql, std::move(std::get<sqlite::Statement>(prepared))).first;
    }
    return sqlite::run(it->second, values);
  }

  // Declared first, so the statements are finalized before the database closes.
  sqlite::Database db;
  std::map<std::string, sqlite::Statement> statements;
  std::set<std::string> matchedFields;  // fields whose values matched_values holds
  RegisterClock clock;
  // What the open commit wrote, for its link: each row by kind and key
  // values (once each), and the contents it sighted.
  std::vector<std::pair<const chain::Kind*, sqlite::Row>> touched;
  std::set<std::pair<std::string, std::string>> touchedKeys;
  std::set<std::string> sighted;
  std::optional<std::string> linkedHead;  // the open commit's link, until it is committed
  void touch(const chain::Kind& kind, sqlite::Row key) {
    if (touchedKeys.emplace(kind.name, chain::encoded(key)).second) {
      touched.emplace_back(&kind, std::move(key));
    }
  }
  std::string trustDigest;
  std::string build;
  BatchInfo::Ink ink = BatchInfo::Ink::kOff;
  CommitEvery every;
  // When the open group of records began, while one is open.
  std::optional<std::chrono::steady_clock::time_point> pending;
  int pendingRecords = 0;
};

Register::Register(std::unique_ptr<State> state) : state_(std::move(state)) {}
Register::~Register() { commitPending(); }

void Register::fail(std::string message) {
  if (!error_) error_ = std::move(message);
}

namespace {

constexpr std::chrono::milliseconds kBusyTimeout = std::chrono::seconds(30);
constexpr int kBusy = 5;  // SQLite's code for a lock that another connection holds

struct Objects {
  std::int64_t objects = 0;
  std::int64_t version = 0;
};

// How many schema objects the file holds and its schema version, or why it is
// refused: another program's database, or a register of a newer schema.
// Reads only.
std::variant<Objects, std::string> objectsIn(sqlite::Database& db) {
  auto versions = sqlite::query(db, "PRAGMA user_version");
  if (auto* error = std::get_if<sqlite::Error>(&versions)) return errorText(*error);
  auto ids = sqlite::query(db, "PRAGMA application_id");
  if (auto* error = std::get_if<sqlite::Error>(&ids)) return errorText(*error);
  auto tables = sqlite::query(db, "SELECT count(*) FROM sqlite_schema");
  if (auto* error = std::get_if<sqlite::Error>(&tables)) return errorText(*error);
  const auto firstInteger = [](const std::vector<sqlite::Row>& rows) {
    return rows.empty() || rows[0].empty() ? 0 : sqlite::asInteger(rows[0][0]);
  };
  const std::int64_t version = firstInteger(std::get<std::vector<sqlite::Row>>(versions));
  const std::int64_t id = firstInteger(std::get<std::vector<sqlite::Row>>(ids));
  const std::int64_t objects = firstInteger(std::get<std::vector<sqlite::Row>>(tables));
  if (objects > 0 && id != kApplicationId) {
    return std::string("it is an SQLite database but not a kavelorne-audit register");
  }
  if (version > kRegisterSchemaVersion) {
    return "it was written by a newer kavelorne-audit (schema version " + std::to_string(version) +
           "; this one reads up to " + std::to_string(kRegisterSchemaVersion) + ")";
  }
  return Objects{objects, version};
}

// Why the file is damaged, or absent when every page reads. A damaged inner
// page is otherwise met only when a query first reaches it, after the batch
// has done its work.
std::optional<std::string> damageIn(sqlite::Database& db) {
  auto rows = sqlite::query(db, "PRAGMA quick_check");
  std::string finding;
  if (auto* error = std::get_if<sqlite::Error>(&rows)) {
    finding = error->message;
  } else {
    const auto& found = std::get<std::vector<sqlite::Row>>(rows);
    if (found.size() == 1 && sqlite::asText(found[0][0]) == "ok") return std::nullopt;
    finding = found.empty() ? std::string("no answer") : sqlite::asText(found[0][0]);
  }
  // The first line that says what is wrong, on one line.
  std::string first;
  std::size_t start = 0;
  while (start < finding.size()) {
    std::size_t end = finding.find('\n', start);
    if (end == std::string::npos) end = finding.size();
    first = finding.substr(start, end - start);
    if (first.rfind("***", 0) != 0 && !first.empty()) break;
    start = end + 1;
  }
  return "it is damaged (SQLite's check of its pages: " + outcome::shown(first) + ")";
}

// WAL lets readers (and the next shard's lookups) go on while a record is
// committed. Switching to it needs the file to itself, and SQLite gives up
// at once rather than wait while another connection writes (another batch
// creating the same new register), so the wait is here.
std::optional<std::string> useWriteAheadLog(sqlite::Database& db) {
  const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
  for (;;) {
    auto mode = sqlite::query(db, "PRAGMA journal_mode=WAL");
    if (auto* error = std::get_if<sqlite::Error>(&mode)) {
      if (error->code != kBusy || std::chrono::steady_clock::now() > deadline) {
        return errorText(*error);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    const auto& rows = std::get<std::vector<sqlite::Row>>(mode);
    if (rows.empty() || sqlite::asText(rows[0][0]) != "wal") {
      return std::string("its file system does not allow the write-ahead log");
    }
    return std::nullopt;
  }
}

// The time of the register's last link, or absent before the first.
std::variant<std::optional<std::string>, std::string> lastLinkTime(sqlite::Database& db) {
  auto rows = sqlite::query(db, "SELECT linked_at FROM links ORDER BY position DESC LIMIT 1");
  if (auto* error = std::get_if<sqlite::Error>(&rows)) return errorText(*error);
  const auto& found = std::get<std::vector<sqlite::Row>>(rows);
  if (found.empty()) return std::optional<std::string>();
  return std::optional<std::string>(sqlite::asText(found[0][0]));
}

std::string clockBehind(const std::string& now, const std::string& last) {
  return "the machine's clock (" + now + ") is behind the register's last link (" + last + ")";
}

}  // namespace

std::variant<int, std::string> registerSchemaOf(sqlite::Database& db) {
  auto objects = objectsIn(db);
  if (auto* refusal = std::get_if<std::string>(&objects)) return *refusal;
  const Objects found = std::get<Objects>(objects);
  if (found.objects == 0) return 0;
  if (std::optional<std::string> damage = damageIn(db)) return *damage;
  return static_cast<int>(found.version);
}

std::variant<std::unique_ptr<Register>, std::string> Register::open(const std::string& path,
                                                                    CommitEvery every,
                                                                    RegisterClock clock) {
  auto opened = sqlite::open(path, true);
  if (auto* error = std::get_if<sqlite::Error>(&opened)) return errorText(*error);
  sqlite::Database db = std::move(std::get<sqlite::Database>(opened));
  // Several shards on one machine may share a register: a writer waits for
  // another's commit rather than failing at once.
  sqlite::setBusyTimeout(db, kBusyTimeout);

  // Nothing is written before the file is known to be a register this build
  // reads, whole.
  auto objects = objectsIn(db);
  if (auto* refusal = std::get_if<std::string>(&objects)) return *refusal;
  if (std::get<Objects>(objects).objects > 0) {
    if (std::optional<std::string> damage = damageIn(db)) return *damage;
  }

  // With synchronous=NORMAL a commit survives the process being killed; only
  // a power cut may lose the last few.
  if (std::optional<std::string> error = useWriteAheadLog(db)) return *error;
  for (const char* pragma : {"PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"}) {
    if (auto error = sqlite::exec(db, pragma)) return errorText(*error);
  }

  // The schema is created under the write lock, after looking again: a batch
  // started at the same moment on the same new file may have created it
  // since, and then this one uses it.
  auto transaction = sqlite::Transaction::begin(db);
  if (auto* error = std::get_if<sqlite::Error>(&transaction)) return errorText(*error);
  objects = objectsIn(db);
  if (auto* refusal = std::get_if<std::string>(&objects)) return *refusal;
  const Objects found = std::get<Objects>(objects);
  if (found.objects == 0) {
    if (auto error = sqlite::exec(db, kSchema)) return errorText(*error);
    if (auto error = sqlite::exec(db, "PRAGMA application_id=" + std::to_string(kApplicationId))) {
      return errorText(*error);
    }
  }
  if (found.objects == 0 || found.version < kChainSchemaVersion) {
    if (auto error = sqlite::exec(db, kChainSchema)) return errorText(*error);
    if (auto error =
            sqlite::exec(db, "PRAGMA user_version=" + std::to_string(kRegisterSchemaVersion))) {
      return errorText(*error);
    }
  }
  // A clock set back would let this run witness contents earlier than runs
  // already linked: refused before any work, unless the user allows it (each
  // link written behind says so in its note).
  auto last = lastLinkTime(db);
  if (auto* error = std::get_if<std::string>(&last)) return *error;
  const std::string now = linkTime(clock.now());
  if (const auto& lastTime = std::get<std::optional<std::string>>(last);
      lastTime && now < *lastTime && !clock.allowBehind) {
    return clockBehind(now, *lastTime) + "; --allow-clock-behind runs anyway and notes it";
  }
  if (auto error = std::get<sqlite::Transaction>(transaction).commit()) return errorText(*error);

  auto state = std::make_unique<State>();
  state->db = std::move(db);
  state->every = every;
  state->clock = std::move(clock);
  return std::unique_ptr<Register>(new Register(std::move(state)));
}

std::optional<CertificateRecord> Register::findPrevious(const std::string& sha256,
                                                        const std::string& trustDigest,
                                                        const std::string& build,
                                                        BatchInfo::Ink ink) {
  auto rows = state_->run(
      "SELECT record, report, errors FROM certificates "
      "WHERE sha256 = ? AND trust_digest = ? AND build = ? AND ink = ?",
      {sha256, trustDigest, build, std::string(inkName(ink))});
  if (auto* error = std::get_if<sqlite::Error>(&rows)) {
    fail(errorText(*error));
    return std::nullopt;
  }
  const auto& found = std::get<std::vector<sqlite::Row>>(rows);
  if (found.empty()) return std::nullopt;
  const auto parsed = readStored(sqlite::asText(found[0][0]));
  if (!parsed) return std::nullopt;
  auto record = recordFromJson(*parsed);
  if (!record || record->workerError) return std::nullopt;
  record->input = Input{};
  record->inventoryRows.clear();
  record->reportText = sqlite::asText(found[0][1]);
  record->errorText = sqlite::asText(found[0][2]);
  record->fromRegister = true;
  return record;
}

std::optional<CertificateRecord> Register::find(const Input& input) {
  // An archive's entry is verified each time: its path names no file to hash.
  if (input.entry) return std::nullopt;
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(input.path, error);
  if (error || size > static_cast<std::uintmax_t>(kLargestLookup)) return std::nullopt;
  // Hashed in pieces; a file that changed size meanwhile is left to the worker.
  std::optional<file::FileFacts> facts = file::readFileFacts(input.path);
  if (!facts || static_cast<std::uintmax_t>(facts->size) != size) return std::nullopt;
  auto record = findPrevious(facts->sha256, state_->trustDigest, state_->build, state_->ink);
  if (record) record->input = input;
  return record;
}

std::optional<std::string> Register::firstSeen(const std::string& sha256) {
  // The chain dates a content by the commit that first recorded it. Contents
  // seen only before the register kept its chain are dated by the end of
  // their run, the first time the register had certainly committed them; a
  // run that never finished dates none of its sightings. The times are all
  // utcNow()'s fixed form, so the least as text is the earliest.
  auto chained = state_->run("SELECT at FROM first_seen WHERE sha256 = ?", {sha256});
  if (auto* error = std::get_if<sqlite::Error>(&chained)) {
    fail(errorText(*error));
    return std::nullopt;
  }
  if (const auto& found = std::get<std::vector<sqlite::Row>>(chained); !found.empty()) {
    return sqlite::asText(found[0][0]);
  }
  auto rows = state_->run(
      "SELECT min(r.ended) FROM sightings s JOIN runs r ON r.id = s.run "
      "WHERE s.sha256 = ? AND s.run <> ? AND r.ended IS NOT NULL",
      {sha256, runId_});
  if (auto* error = std::get_if<sqlite::Error>(&rows)) {
    fail(errorText(*error));
    return std::nullopt;
  }
  const auto& found = std::get<std::vector<sqlite::Row>>(rows);
  if (found.empty() || found[0].empty() || sqlite::isNull(found[0][0])) return std::nullopt;
  return sqlite::asText(found[0][0]);
}

std::vector<CrossFlag> Register::earlierFlags(BatchIndex& index,
                                              const std::optional<std::string>& matchField) {
  commitPending();
  // An earlier sighting counts only when this run has not seen the same
  // content at the same path: a folder verified again is no news, and the
  // batch's own checks already cover what it holds. (So a sighting at the
  // path of the record that asks is never counted either.)
  static constexpr std::string_view kEarlierOnly =
      "s.run <> ?1 AND NOT EXISTS (SELECT 1 FROM sightings t "
      "WHERE t.run = ?1 AND t.path = s.path AND t.sha256 IS s.sha256)";
  struct Found {
    CrossFlag flag;
    std::int64_t first = 0;  // the first record that raises it, for the order of the flags
    std::set<std::string> earlier;
  };
  std::vector<Found> found;

  // One query per distinct value: its earlier sightings as (path, what the
  // record's own value must differ from, or null), then the records of this
  // run that the difference applies to.
  // When every record of a value has the same own value (one manifest for a
  // certificateId, as on copies), the rows that equal it are left out in the
  // query (`ownColumn` names it), not after it: a register that saw the value
  // a million times with that same own value then answers with nothing.
  //
  // Most values have no earlier sighting at all (a folder verified again has
  // none), so first one query per kind names the values of this run's
  // sightings that have any (`candidates`, over the same tables, a superset
  // of what the queries per value find), and only those are asked about.
  const auto check =
      [&](CrossFlag::Kind kind, BatchIndex::Key key, const std::string& sql,
          const std::vector<sqlite::Value>& extra,
          const std::function<std::optional<std::string>(const BatchIndex::Entry&)>& ownValue,
          const std::string& candidates, const std::string& ownColumn = "") {
        std::vector<sqlite::Value> candidateParams = {runId_};
        candidateParams.insert(candidateParams.end(), extra.begin(), extra.end());
        auto named = state_->run(candidates, candidateParams);
        if (auto* error = std::get_if<sqlite::Error>(&named)) return fail(errorText(*error));
        std::set<std::string> worthAsking;
        for (const sqlite::Row& row : std::get<std::vector<sqlite::Row>>(named)) {
          if (!sqlite::isNull(row[0])) worthAsking.insert(sqlite::asText(row[0]));
        }
        index.forEachValue(key, [&](const std::string& value) {
          if (worthAsking.count(value) == 0) return;
          std::vector<sqlite::Value> params = {runId_};
          params.insert(params.end(), extra.begin(), extra.end());
          params.push_back(value);
          std::string query = sql;
          if (!ownColumn.empty()) {
            std::optional<std::string> only;
            bool several = false;
            index.forEachRecordWith(key, value, [&](const BatchIndex::Entry& record) {
              const std::string own = ownValue(record).value_or("");
              if (!only) only = own;
              several = several || *only != own;
            });
            if (only && !only->empty() && !several) {
              query += " AND " + ownColumn + " <> ?" + std::to_string(params.size() + 1);
              params.push_back(*only);
            }
          }
          auto rows = state_->run(query, params);
          if (auto* error = std::get_if<sqlite::Error>(&rows)) return fail(errorText(*error));
          const auto& earlier = std::get<std::vector<sqlite::Row>>(rows);
          if (earlier.empty()) return;
          Found f{CrossFlag{kind, value, {}}, 0, {}};
          index.forEachRecordWith(key, value, [&](const BatchIndex::Entry& record) {
            const std::optional<std::string> own = ownValue(record);
            if (own && own->empty()) return;  // nothing of its own to compare
            bool raised = false;
            for (const sqlite::Row& row : earlier) {
              if (own && (sqlite::isNull(row[1]) || sqlite::asText(row[1]) == *own)) continue;
              f.earlier.insert(sqlite::asText(row[0]));
              raised = true;
            }
            if (!raised) return;
            if (f.flag.paths.empty()) f.first = record.position;
            f.flag.paths.push_back(record.path);
          });
          if (!f.flag.paths.empty()) found.push_back(std::move(f));
        });
      };
  const std::string earlierOnly(kEarlierOnly);
  // In the candidates: a sighting the same as `own` (this run's) can never
  // count, so it is passed over by its columns before the costlier test.
  const std::string kNotThisSighting = "(s.sha256 IS NOT own.sha256 OR s.path <> own.path) AND ";
  check(
      CrossFlag::Kind::kCertificateIdReused, BatchIndex::Key::kCertificateId,
      "SELECT DISTINCT s.path, c.manifest_sha256 FROM certificates c "
      "JOIN sightings s ON s.sha256 = c.sha256 "
      "WHERE c.certificate_id = ?2 AND c.signature_verified = 1 AND " +
          earlierOnly,
      {}, [](const BatchIndex::Entry& e) { return e.manifestSha256.value_or(""); },
      "SELECT DISTINCT mine.certificate_id FROM sightings own "
      "JOIN certificates mine ON mine.sha256 = own.sha256 "
      "WHERE own.run = ?1 AND mine.certificate_id IS NOT NULL AND EXISTS (SELECT 1 "
      "FROM certificates c JOIN sightings s ON s.sha256 = c.sha256 "
      "WHERE c.certificate_id = mine.certificate_id AND c.signature_verified = 1 AND " +
          kNotThisSighting + earlierOnly + ")",
      "c.manifest_sha256");
  check(CrossFlag::Kind::kSameContent, BatchIndex::Key::kContent,
        "SELECT DISTINCT s.path, NULL FROM sightings s WHERE s.sha256 = ?2 AND " + earlierOnly, {},
        [](const BatchIndex::Entry&) { return std::nullopt; },
        "SELECT DISTINCT own.sha256 FROM sightings own WHERE own.run = ?1 AND EXISTS (SELECT 1 "
        "FROM sightings s WHERE s.sha256 = own.sha256 AND " +
            kNotThisSighting + earlierOnly + ")");
  if (matchField) {
    indexValuesOf(*matchField);
    check(
        CrossFlag::Kind::kSameMatchedValue, BatchIndex::Key::kMatchedValue,
        "SELECT DISTINCT s.path, m.sha256 FROM matched_values m "
        "JOIN sightings s ON s.sha256 = m.sha256 "
        "WHERE m.name = ?2 AND m.matched = ?3 AND " +
            earlierOnly,
        {*matchField}, [](const BatchIndex::Entry& e) { return e.sha256.value_or(""); },
        "SELECT DISTINCT mine.matched FROM sightings own "
        "JOIN matched_values mine ON mine.sha256 = own.sha256 AND mine.name = ?2 "
        "WHERE own.run = ?1 AND EXISTS (SELECT 1 FROM matched_values m "
        "JOIN sightings s ON s.sha256 = m.sha256 "
        "WHERE m.name = ?2 AND m.matched = mine.matched AND " +
            kNotThisSighting + earlierOnly + ")",
        "m.sha256");
  }
  // In the order the records raise them, as the batch's own flags would be
  // found reading the records in order: by the first record, then by kind.
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.first < b.first; });
  std::vector<CrossFlag> flags;
  for (Found& f : found) {
    f.flag.paths.insert(f.flag.paths.end(), f.earlier.begin(), f.earlier.end());
    flags.push_back(std::move(f.flag));
  }
  return flags;
}

void Register::begin(const BatchInfo& batch) {
  state_->trustDigest = batch.trustDigest;
  state_->build = batch.buildId;
  state_->ink = batch.ink;
  json::Value arguments = json::Value::array();
  for (const std::string& argument : batch.arguments) arguments.push(argument);
  const sqlite::Value shard = batch.shard ? sqlite::Value(std::to_string(batch.shard->first) + "/" +
                                                          std::to_string(batch.shard->second))
                                          : sqlite::Value(nullptr);
  // The run's row is linked as it starts, so a run killed later is still
  // in the chain with every group it committed.
  if (auto error = sqlite::exec(state_->db, "BEGIN IMMEDIATE")) return fail(errorText(*error));
  state_->pending = std::chrono::steady_clock::now();
  auto rows =
      sqlite::query(state_->db,
                    "INSERT INTO runs (started, arguments, build, trust_digest, "
                    "policy_digest, ink, shard, total) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
                    {batch.startedAt, json::write(arguments), batch.buildId, batch.trustDigest,
                     batch.policyDigest, std::string(inkName(batch.ink)), shard, batch.total});
  if (auto* error = std::get_if<sqlite::Error>(&rows)) {
    fail(errorText(*error));
    state_->pending.reset();
    sqlite::exec(state_->db, "ROLLBACK");
    return;
  }
  runId_ = sqlite::lastInsertRowid(state_->db);
  state_->touch(chain::kRun, {runId_});
  commitPending();
  indexValuesOf(batch.matchField);
}

std::optional<std::string> Register::link() {
  State& s = *state_;
  struct Forget {
    State& s;
    ~Forget() {
      s.touched.clear();
      s.touchedKeys.clear();
      s.sighted.clear();
    }
  } forget{s};
  if (s.touched.empty()) return std::nullopt;
  auto last =
      s.run("SELECT position, linked_at, head FROM links ORDER BY position DESC LIMIT 1", {});
  if (auto* error = std::get_if<sqlite::Error>(&last)) return errorText(*error);
  chain::Link link;
  link.run = runId_;
  link.linkedAt = linkTime(s.clock.now());
  link.previous = chain::kNoHead;
  link.position = 1;
  if (const auto& rows = std::get<std::vector<sqlite::Row>>(last); !rows.empty()) {
    link.position = sqlite::asInteger(rows[0][0]) + 1;
    const std::string lastTime = sqlite::asText(rows[0][1]);
    link.previous = sqlite::asText(rows[0][2]);
    if (link.linkedAt < lastTime) {
      if (!s.clock.allowBehind) return clockBehind(link.linkedAt, lastTime);
      link.note = clockBehind(link.linkedAt, lastTime) + "; written under --allow-clock-behind";
    }
  }
  // A content's first sighting is witnessed at this commit, by this clock.
  for (const std::string& sha256 : s.sighted) {
    auto seen = s.run("SELECT 1 FROM first_seen WHERE sha256 = ?", {sha256});
    if (auto* error = std::get_if<sqlite::Error>(&seen)) return errorText(*error);
    if (!std::get<std::vector<sqlite::Row>>(seen).empty()) continue;
    auto rows = s.run("INSERT INTO first_seen (sha256, at, run) VALUES (?, ?, ?)",
                      {sha256, link.linkedAt, runId_});
    if (auto* error = std::get_if<sqlite::Error>(&rows)) return errorText(*error);
    s.touch(chain::kFirstSeen, {sha256});
  }
  // Each row is read back as stored, so its digest is the one a check
  // computes from the file.
  std::vector<chain::Entry> entries;
  for (const auto& [kind, key] : s.touched) {
    auto rows = s.run(
        std::string("SELECT ") + kind->columns + " FROM " + kind->table + " WHERE " + kind->byKey,
        key);
    if (auto* error = std::get_if<sqlite::Error>(&rows)) return errorText(*error);
    for (const sqlite::Row& row : std::get<std::vector<sqlite::Row>>(rows)) {
      entries.push_back({kind->name, chain::keyOf(*kind, row), chain::rowDigest(row)});
    }
  }
  const std::string head = chain::headOf(link, entries);
  auto rows = s.run(
      "INSERT INTO links (position, run, linked_at, note, previous, head) VALUES (?, ?, ?, ?, ?, "
      "?)",
      {link.position, link.run, link.linkedAt,
       link.note ? sqlite::Value(*link.note) : sqlite::Value(nullptr), link.previous, head});
  if (auto* error = std::get_if<sqlite::Error>(&rows)) return errorText(*error);
  for (const chain::Entry& entry : entries) {
    auto inserted = s.run("INSERT INTO linked_rows (link, kind, key, digest) VALUES (?, ?, ?, ?)",
                          {link.position, entry.kind, sqlite::Blob{entry.key}, entry.digest});
    if (auto* error = std::get_if<sqlite::Error>(&inserted)) return errorText(*error);
  }
  s.linkedHead = head;
  return std::nullopt;
}

void Register::indexValuesOf(const std::string& field) {
  if (state_->matchedFields.count(field) > 0) return;
  commitPending();
  auto known = state_->run("SELECT 1 FROM matched_fields WHERE name = ?", {field});
  if (auto* error = std::get_if<sqlite::Error>(&known)) return fail(errorText(*error));
  if (!std::get<std::vector<sqlite::Row>>(known).empty()) {
    state_->matchedFields.insert(field);
    return;
  }
  // The first run that matches on this field: its values for every verified
  // content come from the stored records, once.
  auto transaction = sqlite::Transaction::begin(state_->db);
  if (auto* error = std::get_if<sqlite::Error>(&transaction)) return fail(errorText(*error));
  auto stored =
      state_->run("SELECT sha256, record FROM certificates WHERE signature_verified = 1", {});
  if (auto* error = std::get_if<sqlite::Error>(&stored)) return fail(errorText(*error));
  for (const sqlite::Row& row : std::get<std::vector<sqlite::Row>>(stored)) {
    const auto parsed = json::parse(sqlite::asText(row[1]));
    const auto record = parsed ? recordFromJson(*parsed) : std::nullopt;
    const auto value = record ? signedValue(*record, field) : std::nullopt;
    if (!value) continue;
    auto rows =
        state_->run("INSERT OR IGNORE INTO matched_values (name, matched, sha256) VALUES (?, ?, ?)",
                    {field, unicode::toNfc(*value), sqlite::asText(row[0])});
    if (auto* error = std::get_if<sqlite::Error>(&rows)) return fail(errorText(*error));
  }
  auto rows = state_->run("INSERT INTO matched_fields (name) VALUES (?)", {field});
  if (auto* error = std::get_if<sqlite::Error>(&rows)) return fail(errorText(*error));
  if (auto error = std::get<sqlite::Transaction>(transaction).commit()) {
    return fail(errorText(*error));
  }
  state_->matchedFields.insert(field);
}

void Register::commitPending() {
  if (!state_->pending) return;
  state_->pending.reset();
  state_->pendingRecords = 0;
  // A commit without its link would leave rows the chain does not cover:
  // the group is given up instead.
  if (std::optional<std::string> refused = link()) {
    fail(*refused);
    sqlite::exec(state_->db, "ROLLBACK");
    return;
  }
  std::optional<std::string> linked = std::exchange(state_->linkedHead, std::nullopt);
  if (auto error = sqlite::exec(state_->db, "COMMIT")) {
    fail(errorText(*error));
    sqlite::exec(state_->db, "ROLLBACK");
    return;
  }
  if (linked) head_ = std::move(linked);
}

void Register::commitIfDue() {
  if (state_->pending &&
      std::chrono::steady_clock::now() - *state_->pending >= state_->every.interval) {
    commitPending();
  }
}

void Register::record(const CertificateRecord& record) {
  sqlite::Database& db = state_->db;
  if (!state_->pending) {
    // IMMEDIATE takes the write lock now: a register that another batch
    // holds is waited for here, before anything of this group is written.
    if (auto error = sqlite::exec(db, "BEGIN IMMEDIATE")) return fail(errorText(*error));
    state_->pending = std::chrono::steady_clock::now();
  }
  ++state_->pendingRecords;
  // Whatever happens to this record's writes, the group is committed when
  // it is due, so one failure does not hold back the records around it.
  struct CommitWhenDue {
    Register& self;
    ~CommitWhenDue() {
      const State& s = *self.state_;
      if (s.pending && (s.pendingRecords >= s.every.records ||
                        std::chrono::steady_clock::now() - *s.pending >= s.every.interval)) {
        self.commitPending();
      }
    }
  } commitWhenDue{*this};
  // One record's writes stand or fall together within the group.
  if (auto error = sqlite::exec(db, "SAVEPOINT record")) return fail(errorText(*error));
  struct KeepOrUndo {
    sqlite::Database& db;
    bool keep = false;
    ~KeepOrUndo() {
      if (!keep) sqlite::exec(db, "ROLLBACK TO record");
      sqlite::exec(db, "RELEASE record");
    }
  } keepOrUndo{db};

  // A worker error says nothing about the content, and a record from the
  // register is already there: only a fresh verification writes the content.
  const bool content = record.fileSha256 && !record.workerError && !record.fromRegister;
  if (content) {
    const std::vector<std::pair<std::string, std::vector<sqlite::Value>>> writes = {
        {"DELETE FROM matched_values WHERE sha256 = ?", {*record.fileSha256}},
        {"INSERT INTO certificates (sha256, size, trust_digest, build, ink, run, verified_at, "
         "exit_code, outcome, verdict, fingerprint, signature_verified, manifest_sha256, "
         "certificate_id, trust_label, record, report, errors) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?) "
         "ON CONFLICT (sha256) DO UPDATE SET size = excluded.size, "
         "trust_digest = excluded.trust_digest, build = excluded.build, ink = excluded.ink, "
         "run = excluded.run, "
         "verified_at = excluded.verified_at, exit_code = excluded.exit_code, "
         "outcome = excluded.outcome, verdict = excluded.verdict, "
         "fingerprint = excluded.fingerprint, signature_verified = excluded.signature_verified, "
         "manifest_sha256 = excluded.manifest_sha256, certificate_id = excluded.certificate_id, "
         "trust_label = excluded.trust_label, record = excluded.record, "
         "report = excluded.report, errors = excluded.errors",
         {*record.fileSha256, record.fileSize.value_or(-1), state_->trustDigest, state_->build,
          std::string(inkName(state_->ink)), runId_, utcNow(),
          static_cast<std::int64_t>(record.exitCode.value_or(-1)),
          std::string(outcomeName(record.outcome)), textOrNull(record.verdictCode),
          textOrNull(record.fingerprint), static_cast<std::int64_t>(record.signatureVerified),
          textOrNull(record.manifestSha256), textOrNull(signedValue(record, "certificateId")),
          record.trustLabel.empty() ? sqlite::Value(nullptr) : sqlite::Value(record.trustLabel),
          storedJson(record), record.reportText, record.errorText}},
    };
    for (const auto& [sql, params] : writes) {
      auto rows = state_->run(sql, params);
      if (auto* error = std::get_if<sqlite::Error>(&rows)) return fail(errorText(*error));
    }
    for (const std::string& name : state_->matchedFields) {
      if (const auto value = signedValue(record, name)) {
        auto rows = state_->run(
            "INSERT OR IGNORE INTO matched_values (name, matched, sha256) VALUES (?, ?, ?)",
            {name, unicode::toNfc(*value), *record.fileSha256});
        if (auto* error = std::get_if<sqlite::Error>(&rows)) return fail(errorText(*error));
      }
    }
  }
  auto rows = state_->run(
      "INSERT OR REPLACE INTO sightings (run, path, sha256, outcome, from_register, worker_error) "
      "VALUES (?, ?, ?, ?, ?, ?)",
      {runId_, sqlite::Blob{record.input.path}, textOrNull(record.fileSha256),
       std::string(outcomeName(record.outcome)), static_cast<std::int64_t>(record.fromRegister),
       textOrNull(record.workerError)});
  if (auto* error = std::get_if<sqlite::Error>(&rows)) return fail(errorText(*error));
  keepOrUndo.keep = true;
  if (content) state_->touch(chain::kCertificate, {*record.fileSha256});
  state_->touch(chain::kSighting, {runId_, sqlite::Blob{record.input.path}});
  if (record.fileSha256) state_->sighted.insert(*record.fileSha256);
}

void Register::finish(const Summary& summary) {
  commitPending();
  if (runId_ == 0) return;  // the run was never added
  json::Value counts = json::Value::object();
  for (const auto& [outcome, count] : summary.counts) counts.set(outcomeName(outcome), count);
  if (auto error = sqlite::exec(state_->db, "BEGIN IMMEDIATE")) return fail(errorText(*error));
  state_->pending = std::chrono::steady_clock::now();
  auto rows = sqlite::query(
      state_->db, "UPDATE runs SET ended = ?, counts = ?, exit_code = ? WHERE id = ?",
      {utcNow(), json::write(counts), static_cast<std::int64_t>(summary.exitCode), runId_});
  if (auto* error = std::get_if<sqlite::Error>(&rows)) fail(errorText(*error));
  state_->touch(chain::kRun, {runId_});
  commitPending();
}

}  // namespace kv::audit
