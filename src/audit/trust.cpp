/*
 * Reads a list of fingerprints with optional validity tokens, and decides from it whether the key
 * of a certificate is trusted for that certificate. parseTrustFile builds the entries in file
 * order and stops at the first refusal, with readToken filling in the times and the field name.
 * decideTrust finds the entry of the record's key, places the signed time in the entry's window,
 * and only then weighs a revocation against the time the register first had the file. No state is
 * kept between calls.
 */
#include "audit/trust.h"

#include <cstdio>

#include "audit/text_lines.h"
#include "crypto/digest.h"
#include "outcome/shown.h"
#include "platform/unicode.h"

namespace kv::audit {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool isTokenKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The key of a word that is a token ("revoked" of "revoked=..."), or absent.
std::optional<std::string_view> tokenKey(std::string_view word) {
  // Only the first "=" splits the word: time-field=a=b has the key time-field and the value a=b. A
  // word such as "=x" or "R&D=1" is no token, so it begins the label.
  const std::size_t equals = word.find('=');
  if (equals == 0 || equals == std::string_view::npos) return std::nullopt;
  const std::string_view key = word.substr(0, equals);
  for (char c : key) {
    if (!isTokenKeyChar(c)) return std::nullopt;
  }
  return key;
}

// Reads one token into `entry`; the refusal's text otherwise.
std::optional<std::string> readToken(std::string_view key, std::string_view value,
                                     TrustEntry& entry, bool& fieldSet) {
  const auto quoted = [](std::string_view text) { return "'" + outcome::shown(text) + "'"; };
  // Points at the slot the key names, so the three time tokens share one check for repeats and one
  // parse. It stays null for time-field= and for unknown keys.
  std::optional<TrustTime>* time = nullptr;
  if (key == "signed-from") time = &entry.signedFrom;
  if (key == "signed-until") time = &entry.signedUntil;
  if (key == "revoked") time = &entry.revoked;
  if (key == "time-field") {
    // timeField has a default, so its value cannot show whether the token was given; the caller
    // keeps this flag for the whole line.
    if (fieldSet) return std::string("time-field= is given twice");
    if (value.empty()) return std::string("time-field= needs the name of a signed field");
    fieldSet = true;
    entry.timeField = std::string(value);
    return std::nullopt;
  }
  const std::string name = std::string(key) + "=";
  if (time == nullptr) {
    return "unknown token " + quoted(name) +
           " (a token is signed-from=, signed-until=, revoked= or time-field=; a label cannot "
           "begin with a word such as this one)";
  }
  if (*time) return name + " is given twice";
  std::optional<When> when = readWhen(value);
  // A revocation is compared as an instant, so a date alone is refused here, while the two ends of
  // the window may be whole days.
  if (!when || (key == "revoked" && when->dateOnly)) {
    return name + (key == "revoked" ? " needs a date-time with its time zone" : " needs a date") +
           " such as " +
           (key == "revoked"
                ? "2026-06-01T00:00Z or 2026-06-01T02:00+02:00"
                : "2026-06-30 or a date-time with its zone such as 2026-06-30T18:00Z") +
           ", not " + quoted(value);
  }
  *time = TrustTime{*when, std::string(value)};
  return std::nullopt;
}

// Counts characters, not bytes: a fullwidth digit takes three bytes in UTF-8 but is one digit of
// the 64.
std::size_t scalarCount(std::string_view text) { return unicode::toScalars(text).size(); }

// A token belongs to the fingerprint when the comparison form keeps all of it.
bool isFingerprintToken(std::string_view token) {
  return crypto::normalizeFingerprint(token) == unicode::toUpperFull(token);
}

// "2026-07-03" of a day since 1970-01-01.
std::string dayText(std::int64_t day) {
  // The inverse of the policy's day count, on the proleptic Gregorian calendar.
  const std::int64_t z = day + 719468;
  // An era is 400 years, or 146097 days, counted from 1 March so that a leap day falls at the end
  // of its year. The adjustment for negative z makes the division round down.
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  // Month 0 is March, so 10 and 11 are January and February and belong to the next calendar year.
  // Day 0 gives era 4, yoe 369, doy 306 and mp 10, which is 1970-01-01.
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t y = yoe + era * 400 + (m <= 2);
  char text[80];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d));
  return text;
}

