// libkavelorne through its C API, as another program uses it: the examples
// give what the batch gives, bytes what the path gives, in the helper as in
// process; refused options, trust, and a helper that crashes, hangs or
// meets its limits, each an error value while the caller goes on.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lib/kavelorne.h"
#include "platform/json_value.h"
#include "support/run_binary.h"

namespace {

using kv::json::Value;
using namespace kv::testing;

const std::string kExamples = std::string(KV_SOURCE_DIR) + "/examples";

// The initial values stand for a call that gave nothing: no status of success, no exit code, no
// text. When take gets no result object, only the status is filled in, so a later check for
// KAVELORNE_OK or for exit code 0 can't pass on leftover values by itself.
struct Call {
  kavelorne_status status = KAVELORNE_NO_MEMORY;
  int exitCode = -1;
  std::string json;   // with KAVELORNE_OK
  std::string error;  // otherwise
};

// Copies what the result holds into a Call and then frees it, because the JSON and error pointers
// belong to the result. The caller must not touch the result afterwards. The status returned by
// the call and the one stored in the result have to agree.
Call take(kavelorne_status status, kavelorne_result* result) {
  Call call;
  call.status = status;
  EXPECT_NE(result, nullptr);
  // EXPECT_NE records the failure but lets the function run on, so this return is what keeps the
  // accessors below from being reached with NULL.
  if (result == nullptr) return call;
  EXPECT_EQ(kavelorne_result_status(result), status);
  call.exitCode = kavelorne_result_exit_code(result);
  // The JSON pointer is NULL when there is no verification, and a std::string must not be built
  // from NULL. The copy goes by the reported length, so a wrong length shows up as a parse error
  // or a difference in the tests.
  if (const char* json = kavelorne_result_json(result)) {
    call.json.assign(json, kavelorne_result_json_length(result));
  }
  if (const char* error = kavelorne_result_error(result)) call.error = error;
  kavelorne_result_free(result);
  return call;
}

// The isolated flag chooses between the helper and this process with otherwise equal arguments, so
// a test can compare the two routes by changing one value. Without options, NULL is passed on.
Call verifyPath(const std::string& path, const kavelorne_options* options = nullptr,
                bool isolated = true) {
  kavelorne_result* result = nullptr;
  const kavelorne_status status =
      isolated ? kavelorne_verify_path(path.c_str(), options, &result)
               : kavelorne_verify_path_in_process(path.c_str(), options, &result);
  return take(status, result);
}

// The document goes over as pointer and length, since a PDF may contain zero bytes. The name goes
// over as a C string and would end at its first zero byte.
Call verifyBytes(const std::string& bytes, const std::string& name,
                 const kavelorne_options* options = nullptr, bool isolated = true) {
  kavelorne_result* result = nullptr;
  const kavelorne_status status =
      isolated ? kavelorne_verify_bytes(bytes.data(), bytes.size(), name.c_str(), options, &result)
               : kavelorne_verify_bytes_in_process(bytes.data(), bytes.size(), name.c_str(),
                                                   options, &result);
  return take(status, result);
}

// Text that doesn't parse fails the test with the text shown, and a default Value is returned
// instead of dereferencing an empty optional. Tests that chain find calls therefore check the
// status first, mostly with ASSERT_EQ.
Value parsed(const std::string& text) {
  std::optional<Value> value = kv::json::parse(text, 512);
  EXPECT_TRUE(value) << text;
  return value ? *value : Value();
}

// The directory iterator gives entries in no particular order, so the paths are sorted to make
// runs repeatable. Subdirectories are not entered, and the extension must be exactly ".pdf" in
// lower case.
std::vector<std::string> examplePdfs() {
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(kExamples)) {
    if (entry.path().extension() == ".pdf") paths.push_back(entry.path().string());
  }
  std::sort(paths.begin(), paths.end());
  return paths;
}

TEST(Library, VersionIsTheProjects) { EXPECT_STREQ(kavelorne_version(), KV_VERSION); }

