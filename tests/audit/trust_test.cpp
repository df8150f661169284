// Whether a key is trusted for one certificate under its line's validity:
// the window of signed completion times, and a revocation that only the
// register's earlier sighting of the very bytes gets past. Each case goes on
// through the inventory: a certificate not trusted covers no row.
#include "audit/trust.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "audit/batch.h"

namespace kv::audit {
namespace {

// The same text opens the trust line and fills record.fingerprint, so the line's key matches in
// each case and the outcome turns on tokens and times.
constexpr const char* kFp =
    "679C 81FF F14F 2D8C 8CD0 8293 7456 0146 688F 5058 0E52 D890 BD50 2780 6102 29C7";
// Parentheses make this sixty-four letters 'a', the length of a SHA-256 in hex; braces would pick
// the initializer list and give two characters.
const std::string kSha(64, 'a');

// The rows below fill this by position, and several neighbouring fields are strings, so two
// swapped values would still compile.
struct Case {
  const char* what;
  std::string tokens;      // between the fingerprint and the label
  std::string signedTime;  // the signed wipeCompleted; empty for none
  bool withRegister;       // whether a register witnesses
  // Read only when withRegister is true. Empty becomes std::nullopt, and the expected reason then
  // gives the time of this run.
  std::string firstSeen;   // an earlier run's sighting; empty for none
  std::string now;         // this run's time
  bool trusted;
  // Compared in full, also for trusted cases: getting past a revocation leaves a reason, while
  // merely meeting a window leaves it empty.
  std::string reason;
};

TEST(DecideTrust, WindowsAndRevocationsThroughTheInventory) {
  // The reason quotes the revocation as the trust line spells it, so this prefix fits only rows
  // with 2026-06-01T00:00Z; the refused row with +02:00 writes out its own.
  const std::string revoked = "key revoked 2026-06-01T00:00Z; ";
  // Times are compared as instants. 2026-06-30T20:00:00-05:00 is 2026-07-01T01:00:00Z, so it
  // misses signed-until=2026-06-30 and the reason says 2026-07-01; 2026-07-01T01:00:00+02:00 is
  // still 23:00 on 30 June in UTC and passes. The edges differ: a window includes its own bound,
  // while a sighting must come strictly before the revocation, so 23:59:59Z passes and 00:00:00Z
  // does not. With both tokens on a line, meeting the window does not lift the revocation.
  const Case cases[] = {
      {"a line without validity, as before", "", "2030-01-01T00:00:00Z", false, "", "", true, ""},
      // Revocation: only the register's first sighting counts, never the signed time.
      {"witnessed before the revocation", "revoked=2026-06-01T00:00Z", "2026-05-01T09:00:00Z", true,
       "2026-05-02T08:00:00Z", "2026-07-03T10:12:00Z", true,
       "first seen by this register 2026-05-02T08:00:00Z, before the key was revoked"},
      {"never seen before this run", "revoked=2026-06-01T00:00Z", "2026-05-01T09:00:00Z", true, "",
       "2026-07-03T10:12:00Z", false,
       revoked + "first seen by this register 2026-07-03T10:12:00Z (in this run)"},
      {"seen only after, though signed before", "revoked=2026-06-01T00:00Z", "2026-05-01T09:00:00Z",
       true, "2026-07-03T10:12:07Z", "2026-07-04T00:00:00Z", false,
       revoked + "first seen by this register 2026-07-03T10:12:07Z"},
      {"seen at the very instant of the revocation", "revoked=2026-06-01T00:00Z",
       "2026-05-01T09:00:00Z", true, "2026-06-01T00:00:00Z", "2026-07-04T00:00:00Z", false,
       revoked + "first seen by this register 2026-06-01T00:00:00Z"},
      {"a revoked key with no register", "revoked=2026-06-01T00:00Z", "2026-05-01T09:00:00Z", false,
       "", "", false, revoked + "without a register nothing it signed is trusted"},
      {"revoked in another zone, seen a second before", "revoked=2026-06-01T02:00+02:00",
       "2026-05-01T09:00:00Z", true, "2026-05-31T23:59:59Z", "2026-07-04T00:00:00Z", true,
       "first seen by this register 2026-05-31T23:59:59Z, before the key was revoked"},
      {"revoked in another zone, seen at its instant", "revoked=2026-06-01T02:00+02:00",
       "2026-05-01T09:00:00Z", true, "2026-06-01T00:00:00Z", "2026-07-04T00:00:00Z", false,
       "key revoked 2026-06-01T02:00+02:00; first seen by this register 2026-06-01T00:00:00Z"},
      {"a revocation still to come, seen first now", "revoked=2027-01-01T00:00Z",
       "2026-05-01T09:00:00Z", true, "", "2026-12-19T10:00:00Z", true,
       "first seen by this register 2026-12-19T10:00:00Z (in this run), before the key was "
       "revoked"},
      // Windows: a date bound takes whole days in UTC, whatever zone the signer wrote.
      {"the last second of the last day", "signed-until=2026-06-30", "2026-06-30T23:59:59Z", false,
       "", "", true, ""},
      {"the last day's evening west of UTC is the next day", "signed-until=2026-06-30",
       "2026-06-30T20:00:00-05:00", false, "", "", false,
       "signed 2026-07-01, after the key's signed-until 2026-06-30"},
      {"the next day's small hours east of UTC are the last day", "signed-until=2026-06-30",
       "2026-07-01T01:00:00+02:00", false, "", "", true, ""},
      {"the first day begins at midnight UTC", "signed-from=2026-01-01",
       "2025-12-31T23:30:00-01:00", false, "", "", true, ""},
      {"before the first day", "signed-from=2026-01-01", "2026-01-01T00:30:00+01:00", false, "", "",
       false, "signed 2025-12-31, before the key's signed-from 2026-01-01"},
      {"a date-time bound includes its instant", "signed-until=2026-06-30T12:00+02:00",
       "2026-06-30T10:00:00Z", false, "", "", true, ""},
      {"and not the second after", "signed-until=2026-06-30T12:00+02:00", "2026-06-30T10:00:01Z",
       false, "", "", false,
       "signed 2026-06-30T10:00:01Z, after the key's signed-until 2026-06-30T12:00+02:00"},
      {"a date against a date-time bound", "signed-until=2026-06-30T12:00Z", "2026-06-30", false,
       "", "", false,
       "the signed wipeCompleted is a date without a time, so it cannot be placed against the "
       "key's window of date-times"},
      {"no signed completion time", "signed-until=2026-06-30", "", false, "", "", false,
       "no signed wipeCompleted to place in the key's window"},
      {"a completion time that does not read", "signed-until=2026-06-30", "30.06.2026", false, "",
       "", false,
       "the signed wipeCompleted is neither a date nor a date-time with its zone, so it cannot be "
       "placed in the key's window"},
      {"the field the line names", "signed-until=2026-06-30 time-field=closedAt",
       "2026-06-30T23:59:59Z", false, "", "", false,
       "no signed closedAt to place in the key's window"},
      {"inside the window, then revoked and unseen",
       "signed-until=2026-06-30 revoked=2026-06-01T00:00Z", "2026-05-01T09:00:00Z", true, "",
       "2026-07-03T10:12:00Z", false,
       revoked + "first seen by this register 2026-07-03T10:12:00Z (in this run)"},
  };
  // A single row, number 1, holds the serial that the record's manifest carries, so the covered
  // count below is 1 or 0 according to trust.
  Inventory inventory;
  inventory.column = "serial";
  inventory.values = {"S1"};
  inventory.rowsByValue = {{"S1", {1}}};
  for (const Case& c : cases) {
    auto parsed = parseTrustFile(std::string(kFp) + " " + c.tokens + " Site A\n");
    // std::get below would throw on the other alternative, so a line that does not parse ends the
    // test here and the remaining cases do not run.
    ASSERT_TRUE(std::holds_alternative<std::vector<TrustEntry>>(parsed)) << c.what;
    BatchRules rules;
    rules.trust = std::get<std::vector<TrustEntry>>(parsed);
    rules.inventory = inventory;
    rules.matchField = "driveSerial";
    if (c.withRegister) {
      // The first callable looks up an earlier sighting by hash, the second gives this run's time.
      // Both hold c by reference, which works because rules lives no longer than the loop pass.
      // The check inside has to be EXPECT, since ASSERT returns without a value.
      rules.witness = Witness{[&c](const std::string& sha256) -> std::optional<std::string> {
                                EXPECT_EQ(sha256, kSha);
                                if (c.firstSeen.empty()) return std::nullopt;
                                return c.firstSeen;
                              },
                              [&c] { return c.now; }};
    }
    CertificateRecord record;
    record.input.path = "a.pdf";
    record.fileSha256 = kSha;
    // Exit code 0, a verified signature and a serial found in the inventory leave trust as the one
    // thing that can keep this record from kPassed.
    record.exitCode = 0;
    record.fingerprint = kFp;
    record.signatureVerified = true;
    record.manifest = {{"driveSerial", "S1"}};
    // Left out altogether rather than added empty, so that case tests an absent field. The
    // time-field row does carry a wipeCompleted and is still refused, because its line asks for
    // closedAt.
    if (!c.signedTime.empty()) record.manifest.emplace_back("wipeCompleted", c.signedTime);
    completeRecord(record, rules);
    EXPECT_EQ(record.trust, c.trusted ? Trust::kTrusted : Trust::kNotTrusted) << c.what;
    EXPECT_EQ(record.trustReason, c.reason) << c.what;
    EXPECT_EQ(record.trustLabel, c.trusted ? "Site A" : "") << c.what;
    EXPECT_EQ(record.outcome, c.trusted ? Outcome::kPassed : Outcome::kSignerNotTrusted) << c.what;
    const Summary summary = summarize({record}, rules);
    EXPECT_EQ(summary.inventoryRowsCovered, c.trusted ? 1 : 0) << c.what;
    // One untrusted certificate is enough to turn the batch's exit code to 5, although the record
    // was set up with 0.
    EXPECT_EQ(summary.exitCode, c.trusted ? 0 : 5) << c.what;
  }
}

// A key on no line is not trusted, and says nothing more than before.
TEST(DecideTrust, AKeyOnNoLineHasNoReason) {
  // The line revokes a different key, so the empty reason below also shows that one key's
  // revocation is not reported for another.
  auto parsed = parseTrustFile(std::string(kFp) + " revoked=2026-06-01T00:00Z Site A\n");
  ASSERT_TRUE(std::holds_alternative<std::vector<TrustEntry>>(parsed));
  CertificateRecord record;
  record.fingerprint =
      "8E42 0B48 3882 2DA5 8045 D225 3907 E642 79BC 0313 D5CF ECB3 DF8C 89CF DCCE D315";
  const TrustDecision decision =
      decideTrust(std::get<std::vector<TrustEntry>>(parsed), record, nullptr);
  EXPECT_EQ(decision.trust, Trust::kNotTrusted);
  EXPECT_EQ(decision.entry, nullptr);
  EXPECT_EQ(decision.reason, "");
}

}  // namespace
}  // namespace kv::audit
