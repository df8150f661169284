#include "audit/json_lines.h"

#include "audit/record_json.h"
#include "outcome/shown.h"

namespace kv::audit {

std::unique_ptr<JsonLinesSink> JsonLinesSink::open(const std::string& path, std::string& error) {
  auto file = std::make_unique<std::ofstream>(path, std::ios::binary | std::ios::trunc);
  if (!*file) {
    error = "cannot write the JSON Lines file '" + outcome::shown(path) + "'.";
    return nullptr;
  }
  auto sink = std::make_unique<JsonLinesSink>(*file);
  sink->file_ = std::move(file);
  sink->path_ = path;
  return sink;
}

void JsonLinesSink::record(const CertificateRecord& record) {
  *out_ << json::write(toJson(record)) << '\n';
  out_->flush();
}

void JsonLinesSink::finish(const Summary& summary) {
  *out_ << json::write(toJson(summary)) << '\n';
  out_->flush();
}

std::optional<std::string> JsonLinesSink::failure() const {
  if (*out_) return std::nullopt;
  return "could not write the JSON Lines" + (path_.empty()
                                                 ? std::string(" to standard output.")
                                                 : " file '" + outcome::shown(path_) + "'.");
}

}  // namespace kv::audit