// Each example's verification is the one kavelorne-audit --json carries for
// it, with the exit code beside it and nothing asked of trust or ink.
TEST(Library, TheExamplesGiveTheBatchsVerification) {
  const RunResult audit = runProgram(KV_AUDIT_BINARY, {"--json", "-", kExamples});
  // The batch over the whole example directory is expected to end with 1. Any other code stops the
  // test here, before its output is used as the reference.
  ASSERT_EQ(audit.exitCode, 1) << audit.err;
  std::size_t records = 0;
  std::size_t start = 0;
  // Takes the output apart line by line, with or without a final line feed. For "a\nb" the first
  // end is 1 and start becomes 2; then end is npos, substr is cut at the end of the text and gives
  // "b", and start is set to the size, which ends the loop.
  while (start < audit.out.size()) {
    const std::size_t end = audit.out.find('\n', start);
    const Value record = parsed(audit.out.substr(start, end - start));
    start = end == std::string::npos ? audit.out.size() : end + 1;
    // Records of another kind, or with no kind, carry no verification to compare. Only certificate
    // records are counted for the check after the loop.
    if (record.findString("kind") != "certificate") continue;
    ++records;
    const std::string path = *record.findString("path");
    const Call call = verifyPath(path);
    ASSERT_EQ(call.status, KAVELORNE_OK) << path << ": " << call.error;
    const Value result = parsed(call.json);
    // Both sides are parsed and written out by the same writer, so differences in spacing between
    // the two programs' output don't matter.
    EXPECT_EQ(kv::json::write(*result.find("verification")),
              kv::json::write(*record.find("verification")))
        << path;
    // The exit code is available three ways: from the C accessor, in the library's JSON and in the
    // batch's record. These two lines tie them together.
    EXPECT_EQ(call.exitCode, record.find("exitCode")->asInteger()) << path;
    EXPECT_EQ(result.find("exitCode")->asInteger(), call.exitCode);
    EXPECT_EQ(result.findString("format"), "kavelorne-library-result/1");
    EXPECT_EQ(result.findString("trust"), "notAsked");
    EXPECT_TRUE(result.find("ink")->isNull());
    EXPECT_TRUE(result.find("trustLabel")->isNull());
  }
  // Without this count the test would pass even if the batch had reported no certificates, since
  // the loop would then compare nothing.
  EXPECT_EQ(records, examplePdfs().size());
}

// Bytes under the file's own name give exactly what its path gives, in the
// helper and in process alike.
TEST(Library, BytesGiveWhatThePathGivesIsolatedOrInProcess) {
  for (const std::string& path : examplePdfs()) {
    const Call byPath = verifyPath(path);
    ASSERT_EQ(byPath.status, KAVELORNE_OK) << byPath.error;
    const std::string bytes = readFile(path);
    // The bytes are given the file's full path as their name, because the name appears in the JSON
    // and the outputs are compared as exact text. The isolated path call is made a second time
    // here, so this also shows that a repeated call gives the same text.
    for (const bool isolated : {true, false}) {
      EXPECT_EQ(verifyBytes(bytes, path, nullptr, isolated).json, byPath.json) << path;
      EXPECT_EQ(verifyPath(path, nullptr, isolated).json, byPath.json) << path;
    }
  }
}

// A name that is not a path we would open: shown as given, never opened.
TEST(Library, ABytesNameIsOnlyShown) {
  // The name mixes a parent directory, an escape character, a line feed and quotes. It must come
  // back byte for byte once the JSON is parsed, so the library has to escape it for JSON without
  // altering it.
  const std::string name = "../../nowhere/\x1b[31mred\n'quoted'.pdf";
  const Call call = verifyBytes(readFile(kExamples + "/genuine.pdf"), name);
  ASSERT_EQ(call.status, KAVELORNE_OK) << call.error;
  EXPECT_EQ(call.exitCode, 0);
  const Value result = parsed(call.json);
  EXPECT_EQ(result.find("verification")->find("file")->findString("path"), name);
  // Zero bytes are a valid input, not a refused one: the call succeeds, and the failure to open
  // them is part of the verification, as exit code 3 and a fatal message. A NULL pointer with a
  // length of 1 is refused instead, as the next test shows.
  const Call empty = verifyBytes("", "empty.pdf");
  ASSERT_EQ(empty.status, KAVELORNE_OK) << empty.error;
  EXPECT_EQ(empty.exitCode, 3);
  EXPECT_EQ(parsed(empty.json).find("verification")->find("fatal")->findString("message"),
            "could not open 'empty.pdf' as a PDF.");
}

