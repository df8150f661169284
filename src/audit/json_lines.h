// --json: one line per certificate (toJson of its record), then one summary
// line, each a complete JSON text, so shards' outputs concatenate. The
// summary line also says what the run was made with ("batch"), which a
// merge of shards checks and shows.
#pragma once

#include <optional>
#include <ostream>
#include <string_view>

#include "audit/sink.h"
#include "platform/json_value.h"

namespace kv::audit {

class JsonLinesSink final : public Sink {
 public:
  // Writes to `out` (the --json file, or standard output for "--json -"),
  // which the caller opens, checks and closes.
  explicit JsonLinesSink(std::ostream& out) : out_(&out) {}

  void begin(const BatchInfo& batch) override { batch_ = batch; }
  void record(const CertificateRecord& record) override;
  void finish(const Summary& summary) override;

 private:
  std::ostream* out_;
  BatchInfo batch_;
};

// The ink mode's name in JSON ("off", "deterministic", "ocr") and back.
std::string_view inkName(BatchInfo::Ink ink);
std::optional<BatchInfo::Ink> inkNamed(std::string_view name);

// What a record of this batch was made under.
MadeUnder madeUnderOf(const BatchInfo& batch);

// The summary line's "batch" object: build, trust list, policy, ink mode and
// shard. Back from it: the same members of a BatchInfo (the others keep
// their defaults), or absent when `value` is not such an object.
json::Value batchToJson(const BatchInfo& batch);
std::optional<BatchInfo> batchFromJson(const json::Value& value);

}  // namespace kv::audit
