// A verification in the helper process: what the caller sends (the
// helper's command line, and the certificate's bytes as its descriptor 3),
// what the helper does with it, and what comes back.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "lib/verification_message.h"
#include "platform/json_value.h"
#include "run/verify.h"

namespace kv::lib {

struct IsolatedCall {
  std::string helper;     // the executable
  std::string shownPath;  // the path to open, or the name of the bytes
  int bytesFd = -1;       // a file of the bytes, or -1 to open shownPath
  InkMode ink = InkMode::kOff;
  int timeoutSeconds = 60;
  std::int64_t maxMemoryMb = 2048;
};

// Runs the call's verification in a new helper process and returns its
// message (verificationMessage's object), or why there is none, as the batch
// says it of a worker: "exceeded the time limit of N s", "exceeded the memory
// limit of N MB", "crashed (signal N)", "ended without a result (exit status
// N)", "could not start the helper 'PATH': REASON", "sent a result that is
// not a verification". The caller's process is never at risk.
std::variant<json::Value, std::string> runIsolated(const IsolatedCall& call);

// The helper's main: reads the call from `args` (without the program's
// name), becomes a worker under its limits, verifies through `openPdf` and
// writes the message on standard output. Exit status 0 when written, 2 for a
// command line it does not take, 71 when the output cannot be written.
int isolateMain(const std::vector<std::string>& args, const run::PdfOpener& openPdf);

}  // namespace kv::lib
