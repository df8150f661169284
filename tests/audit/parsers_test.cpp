// The trust file, the inventory CSV, the report file names and the worker
// reuse setting: what each accepts, what it refuses, and the line it names.
#include <gtest/gtest.h>

#include "audit/audit_run.h"
#include "audit/inventory.h"
#include "audit/reports.h"
#include "audit/trust.h"

namespace kv::audit {
namespace {

// Sixteen groups of four digits with 15 blanks between them: 64 digits in 79 characters. Tests
// below cut it by position: substr(0, 74) leaves 60 digits and substr(0, 78) leaves 63, so other
// spacing here would change what those cases test.
constexpr const char* kFp =
    "679C 81FF F14F 2D8C 8CD0 8293 7456 0146 688F 5058 0E52 D890 BD50 2780 6102 29C7";

TEST(TrustFile, ReadsLabelsAndComparesAsTheVerifierDoes) {
  const std::string text =
      std::string("# trusted sites\n\n") + kFp +
      "  Site A, rack 4  \r\n"
      "8e420b4838822da58045d2253907e64279bc0313d5cfecb3df8c89cfdcced315\tCAFE lab\n";
  auto parsed = parseTrustFile(text);
  ASSERT_TRUE(std::holds_alternative<std::vector<TrustEntry>>(parsed));
  const auto& entries = std::get<std::vector<TrustEntry>>(parsed);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].label, "Site A, rack 4");
  EXPECT_EQ(entries[0].line, 3);
  EXPECT_EQ(entries[1].label, "CAFE lab");  // a label may begin with hex letters
  const TrustEntry* found = findTrusted(
      entries, "8E42 0B48 3882 2DA5 8045 D225 3907 E642 79BC 0313 D5CF ECB3 DF8C 89CF DCCE D315");
  // Null means that no entry matched, so ASSERT ends the test before the label is read through the
  // pointer.
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->label, "CAFE lab");
  EXPECT_EQ(findTrusted(entries, "0000"), nullptr);
}

// The second fingerprint of the test above, in groups. A case that needs two different
// fingerprints uses it, so that the rule against duplicates does not answer first.
constexpr const char* kOther =
    "8E42 0B48 3882 2DA5 8045 D225 3907 E642 79BC 0313 D5CF ECB3 DF8C 89CF DCCE D315";

// A byte-order mark, as some editors write one, is not part of the first
// fingerprint.
TEST(TrustFile, AcceptsAByteOrderMark) {
  auto parsed = parseTrustFile(std::string("\xEF\xBB\xBF") + kFp + "  Site A\n");
  ASSERT_TRUE(std::holds_alternative<std::vector<TrustEntry>>(parsed));
  ASSERT_EQ(std::get<std::vector<TrustEntry>>(parsed).size(), 1u);
  EXPECT_EQ(std::get<std::vector<TrustEntry>>(parsed)[0].fingerprint, kFp);
}

