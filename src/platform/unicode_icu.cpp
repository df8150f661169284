// The Unicode services over ICU, working on UTF-8 directly wherever ICU can.
//
// Ill-formed input: every function first checks whether its input is
// well-formed UTF-8. If it is not, it works on a repaired copy in which each
// maximal ill-formed subsequence (the Unicode "best practice", which ICU's
// U8_NEXT_OR_FFFD follows) is replaced by U+FFFD. All functions share that one
// repair, so every stage sees the same scalars whatever a document holds;
// results that are texts come back well-formed. graphemeBoundaries maps the
// boundaries it finds in the repaired copy back onto offsets of the original
// bytes.
//
// ICU failures: an allocation that fails ends the run as memory running out
// (platform/out_of_memory.h): an answer computed without the memory it needs
// is no answer. Otherwise ICU fails here only when a text is longer than its
// 32-bit lengths allow (2 GiB). Nothing is thrown; a
// transformation that fails gives its (repaired) input unchanged, the
// grapheme functions fall back to one character per scalar (in the stretches
// they would have handed to ICU), and a comparison that cannot normalise
// falls back to comparing the bytes, so a failure can make two texts differ
// but never makes different texts equal.
#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>

#include "platform/out_of_memory.h"
#include "platform/unicode.h"

namespace kv::unicode {
namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kMaxScalar = 0x10FFFF;

// U_FAILURE, except that an allocation failure ends the run.
bool failed(UErrorCode status) {
  if (status == U_MEMORY_ALLOCATION_ERROR) platform::endOutOfMemory();
  return U_FAILURE(status);
}

const std::uint8_t* bytesOf(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

// Whether the eight bytes at `p` are all ASCII.
bool isAsciiWord(const std::uint8_t* p) {
  std::uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return (word & 0x8080808080808080ULL) == 0;
}

// ASCII is the common case: it is well-formed, in every normalisation form,
// and its grapheme clusters are its bytes (a CR LF pair aside), so texts and
// stretches of text made of it are handled here without asking ICU at all.
bool isAscii(std::string_view text) {
  const std::uint8_t* s = bytesOf(text);
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i + 8 <= n && isAsciiWord(s + i)) i += 8;
  for (; i < n; ++i) {
    if (s[i] >= 0x80) return false;
  }
  return true;
}

// Calls `keep(c)` for each scalar of `text` beyond ASCII, in order, while it
// returns true; ASCII is skipped a word at a time. False when `text` is
// ill-formed or `keep` said no.
template <typename Keep>
bool eachScalarBeyondAscii(std::string_view text, Keep keep) {
  const std::uint8_t* s = bytesOf(text);
  const std::int64_t length = static_cast<std::int64_t>(text.size());
  std::int64_t i = 0;
  while (i < length) {
    if (s[i] < 0x80) {
      ++i;
      while (i + 8 <= length && isAsciiWord(s + i)) i += 8;
      continue;
    }
    UChar32 c;
    U8_NEXT(s, i, length, c);
    if (c < 0 || !keep(c)) return false;
  }
  return true;
}

bool isWellFormed(std::string_view text) {
  return eachScalarBeyondAscii(text, [](UChar32) { return true; });
}

// The repaired copy of an ill-formed text. When `origins` is given, it
// receives for every byte offset of the copy (and its end) the offset in
// `text` where the scalar holding that byte began.
std::string repaired(std::string_view text, std::vector<std::size_t>* origins) {
  const std::uint8_t* s = bytesOf(text);
  const std::int64_t length = static_cast<std::int64_t>(text.size());
  std::string out;
  out.reserve(text.size() + text.size() / 2);
  if (origins) origins->reserve(out.capacity() + 1);
  std::int64_t i = 0;
  while (i < length) {
    const std::int64_t start = i;
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, length, c);
    appendUtf8(out, static_cast<char32_t>(c));
    if (origins) origins->resize(out.size(), static_cast<std::size_t>(start));
  }
  if (origins) origins->push_back(text.size());
  return out;
}

