/*
 * Turns register rows into canonical bytes and digests, and checks a whole register against its
 * chain. A row's key and digest both come from the same encoding, and a link's head hashes its own
 * fields together with its entries. The check makes two passes: it walks the links in position
 * order, recomputing each head and keeping the last digest linked for each key, then reads the
 * covered tables and compares every row with that digest. Keys that no row matched are reported as
 * deleted. The order matters, since the second pass needs the finished map and the first linked
 * run.
 */
#include "audit/register_chain.h"

#include <algorithm>
#include <map>
#include <tuple>
#include <utility>

#include "audit/register.h"
#include "crypto/digest.h"
#include "outcome/shown.h"

namespace kv::audit::chain {

namespace {

// Highest byte first: 258 becomes six zero bytes, then 0x01, 0x02. Integer values go through here
// too, cast to unsigned, so -1 comes out as eight 0xff bytes.
void appendLength(std::string& out, std::uint64_t n) {
  for (int shift = 56; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>((n >> shift) & 0xff));
}

// The values of one encoding, or absent when the bytes are not one.
std::optional<std::vector<sqlite::Value>> decoded(std::string_view bytes) {
  std::vector<sqlite::Value> values;
  std::size_t at = 0;
  const auto number = [&](std::uint64_t& n) {
    // `at` never passes the end, so the subtraction cannot wrap; fewer than eight bytes left means
    // the encoding was cut short.
    if (bytes.size() - at < 8) return false;
    n = 0;
    for (int i = 0; i < 8; ++i) n = (n << 8) | static_cast<unsigned char>(bytes[at++]);
    return true;
  };
  while (at < bytes.size()) {
    const char tag = bytes[at++];
    std::uint64_t n = 0;
    if (tag == 0) {
      values.emplace_back(nullptr);
    } else if (tag == 1) {
      if (!number(n)) return std::nullopt;
      values.emplace_back(static_cast<std::int64_t>(n));
    } else if (tag == 2 || tag == 3) {
      // The length is compared with what is left, not added to `at`, so a huge length cannot
      // overflow its way past the test.
      if (!number(n) || n > bytes.size() - at) return std::nullopt;
      std::string text(bytes.substr(at, n));
      at += n;
      if (tag == 2) {
        values.emplace_back(std::move(text));
      } else {
        values.emplace_back(sqlite::Blob{std::move(text)});
      }
    } else {
      return std::nullopt;
    }
  }
  return values;
}

std::string quoted(const std::string& text) { return "'" + outcome::shown(text) + "'"; }

// The row a key names, in words: "the sighting of 'a.pdf'".
std::string describe(const std::string& kind, const std::string& key) {
  // A sighting's key is (run, path), so its path is value 1; for a certificate or a first sighting
  // value 0 is the content's SHA-256. A key that does not decode yields an empty string, so the
  // message can still be built.
  const auto values = decoded(key);
  const auto at = [&](std::size_t i) {
    return values && i < values->size() ? sqlite::asText((*values)[i]) : std::string();
  };
  if (kind == kRun.name) return "the run's own row";
  if (kind == kSighting.name) return "the sighting of " + quoted(at(1));
  if (kind == kCertificate.name) return "the record of content " + at(0);
  return "the first-seen time of content " + at(0);
}

std::string errorText(const sqlite::Error& error) { return error.message; }

// Every row of `sql`, stepped one by one so a large register is not read
// into memory at once.
template <typename Each>
std::optional<std::string> forEachRow(sqlite::Database& db, const std::string& sql, Each each) {
  // An error part way through comes back after `each` has already taken the earlier rows, so what
  // it collected is complete only when the result is absent.
  auto prepared = sqlite::prepare(db, sql);
  if (auto* error = std::get_if<sqlite::Error>(&prepared)) return errorText(*error);
  sqlite::Statement& statement = std::get<sqlite::Statement>(prepared);
  if (auto error = sqlite::bind(statement, {})) return errorText(*error);
  for (;;) {
    auto stepped = sqlite::step(statement);
    if (auto* error = std::get_if<sqlite::Error>(&stepped)) return errorText(*error);
    if (std::get<sqlite::Step>(stepped) == sqlite::Step::kDone) return std::nullopt;
    sqlite::Row row;
    for (int i = 0; i < sqlite::columnCount(statement); ++i) {
      row.push_back(sqlite::column(statement, i));
    }
    each(row);
  }
}

}  // namespace

// Tag and length let values be joined without separators: the texts "ab", "c" and "a", "bc" give
// different bytes, so a value cannot shift into its neighbour and keep the digest.
void appendValue(std::string& out, const sqlite::Value& value) {
  if (std::holds_alternative<std::nullptr_t>(value)) {
    out.push_back('\x00');
  } else if (const auto* n = std::get_if<std::int64_t>(&value)) {
    out.push_back('\x01');
    appendLength(out, static_cast<std::uint64_t>(*n));
  } else if (const auto* text = std::get_if<std::string>(&value)) {
    out.push_back('\x02');
    appendLength(out, text->size());
    out += *text;
  } else {
    const std::string& bytes = std::get<sqlite::Blob>(value).bytes;
    out.push_back('\x03');
    appendLength(out, bytes.size());
    out += bytes;
  }
}

std::string encoded(const std::vector<sqlite::Value>& values) {
  std::string out;
  for (const sqlite::Value& value : values) appendValue(out, value);
  return out;
}

std::string rowDigest(const sqlite::Row& row) { return crypto::sha256Hex(encoded(row)); }

std::string keyOf(const Kind& kind, const sqlite::Row& row) {
  const auto end = row.begin() + std::min<std::ptrdiff_t>(kind.keyColumns, row.size());
  return encoded(std::vector<sqlite::Value>(row.begin(), end));
}

std::string headOf(const Link& link, std::vector<Entry> entries) {
  // The query that loads entries orders them by link only, so the head must not depend on the
  // order they arrive in.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return std::tie(a.kind, a.key) < std::tie(b.kind, b.key);
  });
  // An absent note is the single null byte, while an empty one is a text tag and a zero length, so
  // the two give different heads.
  std::string bytes = encoded({link.previous, link.position, link.run, link.linkedAt,
                               link.note ? sqlite::Value(*link.note) : sqlite::Value(nullptr)});
  for (const Entry& entry : entries) {
    appendValue(bytes, entry.kind);
    appendValue(bytes, sqlite::Blob{entry.key});
    appendValue(bytes, entry.digest);
  }
  return crypto::sha256Hex(bytes);
}

