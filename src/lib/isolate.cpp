#include "lib/isolate.h"

#include <cstdio>
#include <optional>

#include "outcome/shown.h"
#include "platform/process.h"

namespace kv::lib {
namespace {

// The descriptor the bytes arrive on in the helper.
constexpr int kBytesFd = 3;

// The helper's command line: --max-memory-mb N [--ink | --ink=ocr]
// (--path PATH | --bytes-named NAME). Only the library writes it.
std::vector<std::string> helperArgs(const IsolatedCall& call) {
  std::vector<std::string> args{"kavelorne-isolate", "--max-memory-mb",
                                std::to_string(call.maxMemoryMb)};
  if (call.ink == InkMode::kDrawing) args.emplace_back("--ink");
  if (call.ink == InkMode::kOcr) args.emplace_back("--ink=ocr");
  args.emplace_back(call.bytesFd >= 0 ? "--bytes-named" : "--path");
  args.push_back(call.shownPath);
  return args;
}

std::optional<std::int64_t> parseCount(const std::string& text) {
  if (text.empty() || text.size() > 12) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::variant<json::Value, std::string> runIsolated(const IsolatedCall& call) {
  process::ChildEnd end =
      process::runProgram(call.helper, helperArgs(call), call.bytesFd, call.timeoutSeconds);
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
  if (!message || message->kind() != json::Value::Kind::kObject ||
      message->find("verification") == nullptr ||
      message->find("verification")->kind() != json::Value::Kind::kObject) {
    return std::string("sent a result that is not a verification");
  }
  // The verifier's own out-of-memory ending, in the helper, is the limit met.
  if (const json::Value* fatal = message->find("verification")->find("fatal");
      fatal != nullptr && !fatal->isNull() &&
      fatal->findString("message") == run::outOfMemoryMessage(call.shownPath)) {
    return "exceeded the memory limit of " + std::to_string(call.maxMemoryMb) + " MB";
  }
  return std::move(*message);
}

int isolateMain(const std::vector<std::string>& args, const run::PdfOpener& openPdf) {
  std::optional<std::int64_t> maxMemoryMb;
  InkMode ink = InkMode::kOff;
  std::optional<std::string> path;
  std::optional<std::string> bytesName;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    const bool hasValue = i + 1 < args.size();
    if (arg == "--max-memory-mb" && hasValue) {
      maxMemoryMb = parseCount(args[++i]);
      if (!maxMemoryMb) return 2;
    } else if (arg == "--ink") {
      ink = InkMode::kDrawing;
    } else if (arg == "--ink=ocr") {
      ink = InkMode::kOcr;
    } else if (arg == "--path" && hasValue) {
      path = args[++i];
    } else if (arg == "--bytes-named" && hasValue) {
      bytesName = args[++i];
    } else {
      return 2;
    }
  }
  if (!maxMemoryMb || path.has_value() == bytesName.has_value()) return 2;
  process::becomeWorker(static_cast<std::uint64_t>(*maxMemoryMb) << 20);
  const std::string shown = path ? *path : *bytesName;
  const std::string open = path ? *path : process::pathOfDescriptor(kBytesFd);
  const std::string text = json::write(verificationMessage(shown, open, ink, openPdf));
  const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() &&
                       std::fflush(stdout) == 0;
  return written ? 0 : 71;
}

}  // namespace kv::lib
