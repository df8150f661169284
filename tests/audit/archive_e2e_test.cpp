// Archives as inputs, end to end: ZIP and tar deliveries built at test time
// (by tests/audit/make_archive.py) read by the real kavelorne-audit, their
// entries' records against the same files in a folder, and each hostile
// archive's rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "crypto/digest.h"
#include "platform/json_value.h"
#include "support/certificate.h"
#include "support/run_binary.h"

namespace kv::testing {
namespace {

namespace fs = std::filesystem;

// Every test starts with one sealed certificate in a temporary folder, packs it into archives with
// the Python script, runs the audit binary on them and checks the JSON records or the files
// written. Records are looked up by path: the archive, then "!/", then the entry's name, as in
// hidden.zip!/a.pdf.
class Archives : public ::testing::Test {
 protected:
  // Declared before `genuine`, whose initialiser reads it: members are initialised in declaration
  // order.
  std::string dir = makeTempDir();
  std::string genuine = dir + "/genuine.pdf";

  void SetUp() override { writeFile(genuine, writePdf(CertificateBuilder{}.seal().pdf)); }

  // Writes the archive `layout` describes (make_archive.py) as `name` in the
  // test's folder.
  void makeArchive(const std::string& name, const std::string& layout) {
    const std::string layoutPath = dir + "/" + name + ".json";
    writeFile(layoutPath, "{\"out\": \"" + dir + "/" + name + "\", " + layout + "}");
    RunResult made = runProgram(
        KV_PYTHON, {std::string(KV_SOURCE_DIR) + "/tests/audit/make_archive.py", layoutPath});
    // A fatal failure returns from this helper only, and the calling test goes on; the script's
    // error output is attached to explain what follows.
    ASSERT_EQ(made.exitCode, 0) << made.err;
    // Removed because the last test lists the whole folder and accepts only the inputs and the
    // reports in it.
    fs::remove(layoutPath);
  }

  // Both strings go into the JSON unescaped. A control character in a name is therefore written as
  // a JSON escape, and a quote or a stray backslash would break the layout.
  std::string entry(const std::string& name, const std::string& content) {
    return "{\"name\": \"" + name + "\", " + content + "}";
  }
  std::string genuineEntry(const std::string& name) {
    return entry(name, "\"file\": \"" + genuine + "\"");
  }

  // Only death by a signal is checked here. The exit code is left to the caller, since many runs
  // hold entries that are meant to give errors.
  RunResult audit(std::vector<std::string> args) {
    // The common options go in front, so that the caller's arguments keep their order and the
    // input stays last.
    args.insert(args.begin(), {"--no-progress", "--jobs", "2"});
    RunResult result = runProgram(KV_AUDIT_BINARY, args, dir);
    EXPECT_EQ(result.signal, 0);
    return result;
  }

