// The fonts the drawings use where a document names a font without
// embedding it. Internal to platform/: the render binding calls it before
// poppler looks up its first font.
//
// Poppler asks fontconfig for a substitute, and fontconfig answers from
// whatever the machine has installed and configured (FONTCONFIG_FILE, the
// user's fonts.conf, every font package), so one page drew differently on two
// machines and the ink check gave two results. Here the process's fontconfig
// configuration is replaced by one of our own, built in memory: it knows only
// the font files listed in substitute_fonts_fontconfig.cpp (from the URW base
// 35, DejaVu core and Noto core packages that the project installs) and rules
// that send each standard name to its metric-compatible URW font, and any
// other name to DejaVu. Nothing of the machine's configuration or
// environment is read.
#pragma once

#include <string>
#include <vector>

namespace kv::fonts {

// Makes the private configuration the process's current one, once; later
// calls return the first call's answer. The answer lists the chosen files
// that are not installed (they are left out; the drawings then differ from
// a machine that has them). Never prints; fontconfig's messages are its own
// (none for a configuration with no include).
struct Setup {
  bool ready = false;                // false: fontconfig could not be set up at all
  std::vector<std::string> missing;  // chosen files that are absent, full paths
};
const Setup& useChosenFonts();

}  // namespace kv::fonts
