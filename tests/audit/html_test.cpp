// The HTML report: the escaping table and the page's policy here; then the
// page in a real browser (Debian's chromium, headless), which loads it from a
// file, runs its script and prints the resulting DOM and every console
// message. A view is chosen with the URL fragment the page's script honours
// (#sort=..&dir=..&outcome=..&q=..), so the sorted and filtered rows are read
// from the DOM the browser built. Skipped with a message when there is no
// chromium (KV_CHROMIUM names another one).
#include "audit/html.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "audit/html_batch.h"
#include "audit/record_json.h"
#include "support/run_binary.h"

namespace kv::testing {
namespace {

TEST(EscapeHtml, LeavesNoMarkupInTextOrAttributes) {
  const struct {
    std::string value, escaped;
  } cases[] = {
      {"S6PUNX0T123456A", "S6PUNX0T123456A"},
      {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
      {"</script><script>", "&lt;/script&gt;&lt;script&gt;"},
      {"\" onmouseover=\"x", "&quot; onmouseover=&quot;x"},
      {"' autofocus '", "&#39; autofocus &#39;"},
      {"&lt; stays text", "&amp;lt; stays text"},
      {"Größe 1 TB\tok\nnext", "Größe 1 TB\tok\nnext"},
      // Ill-formed UTF-8, an escape sequence, NUL, CR, DEL, a C1 control.
      {std::string("a\xFF"
                   "b\x1B[2Jc",
                   8) +
           std::string(1, '\0') + "\r\x7F\xC2\x85",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD[2Jc\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      // A right-to-left override that would make "fdp.exe" read "exe.pdf".
      {"invoice\xE2\x80\xAE"
       "fdp.exe",
       "invoice\xEF\xBF\xBD"
       "fdp.exe"},
  };
  for (const auto& c : cases) EXPECT_EQ(audit::escapeHtml(c.value), c.escaped) << c.value;
}

// The policy allows exactly the one style block and the one script the page
// carries, by hash, and nothing from anywhere else.
TEST(HtmlReport, PolicyAllowsOnlyItsOwnInlineStyleAndScript) {
  const std::string page = renderHtml(mixedBatch(), mixedSummary(mixedBatch()));
  const std::string csp =
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src "
      "'none'; img-src data:; style-src " +
      audit::cspHashSource(audit::htmlStyle()) + "; script-src " +
      audit::cspHashSource(audit::htmlScript()) +
      "; base-uri 'none'; form-action 'none'; "
      "require-trusted-types-for 'script'\">";
  EXPECT_NE(page.find(csp), std::string::npos);
  EXPECT_NE(page.find("<style>" + std::string(audit::htmlStyle()) + "</style>"), std::string::npos);
  EXPECT_NE(page.find("<script>" + std::string(audit::htmlScript()) + "</script>"),
            std::string::npos);
  // sha256("") in Base64, a known vector for the encoding of the hash.
  EXPECT_EQ(audit::cspHashSource(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  for (const char* remote : {"http:", "https:", "src=\"//", "<link rel=\"stylesheet",
                             " on"
                             "click=",
                             "unsafe-inline"}) {
    EXPECT_EQ(page.find(remote), std::string::npos) << remote;
  }
  EXPECT_NE(page.find("src=\"data:image/png;base64,iVBORw0KGgo"), std::string::npos);
}

// With a register, the summary shows the run's receipt; without, nothing.
TEST(HtmlReport, SummaryShowsTheRegisterHeadWhenThereIsOne) {
  audit::Summary summary = mixedSummary(mixedBatch());
  EXPECT_EQ(renderHtml(mixedBatch(), summary).find("Register head"), std::string::npos);
  summary.registerHead = std::string(64, 'e');
  EXPECT_NE(renderHtml(mixedBatch(), summary)
                .find("<dt>Register head</dt><dd class=\"mono\">" + std::string(64, 'e') + "</dd>"),
            std::string::npos);
}

// --- in the browser --------------------------------------------------------

std::optional<std::string> findChromium() {
  if (const char* set = std::getenv("KV_CHROMIUM"); set != nullptr && *set != '\0') return set;
  if (access("/usr/bin/chromium", X_OK) == 0) return "/usr/bin/chromium";
  if (const char* path = std::getenv("PATH")) {
    std::string dirs = path;
    for (std::size_t start = 0; start <= dirs.size();) {
      std::size_t end = dirs.find(':', start);
      if (end == std::string::npos) end = dirs.size();
      std::string candidate = dirs.substr(start, end - start) + "/chromium";
      if (end > start && access(candidate.c_str(), X_OK) == 0) return candidate;
      start = end + 1;
    }
  }
  return std::nullopt;
}

struct Page {
  std::string dom;
  std::vector<std::string> console;  // every console message, CSP violations included
};

// Loads `file` with `fragment` and returns the DOM after its script ran.
// `extra` adds flags (a screenshot, scripts off).
Page load(const std::string& chromium, const std::string& file, const std::string& fragment,
          std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"--headless",
                                   "--disable-gpu",
                                   "--disable-quic",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--user-data-dir=" + makeTempDir(),
                                   "--enable-logging=stderr",
                                   "--v=0"};
  // Chromium refuses to start as root with its sandbox; users are not root.
  if (geteuid() == 0) args.push_back("--no-sandbox");
  args.insert(args.end(), extra.begin(), extra.end());
  if (extra.empty()) args.push_back("--dump-dom");
  args.push_back("file://" + file + fragment);
  RunResult run = runProgram(chromium, args);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  Page page{run.out, {}};
  std::size_t start = 0;
  while (start < run.err.size()) {
    std::size_t end = run.err.find('\n', start);
    if (end == std::string::npos) end = run.err.size();
    std::string line = run.err.substr(start, end - start);
    if (line.find(":CONSOLE") != std::string::npos) page.console.push_back(line);
    start = end + 1;
  }
  return page;
}

std::string unescapeDom(std::string text) {
  const std::pair<std::string, std::string> references[] = {{"&lt;", "<"},          {"&gt;", ">"},
                                                            {"&quot;", "\""},       {"&#39;", "'"},
                                                            {"&nbsp;", "\xC2\xA0"}, {"&amp;", "&"}};
  for (const auto& [from, to] : references) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at)) {
      text.replace(at, from.size(), to);
      at += to.size();
    }
  }
  return text;
}

struct Row {
  std::string path, outcome;
  bool hidden = false;
  bool operator==(const Row&) const = default;
};

// The register's rows in document order, as the browser holds them.
std::vector<Row> rowsOf(const std::string& dom) {
  std::vector<Row> rows;
  std::size_t table = dom.find("id=\"register\"");
  if (table == std::string::npos) return rows;
  std::size_t begin = dom.find("<tbody>", table), end = dom.find("</tbody>", table);
  std::string body = dom.substr(begin, end - begin);
  static const std::regex row(
      "<tr data-outcome=\"([A-Za-z]+)\"( hidden=\"\")?><td><a href=\"#c[0-9a-f]{16}(?:-[0-9]+)?\">"
      "([^<]*)</a>");
  for (std::sregex_iterator it(body.begin(), body.end(), row), last; it != last; ++it) {
    rows.push_back({unescapeDom((*it)[3]), (*it)[1], (*it)[2].matched});
  }
  return rows;
}

std::vector<std::string> visiblePaths(const std::vector<Row>& rows) {
  std::vector<std::string> paths;
  for (const Row& r : rows) {
    if (!r.hidden) paths.push_back(r.path);
  }
  return paths;
}

class HtmlInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    std::optional<std::string> found = findChromium();
    if (!found) GTEST_SKIP() << "no chromium on this machine: the browser tests did not run";
    chromium_ = *found;
    dir_ = makeTempDir();
  }