std::variant<Check, std::string> checkRegister(const std::string& path) {
  auto opened = sqlite::openReadOnly(path);
  if (auto* error = std::get_if<sqlite::Error>(&opened)) return errorText(*error);
  sqlite::Database& db = std::get<sqlite::Database>(opened);
  auto schema = registerSchemaOf(db);
  if (auto* refusal = std::get_if<std::string>(&schema)) return *refusal;
  const int version = std::get<int>(schema);
  if (version == 0) return std::string("it holds no register");

  Check check;
  std::optional<std::string> error;
  // Keeps the first error and returns 0, so a caller has to look at `error` before using the
  // count.
  const auto runCount = [&](const std::string& sql) -> std::int64_t {
    auto rows = sqlite::query(db, sql);
    if (auto* e = std::get_if<sqlite::Error>(&rows)) {
      if (!error) error = errorText(*e);
      return 0;
    }
    const auto& found = std::get<std::vector<sqlite::Row>>(rows);
    return found.empty() || found[0].empty() ? 0 : sqlite::asInteger(found[0][0]);
  };
  if (version < kChainSchemaVersion) {
    check.runsBefore = runCount("SELECT count(*) FROM runs");
    if (error) return *error;
    return check;
  }

  // Problems are kept by run, so the one reported is the earliest run's
  // whatever table it was found in.
  std::map<std::int64_t, std::string> problems;
  // emplace leaves an existing entry alone, so the first problem found for a run stays and later
  // ones, often its consequences, are dropped.
  const auto found = [&](std::int64_t run, std::string problem) { problems.emplace(run, problem); };

  // The links, in order, each recomputed from its entries; and the digest
  // each key was last linked with.
  struct Latest {
    std::string digest;
    std::int64_t run = 0;
    // Set once a row with this key is met in the tables; still false at the end means the row is
    // gone.
    bool matched = false;
  };
  std::map<std::pair<std::string, std::string>, Latest> latest;
  std::map<std::int64_t, std::vector<Entry>> entries;
  error =
      forEachRow(db, "SELECT link, kind, key, digest FROM linked_rows ORDER BY link",
                 [&](const sqlite::Row& row) {
                   entries[sqlite::asInteger(row[0])].push_back(
                       {sqlite::asText(row[1]), sqlite::asText(row[2]), sqlite::asText(row[3])});
                 });
  if (error) return *error;
  std::string previous = kNoHead;
  error = forEachRow(
      db, "SELECT position, run, linked_at, note, previous, head FROM links ORDER BY position",
      [&](const sqlite::Row& row) {
        Link link;
        link.position = sqlite::asInteger(row[0]);
        link.run = sqlite::asInteger(row[1]);
        link.linkedAt = sqlite::asText(row[2]);
        if (!sqlite::isNull(row[3])) link.note = sqlite::asText(row[3]);
        link.previous = sqlite::asText(row[4]);
        const std::string head = sqlite::asText(row[5]);
        ++check.links;
        if (!check.firstRun) check.firstRun = link.run;
        // `links` was just incremented, so it is the position expected here: with positions 1, 2,
        // 4 the third link has 4 where 3 is due.
        if (link.position != check.links) {
          found(link.run, "a link is missing before its link " + std::to_string(link.position));
        } else if (link.previous != previous) {
          found(link.run, "its link " + std::to_string(link.position) +
                              " does not follow the head before it");
        }
        std::vector<Entry>& covered = entries[link.position];
        // headOf takes its own copy of the entries, so `covered` is still whole for the loop
        // below, which moves the digests out.
        if (headOf(link, covered) != head) {
          found(link.run, "its link " + std::to_string(link.position) +
                              " does not match what it covers (a row's digest or the link "
                              "itself was changed)");
        }
        for (Entry& entry : covered) {
          // A later link overwrites an earlier one for the same key. A run's row is linked at its
          // start and again at its end, and only the last digest can match the row as it stands.
          latest[{entry.kind, entry.key}] = Latest{std::move(entry.digest), link.run, false};
        }
        covered.clear();
        check.heads.emplace_back(head, link.run);
        // The stored head is carried on, not the recomputed one, so one bad link does not make
        // every link after it fail as well.
        previous = head;
      });
  if (error) return *error;
  check.head = check.links > 0 ? previous : "";

  // Every row there is now against the digest its key was last linked with.
  const std::int64_t firstRun = check.firstRun.value_or(INT64_MAX);
  for (const Kind* kind : kKinds) {
    const bool isRun = kind == &kRun;
    error = forEachRow(
        db, std::string("SELECT ") + kind->columns + " FROM " + kind->table,
        [&](const sqlite::Row& row) {
          const std::int64_t run = sqlite::asInteger(row.at(kind->runColumn));
          const std::string key = keyOf(*kind, row);
          auto it = latest.find({kind->name, key});
          if (it == latest.end()) {
            // Rows of the runs before the chain began are not covered; a
            // first sighting is only ever written with its link.
            if (run < firstRun && kind != &kFirstSeen) {
              // Only run rows are counted; sightings and certificates of those runs are passed
              // over without adding to the number.
              if (isRun) ++check.runsBefore;
              return;
            }
            found(run, describe(kind->name, key) + " is in no link (it was added afterwards)");
            return;
          }
          // Marked before the digests are compared, so a changed row is not reported as deleted
          // too.
          it->second.matched = true;
          // Column 2 of a run's row is `ended`, null until the run finishes.
          if (isRun && sqlite::isNull(row[2])) ++check.unfinished;
          if (rowDigest(row) == it->second.digest) return;
          // A row that names a later run than the one that linked its key
          // was written over by a run whose link is gone.
          if (run > it->second.run) {
            found(run, describe(kind->name, key) + " is in no link (it was added afterwards)");
          } else {
            found(it->second.run,
                  describe(kind->name, key) + " is not what its link holds (it was changed)");
          }
        });
    if (error) return *error;
  }
  for (const auto& [kindAndKey, last] : latest) {
    if (!last.matched) {
      found(last.run, describe(kindAndKey.first, kindAndKey.second) +
                          " that its link holds is missing (it was deleted)");
    }
  }
  if (!problems.empty()) {
    // The map is ordered by run, so problems found for run 7 and then run 3 report run 3.
    check.brokenRun = problems.begin()->first;
    check.problem = problems.begin()->second;
  }
  return check;
}

}  // namespace kv::audit::chain
