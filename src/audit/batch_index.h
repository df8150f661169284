// What the summary and the cross-certificate checks need of each record of
// a batch, kept outside the parent's memory: a record is added as it
// finishes and then let go. The outcome counts are counters; paths, digests,
// signed certificateIds, matched values and inventory rows go to a temporary
// SQLite database (a file of its own, deleted when the index closes, with a
// bounded page cache), so a batch of a million certificates costs the
// parent no more memory than one of a hundred.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audit/record.h"

namespace kv::audit {

struct BatchRules;

class BatchIndex {
 public:
  // A new, empty index; the error is the library's message.
  static std::variant<std::unique_ptr<BatchIndex>, std::string> open();
  ~BatchIndex();

  // Adds a completed record; `position` is its place in input order (what
  // the summary's lists are sorted by). Only a signature that verified makes
  // a certificateId or a matched value count.
  void add(std::int64_t position, const CertificateRecord& record, const BatchRules& rules);

  // Whether a record with this path and file digest (both absent counts as
  // alike) was added: a merge counts a record that two shards hold once.
  bool holds(const std::string& path, const std::optional<std::string>& sha256);

  // The summary of every record added, as summarize() describes it.
  Summary summary(const BatchRules& rules);

  // One record as the register's cross-run checks see it.
  struct Entry {
    std::int64_t position = 0;
    std::string path;
    std::optional<std::string> sha256;
    std::optional<std::string> manifestSha256;
  };
  enum class Key { kCertificateId, kContent, kMatchedValue };
  // Calls `each` once per distinct value of `key` (certificateId, file
  // digest, or matched value after NFC), in byte order of the values. Only
  // the value is in memory: a value that a million records share costs no
  // more than one.
  void forEachValue(Key key, const std::function<void(const std::string& value)>& each);
  // Calls `each` for every record whose `key` is `value`, in input order.
  void forEachRecordWith(Key key, const std::string& value,
                         const std::function<void(const Entry& record)>& each);

  // The first database error, or absent. The summary is then incomplete.
  std::optional<std::string> failure() const { return error_; }

  struct State;

 private:
  explicit BatchIndex(std::unique_ptr<State> state);
  void fail(const std::string& message);

  std::unique_ptr<State> state_;
  std::optional<std::string> error_;
};

}  // namespace kv::audit