// `text` itself when well-formed, else its repaired copy held in `storage`.
std::string_view wellFormed(std::string_view text, std::string& storage) {
  if (isWellFormed(text)) return text;
  storage = repaired(text, nullptr);
  return storage;
}

bool fitsIcuLength(std::string_view text) {
  return text.size() <= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
}

icu::StringPiece pieceOf(std::string_view text) {
  return icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size()));
}

// `text` must be well-formed.
std::string normalised(const icu::Normalizer2* (*instance)(UErrorCode&), std::string_view text) {
  if (isAscii(text)) return std::string(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = instance(status);
  if (failed(status) || normalizer == nullptr || !fitsIcuLength(text)) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  icu::StringByteSink<std::string> sink(&out);
  normalizer->normalizeUTF8(0, pieceOf(text), sink, nullptr, status);
  if (failed(status)) return std::string(text);
  return out;
}

const icu::Normalizer2* nfcInstance(UErrorCode& status) {
  return icu::Normalizer2::getNFCInstance(status);
}

const icu::Normalizer2* nfkcInstance(UErrorCode& status) {
  return icu::Normalizer2::getNFKCInstance(status);
}

const icu::Normalizer2* nfdInstance(UErrorCode& status) {
  return icu::Normalizer2::getNFDInstance(status);
}

// `text` must be well-formed. Absent when ICU cannot say.
std::optional<bool> isNfc(std::string_view text) {
  if (isAscii(text)) return true;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  if (failed(status) || normalizer == nullptr || !fitsIcuLength(text)) return std::nullopt;
  const UBool yes = normalizer->isNormalizedUTF8(pieceOf(text), status);
  if (failed(status)) return std::nullopt;
  return yes != 0;
}

struct UTextCloser {
  void operator()(UText* text) const { utext_close(text); }
};
using UTextPtr = std::unique_ptr<UText, UTextCloser>;

// One character break iterator per thread, created on first use. It is
// detached from the caller's text after every use.
icu::BreakIterator* characterIterator() {
  thread_local std::unique_ptr<icu::BreakIterator> iterator;
  if (!iterator) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> created(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (failed(status) || !created) return nullptr;
    iterator = std::move(created);
  }
  return iterator.get();
}

// Scalar starts of a well-formed text, and its end: the fallback when ICU
// cannot break the text.
std::vector<std::size_t> scalarBoundaries(std::string_view text) {
  std::vector<std::size_t> boundaries;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<std::uint8_t>(text[i]) & 0xC0) != 0x80) boundaries.push_back(i);
  }
  boundaries.push_back(text.size());
  return boundaries;
}

// Calls `onBoundary` with every grapheme cluster boundary of the well-formed,
// non-empty `text` after 0 as ICU finds them, in order, the end included.
// Returns false when `onBoundary` stopped it by returning false.
template <typename OnBoundary>
bool forEachIcuClusterEnd(std::string_view text, OnBoundary onBoundary) {
  // Break positions are 32-bit in ICU.
  icu::BreakIterator* iterator = fitsIcuLength(text) ? characterIterator() : nullptr;
  UErrorCode status = U_ZERO_ERROR;
  UTextPtr utext(
      utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
  if (iterator != nullptr && U_SUCCESS(status) && utext) iterator->setText(utext.get(), status);
  if (iterator == nullptr || failed(status) || !utext) {
    const std::vector<std::size_t> fallback = scalarBoundaries(text);
    for (std::size_t i = 1; i < fallback.size(); ++i) {
      if (!onBoundary(fallback[i])) return false;
    }
    return true;
  }
  std::size_t last = 0;
  bool stopped = false;
  for (std::int32_t b = iterator->next(); b != icu::BreakIterator::DONE; b = iterator->next()) {
    last = static_cast<std::size_t>(b);
    if (!onBoundary(last)) {
      stopped = true;
      break;
    }
  }
  // ICU ends at the end of the text; make sure the contract holds regardless.
  if (!stopped && last != text.size()) stopped = !onBoundary(text.size());
  UErrorCode detachStatus = U_ZERO_ERROR;
  UTextPtr empty(utext_openUTF8(nullptr, "", 0, &detachStatus));
  if (U_SUCCESS(detachStatus) && empty) iterator->setText(empty.get(), detachStatus);
  return !stopped;
}

// Whether no grapheme cluster rule joins `c` to a neighbour that is plain
// too: Grapheme_Cluster_Break Other, Control, CR or LF. Every rule that keeps
// two characters together needs one of them to be something else (Extend,
// ZWJ, SpacingMark or a Hangul jamo on the right; Prepend, a regional
// indicator, ZWJ or a jamo on the left), except CR LF.
bool isPlain(UChar32 c) {
  if (c < 0x80) return true;
  switch (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK)) {
    case U_GCB_OTHER:
    case U_GCB_CONTROL:
    case U_GCB_CR:
    case U_GCB_LF:
      return true;
    default:
      return false;
  }
}

