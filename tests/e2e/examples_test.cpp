// The bundled examples, as users meet them: every row of the table in
// examples/README.md is run through the real binary in that folder and must
// print exactly its report and end with its exit code. The table is the one
// users read, so the certificates, their reports, the documented exit codes
// and the report excerpts in the manual page and the README cannot drift
// apart without this failing.
#include <gtest/gtest.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "e2e/json_checks.h"
#include "support/run_binary.h"

namespace kv::testing {
namespace {

const std::string kSourceDir = KV_SOURCE_DIR;
const std::string kExamplesDir = kSourceDir + "/examples";
// The example inputs of the batch tool (policy, trust file, inventory): no
// reports. The batch tool's tests run them; the folder's README lists them.
const std::set<std::string> kBatchInputs = {"policy.txt", "trusted.txt", "inventory.csv"};

struct ExampleRow {
  std::string command;            // as written in the table
  std::vector<std::string> args;  // the words after the program's name
  int exitCode = -1;
  std::string report;  // file name of the expected report, in the examples folder
};

std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// A table cell written as `code`: its content, or nothing when not so written.
std::optional<std::string> codeCell(std::string_view cell) {
  cell = trim(cell);
  if (cell.size() < 2 || cell.front() != '`' || cell.back() != '`') return std::nullopt;
  return std::string(cell.substr(1, cell.size() - 2));
}

// Words of a command as a shell splits them; the table needs nothing beyond
// spaces and double quotes. Absent when a quote is left open.
std::optional<std::vector<std::string>> shellWords(const std::string& command) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (char c : command) {
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if (c == ' ' && !quoted) {
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (quoted) return std::nullopt;
  if (inWord) words.push_back(word);
  return words;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) result.push_back(line);
  return result;
}

std::vector<ExampleRow> readTable() {
  const std::string path = kExamplesDir + "/README.md";
  std::vector<ExampleRow> rows;
  for (const std::string& line : lines(readFile(path))) {
    if (line.rfind("| `kavelorne-verify ", 0) != 0) continue;
    std::vector<std::string_view> cells;
    std::string_view rest(line);
    rest.remove_prefix(1);
    for (auto bar = rest.find('|'); bar != std::string_view::npos; bar = rest.find('|')) {
      cells.push_back(rest.substr(0, bar));
      rest.remove_prefix(bar + 1);
    }
    ExampleRow row;
    const auto command = cells.size() >= 3 ? codeCell(cells[0]) : std::nullopt;
    const auto report = cells.size() >= 3 ? codeCell(cells[2]) : std::nullopt;
    const auto words = command ? shellWords(*command) : std::nullopt;
    const std::string_view code = cells.size() >= 3 ? trim(cells[1]) : std::string_view();
    const auto parsed = std::from_chars(code.data(), code.data() + code.size(), row.exitCode);
    if (!words || words->size() < 2 || !report || parsed.ec != std::errc() ||
        parsed.ptr != code.data() + code.size()) {
      ADD_FAILURE() << "unreadable row in " << path << ": " << line;
      continue;
    }
    row.command = *command;
    row.args.assign(words->begin() + 1, words->end());
    row.report = *report;
    rows.push_back(row);
  }
  EXPECT_FALSE(rows.empty()) << "no examples listed in " << path;
  return rows;
}

bool updating() {
  const char* update = std::getenv("KV_UPDATE_EXPECTED");
  return update && *update == '1';
}

TEST(Examples, EachPrintsItsReportAndExitCode) {
  JsonChecks jsonChecks(makeTempDir());
  for (const ExampleRow& row : readTable()) {
    SCOPED_TRACE(row.command);
    const RunResult result = runVerifier(row.args, kExamplesDir);
    jsonChecks.check(row.args, kExamplesDir, result);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, row.exitCode);
    EXPECT_EQ(result.err, "");
    const std::string path = kExamplesDir + "/" + row.report;
    if (updating()) {
      writeFile(path, result.out);
      continue;
    }
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << "missing report " << path;
    EXPECT_EQ(result.out, readFile(path)) << "expected report: " << path;
  }
  jsonChecks.validate();
}

// A certificate nobody runs, or a report nobody checks, is how examples rot.
TEST(Examples, EveryFileInTheFolderIsListed) {
  std::set<std::string> certificates;
  std::map<std::string, int> reports;
  for (const ExampleRow& row : readTable()) {
    EXPECT_TRUE(row.args.front().ends_with(".pdf"))
        << "the certificate comes first in the table: " << row.command;
    certificates.insert(row.args.front());
    ++reports[row.report];
  }
  for (const auto& [report, uses] : reports) {
    EXPECT_EQ(uses, 1) << report << " is the report of more than one row";
  }
  for (const auto& entry : std::filesystem::directory_iterator(kExamplesDir)) {
    const std::string name = entry.path().filename().string();
    if (name == "README.md") continue;
    if (kBatchInputs.contains(name)) {
      EXPECT_NE(readFile(kExamplesDir + "/README.md").find("`" + name + "`"), std::string::npos)
          << name << " is not described in examples/README.md";
      continue;
    }
    if (name.ends_with(".pdf")) {
      EXPECT_TRUE(certificates.contains(name)) << name << " is not in the examples table";
    } else if (name.ends_with(".txt")) {
      EXPECT_TRUE(reports.contains(name)) << name << " is the report of no example";
    } else {
      ADD_FAILURE() << "unexpected file in examples/: " << name;
    }
  }
}

// The roff escapes the manual page uses in its examples, as the text they stand for.
std::optional<std::string> unescapeRoff(const std::string& line) {
  static const std::vector<std::pair<std::string, std::string>> kEscapes = {
      {"\\fB", ""},         {"\\fP", ""},
      {"\\fR", ""},         {"\\fI", ""},
      {"\\&", ""},          {"\\-", "-"},
      {"\\e", "\\"},        {"\\(em", "\u2014"},
      {"\\[pc]", "\u00B7"}, {"\\[u2026]", "\u2026"},
  };
  std::string out;
  for (std::size_t i = 0; i < line.size();) {
    if (line[i] != '\\') {
      out += line[i++];
      continue;
    }
    bool known = false;
    for (const auto& [escape, text] : kEscapes) {
      if (line.compare(i, escape.size(), escape) == 0) {
        out += text;
        i += escape.size();
        known = true;
        break;
      }
    }
    if (!known) return std::nullopt;
  }
  return out;
}

// One line of a shell transcript shown to users.
struct TranscriptLine {
  bool typed;  // a command, or the continuation of one
  std::string text;
};

// Every line of output in a transcript must be a line of some example report,
// except the exit code printed by `echo $?`. Shortened transcripts mark what
// they leave out with "[...]".
void expectRealOutput(const std::vector<std::vector<TranscriptLine>>& transcripts,
                      const std::string& where) {
  std::set<std::string> reportLines;
  for (const auto& entry : std::filesystem::directory_iterator(kExamplesDir)) {
    if (entry.path().extension() != ".txt") continue;
    if (kBatchInputs.contains(entry.path().filename().string())) continue;
    for (const std::string& line : lines(readFile(entry.path().string()))) {
      reportLines.insert(line);
    }
  }
  int checked = 0;
  for (const auto& transcript : transcripts) {
    bool afterEcho = false;
    for (const TranscriptLine& line : transcript) {
      if (line.typed) {
        afterEcho = line.text == "$ echo $?";
        continue;
      }
      if (line.text == "[...]" || std::exchange(afterEcho, false)) continue;
      EXPECT_TRUE(reportLines.contains(line.text)) << where << " shows a line no example prints:\n"
                                                   << line.text;
      ++checked;
    }
  }
  EXPECT_GT(checked, 0) << "no example output found in " << where;
}

TEST(Examples, ManualPageShowsRealOutput) {
  const std::string path = kSourceDir + "/doc/kavelorne-verify.1";
  // In the page's examples what the user types is bold and the output is not.
  std::vector<std::vector<TranscriptLine>> transcripts;
  bool inExample = false;
  for (const std::string& line : lines(readFile(path))) {
    if (line == ".EX") {
      inExample = true;
      transcripts.emplace_back();
      continue;
    }
    if (line == ".EE") inExample = false;
    if (!inExample) continue;
    const auto text = unescapeRoff(line);
    ASSERT_TRUE(text) << "unexpected escape in an example of " << path << ":\n" << line;
    transcripts.back().push_back({line.find("\\fB") != std::string::npos, *text});
  }
  // Only transcripts of a session; a script listing is not output.
  std::erase_if(transcripts, [](const auto& t) { return t.empty() || !t.front().typed; });
  expectRealOutput(transcripts, path);
}

TEST(Examples, ReadmeShowsRealOutput) {
  const std::string path = kSourceDir + "/README.md";
  // Code blocks that begin with a "$ kavelorne-verify" prompt are sessions;
  // a command continues on the next line after a trailing backslash.
  std::vector<std::vector<TranscriptLine>> transcripts;
  bool inBlock = false;
  bool continues = false;
  for (const std::string& line : lines(readFile(path))) {
    if (line.rfind("```", 0) == 0) {
      inBlock = !inBlock;
      if (inBlock) transcripts.emplace_back();
      continue;
    }
    if (!inBlock) continue;
    const bool typed = continues || line.rfind("$ ", 0) == 0;
    continues = typed && line.ends_with("\\");
    transcripts.back().push_back({typed, line});
  }
  std::erase_if(transcripts, [](const auto& t) {
    return t.empty() || t.front().text.rfind("$ kavelorne-verify ", 0) != 0;
  });
  expectRealOutput(transcripts, path);
}

// The complete example of the JSON page is what the run renders for that
// example certificate.
TEST(Examples, JsonDocumentationShowsRealOutput) {
  const std::string page = readFile(kSourceDir + "/doc/kavelorne-verification-json.md");
  const std::size_t begin = page.find("```json\n");
  ASSERT_NE(begin, std::string::npos);
  const std::size_t end = page.find("\n```", begin + 8);
  ASSERT_NE(end, std::string::npos);
  const std::optional<json::Value> shown = json::parse(page.substr(begin + 8, end - begin - 8));
  ASSERT_TRUE(shown.has_value());
  const RunResult result = runVerifier({"edited-page-text.pdf"}, kExamplesDir);
  JsonChecks jsonChecks(makeTempDir());
  const json::Value rendered = jsonChecks.check({"edited-page-text.pdf"}, kExamplesDir, result);
  EXPECT_EQ(json::write(*shown, 2), json::write(rendered, 2));
}

}  // namespace
}  // namespace kv::testing
