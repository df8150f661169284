// --json: one line per certificate (toJson of its record), then one summary
// line, each a complete JSON text, so shards' outputs concatenate.
#pragma once

#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "audit/sink.h"

namespace kv::audit {

class JsonLinesSink final : public Sink {
 public:
  // Writes to `out` (standard output for "--json -").
  explicit JsonLinesSink(std::ostream& out) : out_(&out) {}
  // Opens (truncates) `path`; absent with `error` set when it cannot.
  static std::unique_ptr<JsonLinesSink> open(const std::string& path, std::string& error);

  void record(const CertificateRecord& record) override;
  void finish(const Summary& summary) override;
  std::optional<std::string> failure() const override;

 private:
  std::unique_ptr<std::ofstream> file_;
  std::ostream* out_;
  std::string path_;
};

}  // namespace kv::audit