// "2026-07-03T10:12:07Z" (with ".5" and so on when the instant has a fraction).
std::string instantText(const Instant& instant) {
  const std::int64_t day = dayOf(instant.seconds);
  // The seconds within the day: 36727 prints as T10:12:07.
  const std::int64_t second = instant.seconds - day * 86400;
  char time[80];
  std::snprintf(time, sizeof time, "T%02lld:%02lld:%02lld", static_cast<long long>(second / 3600),
                static_cast<long long>(second / 60 % 60), static_cast<long long>(second % 60));
  return dayText(day) + time + (instant.fraction.empty() ? "" : "." + instant.fraction) + "Z";
}

std::optional<std::string> signedValue(const CertificateRecord& record, std::string_view field) {
  // Without a verified signature the manifest proves nothing about the signer, so its values count
  // as missing and a key with a window is then refused.
  if (!record.signatureVerified) return std::nullopt;
  for (const auto& [key, value] : record.manifest) {
    if (key == field) return value;
  }
  return std::nullopt;
}

// Why the signed completion time is outside the entry's window, or absent
// when it is inside. A bound written as a date compares whole days in UTC.
std::optional<std::string> outsideWindow(const TrustEntry& entry, const CertificateRecord& record) {
  // An entry without a window never asks for the signed time, so a record that lacks the field is
  // not refused for it.
  if (!entry.signedFrom && !entry.signedUntil) return std::nullopt;
  const std::string field = outcome::shown(entry.timeField);
  const std::optional<std::string> value = signedValue(record, entry.timeField);
  if (!value) {
    return "no signed " + field + " to place in the key's window";
  }
  const std::optional<When> when = readWhen(*value);
  // A date alone cannot be placed against a bound with a time of day.
  if (!when) {
    return "the signed " + field +
           " is neither a date nor a date-time with its zone, so it cannot be placed in the "
           "key's window";
  }
  const auto compare = [&](const TrustTime& bound) {
    // Signed at 2026-06-30T18:00Z against signed-until=2026-06-30, both days are equal and the
    // result is 0, which is inside; a signature on the next day gives 1.
    if (bound.when.dateOnly) {
      const std::int64_t day = dayOf(when->instant.seconds);
      const std::int64_t boundDay = dayOf(bound.when.instant.seconds);
      return (day > boundDay) - (day < boundDay);
    }
    if (when->dateOnly) return 0;  // undecided: refused below
    return compareInstants(when->instant, bound.when.instant);
  };
  const auto signedText = [&](const TrustTime& bound) {
    return bound.when.dateOnly ? dayText(dayOf(when->instant.seconds)) : instantText(when->instant);
  };
  // Must run before the comparisons below: compare returns 0 for such a pair, and 0 would pass as
  // inside the window.
  for (const TrustTime* bound : {entry.signedFrom ? &*entry.signedFrom : nullptr,
                                 entry.signedUntil ? &*entry.signedUntil : nullptr}) {
    if (bound != nullptr && !bound->when.dateOnly && when->dateOnly) {
      return "the signed " + field + " is a date without a time, so it cannot be placed against " +
             "the key's window of date-times";
    }
  }
  if (entry.signedFrom && compare(*entry.signedFrom) < 0) {
    return "signed " + signedText(*entry.signedFrom) + ", before the key's signed-from " +
           entry.signedFrom->text;
  }
  if (entry.signedUntil && compare(*entry.signedUntil) > 0) {
    return "signed " + signedText(*entry.signedUntil) + ", after the key's signed-until " +
           entry.signedUntil->text;
  }
  return std::nullopt;
}

}  // namespace

