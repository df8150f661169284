// An output of the batch: it receives the batch's description, then each
// finished record in order of completion, then the summary.
#pragma once

#include <cstdint>
#include <string>

#include "audit/record.h"

namespace kv::audit {

struct BatchInfo {
  std::string arguments;    // the command line, summarised
  std::string build;        // what built this kavelorne-audit
  std::string trustDigest;  // SHA-256 of the trust list in force; empty without one
  std::int64_t startedUnix = 0;
  std::int64_t total = 0;   // files found
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void begin(const BatchInfo& batch) = 0;
  virtual void record(const CertificateRecord& record) = 0;
  virtual void finish(const Summary& summary) = 0;
};

}  // namespace kv::audit
