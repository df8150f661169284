#include "audit/csv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace kv::audit {
namespace {

TEST(CsvCell, QuotesAndGuardsFormulas) {
  const struct {
    std::string value;
    std::string cell;
  } cases[] = {
      {"plain", "plain"},
      {"", ""},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1", "'+1"},
      {"-2+3", "'-2+3"},
      {"@SUM(A1)", "'@SUM(A1)"},
      {"\tcmd", "'\tcmd"},
      {"\r=1", "\"'\r=1\""},
      {"a=1", "a=1"},  // only the first character starts a formula
      {"'quoted", "'quoted"},
      {std::string("bad\xff.pdf"), "bad\xEF\xBF\xBD.pdf"},  // a path's stray byte: U+FFFD
      {std::string("\xc3\x28"), "\xEF\xBF\xBD("},
  };
  for (const auto& c : cases) EXPECT_EQ(csvCell(c.value), c.cell) << c.value;
}

CertificateRecord row(std::string path, bool verified,
                      std::vector<std::pair<std::string, std::string>> manifest) {
  CertificateRecord r;
  r.input.path = std::move(path);
  r.exitCode = verified ? 0 : 1;
  r.verdictCode = verified ? "unalteredSignerMatches" : "altered";
  r.fingerprint = "AB12";
  r.signatureVerified = verified;
  r.manifest = std::move(manifest);
  r.trust = verified ? Trust::kTrusted : Trust::kNotAsked;
  r.trustLabel = verified ? "site" : "";
  r.outcome = verified ? Outcome::kPassed : Outcome::kAltered;
  return r;
}

// The manifest columns are every field seen, sorted by name; an ALTERED
// certificate shows none of its values, whether or not its signature verified.
TEST(CsvSink, WritesSortedFieldColumnsAndNoAlteredValues) {
  std::ostringstream out;
  CsvSink sink(out);
  sink.begin(BatchInfo{});
  sink.record(row("a.pdf", true, {{"zeta", "1"}, {"alpha", "=cmd"}}));
  sink.record(row("b.pdf", false, {{"forged", "x"}, {"alpha", "y"}}));
  CertificateRecord pageEdited = row("e.pdf", true, {{"edited", "v"}});
  pageEdited.exitCode = 1;
  pageEdited.verdictCode = "altered";
  pageEdited.outcome = Outcome::kAltered;
  sink.record(pageEdited);
  CertificateRecord crashed = row("c.pdf", false, {});
  crashed.exitCode.reset();
  crashed.verdictCode.reset();
  crashed.fingerprint.reset();
  crashed.workerError = "exceeded the time limit of 60 s";
  crashed.outcome = Outcome::kError;
  crashed.policy = PolicyOutcome{false, {RuleNotMet{3, "r", "f", {}}, RuleNotMet{7, "r", "g", {}}}};
  sink.record(crashed);
  sink.record(row("d.pdf", true, {{"mid", "m"}}));
  sink.finish(Summary{});
  EXPECT_FALSE(sink.failure());
  EXPECT_EQ(out.str(),
            "path,verdict,exit code,signer label,fingerprint,outcome,policy,error,"
            "trust reason,alpha,mid,zeta\r\n"
            "a.pdf,unalteredSignerMatches,0,site,AB12,passed,,,,'=cmd,,1\r\n"
            "b.pdf,altered,1,,AB12,altered,,,,,,\r\n"
            "e.pdf,altered,1,site,AB12,altered,,,,,,\r\n"
            "c.pdf,,,,,error,\"not met: line 3, line 7\",exceeded the time limit of 60 s,,,,\r\n"
            "d.pdf,unalteredSignerMatches,0,site,AB12,passed,,,,,m,\r\n");
}

// Each row is on the file once its record arrives, so an interrupted batch
// leaves every finished row; a row with a field the header lacks has the
// file written again with that column, and after a few such rewrites new
// columns wait for the end.
TEST(CsvSink, RowsAreWrittenAsTheyArrive) {
  std::ostringstream out;
  CsvSink sink(out);
  sink.begin(BatchInfo{});
  sink.record(row("a.pdf", true, {{"zeta", "1"}, {"alpha", "2"}}));
  const std::string header =
      "path,verdict,exit code,signer label,fingerprint,outcome,policy,error,trust reason";
  EXPECT_EQ(out.str(),
            header + ",alpha,zeta\r\na.pdf,unalteredSignerMatches,0,site,AB12,passed,,,,2,1\r\n");
  sink.record(row("b.pdf", false, {}));
  EXPECT_EQ(out.str(),
            header +
                ",alpha,zeta\r\na.pdf,unalteredSignerMatches,0,site,AB12,passed,,,,2,1\r\n"
                "b.pdf,altered,1,,AB12,altered,,,,,\r\n");
  sink.record(row("c.pdf", true, {{"mid", "m"}}));
  const std::string threeRows =
      header +
      ",alpha,mid,zeta\r\na.pdf,unalteredSignerMatches,0,site,AB12,passed,,,,2,,1\r\n"
      "b.pdf,altered,1,,AB12,altered,,,,,,\r\n"
      "c.pdf,unalteredSignerMatches,0,site,AB12,passed,,,,,m,\r\n";
  EXPECT_EQ(out.str(), threeRows);

  // Every later row brings a field of its own.
  const int rows = CsvSink::kEarlyRewrites + 3;
  for (int i = 0; i < rows; ++i) {
    sink.record(row("n" + std::to_string(i) + ".pdf", true, {{"new" + std::to_string(i), "v"}}));
  }
  const std::string during = out.str();
  EXPECT_EQ(std::count(during.begin(), during.end(), '\n'), 3 + rows + 1);
  EXPECT_EQ(during.find("new" + std::to_string(rows - 1)), std::string::npos)
      << "a column added after the early rewrites waits for the end";
  sink.finish(Summary{});
  EXPECT_FALSE(sink.failure());
  const std::string done = out.str();
  EXPECT_EQ(std::count(done.begin(), done.end(), '\n'), 3 + rows + 1);
  EXPECT_EQ(done.substr(0, done.find('\r')),
            header + ",alpha,mid,new0,new1,new2,new3,new4,new5,new6,zeta");
  EXPECT_NE(done.find("\r\nn6.pdf,unalteredSignerMatches,0,site,AB12,passed,,,,,,,,,,,,v,\r\n"),
            std::string::npos)
      << done;
}

}  // namespace
}  // namespace kv::audit