// Calls `onBoundary` with every grapheme cluster boundary of the well-formed
// `text` after 0, in order, the end included. Stops early once `onBoundary`
// returns false.
//
// Between two plain characters (see isPlain) there is always a boundary,
// except inside a CR LF pair, whatever the text around them: no rule that
// looks further, for an emoji sequence or a pair of regional indicators,
// reaches past a plain character. So the text splits there into pieces that
// are segmented one by one: runs of plain characters directly (each is a
// cluster), and the stretches that hold anything else by ICU. Most text,
// accented letters included, never reaches ICU's break iterator. A stretch
// is ended only where a run of plain characters follows, so that text full
// of combining marks still goes to ICU in large pieces.
template <typename OnBoundary>
void forEachClusterEnd(std::string_view text, OnBoundary onBoundary) {
  constexpr int kPlainRunToSplit = 16;
  const std::uint8_t* s = bytesOf(text);
  const std::int64_t n = static_cast<std::int64_t>(text.size());
  // The scalar at `i` in `c`; returns where the next one starts.
  const auto decode = [&](std::int64_t i, UChar32& c) {
    U8_NEXT(s, i, n, c);
    return i;
  };
  // Where the ICU stretch that starts at `i` ends: the first boundary between
  // two plain characters that `kPlainRunToSplit` plain characters follow, or
  // the end of the text.
  const auto stretchEnd = [&](std::int64_t i) {
    UChar32 previous;
    std::int64_t p = decode(i, previous);
    bool previousPlain = isPlain(previous);
    while (p < n) {
      UChar32 c;
      std::int64_t after = decode(p, c);
      const bool plain = isPlain(c);
      if (plain && previousPlain && !(previous == '\r' && c == '\n')) {
        // A boundary at p; a long enough plain run from here ends the stretch.
        std::int64_t q = after;
        int run = 1;
        UChar32 d = c;
        bool allPlain = true;
        while (q < n && run < kPlainRunToSplit) {
          std::int64_t afterD = decode(q, d);
          if (!isPlain(d)) {
            allPlain = false;
            break;
          }
          q = afterD;
          ++run;
        }
        if (allPlain) return p;
        // The character at q is not plain: carry on after it.
        p = decode(q, previous);
        previousPlain = false;
        continue;
      }
      previous = c;
      previousPlain = plain;
      p = after;
    }
    return n;
  };

  std::int64_t i = 0;
  while (i < n) {
    if (s[i] < 0x80 && (i + 1 == n || s[i + 1] < 0x80)) {
      const std::int64_t end = (s[i] == '\r' && i + 1 < n && s[i + 1] == '\n') ? i + 2 : i + 1;
      if (!onBoundary(static_cast<std::size_t>(end))) return;
      i = end;
      continue;
    }
    UChar32 a;
    const std::int64_t afterA = decode(i, a);
    if (isPlain(a)) {
      if (afterA == n) {
        onBoundary(static_cast<std::size_t>(n));
        return;
      }
      UChar32 b;
      const std::int64_t afterB = decode(afterA, b);
      if (isPlain(b)) {
        // After LF there is always a boundary.
        const std::int64_t end = (a == '\r' && b == '\n') ? afterB : afterA;
        if (!onBoundary(static_cast<std::size_t>(end))) return;
        i = end;
        continue;
      }
    }
    const std::int64_t end = stretchEnd(i);
    const auto offset = static_cast<std::size_t>(i);
    if (!forEachIcuClusterEnd(text.substr(offset, static_cast<std::size_t>(end - i)),
                              [&](std::size_t at) { return onBoundary(offset + at); })) {
      return;
    }
    i = end;
  }
}

}  // namespace

