// Shared pieces of the fuzz targets: how an input is cut into parts, the
// documents built from it, and the properties every run must keep whatever
// the input. A broken property aborts, which the fuzzing engine (or the
// corpus replay under CTest) reports as a crash with the input that caused it.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "outcome/exit_code.h"
#include "run/verification_run.h"

namespace kv::fuzz {

// Parts of an input are separated by this byte (ASCII record separator): rare
// in real page text, easy for a mutator to insert or remove.
inline constexpr char kPartSeparator = '\x1e';

inline std::vector<std::string> splitParts(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> parts(1);
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == kPartSeparator) {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

inline std::string joinParts(const std::vector<std::string>& parts) {
  std::string joined;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) joined += kPartSeparator;
    joined += parts[i];
  }
  return joined;
}

[[noreturn]] inline void broken(const char* property) {
  std::fprintf(stderr, "fuzz property broken: %s\n", property);
  std::abort();
}

inline void require(bool holds, const char* property) {
  if (!holds) broken(property);
}

// Well-formed UTF-8 with no control character a terminal acts on: every C0
// control but TAB and LF, DEL and every C1 control are refused. Whatever a
// document holds, the verifier's output must pass this.
inline bool isTerminalSafe(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b0 = static_cast<unsigned char>(text[i]);
    if (b0 < 0x80) {
      if ((b0 < 0x20 && b0 != '\t' && b0 != '\n') || b0 == 0x7F) return false;
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t scalar = 0;
    char32_t minimum = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      length = 2, scalar = b0 & 0x1F, minimum = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      length = 3, scalar = b0 & 0x0F, minimum = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      length = 4, scalar = b0 & 0x07, minimum = 0x10000;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      scalar = (scalar << 6) | (b & 0x3F);
    }
    if (scalar < minimum || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
      return false;
    }
    if (scalar >= 0x80 && scalar <= 0x9F) return false;
    i += length;
  }
  return true;
}

// Everything written to file descriptors 1 and 2 while a capture is running,
// so that a target can check that no library printed anything. One file for
// the process, reused by every input.
class StandardStreamCapture {
 public:
  StandardStreamCapture() : file_(std::tmpfile()) {
    if (file_ == nullptr) broken("a capture file can be made");
  }
  ~StandardStreamCapture() { std::fclose(file_); }

  void start() {
    flushAll();
    savedOut_ = ::dup(1);
    savedErr_ = ::dup(2);
    const int fd = ::fileno(file_);
    if (savedOut_ < 0 || savedErr_ < 0 || ::ftruncate(fd, 0) != 0 ||
        ::lseek(fd, 0, SEEK_SET) != 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0) {
      broken("the standard streams can be captured");
    }
  }

  // Restores the streams and returns what was written meanwhile.
  std::string stop() {
    flushAll();
    ::dup2(savedOut_, 1);
    ::dup2(savedErr_, 2);
    ::close(savedOut_);
    ::close(savedErr_);
    const int fd = ::fileno(file_);
    std::string written;
    char buffer[4096];
    if (::lseek(fd, 0, SEEK_SET) != 0) broken("the capture can be read");
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
      written.append(buffer, static_cast<std::size_t>(n));
    }
    return written;
  }

 private:
  static void flushAll() {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
  }

  std::FILE* file_;
  int savedOut_ = -1;
  int savedErr_ = -1;
};

struct RunOutput {
  run::ExitCode code;
  std::string out;
  std::string err;
};

// One run with its output streams in memory. Nothing may reach the process's
// own standard output or error meanwhile: no library prints.
inline RunOutput runOnce(const std::vector<std::string>& args, const run::PdfOpener& opener) {
  static StandardStreamCapture capture;
  std::ostringstream out;
  std::ostringstream err;
  capture.start();
  const run::ExitCode code = run::runVerification(args, opener, out, err);
  const std::string printed = capture.stop();
  if (!printed.empty()) {
    std::fprintf(stderr, "printed during the run: %s\n", printed.c_str());
    broken("nothing reaches the process's standard streams during a run");
  }
  return {code, out.str(), err.str()};
}

// The ways a run may end with a valid command line: a fatal error (one
// "error: " line on the error stream, nothing on the output) or a report
// that carries the verdict its exit code names, and nothing on the error
// stream.
inline void requireValidEnding(const RunOutput& run) {
  require(isTerminalSafe(run.out), "standard output is terminal-safe UTF-8");
  require(isTerminalSafe(run.err), "standard error is terminal-safe UTF-8");
  switch (run.code) {
    case run::ExitCode::kUnreadable: {
      require(run.out.empty(), "nothing on standard output before a fatal error");
      require(run.err.starts_with("error: "), "a fatal error begins with \"error: \"");
      require(run.err.ends_with(".\n"), "a fatal message is a sentence ended by one newline");
      require(run.err.find('\n') == run.err.size() - 1, "a fatal error is one line");
      return;
    }
    case run::ExitCode::kUnaltered:
    case run::ExitCode::kSignerMismatch:
      require(run.out.find("\nVERDICT: UNALTERED") != std::string::npos,
              "exit 0 and 5 print an UNALTERED verdict");
      break;
    case run::ExitCode::kAltered:
      require(run.out.find("\nVERDICT: ALTERED") != std::string::npos,
              "exit 1 prints an ALTERED verdict");
      break;
    case run::ExitCode::kIndeterminate:
      require(run.out.find("\nVERDICT: INDETERMINATE") != std::string::npos,
              "exit 4 prints an INDETERMINATE verdict");
      break;
    case run::ExitCode::kUsage:
      broken("a valid command line is never rejected");
  }
  require(run.err.empty(), "a report leaves standard error empty");
  require(run.out.starts_with("Kavelorne Certificate Verifier\n"),
          "a report starts with its title");
  require(run.out.ends_with("\n"), "every report line ends with a newline");
}

}  // namespace kv::fuzz
