// Outputs that must not be inputs: opening an output empties it, so one that
// is the same file as a certificate, a rule file, the register or another
// output would destroy what the batch reads or has written.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audit/inputs.h"
#include "audit/record.h"
#include "platform/file_identity.h"

namespace kv::audit {

// A file the batch reads or writes, with what it is to the batch ("the CSV
// file"), for messages.
struct NamedFile {
  std::string what;
  std::string path;
};

// The refusal ("the CSV file 'a' is the same file as the certificate 'b'.")
// when an output that exists is the same file, through any link, as one of
// `readFiles` (trust file, inventory, policy) or `inputs`; absent otherwise.
// Only regular files count: a device or a FIFO cannot be destroyed. One look
// at each input and nothing kept per input, whatever the size of the batch.
// `standardOutput` is the file standard output was sent to, when it is one
// (a shell's "> FILE" has emptied it already; ">> FILE" would add to it).
std::optional<std::string> outputThatIsAnInput(const std::vector<NamedFile>& outputs,
                                               std::optional<files::FileIdentity> standardOutput,
                                               const std::vector<NamedFile>& readFiles,
                                               const InputList& inputs);

// The outputs opened so far, so that a later one that names the same file
// (the register included, which would be emptied) is refused.
class OpenedOutputs {
 public:
  // The refusal when `output` is the same file as one noted before; asked
  // before opening it.
  std::optional<std::string> clash(const NamedFile& output) const;
  // Once `output` is open (and so exists).
  void note(const NamedFile& output);

 private:
  std::vector<std::pair<NamedFile, files::FileIdentity>> opened_;
};

}  // namespace kv::audit
