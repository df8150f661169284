/*
 * Tests how policy text becomes rules and how those rules judge a list of signed fields.
 * parsePolicy yields either a Policy or an Error with a line and a message; judge takes the policy
 * with name and value pairs and tells whether it is met and which rules are not. The helpers
 * parsed and meets shorten that path where the text is expected to parse, while the tests of
 * refusals call parsePolicy directly to look at the error. The last tests judge the fields of an
 * example report by the example policy, and run costly patterns over long values.
 */
#include "audit/policy.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace kv::audit {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Unwraps a policy that the test expects to parse. A refusal is recorded as a failure and the
// caller goes on with an empty policy. As a policy without rules is met by anything, that record
// is what keeps a mistyped rule from passing in a case that expects true.
Policy parsed(const std::string& text) {
  auto result = parsePolicy(text);
  if (auto* error = std::get_if<Error>(&result)) {
    // ADD_FAILURE, not FAIL or ASSERT: those return without a value, which a function returning a
    // Policy cannot do.
    ADD_FAILURE() << text << "\nline " << error->line << ": " << error->message;
    return {};
  }
  return std::get<Policy>(std::move(result));
}

// One rule over the field "f", judged against one value or none.
bool meets(const std::string& rule, const std::optional<std::string>& value) {
  Fields fields;
  // No value means no field at all, while an empty string makes a field that is present with the
  // value "". Rules such as 'require f present' tell the two apart.
  if (value) fields.emplace_back("f", *value);
  return judge(parsed(rule), fields).met;
}

// One word in two byte sequences, of 5 and 6 bytes. They are equal only after normalisation, which
// is what the cases that pair them check.
const std::string kCafe = "Caf\xC3\xA9";             // é precomposed
const std::string kCafeDecomposed = "Cafe\xCC\x81";  // e + combining acute