TEST(Library, RefusesWhatItCannotTake) {
  const std::string genuine = kExamples + "/genuine.pdf";
  const char* notHex[] = {"abc"};
  const char* nothing[] = {nullptr};
  // The set member is a plain function pointer, so the lambdas in the table may not capture
  // anything.
  struct Case {
    std::string what;
    void (*set)(kavelorne_options&);
    std::string error;
  };
  // Static variables can be named in a lambda without being captured, which is how the fingerprint
  // cases reach these arrays through a function pointer.
  static const char* const* badFingerprints = notHex;
  static const char* const* nullFingerprints = nothing;
  const std::vector<Case> cases = {
      {"not initialised", [](kavelorne_options& o) { o.struct_size = 0; },
       "the options were not set up with kavelorne_options_init."},
      {"fingerprint",
       [](kavelorne_options& o) {
         o.expected_fingerprints = badFingerprints;
         o.expected_fingerprint_count = 1;
       },
       "the expected fingerprint 'abc' is not 64 hexadecimal digits."},
      {"null fingerprint",
       [](kavelorne_options& o) {
         o.expected_fingerprints = nullFingerprints;
         o.expected_fingerprint_count = 1;
       },
       "an expected fingerprint is NULL."},
      {"no array", [](kavelorne_options& o) { o.expected_fingerprint_count = 2; },
       "expected_fingerprints is NULL with a count above 0."},
      {"trust text", [](kavelorne_options& o) { o.trust_file_text = "not a fingerprint\n"; },
       "the trust file text, line 1: "},
      {"ink", [](kavelorne_options& o) { o.ink = 7; },
       "unknown ink mode 7."},
      {"timeout", [](kavelorne_options& o) { o.timeout_seconds = -1; },
       "the time limit must be 1 to 86400 seconds."},
      {"memory", [](kavelorne_options& o) { o.max_memory_mb = -5; },
       "the memory limit must be 1 to 4194304 MB."},
  };
  for (const Case& c : cases) {
    kavelorne_options options;
    kavelorne_options_init(&options);
    // The change is made after kavelorne_options_init, so the fields a case doesn't set keep their
    // initial values and the refusal can only come from what it did set.
    c.set(options);
    const Call call = verifyPath(genuine, &options);
    EXPECT_EQ(call.status, KAVELORNE_REFUSED) << c.what;
    EXPECT_EQ(call.error.substr(0, c.error.size()), c.error) << c.what << ": " << call.error;
    EXPECT_EQ(call.exitCode, -1);
    EXPECT_EQ(call.json, "");
  }
  // Each take frees the result, and the next call stores a new one in the same variable. The last
  // call passes no place for a result, so its status is the only thing that can report the
  // refusal.
  kavelorne_result* result = nullptr;
  kavelorne_status status = kavelorne_verify_path(nullptr, nullptr, &result);
  EXPECT_EQ(take(status, result).error, "the path is NULL.");
  status = kavelorne_verify_bytes("x", 1, nullptr, nullptr, &result);
  EXPECT_EQ(take(status, result).error, "the display name is NULL.");
  status = kavelorne_verify_bytes(nullptr, 1, "x", nullptr, &result);
  EXPECT_EQ(take(status, result).error, "the bytes are NULL.");
  EXPECT_EQ(kavelorne_verify_path(genuine.c_str(), nullptr, nullptr), KAVELORNE_REFUSED);
}