std::string toNfkc(std::string_view text) {
  std::string storage;
  return normalised(nfkcInstance, wellFormed(text, storage));
}

std::string toNfc(std::string_view text) {
  std::string storage;
  return normalised(nfcInstance, wellFormed(text, storage));
}

std::string toNfd(std::string_view text) {
  std::string storage;
  return normalised(nfdInstance, wellFormed(text, storage));
}

std::string toUpperFull(std::string_view text) {
  std::string storage;
  const std::string_view input = wellFormed(text, storage);
  // ASCII has no special casing: only a-z change, each to its capital.
  if (isAscii(input)) {
    std::string out(input);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
  }
  if (!fitsIcuLength(input)) return std::string(input);
  std::string out;
  out.reserve(input.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  // "" is the root locale: the same mapping whatever the process's locale.
  icu::CaseMap::utf8ToUpper("", 0, pieceOf(input), sink, nullptr, status);
  if (failed(status)) return std::string(input);
  return out;
}

bool isWhiteSpace(char32_t scalar) {
  if (scalar < 0x80) return scalar == ' ' || (scalar >= '\t' && scalar <= '\r');
  if (scalar > kMaxScalar) return false;
  return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE) != 0;
}

bool isControlOrFormat(char32_t scalar) {
  if (scalar < 0x80) return scalar < 0x20 || scalar == 0x7F;  // ASCII has no format character
  if (scalar > kMaxScalar) return false;
  const std::int8_t type = u_charType(static_cast<UChar32>(scalar));
  return type == U_CONTROL_CHAR || type == U_FORMAT_CHAR;
}

bool isLetterOrNumber(char32_t scalar) {
  if (scalar < 0x80) {
    return (scalar >= '0' && scalar <= '9') || ((scalar | 0x20) >= 'a' && (scalar | 0x20) <= 'z');
  }
  if (scalar > kMaxScalar) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0;
}

bool isMark(char32_t scalar) {
  if (scalar < 0x80 || scalar > kMaxScalar) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & U_GC_M_MASK) != 0;
}

bool isDefaultIgnorable(char32_t scalar) {
  if (scalar < 0x80 || scalar > kMaxScalar) return false;  // none in ASCII
  return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_DEFAULT_IGNORABLE_CODE_POINT) != 0;
}

InkRole inkRoleOf(char32_t scalar) {
  // Default ignorables first: a variation selector or the combining
  // grapheme joiner is a mark by category, yet draws nothing.
  if (isWhiteSpace(scalar) || isControlOrFormat(scalar) || isDefaultIgnorable(scalar)) {
    return InkRole::kNone;
  }
  return isMark(scalar) ? InkRole::kCombining : InkRole::kOwn;
}

bool isModifier(char32_t scalar) {
  if (scalar > kMaxScalar) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & (U_GC_LM_MASK | U_GC_SK_MASK)) != 0;
}

bool isShapedLetter(char32_t scalar) {
  if (scalar < 0x80 || scalar > kMaxScalar) return false;
  const auto c = static_cast<UChar32>(scalar);
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK)) != 0 &&
         u_getIntPropertyValue(c, UCHAR_INDIC_SYLLABIC_CATEGORY) != U_INSC_OTHER;
}

