// Malformed and hostile files through the real binary. Whatever the file,
// the run ends in one of the allowed ways: a fatal error (exit 3, nothing on
// standard output, exactly one "error: " line on standard error) or a report
// with its verdict (nothing on standard error). It never dies on a signal,
// never hangs, and it never changes the file. Files built to exhaust the
// reader run under an address-space limit: what the run does not need to
// read must not be read, and memory that runs out ends the run cleanly.
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "e2e/hostile_files.h"

namespace kv::testing {
namespace {

using namespace hostile;

const std::string kPrintedSource =
    "Seal read from  : the printed machine-readable page (document attributes absent)\n";
const std::string kAttributeSource = "Seal read from  : the PDF's document attributes\n";
const std::string kUnaltered = "\nVERDICT: UNALTERED";
const std::string kNoManifest = "no readable signed manifest in this document.";
const std::string kNotExtracted =
    "CHECK 2  PAGE TEXT   : NOT PERFORMED \u2014 the text of page 1..2 could not be extracted";

std::string couldNotOpen(const std::string& name) {
  return "could not open '" + name + "' as a PDF.";
}

std::string outOfMemory(const std::string& name) {
  return "ran out of memory while reading '" + name + "'.";
}

// Far longer than any run here takes, even under the sanitizers: only a
// run that would never end reaches it.
constexpr int kHangGuardSeconds = 300;

constexpr std::uint64_t kMegabyte = 1024 * 1024;

// An address-space limit cannot hold a sanitizer build, which reserves
// terabytes of shadow memory at start.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLimitsApply = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kLimitsApply = false;
#else
constexpr bool kLimitsApply = true;
#endif
#else
constexpr bool kLimitsApply = true;
#endif

std::string tooFewPages(int count) {
  return "this document has " + std::to_string(count) +
         " page(s). A sealed certificate carries a machine-readable record on a page of its own. "
         "An unsealed certificate cannot be verified.";
}

// The genuine certificate rewritten by qpdf with `options` (encryption,
// object streams, linearisation).
std::string rewrittenByQpdf(const std::string& options) {
  const std::string dir = makeTempDir();
  const std::string plain = dir + "/plain.pdf";
  const std::string rewritten = dir + "/rewritten.pdf";
  writeFile(plain, genuineBytes());
  const std::string command =
      "qpdf " + options + " '" + plain + "' '" + rewritten + "' >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ADD_FAILURE() << "qpdf " << options << " failed; scripts/install-deps installs qpdf";
    return {};
  }
  return readFile(rewritten);
}

// AES-256 with the given user and owner passwords.
std::string encrypted(const std::string& userPassword, const std::string& ownerPassword) {
  return rewrittenByQpdf("--encrypt '" + userPassword + "' '" + ownerPassword + "' 256 --");
}

PdfDescription genuineWith(const std::function<void(PdfDescription&)>& change) {
  PdfDescription pdfDescription = genuineCertificate().pdf;
  change(pdfDescription);
  return pdfDescription;
}

struct HostileCase {
  std::string name;
  std::function<std::string()> bytes;
  int exitCode;
  // For exit 3 the exact message; otherwise texts the report must contain.
  std::optional<std::string> fatal;
  std::vector<std::string> reportHolds;
  // The run's address space, 0 for no limit; with `onlyUnderLimit` the
  // ending is that of the limit, so the row needs one.
  std::uint64_t addressSpaceBytes = 0;
  bool onlyUnderLimit = false;
};

std::string pdf(const PdfDescription& pdfDescription) { return writePdf(pdfDescription); }

std::vector<HostileCase> hostileCases() {
  const SealedCertificate& genuine = genuineCertificate();
  std::vector<HostileCase> cases;
  auto add = [&](std::string name, std::function<std::string()> bytes, int exitCode,
                 std::optional<std::string> fatal, std::vector<std::string> holds = {}) {
    cases.push_back(
        {std::move(name), std::move(bytes), exitCode, std::move(fatal), std::move(holds)});
  };

  // Not PDFs at all.
  add(
      "empty", [] { return std::string(); }, 3, couldNotOpen("empty.pdf"));
  add(
      "text", [] { return std::string("Certificate of erasure\nDrive: S6PUNX0T123456A\n"); }, 3,
      couldNotOpen("text.pdf"));
  add(
      "png", [] { return pngImage(); }, 3, couldNotOpen("png.pdf"));
  add(
      "gif", [] { return gifImage(); }, 3, couldNotOpen("gif.pdf"));

  // Damaged files. What poppler can repair is the intact document: the
  // verifier judges the content, not the bytes around it. A damaged table
  // must not hide the Subject either (poppler parses a rebuilt trailer
  // without resolving its references).
  add(
      "cut_in_half",
      [] {
        const std::string b = genuineBytes();
        return b.substr(0, b.size() / 2);
      },
      3, couldNotOpen("cut_in_half.pdf"));
  add("cut_eof_marker", [] { return cutEnd(genuineBytes(), 6); }, 0, std::nullopt,
      {kAttributeSource, kUnaltered});
  add("cut_startxref", [] { return cutEnd(genuineBytes(), 12); }, 0, std::nullopt,
      {kAttributeSource, kUnaltered});
  add("cut_last_byte", [] { return cutEnd(genuineBytes(), 1); }, 0, std::nullopt,
      {kAttributeSource, kUnaltered});
  add("garbage_before_header", [] { return std::string(200, '#') + "\n" + genuineBytes(); }, 0,
      std::nullopt, {kAttributeSource, kUnaltered});
  add("much_garbage_before_header", [] { return std::string(5000, 'G') + "\n" + genuineBytes(); },
      0, std::nullopt, {kAttributeSource, kUnaltered});
  add("xref_offsets_damaged", [] { return withDamagedOffsets(genuineBytes()); }, 0, std::nullopt,
      {kAttributeSource, kUnaltered});
  add("xref_table_broken", [] { return withBrokenTable(genuineBytes()); }, 0, std::nullopt,
      {kAttributeSource, kUnaltered});

  // References to nothing: a missing Subject sends the run to the printed
  // page; a page whose content is missing has no text, so page text cannot
  // be checked.
  add("dangling_subject",
      [] { return pdf(genuineWith([](PdfDescription& s) { s.subjectRawObject = "999 0 R"; })); }, 0,
      std::nullopt, {kPrintedSource, kUnaltered});
  add("dangling_contents",
      [] {
        return pdf(genuineWith([](PdfDescription& s) { s.rawPages[1].contents = "999 0 R"; }));
      },
      4, std::nullopt, {kNotExtracted});

  // Page trees that miscount. Poppler believes a /Count above the number of
  // kids (the missing pages are absent: pages added or removed) and refuses
  // an absurd or negative one (no pages at all).
  add("count_larger",
      [] { return pdf(genuineWith([](PdfDescription& s) { s.pageCountEntry = "5"; })); }, 1,
      std::nullopt,
      {"Pages           : 5\n", "this document has 5 pages; the signed record says it has 3."});
  add(
      "count_huge",
      [] { return pdf(genuineWith([](PdfDescription& s) { s.pageCountEntry = "2147483647"; })); },
      3, tooFewPages(0));
  add("count_smaller",
      [] { return pdf(genuineWith([](PdfDescription& s) { s.pageCountEntry = "2"; })); }, 1,
      std::nullopt,
      {"Pages           : 2\n", "this document has 2 pages; the signed record says it has 3."});
  add(
      "count_one",
      [] { return pdf(genuineWith([](PdfDescription& s) { s.pageCountEntry = "1"; })); }, 3,
      tooFewPages(1));
  add(
      "count_negative",
      [] { return pdf(genuineWith([](PdfDescription& s) { s.pageCountEntry = "-3"; })); }, 3,
      tooFewPages(0));

  // Annotations in unusual forms. Poppler refuses a page whose /Annots is not
  // an array; every entry of an array counts, null and dangling ones too.
  add("annots_dictionary",
      [] {
        return pdf(genuineWith([](PdfDescription& s) {
          s.rawPages[0].annots = "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] >>";
        }));
      },
      4, std::nullopt, {kNotExtracted});
  add("annots_indirect_array",
      [] {
        return pdf(genuineWith([](PdfDescription& s) {
          s.extraObjects = {"[2 0 R]",
                            "<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Contents (x) >>"};
          s.rawPages[0].annots = "1 0 R";
        }));
      },
      1, std::nullopt, {"  ANNOTATIONS   : PRESENT on page(s) 1"});
  add("annots_null_and_dangling",
      [] {
        return pdf(genuineWith([](PdfDescription& s) { s.rawPages[2].annots = "[null 999 0 R]"; }));
      },
      1, std::nullopt, {"  ANNOTATIONS   : PRESENT on page(s) 3"});

  // Encryption: a user password makes the file unreadable; an owner password
  // alone does not.
  add(
      "user_password", [] { return encrypted("user secret", "owner secret"); }, 3,
      couldNotOpen("user_password.pdf"));
  add("owner_password_only", [] { return encrypted("", "owner secret"); }, 0, std::nullopt,
      {kAttributeSource, kUnaltered});

  // The same document saved the ways other tools save it.
  add("object_streams", [] { return rewrittenByQpdf("--object-streams=generate"); }, 0,
      std::nullopt, {kAttributeSource, kUnaltered});
  add("linearized", [] { return rewrittenByQpdf("--linearize"); }, 0, std::nullopt,
      {kAttributeSource, kUnaltered});

  // Pages with no content at all.
  add(
      "no_content_unsealed",
      [] {
        PdfDescription pdfDescription;
        pdfDescription.pages.resize(3);
        for (std::size_t i = 0; i < 3; ++i) pdfDescription.rawPages[i].contents = "";
        return pdf(pdfDescription);
      },
      3, kNoManifest);
  add("no_content_on_a_human_page",
      [] { return pdf(genuineWith([](PdfDescription& s) { s.rawPages[1].contents = ""; })); }, 4,
      std::nullopt, {kNotExtracted});

  // Subjects that are not the seal.
  add("subject_number",
      [] { return pdf(genuineWith([](PdfDescription& s) { s.subjectRawObject = "42"; })); }, 0,
      std::nullopt, {kPrintedSource, kUnaltered});
  add("subject_name",
      [] {
        return pdf(
            genuineWith([](PdfDescription& s) { s.subjectRawObject = "/KAVELORNE-SEAL-V1"; }));
      },
      0, std::nullopt, {kPrintedSource, kUnaltered});
  add("subject_10mb_member",
      [] {
        return pdf(
            genuineWith([](PdfDescription& s) { s.subject = subjectWithPadding(10 << 20); }));
      },
      0, std::nullopt, {kAttributeSource, kUnaltered});
  add("subject_10mb_not_json",
      [] {
        return pdf(genuineWith([](PdfDescription& s) {
          s.subject = "KAVELORNE-SEAL-V1:" + std::string(10 << 20, '{');
        }));
      },
      0, std::nullopt, {kPrintedSource, kUnaltered});
  add("subject_utf16_odd_bytes",
      [&genuine] {
        const std::string subject = utf16HexString(subjectFor(genuine), "41");
        return pdf(genuineWith([&](PdfDescription& s) { s.subjectRawObject = subject; }));
      },
      0, std::nullopt, {kPrintedSource, kUnaltered});
  add("subject_utf16_even_bytes",
      [&genuine] {
        const std::string subject = utf16HexString(subjectFor(genuine), "");
        return pdf(genuineWith([&](PdfDescription& s) { s.subjectRawObject = subject; }));
      },
      0, std::nullopt, {kAttributeSource, kUnaltered});
  add("subject_json_nested_arrays",
      [] {
        return pdf(genuineWith([](PdfDescription& s) {
          s.subject = "KAVELORNE-SEAL-V1:" + nested(100000, "[", "]");
        }));
      },
      0, std::nullopt, {kPrintedSource, kUnaltered});
  add("subject_json_nested_objects",
      [] {
        return pdf(genuineWith([](PdfDescription& s) {
          s.subject = "KAVELORNE-SEAL-V1:" + nested(100000, "{\"m\":", "}");
        }));
      },
      0, std::nullopt, {kPrintedSource, kUnaltered});
  add("manifest_nested_arrays",
      [] {
        CertificateBuilder builder;
        builder.manifestBytes = nested(100000, "[", "]");
        return pdf(builder.seal().pdf);
      },
      4, std::nullopt, {"MANIFEST        : not the expected JSON object of strings.\n"});

  // Content streams built to exhaust a parser.
  add("content_nested_arrays",
      [] {
        return pdf(genuineWith([](PdfDescription& s) {
          s.rawPages[0].contentPrefix = nested(100000, "[", "]") + " pop";
        }));
      },
      0, std::nullopt, {kUnaltered});
  add("content_unclosed_arrays",
      [] {
        return pdf(genuineWith(
            [](PdfDescription& s) { s.rawPages[2].contentPrefix = std::string(100000, '['); }));
      },
      0, std::nullopt, {kUnaltered});

  // Files whose reading would never end, or never stop growing. The two
  // hundred megabytes bound a run that needs a few dozen: a one-page file is
  // refused on its page count with none of its content interpreted, and a
  // page's text is read without its annotations or the document's form.
  constexpr std::uint64_t kBound = 200 * kMegabyte;
  add(
      "content_bomb_one_page", [] { return pdf(contentBomb(1)); }, 3, tooFewPages(1));
  cases.back().addressSpaceBytes = kBound;
  add("form_fields_refer_to_themselves", [] { return pdf(selfReferringFormField()); }, 1,
      std::nullopt, {"  ANNOTATIONS   : PRESENT on page(s) 1"});
  cases.back().addressSpaceBytes = kBound;
  // The table poppler rebuilds for the object takes more than the limit.
  add(
      "huge_object_number", [] { return hugeObjectNumber(); }, 3,
      outOfMemory("huge_object_number.pdf"));
  cases.back().addressSpaceBytes = kBound;
  cases.back().onlyUnderLimit = true;

  // Size.
  add("large_manifest_and_text", [] { return pdf(largeText(30).pdf); }, 0, std::nullopt,
      {"  RESULT        : MATCHES", "is TRUNCATED by the page layout"});
  add("ten_thousand_pages", [] { return pdf(manyPages(9999).pdf); }, 0, std::nullopt,
      {"Pages           : 10000\n",
       "  RESULT        : MATCHES \u2014 every character of page 1..9999"});
  return cases;
}

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

class Hostile : public EndToEnd, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(Hostile, EndsAsTheRulesSay) {
  const HostileCase& c = GetParam();
  const std::string fileName = c.name + ".pdf";
  const std::string bytes = c.bytes();
  const std::string path = write(fileName, bytes);