bool isFingerprint(std::string_view text) {
  std::size_t digits = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    while (at < text.size() && isBlank(text[at])) ++at;
    std::size_t end = at;
    while (end < text.size() && !isBlank(text[end])) ++end;
    const std::string_view token = text.substr(at, end - at);
    // Blanks at the end of the text leave an empty token, which is skipped.
    if (!token.empty()) {
      if (!isFingerprintToken(token)) return false;
      digits += scalarCount(token);
    }
    at = end;
  }
  // Sixteen groups of four and one run of 64 both reach the count. The round trip through scalars
  // turns away text that is not well-formed UTF-8.
  return digits == 64 && unicode::toUtf8(unicode::toScalars(text)) == text;
}

std::variant<std::vector<TrustEntry>, Error> parseTrustFile(std::string_view text) {
  std::vector<TrustEntry> entries;
  // The whole text is checked first, so a bad byte on a later line is reported ahead of any other
  // fault on an earlier one.
  if (std::optional<std::int64_t> line = firstLineNotUtf8(text)) {
    return Error{*line, "this line is not UTF-8 text"};
  }
  // Editors on some systems begin a UTF-8 file with a byte-order mark. It
  // says nothing about a fingerprint, and the inventory drops it too.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::int64_t lineNumber = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Moved on before any continue, so skipped lines still advance the loop and still count in the
    // line numbers that errors name.
    start = end + 1;
    ++lineNumber;
    // Files with CRLF line ends would otherwise keep the carriage return at the end of the label.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::size_t at = 0;
    while (at < line.size() && isBlank(line[at])) ++at;
    if (at == line.size() || line[at] == '#') continue;

    // Fingerprint tokens until 64 digits are read.
    std::string fingerprint;
    std::size_t digits = 0;
    // Stopping at 64 digits keeps a label such as "Bad" from being read as more of the
    // fingerprint. A last group that overshoots, say 60 digits and then 8, makes 68 and is refused
    // below.
    while (digits < 64 && at < line.size()) {
      std::size_t tokenEnd = at;
      while (tokenEnd < line.size() && !isBlank(line[tokenEnd])) ++tokenEnd;
      const std::string_view token = line.substr(at, tokenEnd - at);
      if (!isFingerprintToken(token)) break;
      if (!fingerprint.empty()) fingerprint.push_back(' ');
      fingerprint.append(token);
      digits += scalarCount(token);
      at = tokenEnd;
      while (at < line.size() && isBlank(line[at])) ++at;
    }
    if (digits != 64) {
      return Error{lineNumber, "a fingerprint of 64 hexadecimal digits was expected"};
    }
    TrustEntry entry;
    entry.fingerprint = fingerprint;
    entry.line = lineNumber;
    bool fieldSet = false;
    for (;;) {
      std::size_t wordEnd = at;
      while (wordEnd < line.size() && !isBlank(line[wordEnd])) ++wordEnd;
      const std::string_view word = line.substr(at, wordEnd - at);
      const std::optional<std::string_view> key = tokenKey(word);
      // The first word that is no token ends the tokens, and so does the empty word at the end of
      // the line. Anything later that looks like a token is part of the label.
      if (!key) break;
      if (auto refusal = readToken(*key, word.substr(key->size() + 1), entry, fieldSet)) {
        return Error{lineNumber, *refusal};
      }
      at = wordEnd;
      while (at < line.size() && isBlank(line[at])) ++at;
    }
    if (entry.signedFrom && entry.signedUntil) {
      // Compared as the window compares a signed time: a date is its whole day.
      const When& from = entry.signedFrom->when;
      const When& until = entry.signedUntil->when;
      // If either end is a date, only days are compared: from 2026-06-30T18:00Z until 2026-06-30
      // is accepted, but until 2026-06-30T12:00Z is refused.
      const bool empty = from.dateOnly || until.dateOnly
                             ? dayOf(from.instant.seconds) > dayOf(until.instant.seconds)
                             : compareInstants(from.instant, until.instant) > 0;
      if (empty) return Error{lineNumber, "signed-from= is after signed-until="};
    }
    std::string_view label = line.substr(at);
    while (!label.empty() && isBlank(label.back())) label.remove_suffix(1);
    if (label.empty()) return Error{lineNumber, "the fingerprint has no label after it"};
    // Uses the same comparison as findTrusted, which returns the first match: a second entry for a
    // key would never be reached, and its window or revocation would have no effect.
    for (const TrustEntry& earlier : entries) {
      if (crypto::fingerprintsMatch(earlier.fingerprint, fingerprint)) {
        return Error{lineNumber,
                          "this fingerprint is already on line " + std::to_string(earlier.line)};
      }
    }
    entry.label = std::string(label);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The pointer refers into `entries`, and decideTrust passes it on in its decision, so the vector
// must outlive both and stay unchanged.
const TrustEntry* findTrusted(const std::vector<TrustEntry>& entries,
                              std::string_view documentFingerprint) {
  for (const TrustEntry& entry : entries) {
    if (crypto::fingerprintsMatch(entry.fingerprint, documentFingerprint)) return &entry;
  }
  return nullptr;
}

}  // namespace kv::audit

