// The C API: options checked, the call run isolated or in process, the
// result put into one JSON object. No exception leaves this file.
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audit/error.h"
#include "audit/record.h"
#include "audit/trust.h"
#include "audit/worker_message.h"
#include "lib/isolate.h"
#include "lib/kavelorne.h"
#include "lib/verification_message.h"
#include "outcome/shown.h"
#include "platform/pdf_open.h"
#include "platform/process.h"

// What a call hands back to C. finish fills json and exitCode and leaves status at KAVELORNE_OK;
// failed sets status and error and leaves json empty and exitCode at -1. The accessors at the end
// of the file choose by status which of the two sides they show.
struct kavelorne_result {
  kavelorne_status status = KAVELORNE_OK;
  int exitCode = -1;
  std::string json;
  std::string error;
};

namespace kv::lib {
namespace {

constexpr int kDefaultTimeoutSeconds = 60;
constexpr std::int64_t kDefaultMaxMemoryMb = 2048;
constexpr int kMaxTimeoutSeconds = 24 * 3600;
// In megabytes: 1 << 22 is 4,194,304. runIsolated shifts the limit left by 20 to get bytes, which
// gives at most 2^42 and so stays well inside 64 bits.
constexpr std::int64_t kMaxMemoryMb = std::int64_t{1} << 22;  // 4 TB

// The call's options, checked. Trust is absent when neither a fingerprint
// nor a trust file was given.
struct Checked {
  // Absent and empty differ: once this holds a list, even one without entries, finish decides
  // trust and no longer answers "notAsked".
  std::optional<std::vector<audit::TrustEntry>> trust;
  InkMode ink = InkMode::kOff;
  int timeoutSeconds = kDefaultTimeoutSeconds;
  std::int64_t maxMemoryMb = kDefaultMaxMemoryMb;
  std::string helper;
};

using CheckedOrRefusal = std::variant<Checked, std::string>;

// The helper installed with this library: kavelorne/kavelorne-isolate in the
// folder the library was loaded from.
std::optional<std::string> installedHelper() {
  const std::optional<std::string> library = process::fileOfThisCode();
  if (!library) return std::nullopt;
  // For a library at /opt/app/libx.so the folder is /opt/app and the helper
  // /opt/app/kavelorne/kavelorne-isolate. A name without a slash is taken as lying in the current
  // folder.
  const std::size_t slash = library->rfind('/');
  const std::string folder = slash == std::string::npos ? "." : library->substr(0, slash);
  return folder + "/kavelorne/kavelorne-isolate";
}

// Turns the caller's options into a Checked, or into a sentence that run hands back as the error
// of a refused call. The first rule broken ends the check. The limits and the helper are looked at
// only when `isolated` is set, since a call in process uses neither.
CheckedOrRefusal check(const kavelorne_options* options, bool isolated) {
  Checked checked;
  // Stands in for NULL options. It is declared at function level because `options` may point to it
  // until the return.
  kavelorne_options defaults;
  kavelorne_options_init(&defaults);
  if (options == nullptr) options = &defaults;
  // Compared before any other field is read: with a struct of another size the fields behind it
  // could lie at other offsets. A struct merely zeroed by the caller is refused here too, its size
  // being 0.
  if (options->struct_size != sizeof(kavelorne_options)) {
    return std::string("the options were not set up with kavelorne_options_init.");
  }
  // NULL with a count of 0 is fine, as the loop below then never touches the pointer.
  if (options->expected_fingerprint_count > 0 && options->expected_fingerprints == nullptr) {
    return std::string("expected_fingerprints is NULL with a count above 0.");
  }
  if (options->trust_file_text != nullptr) {
    auto parsed = audit::parseTrustFile(options->trust_file_text);
    if (auto* error = std::get_if<audit::Error>(&parsed)) {
      return audit::describe("the trust file text", *error);
    }
    checked.trust = std::get<std::vector<audit::TrustEntry>>(std::move(parsed));
  }
  for (std::size_t i = 0; i < options->expected_fingerprint_count; ++i) {
    const char* fingerprint = options->expected_fingerprints[i];
    if (fingerprint == nullptr) return std::string("an expected fingerprint is NULL.");
    if (!audit::isFingerprint(fingerprint)) {
      return "the expected fingerprint '" + outcome::shown(fingerprint) +
             "' is not 64 hexadecimal digits.";
    }
    // Fingerprints add to the entries of a trust file if there is one. Without a file, the first
    // fingerprint starts the list, and that alone makes the call ask for trust.
    if (!checked.trust) checked.trust.emplace();
    audit::TrustEntry entry;
    entry.fingerprint = fingerprint;
    checked.trust->push_back(std::move(entry));
  }
  // The value comes from C, where nothing holds it to the named modes, so the default case turns
  // an unknown number into a refusal.
  switch (options->ink) {
    case KAVELORNE_INK_OFF:
      break;
    case KAVELORNE_INK_DRAWING:
      checked.ink = InkMode::kDrawing;
      break;
    case KAVELORNE_INK_OCR:
      checked.ink = InkMode::kOcr;
      break;
    default:
      return "unknown ink mode " + std::to_string(options->ink) + ".";
  }
  if (!isolated) return checked;
  // Zero passes and means "not set": the default of 60 seconds then stays. Negative values and
  // those above 86,400 are refused. The memory limit below follows the same rule, with 2048 MB as
  // its default.
  if (options->timeout_seconds < 0 || options->timeout_seconds > kMaxTimeoutSeconds) {
    return "the time limit must be 1 to " + std::to_string(kMaxTimeoutSeconds) + " seconds.";
  }
  if (options->timeout_seconds > 0) checked.timeoutSeconds = options->timeout_seconds;
  if (options->max_memory_mb < 0 || options->max_memory_mb > kMaxMemoryMb) {
    return "the memory limit must be 1 to " + std::to_string(kMaxMemoryMb) + " MB.";
  }
  if (options->max_memory_mb > 0) checked.maxMemoryMb = options->max_memory_mb;
  // A path from the caller is taken as given, without a look at whether the file exists; a helper
  // that cannot be started shows up later, as a failed worker.
  if (options->helper_path != nullptr) {
    checked.helper = options->helper_path;
  } else if (std::optional<std::string> helper = installedHelper()) {
    checked.helper = std::move(*helper);
  } else {
    return std::string("cannot tell where this library was loaded from to find its helper.");
  }
  return checked;
}

// The result object around the message, the trust decided as the batch
// decides it: by the fingerprint of the key the document carries.
kavelorne_result finish(json::Value message, const Checked& checked) {
  // The message must have a "verification" member, as the pointer to it is dereferenced untested;
  // runIsolated turns away messages without one. `verification` refers into `message`, which
  // therefore has to stay unmoved until the result is written.
  kavelorne_result result;
  const json::Value& verification = *message.find("verification");
  const json::Value* exitCode = verification.find("exitCode");
  // An exit code that is missing or not an integer becomes -1, the same value a failed call
  // reports, though the status here is still KAVELORNE_OK.
  result.exitCode = exitCode != nullptr && exitCode->kind() == json::Value::Kind::kInteger
                        ? static_cast<int>(exitCode->asInteger())
                        : -1;
  // Decided as the batch decides it, windows and revocations included; the
  // library keeps no register, so nothing a revoked key signed is trusted.
  json::Value trust = "notAsked";
  json::Value trustLabel;
  json::Value trustReason;
  if (checked.trust) {
    audit::CertificateRecord record;
    audit::decodeVerification(verification, record);
    const audit::TrustDecision decision = audit::decideTrust(*checked.trust, record, nullptr);
    trust = decision.trust == audit::Trust::kTrusted ? "trusted" : "notTrusted";
    // The entry is read only for a trusted decision; in the other case the label keeps its default
    // value.
    if (decision.trust == audit::Trust::kTrusted) trustLabel = decision.entry->label;
    if (!decision.reason.empty()) trustReason = decision.reason;
  }
  json::Value out = json::Value::object();
  out.set("format", "kavelorne-library-result/1");
  out.set("exitCode", result.exitCode);
  out.set("verification", verification);
  const json::Value* ink = message.find("ink");
  // The key is set even when no ink check ran, so that a reader of the JSON finds the same members
  // in each result.
  out.set("ink", ink != nullptr ? *ink : json::Value());
  out.set("trust", std::move(trust));
  out.set("trustLabel", std::move(trustLabel));
  out.set("trustReason", std::move(trustReason));
  result.json = json::write(out);
  return result;
}

// The counterpart of finish for calls that bring no verification.
kavelorne_result failed(kavelorne_status status, std::string error) {
  kavelorne_result result;
  result.status = status;
  result.error = std::move(error);
  return result;
}

// The PDF library's global state (its parameters, its font caches) is not
// safe to share between threads: one verification at a time in process.
std::mutex inProcessLock;

kavelorne_result inProcess(const Checked& checked, const std::string& shown,
                           const std::string& open) {
  // Held until the result is complete, trust decision included, so a second call in process waits
  // for the whole of the first. The time and memory limits in `checked` are not applied on this
  // way.
  const std::lock_guard<std::mutex> hold(inProcessLock);
  return finish(verificationMessage(shown, open, checked.ink, pdf::openPdf), checked);
}

kavelorne_result isolated(const Checked& checked, const std::string& shown, int bytesFd) {
  IsolatedCall call;
  call.helper = checked.helper;
  call.shownPath = shown;
  call.bytesFd = bytesFd;
  call.ink = checked.ink;
  call.timeoutSeconds = checked.timeoutSeconds;
  call.maxMemoryMb = checked.maxMemoryMb;
  auto messageOrError = runIsolated(call);
  if (auto* error = std::get_if<std::string>(&messageOrError)) {
    // runIsolated returns the end of a sentence, which is completed here: "exceeded the time limit
    // of 60 s" becomes "the verification exceeded the time limit of 60 s."
    return failed(KAVELORNE_WORKER_FAILED, "the verification " + *error + ".");
  }
  return finish(std::get<json::Value>(std::move(messageOrError)), checked);
}

// One document, by path or as bytes; `bytes` says which of the other fields count. The entry
// points fill it by position in braces, so a change in the order of the fields must be made there
// too.
struct Source {
  bool bytes = false;
  const char* path = nullptr;  // or the bytes:
  const void* data = nullptr;
  std::size_t size = 0;
  const char* displayName = nullptr;
};

// Carries out one call. Source and options are checked before a descriptor is made, so a refusal
// has nothing to clean up.
kavelorne_result run(const Source& source, const kavelorne_options* options, bool isolate) {
  if (!source.bytes && source.path == nullptr) return failed(KAVELORNE_REFUSED, "the path is NULL.");
  if (source.bytes && source.displayName == nullptr) {
    return failed(KAVELORNE_REFUSED, "the display name is NULL.");
  }
  // NULL with size 0 passes and stands for an empty document; a string_view of a null pointer and
  // length 0 is valid.
  if (source.bytes && source.data == nullptr && source.size > 0) {
    return failed(KAVELORNE_REFUSED, "the bytes are NULL.");
  }
  CheckedOrRefusal checkedOrRefusal = check(options, isolate);
  if (auto* refusal = std::get_if<std::string>(&checkedOrRefusal)) {
    return failed(KAVELORNE_REFUSED, std::move(*refusal));
  }
  const Checked& checked = std::get<Checked>(checkedOrRefusal);
  if (!source.bytes) {
    // A path serves both as the name shown and as the file opened; -1 tells the worker's side that
    // no descriptor comes with the call.
    return isolate ? isolated(checked, source.path, -1)
                   : inProcess(checked, source.path, source.path);
  }
  // The bytes as a sealed file in memory: the helper reads it as its
  // descriptor 3, and this process through its own descriptor's path.
  const int fd = process::memoryFileWith(
      std::string_view(static_cast<const char*>(source.data), source.size));
  if (fd < 0) return failed(KAVELORNE_WORKER_FAILED, "cannot hold the bytes in a memory file.");
  kavelorne_result result;
  try {
    // The descriptor stays open until the call has returned, because both the helper and the path
    // made from the descriptor depend on it.
    result = isolate ? isolated(checked, source.displayName, fd)
                     : inProcess(checked, source.displayName, process::pathOfDescriptor(fd));
  } catch (...) {
    // Without this the descriptor would leak when an exception passes through on its way to
    // deliver, which turns it into a status.
    process::closeDescriptor(fd);
    throw;
  }
  process::closeDescriptor(fd);
  return result;
}

// The one way from the C functions into the C++ code, and the place where exceptions stop. Refused
// and failed calls also deliver a result object, which carries the error text; *out stays NULL
// only after an exception.
kavelorne_status deliver(const Source& source, const kavelorne_options* options, bool isolate,
                         kavelorne_result** out) {
  if (out == nullptr) return KAVELORNE_REFUSED;
  *out = nullptr;
  try {
    // From here the object belongs to the caller, who gives it back through kavelorne_result_free.
    auto* result = new kavelorne_result(run(source, options, isolate));
    *out = result;
    return result->status;
  } catch (...) {
    // std::bad_alloc, the only exception the code above may throw.
    return KAVELORNE_NO_MEMORY;
  }
}

}  // namespace
}  // namespace kv::lib

