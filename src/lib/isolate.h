// A verification in the helper process: what the caller sends (the
// helper's command line, and the certificate's bytes as its descriptor 3),
// what the helper does with it, and what comes back.
#pragma once

#include <cstdint>
#include <functional>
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

// Runs the call's verification in a worker of the helper (a server started
// once and again whenever it has died, which forks one worker per call) and
// returns its message (verificationMessage's object), or why there is none,
// as the batch says it of a worker: "exceeded the time limit of N s",
// "exceeded the memory limit of N MB", "crashed (signal N)", "ended without
// a result (exit status N)", "could not start the helper 'PATH': REASON",
// "sent a result that is not a verification". The caller's process is never
// at risk.
std::variant<json::Value, std::string> runIsolated(const IsolatedCall& call);

// Called in the worker, under its limits, before the verification, with the
// name the caller gave; tests make the worker misbehave here.
using BeforeVerifying = std::function<void(const std::string& shownPath)>;

// The helper's main: with "--serve" (and nothing else) it serves the
// library's calls until the library lets go of it, each in a worker held to
// the call's limits that verifies through `openPdf` and sends the message
// back. Exit status 0 when the library let go, 2 for another command line.
int isolateMain(const std::vector<std::string>& args, const run::PdfOpener& openPdf,
                const BeforeVerifying& beforeVerifying = {});

}  // namespace kv::lib
