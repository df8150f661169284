#include "audit/check_register.h"

#include <variant>

#include "audit/command_line.h"
#include "audit/exit_status.h"
#include "audit/register_chain.h"
#include "outcome/shown.h"

namespace kv::audit {

namespace {

std::string runs(std::int64_t n) { return std::to_string(n) + (n == 1 ? " run" : " runs"); }

// What the check found, as lines for standard output, and the exit status.
int report(const chain::Check& check, const CheckRegisterOptions& options, std::ostream& out) {
  if (check.brokenRun) {
    out << "The chain does not hold from run " << *check.brokenRun << ": " << check.problem
        << ".\n";
    return toInt(BatchExit::kAltered);
  }
  if (check.links == 0) {
    out << "The register has no chain yet: its " << runs(check.runsBefore)
        << " were written before it kept one. The chain begins with the next run.\n";
  } else {
    out << "The chain holds: " << check.links << (check.links == 1 ? " link" : " links")
        << ", covering every run from run " << *check.firstRun << " on.\n";
    if (check.runsBefore > 0) {
      out << "The " << runs(check.runsBefore) << " before run " << *check.firstRun
          << " were written before the register kept a chain and are not covered.\n";
    }
    if (check.unfinished > 0) {
      out << runs(check.unfinished)
          << " never finished; the groups of records they committed are covered.\n";
    }
    out << "Head: " << check.head << "\n";
  }
  if (!options.head) return toInt(BatchExit::kPassed);
  if (*options.head == check.head) {
    out << "The chain ends in the head given.\n";
    return toInt(BatchExit::kPassed);
  }
  out << "The chain does not end in the head given (" << *options.head << ")";
  for (std::size_t i = 0; i < check.heads.size(); ++i) {
    if (check.heads[i].first == *options.head) {
      const std::size_t after = check.heads.size() - 1 - i;
      out << ": that is its head after a link of run " << check.heads[i].second << ", and " << after
          << (after == 1 ? " link follows" : " links follow") << ".\n";
      return toInt(BatchExit::kAltered);
    }
  }
  out << ": no link of it has that head (a run was removed, or the chain was written "
         "anew).\n";
  return toInt(BatchExit::kAltered);
}

}  // namespace

int runCheckRegister(const std::vector<std::string>& args, const AuditEnvironment& env) {
  auto parsed = parseCheckRegisterCommandLine(args);
  if (auto* end = std::get_if<CommandLineEnd>(&parsed)) {
    env.out << end->out;
    env.err << end->err;
    return end->exitCode;
  }
  const CheckRegisterOptions& options = std::get<CheckRegisterOptions>(parsed);
  auto checked = chain::checkRegister(options.registerFile);
  if (auto* message = std::get_if<std::string>(&checked)) {
    env.err << "error: cannot check the register '" << outcome::shown(options.registerFile)
            << "': " << *message << ".\n";
    return toInt(BatchExit::kNotRun);
  }
  const int code = report(std::get<chain::Check>(checked), options, env.out);
  if (std::optional<std::string> reason = env.out.check()) {
    env.err << "error: cannot write standard output: " << *reason << ".\n";
    return toInt(BatchExit::kOutputNotWritten);
  }
  return code;
}

}  // namespace kv::audit
