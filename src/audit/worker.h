// The worker pool: files are verified in processes forked from this one,
// which has already started the PDF, crypto and Unicode libraries, so a file
// costs no start-up. A worker verifies file after file and is replaced after
// a number of them, or once it has grown. A worker that crashes, hangs or runs
// out of memory becomes that file's error row, exactly as a worker forked for
// that file alone would; the batch goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "audit/inputs.h"
#include "audit/record.h"
#include "platform/json_value.h"
#include "platform/process.h"

namespace kv::audit {

struct WorkerLimits {
  int timeoutSeconds = 60;          // wall time per file; the parent kills the worker after it
  std::int64_t maxMemoryMb = 2048;  // address space of the worker (RLIMIT_AS)
  // Files a worker verifies before it is replaced; 1 forks a worker per file.
  int filesPerWorker = process::kDefaultWorkPerChild;
};

// Runs in the worker: the message for one file (the verification JSON, the
// report and error texts, the ink result). Whatever it throws or however it
// dies, the parent only sees the message, the exit status or the signal.
using WorkInChild = std::function<json::Value(const Input& input)>;

// Called in the parent as each file finishes, in order of completion, with
// its position in `inputs` and the worker-side fields filled (or workerError
// set).
using OnFinished = std::function<void(std::size_t position, CertificateRecord record)>;

// Verifies inputs[i] for each i of `which` with at most `jobs` workers at
// once. Error texts:
// "exceeded the time limit of N s", "exceeded the memory limit of N MB",
// "crashed (signal N)", "ended without a result (exit status N)".
// `idle`, when given, is called after each second in which no file finished.
void runWorkers(const InputList& inputs, const std::vector<std::size_t>& which, int jobs,
                const WorkerLimits& limits, const WorkInChild& work, const OnFinished& onFinished,
                const std::function<void()>& idle = {});

// The record's worker-side fields from a worker message. A message that is
// not one (no verification object) gives a record with workerError set.
CertificateRecord recordFromWorkerMessage(const Input& input, const json::Value& message,
                                          const WorkerLimits& limits);

// The same from the message's text, which the worker wrote with json::write;
// the record also keeps the verification's text. A text that is not JSON
// gives workerError "sent a result that is not JSON".
CertificateRecord recordFromWorkerText(const Input& input, std::string_view text,
                                       const WorkerLimits& limits);

}  // namespace kv::audit
