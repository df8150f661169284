// End-to-end through openPdf on files written at test time.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "platform/pdf_open.h"
#include "support/pdf_writer.h"
#include "support/run_binary.h"

namespace kv::pdf {
namespace {

using testing::AnnotationKind;
using testing::PageDescription;
using testing::PdfDescription;
using Kind = SubjectAttribute::Kind;

// Fields not set here keep the defaults of PageDescription; a test that needs another one, such as
// imageOnly, sets it itself.
PageDescription textPage(std::vector<std::string> lines,
                         std::vector<AnnotationKind> annotations = {}) {
  PageDescription page;
  page.lines = std::move(lines);
  page.annotations = std::move(annotations);
  return page;
}

// Leaves the subject and the information dictionary at their defaults, so a test changes them on
// the result before the file is written.
PdfDescription document(std::vector<PageDescription> pages) {
  PdfDescription pdfDescription;
  pdfDescription.pages = std::move(pages);
  return pdfDescription;
}

// What poppler's physical layout gives for lines drawn one under another:
// each line ended by a line feed.
std::string linesText(const std::vector<std::string>& lines) {
  // The last line gets its line feed too: {"last"} gives "last\n", and an empty list gives an
  // empty string.
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

// Replaces the first occurrence of `from`; the test fails if there is none.
std::string replaced(std::string bytes, const std::string& from, const std::string& to) {
  // The new text may differ in length, which moves everything behind it: adding "99 0 R " to /Kids
  // shifts the rest by seven bytes. Use overwritten where offsets must stay right. Without a match
  // the bytes come back unchanged, since EXPECT_NE does not end the function.
  const auto at = bytes.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) bytes.replace(at, from.size(), to);
  return bytes;
}

// Overwrites the first occurrence of `from` at or after `start` with `to`
// padded by spaces to the same length, so every byte offset in the file
// stays right.
std::string overwritten(std::string bytes, const std::string& from, const std::string& to,
                        std::size_t start = 0) {
  const auto at = bytes.find(from, start);
  EXPECT_NE(at, std::string::npos) << from;
  EXPECT_LE(to.size(), from.size()) << to;
  // The checks above do not end the function, so the sizes are tested again: with a longer `to`
  // the subtraction would wrap round to a huge number of spaces. When the 10 bytes of "/Annots []"
  // replace the 15 of "/Annots [5 0 R]", five spaces follow, which PDF syntax skips.
  if (at != std::string::npos && to.size() <= from.size()) {
    bytes.replace(at, from.size(), to + std::string(from.size() - to.size(), ' '));
  }
  return bytes;
}

// The text of the first `key` entry's value up to its closing bracket, from
// the key on: "/Kids [3 0 R 5 0 R]".
std::string entry(const std::string& bytes, const std::string& key, std::size_t start = 0) {
  // Expects exactly one space between key and bracket. The result ends at the first closing
  // bracket, so a nested array would be cut short.
  const auto at = bytes.find(key + " [", start);
  EXPECT_NE(at, std::string::npos) << key;
  return at == std::string::npos ? "" : bytes.substr(at, bytes.find(']', at) + 1 - at);
}

// The "N 0 R" references in `text`, in order.
std::vector<std::string> referencesIn(const std::string& text) {
  // Matches generation 0 alone: "[3 0 R null 12 0 R]" gives "3 0 R" and "12 0 R". Being static,
  // the expression is compiled once.
  static const std::regex kReference("[0-9]+ 0 R");
  std::vector<std::string> refs;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), kReference);
       it != std::sregex_iterator(); ++it) {
    refs.push_back(it->str());
  }
  return refs;
}

// The trailer's reference to the information dictionary.
std::string infoReference(const std::string& bytes) {
  // Searches from the end, so the last /Info in the file counts. Of the 20 bytes, six are "/Info "
  // and 14 are left for the reference, enough for an object number of ten digits. at(0) throws if
  // there is no reference among them.
  const auto at = bytes.rfind("/Info ");
  EXPECT_NE(at, std::string::npos);
  return at == std::string::npos ? "" : referencesIn(bytes.substr(at, 20)).at(0);
}

