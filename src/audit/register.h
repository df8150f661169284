// The register: an SQLite file that accumulates the batches run against it.
// One row per certificate content (the SHA-256 of the file) with the result it
// was last verified to, one row per run, one row per path seen in a run.
// Records are committed in groups (by count and by time), so a batch that is
// killed keeps every group committed before the kill, and the next run takes
// those from here instead of verifying them again; it verifies the rest,
// which is all a kill costs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audit/batch_index.h"
#include "audit/record.h"
#include "audit/sink.h"
#include "platform/sqlite.h"

namespace kv::audit {

// The schema this build writes and the newest it reads. Version 2 added the
// hash chain (links, linked_rows) and first_seen; a version 1 register is
// given those tables when a run first writes into it, and nothing else.
inline constexpr int kRegisterSchemaVersion = 2;
inline constexpr int kChainSchemaVersion = 2;

// The schema version of the register open as `db` (0 for an empty file), or
// why it is refused: another program's database, a newer register, damaged
// pages. Reads only.
std::variant<int, std::string> registerSchemaOf(sqlite::Database& db);

// The clock a register's links take their time from, and whether a clock
// behind the last link may still write. First-seen times come from it alone,
// never from a document.
struct RegisterClock {
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
  bool allowBehind = false;
};

// When a group of records is committed: once it holds `records`, or at the
// first record after `interval` has passed since the group began (and at
// the end of the batch). While a group is open the register's write lock is
// held, so another batch writing into it waits at most about `interval`.
struct CommitEvery {
  int records = 500;
  std::chrono::milliseconds interval{2000};
};

class Register : public Sink, public EarlierResults {
 public:
  // Opens the register at `path`, creating the file and its schema when it
  // does not exist. The error is a message without the path (the caller names
  // the file), e.g. "it was written by a newer kavelorne-audit (schema version
  // 3; this one reads up to 2)". Nothing is written before the schema check.
  // A clock behind the register's last link is refused here, before any work,
  // unless `clock.allowBehind`.
  static std::variant<std::unique_ptr<Register>, std::string> open(const std::string& path,
                                                                   CommitEvery every = {},
                                                                   RegisterClock clock = {});

  ~Register() override;

  // The record of a file with this content that was verified under the same
  // trust list, the same build and the same ink check, or absent. Its `input`
  // and `inventoryRows` are empty and `fromRegister` is set: the caller fills
  // them for this run. Records that ended in a worker error are never
  // returned (a limit met under load is not a property of the file), so such
  // files are verified again.
  std::optional<CertificateRecord> findPrevious(const std::string& sha256,
                                                const std::string& trustDigest,
                                                const std::string& build,
                                                BatchInfo::Ink ink = BatchInfo::Ink::kOff);

  // EarlierResults: hashes the file at `input.path` and looks it up under the
  // trust digest, build and ink check given to begin(). Absent, too, when the
  // file cannot be read or is larger than kLargestLookup (the worker, which
  // enforces the limits, reads it instead of the parent).
  std::optional<CertificateRecord> find(const Input& input) override;
  static constexpr std::int64_t kLargestLookup = std::int64_t{256} << 20;

  // When this register first witnessed a file with these bytes (SHA-256,
  // hex), by its own clock ("2026-07-03T10:12:07.000Z"), never a document's:
  // the commit of the link that first recorded a sighting of them, or, for
  // contents seen only before the register kept its chain, the end of the
  // first finished run that had them (a run that never finished dates
  // none). Absent when it was never committed. A failed read is absent too,
  // and is kept as failure().
  std::optional<std::string> firstSeen(const std::string& sha256);

  // Cross-certificate flags between this run's records (all of them, once
  // they are recorded, as `index` holds them) and what earlier runs saw, one
  // flag per kind and value: its paths are the records of this run that
  // raise it, in input order, then the earlier paths, sorted. An earlier
  // sighting of the same content at the same path as in this run is no news
  // and is left out.
  //   certificateId reused: earlier content whose signed certificateId equals
  //     a record's and whose manifest digest differs;
  //   same content: a record's file content seen before under another path;
  //   same matched value (when `matchField` is given): earlier content whose
  //     signed `matchField` has a record's value (compared after NFC).
  // Only signatures that verified make a certificateId or a value count. One
  // query per kind and distinct value, however many records share it.
  std::vector<CrossFlag> earlierFlags(BatchIndex& index,
                                      const std::optional<std::string>& matchField);

  // Sink: begin adds the run, record commits the record and its sighting,
  // finish closes the run with its counts. A run that is never finished stays
  // in the register with no end time.
  void begin(const BatchInfo& batch) override;
  void record(const CertificateRecord& record) override;
  void finish(const Summary& summary) override;

  // Commits the open group of records when it is older than its interval:
  // the batch calls it while it waits for workers, so that a group is never
  // held open (with the write lock) for want of a next record.
  void commitIfDue();

  // The first write or read that failed (disk full, the file locked by
  // another process past the busy timeout), or absent. Later writes are still
  // tried.
  std::optional<std::string> failure() const override { return error_; }

  std::int64_t runId() const { return runId_; }

  // The chain's head after this register's last link (its run's end, once
  // finished), or absent before its first.
  const std::optional<std::string>& head() const { return head_; }

  struct State;

 private:
  explicit Register(std::unique_ptr<State> state);
  void fail(std::string message);
  // Commits the open group of records, if any, with its link.
  void commitPending();
  // Appends the link of what this commit wrote, inside its transaction; the
  // reason when it cannot (a clock behind the last link that is not allowed).
  std::optional<std::string> link();
  // Keeps the values of `field` indexed for the matched-value flag, adding
  // those of every content stored before when the field is new.
  void indexValuesOf(const std::string& field);

  std::unique_ptr<State> state_;
  std::optional<std::string> error_;
  std::int64_t runId_ = 0;
  std::optional<std::string> head_;
};

}  // namespace kv::audit
