// The page a person is shown: each finding's box outlined and numbered.
#pragma once

#include <vector>

#include "ink/ink_check.h"
#include "platform/render.h"

namespace kv::ink {

// Outlines every finding's box on `page` (drawn at `dpi`) in red, with its
// number in a label at the box's top-left corner. Boxes partly off the
// page are drawn as far as they lie on it.
void outlineFindings(render::RgbBitmap& page, double dpi, const std::vector<Finding>& findings);

}  // namespace kv::ink
