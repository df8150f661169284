#include "audit/worker.h"

#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <system_error>

#include "audit/worker_message.h"
#include "platform/process.h"

namespace kv::audit {
namespace {

constexpr std::string_view kOutOfMemoryLine = "error: ran out of memory while reading";

std::optional<std::int64_t> sizeOf(const std::string& path) {
  std::error_code ec;
  const std::uintmax_t size = std::filesystem::file_size(path, ec);
  if (ec) return std::nullopt;
  return static_cast<std::int64_t>(size);
}

CertificateRecord errorRecord(const Input& input, std::string error) {
  CertificateRecord record;
  record.input = input;
  // An entry's path names no file: its size is only known once it was read.
  if (!input.entry) record.fileSize = sizeOf(input.path);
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
  return recordFromWorkerText(input, end.output, limits);
}

}  // namespace

CertificateRecord recordFromWorkerMessage(const Input& input, const json::Value& message,
                                          const WorkerLimits& limits) {
  CertificateRecord record;
  record.input = input;
  std::optional<std::string> error = decodeWorkerMessage(message, record);
  // The verifier's own out-of-memory ending is the memory limit met.
  if (record.errorText.starts_with(kOutOfMemoryLine))
    return errorRecord(input, memoryError(limits));
  if (error) return errorRecord(input, std::move(*error));
  return record;
}

CertificateRecord recordFromWorkerText(const Input& input, std::string_view text,
                                       const WorkerLimits& limits) {
  std::optional<json::Value> message = json::parse(text, 512);
  if (!message) return errorRecord(input, "sent a result that is not JSON");
  CertificateRecord record = recordFromWorkerMessage(input, *message, limits);
  if (!record.workerError) {
    // The worker wrote the message with json::write, so its verification is
    // already what writing the decoded value would give.
    if (std::optional<std::string_view> verification = json::memberText(text, "verification")) {
      record.verificationText = *verification;
    }
  }
  return record;
}

void runWorkers(const InputList& inputs, const std::vector<std::size_t>& which, int jobs,
                const WorkerLimits& limits, const WorkInChild& work, const OnFinished& onFinished,
                const std::function<void()>& idle) {
  process::ChildLimits childLimits;
  childLimits.timeoutSeconds = limits.timeoutSeconds;
  childLimits.addressSpaceBytes = static_cast<std::uint64_t>(limits.maxMemoryMb) * 1024 * 1024;
  childLimits.workPerChild = limits.filesPerWorker;
  process::runInChildren(
      which.size(), jobs, childLimits,
      [&](const process::Job& job) {
        json::Value message = work(inputs.at(which.at(job.index)));
        // The verifier's own out-of-memory ending is the memory limit met,
        // and it ends this worker as the limit would: a worker that has
        // verified other files first then has the file verified again by a
        // fresh one, so its row never depends on them.
        if (message.findString("errorText").value_or("").starts_with(kOutOfMemoryLine)) {
          throw std::bad_alloc();
        }
        return json::write(message);
      },
      [&](std::size_t i, process::ChildEnd end) {
        onFinished(which[i], finished(inputs.at(which[i]), std::move(end), limits));
      },
      idle);
}

}  // namespace kv::audit