// The shell's own lookup: the status is 0 when qpdf is on the PATH.
bool haveQpdf() { return std::system("command -v qpdf >/dev/null 2>&1") == 0; }

// Everything written to file descriptors 1 and 2 while it lives.
class CapturedOutput {
 public:
  // The flushes come first, or text buffered before the capture would end up in the file later.
  // Duplicates of both descriptors are kept so that finish can put them back.
  explicit CapturedOutput(const std::string& path) : path_(path) {
    std::fflush(stdout);
    std::fflush(stderr);
    savedOut_ = dup(1);
    savedErr_ = dup(2);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    dup2(fd, 2);
    // Descriptors 1 and 2 now refer to the open file themselves, so this one is no longer needed.
    close(fd);
  }
  // Has to be called, and once, because no destructor puts the descriptors back. It flushes before
  // it restores them: in the other order, text still in the buffers would go to the real output
  // and be missing from the result.
  std::string finish() {
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(savedOut_, 1);
    dup2(savedErr_, 2);
    close(savedOut_);
    close(savedErr_);
    return testing::readFile(path_);
  }

 private:
  std::string path_;
  int savedOut_ = -1;
  int savedErr_ = -1;
};

// googletest builds a new fixture object for each test, so every test calls makeTempDir for
// itself.
class PdfPopplerTest : public ::testing::Test {
 protected:
  std::string dir_ = testing::makeTempDir();

  std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    testing::writeFile(path, bytes);
    return path;
  }
  // Uses the fixed name doc.pdf, so a second call in the same test writes to the same path. Tests
  // that need several files side by side call write with names of their own.
  std::unique_ptr<PdfSource> open(const PdfDescription& pdfDescription) {
    return openPdf(write("doc.pdf", testing::writePdf(pdfDescription)));
  }
  // EXPECT is used because ASSERT works only in functions that return void. If the file does not
  // open, the test is marked as failed and goes on with a default attribute.
  SubjectAttribute subjectOf(const PdfDescription& pdfDescription) {
    auto doc = open(pdfDescription);
    EXPECT_NE(doc, nullptr);
    return doc ? doc->subject() : SubjectAttribute{};
  }
};

const std::vector<std::string> kFirstPage = {
    "Certificate of erasure",
    "Drive serial: WD-1234 (SATA) \\ 100%",
    "Caf\u00e9 na\u00efve \u2014 e\u0301 \u00c5ngstr\u00f6m",
    "\U0001F600 and \U00010348 outside the BMP",
    "\u4e2d\u6587 \u65e5\u672c\u8a9e \ud55c\uad6d\uc5b4",
};
const std::vector<std::string> kSecondPage = {"MACHINE-READABLE RECORD",
                                              "SIGNED MANIFEST (Base64 of the exact signed bytes)",
                                              "eyJzY2hlbWFWZXJzaW9uIjoiNCJ9"};

// Runs first: poppler's one-time start-up happens inside it too.
TEST_F(PdfPopplerTest, PopplerPrintsNothingEvenOnDamagedFiles) {
  const std::string good =
      testing::writePdf(document({textPage(kFirstPage), textPage(kSecondPage)}));
  const std::vector<std::string> files = {
      write("good.pdf", good),
      write("truncated.pdf", good.substr(0, good.size() / 2)),
      write("noxref.pdf", good.substr(0, good.rfind("xref"))),
      write("garbage.pdf", "%PDF-1.7\n1 0 obj << /Type /Catalog /Pages 9 0 R >>\nendobj\n"),
      write("brokenkid.pdf", replaced(good, "/Kids [", "/Kids [99 0 R ")),
  };
  // Starts after the files are written and before the first openPdf. The loop below has no
  // assertions, because a failure message printed during the capture would land in the file as
  // well.
  CapturedOutput captured(dir_ + "/output.txt");
  for (const auto& file : files) {
    auto doc = openPdf(file);
    // A damaged file may open or not; both are fine here, since the test is about output. Pages
    // are read too, as some damage is met only when a page is loaded.
    if (doc) {
      for (std::int64_t i = 0; i < doc->pageCount(); ++i) doc->pageText(i);
    }
  }
  // finish runs before the comparison, so a failure message reaches the real output again.
  EXPECT_EQ(captured.finish(), "");
}