  // The records of a --json - run by path.
  static std::map<std::string, json::Value> records(const std::string& text) {
    std::map<std::string, json::Value> byPath;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      // Each line is one JSON value of its own, so the output is parsed line by line and not as
      // one document.
      std::optional<json::Value> v = json::parse(text.substr(start, end - start));
      EXPECT_TRUE(v);
      // The expectation above has already failed the test; going on would dereference an absent
      // value.
      if (!v) break;
      // Records of other kinds must parse too, but are left out. emplace keeps the first record of
      // a path, so a second one under the same path would not change the map.
      if (v->findString("kind") == "certificate") byPath.emplace(*v->findString("path"), *v);
      start = end + 1;
    }
    return byPath;
  }
};

// The record without what names where the file was found.
std::string withoutItsPlace(json::Value record) {
  // Blanked on both sides of a comparison, so that only the place may differ and every other field
  // has to agree.
  for (const char* key : {"path", "argument", "relativePath"}) record.set(key, json::Value(""));
  record.set("position", json::Value(""));  // its place in the batch's order
  if (const json::Value* verification = record.find("verification")) {
    // find gives read-only access, so the nested objects are copied, changed and set back from the
    // inside out: the file into the verification, then the verification into the record.
    json::Value v = *verification;
    if (const json::Value* file = v.find("file")) {
      json::Value f = *file;
      f.set("path", json::Value(""));
      v.set("file", std::move(f));
    }
    record.set("verification", std::move(v));
  }
  return json::write(record);
}

TEST_F(Archives, ZipAndTarGzOfTheExamplesGiveTheFolderRecords) {
  const std::string examples = std::string(KV_SOURCE_DIR) + "/examples";
  std::vector<std::string> names;
  for (const auto& file : fs::directory_iterator(examples)) {
    // The iteration order is unspecified, which does no harm here: the records are looked up by
    // path and not by position.
    if (file.path().extension() == ".pdf") names.push_back(file.path().filename());
  }
  // With no examples the loops below would compare nothing and the test would pass.
  ASSERT_FALSE(names.empty());
  std::string entries;
  for (const std::string& name : names) {
    entries += (entries.empty() ? "" : ", ") +
               entry("delivery/" + name, "\"file\": \"" + examples + "/" + name + "\"");
  }
  makeArchive("examples.zip", "\"format\": \"zip\", \"entries\": [" + entries + "]");
  makeArchive("examples.tar.gz", "\"format\": \"tgz\", \"entries\": [" + entries + "]");

  // The folder run is the reference. Its records are keyed by the examples path followed by the
  // file name, which is how they are fetched below.
  RunResult folder = audit({"--json", "-", examples});
  const auto inFolder = records(folder.out);
  ASSERT_EQ(inFolder.size(), names.size());
  for (const std::string archive : {"examples.zip", "examples.tar.gz"}) {
    SCOPED_TRACE(archive);
    RunResult run = audit({"--json", "-", archive});
    // Compared with the folder's exit code and not with 0, so the test does not depend on every
    // example passing.
    EXPECT_EQ(run.exitCode, folder.exitCode) << run.err;
    const auto inArchive = records(run.out);
    ASSERT_EQ(inArchive.size(), names.size());
    for (const std::string& name : names) {
      SCOPED_TRACE(name);
      const auto found = inArchive.find(archive + "!/delivery/" + name);
      ASSERT_NE(found, inArchive.end());
      EXPECT_EQ(found->second.findString("relativePath"), archive + "!/delivery/" + name);
      // The whole remaining record is compared as written JSON, so a field that depends on how the
      // file was delivered has to be blanked in withoutItsPlace or this fails.
      EXPECT_EQ(withoutItsPlace(found->second),
                withoutItsPlace(inFolder.at(examples + "/" + name)));
    }
  }
}

// What each hostile archive gives: a row for every entry named, with the
// error it must say (empty: verified, and it passes); no other row. A "(*)"
// in an error stands for the archive library's own words.
struct HostileCase {
  // Shown by SCOPED_TRACE, to tell which case of the table failed.
  std::string what;
  std::string archive;  // its file name
  std::string layout;     // make_archive.py's description, without "out"
  std::vector<std::string> options;
  std::map<std::string, std::string> rows;  // path -> workerError ("" passed)
};

TEST_F(Archives, EachHostileArchiveGivesItsRows) {
  const std::string g = "\"file\": \"" + genuine + "\"";
  // Expected once, on the first entry past the limit: with four entries and a limit of 2, 3.pdf
  // carries this error and 4.pdf has no row.
  const std::string pastEntries =
      "is past the limit of 2 entries (--archive-max-entries); it and the entries after it are "
      "not read";
  // fill.pdf alone is 1048576 bytes, so with first.pdf before it the total goes over. It carries
  // this error, and unread.pdf after it has no row.
  const std::string pastTotal =
      "would take the archive past 1 MB uncompressed (--archive-max-total); it and the entries "
      "after it are not read";
  // Used at two depths: as an inner archive that stays closed without --archive-inner, and as the
  // one inside an inner archive, which stays closed even with it.
  const std::string inner = "\"archive\": {\"entries\": [" + genuineEntry("x.pdf") + "]}";
  // The size and ratio limits drop one entry and reading goes on: big.pdf, at 2097152 bytes
  // against a limit of 1 MB, gets an error, while ok.pdf after it passes. The total and count
  // limits end the reading instead. A failure of the archive as a whole gives a single row under
  // the archive's own name, without "!/". Entry names appear in the paths unchanged, so
  // "/etc/escape.pdf" follows "!/" with a second slash.
  const std::vector<HostileCase> cases = {
      {"names that climb out or start at the root, and controls in a name",
       "names.zip",
       "\"entries\": [" + genuineEntry("../../escape.pdf") + ", " +
           genuineEntry("/etc/escape.pdf") + ", " + genuineEntry("a/../../b\\u001b[2J\\n.pdf") +
           "]",
       {},
       {{"names.zip!/../../escape.pdf", ""},
        {"names.zip!//etc/escape.pdf", ""},
        {"names.zip!/a/../../b\x1b[2J\n.pdf", ""}}},
      {"a ZIP written as a stream, each entry's sizes after its data",
       "streamed.zip",
       "\"streamed\": true, \"entries\": [" + genuineEntry("1.pdf") + ", " + genuineEntry("2.pdf") +
           "]",
       {},
       {{"streamed.zip!/1.pdf", ""}, {"streamed.zip!/2.pdf", ""}}},
      {"link entries",
       "links.tar",
       "\"format\": \"tar\", \"entries\": [" + genuineEntry("real.pdf") + ", " +
           entry("soft.pdf", "\"symlink\": \"../../../etc/passwd\"") + ", " +
           entry("hard.pdf", "\"hardlink\": \"real.pdf\"") + "]",
       {},
       {{"links.tar!/real.pdf", ""},
        {"links.tar!/soft.pdf", "is a link; links in an archive are not followed"},
        {"links.tar!/hard.pdf", "is a link; links in an archive are not followed"}}},
      {"an entry larger than the entry limit",
       "big.zip",
       "\"entries\": [" + entry("big.pdf", "\"noise\": 2097152") + ", " + genuineEntry("ok.pdf") +
           "]",
       {"--archive-max-entry-size", "1"},
       {{"big.zip!/big.pdf", "is larger than 1 MB uncompressed (--archive-max-entry-size)"},
        {"big.zip!/ok.pdf", ""}}},
      {"entries past the total limit",
       "total.tgz",
       "\"format\": \"tgz\", \"entries\": [" + genuineEntry("first.pdf") + ", " +
           entry("fill.pdf", "\"noise\": 1048576") + ", " + genuineEntry("unread.pdf") + "]",
       {"--archive-max-total", "1"},
       {{"total.tgz!/first.pdf", ""}, {"total.tgz!/fill.pdf", pastTotal}}},
      {"an entry that expands past the ratio",
       "ratio.zip",
       "\"entries\": [" + entry("zeros.pdf", "\"zeros\": 4194304") + ", " + genuineEntry("ok.pdf") +
           "]",
       {"--archive-max-ratio", "10"},
       {{"ratio.zip!/zeros.pdf", "expands more than 10 times (--archive-max-ratio)"},
        {"ratio.zip!/ok.pdf", ""}}},
      {"more entries than the count limit",
       "count.zip",
       "\"entries\": [" + genuineEntry("1.pdf") + ", " + genuineEntry("2.pdf") + ", " +
           genuineEntry("3.pdf") + ", " + genuineEntry("4.pdf") + "]",
       {"--archive-max-entries", "2"},
       {{"count.zip!/1.pdf", ""}, {"count.zip!/2.pdf", ""}, {"count.zip!/3.pdf", pastEntries}}},
      {"an encrypted ZIP",
       "locked.zip",
       "\"encrypted\": true, \"entries\": [" + genuineEntry("x.pdf") + "]",
       {},
       {{"locked.zip", "is an encrypted archive; its entries are not read"}}},
      {"a ZIP cut short",
       "cut.zip",
       "\"keep\": 3000, \"entries\": [" + genuineEntry("x.pdf") + "]",
       {},
       {{"cut.zip", "is a damaged archive (*); its entries are not read"}}},
      {"a tar.gz whose compressed stream is damaged",
       "bad.tgz",
       "\"format\": \"tgz\", \"flip\": 40, \"entries\": [" + genuineEntry("x.pdf") + "]",
       {},
       {{"bad.tgz", "is a damaged archive (*); its entries are not read"}}},
      {"a ZIP entry whose data is damaged, beside one that is not",
       "flipped.zip",
       "\"flip\": 2000, \"entries\": [" + genuineEntry("x.pdf") + ", " + genuineEntry("y.pdf") +
           "]",
       {},
       {{"flipped.zip!/x.pdf", "is damaged in the archive (*)"}, {"flipped.zip!/y.pdf", ""}}},
      {"an archive inside, not opened; known by its content, not its name",
       "delivery.bin",
       "\"entries\": [" + entry("inner.zip", inner) + ", " + genuineEntry("x.pdf") + "]",
       {},
       {{"delivery.bin!/inner.zip",
         "is an archive inside the archive; not opened (--archive-inner opens it)"},
        {"delivery.bin!/x.pdf", ""}}},
      {"an archive inside, opened one level with --archive-inner",
       "nested.zip",
       "\"entries\": [" +
           entry("inner.zip", "\"archive\": {\"entries\": [" + genuineEntry("x.pdf") + ", " +
                                  entry("deeper.tar", inner) + "]}") +
           "]",
       {"--archive-inner"},
       {{"nested.zip!/inner.zip!/x.pdf", ""},
        {"nested.zip!/inner.zip!/deeper.tar",
         "is an archive inside an inner archive; not opened"}}},
  };
  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.what);
    makeArchive(c.archive, c.layout);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"--json", "-", c.archive});
    RunResult run = audit(args);
    const auto rows = records(run.out);
    std::map<std::string, std::string> found;
    for (const auto& [path, record] : rows) {
      // A record without a workerError becomes the empty string, the table's mark for an entry
      // that passed.
      found[path] = record.findString("workerError").value_or("");
      if (found[path].empty()) {
        // One digest serves the whole table because every entry expected to pass is genuine.pdf
        // under another name. A new passing case with other content would need its own digest.
        EXPECT_EQ(record.findString("outcome"), "passed") << path;
        // The entry's own digest.
        EXPECT_EQ(record.findString("fileSha256"), crypto::sha256Hex(readFile(genuine))) << path;
      } else {
        EXPECT_EQ(record.findString("outcome"), "error") << path;
      }
    }
    // A copy, because the placeholders in it are replaced below by the words actually reported.
    std::map<std::string, std::string> expected = c.rows;
    for (auto& [path, error] : expected) {
      const std::size_t star = error.find("(*)");
      const std::string& got = found[path];
      // The text up to and including "(" and the text from ")" on must both match. For "is damaged
      // in the archive (*)" that is 27 characters in front and 1 behind. The length test keeps the
      // two from overlapping and asks for at least two characters between the brackets, since the
      // pattern's own "*" counts as one.
      if (star != std::string::npos && got.starts_with(error.substr(0, star + 1)) &&
          got.ends_with(error.substr(star + 2)) && got.size() > error.size()) {
        // Taking over the reported text makes the two maps agree on this row; an error that does
        // not fit keeps its "(*)" and shows up as a difference.
        error = got;
      }
    }
    // Whole maps are compared, so a row the case does not list, such as one for count.zip!/4.pdf,
    // fails it too.
    EXPECT_EQ(found, expected);
  }
}