// Trust as the batch decides it, from a trust file's text or the expected
// fingerprints; the exit code stays the verifier's.
TEST(Library, DecidesTrustAsTheBatchDoes) {
  const std::string trustText = readFile(kExamples + "/trusted.txt");
  // The fingerprint is read from the example's own verification, so the test needs no copy of the
  // key and keeps working if the examples are signed again with another one.
  const std::string fingerprint =
      *parsed(verifyPath(kExamples + "/genuine.pdf").json)
           .find("verification")->find("checks")->find("signingKey")
           ->findString("documentFingerprint");
  // The options hold bare pointers to this array and to the text strings, so these locals must
  // stay alive and unchanged until the last call in the loop.
  const char* expected[] = {fingerprint.c_str()};
  kavelorne_options byFile;
  kavelorne_options_init(&byFile);
  byFile.trust_file_text = trustText.c_str();
  kavelorne_options byFingerprint;
  kavelorne_options_init(&byFingerprint);
  byFingerprint.expected_fingerprints = expected;
  byFingerprint.expected_fingerprint_count = 1;
  // The same key with validity: retired before the example was signed
  // (2026-11-30), and revoked, which no register can witness here.
  const std::string retiredText = fingerprint + "  signed-until=2026-06-30  Retired\n";
  const std::string revokedText = fingerprint + "  revoked=2026-06-01T00:00Z  Stolen\n";
  kavelorne_options retired;
  kavelorne_options_init(&retired);
  retired.trust_file_text = retiredText.c_str();
  kavelorne_options revoked;
  kavelorne_options_init(&revoked);
  revoked.trust_file_text = revokedText.c_str();
  // For label and reason, std::nullopt means that the JSON has no string there, while "" means a
  // string that is present but empty. Trust by an expected fingerprint gives the empty label, as
  // no trust file names the key.
  struct Case {
    std::string file;
    const kavelorne_options* options;
    std::string trust;
    std::optional<std::string> label;
    std::optional<std::string> reason;
  };
  for (const Case& c : std::vector<Case>{
           {"genuine.pdf", &byFingerprint, "trusted", "", std::nullopt},
           {"other-installation.pdf", &byFingerprint, "notTrusted", std::nullopt, std::nullopt},
           {"genuine.pdf", &byFile, "trusted", std::nullopt, std::nullopt},
           {"other-installation.pdf", &byFile, "notTrusted", std::nullopt, std::nullopt},
           {"genuine.pdf", &retired, "notTrusted", std::nullopt,
            "signed 2026-11-30, after the key's signed-until 2026-06-30"},
           {"genuine.pdf", &revoked, "notTrusted", std::nullopt,
            "key revoked 2026-06-01T00:00Z; without a register nothing it signed is trusted"},
       }) {
    const Call call = verifyPath(kExamples + "/" + c.file, c.options);
    ASSERT_EQ(call.status, KAVELORNE_OK) << call.error;
    EXPECT_EQ(call.exitCode, 0) << c.file;
    const Value result = parsed(call.json);
    EXPECT_EQ(result.findString("trust"), c.trust) << c.file;
    // The label for byFile comes from trusted.txt, so its wording isn't fixed here. Its rows leave
    // std::nullopt in the table uncompared, and the check below asks only for a non-empty label
    // where the key is trusted.
    if (c.options != &byFile) {
      EXPECT_EQ(result.findString("trustLabel"), c.label);
    }
    EXPECT_EQ(result.findString("trustReason"), c.reason) << c.file;
    if (c.options == &byFile && c.trust == "trusted") {
      EXPECT_FALSE(result.findString("trustLabel").value_or("").empty());
    }
  }
}

TEST(Library, RunsTheInkCheckWhenAsked) {
  kavelorne_options options;
  kavelorne_options_init(&options);
  options.ink = KAVELORNE_INK_DRAWING;
  for (const bool isolated : {true, false}) {
    const Call call = verifyPath(kExamples + "/genuine.pdf", &options, isolated);
    ASSERT_EQ(call.status, KAVELORNE_OK) << call.error;
    const Value result = parsed(call.json);
    const Value* ink = result.find("ink");
    // The field is JSON null when no ink check was asked for, so this tells a check that ran and
    // found nothing from one that never ran. It must be an ASSERT because the next lines
    // dereference the pointer.
    ASSERT_TRUE(ink != nullptr && !ink->isNull());
    EXPECT_TRUE(ink->find("findings")->items().empty());
    EXPECT_TRUE(ink->find("error")->isNull());
  }
}

