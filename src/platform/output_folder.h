// A folder the batch tool writes files in (reports, images), such that every
// file written stays inside it. Implemented over POSIX *at() calls.
#pragma once

#include <memory>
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

  // Writes `bytes` to the file `components` names below the folder
  // (replacing it), creating the folders between. No component is followed
  // through a symbolic link, so nothing lands outside the folder; the
  // caller chooses the names, none of which may be empty, "." or "..".
  // False on any failure.
  bool write(const std::vector<std::string>& components, std::string_view bytes);

 private:
  explicit OutputFolder(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kv::files