// A ZIP's central directory says what it holds, as every unzip tool reads
// it: an entry left out of the directory, whose local header still sits
// first in the file, is not the one verified under that name.
TEST_F(Archives, AZipIsReadAsItsDirectorySaysNotAsItsFirstHeaders) {
  SealedCertificate sealed = CertificateBuilder{}.seal();
  // Changed after sealing, so the page no longer says what the seal covers. This file gives
  // "altered" where the genuine one gives "passed", which tells the two entries apart.
  sealed.pdf.pages[0].lines[3] = "Drive serial: S6PUNX0T999999A";
  const std::string altered = dir + "/altered.pdf";
  writeFile(altered, writePdf(sealed.pdf));
  // Both entries are called a.pdf, and index 0, the genuine one, is the one left out of the
  // directory. A reader going by local headers would meet it first and report a pass.
  makeArchive("hidden.zip", "\"unlisted\": [0], \"entries\": [" + genuineEntry("a.pdf") + ", " +
                                entry("a.pdf", "\"file\": \"" + altered + "\"") + "]");
  RunResult run = audit({"--json", "-", "hidden.zip"});
  const auto rows = records(run.out);
  // Fatal, because the lines below dereference the first row.
  ASSERT_EQ(rows.size(), 1u) << run.out;
  EXPECT_EQ(rows.begin()->first, "hidden.zip!/a.pdf");
  EXPECT_EQ(rows.begin()->second.findString("outcome"), "altered");
  // The digest ties the row to the altered file's bytes, beyond the outcome alone.
  EXPECT_EQ(rows.begin()->second.findString("fileSha256"), crypto::sha256Hex(readFile(altered)));
}

