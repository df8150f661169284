// The register: an SQLite file that accumulates the batches run against it.
// One row per certificate content (the SHA-256 of the file) with the result it
// was last verified to, one row per run, one row per path seen in a run.
// Records are committed in groups (by count and by time), so a batch that is
// killed keeps every group committed before the kill, and the next run takes
// those from here instead of verifying them again; it verifies the rest,
// which is all a kill costs.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audit/batch_index.h"
#include "audit/record.h"
#include "audit/sink.h"

namespace kv::audit {

// The schema this build writes and the newest it reads.
inline constexpr int kRegisterSchemaVersion = 1;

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
  // 2; this one reads up to 1)". Nothing is written before the schema check.
  static std::variant<std::unique_ptr<Register>, std::string> open(const std::string& path,
                                                                   CommitEvery every = {});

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

  // When a run before this one first had a file with these bytes (SHA-256,
  // hex): the register's own clock ("2026-07-03T10:12:07Z"), never a
  // document's. Absent when no earlier run saw them. A sighting is dated by
  // the end of its run, the first time the register had certainly committed
  // it; a run that never finished dates none of its sightings. A failed read
  // is absent too, and is kept as failure().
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

  struct State;

 private:
  explicit Register(std::unique_ptr<State> state);
  void fail(std::string message);
  // Commits the open group of records, if any.
  void commitPending();
  // Keeps the values of `field` indexed for the matched-value flag, adding
  // those of every content stored before when the field is new.
  void indexValuesOf(const std::string& field);

  std::unique_ptr<State> state_;
  std::optional<std::string> error_;
  std::int64_t runId_ = 0;
};

}  // namespace kv::audit