TEST_F(PdfPopplerTest, PageTextHasTheLinesInOrderOnEachPage) {
  auto doc = open(document({textPage(kFirstPage), textPage(kSecondPage)}));
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->pageCount(), 2);
  EXPECT_EQ(doc->pageText(0), linesText(kFirstPage));
  EXPECT_EQ(doc->pageText(1), linesText(kSecondPage));
  // Asking again gives the same.
  EXPECT_EQ(doc->pageText(0), linesText(kFirstPage));
  // Index 2 is the first one past the end of two pages. A bad index gives std::nullopt, not an
  // empty text or a count of zero.
  for (std::int64_t index : {-1, 2, 1000}) {
    EXPECT_EQ(doc->pageText(index), std::nullopt) << index;
    EXPECT_EQ(doc->annotationCount(index), std::nullopt) << index;
  }
}

// An empty or image-only page is present (its annotations count) but has no
// text to give, so the page text check cannot pass over it unseen.
TEST_F(PdfPopplerTest, PagesWithoutCharactersHaveNoText) {
  PageDescription image;
  image.imageOnly = true;
  // These words would show up in the result if the text of an image-only page were drawn after
  // all.
  image.lines = {"never drawn"};
  auto doc = open(document({PageDescription(), image, textPage({"last"})}));
  ASSERT_NE(doc, nullptr);
  ASSERT_EQ(doc->pageCount(), 3);
  EXPECT_EQ(doc->pageText(0), std::nullopt);
  EXPECT_EQ(doc->pageText(1), std::nullopt);
  EXPECT_EQ(doc->pageText(2), "last\n");
  // Zero is not the same as std::nullopt, which stands for a page that is absent.
  EXPECT_EQ(doc->annotationCount(0), 0u);
  EXPECT_EQ(doc->annotationCount(1), 0u);
}

TEST_F(PdfPopplerTest, LargePagesExtractCompletely) {
  const std::string base64Line = "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2";
  std::vector<std::string> many;
  // The number in each line makes a lost or swapped line visible. Together the 5000 lines come to
  // about 374,000 bytes of text.
  for (int i = 0; i < 5000; ++i) many.push_back("line " + std::to_string(i) + " " + base64Line);
  // The line grows in steps of 64 characters until it has at least 2000, which takes 32 steps and
  // gives 2048.
  std::string longLine;
  while (longLine.size() < 2000) longLine += base64Line;
  auto doc = open(document({textPage(many), textPage({longLine})}));
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->pageText(0), linesText(many));
  EXPECT_EQ(doc->pageText(1), linesText({longLine}));
}

// The first page has no annotations and must report 0, which shows that the count belongs to the
// page and not to the document. The mixed case holds eight, with two popups that each count.
TEST_F(PdfPopplerTest, EveryAnnotationIsCountedAndNoneAddsText) {
  struct Case {
    const char* name;
    std::vector<AnnotationKind> kinds;
  };
  const std::vector<Case> cases = {
      {"text", {AnnotationKind::kText}},
      {"link", {AnnotationKind::kLink}},
      {"stamp", {AnnotationKind::kStamp}},
      {"popup", {AnnotationKind::kPopup}},
      {"widget", {AnnotationKind::kWidget}},
      {"ink", {AnnotationKind::kInk}},
      {"free text", {AnnotationKind::kFreeText}},
      {"mixed",
       {AnnotationKind::kText, AnnotationKind::kPopup, AnnotationKind::kLink,
        AnnotationKind::kStamp, AnnotationKind::kWidget, AnnotationKind::kInk,
        AnnotationKind::kFreeText, AnnotationKind::kPopup}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = open(document({textPage({"plain page"}), textPage({"annotated page"}, c.kinds)}));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->annotationCount(0), 0u);
    EXPECT_EQ(doc->annotationCount(1), c.kinds.size());
    // The FreeText and widget appearances carry words of their own; they are
    // overlays and must stay out of the page text.
    EXPECT_EQ(doc->pageText(1), "annotated page\n");
  }
}