  if (c.onlyUnderLimit && !kLimitsApply) GTEST_SKIP() << "no address-space limit in this build";
  RunLimits limits{kLimitsApply ? c.addressSpaceBytes : 0, kHangGuardSeconds};
  const RunResult result = runVerifier({fileName}, dir, limits);
  EXPECT_FALSE(result.hung);
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exitCode, c.exitCode) << result.err << result.out.substr(0, 2000);
  if (result.exitCode == 3) {
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.err.starts_with("error: ") && result.err.ends_with("\n") &&
                result.err.find('\n') == result.err.size() - 1)
        << result.err;
    if (c.fatal) {
      EXPECT_EQ(result.err, "error: " + *c.fatal + "\n");
    }
  } else {
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out.starts_with("Kavelorne Certificate Verifier\n"));
    EXPECT_NE(result.out.find("\nVERDICT: "), std::string::npos);
  }
  for (const std::string& text : c.reportHolds) {
    EXPECT_NE(result.out.find(text), std::string::npos) << "report lacks: " << text;
  }
  EXPECT_TRUE(readFile(path) == bytes) << "the run changed the file";
}

INSTANTIATE_TEST_SUITE_P(Files, Hostile, ::testing::ValuesIn(hostileCases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) {
                           return info.param.name;
                         });

