// Trusted installations: a trust file of "FINGERPRINT [TOKENS] label" lines
// and the fingerprints given with --expect-fingerprint, and the decision
// whether a certificate's key is trusted for that certificate.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audit/error.h"
#include "audit/policy.h"
#include "audit/record.h"

namespace kv::audit {

// A date or date-time of a trust line, as read and as written there.
struct TrustTime {
  When when;
  std::string text;  // as written in the trust file (it read as a date, so it is inert)
};

struct TrustEntry {
  std::string fingerprint;  // as written
  std::string label;        // empty for an --expect-fingerprint entry
  std::int64_t line = 0;    // in the trust file; 0 for --expect-fingerprint

  // The window of signed completion times the key is trusted for, each end
  // included; a date is a whole day in UTC. Read from the signed `timeField`.
  std::optional<TrustTime> signedFrom, signedUntil;
  std::string timeField = std::string(kDefaultTimeField);
  // From this instant on, the key is trusted only for files whose bytes the
  // register had already seen.
  std::optional<TrustTime> revoked;

  static constexpr std::string_view kDefaultTimeField = "wipeCompleted";
};

// One entry a line: a fingerprint of 64 hexadecimal digits, in groups or not
// (read as kavelorne-verify reads --expect-fingerprint: case and fullwidth
// forms do not matter), then white space, then optional tokens separated by
// white space (signed-from=DATE, signed-until=DATE, revoked=DATETIME with its
// zone, time-field=NAME), then a label, which is the rest of the line without
// surrounding white space. A word whose part before its first "=" is a
// non-empty run of ASCII letters, digits and "-" is a token, so a label
// cannot begin with one. "#" begins a comment line; blank lines are skipped.
// Refused, naming the line: a fingerprint that is not 64 digits or is
// followed by no label, a fingerprint listed twice, an unknown or repeated
// token, a date or date-time that does not read (a revocation without a time
// and zone included), a window that ends before it begins, and a line that is
// not UTF-8. A UTF-8 byte-order mark at the start of the file is dropped.
std::variant<std::vector<TrustEntry>, Error> parseTrustFile(std::string_view text);

// Whether `text` is one fingerprint as a trust line or --expect-fingerprint
// gives it: 64 hexadecimal digits (case and fullwidth forms do not matter) in
// groups separated by spaces or tabs, and nothing else.
bool isFingerprint(std::string_view text);

// The first entry whose fingerprint matches `documentFingerprint` as
// kavelorne-verify compares fingerprints, or nullptr.
const TrustEntry* findTrusted(const std::vector<TrustEntry>& entries,
                              std::string_view documentFingerprint);

// What a register can say about when it first had a file's exact bytes. The
// times are the register's own clock (UTC, "2026-07-03T10:12:07Z"), never a
// document's.
struct Witness {
  // When a run before this one had the bytes with this SHA-256 (hex), or
  // absent when none did.
  std::function<std::optional<std::string>(const std::string& sha256)> firstSeen;
  // Now: the time this run witnesses a file no earlier run had.
  std::function<std::string()> now;
};

struct TrustDecision {
  Trust trust = Trust::kNotAsked;
  const TrustEntry* entry = nullptr;  // the entry of the key, trusted or not
  // Why, when the entry's validity decided: "signed 2026-07-03, after the
  // key's signed-until 2026-06-30", "key revoked ...; first seen by this
  // register ...", or "first seen by this register ..., before the key was
  // revoked". Empty for a key on no entry or on an entry without validity.
  std::string reason;
};

// Whether `record`'s key is trusted for it, from the trust list, its
// fingerprint, its signed values (used only when its signature verified), its
// file's SHA-256 and `witness` (null without a register: then nothing signed
// by a revoked key is trusted). A file no earlier run had is witnessed by
// this run, at witness->now(). Reads no other part of the record, so a merge
// can judge a record again under another list.
TrustDecision decideTrust(const std::vector<TrustEntry>& entries, const CertificateRecord& record,
                          const Witness* witness);

}  // namespace kv::audit