// What counts is the number of elements in the array, not whether they lead anywhere: [null 98 0 R
// 99 0 R] gives 3. An /Annots that resolves to nothing gives 0. The changes go through
// overwritten, which keeps the objects at their offsets.
TEST_F(PdfPopplerTest, RawAnnotsEntryIsCountedWhateverItHolds) {
  const std::string base = testing::writePdf(document({textPage(
      {"page"}, {AnnotationKind::kText, AnnotationKind::kLink, AnnotationKind::kStamp})}));
  const std::string annots = entry(base, "/Annots");
  const std::string firstRef = referencesIn(annots).at(0);
  // The information dictionary is the writer's last object; rewritten, it is
  // the array an indirect /Annots points to.
  const std::string infoBody = "<< /Producer (kv test writer) >>";
  // Has to match the writer's bytes exactly; if the writer changes, overwritten reports that the
  // text was not found.
  const std::string infoRef = infoReference(base);
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {"three annotations", base, 3},
      {"null and dangling entries", overwritten(base, annots, "/Annots [null 98 0 R 99 0 R]"), 3},
      {"empty array", overwritten(base, annots, "/Annots []"), 0},
      {"reference to nothing", overwritten(base, annots, "/Annots 99 0 R"), 0},
      {"reference to an array",
       overwritten(overwritten(base, infoBody, "[" + firstRef + " null 97 0 R]"), annots,
                   "/Annots " + infoRef),
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = openPdf(write("annots.pdf", c.bytes));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->annotationCount(0), c.expected);
    EXPECT_EQ(doc->pageText(0), "page\n");
  }
}