// A large certificate under a sweep of address-space limits, from too little
// to enough: each run ends with its complete report or with the one line
// that says memory ran out, never with an abort or a library's own message.
TEST_F(EndToEnd, RunningOutOfMemoryEndsWithOneLine) {
  if (!kLimitsApply) GTEST_SKIP() << "no address-space limit in this build";
  write("large.pdf", largeText(30).pdf);
  int outOfMemoryEndings = 0;
  for (std::uint64_t megabytes : {64, 72, 80, 96, 112, 128, 144, 160, 192, 256, 512}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    const RunResult result =
        runVerifier({"large.pdf"}, dir, {megabytes * kMegabyte, kHangGuardSeconds});
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.signal, 0);
    if (result.exitCode == 3) {
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, "error: " + outOfMemory("large.pdf") + "\n");
      ++outOfMemoryEndings;
    } else {
      EXPECT_EQ(result.exitCode, 0) << result.err;
      EXPECT_EQ(result.err, "");
      EXPECT_NE(result.out.find(kUnaltered), std::string::npos);
    }
  }
  // Both endings occur; should the run ever fit in the smallest limit, lower it.
  EXPECT_GT(outOfMemoryEndings, 0);
  EXPECT_LT(outOfMemoryEndings, 11);
}

// Paths that name something other than a regular file are refused before
// anything reads them: a pipe or a device would block the run or never end.
TEST_F(EndToEnd, ThingsThatAreNotFilesAreNotOpened) {
  ASSERT_EQ(::mkfifo((dir + "/pipe.pdf").c_str(), 0644), 0);
  std::filesystem::create_directory_symlink(dir + "/loop.pdf", dir + "/loop.pdf");
  std::filesystem::create_directory(dir + "/folder.pdf");
  for (const std::string path : {"pipe.pdf", "loop.pdf", "folder.pdf", "/dev/zero", "/dev/null",
                                 "/dev/stdin", "/proc/self/mem"}) {
    expectFatal(verify({path}), "could not open '" + path + "' as a PDF.");
  }
}

}  // namespace
}  // namespace kv::testing
