// The register's hash chain: how its rows are put into links, and the check
// that recomputes every link from what the file holds now.
//
// Every commit a writer makes (a run's start, each group of records, its end)
// appends one link. A link holds the digest of each row the commit added or
// changed (a run, a sighting, a certificate, a first sighting of a content)
// and is chained to the link before it, so a row deleted, changed or slipped
// in afterwards no longer matches the digest last linked for its key, and a
// digest changed with it breaks the link's own head. The canonical form is in
// the man page; changing it breaks every register written before.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/sqlite.h"

namespace kv::audit::chain {

// The previous head of the first link: 64 zeros.
inline const std::string kNoHead(64, '0');

// The kinds of row a link covers, as named in linked_rows.kind.
struct Kind {
  const char* name;     // "certificate", "first_seen", "run", "sighting"
  const char* table;    // the table the rows are in
  const char* columns;  // every column, in the order they are digested
  int keyColumns;       // how many of the first columns make the row's key
  int runColumn;        // the column that names the run the row belongs to
  const char* byKey;    // the condition that finds one row by its key values
};
inline constexpr Kind kRun{"run",
                           "runs",
                           "id, started, ended, arguments, build, trust_digest, policy_digest, "
                           "ink, shard, total, counts, exit_code",
                           1,
                           0,
                           "id = ?"};
inline constexpr Kind kSighting{
    "sighting", "sightings", "run, path, sha256, outcome, from_register, worker_error",
    2,          0,           "run = ? AND path = ?"};
inline constexpr Kind kCertificate{
    "certificate",
    "certificates",
    "sha256, size, trust_digest, build, ink, run, verified_at, exit_code, outcome, verdict, "
    "fingerprint, signature_verified, manifest_sha256, certificate_id, trust_label, record, "
    "report, errors",
    1,
    5,
    "sha256 = ?"};
inline constexpr Kind kFirstSeen{"first_seen", "first_seen", "sha256, at, run", 1, 2, "sha256 = ?"};
inline constexpr const Kind* kKinds[] = {&kCertificate, &kFirstSeen, &kRun, &kSighting};

// The canonical bytes of values, one after another: null 0x00; integer 0x01
// and 8 bytes big-endian two's complement; text 0x02, blob 0x03, each with
// its length in 8 bytes big-endian and then its bytes.
void appendValue(std::string& out, const sqlite::Value& value);
std::string encoded(const std::vector<sqlite::Value>& values);

// SHA-256 (lowercase hex) of a row's values in its kind's column order.
std::string rowDigest(const sqlite::Row& row);
// The key of a row of `kind`: the encoding of its first keyColumns values.
std::string keyOf(const Kind& kind, const sqlite::Row& row);

// One row as a link covers it.
struct Entry {
  std::string kind;
  std::string key;  // keyOf
  std::string digest;
};

// A link's own fields, all of them part of its head.
struct Link {
  std::int64_t position = 0;  // 1, 2, ... in the order of the commits
  std::int64_t run = 0;
  std::string linkedAt;  // the machine's clock at the commit, UTC with milliseconds
  std::optional<std::string> note;
  std::string previous;  // the head of the link before, or kNoHead
};

// SHA-256 (lowercase hex) over the encoding of previous, position, run,
// linkedAt and note, then of kind, key (a blob) and digest for each entry,
// the entries sorted by kind, then key, bytewise. `entries` is sorted here.
std::string headOf(const Link& link, std::vector<Entry> entries);

// What check-register found.
struct Check {
  std::int64_t links = 0;
  std::string head;                                         // the last link's; empty with no link
  std::vector<std::pair<std::string, std::int64_t>> heads;  // (head, run) of each link, in order
  std::optional<std::int64_t> firstRun;                     // the run of the first link
  std::int64_t runsBefore = 0;  // runs older than the first link, not covered
  std::int64_t unfinished = 0;  // covered runs that never ended (killed)
  // The first run whose link does not hold, and what was found there.
  std::optional<std::int64_t> brokenRun;
  std::string problem;
};

// Recomputes the chain of the register at `path`, opened read-only. The
// message (without the path) when the file cannot be read as a register:
// missing, another program's database, newer, damaged.
std::variant<Check, std::string> checkRegister(const std::string& path);

}  // namespace kv::audit::chain