// The kind tells a missing entry from one that is not a string, and the text is UTF-8 with U+FFFD
// for what cannot be decoded. In the ill-formed UTF-8 case the cut-off sequence E2 82 gives one
// U+FFFD, while the encoded surrogate ED A0 80 gives three, one for each byte. After an unpaired
// surrogate the next character is kept, so D83D 0041 ends in "A".
TEST_F(PdfPopplerTest, SubjectIsDecodedByItsOwnRules) {
  struct Case {
    const char* name;
    // Text that the writer encodes itself. The raw field instead gives the PDF object as it should
    // stand in the file, and with neither set there is no entry.
    std::optional<std::string> subject;
    std::optional<std::string> raw;
    Kind kind;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"no entry", std::nullopt, std::nullopt, Kind::kAbsent, ""},
      {"ASCII with delimiters", "KAVELORNE-SEAL-V1:{\"m\":\"a(b)c\\\\d\"}", std::nullopt,
       Kind::kText, "KAVELORNE-SEAL-V1:{\"m\":\"a(b)c\\\\d\"}"},
      {"UTF-16BE", "\u00fcber \u2014 \U0001F600", std::nullopt, Kind::kText,
       "\u00fcber \u2014 \U0001F600"},
      {"empty UTF-16BE", std::nullopt, "<FEFF>", Kind::kText, ""},
      {"empty literal", std::nullopt, "()", Kind::kText, ""},
      {"UTF-16BE unpaired high surrogate", std::nullopt, "<FEFFD83D0041>", Kind::kText, "\uFFFDA"},
      {"UTF-16BE lone low surrogate", std::nullopt, "<FEFFDE000042>", Kind::kText, "\uFFFDB"},
      {"UTF-16BE high surrogate at the end", std::nullopt, "<FEFF0041D83D>", Kind::kText,
       "A\uFFFD"},
      {"UTF-16BE odd length", std::nullopt, "<FEFF004100>", Kind::kText, "A\uFFFD"},
      {"UTF-8 with its byte-order mark", std::nullopt, "<EFBBBF43C3A9F09F9880>", Kind::kText,
       "C\u00e9\U0001F600"},
      {"UTF-8 ill-formed", std::nullopt, "<EFBBBF41C342E28243EDA08044F490808045FF>", Kind::kText,
       "A\uFFFDB\uFFFDC\uFFFD\uFFFD\uFFFDD\uFFFD\uFFFD\uFFFD\uFFFDE\uFFFD"},
      {"UTF-8 truncated at the end", std::nullopt, "<EFBBBF41E282>", Kind::kText, "A\uFFFD"},
      {"PDFDocEncoding specials", std::nullopt, "(\\200\\204\\223\\030\\240caf\\351)", Kind::kText,
       "\u2022\u2014\uFB01\u02D8\u20ACcaf\u00e9"},
      {"PDFDocEncoding undefined bytes", std::nullopt, "(a\\237b\\255c\\177d\\001e)", Kind::kText,
       "a\uFFFDb\uFFFDc\uFFFDd\uFFFDe"},
      {"PDFDocEncoding controls it defines", std::nullopt, "(a\\tb\\nc\\rd)", Kind::kText,
       "a\tb\nc\rd"},
      {"byte-order mark of UTF-16LE is PDFDocEncoding", std::nullopt, "<FFFE4100>", Kind::kText,
       "\u00ff\u00feA\uFFFD"},
      {"integer", std::nullopt, "42", Kind::kNotText, ""},
      {"name", std::nullopt, "/Subject", Kind::kNotText, ""},
      {"dictionary", std::nullopt, "<< /S (x) >>", Kind::kNotText, ""},
      {"array of a string", std::nullopt, "[(x)]", Kind::kNotText, ""},
      {"boolean", std::nullopt, "true", Kind::kNotText, ""},
      {"null", std::nullopt, "null", Kind::kAbsent, ""},
      {"reference to nothing", std::nullopt, "99 0 R", Kind::kAbsent, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PdfDescription pdfDescription = document({textPage({"page"})});
    pdfDescription.subject = c.subject;
    pdfDescription.subjectRawObject = c.raw;
    const SubjectAttribute subject = subjectOf(pdfDescription);
    // The text alone would not do: it is empty for an absent entry, for a value that is not text
    // and for an empty string.
    EXPECT_EQ(subject.kind, c.kind);
    EXPECT_EQ(subject.text, c.text);
  }
}

