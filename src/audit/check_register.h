// kavelorne-audit check-register: the chain of a register, recomputed.
#pragma once

#include <string>
#include <vector>

#include "audit/audit_run.h"

namespace kv::audit {

// `args` begins with "check-register". Prints what was found on `env.out`;
// returns 0 when the chain holds (and ends in the --head given), 1 when a
// link does not hold or it ends elsewhere, 2 for a command line not
// understood, 3 with one "error: " line when the file cannot be read as a
// register.
int runCheckRegister(const std::vector<std::string>& args, const AuditEnvironment& env);

}  // namespace kv::audit
