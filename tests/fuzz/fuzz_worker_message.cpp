// A worker's message over any JSON: a worker that a hostile PDF took over
// may send anything, and the parent must only ever record it.
//
// Input: the message's JSON text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "audit/batch.h"
#include "audit/record_json.h"
#include "audit/worker.h"
#include "audit/worker_message.h"
#include "fuzz/fuzz_support.h"
#include "platform/json_value.h"

using kv::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<kv::json::Value> value = kv::json::parse(text);
  if (!value) return 0;
  kv::audit::CertificateRecord record;
  record.input = {"batch/x.pdf", "batch", "x.pdf"};
  const std::optional<std::string> error = kv::audit::decodeWorkerMessage(*value, record);
  if (error) {
    require(!error->empty(), "a refused message says why");
    record.workerError = *error;
  } else {
    require(record.exitCode.has_value(), "an accepted message has its exit code");
  }
  // Whatever was sent, the record goes through the batch's rules and out as
  // JSON that reads back.
  kv::audit::completeRecord(record, kv::audit::BatchRules{});
  const std::string written = kv::json::write(kv::audit::toJson(record));
  require(kv::json::parse(written).has_value(), "the record writes as JSON");

  // The same message as a worker writes it: the line that copies the
  // worker's verification is the line written from the decoded record.
  kv::audit::CertificateRecord copied = kv::audit::recordFromWorkerText(
      record.input, kv::json::write(*value), kv::audit::WorkerLimits{});
  kv::audit::completeRecord(copied, kv::audit::BatchRules{});
  require(kv::audit::recordLine(copied) == kv::json::write(kv::audit::toJson(copied)),
          "a copied verification is what writing it gives");
  return 0;
}
