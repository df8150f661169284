/*
 * Keeps a batch's records in a temporary SQLite database, so that questions across certificates
 * are answered by sorted queries instead of by holding every record in memory. open() builds the
 * schema and the prepared statements, add() stores one record at a time inside grouped
 * transactions, and the readers walk the rows afterwards. forEachValue and summary first commit
 * what add() left open. Outcome counts are kept in memory beside the database. Failures after
 * opening do not stop the caller: the first one is kept in error_.
 */
#include "audit/batch_index.h"

#include <array>
#include <utility>

#include "audit/batch.h"
#include "platform/sqlite.h"
#include "platform/unicode.h"

namespace kv::audit {
namespace {

// The database is private to this process and thrown away with it: nothing
// is journalled or synced. Values are blobs, compared byte by byte like the
// strings they came from.
constexpr const char* kSchema = R"sql(
PRAGMA journal_mode=OFF;
PRAGMA synchronous=OFF;
PRAGMA temp_store=FILE;
PRAGMA cache_size=-2048;
CREATE TABLE records (
  position INTEGER PRIMARY KEY,
  path BLOB NOT NULL,
  outcome INTEGER NOT NULL,
  verified INTEGER NOT NULL,
  sha256 BLOB,
  certificate_id BLOB,
  manifest_sha256 BLOB,
  matched BLOB
);
CREATE INDEX records_by_content ON records(sha256) WHERE sha256 IS NOT NULL;
CREATE INDEX records_by_path ON records(path);
CREATE INDEX records_by_id ON records(certificate_id) WHERE certificate_id IS NOT NULL;
CREATE INDEX records_by_value ON records(matched) WHERE matched IS NOT NULL;
CREATE TABLE matches (
  row INTEGER NOT NULL,
  position INTEGER NOT NULL,
  PRIMARY KEY (row, position)
) WITHOUT ROWID;
CREATE INDEX matches_by_record ON matches(position);
)sql";

// Inserts are grouped: one commit per this many records.
constexpr int kRecordsPerCommit = 2000;

// State::counts runs parallel to this array: counts[i] belongs to kAllOutcomes[i]. The order is
// also that of the counts in the summary.
constexpr std::array<Outcome, 8> kAllOutcomes = {
    Outcome::kAltered,       Outcome::kError,       Outcome::kUnreadable,
    Outcome::kIndeterminate, Outcome::kNeedsReview, Outcome::kSignerNotTrusted,
    Outcome::kNotAcceptable, Outcome::kPassed,
};

// A value from a manifest whose signature did not verify never reaches the index, so it can raise
// no flag about ids or matched values.
std::optional<std::string> signedValue(const CertificateRecord& r, std::string_view name) {
  if (!r.signatureVerified) return std::nullopt;
  for (const auto& [key, value] : r.manifest) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// An absent value becomes NULL, which the partial indexes leave out and the queries for shared
// values skip.
sqlite::Value blobOrNull(const std::optional<std::string>& s) {
  return s ? sqlite::Value(sqlite::Blob{*s}) : sqlite::Value(nullptr);
}

std::optional<std::string> optionalText(const sqlite::Value& v) {
  if (sqlite::isNull(v)) return std::nullopt;
  return sqlite::asText(v);
}

}  // namespace

struct BatchIndex::State {
  // Declared first, so the statements are finalized before the database closes.
  sqlite::Database db;
  // Optional because they can be prepared only once the database is open and its tables exist;
  // open() fills all three before a BatchIndex is made.
  std::optional<sqlite::Statement> insertRecord, insertMatch, findRecord;
  std::array<std::int64_t, kAllOutcomes.size()> counts{};
  std::int64_t total = 0;
  // Records added since the last commit; add() commits when it reaches kRecordsPerCommit.
  int uncommitted = 0;
  // True from a successful BEGIN until a COMMIT is attempted. Every place that commits clears it
  // first, so the destructor does not commit a second time.
  bool inTransaction = false;
};

BatchIndex::BatchIndex(std::unique_ptr<State> state) : state_(std::move(state)) {}

BatchIndex::~BatchIndex() {
  // Ends the transaction that add() may have left open when neither a full group nor a reader
  // closed it.
  if (state_->inTransaction) sqlite::exec(state_->db, "COMMIT");
}

void BatchIndex::fail(const std::string& message) {
  // Only the first failure is kept, since later ones may merely follow from it.
  if (!error_) error_ = "the batch's index: " + message;
}

std::variant<std::unique_ptr<BatchIndex>, std::string> BatchIndex::open() {
  // An empty name: SQLite's own temporary file, removed when it closes.
  auto opened = sqlite::open("", true);
  if (auto* error = std::get_if<sqlite::Error>(&opened)) return error->message;
  auto state = std::make_unique<State>();
  state->db = std::move(std::get<sqlite::Database>(opened));
  // The schema has to be in place before the statements below, because SQLite compiles a statement
  // against existing tables. Any early return destroys the state and with it the database.
  if (auto error = sqlite::exec(state->db, kSchema)) return error->message;
  auto record = sqlite::prepare(
      state->db,
      "INSERT OR REPLACE INTO records (position, path, outcome, verified, sha256, certificate_id, "
      "manifest_sha256, matched) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
  if (auto* error = std::get_if<sqlite::Error>(&record)) return error->message;
  state->insertRecord = std::move(std::get<sqlite::Statement>(record));
  // OR IGNORE: an inventory row listed twice for one record is stored once, so it cannot look like
  // two certificates for that row.
  auto match =
      sqlite::prepare(state->db, "INSERT OR IGNORE INTO matches (row, position) VALUES (?, ?)");
  if (auto* error = std::get_if<sqlite::Error>(&match)) return error->message;
  state->insertMatch = std::move(std::get<sqlite::Statement>(match));
  // `IS` rather than `=`: in SQL, `= NULL` is never true, so a record without a digest would not
  // be found when the caller has none either.
  auto find =
      sqlite::prepare(state->db, "SELECT 1 FROM records WHERE path = ? AND sha256 IS ? LIMIT 1");
  if (auto* error = std::get_if<sqlite::Error>(&find)) return error->message;
  state->findRecord = std::move(std::get<sqlite::Statement>(find));
  return std::unique_ptr<BatchIndex>(new BatchIndex(std::move(state)));
}

void BatchIndex::add(std::int64_t position, const CertificateRecord& r, const BatchRules& rules) {
  // Counted before anything is written, so the totals include this record even if the database
  // refuses it.
  for (std::size_t i = 0; i < kAllOutcomes.size(); ++i) {
    if (kAllOutcomes[i] == r.outcome) ++state_->counts[i];
  }
  ++state_->total;
  State& s = *state_;
  // A transaction starts with the first record that needs one, not when the index opens or right
  // after a commit.
  if (!s.inTransaction) {
    if (auto error = sqlite::exec(s.db, "BEGIN")) return fail(error->message);
    s.inTransaction = true;
  }
  const std::optional<std::string> id = signedValue(r, "certificateId");
  std::optional<std::string> matched = signedValue(r, rules.matchField);
  // Values are compared as bytes, so two spellings of one text must be brought to one form: an
  // accented letter written as one code point or as letter plus combining mark becomes the same
  // blob.
  if (matched) matched = unicode::toNfc(*matched);
  // A certificateId counts with its manifest digest, absent or not: the
  // reuse check asks whether the digests of one id differ.
  const sqlite::Value manifest =
      id ? sqlite::Value(sqlite::Blob{r.manifestSha256.value_or("")}) : sqlite::Value(nullptr);
  auto inserted = sqlite::run(
      *s.insertRecord, {position, sqlite::Blob{r.input.path}, static_cast<std::int64_t>(r.outcome),
                        static_cast<std::int64_t>(r.signatureVerified), blobOrNull(r.fileSha256),
                        blobOrNull(id), manifest, blobOrNull(matched)});
  if (auto* error = std::get_if<sqlite::Error>(&inserted)) return fail(error->message);
  // Links the record to each of its inventory rows under the same position, which summary() joins
  // on.
  for (std::int64_t row : r.inventoryRows) {
    auto done = sqlite::run(*s.insertMatch, {row, position});
    if (auto* error = std::get_if<sqlite::Error>(&done)) return fail(error->message);
  }
  // With 4500 records and no reader in between, commits fall after records 2000 and 4000; the last
  // 500 are committed by the next forEachValue or summary, or by the destructor.
  if (++s.uncommitted >= kRecordsPerCommit) {
    s.uncommitted = 0;
    s.inTransaction = false;
    if (auto error = sqlite::exec(s.db, "COMMIT")) fail(error->message);
  }
}

// Sees records not yet committed too, since the query runs on the connection that wrote them.
// False means either no such record or a failed query; the failure is then in error_.
bool BatchIndex::holds(const std::string& path, const std::optional<std::string>& sha256) {
  // Run to its end, so that no read stays open across the next commit.
  auto rows = sqlite::run(*state_->findRecord, {sqlite::Blob{path}, blobOrNull(sha256)});
  if (auto* error = std::get_if<sqlite::Error>(&rows)) {
    fail(error->message);
    return false;
  }
  return !std::get<std::vector<sqlite::Row>>(rows).empty();
}

namespace {

// Steps through a query's rows one at a time, so a result of a million
// rows never sits in memory at once.
template <typename OnRow>
std::optional<std::string> eachRow(sqlite::Database& db, std::string_view sql,
                                   const std::vector<sqlite::Value>& values, OnRow onRow) {
  auto prepared = sqlite::prepare(db, sql);
  if (auto* error = std::get_if<sqlite::Error>(&prepared)) return error->message;
  sqlite::Statement& statement = std::get<sqlite::Statement>(prepared);
  // The values fill the query's placeholders in order.
  if (auto error = sqlite::bind(statement, values)) return error->message;
  while (true) {
    auto stepped = sqlite::step(statement);
    if (auto* error = std::get_if<sqlite::Error>(&stepped)) return error->message;
    // The one way out without an error. Rows passed to onRow before a failing step have already
    // been handled, so a caller may hold part of a result.
    if (std::get<sqlite::Step>(stepped) == sqlite::Step::kDone) return std::nullopt;
    // onRow must take what it needs from the row before it returns; the next step replaces it.
    onRow(statement);
  }
}

}  // namespace

namespace {

// A column name cannot be bound as a parameter, so the callers build it into the SQL text. It
// comes from this fixed set and not from data.
const char* columnOf(BatchIndex::Key key) {
  switch (key) {
    case BatchIndex::Key::kCertificateId:
      return "certificate_id";
    case BatchIndex::Key::kContent:
      return "sha256";
    case BatchIndex::Key::kMatchedValue:
      return "matched";
  }
  return "sha256";
}

}  // namespace

// Gives each distinct value once, in byte order. The open transaction is committed first so that
// no commit is pending while the read is open; `each` may call forEachRecordWith, which commits
// nothing. If the commit fails, `each` is not called at all.
void BatchIndex::forEachValue(Key key, const std::function<void(const std::string&)>& each) {
  State& s = *state_;
  if (s.inTransaction) {
    s.inTransaction = false;
    s.uncommitted = 0;
    if (auto error = sqlite::exec(s.db, "COMMIT")) return fail(error->message);
  }
  const std::string column = columnOf(key);
  const std::string sql = "SELECT DISTINCT " + column + " FROM records WHERE " + column +
                          " IS NOT NULL ORDER BY " + column;
  if (auto error = eachRow(s.db, sql, {}, [&](const sqlite::Statement& row) {
        each(sqlite::asText(sqlite::column(row, 0)));
      })) {
    fail(*error);
  }
}

// Gives the records holding `value` in input order. Under kMatchedValue the value must be in NFC,
// the form add() stores, or the bytes will not match; values from forEachValue already are.
void BatchIndex::forEachRecordWith(Key key, const std::string& value,
                                   const std::function<void(const Entry&)>& each) {
  const std::string column = columnOf(key);
  const std::string sql = "SELECT position, path, sha256, manifest_sha256 FROM records WHERE " +
                          column + " = ? ORDER BY position";
  if (auto error =
          eachRow(state_->db, sql, {sqlite::Blob{value}}, [&](const sqlite::Statement& row) {
            each({sqlite::asInteger(sqlite::column(row, 0)), sqlite::asText(sqlite::column(row, 1)),
                  optionalText(sqlite::column(row, 2)), optionalText(sqlite::column(row, 3))});
          })) {
    fail(*error);
  }
}

Summary BatchIndex::summary(const BatchRules& rules) {
  State& s = *state_;
  Summary summary;
  summary.total = s.total;
  for (std::size_t i = 0; i < kAllOutcomes.size(); ++i) {
    summary.counts.emplace_back(kAllOutcomes[i], s.counts[i]);
  }
  // The queries below start with no transaction open. A failed commit is recorded, and the summary
  // is still built from what can be read.
  if (s.inTransaction) {
    s.inTransaction = false;
    s.uncommitted = 0;
    if (auto error = sqlite::exec(s.db, "COMMIT")) fail(error->message);
  }
  // Collects the first column, so each query given here must select the path first. On a failure
  // it returns the paths read so far.
  auto pathsWhere = [&](std::string_view sql, const std::vector<sqlite::Value>& values) {
    std::vector<std::string> paths;
    if (auto error = eachRow(s.db, sql, values, [&](const sqlite::Statement& row) {
          paths.push_back(sqlite::asText(sqlite::column(row, 0)));
        })) {
      fail(*error);
    }
    return paths;
  };
  summary.notAcceptable = pathsWhere("SELECT path FROM records WHERE outcome = ? ORDER BY position",
                                     {static_cast<std::int64_t>(Outcome::kNotAcceptable)});

  summary.matchField = rules.matchField;
  // Without an inventory, inventoryGiven is left unset and exitStatusOf does not ask about
  // coverage.
  if (rules.inventory) {
    const Inventory& inventory = *rules.inventory;
    summary.inventoryGiven = true;
    summary.matchColumn = inventory.column;
    summary.inventoryRowsTotal = static_cast<std::int64_t>(inventory.values.size());
    // Rows come in order, each with its certificates in input order; a
    // row's paths are kept only while it is the current one, and only the
    // rows the summary lists keep theirs.
    std::vector<InventoryRow> several, notPassing;
    // Indexed from 0 while row numbers start at 1: matched[i] stands for row i + 1.
    std::vector<bool> matched(inventory.values.size(), false);
    InventoryRow current;
    // Files the finished row and empties `current`; row 0 means none has begun. A row can go on
    // both lists: two certificates and neither passed makes it both not passing and several, which
    // is why it is copied and not moved.
    auto close = [&]() {
      if (current.row == 0) return;
      matched.at(static_cast<std::size_t>(current.row - 1)) = true;
      if (current.covered) ++summary.inventoryRowsCovered;
      if (!current.covered) notPassing.push_back(current);
      if (current.paths.size() > 1) several.push_back(current);
      current = InventoryRow{};
    };
    auto error =
        eachRow(s.db,
                "SELECT m.row, r.path, r.outcome FROM matches m JOIN records r USING (position) "
                "ORDER BY m.row, r.position",
                {}, [&](const sqlite::Statement& row) {
                  const std::int64_t number = sqlite::asInteger(sqlite::column(row, 0));
                  // Keeps the index into inventory.values, and the one in close(), within bounds.
                  if (number < 1 || number > summary.inventoryRowsTotal) return;
                  // A new number means the previous row is complete, which holds only because the
                  // query sorts by row. With matches on rows 1, 1 and 3, the third result closes
                  // row 1 and opens row 3.
                  if (number != current.row) {
                    close();
                    current.row = number;
                    current.value = inventory.values[static_cast<std::size_t>(number - 1)];
                  }
                  current.paths.push_back(sqlite::asText(sqlite::column(row, 1)));
                  // One passed certificate covers the row, whatever the outcomes of its others.
                  if (sqlite::asInteger(sqlite::column(row, 2)) ==
                      static_cast<std::int64_t>(Outcome::kPassed)) {
                    current.covered = true;
                  }
                });
    if (error) fail(*error);
    // The last row has no successor to close it.
    close();
    // Rows that no certificate matched never appear in the join, so they are found here. They are
    // listed only as without a certificate, not among those without a passing one.
    for (std::size_t i = 0; i < matched.size(); ++i) {
      if (!matched[i]) {
        summary.rowsWithoutCertificate.push_back(
            {static_cast<std::int64_t>(i + 1), inventory.values[i], {}, false});
      }
    }
    summary.rowsWithoutPassingCertificate = std::move(notPassing);
    summary.rowsWithSeveralCertificates = std::move(several);
    // Only verified records are listed: completeRecord gives an unverified one no rows, so without
    // the condition each of them would appear here.
    summary.certificatesWithoutRow = pathsWhere(
        "SELECT path FROM records r WHERE verified = 1 AND NOT EXISTS "
        "(SELECT 1 FROM matches m WHERE m.position = r.position) ORDER BY position",
        {});
  }

  // Across certificates: one certificateId with several manifests, one file
  // content under several paths, one matched value on several certificates.
  struct Check {
    // Each query must select the value and then the path, sorted by value and then position; the
    // loop below relies on that order to group rows.
    CrossFlag::Kind kind;
    const char* sql;
  };
  // The order here is the order of the flags. Reuse of an id needs differing manifests: digests A
  // and A under one id raise nothing, while A, A and B raise one flag with all three paths. The
  // other two checks count records.
  const Check checks[] = {
      {CrossFlag::Kind::kCertificateIdReused,
       "SELECT certificate_id, path FROM records WHERE certificate_id IN "
       "(SELECT certificate_id FROM records WHERE certificate_id IS NOT NULL "
       "GROUP BY certificate_id HAVING count(DISTINCT manifest_sha256) > 1) "
       "ORDER BY certificate_id, position"},
      {CrossFlag::Kind::kSameContent,
       "SELECT sha256, path FROM records WHERE sha256 IN "
       "(SELECT sha256 FROM records WHERE sha256 IS NOT NULL GROUP BY sha256 HAVING count(*) > 1) "
       "ORDER BY sha256, position"},
      {CrossFlag::Kind::kSameMatchedValue,
       "SELECT matched, path FROM records WHERE matched IN "
       "(SELECT matched FROM records WHERE matched IS NOT NULL "
       "GROUP BY matched HAVING count(*) > 1) ORDER BY matched, position"},
  };
  for (const Check& check : checks) {
    auto error = eachRow(s.db, check.sql, {}, [&](const sqlite::Statement& row) {
      std::string value = sqlite::asText(sqlite::column(row, 0));
      // Sorted rows put equal values side by side, so comparing with the last flag is enough. The
      // kind is compared as well, so that a new check never adds to the flag of the one before.
      if (summary.flags.empty() || summary.flags.back().kind != check.kind ||
          summary.flags.back().value != value) {
        summary.flags.push_back({check.kind, std::move(value), {}});
      }
      summary.flags.back().paths.push_back(sqlite::asText(sqlite::column(row, 1)));
    });
    if (error) fail(*error);
  }
  // Last, because it reads the counts and the inventory coverage filled in above. The flags do not
  // affect it.
  summary.exitCode = toInt(exitStatusOf(summary));
  return summary;
}

}  // namespace kv::audit