// A broken information dictionary must not make the document unreadable: the subject is reported
// as absent and the page text is still there.
TEST_F(PdfPopplerTest, MissingOrBrokenInfoDictionaryGivesAnAbsentSubject) {
  PdfDescription pdfDescription = document({textPage({"page"})});
  pdfDescription.subject = "KAVELORNE-SEAL-V1:{}";
  const std::string bytes = testing::writePdf(pdfDescription);
  const std::string infoEntry = "/Info " + infoReference(bytes);
  // The copy keeps its subject, so an absent result can only come from leaving out the dictionary.
  PdfDescription noInfo = pdfDescription;
  noInfo.noInfoDictionary = true;
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The array holds what looks like a key and its value, but it must not be read as a dictionary.
  const std::vector<Case> cases = {
      {"no info dictionary", testing::writePdf(noInfo)},
      {"reference to nothing", replaced(bytes, infoEntry, "/Info 99 0 R")},
      {"an array", replaced(bytes, infoEntry, "/Info [(Subject) (x)]")},
      {"a string", replaced(bytes, infoEntry, "/Info (Subject)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = openPdf(write("info.pdf", c.bytes));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->subject().kind, Kind::kAbsent);
    EXPECT_EQ(doc->pageText(0), "page\n");
  }
}

// A null pointer is the one answer for every kind of failure, from a path that does not exist to a
// file that starts like a PDF and then breaks off.
TEST_F(PdfPopplerTest, FilesThatAreNotReadablePdfsGiveNothing) {
  ASSERT_EQ(mkdir((dir_ + "/folder.pdf").c_str(), 0700), 0);
  // Opening a pipe with no writer would block; it is not a file to read.
  ASSERT_EQ(mkfifo((dir_ + "/pipe.pdf").c_str(), 0600), 0);
  const std::string good = testing::writePdf(document({textPage({"page"})}));
  struct Case {
    const char* name;
    std::string path;
  };
  const std::vector<Case> cases = {
      {"empty path", ""},
      {"nonexistent", dir_ + "/missing.pdf"},
      {"directory", dir_ + "/folder.pdf"},
      {"named pipe", dir_ + "/pipe.pdf"},
      {"empty file", write("empty.pdf", "")},
      {"text file", write("notes.pdf", "just some notes\n")},
      {"header only", write("header.pdf", "%PDF-1.7\n")},
      {"first half", write("half.pdf", good.substr(0, good.size() / 2))},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(openPdf(c.path), nullptr) << c.name;
  }
}

TEST_F(PdfPopplerTest, UserPasswordRefusesAndOwnerPasswordOnlyOpens) {
  if (!haveQpdf()) GTEST_SKIP() << "qpdf is needed to encrypt the test files";
  PdfDescription pdfDescription = document({textPage(kFirstPage)});
  pdfDescription.subject = "sealed subject";
  const std::string plain = write("plain.pdf", testing::writePdf(pdfDescription));
  const std::string user = dir_ + "/user.pdf";
  const std::string owner = dir_ + "/owner.pdf";
  // qpdf exits 0, or 3 when it only warned.
  auto qpdf = [](const std::string& args) {
    // The command goes through the shell, so the callers put the paths in single quotes; a quote
    // inside a path would break the command.
    const int status = std::system(("qpdf " + args + " >/dev/null 2>&1").c_str());
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is asked first.
    return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3);
  };
  ASSERT_TRUE(qpdf("--encrypt secret owner 256 -- '" + plain + "' '" + user + "'"));
  // Copying text forbidden: the verifier still has to read what it verifies.
  ASSERT_TRUE(qpdf("--encrypt '' owner 256 --extract=n -- '" + plain + "' '" + owner + "'"));

  // openPdf takes no password, so a file that needs one to open is refused like an unreadable one.
  EXPECT_EQ(openPdf(user), nullptr);
  // With an empty user password the file opens without asking, and the ban on extraction must not
  // hold back the text.
  auto doc = openPdf(owner);
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->pageText(0), linesText(kFirstPage));
  // PDF encryption covers strings as well as page contents, so the subject has to be decrypted
  // too.
  EXPECT_EQ(doc->subject().text, "sealed subject");
}

TEST_F(PdfPopplerTest, DamagedCrossReferenceTableGivesTheIntactDocument) {
  // The three pages differ on purpose: text alone, text with a stamp, and an empty page, so pages
  // that are mixed up or lost would show in the checks below.
  PdfDescription pdfDescription = document(
      {textPage(kFirstPage), textPage(kSecondPage, {AnnotationKind::kStamp}), PageDescription()});
  pdfDescription.subject = "KAVELORNE-SEAL-V1:{\"m\":\"x\"}";
  const std::string good = testing::writePdf(pdfDescription);
  const auto xrefAt = good.rfind("xref\n");

  // Every offset in the table off by seven: the table parses, the objects
  // are not where it says, and poppler rebuilds the table when it first
  // misses one.
  std::string wrongOffsets = good;
  for (std::size_t at = good.find(" 00000 n ", xrefAt); at != std::string::npos;
       at = good.find(" 00000 n ", at + 1)) {
    const std::size_t start = at - 10;
    const long offset = std::stol(good.substr(start, 10)) + 7;
    char digits[32];
    std::snprintf(digits, sizeof digits, "%010ld", offset);
    wrongOffsets.replace(start, 10, digits);
  }
  // The position just after the second line feed. The ten bytes of "% padding\n" put in there move
  // everything behind them, while the offsets stored in the file keep their old values.
  const std::size_t headerEnd = good.find('\n', good.find('\n') + 1) + 1;
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"wrong offsets", wrongOffsets},
      {"bytes inserted after the header",
       good.substr(0, headerEnd) + "% padding\n" + good.substr(headerEnd)},
      {"no cross-reference table", good.substr(0, xrefAt)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = openPdf(write("damaged.pdf", c.bytes));
    ASSERT_NE(doc, nullptr);
    // The first pass may set off a repair inside poppler, so the second one checks that the same
    // document still gives the same answers afterwards.
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_EQ(doc->pageCount(), 3);
      EXPECT_EQ(doc->pageText(0), linesText(kFirstPage));
      EXPECT_EQ(doc->pageText(1), linesText(kSecondPage));
      EXPECT_EQ(doc->pageText(2), std::nullopt);
      EXPECT_EQ(doc->annotationCount(0), 0u);
      EXPECT_EQ(doc->annotationCount(1), 1u);
      EXPECT_EQ(doc->subject().text, "KAVELORNE-SEAL-V1:{\"m\":\"x\"}");
    }
  }
}

