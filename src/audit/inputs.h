// The files of a batch: PATH arguments expanded into certificates, and the
// shard of them this run keeps.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audit/record.h"

namespace kv::audit {

// Why the batch cannot start, for one "error: " line (already shown()).
struct InputError {
  std::string message;
};

// Each PATH that is a folder is searched recursively for regular files whose
// name ends in ".pdf" in any case; symbolic links to folders are not followed,
// so a link cannot make the walk loop or leave the tree. Any other PATH is
// taken as a certificate as it is (a non-PDF file becomes a row that says
// so). "-" reads paths from `list` (lines, or NUL-separated when
// `nulSeparated`), each taken as a PATH of its own. Within a folder, files
// come in byte order of their relative paths; a path found twice is kept
// once. An error for a PATH that does not exist, a folder (or subfolder)
// that cannot be read, and a list of lines that holds a NUL byte.
std::variant<std::vector<Input>, InputError> collectInputs(const std::vector<std::string>& paths,
                                                           std::istream& list, bool nulSeparated);

// A stable 64-bit hash (FNV-1a) of the bytes of `text`.
std::uint64_t stableHash(std::string_view text);

// The inputs of part `k` of `n` (1 <= k <= n), chosen by the hash of the
// relative path, so the same file lands in the same part on every machine.
std::vector<Input> shardOf(std::vector<Input> inputs, int k, int n);

}  // namespace kv::audit