extern "C" {

const char* kavelorne_version(void) { return KV_VERSION; }

void kavelorne_options_init(kavelorne_options* options) {
  if (options == nullptr) return;
  *options = kavelorne_options{};
  // Set after the assignment above, which would otherwise clear it. Limits left at zero take their
  // defaults in check.
  options->struct_size = sizeof(kavelorne_options);
}

kavelorne_status kavelorne_verify_path(const char* path, const kavelorne_options* options,
                                       kavelorne_result** result) {
  return kv::lib::deliver({false, path, nullptr, 0, nullptr}, options, true, result);
}

kavelorne_status kavelorne_verify_bytes(const void* data, size_t size, const char* display_name,
                                        const kavelorne_options* options,
                                        kavelorne_result** result) {
  return kv::lib::deliver({true, nullptr, data, size, display_name}, options, true, result);
}

// Runs in the caller's own process: calls from several threads go one after another, and the time
// limit, memory limit and helper path in the options are ignored.
kavelorne_status kavelorne_verify_path_in_process(const char* path,
                                                  const kavelorne_options* options,
                                                  kavelorne_result** result) {
  return kv::lib::deliver({false, path, nullptr, 0, nullptr}, options, false, result);
}

kavelorne_status kavelorne_verify_bytes_in_process(const void* data, size_t size,
                                                   const char* display_name,
                                                   const kavelorne_options* options,
                                                   kavelorne_result** result) {
  return kv::lib::deliver({true, nullptr, data, size, display_name}, options, false, result);
}

kavelorne_status kavelorne_result_status(const kavelorne_result* result) {
  // deliver leaves the result NULL when memory runs out, so a NULL result is reported as that.
  return result != nullptr ? result->status : KAVELORNE_NO_MEMORY;
}

int kavelorne_result_exit_code(const kavelorne_result* result) {
  return result != nullptr && result->status == KAVELORNE_OK ? result->exitCode : -1;
}

const char* kavelorne_result_json(const kavelorne_result* result) {
  // The text belongs to the result and is valid until it is freed. NULL for a call that failed.
  return result != nullptr && result->status == KAVELORNE_OK ? result->json.c_str() : nullptr;
}

size_t kavelorne_result_json_length(const kavelorne_result* result) {
  return result != nullptr && result->status == KAVELORNE_OK ? result->json.size() : 0;
}

const char* kavelorne_result_error(const kavelorne_result* result) {
  // The mirror of kavelorne_result_json: for a result that is not NULL, exactly one of the two
  // returns text.
  return result != nullptr && result->status != KAVELORNE_OK ? result->error.c_str() : nullptr;
}

// Freeing NULL does nothing. Pointers got from the JSON and error accessors end with the result.
void kavelorne_result_free(kavelorne_result* result) { delete result; }

}  // extern "C"