TEST_F(PdfPopplerTest, PagesPopplerCannotHandOutAreAbsent) {
  const std::string good =
      testing::writePdf(document({textPage({"first"}), textPage({"second"}), textPage({"third"})}));
  // The entry is taken from the written file, so the test does not depend on the object numbers
  // the writer chooses.
  const std::string kids = entry(good, "/Kids");
  const std::vector<std::string> kidRefs = referencesIn(kids);
  // The second page's resources end in its XObject entry; overwriting that
  // entry closes the resources and leaves room for an /Annots entry.
  const auto secondPage = good.find("/Type /Page ", good.find("/Type /Page ") + 1);
  const auto xobjectAt = good.find("/XObject << /Im1 ", secondPage);
  // Runs from /XObject through ">> >>", whose five bytes close the XObject dictionary and then the
  // resources.
  const std::string xobject = good.substr(xobjectAt, good.find(">> >>", xobjectAt) + 5 - xobjectAt);
  // The search starts at the second page, because an earlier page may hold the same text. The
  // leading ">>" closes the resources in place of the one overwritten, so /Annots becomes an entry
  // of the page itself.
  auto secondPageAnnots = [&](const std::string& value) {
    return overwritten(good, xobject, ">> /Annots " + value, secondPage);
  };
  // Serves as a reference to an object that exists and is a dictionary, not an array.
  const std::string infoRef = infoReference(good);
  struct Case {
    const char* name;
    std::string bytes;
    // The expected text for each index, with std::nullopt where the page is absent.
    std::vector<std::optional<std::string>> texts;
  };
  const std::vector<Case> cases = {
      {"second kid points at nothing",
       overwritten(good, kids, "/Kids [" + kidRefs.at(0) + " 99 0 R " + kidRefs.at(2) + "]"),
       // Poppler skips the broken kid: the third page moves up one place and
       // the count, taken from the tree's /Count, leaves the last one empty.
       {"first\n", "third\n", std::nullopt}},
      // Poppler refuses a page whose /Annots is neither an array nor null,
      // directly or through a reference, and stops walking the page tree
      // there: that page and every page after it are absent.
      {"second page has /Annots 5", secondPageAnnots("5"), {"first\n", std::nullopt, std::nullopt}},
      {"second page's /Annots refers to a dictionary",
       secondPageAnnots(infoRef),
       {"first\n", std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto doc = openPdf(write("broken.pdf", c.bytes));
    ASSERT_NE(doc, nullptr);
    // The count stays 3 in every case, even where fewer pages can be read, so a caller has to
    // expect absent pages below pageCount.
    ASSERT_EQ(doc->pageCount(), 3);
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      const auto index = static_cast<std::int64_t>(i);
      EXPECT_EQ(doc->pageText(index), c.texts[i]) << i;
      // A page without text would still have an annotation count. Requiring both to be missing
      // together shows that the page itself is absent.
      EXPECT_EQ(doc->annotationCount(index).has_value(), c.texts[i].has_value()) << i;
    }
  }
}

}  // namespace
}  // namespace kv::pdf
