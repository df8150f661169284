// Provisional: the outputs of a batch receive what the batch knows, then each
// finished record in order of completion, then the summary.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audit/record.h"

namespace kv::audit {

struct BatchInfo {
  std::string startedAt;                                     // ISO 8601, UTC
  std::string build;                                         // the program's version
  std::vector<std::pair<std::string, std::string>> trusted;  // fingerprint, label
  std::optional<std::string> inventoryPath;
  std::string matchField, matchColumn;
  std::string inkMode;  // "off", "on", "on, with OCR"
  std::optional<std::string> policyPath;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void begin(const BatchInfo& batch) = 0;
  virtual void record(const CertificateRecord& record) = 0;
  virtual void finish(const Summary& summary) = 0;
};

}  // namespace kv::audit