// --expect-fingerprint takes what a trust line takes, and nothing less.
TEST(TrustFile, AFingerprintIsSixtyFourDigitsInAnySpacingAndCase) {
  const std::string fp = kFp;
  // The digits count, not their layout: 63 (substr(0, 78)) and 65 (fp + "0") are both refused, and
  // so is a hyphen where the first blank was. The fullwidth digit takes the place of the leading
  // 6.
  const struct {
    std::string text;
    bool accepted;
  } cases[] = {
      {fp, true},
      {"679c81fff14f2d8c8cd08293745601466\t88f50580e52d890bd50278061022 9c7", true},
      {"  " + fp + " ", true},
      {"\xEF\xBC\x96" + fp.substr(1), true},  // a fullwidth digit, as the verifier keeps it
      {"bad", false},
      {"", false},
      {fp.substr(0, 78), false},
      {fp + "0", false},
      {fp.substr(0, 4) + "-" + fp.substr(5), false},
      {fp.substr(0, 78) + "G", false},
      {fp.substr(0, 78) + "\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(isFingerprint(c.text), c.accepted) << c.text;
}

TEST(TrustFile, RefusesMalformedLinesNamingThem) {
  const std::string fp = kFp;
  const struct {
    std::string text;
    std::int64_t line;
    std::string message;
  } cases[] = {
      {"# ok\n" + fp.substr(0, 74) + "  short\n", 2,
       "a fingerprint of 64 hexadecimal digits was expected"},
      {fp + "1  too long\n", 1, "a fingerprint of 64 hexadecimal digits was expected"},
      {"Site A  " + fp + "\n", 1, "a fingerprint of 64 hexadecimal digits was expected"},
      {fp + "\n", 1, "the fingerprint has no label after it"},
      {fp + "  A\n\n" + fp + "  B\n", 3, "this fingerprint is already on line 1"},
      {fp + "  A\n" + kOther + "  \xff\n", 2, "this line is not UTF-8 text"},
  };
  for (const auto& c : cases) {
    auto parsed = parseTrustFile(c.text);
    ASSERT_TRUE(std::holds_alternative<Error>(parsed)) << c.text;
    EXPECT_EQ(std::get<Error>(parsed).line, c.line) << c.text;
    EXPECT_EQ(std::get<Error>(parsed).message, c.message) << c.text;
  }
}

// The validity tokens between the fingerprint and the label: each read as
// written, and a line without them read exactly as before they existed.
TEST(TrustFile, ReadsValidityTokensBeforeTheLabel) {
  const std::string fp = kFp;
  // A trust line and what its entry should hold. timeField has a default because a line without
  // time-field= yields wipeCompleted; the one case with closedAt sets it.
  struct Case {
    std::string line;
    std::string label;
    std::string from, until, revoked;  // as written; empty when absent
    std::string timeField = "wipeCompleted";
  };
  // Tokens need no fixed order (revoked= stands before signed-until= in one case) and end at a
  // blank or a tab. The first word that is not a token starts the label. Equal bounds are
  // accepted: the last case is a window of one day.
  const Case cases[] = {
      {fp + "  Site A, rack 4", "Site A, rack 4", "", "", ""},
      {fp + "  Berlin a=b", "Berlin a=b", "", "", ""},  // "=" later in the label is the label's
      {fp + "  = Berlin", "= Berlin", "", "", ""},      // no key before "=": no token
      {fp + " signed-from=2025-01-01 Site A", "Site A", "2025-01-01", "", ""},
      {fp + "\tsigned-until=2026-06-30\t Site A ", "Site A", "", "2026-06-30", ""},
      {fp + " signed-from=2025-01-01T08:00+02:00 signed-until=2026-06-30T23:59:59Z Site A",
       "Site A", "2025-01-01T08:00+02:00", "2026-06-30T23:59:59Z", ""},
      {fp + " revoked=2026-06-01T00:00Z Stolen laptop", "Stolen laptop", "", "",
       "2026-06-01T00:00Z"},
      {fp + " revoked=2026-06-01T02:00:00.5+02:00 signed-until=2026-06-30 L", "L", "", "2026-06-30",
       "2026-06-01T02:00:00.5+02:00"},
      {fp + " signed-until=2026-06-30 time-field=closedAt Site A", "Site A", "", "2026-06-30", "",
       "closedAt"},
      {fp + " signed-from=2026-06-30 signed-until=2026-06-30 One day", "One day", "2026-06-30",
       "2026-06-30", ""},
  };
  for (const Case& c : cases) {
    auto parsed = parseTrustFile(c.line + "\n");
    ASSERT_TRUE(std::holds_alternative<std::vector<TrustEntry>>(parsed)) << c.line;
    const TrustEntry& entry = std::get<std::vector<TrustEntry>>(parsed).at(0);
    EXPECT_EQ(entry.label, c.label) << c.line;
    // An absent token leaves its member without a value, which the table writes as "". The text
    // compared is the token's own spelling, so an offset of +02:00 stays as it is and is not
    // turned into UTC.
    EXPECT_EQ(entry.signedFrom ? entry.signedFrom->text : "", c.from) << c.line;
    EXPECT_EQ(entry.signedUntil ? entry.signedUntil->text : "", c.until) << c.line;
    EXPECT_EQ(entry.revoked ? entry.revoked->text : "", c.revoked) << c.line;
    EXPECT_EQ(entry.timeField, c.timeField) << c.line;
  }
}

TEST(TrustFile, RefusesMalformedTokensNamingTheLine) {
  const std::string fp = kFp;
  // dateNeeded leaves the key out because signed-from= and signed-until= share it; dateTimeNeeded
  // carries its key, as it serves revoked= alone. The refused value follows both in quotes.
  const std::string dateNeeded =
      " needs a date such as 2026-06-30 or a date-time with its zone such as 2026-06-30T18:00Z, "
      "not ";
  const std::string dateTimeNeeded =
      "revoked= needs a date-time with its time zone such as 2026-06-01T00:00Z or "
      "2026-06-01T02:00+02:00, not ";
  // revoked= wants an instant, so it refuses a bare date, which the two signed- tokens take. A
  // time without a zone is refused for both kinds, and an empty value is malformed, not the same
  // as a token left out.
  const struct {
    std::string line;
    std::string message;
  } cases[] = {
      {fp + " signed-until=2026-02-30 A", "signed-until=" + dateNeeded + "'2026-02-30'"},
      {fp + " signed-from=30.06.2026 A", "signed-from=" + dateNeeded + "'30.06.2026'"},
      {fp + " signed-from= A", "signed-from=" + dateNeeded + "''"},
      {fp + " signed-until=2026-06-30T18:00 A",
       "signed-until=" + dateNeeded + "'2026-06-30T18:00'"},
      {fp + " revoked=2026-06-01 A", dateTimeNeeded + "'2026-06-01'"},
      {fp + " revoked=2026-06-01T00:00 A", dateTimeNeeded + "'2026-06-01T00:00'"},
      {fp + " revoked=2026-06-01T00:00+25:00 A", dateTimeNeeded + "'2026-06-01T00:00+25:00'"},
      {fp + " revoked=2026-06-01T00:00Z revoked=2026-07-01T00:00Z A", "revoked= is given twice"},
      {fp + " time-field= A", "time-field= needs the name of a signed field"},
      {fp + " signed-from=2026-07-01 signed-until=2026-06-30 A",
       "signed-from= is after signed-until="},
      {fp + " signed-until=2026-06-30", "the fingerprint has no label after it"},
      // A label that starts like a token is refused, not taken for a label.
      {fp + " Site=Berlin rack 4",
       "unknown token 'Site=' (a token is signed-from=, signed-until=, revoked= or time-field=; a "
       "label cannot begin with a word such as this one)"},
      {fp + " revoke=2026-06-01T00:00Z A",
       "unknown token 'revoke=' (a token is signed-from=, signed-until=, revoked= or time-field=; "
       "a label cannot begin with a word such as this one)"},
  };
  for (const auto& c : cases) {
    auto parsed = parseTrustFile("# sites\n" + c.line + "\n");
    ASSERT_TRUE(std::holds_alternative<Error>(parsed)) << c.line;
    EXPECT_EQ(std::get<Error>(parsed).line, 2) << c.line;
    EXPECT_EQ(std::get<Error>(parsed).message, c.message) << c.line;
  }
}

TEST(InventoryCsv, ReadsQuotedFieldsExactly) {
  // Four line ends but three records, as one of the breaks lies inside quotes. The byte-order mark
  // does not become part of 'serial', a doubled quote inside quotes reads as one, and \r\n and \n
  // both end a record.
  auto parsed = parseCsv(
      "\xEF\xBB\xBFserial,note\r\n"
      " A1 ,\"two, \"\"quoted\"\"\nlines\"\r\n"
      "Cafe\xCC\x81,\n");
  ASSERT_TRUE(std::holds_alternative<Csv>(parsed));
  const Csv& csv = std::get<Csv>(parsed);
  EXPECT_EQ(csv.header, (std::vector<std::string>{"serial", "note"}));
  ASSERT_EQ(csv.rows.size(), 2u);
  EXPECT_EQ(csv.rows[0][0], " A1 ");  // no trimming
  EXPECT_EQ(csv.rows[0][1], "two, \"quoted\"\nlines");
  EXPECT_EQ(csv.rows[1][1], "");

  auto inventory = inventoryOf(csv, "serial");
  ASSERT_TRUE(std::holds_alternative<Inventory>(inventory));
  const Inventory& inv = std::get<Inventory>(inventory);
  EXPECT_EQ(rowsMatching(inv, "Caf\xC3\xA9"), std::vector<std::int64_t>{2});  // NFC
  EXPECT_TRUE(rowsMatching(inv, "A1").empty());                               // exact
  EXPECT_EQ(std::get<std::string>(inventoryOf(csv, "Serial")),
            "it has no column 'Serial' (its columns: 'serial', 'note')");
}

TEST(InventoryCsv, RefusesMalformedFilesNamingTheLine) {
  const struct {
    std::string text;
    std::int64_t line;
    std::string message;
  } cases[] = {
      {"serial,n\na,\"open\n", 2, "a quoted field is not closed"},
      {"serial,n\na,b\"c\n", 2, "a quote inside a field that is not quoted"},
      {"serial,n\n\"a\nb\"x,c\n", 3, "a character follows the closing quote of a field"},
      {"serial,n\na,b\nc\n", 3, "this row has 1 fields, the header 2"},
      {"", 1, "the header row is empty"},
      {"serial\nA\n\xC3\n", 3, "this line is not UTF-8 text"},
      {"serial,note,serial\nA,b,C\n", 1, "the header names the column 'serial' twice"},
      {",\na,b\n", 1, "the header names the column '' twice"},
  };
  for (const auto& c : cases) {
    auto parsed = parseCsv(c.text);
    ASSERT_TRUE(std::holds_alternative<Error>(parsed)) << c.text;
    EXPECT_EQ(std::get<Error>(parsed).line, c.line) << c.text;
    EXPECT_EQ(std::get<Error>(parsed).message, c.message) << c.text;
  }
}

// Anything but a whole number in range leaves the default (0), never a
// worker per file by accident nor a count that overflows.
TEST(WorkerFilesSetting, IsAWholeNumberInRangeOrTheDefault) {
  // nullptr stands for a setting that is not there. 1000000 is the largest value taken; one more
  // gives 0. strtol would read "2x", " 2" and "+2" as 2, so these cases hold the setting to digits
  // from its first character to its last.
  const struct {
    const char* value;
    int files;
  } cases[] = {{nullptr, 0},         {"", 0},   {"1", 1},  {"64", 64},
               {"1000000", 1000000}, {"0", 0},  {"-1", 0}, {"1000001", 0},
               {"99999999999", 0},   {"2x", 0}, {" 2", 0}, {"+2", 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(filesPerWorkerFrom(c.value), c.files) << (c.value ? c.value : "(absent)");
  }
}

TEST(ReportFiles, StayInsideTheFolder) {
  // The path is split at '/', empty parts and "." fall away, ".." turns into "__" and the last
  // part gains .txt. With no ".." and no leading slash left, the joined path cannot climb out of
  // the folder. An empty name still yields a file name, _.txt.
  const struct {
    std::string relative;
    std::vector<std::string> parts;
  } cases[] = {
      {"a/b.pdf", {"a", "b.pdf.txt"}},
      {"../../etc/passwd", {"__", "__", "etc", "passwd.txt"}},
      {"/abs//./x.pdf", {"abs", "x.pdf.txt"}},
      {"..", {"__.txt"}},
      {"", {"_.txt"}},
  };
  for (const auto& c : cases) EXPECT_EQ(reportPathFor(c.relative), c.parts) << c.relative;
}

}  // namespace
}  // namespace kv::audit
