// The auditor's policy: rules over a certificate's signed manifest fields that
// say which genuine certificates are acceptable. The file format is described
// for users in the manual page; in short, one rule a line:
//
//   require FIELD PREDICATE      met when the predicate holds
//   forbid  FIELD PREDICATE      met when the predicate does not hold
//
// PREDICATE is `present`, `absent`, `= VALUE`, `in VALUE | VALUE ...`,
// `~ PATTERN`, or `<`, `<=`, `>`, `>=` followed by a decimal integer or an
// ISO 8601 date or date-time. A rule on a value is never met by a field that
// is absent or whose value does not read as the rule's kind of value, whether
// it is a require or a forbid: only a signed value can meet a rule.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "audit/error.h"
#include "audit/record.h"
#include "platform/regex.h"

namespace kv::audit {

// One moment, or one calendar day, as the ordered comparisons use it.
struct Instant {
  std::int64_t seconds = 0;  // since 1970-01-01T00:00:00Z
  std::string fraction;      // decimal digits after the second, trailing zeros dropped
};

// A date or a date-time as a policy or a trust file writes it.
struct When {
  Instant instant;        // a date reads as the start of its day in UTC
  bool dateOnly = false;  // written as YYYY-MM-DD
};

// YYYY-MM-DD, or YYYY-MM-DDThh:mm[:ss[.fff]] followed by Z or +hh:mm / -hh:mm.
// A date-time without a zone is a local time, which is no instant, so it does
// not read; nor do 24:00, leap seconds, the basic (unpunctuated) form or
// anything after the zone. Absent when `text` is not one of these.
std::optional<When> readWhen(std::string_view text);

// -1, 0 or 1. Fractions without trailing zeros compare as digit strings.
int compareInstants(const Instant& a, const Instant& b);

// The day since 1970-01-01 (UTC) that holds `seconds`, counting down before it.
std::int64_t dayOf(std::int64_t seconds);

// One rule as read. Callers outside this module need only `line` and `text`;
// the rest is what judge() works from.
struct PolicyRule {
  enum class Kind { kRequire, kForbid };
  enum class Op { kPresent, kAbsent, kEquals, kIn, kMatches, kLess, kLessEq, kGreater, kGreaterEq };
  enum class Bound { kNone, kInteger, kDate, kDateTime };

  std::int64_t line = 0;  // 1-based line in the policy file
  std::string text;       // the rule as written, without its comment
  Kind kind = Kind::kRequire;
  std::string field;  // as written (unquoted)
  Op op = Op::kPresent;
  std::vector<std::string> values;        // kEquals: one; kIn: several; NFC forms
  std::optional<regex::Pattern> pattern;  // kMatches
  Bound bound = Bound::kNone;             // ordered comparisons: what the value is
  std::int64_t integer = 0;               // kInteger
  Instant instant;                        // kDate (the day's start) and kDateTime
};

struct Policy {
  std::vector<PolicyRule> rules;  // in file order
};


// Reads a policy file's text. Any line that is not blank, a comment or a
// well-formed rule refuses the whole file, naming the first such line. A file
// of comments only is a policy with no rules, which every certificate meets.
std::variant<Policy, Error> parsePolicy(std::string_view text);

// Judges a certificate's signed fields (document order, values as signed).
// Every rule is judged; the outcome lists each rule not met, in file order,
// with the value found (the first offending one if a field occurs twice).
PolicyOutcome judge(const Policy& policy,
                    const std::vector<std::pair<std::string, std::string>>& signedFields);

}  // namespace kv::audit
