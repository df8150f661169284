// An output the batch tool writes (standard output, --json, --csv, --html)
// whose every write is checked: the first write that fails is kept with the
// system's reason, so the run can name the output and end with an error
// rather than report a success it did not write.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

#include "platform/file_identity.h"

namespace kv::files {

class OutputStream final : public std::ostream {
 public:
  // Writes to the descriptor `fd`, which stays open (standard output).
  static std::unique_ptr<OutputStream> ofDescriptor(int fd);
  // Creates the file at `path`, or empties it, for writing (mode 0666 before
  // the umask; a FIFO or a device is opened as it is). The reason, as the
  // system words it, when it cannot be opened.
  static std::variant<std::unique_ptr<OutputStream>, std::string> create(const std::string& path);

  ~OutputStream() override;
  OutputStream(const OutputStream&) = delete;
  OutputStream& operator=(const OutputStream&) = delete;

  // Writes out what is buffered and returns the reason of the first write
  // that failed so far ("No space left on device"); absent while every byte
  // has been written. After a failure nothing more is written.
  std::optional<std::string> check();
  // check(), then closes a file that create() opened; a failed close (a
  // network file system reports late write errors there) counts as a failed
  // write. Later writes fail.
  std::optional<std::string> close();

  // The regular file the stream writes to, or absent (a terminal, a pipe,
  // a device, or once closed).
  std::optional<FileIdentity> identity() const;

  class Buffer;

 private:
  explicit OutputStream(std::unique_ptr<Buffer> buffer);
  std::unique_ptr<Buffer> buffer_;
};

}  // namespace kv::files
