// The ink check: does each human page show a person the text it declares?
//
// CHECK 2 compares the declared text with the signed text and cannot see
// the ink. Here each human page is drawn as it is and again with the glyphs
// that declare text left out; a declared word that the second drawing does
// not change is not seen by anyone, ink inside a declared glyph that is not
// that glyph changes what is read, and a glyph declaring nothing that draws
// ink shows what nobody signed. Every such finding is a failure: what a
// person sees is not what was signed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json_value.h"
#include "platform/render.h"

namespace kv::ink {

struct InkOptions {
  bool ocr = false;  // also read the pages by OCR (its own pass; not run when false)
  // Where to write an outlined image of each page with a finding; none
  // written when absent. File names are "<imageStem>-page-<n>.png".
  std::optional<std::string> imageDir;
  std::string imageStem;
  // Threads the OCR pass may read a page's lines with, each with an engine
  // of its own: the cores a batch leaves idle (1: read on the caller's
  // thread only). The findings are the same whatever the number.
  int threads = 1;
};

// What a finding is; its name in JSON is codeName's.
enum class FindingCode {
  kHiddenText,            // inkHiddenText: a declared word nobody sees
  kForeignInk,            // inkForeignInk: ink inside a declared glyph that is not that glyph
  kUndeclaredInk,         // inkUndeclaredInk: ink that declares no text
  kActualTextDiffers,     // inkActualTextDiffers: replacement text unlike its glyphs
  kOptionalContentState,  // inkOptionalContentState: a group shown otherwise on screen or paper
  kOcrDisagrees,          // inkOcrDisagrees: a drawn word reads as another word
  kOcrUndeclaredText,     // inkOcrUndeclaredText: ink that declares nothing reads as text
  kSqueezedGlyph,         // inkSqueezedGlyph: a glyph squeezed to a sliver on one axis
  kPartlyDrawnGlyph,      // inkPartlyDrawnGlyph: a clip lets through only part of a glyph
  kStackedGlyphs,         // inkStackedGlyphs: two declared glyphs drawn as one
  kOutlineTwoCharacters,  // inkOutlineTwoCharacters: one outline declared as two characters
};

// A failure: what a person sees is not what was signed (the certificate is
// ALTERED). A review: OCR reads something else, for a person to look at.
enum class Severity { kFailure, kReview };

struct Finding {
  FindingCode code = FindingCode::kHiddenText;
  Severity severity = Severity::kFailure;
  std::int64_t page = 0;  // 1-based
  render::Box box;        // points from the crop box's top-left corner, y down
  // Document text, inert wherever shown: the declared words there (for
  // optional content, the group's name).
  std::vector<std::string> declaredWords;
  // What is seen there: "nothing visible" for a hidden word; what OCR reads
  // when it ran; absent when no reading applies.
  std::optional<std::string> seen;
  // For replacement text: what the glyphs under it declare (document text).
  std::optional<std::string> glyphText;
  std::string check;      // the check, in words
  std::string mechanism;  // how it was done, as far as the drawing state tells
  int number = 0;         // 1.. over the certificate, as on the image
};

struct Coverage {
  std::int64_t pagesChecked = 0;
  std::int64_t wordsCompared = 0;
  // Words the drawing cannot judge, and the missing-glyph boxes drawn for
  // characters that draw nothing (a space the font has no glyph for).
  std::int64_t wordsNotCheckable = 0;
  std::string renderer;
  double dpi = 0;
  std::string ocrEngine;  // empty: OCR did not run
  std::string ocrModel;
  // The OCR pass draws the pages again, at its own resolution (the lowest
  // it used, should a page be too large for the usual one), and counts the
  // words it compared and those it cannot be asked to read.
  double ocrDpi = 0;
  std::int64_t ocrWordsCompared = 0;
  std::int64_t ocrWordsNotCheckable = 0;
  // Pages (1-based) that OCR did not finish reading within its time budget
  // (kOcrPageSeconds a page, kOcrSeconds a certificate): not checked by OCR,
  // and said so in `notes`.
  std::vector<std::int64_t> ocrPagesNotRead;
  // Every font a checked page names without embedding it, with the file it
  // was drawn with: one of the project's chosen substitutes, whatever else
  // the machine has. Once each, sorted by name.
  std::vector<render::FontSubstitute> substituteFonts;
  std::vector<std::string> notes;  // what a person should know about what was not checked
};

struct InkResult {
  std::vector<Finding> findings;  // page order, then position on the page
  Coverage coverage;
  std::vector<std::string> images;   // the paths written
  std::optional<std::string> error;  // the check could not run; findings may be partial
};

// Checks pages 1..humanPages of the PDF at `pdfPath`. Never throws and
// never prints. The error is set when the file cannot be opened for
// drawing, when humanPages is not positive or above the page count, when a
// page cannot be drawn, or when an image cannot be written.
InkResult checkInk(const std::string& pdfPath, std::int64_t humanPages, const InkOptions& options);

// Starts the OCR engine, loading its model, without reading anything. A
// batch calls it once in the parent before forking its workers, which then
// share the loaded model; checkInk starts the engine itself when it has not
// been. Never prints; a failure to start shows as the error of each check
// that asks for OCR. With `threads` above 1, the engines for reading a page
// on that many threads (InkOptions::threads) are started too.
void prepareOcr(int threads = 1);

// The result as one JSON object: findings with their codes, the coverage,
// the images written and the error.
json::Value toJson(const InkResult& result);
// The coverage as toJson writes it within the result.
json::Value toJson(const Coverage& coverage);

// toJson's object read back, exactly: toJson(*inkResultFromJson(toJson(r)))
// is toJson(r). Absent when `value` is not such an object (a member missing
// or of another kind, a code or severity this build does not know). Never
// throws; the value may come from a worker that was fed a hostile file, or
// from a register anyone could edit.
std::optional<InkResult> inkResultFromJson(const json::Value& value);

// The JSON spellings: "inkHiddenText", ...; "failure", "review"; and back.
std::string_view codeName(FindingCode code);
std::optional<FindingCode> codeNamed(std::string_view name);
std::string_view severityName(Severity severity);
std::optional<Severity> severityNamed(std::string_view name);

}  // namespace kv::ink