// The forger's entry names reach no path we write and no terminal raw: the
// reports land below --reports whatever the names, and the register shows
// controls neutralised.
TEST_F(Archives, EntryNamesWriteNothingOutsideTheReportsAndShowNoControls) {
  makeArchive("names.zip", "\"entries\": [" + genuineEntry("../../escape.pdf") + ", " +
                               genuineEntry("/tmp/escape.pdf") + ", " +
                               genuineEntry("x/../../../b\\u001b[2J.pdf") + "]");
  // Two levels below the test's folder, so that a name followed literally would still land where
  // the listing sees it: "../../escape.pdf" taken from deep/reports/names.zip! would end up in
  // deep.
  const std::string reports = dir + "/deep/reports";
  fs::create_directories(reports);
  RunResult run = audit({"--reports", reports, "names.zip"});
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
  // The escape byte is printed as the four characters \x1B, while the dots and slashes of the name
  // are shown as they are.
  EXPECT_NE(run.out.find("names.zip!/x/../../../b\\x1B[2J.pdf"), std::string::npos) << run.out;
  std::vector<std::string> written;
  // Walks the test's whole folder and not just the reports, so that a file written beside them is
  // found as well.
  for (const auto& file : fs::recursive_directory_iterator(dir)) {
    if (file.is_regular_file()) written.push_back(fs::relative(file.path(), dir));
  }
  // Directory iteration has no fixed order, and the list below is in byte order.
  std::sort(written.begin(), written.end());
  // Each ".." has become "__" and the leading slash is gone, so "../../escape.pdf" is written as
  // __/__/escape.pdf.txt below names.zip!. The escape byte stays in the file name on disk; only
  // the printed register replaces it. The last two files are the test's own inputs.
  EXPECT_EQ(written,
            (std::vector<std::string>{"deep/reports/names.zip!/__/__/escape.pdf.txt",
                                      "deep/reports/names.zip!/tmp/escape.pdf.txt",
                                      "deep/reports/names.zip!/x/__/__/__/b\x1b[2J.pdf.txt",
                                      "genuine.pdf", "names.zip"}));
}

}  // namespace
}  // namespace kv::testing
