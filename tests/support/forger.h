// A forger of our own: one edit of the first page's drawing of a fixture
// certificate, each a way of showing a person something other than the text
// the page declares. The declared text, and so the signed text, stays as it
// was: kavelorne-verify still finds CHECK 2 matching.
//
// The value edited is the certificate number's last six digits on line 2 of
// page 1 ("000417" in "Certificate ID: KVL-2026-000417").
#pragma once

#include <string>
#include <vector>

#include "support/certificate.h"
#include "support/pdf_writer.h"

namespace kv::testing {

enum class Forgery {
  kRenderModeInvisible,      // text render mode 3, forged value drawn as paths
  kWhiteFill,                // white fill on white paper, forged value as paths
  kAlphaZero,                // fill alpha 0, forged value as paths
  kBlendLighten,             // black drawn with blend mode Lighten on white
  kSoftMask,                 // a soft mask that lets nothing through
  kTinySize,                 // drawn at 0.3 pt, forged value as paths
  kClipped,                  // a clipping path elsewhere on the page
  kInkOutsideCropBox,        // Type3 glyphs whose ink is far below the page
  kCoveredByRectangle,       // a white rectangle drawn over it, forged value on top
  kInkOnGlyph,               // an 8 drawn over the last digit
  kLyingToUnicode,           // another '8' glyph whose map declares it a '7'
  kSpacesDrawInk,            // a digit drawn with glyphs that declare spaces
  kActualTextReplaces,       // glyphs drawing "000418" under /ActualText "000417"
  kOptionalContentPrintOff,  // on for viewing by default, off when printed
  kMissingGlyph,             // the 7 drawn as its embedded font's missing-glyph box
  kSmallSize,                // drawn at 1.5 pt, ink but unreadable, forged value as paths
  kSqueezedHorizontally,     // horizontal scaling of 2%, forged value as paths
  kFlattened,                // a text matrix that shears and flattens it to a sliver
  kPartlyClipped,            // a clip that leaves only the top of the 7
  kStackedGlyphs,            // the 7 kerned back onto the 1, the two showing as one
  kOneOutlineTwoCharacters,  // the 7's code drawn with the 1's outline, still declared 7
};

struct ForgeryCase {
  Forgery forgery;
  const char* name;  // for test names: letters and digits only
};
const std::vector<ForgeryCase>& allForgeries();

// The box of the edited value on page 1 in points, from the top-left of the
// crop box, y down (the ink check's coordinates).
struct ValueBox {
  double xMin, yMin, xMax, yMax;
};
ValueBox forgedValueBox();

// Applies `forgery` to page 1 of `sealed` (after signing: an edit).
void forge(SealedCertificate& sealed, Forgery forgery);

// Draws `digits` as seven-segment paths, `height` points tall, starting at
// (x, baseline) in user space, one character every `advance` points.
std::string digitPaths(const std::string& digits, double x, double baseline, double advance,
                       double height);

}  // namespace kv::testing
