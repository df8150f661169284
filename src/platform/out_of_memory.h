// The clean ending for a run that runs out of memory inside a library, and
// the silence the libraries are kept in while they work.
//
// Poppler's allocator prints its own "Out of memory" and aborts, and a failed
// allocation can surface as an exception deep inside a library. Neither may
// reach the user as a crash or as a library's text: the run ends with one line
// on the standard error it started with, and a chosen exit code.
#pragma once

#include <string>

namespace kv::platform {

// From now on, an abort, an exception that nothing catches, and an allocation
// failure a binding reports through endOutOfMemory all end the process the
// same way: `line` (written as given, so it carries its own "error: " and
// newline) on the standard error the process had when this was first called,
// then exit status `exitCode`. Nothing is flushed or unwound first. A later
// call replaces the line and the code. Without a call, the line is
// "error: ran out of memory.\n" and the code 3.
void armOutOfMemoryEnding(std::string line, int exitCode);

// The same ending with the default line and code, installed without
// allocating anything, so that it may run before main: from the executable's
// pre-initialisers, ahead of every shared library's static initialisers
// (tesseract's allocate, poppler's print "Out of memory" before they abort).
// Until startOfMain, file descriptor 2 points at /dev/null, so that what the
// libraries print as they start reaches nobody; the ending still writes to
// the real standard error.
void installOutOfMemoryEnding();

// Puts back the standard error that installOutOfMemoryEnding set aside.
void startOfMain();

// Ends the process as armOutOfMemoryEnding says. Safe to call with any
// standard error redirection in force.
[[noreturn]] void endOutOfMemory();

// For the rest of this process's life, nothing written to standard error
// reaches anyone: file descriptor 2 and the copy of the real standard error
// that QuietStandardError puts back both point at /dev/null. For a worker,
// whose result travels over a pipe and whose libraries (poppler, libjpeg,
// tesseract) would otherwise print their warnings on the user's terminal.
void dropStandardError();

// While one of these lives, file descriptor 2 points at /dev/null, so nothing
// a library writes to standard error reaches the user; the destructor puts
// the real standard error back. Not to be nested; the run's own messages are
// written only outside of one.
class QuietStandardError {
 public:
  QuietStandardError();
  ~QuietStandardError();
  QuietStandardError(const QuietStandardError&) = delete;
  QuietStandardError& operator=(const QuietStandardError&) = delete;

 private:
  bool redirected_ = false;
};

}  // namespace kv::platform
