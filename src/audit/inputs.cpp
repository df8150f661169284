#include "audit/inputs.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <system_error>

#include "outcome/shown.h"

namespace kv::audit {
namespace {

namespace fs = std::filesystem;

bool endsWithPdf(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  std::transform(tail.begin(), tail.end(), tail.begin(), [](char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  });
  return tail == ".pdf";
}

std::string quoted(const std::string& path) { return "'" + outcome::shown(path) + "'"; }

// Appends the certificates below folder `root`; false with `error` set when
// a folder of the tree cannot be read.
bool walkFolder(const std::string& root, const std::string& argument, std::vector<Input>& found,
                InputError& error) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) {
    error.message = "cannot read the folder " + quoted(root) + ": " + ec.message() + ".";
    return false;
  }
  std::vector<Input> inFolder;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code typeError;
    // A link to a file is followed (it is read, never written); a link to a
    // folder is not a regular file and is not descended into.
    if (!entry.is_regular_file(typeError) || typeError) continue;
    const std::string path = entry.path().native();
    if (!endsWithPdf(entry.path().filename().native())) continue;
    inFolder.push_back({path, argument, entry.path().lexically_relative(root).native()});
  }
  if (ec) {
    error.message = "cannot read the folder " +
                    quoted(it == fs::recursive_directory_iterator() ? root : it->path().native()) +
                    ": " + ec.message() + ".";
    return false;
  }
  std::sort(inFolder.begin(), inFolder.end(),
            [](const Input& a, const Input& b) { return a.relativePath < b.relativePath; });
  found.insert(found.end(), inFolder.begin(), inFolder.end());
  return true;
}

bool addPath(const std::string& path, const std::string& argument, bool fromList,
             std::vector<Input>& found, InputError& error) {
  std::error_code ec;
  const fs::file_status status = path.empty() ? fs::file_status() : fs::status(path, ec);
  if (path.empty() || ec || !fs::exists(status)) {
    error.message = (fromList ? "the listed path " : "") + quoted(path) + " does not exist.";
    return false;
  }
  if (fs::is_directory(status)) return walkFolder(path, path, found, error);
  found.push_back({path, argument, fromList ? path : outcome::fileNameOf(path)});
  return true;
}

}  // namespace

std::variant<std::vector<Input>, InputError> collectInputs(const std::vector<std::string>& paths,
                                                           std::istream& list, bool nulSeparated) {
  std::vector<Input> found;
  InputError error;
  for (const std::string& path : paths) {
    if (path != "-") {
      if (!addPath(path, path, false, found, error)) return error;
      continue;
    }
    std::string entry;
    while (std::getline(list, entry, nulSeparated ? '\0' : '\n')) {
      // No path holds a NUL byte: a list that does is one written for -0 (as
      // find -print0 writes it), and read a line at a time it would become
      // one made-up path.
      if (!nulSeparated && entry.find('\0') != std::string::npos) {
        error.message =
            "the list on standard input holds NUL bytes; give -0 for a NUL-separated list.";
        return error;
      }
      if (!nulSeparated && !entry.empty() && entry.back() == '\r') entry.pop_back();
      if (entry.empty()) continue;
      if (!addPath(entry, "-", true, found, error)) return error;
    }
  }
  std::set<std::string> seen;
  std::vector<Input> unique;
  for (Input& input : found) {
    if (seen.insert(input.path).second) unique.push_back(std::move(input));
  }
  return unique;
}

std::uint64_t stableHash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::vector<Input> shardOf(std::vector<Input> inputs, int k, int n) {
  std::vector<Input> kept;
  for (Input& input : inputs) {
    if (stableHash(input.relativePath) % static_cast<std::uint64_t>(n) ==
        static_cast<std::uint64_t>(k - 1)) {
      kept.push_back(std::move(input));
    }
  }
  return kept;
}

}  // namespace kv::audit
