// The report is the same bytes whatever the environment: the locale, any
// other variable, the current directory and how the path is written, and
// whether the file and its directory are writable. The verifier reads nothing
// but its command line and the PDF, and writes nothing to disk.
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "e2e/e2e_support.h"

namespace kv::testing {
namespace {

// Sets environment variables for the runs in one scope and restores them.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(
      const std::vector<std::pair<std::string, std::optional<std::string>>>& variables) {
    for (const auto& [name, value] : variables) {
      const char* old = std::getenv(name.c_str());
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

void expectSameRun(const RunResult& actual, const RunResult& expected, const std::string& what) {
  EXPECT_EQ(actual.signal, 0) << what;
  EXPECT_EQ(actual.exitCode, expected.exitCode) << what;
  EXPECT_EQ(actual.out, expected.out) << what;
  EXPECT_EQ(actual.err, expected.err) << what;
}

class Environment : public EndToEnd {
 protected:
  // Reports that exercise upper-casing, case-blind comparison, the listing's
  // order and the first-difference excerpt: a genuine certificate checked
  // against a lower-case fingerprint, and one with Turkish and German
  // letters in its values, an edited page and a fingerprint typed with an
  // "i" and a dotless "ı" that must never count as hex digits.
  std::vector<std::pair<std::string, std::vector<std::string>>> runs() {
    const SealedCertificate genuine = CertificateBuilder{}.seal();
    write("genuine.pdf", genuine.pdf);
    CertificateBuilder turkish;
    turkish.humanPages[1].lines[1] = "Operator: \u0130nci I\u015f\u0131k, Stra\u00dfe 5";
    turkish.fieldChanges = {{"operatorName", "\u0130nci I\u015f\u0131k"},
                            {"istanbulOffice", "i\u0131I\u0130"},
                            {"Ifield", "upper"},
                            {"ifield", "lower"}};
    SealedCertificate sealed = turkish.seal();
    sealed.pdf.pages[0].lines[3] = "Drive serial: s6punx0t123456a";
    write("turkish.pdf", sealed.pdf);
    std::string lower;
    for (char c : genuine.fingerprint) lower += static_cast<char>(std::tolower(c));
    return {
        {"genuine", {"genuine.pdf", "--expect-fingerprint", lower, "--show-page-text"}},
        {"turkish", {"turkish.pdf", "--expect-fingerprint", "i\u0131" + lower}},
        {"missing", {"missing.pdf"}},
    };
  }
};

TEST_F(Environment, LocaleAndOtherVariablesChangeNothing) {
  const auto cases = runs();
  std::vector<RunResult> baseline;
  {
    ScopedEnvironment plain({{"LC_ALL", "C"}, {"LANG", std::nullopt}, {"LANGUAGE", std::nullopt}});
    for (const auto& [name, args] : cases) baseline.push_back(verify(args));
  }
  ASSERT_EQ(baseline[0].exitCode, 0) << baseline[0].out;
  ASSERT_EQ(baseline[1].exitCode, 1) << baseline[1].out;
  ASSERT_EQ(baseline[2].exitCode, 3);

  const std::vector<std::vector<std::pair<std::string, std::optional<std::string>>>> environments =
      {
          {{"LC_ALL", "tr_TR.UTF-8"}},
          {{"LC_ALL", std::nullopt}, {"LANG", "tr_TR.UTF-8"}, {"LC_CTYPE", "tr_TR.UTF-8"}},
          {{"LC_ALL", "C.UTF-8"}},
          {{"LC_ALL", "de_DE.UTF-8"}, {"LANGUAGE", "de:tr"}},
          {{"LC_ALL", "no_SUCH.LOCALE"}},
          {{"LC_ALL", std::nullopt}, {"LANG", std::nullopt}, {"LC_CTYPE", std::nullopt}},
          {{"TZ", "Pacific/Kiritimati"}, {"HOME", "/nonexistent"}, {"TERM", "dumb"}},
          {{"COLUMNS", "20"}, {"POSIXLY_CORRECT", "1"}, {"NO_COLOR", "1"}},
          {{"ICU_DATA", "/nonexistent"}, {"ICU_TIMEZONE_FILES_DIR", "/nonexistent"}},
          {{"POPPLER_DATADIR", "/nonexistent"}, {"OPENSSL_CONF", "/nonexistent/openssl.cnf"}},
      };
  for (const auto& variables : environments) {
    ScopedEnvironment scoped(variables);
    std::string what;
    for (const auto& [name, value] : variables)
      what += name + "=" + value.value_or("(unset)") + " ";
    for (std::size_t i = 0; i < cases.size(); ++i) {
      expectSameRun(verify(cases[i].second), baseline[i], what + cases[i].first);
    }
  }
}

// When the suite runs under a locale chosen for it (see tests/CMakeLists.txt),
// that locale must be installed, or the run would silently be one in "C".
TEST_F(Environment, TheLocaleTheSuiteRunsUnderIsInstalled) {
  const char* wanted = std::getenv("KV_TEST_LOCALE");
  if (wanted == nullptr) GTEST_SKIP() << "the suite runs in the caller's locale";
  EXPECT_NE(std::setlocale(LC_ALL, wanted), nullptr)
      << wanted << " is not installed; scripts/install-deps generates it";
  std::setlocale(LC_ALL, "C");
}

TEST_F(Environment, TheWorkingDirectoryAndThePathsFormChangeNothing) {
  const SealedCertificate genuine = CertificateBuilder{}.seal();
  std::filesystem::create_directories(dir + "/a/b");
  write("a/b/cert.pdf", genuine.pdf);
  const RunResult expected = verify({"a/b/cert.pdf"});
  ASSERT_EQ(expected.exitCode, 0) << expected.out;
  std::filesystem::create_directory_symlink(dir + "/a", dir + "/link");

  const std::vector<std::pair<std::string, std::string>> ways = {
      {dir, "./a/b/cert.pdf"},         {dir, "a/../a/b/./cert.pdf"},
      {dir, "link/b/cert.pdf"},        {dir + "/a/b", "cert.pdf"},
      {dir + "/a", "../a/b/cert.pdf"}, {"/", dir + "/a/b/cert.pdf"},
      {"/", dir + "//a///b/cert.pdf"},
  };
  for (const auto& [cwd, path] : ways) {
    expectSameRun(runVerifier({path}, cwd), expected, "in " + cwd + " as " + path);
  }
}

TEST_F(Environment, AReadOnlyFileInAReadOnlyDirectory) {
  const SealedCertificate genuine = CertificateBuilder{}.seal();
  const std::string bytes = writePdf(genuine.pdf);
  std::filesystem::create_directory(dir + "/locked");
  const std::string path = write("locked/cert.pdf", bytes);
  const RunResult expected = verify({"locked/cert.pdf"});
  ASSERT_EQ(expected.exitCode, 0) << expected.out;

  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  ASSERT_EQ(::chmod((dir + "/locked").c_str(), 0555), 0);
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);

  // From inside the read-only directory too: nothing is written to the
  // current directory either.
  expectSameRun(verify({"locked/cert.pdf"}), expected, "read-only");
  expectSameRun(runVerifier({"cert.pdf"}, dir + "/locked"), expected, "read-only, from inside");

  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(readFile(path), bytes);
  std::vector<std::string> entries;
  for (const auto& entry : std::filesystem::directory_iterator(dir + "/locked")) {
    entries.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(entries, std::vector<std::string>{"cert.pdf"});

  // Writable again, so the temporary tree can be removed.
  ::chmod((dir + "/locked").c_str(), 0755);
}

}  // namespace
}  // namespace kv::testing
