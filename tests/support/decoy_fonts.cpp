/*
 * Sets up a competing font configuration on disk and returns a command line that runs a program
 * under it. The calling process keeps its own environment, because the variables are only
 * arguments in the returned list.
 */
#include "support/decoy_fonts.h"

#include <sys/stat.h>

#include "support/run_binary.h"

namespace kv::testing {

std::vector<std::string> withDecoyFonts(const std::string& dir,
                                        const std::vector<std::string>& command) {
  const std::string fonts = dir + "/decoy-fonts";
  mkdir(fonts.c_str(), 0755);
  writeFile(fonts + "/Courier.ttf", readFile("/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf"));
  // Prepending with strong binding puts DejaVu Serif ahead of the requested family, so it is
  // preferred even where that family is installed.
  writeFile(
      dir + "/fonts.conf",
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
      "<dir>" +
          fonts +
          "</dir>\n<dir>/usr/share/fonts</dir>\n"
          "<cachedir>" +
          dir +
          "/decoy-cache</cachedir>\n"
          "<match target=\"pattern\"><edit name=\"family\" mode=\"prepend\" binding=\"strong\">"
          "<string>DejaVu Serif</string></edit></match>\n</fontconfig>\n");
  // The assignments must come first, because env runs the first argument that is not one.
  std::vector<std::string> out = {"FONTCONFIG_FILE=" + dir + "/fonts.conf",
                                  "FONTCONFIG_PATH=" + dir,
                                  "HOME=" + dir,
                                  "XDG_CONFIG_HOME=" + dir,
                                  "XDG_DATA_HOME=" + dir,
                                  "XDG_CACHE_HOME=" + dir};
  out.insert(out.end(), command.begin(), command.end());
  return out;
}

}  // namespace kv::testing