  std::string write(const std::string& name, const std::string& html) {
    std::string path = dir_ + "/" + name;
    writeFile(path, html);
    return path;
  }

  std::string chromium_, dir_;
};

TEST_F(HtmlInBrowser, MixedBatchLoadsCleanlyWithOneRowPerRecordByPath) {
  const auto batch = mixedBatch();
  const std::string file = write("report.html", renderHtml(batch, mixedSummary(batch)));
  Page page = load(chromium_, file, "");
  EXPECT_TRUE(page.console.empty()) << page.console.front();

  // One row per record, with the path and outcome its JSON Lines object carries.
  std::vector<Row> expected;
  for (const auto& r : batch) {
    const json::Value line = audit::toJson(r);
    expected.push_back({*line.findString("path"), *line.findString("outcome"), false});
  }
  std::sort(expected.begin(), expected.end(),
            [](const Row& a, const Row& b) { return a.path < b.path; });
  EXPECT_EQ(rowsOf(page.dom), expected);
  EXPECT_NE(page.dom.find("9 of 9 shown"), std::string::npos);
  // The signed fields of a certificate in its row: trusted label and serial.
  EXPECT_NE(page.dom.find("<td class=\"mono\" title=\"" + kIssuerFingerprint +
                          "\">Warehouse B, bay 3</td><td>row 1</td>"
                          "<td>KVL-2026-000417</td><td>Samsung SSD 870 EVO 1TB</td>"
                          "<td>S6PUNX0T123456A</td><td>PASSED</td><td>2026-11-30T09:15:47Z</td>"),
            std::string::npos);

  // With scripts off the page is its markup: every row, in path order, and
  // the controls, which need the script, hidden.
  const std::string markup = readFile(file);
  EXPECT_EQ(rowsOf(markup), expected);
  EXPECT_NE(markup.find("id=\"controls\" hidden>"), std::string::npos);
}

TEST_F(HtmlInBrowser, SortAndFilterChangeTheVisibleRows) {
  const auto batch = mixedBatch();
  const std::string file = write("report.html", renderHtml(batch, mixedSummary(batch)));
  const struct {
    std::string fragment;
    std::vector<std::string> visible;
  } cases[] = {
      {"#sort=outcome",
       {"batch/2026-11/edited-page-text.pdf", "batch/2026-12/overdrawn.pdf",
        "batch/2026-12/hangs.pdf", "batch/notes.pdf", "batch/truncated.pdf",
        "batch/2026-12/unsupported-schema.pdf", "batch/2026-12/other-installation.pdf",
        "batch/2026-12/failed-wipe.pdf", "batch/2026-11/genuine.pdf"}},
      {"#sort=path&dir=desc",
       {"batch/truncated.pdf", "batch/notes.pdf", "batch/2026-12/unsupported-schema.pdf",
        "batch/2026-12/overdrawn.pdf", "batch/2026-12/other-installation.pdf",
        "batch/2026-12/hangs.pdf", "batch/2026-12/failed-wipe.pdf", "batch/2026-11/genuine.pdf",
        "batch/2026-11/edited-page-text.pdf"}},
      {"#sort=driveSerial&outcome=altered",
       {"batch/2026-11/edited-page-text.pdf", "batch/2026-12/overdrawn.pdf"}},
      {"#outcome=unreadable", {"batch/notes.pdf", "batch/truncated.pdf"}},
      {"#q=s6punx0t",
       {"batch/2026-11/edited-page-text.pdf", "batch/2026-11/genuine.pdf",
        "batch/2026-12/failed-wipe.pdf"}},
      {"#outcome=passed&q=Warehouse%20B", {"batch/2026-11/genuine.pdf"}},
      {"#outcome=nonsense&sort=nonsense",
       {"batch/2026-11/edited-page-text.pdf", "batch/2026-11/genuine.pdf",
        "batch/2026-12/failed-wipe.pdf", "batch/2026-12/hangs.pdf",
        "batch/2026-12/other-installation.pdf", "batch/2026-12/overdrawn.pdf",
        "batch/2026-12/unsupported-schema.pdf", "batch/notes.pdf", "batch/truncated.pdf"}},
  };
  for (const auto& c : cases) {
    Page page = load(chromium_, file, c.fragment);
    EXPECT_TRUE(page.console.empty()) << c.fragment << ": " << page.console.front();
    std::vector<Row> rows = rowsOf(page.dom);
    EXPECT_EQ(rows.size(), batch.size()) << c.fragment;  // filtered rows are hidden, not gone
    EXPECT_EQ(visiblePaths(rows), c.visible) << c.fragment;
    EXPECT_NE(page.dom.find(std::to_string(c.visible.size()) + " of 9 shown"), std::string::npos)
        << c.fragment;
  }
  // Each header is a button, and the sorted one says which way it sorts.
  Page page = load(chromium_, file, "#sort=outcome&dir=desc");
  EXPECT_NE(page.dom.find("<th data-key=\"outcome\" aria-sort=\"descending\"><button "
                          "type=\"button\">Outcome</button></th>"),
            std::string::npos);
  EXPECT_NE(page.dom.find("<th data-key=\"path\" aria-sort=\"none\"><button type=\"button\">"
                          "Path</button></th>"),
            std::string::npos);
}

// Every value a forger controls carries a payload. None runs (each would
// change the title), none becomes an element, and each reads as its text.
TEST_F(HtmlInBrowser, PayloadsInDocumentValuesShowAsTextAndNeverRun) {
  const std::vector<std::string> payloads = {
      "<img src=x onerror=\"document.title='pwned-img'\">",
      "</script><script>document.title='pwned-script'</script>",
      "\"><svg onload=\"document.title='pwned-svg'\">",
      "'><iframe srcdoc=\"<script>parent.document.title='pwned-frame'</script>\">",
      "<style>body{display:none}</style><!--",
      "<a href=\"javascript:document.title='pwned-link'\">click</a>",
  };
  std::vector<audit::CertificateRecord> batch;
  for (std::size_t i = 0; i < payloads.size(); ++i) {
    audit::CertificateRecord r = genuine("batch/" + payloads[i] + ".pdf", payloads[i], payloads[i]);
    r.manifest.emplace_back(payloads[i], payloads[i]);
    r.trustLabel = payloads[i];
    r.fingerprint = payloads[i];  // also a quoted attribute: the signer cell's title
    setFindings(r, {{payloads[i], payloads[i]}});
    r.policy = audit::PolicyOutcome{false, {{1, payloads[i], payloads[i], payloads[i]}}};
    r.reportText = payloads[i];
    ink::InkResult ink;
    ink::Finding finding;
    finding.declaredWords = {payloads[i]};
    finding.seen = payloads[i];
    finding.check = payloads[i];
    finding.mechanism = payloads[i];
    ink.findings.push_back(std::move(finding));
    ink.images.push_back(payloads[i]);
    ink.error = payloads[i];
    ink.coverage.renderer = payloads[i];
    r.ink = std::move(ink);
    batch.push_back(std::move(r));
  }
  audit::Summary summary = summaryOf(batch);
  summary.flags = {{audit::CrossFlag::Kind::kCertificateIdReused, payloads[0], {payloads[1]}}};
  audit::BatchInfo info = batchInfo();
  info.trust = {{payloads[2], payloads[3]}};
  info.trustFilePath = payloads[5];
  info.arguments = {payloads[0], payloads[1]};
  info.inventoryPath = payloads[4];
  const std::string file = write("hostile.html", renderHtml(batch, summary, info));

  Page page = load(chromium_, file, "#q=" + std::string("%3Cimg"));
  EXPECT_TRUE(page.console.empty()) << page.console.front();
  EXPECT_NE(page.dom.find("<title>Certificate audit</title>"), std::string::npos);
  for (const char* element : {"<img src=\"x", "<iframe", "<svg onload", "<a href=\"javascript"}) {
    EXPECT_EQ(page.dom.find(element), std::string::npos) << element;
  }
  const std::vector<Row> rows = rowsOf(page.dom);
  ASSERT_EQ(rows.size(), payloads.size());
  std::vector<std::string> paths;
  for (const auto& p : payloads) paths.push_back("batch/" + p + ".pdf");
  std::sort(paths.begin(), paths.end());
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].path, paths[i]);
  EXPECT_EQ(visiblePaths(rows), std::vector<std::string>{"batch/" + payloads[0] + ".pdf"});
  EXPECT_NE(page.dom.find("<td>&lt;/script&gt;&lt;script&gt;document.title='pwned-script'"
                          "&lt;/script&gt;</td>"),
            std::string::npos);

  // Were a value ever to slip out of its escaping, the policy still stops it:
  // the same page with a raw handler and script added runs neither, and says so.
  std::string broken = readFile(file);
  broken.insert(broken.find("</body>"),
                "<img src=x onerror=\"document.title='pwned'\"><script>document.title='pwned'"
                "</script>");
  Page guarded = load(chromium_, write("broken.html", broken), "");
  EXPECT_NE(guarded.dom.find("<title>Certificate audit</title>"), std::string::npos);
  EXPECT_GE(guarded.console.size(), 2u);
}

// The summary as a person sees it, kept in the build folder.
TEST_F(HtmlInBrowser, SummaryScreenshotIsWritten) {
  const auto batch = mixedBatch();
  const std::string file = write("report.html", renderHtml(batch, mixedSummary(batch)));
  const std::string shot = std::string(KV_TEST_ARTEFACTS) + "/html-report-summary.png";
  std::filesystem::create_directories(KV_TEST_ARTEFACTS);
  std::filesystem::remove(shot);
  Page page = load(chromium_, file, "",
                   {"--screenshot=" + shot, "--window-size=1200,900", "--hide-scrollbars"});
  EXPECT_TRUE(page.console.empty()) << page.console.front();
  const std::string png = readFile(shot);
  ASSERT_GT(png.size(), 1000u);
  EXPECT_EQ(png.substr(0, 8), kTinyPng.substr(0, 8));
}

}  // namespace
}  // namespace kv::testing
