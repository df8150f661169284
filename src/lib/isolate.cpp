/*
 * Runs a verification in a separate helper process under a time and a memory limit, and holds both
 * ends of that exchange. On the library's side, runIsolated writes the call as arguments, has a
 * worker run it and turns the worker's end into either a JSON message or a piece of an error
 * sentence. On the helper's side, isolateMain serves such requests, and work reads the arguments
 * back and returns the message as text. The argument layout is shared by both ends and must change
 * in both together.
 */
#include "lib/isolate.h"

#include <optional>

#include "outcome/shown.h"
#include "platform/process.h"
#include "platform/warm_up.h"

namespace kv::lib {
namespace {

// A worker's arguments: [--ink | --ink=ocr] (--path PATH | --bytes-named
// NAME). Only the library writes them.
std::vector<std::string> workerArgs(const IsolatedCall& call) {
  // An OCR call on bytes named a.pdf gives --ink=ocr --bytes-named a.pdf. The name or path comes
  // last, behind its own flag, so one that itself begins with dashes is not taken for an option.
  std::vector<std::string> args;
  if (call.ink == InkMode::kDrawing) args.emplace_back("--ink");
  if (call.ink == InkMode::kOcr) args.emplace_back("--ink=ocr");
  args.emplace_back(call.bytesFd >= 0 ? "--bytes-named" : "--path");
  args.push_back(call.shownPath);
  return args;
}

// The message for one call, in the worker; a call it cannot read has no
// verification, which the caller reports.
std::string work(const std::vector<std::string>& args, int fd, const run::PdfOpener& openPdf,
                 const BeforeVerifying& beforeVerifying) {
  InkMode ink = InkMode::kOff;
  std::size_t at = 0;
  if (at < args.size() && (args[at] == "--ink" || args[at] == "--ink=ocr")) {
    ink = args[at] == "--ink" ? InkMode::kDrawing : InkMode::kOcr;
    ++at;
  }
  // Exactly a flag and its value must be left. The "{}" sent otherwise parses as an object without
  // a verification, which runIsolated reports as an error.
  if (at + 2 != args.size()) return "{}";
  const bool bytes = args[at] == "--bytes-named";
  if (!bytes && args[at] != "--path") return "{}";
  if (bytes && fd < 0) return "{}";
  const std::string& shown = args[at + 1];
  if (beforeVerifying) beforeVerifying(shown);
  // For bytes the shown name is only a label; the document is opened through the descriptor passed
  // along.
  const std::string open = bytes ? process::pathOfDescriptor(fd) : shown;
  return json::write(verificationMessage(shown, open, ink, openPdf));
}

}  // namespace

std::variant<json::Value, std::string> runIsolated(const IsolatedCall& call) {
  process::WorkerRequest request;
  request.args = workerArgs(call);
  request.passedFd = call.bytesFd;
  request.timeoutSeconds = call.timeoutSeconds;
  // Megabytes to bytes: 2048 becomes 2,147,483,648. The cast comes first so that the shift is done
  // in 64 bits.
  request.addressSpaceBytes = static_cast<std::uint64_t>(call.maxMemoryMb) << 20;
  process::ChildEnd end = process::runInWorkerServer(call.helper, request);
  using How = process::ChildEnd::How;
  switch (end.how) {
    case How::kTimedOut:
      return "exceeded the time limit of " + std::to_string(call.timeoutSeconds) + " s";
    case How::kOutOfMemory:
      return "exceeded the memory limit of " + std::to_string(call.maxMemoryMb) + " MB";
    case How::kSignalled:
      return "crashed (signal " + std::to_string(end.code) + ")";
    case How::kExited:
      return "ended without a result (exit status " + std::to_string(end.code) + ")";
    case How::kNotStarted:
      return "could not start the helper '" + outcome::shown(call.helper) + "': " + end.output;
    case How::kFinished:
      break;
  }
  std::optional<json::Value> message = json::parse(end.output, 512);
  // finish relies on this test, as it dereferences the verification without one of its own.
  if (!message || message->kind() != json::Value::Kind::kObject ||
      message->find("verification") == nullptr ||
      message->find("verification")->kind() != json::Value::Kind::kObject) {
    return std::string("sent a result that is not a verification");
  }
  // The verifier's own out-of-memory ending, in the worker, is the limit met.
  if (const json::Value* fatal = message->find("verification")->find("fatal");
      fatal != nullptr && !fatal->isNull() &&
      fatal->findString("message") == run::outOfMemoryMessage(call.shownPath)) {
    // Worded as for kOutOfMemory above, so the caller sees one error whichever way the limit was
    // hit.
    return "exceeded the memory limit of " + std::to_string(call.maxMemoryMb) + " MB";
  }
  return std::move(*message);
}

int isolateMain(const std::vector<std::string>& args, const run::PdfOpener& openPdf,
                const BeforeVerifying& beforeVerifying) {
  if (args != std::vector<std::string>{"--serve"}) return 2;
  // Started once here, so that no worker pays for it.
  platform::startLibraries();
  return process::serveWorkers([&](const std::vector<std::string>& request, int fd) {
    return work(request, fd, openPdf, beforeVerifying);
  });
}

}  // namespace kv::lib
