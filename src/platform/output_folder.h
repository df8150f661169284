// A folder the batch tool writes files in (reports, images), such that every
// file written stays inside it. Implemented over POSIX *at() calls.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kv::files {

class OutputFolder {
 public:
  // Creates `path` when it is missing (its parent must exist) and opens it.
  // The reason, as the system words it, when it cannot be created or
  // opened, is not a folder, or cannot be written in.
  static std::variant<std::unique_ptr<OutputFolder>, std::string> open(const std::string& path);
  ~OutputFolder();
  OutputFolder(const OutputFolder&) = delete;
  OutputFolder& operator=(const OutputFolder&) = delete;

  // Writes `bytes` as the file `components` names below the folder,
  // creating the folders between. The file is created new under a temporary
  // name beside it (mode 0644 before the umask) and renamed into place, so
  // nothing is ever written through a name that was there before: a file, a
  // hard link to a file elsewhere, a FIFO, a device or a symbolic link of
  // that name is replaced, never opened, and a reader never sees half a file.
  // No folder component is followed through a symbolic link, so nothing lands
  // outside the folder; the caller chooses the names, none of which may be
  // empty, "." or "..". The reason, as the system words it, on any failure
  // (then no temporary file is left behind); absent on success.
  std::optional<std::string> write(const std::vector<std::string>& components,
                                   std::string_view bytes);

 private:
  explicit OutputFolder(int fd) : fd_(fd) {}
  int fd_ = -1;
  unsigned long nextTemporary_ = 0;
};

}  // namespace kv::files