std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
  std::vector<std::size_t> boundaries{0};
  if (isWellFormed(text)) {
    forEachClusterEnd(text, [&](std::size_t end) {
      boundaries.push_back(end);
      return true;
    });
    return boundaries;
  }
  std::vector<std::size_t> origins;
  const std::string copy = repaired(text, &origins);
  forEachClusterEnd(copy, [&](std::size_t end) {
    boundaries.push_back(origins[end]);
    return true;
  });
  return boundaries;
}

std::size_t graphemeCount(std::string_view text) {
  std::string storage;
  std::size_t count = 0;
  forEachClusterEnd(wellFormed(text, storage), [&](std::size_t) {
    ++count;
    return true;
  });
  return count;
}

std::size_t graphemePrefixLength(std::string_view text, std::size_t count) {
  if (count == 0) return 0;
  std::size_t seen = 0;
  std::size_t end = text.size();
  if (isWellFormed(text)) {
    forEachClusterEnd(text, [&](std::size_t boundary) {
      end = boundary;
      return ++seen < count;
    });
    return end;
  }
  std::vector<std::size_t> origins;
  const std::string copy = repaired(text, &origins);
  forEachClusterEnd(copy, [&](std::size_t boundary) {
    end = origins[boundary];
    return ++seen < count;
  });
  return end;
}

std::u32string toScalars(std::string_view text) {
  const std::uint8_t* s = bytesOf(text);
  const std::int64_t length = static_cast<std::int64_t>(text.size());
  std::u32string scalars;
  scalars.reserve(text.size());
  std::int64_t i = 0;
  while (i < length) {
    UChar32 c;
    U8_NEXT_OR_FFFD(s, i, length, c);
    scalars += static_cast<char32_t>(c);
  }
  return scalars;
}

