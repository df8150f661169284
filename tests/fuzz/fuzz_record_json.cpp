// A record as the register stores it, over any JSON: whoever can write to
// the register can edit it, so reading it back must hold whatever it says.
//
// Input: the stored record's JSON text.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "audit/record_json.h"
#include "fuzz/fuzz_support.h"
#include "platform/json_value.h"

using kv::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<kv::json::Value> value = kv::json::parse(text);
  if (!value) return 0;
  const std::optional<kv::audit::CertificateRecord> record = kv::audit::recordFromJson(*value);
  if (!record) return 0;
  // What is read back writes as itself: nothing is invented or lost on a
  // second pass.
  const std::string written = kv::json::write(kv::audit::toJson(*record));
  const std::optional<kv::json::Value> reparsed = kv::json::parse(written);
  require(reparsed.has_value(), "a record writes as JSON");
  const std::optional<kv::audit::CertificateRecord> again = kv::audit::recordFromJson(*reparsed);
  require(again.has_value(), "a record written reads back");
  require(kv::json::write(kv::audit::toJson(*again)) == written, "a record reads back as written");
  return 0;
}