namespace kv::audit {

TrustDecision decideTrust(const std::vector<TrustEntry>& entries, const CertificateRecord& record,
                          const Witness* witness) {
  TrustDecision decision;
  decision.entry = record.fingerprint ? findTrusted(entries, *record.fingerprint) : nullptr;
  decision.trust = decision.entry ? Trust::kTrusted : Trust::kNotTrusted;
  if (!decision.entry) return decision;
  const TrustEntry& entry = *decision.entry;
  // Comes before the revocation, so an early sighting by the register cannot make up for a signed
  // time outside the window.
  if (std::optional<std::string> outside = outsideWindow(entry, record)) {
    decision.trust = Trust::kNotTrusted;
    decision.reason = std::move(*outside);
    return decision;
  }
  if (!entry.revoked) return decision;

  // The signed time is the signer's word, and whoever stole the key writes
  // any date he likes: only a witness that had these very bytes before the
  // revocation vouches for them. The witness is the register, with its own
  // clock; this run counts too, at the time it judges.
  const std::string revoked = "key revoked " + entry.revoked->text;
  // From here on the answer is no unless the one branch below that finds an early enough sighting
  // turns it back.
  decision.trust = Trust::kNotTrusted;
  if (witness == nullptr) {
    decision.reason = revoked + "; without a register nothing it signed is trusted";
    return decision;
  }
  if (!record.fileSha256) {
    decision.reason = revoked + "; the file's bytes were not read, so no register saw them";
    return decision;
  }
  std::optional<std::string> seen = witness->firstSeen(*record.fileSha256);
  const bool inThisRun = !seen;
  // A file that no earlier run had is judged at the present time, so it passes only while the
  // revocation still lies ahead.
  if (!seen) seen = witness->now();
  const std::string shownSeen = outcome::shown(*seen);
  const std::optional<When> when = readWhen(*seen);
  // Strictly before: with revoked=2026-06-01T00:00Z, a sighting at 2026-05-31T23:59:59Z is trusted
  // and one at 2026-06-01T00:00:00Z is not. A sighting that does not read as a date-time is
  // refused too.
  if (when && !when->dateOnly && compareInstants(when->instant, entry.revoked->when.instant) < 0) {
    decision.trust = Trust::kTrusted;
    decision.reason = "first seen by this register " + shownSeen +
                      (inThisRun ? " (in this run)" : "") + ", before the key was revoked";
    return decision;
  }
  decision.reason =
      revoked + "; first seen by this register " + shownSeen + (inThisRun ? " (in this run)" : "");
  return decision;
}

}  // namespace kv::audit