// An absent field fails a rule that compares a value, whether it says require or forbid: absence
// does not meet 'forbid f ='. Of the rules here, only 'require f absent' and 'forbid f present'
// are met by it.
TEST(Judge, RulesAgainstValues) {
  const std::optional<std::string> absent;
  // The bound decides how a value is read. Against a date, 2027-01-01T00:30:00+01:00 is 23:30 UTC
  // on 31 December 2026, so '<= 2026-12-31' holds. Against a date-time, 10:15:46+01:00 is 09:15:46
  // UTC and lies before 09:15:47Z. The integer -9223372036854775809 is one below the 64-bit range
  // and fails '>= -9223372036854775808', where a wrapped or clamped number would pass.
  struct Case {
    std::string rule;
    std::optional<std::string> value;
    bool met;
  } cases[] = {
      // Equality: canonical equivalence, otherwise exact.
      {"require f = PASSED", "PASSED", true},
      {"require f = PASSED", "passed", false},
      {"require f = PASSED", "PASSED ", false},
      {"require f = PASSED", absent, false},
      {"require f = " + kCafe, kCafeDecomposed, true},
      {"require f = " + kCafeDecomposed, kCafe, true},
      {"require f = fi", "\xEF\xAC\x81", false},  // U+FB01 is only compatible with "fi"
      {"require f = Kavelorne Dravo   # inner blanks kept", "Kavelorne Dravo", true},
      {"forbid f =", "", false},
      {"forbid f =", "J. Okafor", true},
      {"forbid f =", absent, false},
      {"require f = \"\"", "", true},
      // A comment needs a blank before its '#'; quotes keep " #" and blanks.
      {"require f = a #b", "a", true},
      {"require f = a#b", "a#b", true},
      {"require f = \"a #b\"", "a #b", true},
      {"require f = \"  padded \"", "  padded ", true},
      {"require f = \"say \"\"hi\"\"\"", "say \"hi\"", true},
      {"require f = say \"hi\"", "say \"hi\"", true},
      // One of several values.
      {"require f in Purge | Destroy", "Destroy", true},
      {"require f in Purge | Destroy", "Clear", false},
      {"require f in Purge | Destroy", "Purge | Destroy", false},
      {"require f in Purge|Destroy", "Purge", true},
      {"require f in \"a|b\" | c", "a|b", true},
      {"require f in \"a|b\" | c", "a", false},
      {"require f in \"\" | x", "", true},
      {"require f in " + kCafe + " | Bar", kCafeDecomposed, true},
      {"forbid f in FAILED | ABORTED", "PASSED", true},
      {"forbid f in FAILED | ABORTED", "ABORTED", false},
      {"forbid f in FAILED | ABORTED", absent, false},
      // Regular expressions: a search, on the NFC forms.
      {"require f ~ ^NIST SP 800-88 Rev\\. 1 (Purge|Destroy)\\b",
       "NIST SP 800-88 Rev. 1 Purge (cryptographic erase)", true},
      {"require f ~ ^NIST SP 800-88 Rev\\. 1 (Purge|Destroy)\\b", "NIST SP 800-88 Rev. 1 Clear",
       false},
      {"require f ~ ^NIST SP 800-88 Rev\\. 1 (Purge|Destroy)\\b", "NIST SP 800-88 Rev. 1 Purged",
       false},
      {"require f ~ Purge", "NIST Purge", true},
      {"require f ~ \"^a #b$\"", "a #b", true},
      {"require f ~ ^" + kCafe + "$", kCafeDecomposed, true},
      {"forbid f ~ (?i)clear", "Purge", true},
      {"forbid f ~ (?i)clear", "NIST CLEAR", false},
      {"forbid f ~ (?i)clear", absent, false},
      // Presence and absence; the empty value is present.
      {"require f present", "", true},
      {"require f present", absent, false},
      {"require f absent", absent, true},
      {"require f absent", "x", false},
      {"forbid f present", absent, true},
      {"forbid f present", "x", false},
      {"forbid f absent", "x", true},
      {"forbid f absent", absent, false},
      // A date bound compares the UTC calendar day of the value's instant.
      {"require f >= 2026-01-01", "2026-11-30T09:15:47Z", true},
      {"require f >= 2026-01-01", "2025-12-31T23:59:59.999Z", false},
      {"require f >= 2026-01-01", "2026-01-01T00:30:00+01:00", false},  // 23:30 the day before
      {"require f >= 2026-01-01", "2025-12-31T23:30:00-01:00", true},   // 00:30 UTC
      {"require f >= 2026-01-01", "2026-01-01", true},
      {"require f <= 2026-12-31", "2026-12-31T23:59:59.999Z", true},
      {"require f <= 2026-12-31", "2027-01-01T00:00:00Z", false},
      {"require f <= 2026-12-31", "2027-01-01T00:30:00+01:00", true},
      {"require f < 2026-12-31", "2026-12-31T00:00:00Z", false},
      {"require f > 2026-12-30", "2026-12-31T00:00Z", true},
      {"require f >= 2024-02-29", "2024-02-29T12:00:00Z", true},
      // Leap years at the century rule: 2000 had a 29 February, 1900 did not.
      {"require f >= 1999-01-01", "2000-02-29", true},
      {"require f >= 1800-01-01", "1900-02-29", false},
      {"require f >= 1800-01-01", "1900-03-01T00:00:00Z", true},
      // A date-time bound compares instants; a date value is its day's start in UTC.
      {"require f < 2026-11-30T09:15:47Z", "2026-11-30T09:15:46.999Z", true},
      {"require f < 2026-11-30T09:15:47Z", "2026-11-30T09:15:47Z", false},
      {"require f < 2026-11-30T09:15:47Z", "2026-11-30T09:15:47.000Z", false},
      {"require f < 2026-11-30T09:15:47Z", "2026-11-30T09:15:47.0001Z", false},
      {"require f < 2026-11-30T09:15:47Z", "2026-11-30T10:15:46+01:00", true},
      {"require f < 2026-11-30T09:15:47Z", "2026-11-30", true},
      {"require f > 2026-11-30T00:00:00Z", "2026-11-30", false},
      {"require f >= 2026-11-30T10:00:00+01:00", "2026-11-30T09:00:00Z", true},
      {"require f > 2026-11-30T09:15:47.5Z", "2026-11-30T09:15:47.50001Z", true},
      {"require f <= 2026-11-30T09:15:47Z", "2026-11-30T09:15:47.000Z", true},
      {"require f <= 2026-11-30T09:15:47Z", "2026-11-30T09:15:47.001Z", false},
      // A value that does not read as a date meets neither a require nor a forbid.
      {"require f >= 2026-01-01", "N/A", false},
      {"require f >= 2026-01-01", "2026-11-30T09:15:47", false},  // local time: no instant
      {"require f >= 2026-01-01", "2026-11-30 09:15:47Z", false},
      {"require f >= 2026-01-01", "2026-02-29", false},
      {"require f >= 2026-01-01", "2026-11-30T24:00:00Z", false},
      {"require f >= 2026-01-01", "20261130", false},
      {"require f >= 2026-01-01", "", false},
      {"forbid f < 2026-01-01", "2025-06-01", false},
      {"forbid f < 2026-01-01", "2026-06-01", true},
      {"forbid f < 2026-01-01", "soon", false},
      {"forbid f < 2026-01-01", absent, false},
      // Decimal integers: one optional sign, digits only, within 64 bits.
      {"require f >= 3200", "3200", true},
      {"require f >= 3200", "+3200", true},
      {"require f >= 3200", "03201", true},
      {"require f >= 3200", "3199", false},
      {"require f >= 3200", "-3200", false},
      {"require f >= 3200", "3200.0", false},
      {"require f >= 3200", " 3200", false},
      {"require f >= 3200", "9223372036854775808", false},
      {"require f >= 3200", "3.2.0", false},
      {"require f > -5", "-4", true},
      {"require f > -5", "-5", false},
      {"require f <= 9223372036854775807", "9223372036854775807", true},
      {"require f <= 9223372036854775807", "-9223372036854775808", true},
      {"require f >= -9223372036854775808", "-9223372036854775809", false},
      {"forbid f > 10", "10", true},
      {"forbid f > 10", "11", false},
      {"forbid f > 10", "ten", false},
      {"require f >= 2026", "2026-11-30", false},  // the bound is an integer
  };
  for (const auto& c : cases) {
    EXPECT_EQ(meets(c.rule, c.value), c.met)
        << c.rule << "  against  " << (c.value ? "'" + *c.value + "'" : "(absent)");
  }
}

