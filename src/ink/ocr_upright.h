// Reading text whichever way it runs. The engine reads upright lines only:
// a page turned by its own rotation, or a label drawn sideways on an upright
// page, reads as noise and every word on it would disagree. So each way the
// page's text runs (render::Word::rotation) is read on the page turned until
// that text is upright, and what is found is turned back to the page as it
// is displayed.
#pragma once

#include <optional>
#include <vector>

#include "ink/ocr_match.h"
#include "platform/ocr.h"
#include "platform/render.h"

namespace kv::ink {

// `page` turned anticlockwise by `rotation` quarter turns (taken modulo 4):
// text that runs that way on `page` runs left to right on the result. A
// bitmap whose pixels do not fill it comes back as it is.
render::GreyBitmap turnedUpright(const render::GreyBitmap& page, int rotation);

// Where `box` (points on a page `width` x `height` points, y down) lies on
// that page turned as turnedUpright turns it.
render::Box boxTurnedUpright(const render::Box& box, int rotation, double width, double height);

// compareWithOcr on a page whose words run any of the four ways. The way
// most of the page's characters run is read on the whole page turned
// upright, with the words running other ways painted out (but for where
// they come close to its own), so that the search for ink that declares
// nothing covers the page as before. Each other way is read on the part of
// the page its words cover, turned upright, with everything but those words
// painted out, for its declared words only. A word at a slant
// (render::Word::slanted) is painted out of every reading and not checkable.
// Boxes come back in the page's own coordinates, counts summed over the
// readings. Absent when the engine fails.
std::optional<OcrPageResult> compareWithOcrEachWay(ocr::Engine& engine,
                                                   const render::GreyBitmap& page, double dpi,
                                                   const std::vector<render::Word>& words,
                                                   const std::vector<bool>& missingGlyph = {});

}  // namespace kv::ink