void appendUtf8(std::string& out, char32_t scalar) {
  if (scalar > kMaxScalar || (scalar >= 0xD800 && scalar <= 0xDFFF)) scalar = kReplacement;
  if (scalar < 0x80) {
    out += static_cast<char>(scalar);
  } else if (scalar < 0x800) {
    out += static_cast<char>(0xC0 | (scalar >> 6));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else if (scalar < 0x10000) {
    out += static_cast<char>(0xE0 | (scalar >> 12));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (scalar >> 18));
    out += static_cast<char>(0x80 | ((scalar >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (scalar & 0x3F));
  }
}

std::string toUtf8(std::u32string_view scalars) {
  std::string out;
  out.reserve(scalars.size());
  for (char32_t scalar : scalars) appendUtf8(out, scalar);
  return out;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
  if (a == b) return true;
  std::string storageA;
  std::string storageB;
  const std::string_view wellA = wellFormed(a, storageA);
  const std::string_view wellB = wellFormed(b, storageB);
  if (wellA == wellB) return true;
  // Two different texts that are both already in NFC cannot be equivalent.
  if (isNfc(wellA).value_or(false) && isNfc(wellB).value_or(false)) return false;
  return normalised(nfcInstance, wellA) == normalised(nfcInstance, wellB);
}

bool isWellFormedUtf8(std::string_view text) { return isWellFormed(text); }

bool isAsciiOnly(std::string_view text) { return isAscii(text); }

bool isInNfc(std::string_view text) { return isWellFormed(text) && isNfc(text).value_or(false); }

std::size_t lastNfcBoundary(std::string_view text) {
  // ASCII has a boundary before every character, and it ends nearly every
  // piece, so the common answer is found at the last byte.
  if (!text.empty() && static_cast<unsigned char>(text.back()) < 0x80) return text.size() - 1;
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* normalizer = nfcInstance(status);
  if (failed(status) || normalizer == nullptr) return 0;
  const std::uint8_t* s = bytesOf(text);
  std::int32_t i = static_cast<std::int32_t>(std::min<std::size_t>(
      text.size(), static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())));
  while (i > 0) {
    UChar32 c;
    U8_PREV_OR_FFFD(s, 0, i, c);
    if (normalizer->hasBoundaryBefore(c)) return static_cast<std::size_t>(i);
  }
  return 0;
}

namespace {

// The characters of `text` as separate texts.
std::vector<std::string_view> charactersOf(std::string_view text) {
  std::vector<std::string_view> characters;
  std::size_t start = 0;
  forEachClusterEnd(text, [&](std::size_t end) {
    characters.push_back(text.substr(start, end - start));
    start = end;
    return true;
  });
  return characters;
}

// Canonical equivalence of two single well-formed characters, without ICU
// for the ASCII ones that make up nearly every comparison. An ASCII pattern
// character, being in NFC, can only be matched by a text character whose NFC
// form it is; a text character already in NFC, as nearly all are, is not one.
bool sameCharacter(std::string_view textCharacter, std::string_view patternCharacter) {
  if (textCharacter == patternCharacter) return true;
  const bool textAscii = isAscii(textCharacter);
  if (textAscii && isAscii(patternCharacter)) return false;
  if (!textAscii && isAscii(patternCharacter)) {
    if (isNfc(textCharacter).value_or(false)) return false;
    return normalised(nfcInstance, textCharacter) == patternCharacter;
  }
  return canonicallyEqual(textCharacter, patternCharacter);
}

// The search behind findText, findFirstOf and matchPrefix, over the
// well-formed `text`: each character boundary in turn is a candidate
// beginning, tested against every pattern once the characters it needs have
// been segmented, so matches are found in the order of their beginnings.
// Only the last few boundaries are kept. With `anchored`, the beginning of
// the text is the only candidate.
struct Found {
  std::size_t pattern = 0;
  TextSpan span;
};

std::optional<Found> search(std::string_view text,
                            const std::vector<std::vector<std::string_view>>& patterns,
                            bool anchored) {
  std::size_t longest = 0;
  for (const auto& pattern : patterns) {
    if (pattern.empty()) return Found{static_cast<std::size_t>(&pattern - patterns.data()), {}};
    longest = std::max(longest, pattern.size());
  }
  if (longest == 0) return std::nullopt;
  // ring[i % ring.size()] is the i-th boundary of the text, the 0th being 0.
  std::vector<std::size_t> ring(longest + 1, 0);
  std::size_t seen = 1;  // boundaries so far
  const auto boundary = [&](std::size_t i) { return ring[i % ring.size()]; };
  // The pattern that begins at boundary `start`, given the boundaries up to
  // `last`.
  const auto matchAt = [&](std::size_t start, std::size_t last) -> std::optional<Found> {
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      const auto& pattern = patterns[p];
      if (start + pattern.size() > last) continue;
      bool same = true;
      for (std::size_t k = 0; k < pattern.size() && same; ++k) {
        const std::size_t b = boundary(start + k);
        same = sameCharacter(text.substr(b, boundary(start + k + 1) - b), pattern[k]);
      }
      if (same) return Found{p, {boundary(start), boundary(start + pattern.size())}};
    }
    return std::nullopt;
  };
  std::optional<Found> found;
  std::size_t nextStart = 0;
  forEachClusterEnd(text, [&](std::size_t end) {
    ring[seen % ring.size()] = end;
    ++seen;
    // Every candidate that the boundaries now reach, before the ring drops
    // the boundary it begins at.
    while (!found && nextStart + longest < seen && (!anchored || nextStart == 0)) {
      found = matchAt(nextStart, seen - 1);
      ++nextStart;
    }
    return !found && !(anchored && nextStart > 0);
  });
  while (!found && nextStart < seen && (!anchored || nextStart == 0)) {
    found = matchAt(nextStart, seen - 1);
    ++nextStart;
  }
  return found;
}

// Whether the well-formed `text` has a character boundary at `at`, where the
// scalar before or the one after is ASCII. Only those two scalars decide it:
// every rule that looks further (emoji sequences, pairs of regional
// indicators, Indic conjuncts) needs characters on both sides that are not
// ASCII, and the rules that keep an ASCII character joined to a neighbour
// (CR LF, a Prepend before it, a mark or joiner after it) look at the
// neighbour alone. So the pair is segmented on its own.
bool isBoundaryNextToAscii(std::string_view text, std::size_t at) {
  if (at == 0 || at >= text.size()) return true;
  const std::uint8_t* s = bytesOf(text);
  if (s[at - 1] < 0x80 && s[at] < 0x80) return !(s[at - 1] == '\r' && s[at] == '\n');
  std::size_t start = at - 1;
  while (start > 0 && (s[start] & 0xC0) == 0x80) --start;
  std::int64_t end = static_cast<std::int64_t>(at);
  UChar32 after;
  U8_NEXT(s, end, static_cast<std::int64_t>(text.size()), after);
  const std::string_view pair = text.substr(start, static_cast<std::size_t>(end) - start);
  bool boundary = false;
  forEachClusterEnd(pair, [&](std::size_t clusterEnd) {
    boundary = clusterEnd == at - start;
    return false;
  });
  return boundary;
}

// Whether an ASCII pattern can occur in `text` only as its own bytes: `text`
// is well-formed and none of its other scalars is canonically equivalent to
// ASCII, which a scalar is when its canonical decomposition is ASCII alone
// (U+212A KELVIN SIGN, U+037E GREEK QUESTION MARK). A character of several
// scalars never is: its decomposition has at least as many scalars, one
// more than an ASCII character has, or it is CR LF itself.
bool asciiMatchesOnlyItself(std::string_view text) {
  const icu::Normalizer2* normalizer = nullptr;
  return eachScalarBeyondAscii(text, [&](UChar32 c) {
    if (normalizer == nullptr) {
      UErrorCode status = U_ZERO_ERROR;
      normalizer = nfcInstance(status);
      if (failed(status) || normalizer == nullptr) return false;
    }
    icu::UnicodeString decomposition;
    if (!normalizer->getDecomposition(c, decomposition)) return true;
    for (std::int32_t k = 0; k < decomposition.length(); ++k) {
      if (decomposition.charAt(k) >= 0x80) return true;
    }
    return false;
  });
}

// `search` for ASCII patterns, none empty, over a text that passes
// asciiMatchesOnlyItself. There an occurrence is the pattern's bytes that
// begin and end on character boundaries: inside, the text is the pattern's
// ASCII and splits into characters as the pattern does. Candidates are found
// by their bytes with memmem, and confirmed in the order `search` would
// meet them: the earliest beginning, and of several there the pattern listed
// first.
std::optional<Found> searchAscii(std::string_view text, std::span<const std::string_view> patterns,
                                 bool anchored) {
  const auto occursAt = [&](std::size_t at, std::size_t p) -> std::optional<Found> {
    const std::string_view pattern = patterns[p];
    if (text.compare(at, pattern.size(), pattern) != 0 || !isBoundaryNextToAscii(text, at) ||
        !isBoundaryNextToAscii(text, at + pattern.size())) {
      return std::nullopt;
    }
    return Found{p, {at, at + pattern.size()}};
  };
  if (anchored) {
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      if (std::optional<Found> found = occursAt(0, p)) return found;
    }
    return std::nullopt;
  }
  if (patterns.size() == 1) {
    const std::string_view pattern = patterns[0];
    std::size_t at = 0;
    while (at + pattern.size() <= text.size()) {
      const void* hit =
          ::memmem(text.data() + at, text.size() - at, pattern.data(), pattern.size());
      if (hit == nullptr) break;
      at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
      if (std::optional<Found> found = occursAt(at, 0)) return found;
      ++at;
    }
    return std::nullopt;
  }
  // Several: a window of the text at a time, every pattern looked for in it,
  // so the text is read once up to the match whatever their number. In a
  // window, a pattern need only begin before the best match so far: of two
  // that begin together, the one listed first is the match.
  constexpr std::size_t kWindow = 64 * 1024;
  const std::size_t n = text.size();
  for (std::size_t low = 0; low < n; low += kWindow) {
    std::optional<Found> best;
    for (std::size_t p = 0; p < patterns.size(); ++p) {
      const std::size_t length = patterns[p].size();
      const std::size_t beginsBefore = best ? best->span.begin : std::min(n, low + kWindow);
      std::size_t at = low;
      while (at < beginsBefore && at + length <= n) {
        const std::size_t searched = std::min(n, beginsBefore - 1 + length) - at;
        const void* hit = ::memmem(text.data() + at, searched, patterns[p].data(), length);
        if (hit == nullptr) break;
        at = static_cast<std::size_t>(static_cast<const char*>(hit) - text.data());
        if (std::optional<Found> found = occursAt(at, p)) {
          best = found;
          break;
        }
        ++at;
      }
    }
    if (best) return best;
  }
  return std::nullopt;
}

