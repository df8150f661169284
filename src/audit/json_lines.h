// --json: one line per certificate (toJson of its record), then one summary
// line, each a complete JSON text, so shards' outputs concatenate.
#pragma once

#include <ostream>

#include "audit/sink.h"

namespace kv::audit {

class JsonLinesSink final : public Sink {
 public:
  // Writes to `out` (the --json file, or standard output for "--json -"),
  // which the caller opens, checks and closes.
  explicit JsonLinesSink(std::ostream& out) : out_(&out) {}

  void record(const CertificateRecord& record) override;
  void finish(const Summary& summary) override;

 private:
  std::ostream* out_;
};

}  // namespace kv::audit