TEST(Judge, ListsEachRuleNotMetWithTheValueFound) {
  const Policy policy = parsed(
      "# field        rule\n"
      "require wipeResult     = PASSED\n"
      "require wipeMethod     ~ ^NIST SP 800-88 Rev\\. 1 (Purge|Destroy)\\b\n"
      "require toolName       = Kavelorne Dravo\n"
      "require wipeCompleted  >= 2026-01-01      # dates compare as instants\n"
      "forbid  operatorName   = \n");
  ASSERT_EQ(policy.rules.size(), 5u);

  const Fields genuine = {{"wipeResult", "PASSED"},
                          {"wipeMethod", "NIST SP 800-88 Rev. 1 Purge (cryptographic erase)"},
                          {"toolName", "Kavelorne Dravo"},
                          {"wipeCompleted", "2026-11-30T09:15:47Z"},
                          {"operatorName", "J. Okafor"}};
  const PolicyOutcome good = judge(policy, genuine);
  EXPECT_TRUE(good.met);
  EXPECT_TRUE(good.notMet.empty());

  // Three rules fail in three ways: wipeResult has another value, wipeCompleted is missing, and
  // operatorName is there but empty. wipeMethod and toolName still hold and must not be listed.
  const Fields failed = {{"wipeResult", "FAILED"},
                         {"wipeMethod", "NIST SP 800-88 Rev. 1 Purge (cryptographic erase)"},
                         {"toolName", "Kavelorne Dravo"},
                         {"operatorName", ""}};
  const PolicyOutcome bad = judge(policy, failed);
  EXPECT_FALSE(bad.met);
  ASSERT_EQ(bad.notMet.size(), 3u);
  EXPECT_EQ(bad.notMet[0].line, 2);
  EXPECT_EQ(bad.notMet[0].rule, "require wipeResult     = PASSED");
  EXPECT_EQ(bad.notMet[0].field, "wipeResult");
  EXPECT_EQ(bad.notMet[0].valueFound, "FAILED");
  EXPECT_EQ(bad.notMet[1].line, 5);
  // The rule is quoted as written, inner blanks included, but without its trailing comment and the
  // blanks before that.
  EXPECT_EQ(bad.notMet[1].rule, "require wipeCompleted  >= 2026-01-01");
  // A missing field has no value here, unlike the empty operatorName below, whose value is "". An
  // optional without a value does not compare equal to "".
  EXPECT_EQ(bad.notMet[1].valueFound, std::nullopt);
  EXPECT_EQ(bad.notMet[2].line, 6);
  EXPECT_EQ(bad.notMet[2].rule, "forbid  operatorName   =");
  EXPECT_EQ(bad.notMet[2].valueFound, "");
}

