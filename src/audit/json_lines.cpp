#include "audit/json_lines.h"

#include "audit/record_json.h"

namespace kv::audit {

void JsonLinesSink::record(const CertificateRecord& record) {
  *out_ << recordLine(record) << '\n';
  out_->flush();
}

void JsonLinesSink::finish(const Summary& summary) {
  *out_ << json::write(toJson(summary)) << '\n';
  out_->flush();
}

}  // namespace kv::audit
