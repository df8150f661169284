#include "audit/worker.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "platform/process.h"

namespace kv::audit {
namespace {

constexpr std::string_view kOutOfMemoryLine = "error: ran out of memory while reading";

std::int64_t sizeOf(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  return ec ? -1 : static_cast<std::int64_t>(size);
}

CertificateRecord errorRecord(const Input& input, std::string error) {
  CertificateRecord record;
  record.input = input;
  record.fileSize = sizeOf(input.path);
  record.workerError = std::move(error);
  return record;
}

std::string memoryError(const WorkerLimits& limits) {
  return "exceeded the memory limit of " + std::to_string(limits.maxMemoryMb) + " MB";
}

CertificateRecord finished(const Input& input, process::ChildEnd end, const WorkerLimits& limits) {
  using How = process::ChildEnd::How;
  switch (end.how) {
    case How::kTimedOut:
      return errorRecord(
          input, "exceeded the time limit of " + std::to_string(limits.timeoutSeconds) + " s");
    case How::kOutOfMemory:
      return errorRecord(input, memoryError(limits));
    case How::kSignalled:
      return errorRecord(input, "crashed (signal " + std::to_string(end.code) + ")");
    case How::kExited:
      return errorRecord(input,
                         "ended without a result (exit status " + std::to_string(end.code) + ")");
    case How::kNotStarted:
      return errorRecord(input, "could not start a worker");
    case How::kFinished:
      break;
  }
  std::optional<json::Value> message = json::parse(end.output, 512);
  if (!message) return errorRecord(input, "sent a result that is not JSON");
  return recordFromWorkerMessage(input, *message, limits);
}

}  // namespace

CertificateRecord recordFromWorkerMessage(const Input& input, const json::Value& message,
                                          const WorkerLimits& limits) {
  const json::Value* verification = message.find("verification");
  if (verification == nullptr || verification->kind() != json::Value::Kind::kObject) {
    return errorRecord(input, "sent no verification");
  }
  CertificateRecord record;
  record.input = input;
  record.verification = *verification;
  record.reportText = message.findString("reportText").value_or("");
  record.errorText = message.findString("errorText").value_or("");
  if (const json::Value* ink = message.find("ink"); ink && !ink->isNull()) record.ink = *ink;

  // The verifier's own out-of-memory ending is the memory limit met.
  if (record.errorText.starts_with(kOutOfMemoryLine)) {
    return errorRecord(input, memoryError(limits));
  }

  const json::Value& v = *verification;
  if (const json::Value* file = v.find("file")) {
    record.fileSha256 = file->findString("sha256").value_or("");
    const json::Value* size = file->find("size");
    record.fileSize = size && size->kind() == json::Value::Kind::kInteger ? size->asInteger() : -1;
  }
  const json::Value* exitCode = v.find("exitCode");
  record.exitCode = exitCode && exitCode->kind() == json::Value::Kind::kInteger
                        ? static_cast<int>(exitCode->asInteger())
                        : -1;
  if (const json::Value* verdict = v.find("verdict"); verdict && !verdict->isNull()) {
    record.verdictCode = verdict->findString("code").value_or("");
    record.verdictHeadline = verdict->findString("headline").value_or("");
  }
  if (const json::Value* fatal = v.find("fatal"); fatal && !fatal->isNull()) {
    record.fatalMessage = fatal->findString("message").value_or("");
  }
  if (const json::Value* checks = v.find("checks")) {
    if (const json::Value* signature = checks->find("signature"); signature) {
      record.signatureVerified = signature->findString("result") == "verifies";
    }
    if (const json::Value* key = checks->find("signingKey"); key && !key->isNull()) {
      record.fingerprint = key->findString("documentFingerprint");
    }
  }
  if (record.signatureVerified) {
    if (const json::Value* manifest = v.find("manifest"); manifest && !manifest->isNull()) {
      for (const auto& [key, value] : manifest->members()) {
        record.manifest.emplace_back(key, value.asString());
      }
    }
    record.manifestSha256 = v.findString("manifestSha256");
  }
  if (record.exitCode < 0) return errorRecord(input, "sent no exit code");
  return record;
}

void runWorkers(const std::vector<Input>& inputs, int jobs, const WorkerLimits& limits,
                const WorkInChild& work, const OnFinished& onFinished) {
  process::ChildLimits childLimits;
  childLimits.timeoutSeconds = limits.timeoutSeconds;
  childLimits.addressSpaceBytes = static_cast<std::uint64_t>(limits.maxMemoryMb) * 1024 * 1024;
  process::runInChildren(
      inputs.size(), jobs, childLimits, [&](std::size_t i) { return json::write(work(inputs[i])); },
      [&](std::size_t i, process::ChildEnd end) {
        onFinished(finished(inputs[i], std::move(end), limits));
      });
}

}  // namespace kv::audit
