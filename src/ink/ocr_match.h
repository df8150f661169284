// The OCR pass of the ink check: what a reader of the drawn page reads,
// word by word against the words the page declares.
//
// OCR is a second opinion, not a proof: a disagreement asks a person to look
// and never by itself calls a certificate altered. The comparison forgives
// what OCR commonly gets wrong on clean print (see ocrComparisonForm) and
// nothing else: a digit drawn in place of another is one character and must
// show, so there is no allowance for a number of differing characters.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ocr.h"
#include "platform/render.h"

namespace kv::ink {

// The form in which a declared text and an OCR reading are compared: canon-1;
// "rn", "cl" and "vv" read as the "m", "d" and "w" they resemble; case
// folded; decomposed (NFD); 0/O, 1/I/l, 5/S, 2/Z and 8/B each taken as one
// character; then everything but letters and digits dropped, combining
// marks with the rest, so that "é" compares as "e". No two digits ever share a
// class, so 3 against 8 or 1 against 7 always differs. With `barIsLetter`, a
// "|" counts as the 1/I/l it often is in a reading.
std::u32string ocrComparisonForm(std::string_view text, bool barIsLetter = false);

// Whether OCR reading `read` where `declared` is drawn agrees with it.
bool ocrAgrees(std::string_view declared, std::string_view read);

// Why a declared word is not put to OCR.
enum class NotCheckable {
  kMissingGlyph,       // drawn as the font's missing-glyph box
  kCompatibilityForm,  // a ligature, superscript, full-width or circled form
  kCombiningMark,      // holds a combining mark
  kOutsideAlphabet,    // a letter or digit the model can never produce
  kNothingToCompare,   // punctuation and symbols only
};

// Absent when the word can be compared. `inAlphabet` is the model's
// alphabet; only letters and digits are held against it, since everything
// else is dropped before comparing.
std::optional<NotCheckable> notCheckable(std::string_view declared, bool drawnAsMissingGlyph,
                                         const std::function<bool(char32_t)>& inAlphabet);

// The page with its rules taken out: every straight run of ink (darker
// than mid-grey) along a row or a column, at least `minLength` pixels long,
// painted as paper where it is at most `maxThickness` pixels thick, and
// where two such runs cross. A table's rules and frame otherwise join every
// line of text into one shape that the engine reads as nothing, and a rule
// that a word's box takes in reads as part of its glyphs (a "1" under a
// rule reads as "T"). `minLength` is to be longer than any glyph's stroke;
// where a glyph's stroke crosses a rule, the crossing is kept. A run whose columns
// are mostly thicker than `maxThickness` is a filled area, not a rule, and
// stays as it is.
render::GreyBitmap withoutRules(const render::GreyBitmap& page, int minLength, int maxThickness);

// One place where the drawn page does not read as declared.
struct OcrDisagreement {
  render::Box box;                    // points, as the page's words
  std::vector<std::string> declared;  // the declared words there; none for ink that
                                      // declares nothing
  std::string read;                   // what OCR reads there; empty when it reads nothing
};

struct OcrPageResult {
  std::vector<OcrDisagreement> disagreements;
  int wordsCompared = 0;
  int wordsNotCheckable = 0;
};

// Reads `page` (drawn at `dpi`), its rules taken out (see withoutRules), and holds the reading
// against `words`, the page's declared words. Words that touch on a line (pieces of one word) are
// held as one; words drawn too small to be read at `dpi` are not checkable. Each OCR character goes
// to the declared word whose box holds its centre. A word that does not read as declared gets a
// second look at its own box, as one line and as one word; when neither look agrees, it is read
// once more glyph by glyph, each glyph's box (render::Word::glyphs) as one character, and
// disagrees unless no glyph reads as another letter or digit and either every glyph reads as
// declared or the looks read more characters than there are glyphs, the declared ones among them
// in order. A box on dark paper (white text on a band) is read from its negative. Characters in
// no declared word's box, on the page as a word of at least two letters or digits read with some
// confidence, and read so again on their own, are ink that declares nothing.
// When given, `missingGlyph[i]` says whether word i is drawn with the font's missing-glyph box.
// Absent when the engine fails on the page.
std::optional<OcrPageResult> compareWithOcr(ocr::Engine& engine, const render::GreyBitmap& page,
                                            double dpi, const std::vector<render::Word>& words,
                                            const std::vector<bool>& missingGlyph = {});

}  // namespace kv::ink
