/*
 * Turns the arguments into options in one left-to-right pass, giving up at the first argument it
 * cannot place.
 */
#include "run/command_line.h"

namespace kv::run {

std::optional<RunOptions> parseCommandLine(const std::vector<std::string>& args) {
  RunOptions options;
  bool havePath = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--expect-fingerprint") {
      if (i + 1 == args.size()) return std::nullopt;
      // Stepping `i` over the value keeps it from being read as a flag or a path, even when it
      // starts with '-'.
      options.expectedFingerprint = args[++i];
    } else if (arg == "--show-page-text") {
      options.showPageText = true;
    } else if (!arg.empty() && arg[0] == '-') {
      return std::nullopt;
    } else if (havePath) {
      return std::nullopt;
    } else {
      options.certificatePath = arg;
      havePath = true;
    }
  }
  if (!havePath) return std::nullopt;
  return options;
}

}  // namespace kv::run