// `search` on `text` from `from`, for any bytes: offsets of a repaired copy
// are carried back onto `text`. ASCII patterns, the labels every search is
// for, go the short way whenever the text allows it.
std::optional<Found> searchFrom(std::string_view text, std::span<const std::string_view> patterns,
                                std::size_t from, bool anchored, bool shortcut = true) {
  if (from > text.size()) return std::nullopt;
  const std::string_view rest = text.substr(from);
  if (shortcut && !patterns.empty() &&
      std::all_of(patterns.begin(), patterns.end(),
                  [](std::string_view p) { return !p.empty() && isAscii(p); }) &&
      asciiMatchesOnlyItself(rest)) {
    std::optional<Found> found = searchAscii(rest, patterns, anchored);
    if (found) found->span = {found->span.begin + from, found->span.end + from};
    return found;
  }
  std::vector<std::vector<std::string_view>> characters;
  std::vector<std::string> storage(patterns.size());
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    characters.push_back(charactersOf(wellFormed(patterns[p], storage[p])));
  }
  if (isWellFormed(rest)) {
    std::optional<Found> found = search(rest, characters, anchored);
    if (found) found->span = {found->span.begin + from, found->span.end + from};
    return found;
  }
  std::vector<std::size_t> origins;
  const std::string copy = repaired(rest, &origins);
  std::optional<Found> found = search(copy, characters, anchored);
  if (found) found->span = {origins[found->span.begin] + from, origins[found->span.end] + from};
  return found;
}

}  // namespace