TEST(Judge, FieldNamesCompareCanonicallyAndEveryOccurrenceCounts) {
  EXPECT_TRUE(judge(parsed("require " + kCafe + " = x"), {{kCafeDecomposed, "x"}}).met);

  // The first value meets the rule, the second does not. Looking at the first f alone would call
  // the policy met; the outcome has one entry instead, with the value that failed.
  const PolicyOutcome twice =
      judge(parsed("require f = PASSED"), {{"f", "PASSED"}, {"f", "FAILED"}});
  ASSERT_EQ(twice.notMet.size(), 1u);
  EXPECT_EQ(twice.notMet[0].valueFound, "FAILED");

  EXPECT_TRUE(judge(parsed("require \"drive serial\" present"), {{"drive serial", ""}}).met);
}

TEST(ParsePolicy, CommentsBlankLinesAndAByteOrderMarkAreNoRules) {
  EXPECT_TRUE(parsed("").rules.empty());
  EXPECT_TRUE(parsed("# nothing yet\n\n   \t\n  # indented\r\n").rules.empty());
  // With no rules there is nothing to fail, so even an empty field list meets the policy.
  EXPECT_TRUE(judge(parsed("# nothing\n"), {}).met);
  EXPECT_EQ(parsed("\xEF\xBB\xBFrequire f present").rules.size(), 1u);  // a byte order mark
}

