#include "page/missing_values.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace kv::page {
namespace {

using Entries = std::vector<std::string>;

manifest::Manifest manifestOf(std::vector<std::pair<std::string, std::string>> fields) {
  return manifest::Manifest{std::move(fields)};
}

// One value against a signed page that shows it and a declared page that
// lacks it: listed exactly when the value is one to look for.
TEST(MissingSignedValues, LooksOnlyForNonPlaceholderValuesOfSixCharacters) {
  struct Case {
    std::string value;
    std::string signedText;
    bool listed;
  };
  const Case cases[] = {
      {"ABC12", "xxABC12xx", false},
      {"ABC123", "xxABC123xx", true},
      {"Disk 0 SSD 512", "xxDisk0SSD512xx", true},  // looked for in its canonical form
      {"UNAVAILABLE", "xxUNAVAILABLExx", false},
      {"unknown", "xxunknownxx", false},
      {"Unavailable", "xxUnavailablexx", true},  // placeholders are case-sensitive
      {"NONE12", "xxNONE12xx", true},
      // Characters are grapheme clusters of the canonical form: q + U+0307 has
      // no precomposed form and stays two scalars but one character.
      {"q\u0307q\u0307q\u0307q\u0307q\u0307", "xxq\u0307q\u0307q\u0307q\u0307q\u0307xx", false},
      {"q\u0307q\u0307q\u0307q\u0307q\u0307q\u0307",
       "xxq\u0307q\u0307q\u0307q\u0307q\u0307q\u0307xx", true},
      // Five characters once canon-1 has dropped the spaces and the control.
      {"AB C\x1b"
       "12",
       "xxABC12xx", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const Entries expected = c.listed ? Entries{"field = " + c.value} : Entries{};
    EXPECT_EQ(missingSignedValues(c.signedText, "nothing here", manifestOf({{"field", c.value}})),
              expected);
  }
}

TEST(MissingSignedValues, ListsOnlyWhatTheSignedPageShowedAndThePageLost) {
  const manifest::Manifest m = manifestOf({
      {"stillThere", "Serial 77-AB"},
      {"lost", "Model X-2000"},
      {"neverOnPage", "Base64Key=="},
  });
  EXPECT_EQ(missingSignedValues("Serial77-ABModelX-2000", "Serial77-ABModelX-9999", m),
            Entries{"lost = Model X-2000"});
}

TEST(MissingSignedValues, SkipsTheSignedPageTextItself) {
  const manifest::Manifest m = manifestOf({
      {"pageCanonicalText", "TheWholePageText"},
      {"pageCanonicalSHA256", "abcdef0123"},
      {"humanPageCount", "1234567"},
  });
  EXPECT_EQ(missingSignedValues("TheWholePageTextabcdef01231234567", "", m),
            (Entries{"humanPageCount = 1234567", "pageCanonicalSHA256 = abcdef0123"}));
}

TEST(MissingSignedValues, EntriesAreInKeyOrder) {
  const manifest::Manifest m = manifestOf({
      {"toolName", "Kavelorne"},
      {"signingKeyBacking", "SecureEnclave"},
      {"Zeta", "UpperFirst"},
      {"\u00e9tat", "EtatValue"},  // U+00E9 sorts after every ASCII letter
  });
  EXPECT_EQ(missingSignedValues("KavelorneSecureEnclaveUpperFirstEtatValue", "", m),
            (Entries{"Zeta = UpperFirst", "signingKeyBacking = SecureEnclave",
                     "toolName = Kavelorne", "\u00e9tat = EtatValue"}));
}

TEST(MissingSignedValues, SubstringsCompareByCanonicalEquivalence) {
  // Stored precomposed, signed decomposed: the same text.
  const manifest::Manifest m = manifestOf({{"owner", "Caf\u00e9 Ltd"}});
  EXPECT_EQ(missingSignedValues("ByCafe\u0301Ltd.", "ByCafeLtd.", m),
            Entries{"owner = Caf\u00e9 Ltd"});
  // Still on the page in the other form: not missing.
  EXPECT_EQ(missingSignedValues("ByCafe\u0301Ltd.", "ByCaf\u00e9Ltd.", m), Entries{});
}

TEST(MissingSignedValues, EntryKeepsControlCharactersForThePrinterToEscape) {
  // The printer makes entries safe; the entry itself is the value as stored,
  // and the ESC neither counts as a character nor blocks the search.
  const manifest::Manifest m = manifestOf({{"operator", "Eve\x1b[0mX"}});
  EXPECT_EQ(missingSignedValues("ByEve[0mX", "ByMallory", m), Entries{"operator = Eve\x1b[0mX"});
}

TEST(MissingSignedValues, EmptyManifestGivesNothing) {
  EXPECT_EQ(missingSignedValues("abc", "def", manifest::Manifest{}), Entries{});
}

}  // namespace
}  // namespace kv::page
