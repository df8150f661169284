// Reading a policy file and judging signed fields against it.
//
// The reader is strict because a policy that says less than its author meant
// passes certificates it should not: a misspelt operator, a date without its
// zone or an unterminated quote refuses the whole file, naming the line,
// before any certificate is read. The judge fails closed: a rule on a value
// is met only by a signed value that reads as the rule's kind of value, so an
// absent field, "N/A" against a date bound or an integer beyond 64 bits never
// meets a rule, whether it is a require or a forbid.
#include "audit/policy.h"

#include <optional>

#include "manifest/manifest.h"
#include "platform/unicode.h"
#include "report/report.h"

namespace kv::audit {
namespace {

using Kind = PolicyRule::Kind;
using Op = PolicyRule::Op;
using Bound = PolicyRule::Bound;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string quoted(std::string_view text) { return "'" + report::shown(text) + "'"; }

// ---- dates and date-times ------------------------------------------------

// Days since 1970-01-01 of a proleptic Gregorian date (valid fields assumed).
std::int64_t daysFromCivil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const std::int64_t yoe = y - era * 400;
  const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

bool isLeap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Reads exactly `count` ASCII digits at `pos`.
std::optional<std::int64_t> digits(std::string_view s, std::size_t& pos, std::size_t count) {
  if (s.size() - pos < count) return std::nullopt;
  std::int64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  pos += count;
  return value;
}

bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

// The trust file reads its dates with these too.
std::optional<When> readWhen(std::string_view s) {
  std::size_t pos = 0;
  const auto year = digits(s, pos, 4);
  if (!year || !expect(s, pos, '-')) return std::nullopt;
  const auto month = digits(s, pos, 2);
  if (!month || *month < 1 || *month > 12 || !expect(s, pos, '-')) return std::nullopt;
  const auto day = digits(s, pos, 2);
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const std::int64_t monthDays = kMonthDays[*month - 1] + (*month == 2 && isLeap(*year));
  if (!day || *day < 1 || *day > monthDays) return std::nullopt;
  When when;
  when.instant.seconds = daysFromCivil(*year, *month, *day) * 86400;
  if (pos == s.size()) {
    when.dateOnly = true;
    return when;
  }
  if (!expect(s, pos, 'T')) return std::nullopt;
  const auto hour = digits(s, pos, 2);
  if (!hour || *hour > 23 || !expect(s, pos, ':')) return std::nullopt;
  const auto minute = digits(s, pos, 2);
  if (!minute || *minute > 59) return std::nullopt;
  std::int64_t second = 0;
  if (expect(s, pos, ':')) {
    const auto read = digits(s, pos, 2);
    if (!read || *read > 59) return std::nullopt;
    second = *read;
    if (expect(s, pos, '.') || expect(s, pos, ',')) {
      const std::size_t start = pos;
      while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') ++pos;
      if (pos == start) return std::nullopt;
      std::string_view fraction = s.substr(start, pos - start);
      while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
      when.instant.fraction = std::string(fraction);
    }
  }
  std::int64_t offset = 0;
  if (expect(s, pos, 'Z')) {
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const bool west = s[pos++] == '-';
    const auto oh = digits(s, pos, 2);
    if (!oh || *oh > 23 || !expect(s, pos, ':')) return std::nullopt;
    const auto om = digits(s, pos, 2);
    if (!om || *om > 59) return std::nullopt;
    offset = (*oh * 60 + *om) * 60 * (west ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;
  when.instant.seconds += *hour * 3600 + *minute * 60 + second - offset;
  return when;
}

int compareInstants(const Instant& a, const Instant& b) {
  if (a.seconds != b.seconds) return a.seconds < b.seconds ? -1 : 1;
  const int c = a.fraction.compare(b.fraction);
  return (c > 0) - (c < 0);
}

std::int64_t dayOf(std::int64_t seconds) {
  return seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
}

namespace {

// ---- reading one line ----------------------------------------------------

// A `#` at the start of the line or after a blank begins a comment.
bool commentStarts(std::string_view line, std::size_t pos) {
  return pos < line.size() && line[pos] == '#' && (pos == 0 || isBlank(line[pos - 1]));
}

bool atEnd(std::string_view line, std::size_t pos) {
  return pos >= line.size() || commentStarts(line, pos);
}

void skipBlanks(std::string_view line, std::size_t& pos) {
  while (pos < line.size() && isBlank(line[pos])) ++pos;
}

struct LineReader {
  std::string_view line;
  std::size_t pos = 0;
  std::size_t contentEnd = 0;  // just after the last character of the rule
  std::optional<std::string> error;

  void fail(std::string message) {
    if (!error) error = std::move(message);
  }

  // A word: a run of characters up to a blank or the end.
  std::string_view word() {
    skipBlanks(line, pos);
    const std::size_t start = pos;
    while (pos < line.size() && !isBlank(line[pos])) ++pos;
    contentEnd = pos;
    return line.substr(start, pos - start);
  }

  // A quoted item at `pos` (which holds the opening quote): `""` inside
  // stands for one quote, nothing else is special, so a pattern's
  // backslashes are written as they are.
  std::optional<std::string> quotedItem() {
    std::string value;
    ++pos;
    while (true) {
      if (pos >= line.size()) {
        fail("unterminated quoted value (a quote inside one is written \"\")");
        return std::nullopt;
      }
      if (line[pos] == '"') {
        if (pos + 1 < line.size() && line[pos + 1] == '"') {
          value.push_back('"');
          pos += 2;
          continue;
        }
        ++pos;
        contentEnd = pos;
        return value;
      }
      value.push_back(line[pos++]);
    }
  }

  // An item: quoted, or the text up to `stop` (if any), a comment or the end
  // of the line, without the blanks around it.
  std::optional<std::string> item(bool inList, bool& wasQuoted) {
    skipBlanks(line, pos);
    wasQuoted = pos < line.size() && line[pos] == '"';
    if (wasQuoted) {
      auto value = quotedItem();
      skipBlanks(line, pos);
      return value;
    }
    const std::size_t start = pos;
    std::size_t end = pos;
    while (pos < line.size() && !commentStarts(line, pos) && !(inList && line[pos] == '|')) {
      if (!isBlank(line[pos])) end = pos + 1;
      ++pos;
    }
    if (end > start) contentEnd = end;
    return std::string(line.substr(start, end - start));
  }

  // The one value after an operator: the rest of the rule.
  std::optional<std::string> value() {
    bool wasQuoted = false;
    auto v = item(false, wasQuoted);
    if (v && wasQuoted && !atEnd(line, pos)) {
      fail("unexpected text after the quoted value");
      return std::nullopt;
    }
    return v;
  }

  void nothingMore(std::string_view after) {
    skipBlanks(line, pos);
    if (!atEnd(line, pos)) fail("unexpected text after " + quoted(after));
  }
};

bool isSymbol(char c) { return c == '=' || c == '<' || c == '>' || c == '~' || c == '!'; }

std::optional<Op> operatorNamed(std::string_view name) {
  static constexpr std::pair<std::string_view, Op> kOperators[] = {
      {"present", Op::kPresent}, {"absent", Op::kAbsent}, {"=", Op::kEquals},
      {"in", Op::kIn},           {"~", Op::kMatches},     {"<", Op::kLess},
      {"<=", Op::kLessEq},       {">", Op::kGreater},     {">=", Op::kGreaterEq}};
  for (const auto& [n, op] : kOperators) {
    if (n == name) return op;
  }
  return std::nullopt;
}

bool looksLikeInteger(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Reads the bound of an ordered comparison; the bound decides what kind of
// value the certificate must hold.
void readBound(LineReader& in, PolicyRule& rule, std::string_view opName) {
  const auto v = in.value();
  if (!v) return;
  if (v->empty()) return in.fail("missing value after " + quoted(opName));
  if (const auto integer = manifest::parseDecimal(*v)) {
    rule.bound = Bound::kInteger;
    rule.integer = *integer;
  } else if (looksLikeInteger(*v)) {
    in.fail("integer " + quoted(*v) + " is outside the signed 64-bit range");
  } else if (const auto when = readWhen(*v)) {
    rule.bound = when->dateOnly ? Bound::kDate : Bound::kDateTime;
    rule.instant = when->instant;
  } else {
    in.fail(quoted(opName) +
            " needs a decimal integer, a date such as 2026-01-01 or a date-time with its time "
            "zone such as 2026-01-01T12:00:00Z or 2026-01-01T13:00:00+01:00, not " +
            quoted(*v));
  }
}

void readPredicate(LineReader& in, PolicyRule& rule) {
  skipBlanks(in.line, in.pos);
  if (atEnd(in.line, in.pos)) return in.fail("missing operator after field " + quoted(rule.field));
  // A symbol operator may touch its value ("=PASSED"); a word operator is a word.
  const std::size_t start = in.pos;
  if (isSymbol(in.line[in.pos])) {
    while (in.pos < in.line.size() && isSymbol(in.line[in.pos])) ++in.pos;
  } else {
    while (in.pos < in.line.size() && !isBlank(in.line[in.pos])) ++in.pos;
  }
  in.contentEnd = in.pos;
  const std::string_view name = in.line.substr(start, in.pos - start);
  const auto op = operatorNamed(name);
  if (!op) {
    std::string message = "unknown operator " + quoted(name);
    if (name == "!=") message += " (write: forbid FIELD = VALUE)";
    if (name == "==") message += " (equality is written =)";
    return in.fail(message);
  }
  rule.op = *op;
  switch (*op) {
    case Op::kPresent:
    case Op::kAbsent:
      return in.nothingMore(name);
    case Op::kEquals:
      if (auto v = in.value()) rule.values.push_back(unicode::toNfc(*v));
      return;
    case Op::kIn: {
      while (true) {
        bool wasQuoted = false;
        auto v = in.item(true, wasQuoted);
        if (!v) return;
        if (v->empty() && !wasQuoted) {
          return in.fail(
              rule.values.empty() && atEnd(in.line, in.pos)
                  ? "missing values after 'in'"
                  : "empty value in the list after 'in' (the empty value is written \"\")");
        }
        rule.values.push_back(unicode::toNfc(*v));
        if (atEnd(in.line, in.pos)) return;
        if (in.line[in.pos] != '|') return in.fail("expected '|' between the values after 'in'");
        ++in.pos;
      }
    }
    case Op::kMatches: {
      const auto v = in.value();
      if (!v) return;
      if (v->empty()) return in.fail("missing pattern after '~'");
      auto compiled = regex::compile(unicode::toNfc(*v));
      if (auto* reason = std::get_if<std::string>(&compiled)) {
        return in.fail("pattern does not compile: " + report::shown(*reason));
      }
      rule.pattern = std::get<regex::Pattern>(std::move(compiled));
      return;
    }
    case Op::kLess:
    case Op::kLessEq:
    case Op::kGreater:
    case Op::kGreaterEq:
      return readBound(in, rule, name);
  }
}

bool holdsControl(std::string_view line) {
  for (char c : line) {
    const auto u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t') || u == 0x7F) return true;
  }
  return false;
}

bool isWellFormedUtf8(std::string_view text) {
  return unicode::toUtf8(unicode::toScalars(text)) == text;
}

// ---- judging ------------------------------------------------------------

enum class Truth { kHolds, kDoesNotHold, kUndecided };

Truth of(bool b) { return b ? Truth::kHolds : Truth::kDoesNotHold; }

Truth ordered(Op op, int comparison) {
  switch (op) {
    case Op::kLess:
      return of(comparison < 0);
    case Op::kLessEq:
      return of(comparison <= 0);
    case Op::kGreater:
      return of(comparison > 0);
    default:
      return of(comparison >= 0);
  }
}

// Whether a rule's predicate holds for one signed value.
Truth predicate(const PolicyRule& rule, const std::string& value) {
  switch (rule.op) {
    case Op::kPresent:
      return Truth::kHolds;
    case Op::kAbsent:
      return Truth::kDoesNotHold;
    case Op::kEquals:
    case Op::kIn: {
      const std::string nfc = unicode::toNfc(value);
      for (const auto& v : rule.values) {
        if (v == nfc) return Truth::kHolds;
      }
      return Truth::kDoesNotHold;
    }
    case Op::kMatches:
      return of(rule.pattern->search(unicode::toNfc(value)));
    default:
      break;
  }
  if (rule.bound == Bound::kInteger) {
    const auto n = manifest::parseDecimal(value);
    if (!n) return Truth::kUndecided;
    return ordered(rule.op, (*n > rule.integer) - (*n < rule.integer));
  }
  const auto when = readWhen(value);
  if (!when) return Truth::kUndecided;
  if (rule.bound == Bound::kDate) {
    // A date bound compares calendar days in UTC, so "<= 2026-12-31" takes
    // the whole of the last day.
    const std::int64_t day = dayOf(when->instant.seconds);
    const std::int64_t bound = dayOf(rule.instant.seconds);
    return ordered(rule.op, (day > bound) - (day < bound));
  }
  return ordered(rule.op, compareInstants(when->instant, rule.instant));
}

bool met(const PolicyRule& rule, Truth truth) {
  return truth == (rule.kind == Kind::kRequire ? Truth::kHolds : Truth::kDoesNotHold);
}

}  // namespace

std::variant<Policy, Error> parsePolicy(std::string_view text) {
  Policy policy;
  std::int64_t number = 0;
  // Some editors start a UTF-8 file with a byte order mark; it is no part of line 1's rule.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  while (!text.empty()) {
    ++number;
    const std::size_t newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (!isWellFormedUtf8(line)) return Error{number, "the line is not UTF-8 text"};
    if (holdsControl(line)) {
      return Error{number, "the line holds a control character other than a tab"};
    }
    LineReader in;
    in.line = line;
    skipBlanks(line, in.pos);
    if (atEnd(line, in.pos)) continue;
    const std::size_t ruleStart = in.pos;

    PolicyRule rule;
    rule.line = number;
    const std::string_view keyword = in.word();
    if (keyword == "require") {
      rule.kind = Kind::kRequire;
    } else if (keyword == "forbid") {
      rule.kind = Kind::kForbid;
    } else {
      return Error{number, "unknown rule " + quoted(keyword) +
                                     " (a rule begins with 'require' or 'forbid')"};
    }
    skipBlanks(line, in.pos);
    if (atEnd(line, in.pos)) {
      return Error{number, "missing field name after " + quoted(keyword)};
    }
    if (line[in.pos] == '"') {
      auto field = in.quotedItem();
      if (field) rule.field = *field;
    } else {
      rule.field = std::string(in.word());
    }
    if (!in.error) readPredicate(in, rule);
    if (in.error) return Error{number, *in.error};
    rule.text = std::string(line.substr(ruleStart, in.contentEnd - ruleStart));
    policy.rules.push_back(std::move(rule));
  }
  return policy;
}

PolicyOutcome judge(const Policy& policy,
                    const std::vector<std::pair<std::string, std::string>>& signedFields) {
  PolicyOutcome outcome;
  for (const PolicyRule& rule : policy.rules) {
    const std::string field = unicode::toNfc(rule.field);
    std::vector<const std::string*> values;
    for (const auto& [key, value] : signedFields) {
      if (unicode::toNfc(key) == field) values.push_back(&value);
    }
    RuleNotMet notMet{rule.line, rule.text, rule.field, std::nullopt};
    bool ok = true;
    if (rule.op == Op::kPresent || rule.op == Op::kAbsent) {
      const bool present = !values.empty();
      ok = met(rule, of(present == (rule.op == Op::kPresent)));
      if (!ok && present) notMet.valueFound = *values.front();
    } else if (values.empty()) {
      ok = false;  // only a signed value meets a rule on a value
    } else {
      for (const std::string* value : values) {
        if (!met(rule, predicate(rule, *value))) {
          ok = false;
          notMet.valueFound = *value;
          break;
        }
      }
    }
    if (!ok) {
      outcome.met = false;
      outcome.notMet.push_back(std::move(notMet));
    }
  }
  return outcome;
}

}  // namespace kv::audit