TEST(ParsePolicy, RefusesAMalformedLineNamingIt) {
  // Words are split at blanks, so wipeResult=PASSED is one field name with no operator after it.
  // The literal with \x01 is in two pieces because a hex escape takes in the hex digits that
  // follow: \x01b would be the single character 0x1B.
  struct Case {
    std::string line;
    std::string message;
  } cases[] = {
      {"require wipeResult approx PASSED", "unknown operator 'approx'"},
      {"allow f = x", "unknown rule 'allow' (a rule begins with 'require' or 'forbid')"},
      {"Require f = x", "unknown rule 'Require' (a rule begins with 'require' or 'forbid')"},
      {"require", "missing field name after 'require'"},
      {"forbid   # no field", "missing field name after 'forbid'"},
      {"require f", "missing operator after field 'f'"},
      {"require wipeResult=PASSED", "missing operator after field 'wipeResult=PASSED'"},
      {"require f == x", "unknown operator '==' (equality is written =)"},
      {"forbid f != x", "unknown operator '!=' (write: forbid FIELD = VALUE)"},
      {"require f present x", "unexpected text after 'present'"},
      {"require f in", "missing values after 'in'"},
      {"require f in # none", "missing values after 'in'"},
      {"require f in a | | b",
       "empty value in the list after 'in' (the empty value is written \"\")"},
      {"require f in a |", "empty value in the list after 'in' (the empty value is written \"\")"},
      {"require f in \"a\" b", "expected '|' between the values after 'in'"},
      {"require f = \"abc", "unterminated quoted value (a quote inside one is written \"\")"},
      {"require \"f = x", "unterminated quoted value (a quote inside one is written \"\")"},
      {"require f = \"abc\" d", "unexpected text after the quoted value"},
      {"require f ~", "missing pattern after '~'"},
      {"require f ~ (a", "pattern does not compile: missing ): (a"},
      {"require f >=", "missing value after '>='"},
      {"require f < 9223372036854775808",
       "integer '9223372036854775808' is outside the signed 64-bit range"},
      {"require f = a\x01"
       "b",
       "the line holds a control character other than a tab"},
      {"require f = \xFF", "the line is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    const auto result =
        parsePolicy("# header\n\nrequire ok = x\r\n" + c.line + "\nrequire later ~ (\n");
    ASSERT_TRUE(std::holds_alternative<Error>(result)) << c.line;
    const auto& error = std::get<Error>(result);
    EXPECT_EQ(error.line, 4) << c.line;
    EXPECT_EQ(error.message, c.message) << c.line;
  }
}

TEST(ParsePolicy, RefusesABoundThatIsNeitherIntegerNorInstant) {
  // As a field's value such text only leaves a rule unmet; as a bound it gets the policy refused.
  // Among these are a month 13, a time without a zone, an offset without its colon and a month
  // without a day.
  for (const char* bound : {"2026-13-01", "2026-01-01T12:00:00", "2026-01-01T12:00:00+0100", "soon",
                            "3.2", "2026-01"}) {
    const auto result = parsePolicy(std::string("require f >= ") + bound);
    ASSERT_TRUE(std::holds_alternative<Error>(result)) << bound;
    EXPECT_EQ(std::get<Error>(result).message,
              std::string("'>=' needs a decimal integer, a date such as 2026-01-01 or a date-time "
                          "with its time zone such as 2026-01-01T12:00:00Z or "
                          "2026-01-01T13:00:00+01:00, not '") +
                  bound + "'");
  }
}

// Binary mode keeps line ends as they are in the file. A file that cannot be opened gives an empty
// string, not an error.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The signed fields as an example report lists them: "  key   value" lines.
Fields listedFields(const std::string& report) {
  Fields fields;
  // 37 is the length of the heading with its line end, so the stream starts at the first field.
  // The report has to contain this heading, and another wording needs another number.
  std::istringstream in(report.substr(report.find("--- signed manifest, every field ---\n") + 37));
  for (std::string line; std::getline(in, line) && !line.empty();) {
    // In '  wipeResult   PASSED' the key starts at 2 and keyEnd is 12, so substr takes 10
    // characters. The value starts at the first non-blank after the key and keeps its inner
    // blanks; the line must have one.
    const std::size_t keyEnd = line.find(' ', 2);
    fields.emplace_back(line.substr(2, keyEnd - 2),
                        line.substr(line.find_first_not_of(' ', keyEnd)));
  }
  return fields;
}

TEST(ExamplePolicy, TheGenuineExampleMeetsItAndAFailedWipeDoesNot) {
  const Policy policy = parsed(readFile(KV_SOURCE_DIR "/examples/policy.txt"));
  Fields fields = listedFields(readFile(KV_SOURCE_DIR "/examples/genuine.txt"));
  ASSERT_GT(fields.size(), 10u);
  const PolicyOutcome genuine = judge(policy, fields);
  EXPECT_TRUE(genuine.met) << (genuine.notMet.empty() ? "" : genuine.notMet[0].rule);

  // The binding is by reference, so the change lands in fields itself, after the genuine list has
  // been judged. Nothing else differs, which is why exactly one rule should fail.
  for (auto& [key, value] : fields) {
    if (key == "wipeResult") value = "FAILED";
  }
  const PolicyOutcome failed = judge(policy, fields);
  ASSERT_EQ(failed.notMet.size(), 1u);
  EXPECT_EQ(failed.notMet[0].field, "wipeResult");
  EXPECT_EQ(failed.notMet[0].valueFound, "FAILED");
}

// The ctest timeout is the guard: a backtracking matcher would not finish.
TEST(Judge, HostilePatternsOverALongValueFinish) {
  // 1048576 letters without the b or y that the patterns need at the end. No search can succeed,
  // and a backtracking matcher would first try the many ways to share the letters among the
  // repeats.
  const std::string as(1 << 20, 'a');
  const std::string xs(1 << 20, 'x');
  EXPECT_FALSE(meets("require f ~ (a*)*b", as));
  EXPECT_FALSE(meets("require f ~ ^(a|aa)+$b", as));
  EXPECT_FALSE(meets("require f ~ (x+x+)+y", xs));
  // A require rule would also be unmet if the search had broken off. That the forbid rule is met
  // shows a search that ended and found no match.
  EXPECT_TRUE(meets("forbid f ~ (x+x+)+y", xs));
}

}  // namespace
}  // namespace kv::audit
