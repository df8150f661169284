// The stable code of each outcome, as the machine-readable outputs write it.
#pragma once

#include <optional>
#include <string_view>

#include "audit/record.h"

namespace kv::audit {

inline const char* outcomeCode(Outcome outcome) {
  switch (outcome) {
    case Outcome::kAltered:
      return "altered";
    case Outcome::kError:
      return "error";
    case Outcome::kUnreadable:
      return "unreadable";
    case Outcome::kIndeterminate:
      return "indeterminate";
    case Outcome::kNeedsReview:
      return "needsReview";
    case Outcome::kSignerNotTrusted:
      return "signerNotTrusted";
    case Outcome::kNotAcceptable:
      return "notAcceptable";
    case Outcome::kPassed:
      return "passed";
  }
  return "error";
}

// Absent for a code no outcome has.
inline std::optional<Outcome> outcomeFromCode(std::string_view code) {
  for (Outcome o : {Outcome::kAltered, Outcome::kError, Outcome::kUnreadable,
                    Outcome::kIndeterminate, Outcome::kNeedsReview, Outcome::kSignerNotTrusted,
                    Outcome::kNotAcceptable, Outcome::kPassed}) {
    if (code == outcomeCode(o)) return o;
  }
  return std::nullopt;
}

}  // namespace kv::audit
