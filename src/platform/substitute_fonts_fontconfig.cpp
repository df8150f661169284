// The private fontconfig configuration the drawings look their substitute
// fonts up in (see substitute_fonts.h).
//
// Poppler looks a font that is not embedded up with FcConfigSubstitute and
// FcFontSort on the current configuration, asking for the family the PDF
// names (without its style suffix), its weight, slant and fixed pitch. The
// configuration set here holds only the files below, so the answer is one of
// them whatever the machine has; its rules turn each standard family, and the
// families that are drawn with the same metrics, into the URW font made to
// match it (the advance widths are the PDF's either way, and a substitute of
// other widths would crowd or space its glyphs and read as other letters),
// and every other family into DejaVu Sans, or DejaVu Sans Mono for a
// fixed-pitch font. Names that fontconfig compares ignore case and blanks.
#include <fontconfig/fontconfig.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/substitute_fonts.h"

#ifndef KV_FONT_DIR
#define KV_FONT_DIR "/usr/share/fonts"
#endif

namespace kv::fonts {
namespace {

// Paths below KV_FONT_DIR, as the Debian packages install them. Poppler takes
// OpenType and TrueType files from fontconfig (not the URW fonts' .t1 files).
// The order is the order of the configuration's font set, which decides
// between two equally good answers.
constexpr const char* kFiles[] = {
    // fonts-urw-base35: the 35 PostScript fonts, the standard 14 among them.
    "opentype/urw-base35/NimbusMonoPS-Regular.otf",
    "opentype/urw-base35/NimbusMonoPS-Bold.otf",
    "opentype/urw-base35/NimbusMonoPS-Italic.otf",
    "opentype/urw-base35/NimbusMonoPS-BoldItalic.otf",
    "opentype/urw-base35/NimbusSans-Regular.otf",
    "opentype/urw-base35/NimbusSans-Bold.otf",
    "opentype/urw-base35/NimbusSans-Italic.otf",
    "opentype/urw-base35/NimbusSans-BoldItalic.otf",
    "opentype/urw-base35/NimbusRoman-Regular.otf",
    "opentype/urw-base35/NimbusRoman-Bold.otf",
    "opentype/urw-base35/NimbusRoman-Italic.otf",
    "opentype/urw-base35/NimbusRoman-BoldItalic.otf",
    "opentype/urw-base35/StandardSymbolsPS.otf",
    "opentype/urw-base35/D050000L.otf",
    "opentype/urw-base35/NimbusSansNarrow-Regular.otf",
    "opentype/urw-base35/NimbusSansNarrow-Bold.otf",
    "opentype/urw-base35/NimbusSansNarrow-Oblique.otf",
    "opentype/urw-base35/NimbusSansNarrow-BoldOblique.otf",
    "opentype/urw-base35/C059-Roman.otf",
    "opentype/urw-base35/C059-Bold.otf",
    "opentype/urw-base35/C059-Italic.otf",
    "opentype/urw-base35/C059-BdIta.otf",
    "opentype/urw-base35/P052-Roman.otf",
    "opentype/urw-base35/P052-Bold.otf",
    "opentype/urw-base35/P052-Italic.otf",
    "opentype/urw-base35/P052-BoldItalic.otf",
    "opentype/urw-base35/URWBookman-Light.otf",
    "opentype/urw-base35/URWBookman-Demi.otf",
    "opentype/urw-base35/URWBookman-LightItalic.otf",
    "opentype/urw-base35/URWBookman-DemiItalic.otf",
    "opentype/urw-base35/URWGothic-Book.otf",
    "opentype/urw-base35/URWGothic-Demi.otf",
    "opentype/urw-base35/URWGothic-BookOblique.otf",
    "opentype/urw-base35/URWGothic-DemiOblique.otf",
    "opentype/urw-base35/Z003-MediumItalic.otf",
    // fonts-dejavu-core: every other Latin, Greek, Cyrillic, Hebrew or
    // Arabic name.
    "truetype/dejavu/DejaVuSans.ttf",
    "truetype/dejavu/DejaVuSans-Bold.ttf",
    "truetype/dejavu/DejaVuSansMono.ttf",
    "truetype/dejavu/DejaVuSansMono-Bold.ttf",
    "truetype/dejavu/DejaVuSerif.ttf",
    "truetype/dejavu/DejaVuSerif-Bold.ttf",
    // fonts-noto-core: the Noto names themselves, and the scripts DejaVu
    // has no glyphs for, under the names documents give them.
    "truetype/noto/NotoSans-Regular.ttf",
    "truetype/noto/NotoSans-Bold.ttf",
    "truetype/noto/NotoSerif-Regular.ttf",
    "truetype/noto/NotoSerif-Bold.ttf",
    "truetype/noto/NotoSansDevanagari-Regular.ttf",
    "truetype/noto/NotoSansDevanagari-Bold.ttf",
    "truetype/noto/NotoSerifDevanagari-Regular.ttf",
    "truetype/noto/NotoSansBengali-Regular.ttf",
    "truetype/noto/NotoSansTamil-Regular.ttf",
    "truetype/noto/NotoSansThai-Regular.ttf",
    "truetype/noto/NotoSansHebrew-Regular.ttf",
    "truetype/noto/NotoNaskhArabic-Regular.ttf",
};

struct Alias {
  const char* to;
  std::vector<const char*> from;
};

// The family a name is drawn in. The URW fonts are metric-compatible with
// the PostScript standard fonts and with the TrueType fonts made to the same
// metrics (Arial, Times New Roman, Courier New, Liberation, Croscore).
const std::vector<Alias>& aliases() {
  static const std::vector<Alias> table = {
      {"Nimbus Mono PS",
       {"Courier", "Courier New", "Courier New PS", "Courier New PSMT", "Courier Std",
        "Nimbus Mono", "Nimbus Mono L", "Liberation Mono", "Cousine"}},
      {"Nimbus Sans",
       {"Helvetica", "Arial", "Arial MT", "Helvetica Neue", "Nimbus Sans L", "Liberation Sans",
        "Arimo"}},
      {"Nimbus Sans Narrow", {"Helvetica Narrow", "Helvetica Condensed", "Arial Narrow"}},
      {"Nimbus Roman",
       {"Times", "Times Roman", "Times New Roman", "Times New Roman PS", "Times New Roman PSMT",
        "Nimbus Roman No9 L", "Liberation Serif", "Tinos"}},
      {"Standard Symbols PS", {"Symbol", "Symbol MT"}},
      {"D050000L", {"ZapfDingbats", "Zapf Dingbats", "ITC Zapf Dingbats", "Dingbats"}},
      {"C059", {"New Century Schoolbook", "NewCenturySchlbk", "Century Schoolbook"}},
      {"P052", {"Palatino", "Palatino Linotype", "Book Antiqua"}},
      {"URW Bookman", {"Bookman", "ITC Bookman", "Bookman Old Style"}},
      {"URW Gothic", {"AvantGarde", "Avant Garde", "ITC Avant Garde Gothic", "Century Gothic"}},
      {"Z003", {"ZapfChancery", "Zapf Chancery", "ITC Zapf Chancery"}},
      {"Noto Sans Devanagari", {"Mangal", "Aparajita", "Kokila", "Utsaah"}},
      {"Noto Sans Bengali", {"Vrinda", "Shonar Bangla"}},
      {"Noto Sans Tamil", {"Latha", "Vijaya"}},
      {"Noto Sans Thai", {"Tahoma Thai", "Leelawadee", "Angsana New", "Cordia New"}},
  };
  return table;
}

// The configuration's rules as fontconfig XML (the names above are plain
// ASCII, nothing to escape).
std::string rules() {
  std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n";
  for (const Alias& alias : aliases()) {
    for (const char* from : alias.from) {
      xml +=
          std::string("<match target=\"pattern\"><test name=\"family\" ignore-blanks=\"true\">") +
          "<string>" + from + "</string></test><edit name=\"family\" mode=\"assign\" " +
          "binding=\"strong\"><string>" + alias.to + "</string></edit></match>\n";
    }
  }
  // Whatever is not named above: DejaVu, fixed pitch where the PDF says so.
  xml +=
      "<match target=\"pattern\"><test name=\"spacing\" compare=\"eq\"><const>mono</const>"
      "</test><edit name=\"family\" mode=\"append_last\" binding=\"weak\">"
      "<string>DejaVu Sans Mono</string></edit></match>\n"
      "<match target=\"pattern\"><edit name=\"family\" mode=\"append_last\" binding=\"weak\">"
      "<string>DejaVu Sans</string></edit></match>\n</fontconfig>\n";
  return xml;
}

bool isFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

Setup build() {
  Setup setup;
  FcConfig* config = FcConfigCreate();
  if (config == nullptr) return setup;
  // A sysroot from the environment would move every path below.
  FcConfigSetSysRoot(config, nullptr);
  const std::string xml = rules();
  if (!FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(xml.c_str()),
                                      FcFalse) ||
      !FcConfigBuildFonts(config)) {
    FcConfigDestroy(config);
    return setup;
  }
  const std::string root = KV_FONT_DIR;
  for (const char* file : kFiles) {
    const std::string path = root + "/" + file;
    if (!isFile(path) ||
        !FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(path.c_str()))) {
      setup.missing.push_back(path);
    }
  }
  // The current configuration keeps its own reference.
  setup.ready = FcConfigSetCurrent(config) == FcTrue;
  FcConfigDestroy(config);
  return setup;
}

}  // namespace

const Setup& useChosenFonts() {
  static const Setup setup = build();
  return setup;
}

}  // namespace kv::fonts
