// A font setup that is not the project's, to run a drawing under and show
// that it changes nothing: a fontconfig configuration of the kind a machine
// or a user may have, with a font of its own (a copy of DejaVu Serif under
// another name), the machine's font folder, and a rule that sends every
// family to DejaVu Serif. Poppler asking the process's configuration would
// draw Courier, Helvetica and the rest in that serif.
//
//   RunResult r = runProgram("/usr/bin/env", withDecoyFonts(dir, {binary, args...}));
#pragma once

#include <string>
#include <vector>

namespace kv::testing {

// Writes the decoy setup under `dir` (an existing folder of the test's) and
// returns `command` preceded by the environment assignments that point a
// process at it (FONTCONFIG_FILE, FONTCONFIG_PATH, HOME and the XDG folders),
// as arguments for /usr/bin/env.
std::vector<std::string> withDecoyFonts(const std::string& dir,
                                        const std::vector<std::string>& command);

}  // namespace kv::testing
