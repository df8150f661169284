// Fonts that a document names without embedding them are drawn with the
// project's chosen substitutes, whatever fonts and font configuration the
// machine or the user has: the same document gives the same findings
// everywhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/json_value.h"
#include "support/decoy_fonts.h"
#include "support/pdf_writer.h"
#include "support/run_binary.h"

namespace kv::ink {
namespace {

using namespace kv::testing;

// A page in the builder's own font (a composite font named Courier, not
// embedded), with Greek, Cyrillic and Devanagari, and a line in each of a standard bold
// font, a standard serif, a TrueType name drawn with the same metrics, a
// Devanagari font and two names no substitute is made for, one fixed-pitch.
PdfDescription manyFonts() {
  const auto descriptor = [](const std::string& name, int flags) {
    return "<< /Type /FontDescriptor /FontName /" + name + " /Flags " + std::to_string(flags) +
           " /FontBBox [-200 -250 1000 900] /ItalicAngle 0 /Ascent 900 /Descent -250 /CapHeight "
           "700 /StemV 80 >>";
  };
  const auto trueType = [](const std::string& name, int descriptorObject) {
    return "<< /Type /Font /Subtype /TrueType /BaseFont /" + name +
           " /Encoding /WinAnsiEncoding /FontDescriptor " + std::to_string(descriptorObject) +
           " 0 R >>";
  };
  PdfDescription pdf;
  PageDescription page;
  page.lines = {"Certificate ID: KVL-2026-000417", "Drive serial: S6PUNX0T123456A",
                "Greek: Ελληνικά Cyrillic: Кириллица", "Devanagari: परीक्षण"};
  pdf.pages = {page};
  pdf.extraObjects = {
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>",
      descriptor("ArialMT", 32),
      trueType("ArialMT", 3),
      descriptor("Mangal", 32),
      trueType("Mangal", 5),
      descriptor("KvNoSuchMono", 33),
      trueType("KvNoSuchMono", 7),
      descriptor("KvNoSuchSans", 32),
      trueType("KvNoSuchSans", 9),
  };
  RawPageEntries raw;
  raw.extraFonts = "/F2 1 0 R /F3 2 0 R /F4 4 0 R /F5 6 0 R /F6 8 0 R /F7 10 0 R";
  int y = 300;
  for (const char* font : {"F2", "F3", "F4", "F5", "F6", "F7"}) {
    raw.contentPrefix += std::string("BT /") + font + " 12 Tf 72 " + std::to_string(y) +
                         " Td (Result PASSED 2026) Tj ET\n";
    y -= 20;
  }
  pdf.rawPages[0] = raw;
  return pdf;
}

std::string fileName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

TEST(SubstituteFonts, TheSameFontsAndFindingsWhateverTheFontConfiguration) {
  const std::string dir = makeTempDir();
  const std::string path = dir + "/fonts.pdf";
  writeFile(path, writePdf(manyFonts()));
  std::vector<std::string> command = {KV_INK_CHECK_BINARY, "--ocr", path, "1"};
  // Under the sanitizers the leak checker would add its list of suppressions
  // (fontconfig's configuration, kept until the process ends) to stderr.
  if (const char* lsan = std::getenv("LSAN_OPTIONS"); lsan != nullptr && *lsan != '\0') {
    command.insert(command.begin(), "LSAN_OPTIONS=" + std::string(lsan) + ":print_suppressions=0");
  }

  const RunResult plain = runProgram("/usr/bin/env", command);
  const RunResult decoy = runProgram("/usr/bin/env", withDecoyFonts(dir, command));
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  ASSERT_EQ(decoy.exitCode, 0) << decoy.err;
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(decoy.err, "");
  // Findings, coverage and substitutes alike.
  EXPECT_EQ(plain.out, decoy.out);

  const std::optional<json::Value> result = json::parse(plain.out);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->find("error")->isNull()) << plain.out;
  std::map<std::string, std::string> drawnWith;
  for (const json::Value& s : result->find("coverage")->find("substituteFonts")->items()) {
    drawnWith[s.findString("font").value_or("")] = fileName(s.findString("file").value_or(""));
  }
  const std::map<std::string, std::string> chosen = {
      {"Courier", "NimbusMonoPS-Regular.otf"},      {"Helvetica-Bold", "NimbusSans-Bold.otf"},
      {"Times-Roman", "NimbusRoman-Regular.otf"},   {"ArialMT", "NimbusSans-Regular.otf"},
      {"Mangal", "NotoSansDevanagari-Regular.ttf"}, {"KvNoSuchMono", "DejaVuSansMono.ttf"},
      {"KvNoSuchSans", "DejaVuSans.ttf"},
  };
  EXPECT_EQ(drawnWith, chosen) << plain.out;
}

}  // namespace
}  // namespace kv::ink