std::optional<TextSpan> findText(std::string_view text, std::string_view pattern,
                                 std::size_t from) {
  std::optional<Found> found = searchFrom(text, {&pattern, 1}, from, /*anchored=*/false);
  if (!found) return std::nullopt;
  return found->span;
}

std::optional<TextSpan> findFirstOf(std::string_view text,
                                    std::span<const std::string_view> patterns, std::size_t from) {
  std::optional<Found> found = searchFrom(text, patterns, from, /*anchored=*/false);
  if (!found) return std::nullopt;
  return found->span;
}

std::optional<std::size_t> matchPrefix(std::string_view text, std::string_view prefix) {
  std::optional<Found> found = searchFrom(text, {&prefix, 1}, 0, /*anchored=*/true);
  if (!found) return std::nullopt;
  return found->span.end;
}

namespace characterwise {

std::optional<TextSpan> findFirstOf(std::string_view text,
                                    std::span<const std::string_view> patterns, std::size_t from) {
  std::optional<Found> found =
      searchFrom(text, patterns, from, /*anchored=*/false, /*shortcut=*/false);
  if (!found) return std::nullopt;
  return found->span;
}

std::optional<std::size_t> matchPrefix(std::string_view text, std::string_view prefix) {
  std::optional<Found> found =
      searchFrom(text, {&prefix, 1}, 0, /*anchored=*/true, /*shortcut=*/false);
  if (!found) return std::nullopt;
  return found->span.end;
}

}  // namespace characterwise

}  // namespace kv::unicode