// Whatever happens to the helper is an error value; this process goes on
// and verifies the next file.
TEST(Library, AHelperThatFailsIsAnErrorAndTheCallerLives) {
  struct Case {
    std::string name;
    int timeoutSeconds;
    std::string error;
  };
  // The expected texts depend on the limits set in the loop: 256 MB for every case and 1 s for the
  // hanging one. Signal 4 is SIGILL, the illegal instruction. The hanging worker would never
  // finish, so it alone needs a time limit of its own.
  std::vector<Case> cases = {
      {"crash-in-worker.pdf", 0, "the verification crashed (signal 4)."},
      {"hang-in-worker.pdf", 1, "the verification exceeded the time limit of 1 s."},
      {"abort-in-worker.pdf", 0, "the verification exceeded the memory limit of 256 MB."},
      // The helper's server itself dies: the next call starts another.
      {"server-dies.pdf", 0, "the verification ended without a result (exit status -1)."},
  };
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer replaces the allocator and reserves a huge address range, so a 64 GB request
  // under a memory limit doesn't end there as it does in an ordinary build.
  cases.push_back({"memory-in-worker.pdf", 0, "the verification exceeded the memory limit of 256 MB."});
#endif
  const std::string genuine = readFile(kExamples + "/genuine.pdf");
  for (const Case& c : cases) {
    kavelorne_options options;
    kavelorne_options_init(&options);
    options.helper_path = KV_HOOKED_HELPER;
    options.timeout_seconds = c.timeoutSeconds;
    options.max_memory_mb = 256;
    const Call byPath = verifyPath(kExamples + "/" + c.name, &options);
    EXPECT_EQ(byPath.status, KAVELORNE_WORKER_FAILED) << c.name;
    EXPECT_EQ(byPath.error, c.error) << c.name;
    // The bytes are those of the genuine example, so the name alone sets off the misbehaviour. The
    // same failure must be reported whether the helper was given a path or bytes.
    const Call byBytes = verifyBytes(genuine, c.name, &options);
    EXPECT_EQ(byBytes.error, c.error) << c.name;
    // Uses the same helper and limits straight after two failures. An ordinary name must verify
    // again, so nothing of the failure may linger, even when the server itself was killed.
    EXPECT_EQ(verifyBytes(genuine, "genuine.pdf", &options).exitCode, 0);
  }
  kavelorne_options missing;
  kavelorne_options_init(&missing);
  // A helper that can't be started counts as a failed worker, not as refused options, and the
  // message carries the system's own reason.
  missing.helper_path = "/nonexistent/kavelorne-isolate";
  const Call call = verifyPath(kExamples + "/genuine.pdf", &missing);
  EXPECT_EQ(call.status, KAVELORNE_WORKER_FAILED);
  EXPECT_EQ(call.error,
            "the verification could not start the helper '/nonexistent/kavelorne-isolate': No "
            "such file or directory.");
}

// Calls from many threads at once, in the helper and in process (one at a
// time inside), each give the one result.
TEST(Library, CallsFromManyThreadsAgree) {
  const std::string path = kExamples + "/annotated.pdf";
  const std::string expected = verifyPath(path).json;
  // If the reference call failed, its text would be empty, and eight failed calls would then agree
  // with it.
  ASSERT_FALSE(expected.empty());
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The results vector has its full size before the first thread starts, and each thread writes
    // only its own element, so no lock is needed. The index is captured by value because the loop
    // goes on changing it. Even indexes use the helper and odd ones this process, four of each.
    threads.emplace_back([&, i] { results[i] = verifyPath(path, nullptr, i % 2 == 0).json; });
  }
  // The joins must come before the results are read, and before the vectors the threads refer to
  // are destroyed.
  for (std::thread& t : threads) t.join();
  for (const std::string& result : results) EXPECT_EQ(result, expected);
}

}  // namespace
