// How an archive's listing becomes the batch's inputs, against an archive
// reader faked in memory: which entries are verified, which become rows, and
// that a reader that crashes in the child is the archive's row.
#include "audit/archive_inputs.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audit/command_line.h"
#include "audit/inputs.h"

namespace kv::audit {
namespace {

using archive::Entry;
using archive::Failure;

// Stands in for a real archive reader: a test fills in the entries, a failure to return, or a
// crash, then runs the planner or the input collector on it. list() checks them in that order of
// force, crash first, then failure, then entries, so a test can set a stronger one without
// clearing the rest.
struct FakeReader final : archive::Reader {
  std::vector<Entry> entries;
  std::optional<Failure> listFailure;
  bool crash = false;

  // Goes by the ending alone and is case-sensitive. "inner.tar.gz" is not an archive by this test,
  // so the row it gets in the first test cannot come from here.
  bool looksLikeArchive(const std::string& path) const override {
    return path.ends_with(".zip") || path.ends_with(".bin");
  }
  std::variant<std::vector<Entry>, Failure> list(const std::string&,
                                                 std::int64_t maxEntries) const override {
    // The trap kills whichever process calls list(), so crash may only be set when the listing
    // runs in a child; with planArchive it would end the test program.
    if (crash) __builtin_trap();
    if (listFailure) return *listFailure;
    std::vector<Entry> listed = entries;
    // Hands over at most one entry past the limit. That one is enough to show that the limit is
    // exceeded: with maxEntries 3, the eleven entries of the first test are cut to four.
    if (static_cast<std::int64_t>(listed.size()) > maxEntries + 1) listed.resize(maxEntries + 1);
    return listed;
  }
  std::optional<Failure> read(const std::string&, std::int64_t, std::int64_t,
                              const archive::ReadLimits&,
                              const archive::ChunkSink&) const override {
    // The tests here depend on the listing alone, so an entry's content is never supplied.
    return Failure{Failure::Kind::kDamaged, "not in this fake"};
  }
};

// A size of std::nullopt stands for an entry whose archive declares none. The fourth value marks
// an encrypted entry.
Entry file(std::string name, std::optional<std::int64_t> size = 1000) {
  return {std::move(name), Entry::Kind::kFile, size, false, -1};
}

// The plan as "name: problem" lines ("name" alone for an entry to verify).
std::vector<std::string> lines(const ArchivePlan& plan) {
  std::vector<std::string> out;
  // A problem of the whole archive comes first and does not hide the entries, so comparing against
  // one "(archive)" line also proves that no entry was planned beside it.
  if (!plan.problem.empty()) out.push_back("(archive): " + plan.problem);
  for (const PlannedEntry& e : plan.entries) {
    out.push_back(e.name + (e.problem.empty() ? "" : ": " + e.problem));
  }
  return out;
}

TEST(PlanArchive, VerifiesPdfEntriesAndGivesARowForEachOneNotRead) {
  FakeReader reader;
  reader.entries = {
      file("a.pdf"),
      {"folder/", Entry::Kind::kFolder, std::nullopt, false, -1},
      file("notes.txt", std::int64_t{1} << 40),  // neither counted nor read
      {"link.pdf", Entry::Kind::kLink, std::nullopt, false, -1},
      {"link.txt", Entry::Kind::kLink, std::nullopt, false, -1},
      file("B.PDF"),
      file("huge.pdf", (std::int64_t{1} << 20) + 1),
      file("unsized.pdf", std::nullopt),  // counts as the entry limit
      file("inner.tar.gz"),
      file("c.pdf"),
      file("d.pdf"),
  };
  ArchiveLimits limits;
  limits.maxEntryBytes = std::int64_t{1} << 20;
  // a.pdf and B.PDF use 2000 bytes and unsized.pdf a full 1 MB, which leaves 1000 when
  // inner.tar.gz is reached. Had huge.pdf been counted, unsized.pdf would not have fitted. The
  // message for c.pdf still says 1 MB, as the odd 3000 bytes do not show in whole megabytes. d.pdf
  // gets no row, because the row of c.pdf speaks for what follows.
  limits.maxTotalBytes = (std::int64_t{1} << 20) + 3000;
  EXPECT_EQ(lines(planArchive("x.zip", reader, limits)),
            (std::vector<std::string>{
                "a.pdf",
                "link.pdf: is a link; links in an archive are not followed",
                "B.PDF",
                "huge.pdf: is larger than 1 MB uncompressed (--archive-max-entry-size)",
                "unsized.pdf",
                "inner.tar.gz: is an archive inside the archive; not opened (--archive-inner "
                "opens it)",
                "c.pdf: would take the archive past 1 MB uncompressed (--archive-max-total); it "
                "and the entries after it are not read",
            }));

  // Back to the defaults, so that only the entry count can stop this plan.
  limits = ArchiveLimits();
  limits.maxEntries = 3;
  // The folder and notes.txt get no row but still use up places, so link.pdf is the fourth entry
  // and gets the limit's row instead of the one about links.
  EXPECT_EQ(lines(planArchive("x.zip", reader, limits)),
            (std::vector<std::string>{"a.pdf",
                                      "link.pdf: is past the limit of 3 entries "
                                      "(--archive-max-entries); it and the entries after it "
                                      "are not read"}));
}

TEST(PlanArchive, AnArchiveThatCannotBeReadIsOneRow) {
  FakeReader reader;
  // One encrypted entry is enough to refuse the whole archive: a.pdf is not encrypted, yet it gets
  // no line.
  reader.entries = {file("a.pdf"), {"b.pdf", Entry::Kind::kFile, 10, true, -1}};
  EXPECT_EQ(
      lines(planArchive("x.zip", reader, {})),
      (std::vector<std::string>{"(archive): is an encrypted archive; its entries are not read"}));
  // The reader's message may carry bytes from the archive, so the escape byte must come out as the
  // visible text \x1B and not reach a terminal raw.
  reader.listFailure = Failure{Failure::Kind::kDamaged, "bad\x1b[0m header"};
  EXPECT_EQ(lines(planArchive("x.zip", reader, {})),
            (std::vector<std::string>{
                "(archive): is a damaged archive (bad\\x1B[0m header); its entries are not read"}));
}

// The listing runs in a child: a reader that crashes there is the archive's
// row, and the names cross the pipe byte for byte.
TEST(PlanArchiveInChild, ACrashIsTheArchivesRowAndNamesComeBackWhole) {
  FakeReader reader;
  // Looks like length prefixes, and holds a newline and a byte that is not UTF-8, so passing names
  // by line, by separator or as checked text would damage it.
  const std::string odd = "12:odd\n\xff name 3:.pdf";
  reader.entries = {file(odd), file("../x.pdf", std::nullopt)};
  ArchivePlan plan = planArchiveInChild("x.zip", reader, {});
  ASSERT_EQ(plan.entries.size(), 2u);
  EXPECT_EQ(plan.entries[0].name, odd);
  EXPECT_EQ(plan.entries[0].index, 0);
  EXPECT_EQ(plan.entries[0].declaredSize, 1000);
  EXPECT_EQ(plan.entries[1].name, "../x.pdf");
  // A size the archive does not declare comes back as -1, which keeps it apart from a declared
  // size of 0.
  EXPECT_EQ(plan.entries[1].declaredSize, -1);

  reader.crash = true;
  // Signal 4 is SIGILL, which __builtin_trap raises on x86.
  EXPECT_EQ(lines(planArchiveInChild("x.zip", reader, {})),
            (std::vector<std::string>{
                "(archive): could not be listed as an archive: its reading crashed (signal 4)"}));
}

// An archive PATH becomes ARCHIVE!/NAME inputs; two entries of one name both
// stay, and the same archive given twice counts once.
TEST(CollectInputs, AnArchivesEntriesAreInputsOfTheirOwn) {
  FakeReader reader;
  // Only the index tells the two a.pdf entries apart.
  reader.entries = {file("a.pdf"), file("a.pdf"), file("../b.pdf")};
  const std::string dir = ::testing::TempDir();
  const std::string archive = dir + "/delivery.bin";
  { std::ofstream(archive) << "PK"; }
  std::istringstream none;
  auto collected = collectInputs({archive, archive}, none, false, {}, reader);
  ASSERT_TRUE(std::holds_alternative<InputList>(collected));
  const InputList& inputs = std::get<InputList>(collected);
  // Three and not six, although the archive is given twice.
  ASSERT_EQ(inputs.size(), 3u);
  const std::vector<std::string> names = {"a.pdf", "a.pdf", "../b.pdf"};
  for (std::size_t i = 0; i < 3; ++i) {
    const Input input = inputs.at(i);
    EXPECT_EQ(input.relativePath, "delivery.bin!/" + names[i]);
    EXPECT_EQ(input.path, archive + "!/" + names[i]);
    ASSERT_TRUE(input.entry);
    EXPECT_EQ(input.entry->archive, archive);
    EXPECT_EQ(input.entry->index, static_cast<std::int64_t>(i));
    // The "!/" path names no file on disk; what gets opened is the archive itself.
    EXPECT_EQ(inputs.openedPathAt(i), archive);
  }
}

// The limits as the command line gives them: megabytes to bytes, and the
// listing held to the workers' time and memory.
TEST(ArchiveOptions, ReachTheLimits) {
  // Each number differs from the others, so a value stored in the wrong limit would show.
  auto parsed = parseAuditCommandLine(
      {"--archive-max-entry-size", "3", "--archive-max-total", "5", "--archive-max-ratio", "7",
       "--archive-max-entries", "9", "--archive-inner", "--timeout", "30", "x.zip"},
      1);
  ASSERT_TRUE(std::holds_alternative<AuditOptions>(parsed));
  const ArchiveLimits& limits = std::get<AuditOptions>(parsed).archives;
  EXPECT_EQ(limits.maxEntryBytes, std::int64_t{3} << 20);
  EXPECT_EQ(limits.maxTotalBytes, std::int64_t{5} << 20);
  EXPECT_EQ(limits.maxRatio, 7);
  EXPECT_EQ(limits.maxEntries, 9);
  EXPECT_TRUE(limits.openInner);
  EXPECT_EQ(limits.timeoutSeconds, 30);

  // Copied, not bound by reference: the parsed result is a temporary that is gone after this
  // statement.
  const ArchiveLimits defaults =
      std::get<AuditOptions>(parseAuditCommandLine({"x.zip"}, 1)).archives;
  EXPECT_EQ(defaults.maxEntryBytes, std::int64_t{256} << 20);
  EXPECT_EQ(defaults.maxTotalBytes, std::int64_t{64} << 30);
  EXPECT_FALSE(defaults.openInner);

  // A ratio of 1, a size of 0 and a number not in plain digits each end the command line with exit
  // code 2, the code for wrong usage.
  for (const std::vector<std::string>& refused :
       std::vector<std::vector<std::string>>{{"--archive-max-ratio", "1", "x.zip"},
                                             {"--archive-max-entry-size", "0", "x.zip"},
                                             {"--archive-max-total", "1e3", "x.zip"}}) {
    auto end = parseAuditCommandLine(refused, 1);
    ASSERT_TRUE(std::holds_alternative<CommandLineEnd>(end)) << refused[0];
    EXPECT_EQ(std::get<CommandLineEnd>(end).exitCode, 2) << refused[0];
  }
}

}  // namespace
}  // namespace kv::audit
