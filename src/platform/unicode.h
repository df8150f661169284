// Unicode services the checks rely on, in plain types. Texts are UTF-8.
// Implemented over ICU; nothing here includes an ICU header.
//
// Every function accepts any byte string: ill-formed UTF-8 is read as
// U+FFFD per maximal ill-formed subsequence, so a hostile document cannot make
// a later stage see a different text than an earlier one.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::unicode {

// Normalization Form KC / C / D of `text`.
std::string toNfkc(std::string_view text);
std::string toNfc(std::string_view text);
std::string toNfd(std::string_view text);

// Full (context-free, locale-independent) Unicode upper-casing: "ß" becomes
// "SS", U+FB00 becomes "FF", and "i" becomes "I" whatever the user's locale.
std::string toUpperFull(std::string_view text);

// The confusable skeleton of `text` (Unicode's security mechanisms): two
// texts a reader cannot tell apart in common fonts ("0" and "O", "1" and
// "l", Latin "A" and Greek Alpha, U+2010 and "-") have the same skeleton.
// Case is kept: "a" and "A" differ. When ICU cannot give one, `text` itself.
std::string confusableSkeleton(std::string_view text);

// Character properties of one scalar value.
bool isWhiteSpace(char32_t scalar);        // Unicode White_Space property
bool isControlOrFormat(char32_t scalar);   // general category Cc or Cf
bool isLetterOrNumber(char32_t scalar);    // general category L* or N*
bool isMark(char32_t scalar);              // general category M* (combining marks)
bool isDefaultIgnorable(char32_t scalar);  // Default_Ignorable_Code_Point property

// What a character draws on a page, for holding a drawing to its text.
enum class InkRole {
  kOwn,        // ink of its own: letters, digits, symbols, punctuation
  kCombining,  // a combining mark (M*): its ink joins that of its grapheme
               // cluster, and it may add none (a mark the font draws inside
               // its base letter's outline, or not at all)
  kNone,       // nothing, by definition: White_Space, Default_Ignorable_Code_Point,
               // Cc and Cf (a zero-width space or joiner, a variation selector)
};
InkRole inkRoleOf(char32_t scalar);
bool isModifier(char32_t scalar);          // general category Lm or Sk (spacing accents)
// A letter or mark (L* or M*) of a script whose fonts shape a syllable into
// glyphs that do not follow its characters one by one, reordered and
// joined (Unicode's Indic_Syllabic_Category other than Other: Devanagari,
// Bengali, Tamil, Thai, Khmer, Myanmar and their kin). Digits never are.
bool isShapedLetter(char32_t scalar);

// Byte offsets of the extended grapheme cluster boundaries of `text` (UAX #29),
// starting with 0 and ending with text.size(). An empty text gives {0}.
std::vector<std::size_t> graphemeBoundaries(std::string_view text);

// Number of extended grapheme clusters in `text`.
std::size_t graphemeCount(std::string_view text);

// Byte length of the first `count` extended grapheme clusters of `text`: the
// boundary graphemeBoundaries(text) has at index `count`, or text.size() when
// the text has fewer clusters. Reads no further into the text than it needs.
std::size_t graphemePrefixLength(std::string_view text, std::size_t count);

// Decodes `text` into scalar values (ill-formed sequences become U+FFFD).
std::u32string toScalars(std::string_view text);

// Encodes scalar values as UTF-8.
std::string toUtf8(std::u32string_view scalars);

// Appends one scalar as UTF-8; a surrogate or a value above U+10FFFF is
// written as U+FFFD.
void appendUtf8(std::string& out, char32_t scalar);

// Canonical equivalence of two texts (equal NFC forms).
bool canonicallyEqual(std::string_view a, std::string_view b);

// Whether `text` is well-formed UTF-8.
bool isWellFormedUtf8(std::string_view text);

// Whether every byte of `text` is ASCII.
bool isAsciiOnly(std::string_view text);

// The ASCII White_Space characters: TAB, LF, VT, FF, CR and SPACE.
inline bool isAsciiWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Whether `text` is well-formed and already in NFC.
bool isInNfc(std::string_view text);

// For normalising a text that arrives in pieces: the byte offset of the last
// character of well-formed `text` that never interacts with what precedes it
// under NFC, 0 when there is none. The NFC form of the whole text is the NFC
// form of the text before that offset followed by the NFC form of the rest
// with anything appended to it.
std::size_t lastNfcBoundary(std::string_view text);

// Text searched as characters, the one way every search of a document's text
// is done. An occurrence of a pattern is a run of whole user-perceived
// characters of the text (it begins and ends on grapheme cluster boundaries),
// as many as the pattern has, each canonically equivalent to the pattern's
// character in the same place. So a precomposed letter matches its
// decomposed form and U+212A KELVIN SIGN matches "K", but a pattern followed
// in the text by a combining mark does not match there: the mark belongs to
// the pattern's last character, which then is another character.
//
// Byte offsets into `text`; `from` must be a character boundary of it (0, or
// the end of an earlier match). Ill-formed bytes are read as U+FFFD, as
// everywhere here.
struct TextSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// The first occurrence of `pattern` that begins at or after `from`. Absent
// when there is none. An empty pattern occurs at `from`.
std::optional<TextSpan> findText(std::string_view text, std::string_view pattern,
                                 std::size_t from = 0);

// The occurrence of any of `patterns` that begins first at or after `from`;
// of several beginning at the same place, the one listed first. Absent when
// none occurs. One pass over the text, whatever the number of patterns.
std::optional<TextSpan> findFirstOf(std::string_view text,
                                    std::span<const std::string_view> patterns,
                                    std::size_t from = 0);

// The byte length of the beginning of `text` that is an occurrence of
// `prefix`; absent when `text` does not begin with one. Reads no further
// into the text than the prefix's characters.
std::optional<std::size_t> matchPrefix(std::string_view text, std::string_view prefix);

// findFirstOf and matchPrefix as they work without the shortcut the above
// take for ASCII patterns: character by character throughout. They give the
// same answers, only more slowly; tests hold the two to that.
namespace characterwise {
std::optional<TextSpan> findFirstOf(std::string_view text,
                                    std::span<const std::string_view> patterns,
                                    std::size_t from = 0);
std::optional<std::size_t> matchPrefix(std::string_view text, std::string_view prefix);
}  // namespace characterwise

}  // namespace kv::unicode
