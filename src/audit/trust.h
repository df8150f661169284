// Trusted installations: a trust file of "FINGERPRINT  label" lines and the
// fingerprints given with --expect-fingerprint.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audit/error.h"
namespace kv::audit {

struct TrustEntry {
  std::string fingerprint;  // as written
  std::string label;        // empty for an --expect-fingerprint entry
  std::int64_t line = 0;    // in the trust file; 0 for --expect-fingerprint
};


// One entry a line: a fingerprint of 64 hexadecimal digits, in groups or not
// (read as kavelorne-verify reads --expect-fingerprint: case and fullwidth
// forms do not matter), then white space and a label, which is the rest of
// the line without surrounding white space. "#" begins a comment line; blank
// lines are skipped. Refused: a line whose fingerprint is not 64 digits or
// is followed by no label, a fingerprint listed twice, and a line that is not
// UTF-8. A UTF-8 byte-order mark at the start of the file is dropped.
std::variant<std::vector<TrustEntry>, Error> parseTrustFile(std::string_view text);

// Whether `text` is one fingerprint as a trust line or --expect-fingerprint
// gives it: 64 hexadecimal digits (case and fullwidth forms do not matter) in
// groups separated by spaces or tabs, and nothing else.
bool isFingerprint(std::string_view text);

// The first entry whose fingerprint matches `documentFingerprint` as
// kavelorne-verify compares fingerprints, or nullptr.
const TrustEntry* findTrusted(const std::vector<TrustEntry>& entries,
                              std::string_view documentFingerprint);

}  // namespace kv::audit
