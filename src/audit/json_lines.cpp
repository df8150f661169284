/*
 * Writes a batch as JSON Lines, and turns the description of a batch into JSON and back. The sink
 * keeps the BatchInfo given to begin and puts it into the summary line at finish, so begin has to
 * come first. batchFromJson reads what batchToJson writes, which is how a merge learns the shard,
 * trust list and policy of each run.
 */
#include "audit/json_lines.h"

#include "audit/record_json.h"

namespace kv::audit {

void JsonLinesSink::record(const CertificateRecord& record) {
  *out_ << recordLine(record) << '\n';
  // Flushed line by line, so a run that stops early leaves the records finished so far in the
  // output.
  out_->flush();
}

void JsonLinesSink::finish(const Summary& summary) {
  json::Value line = toJson(summary);
  line.set("batch", batchToJson(batch_));
  *out_ << json::write(line) << '\n';
  out_->flush();
}

std::string_view inkName(BatchInfo::Ink ink) {
  switch (ink) {
    case BatchInfo::Ink::kOff:
      return "off";
    case BatchInfo::Ink::kDeterministic:
      return "deterministic";
    case BatchInfo::Ink::kOcr:
      return "ocr";
  }
  return "off";
}

std::optional<BatchInfo::Ink> inkNamed(std::string_view name) {
  // Searches through inkName, so each name is spelled in one place. A new mode must be added to
  // this list too, or batchFromJson would refuse the batches that name it.
  for (BatchInfo::Ink ink :
       {BatchInfo::Ink::kOff, BatchInfo::Ink::kDeterministic, BatchInfo::Ink::kOcr}) {
    if (inkName(ink) == name) return ink;
  }
  return std::nullopt;
}

MadeUnder madeUnderOf(const BatchInfo& batch) {
  return {batch.buildId, batch.trustDigest, batch.policyDigest, std::string(inkName(batch.ink))};
}

namespace {

json::Value textOrNull(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

// For members where an empty string means none: written as null, which batchFromJson turns back
// into an empty string.
json::Value textOrNull(const std::string& text) {
  return text.empty() ? json::Value() : json::Value(text);
}

// A member that is a string or null: false when it is another kind.
bool readText(const json::Value& object, std::string_view key, std::optional<std::string>& to) {
  const json::Value* v = object.find(key);
  // A missing member and a null one both succeed and leave `to` as it was, so the caller decides
  // what absence means.
  if (v == nullptr || v->isNull()) return true;
  if (v->kind() != json::Value::Kind::kString) return false;
  to = v->asString();
  return true;
}

}  // namespace

json::Value batchToJson(const BatchInfo& batch) {
  json::Value v = json::Value::object();
  v.set("buildId", batch.buildId);
  json::Value& trust = v.set("trust", json::Value::array());
  for (const auto& [fingerprint, label] : batch.trust) {
    json::Value entry = json::Value::object();
    entry.set("fingerprint", fingerprint);
    entry.set("label", label);
    trust.push(std::move(entry));
  }
  v.set("trustFile", textOrNull(batch.trustFilePath));
  v.set("trustDigest", textOrNull(batch.trustDigest));
  v.set("policyFile", textOrNull(batch.policyPath));
  v.set("policyDigest", textOrNull(batch.policyDigest));
  v.set("ink", inkName(batch.ink));
  // Written as the pair [k, n], or as null for a batch that is not split; the merge counts a batch
  // without a shard as unsharded and then does not look for missing parts.
  if (batch.shard) {
    json::Value shard = json::Value::array();
    shard.push(batch.shard->first);
    shard.push(batch.shard->second);
    v.set("shard", std::move(shard));
  } else {
    v.set("shard", json::Value());
  }
  return v;
}

std::optional<BatchInfo> batchFromJson(const json::Value& value) {
  if (value.kind() != json::Value::Kind::kObject) return std::nullopt;
  BatchInfo batch;
  std::optional<std::string> buildId, trustDigest, policyDigest, ink;
  if (!readText(value, "buildId", buildId) || !readText(value, "trustFile", batch.trustFilePath) ||
      !readText(value, "trustDigest", trustDigest) ||
      !readText(value, "policyFile", batch.policyPath) ||
      !readText(value, "policyDigest", policyDigest) || !readText(value, "ink", ink)) {
    return std::nullopt;
  }
  batch.buildId = buildId.value_or("");
  batch.trustDigest = trustDigest.value_or("");
  batch.policyDigest = policyDigest.value_or("");
  // A batch without an ink mode is taken as "off", but a name that is not known refuses the whole
  // object.
  std::optional<BatchInfo::Ink> mode = inkNamed(ink.value_or("off"));
  if (!mode) return std::nullopt;
  batch.ink = *mode;
  if (const json::Value* shard = value.find("shard"); shard && !shard->isNull()) {
    const std::vector<json::Value>& kn = shard->items();
    // The kinds are tested before the numbers are read. With 1 <= k <= n <= 2^30 both fit an int,
    // so the casts below lose nothing: [2, 8] is taken, [0, 8] and [9, 8] are refused.
    if (kn.size() != 2 || kn[0].kind() != json::Value::Kind::kInteger ||
        kn[1].kind() != json::Value::Kind::kInteger || kn[0].asInteger() < 1 ||
        kn[0].asInteger() > kn[1].asInteger() || kn[1].asInteger() > (1 << 30)) {
      return std::nullopt;
    }
    batch.shard =
        std::pair{static_cast<int>(kn[0].asInteger()), static_cast<int>(kn[1].asInteger())};
  }
  if (const json::Value* trust = value.find("trust")) {
    for (const json::Value& entry : trust->items()) {
      std::optional<std::string> fingerprint, label;
      // An entry needs its fingerprint, while a label that is missing or null becomes empty. One
      // bad entry refuses the whole batch, so a trust list is never returned with some entries
      // left out.
      if (entry.kind() != json::Value::Kind::kObject ||
          !readText(entry, "fingerprint", fingerprint) || !readText(entry, "label", label) ||
          !fingerprint) {
        return std::nullopt;
      }
      batch.trust.emplace_back(*fingerprint, label.value_or(""));
    }
  }
  return batch;
}

}  // namespace kv::audit
