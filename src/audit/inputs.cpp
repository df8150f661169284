#include "audit/inputs.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <tuple>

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
bool walkFolder(const std::string& root, const std::string& argument, InputList& found,
                Error& error) {
  std::error_code ec;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec);
  if (ec) {
    error.message = "cannot read the folder " + quoted(root) + ": " + ec.message() + ".";
    return false;
  }
  InputList inFolder;
  for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::directory_entry& entry = *it;
    std::error_code typeError;
    // A link to a file is followed (it is read, never written); a link to a
    // folder is not a regular file and is not descended into.
    if (!entry.is_regular_file(typeError) || typeError) continue;
    const std::string path = entry.path().native();
    if (!endsWithPdf(entry.path().filename().native())) continue;
    inFolder.add({path, argument, entry.path().lexically_relative(root).native()});
  }
  if (ec) {
    error.message = "cannot read the folder " +
                    quoted(it == fs::recursive_directory_iterator() ? root : it->path().native()) +
                    ": " + ec.message() + ".";
    return false;
  }
  std::vector<std::uint32_t> order(inFolder.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
  std::sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return inFolder.relativePathAt(a) < inFolder.relativePathAt(b);
  });
  found.append(inFolder, order);
  return true;
}

// The inputs of the archive at `path`, named below `base` (its relative
// path): each entry's path and relative path are the archive's with "!/" and
// the entry's name after them.
void addArchive(const std::string& path, const std::string& argument, const std::string& base,
                const ArchiveLimits& limits, const archive::Reader& reader, InputList& found) {
  ArchivePlan plan = planArchiveInChild(path, reader, limits);
  if (!plan.problem.empty()) {
    found.add({path, argument, base, ArchiveEntryAddress{path, -1, -1, -1, -1, -1, plan.problem}});
    return;
  }
  for (PlannedEntry& e : plan.entries) {
    found.add({path + "!/" + e.name, argument, base + "!/" + e.name,
               ArchiveEntryAddress{path, e.index, e.innerIndex, e.declaredSize, e.offset,
                                   e.innerOffset, std::move(e.problem)}});
  }
}

struct ArchiveReading {
  const ArchiveLimits& limits;
  const archive::Reader& reader;
};

bool addPath(const std::string& path, const std::string& argument, bool fromList, InputList& found,
             Error& error, const ArchiveReading& archives) {
  std::error_code ec;
  const fs::file_status status = path.empty() ? fs::file_status() : fs::status(path, ec);
  if (path.empty() || ec || !fs::exists(status)) {
    error.message = (fromList ? "the listed path " : "") + quoted(path) + " does not exist.";
    return false;
  }
  if (fs::is_directory(status)) return walkFolder(path, path, found, error);
  const std::string base = fromList ? path : outcome::fileNameOf(path);
  // A file named as a certificate is taken for one without being opened
  // here, so a long list costs no read before work; any other is an archive
  // when its content says so, whatever its name.
  if (fs::is_regular_file(status) && !hasPdfName(path) && archives.reader.looksLikeArchive(path)) {
    addArchive(path, argument, base, archives.limits, archives.reader, found);
    return true;
  }
  found.add({path, argument, base});
  return true;
}

}  // namespace

InputList::Span InputList::store(std::string_view bytes) {
  if (bytes.empty()) return {};
  if (bytes.size() > kChunk) {
    // A path longer than a chunk gets one of its own.
    chunks_.push_back(std::make_unique<char[]>(bytes.size()));
    chunkSizes_.push_back(bytes.size());
    std::copy(bytes.begin(), bytes.end(), chunks_.back().get());
    Span span{static_cast<std::uint32_t>(chunks_.size() - 1), 0,
              static_cast<std::uint32_t>(bytes.size())};
    // The next short path starts a chunk of its own again.
    used_ = kChunk;
    return span;
  }
  if (chunks_.empty() || used_ + bytes.size() > kChunk || chunkSizes_.back() != kChunk) {
    chunks_.push_back(std::make_unique<char[]>(kChunk));
    chunkSizes_.push_back(kChunk);
    used_ = 0;
  }
  std::copy(bytes.begin(), bytes.end(), chunks_.back().get() + used_);
  Span span{static_cast<std::uint32_t>(chunks_.size() - 1), static_cast<std::uint32_t>(used_),
            static_cast<std::uint32_t>(bytes.size())};
  used_ += bytes.size();
  return span;
}

std::string_view InputList::view(const Span& span) const {
  if (span.size == 0) return {};
  return {chunks_[span.chunk].get() + span.offset, span.size};
}

void InputList::add(const Input& input) {
  Entry entry;
  entry.path = store(input.path);
  // The relative path is most often the path's own tail (below a folder) or
  // the path itself (from a list): then it is a view into the path's bytes.
  const std::string_view path = view(entry.path);
  if (path.size() >= input.relativePath.size() &&
      path.substr(path.size() - input.relativePath.size()) == input.relativePath) {
    entry.relativePath = {
        entry.path.chunk,
        entry.path.offset + static_cast<std::uint32_t>(path.size() - input.relativePath.size()),
        static_cast<std::uint32_t>(input.relativePath.size())};
    if (input.relativePath.empty()) entry.relativePath = {};
  } else {
    entry.relativePath = store(input.relativePath);
  }
  auto known = std::find(arguments_.begin(), arguments_.end(), input.argument);
  if (known == arguments_.end()) known = arguments_.insert(arguments_.end(), input.argument);
  entry.argument = static_cast<std::uint32_t>(known - arguments_.begin());
  if (input.entry) {
    addresses_.push_back(*input.entry);
    entry.address = static_cast<std::uint32_t>(addresses_.size());
  }
  entries_.push_back(entry);
}

Input InputList::at(std::size_t i) const {
  const Entry& entry = entries_.at(i);
  Input input{std::string(view(entry.path)), arguments_.at(entry.argument),
              std::string(view(entry.relativePath))};
  if (const ArchiveEntryAddress* address = entryAt(i)) input.entry = *address;
  return input;
}

const ArchiveEntryAddress* InputList::entryAt(std::size_t i) const {
  const Entry& entry = entries_.at(i);
  return entry.address == 0 ? nullptr : &addresses_.at(entry.address - 1);
}

std::string_view InputList::openedPathAt(std::size_t i) const {
  const ArchiveEntryAddress* address = entryAt(i);
  return address != nullptr ? std::string_view(address->archive) : pathAt(i);
}

std::string_view InputList::pathAt(std::size_t i) const { return view(entries_.at(i).path); }

std::string_view InputList::relativePathAt(std::size_t i) const {
  return view(entries_.at(i).relativePath);
}

void InputList::append(const InputList& other, const std::vector<std::uint32_t>& order) {
  for (std::uint32_t i : order) add(other.at(i));
}

std::variant<InputList, Error> collectInputs(const std::vector<std::string>& paths,
                                             std::istream& list, bool nulSeparated,
                                             const ArchiveLimits& archiveLimits,
                                             const archive::Reader& reader) {
  InputList found;
  Error error;
  const ArchiveReading archives{archiveLimits, reader};
  for (const std::string& path : paths) {
    if (path != "-") {
      if (!addPath(path, path, false, found, error, archives)) return error;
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
      if (!addPath(entry, "-", true, found, error, archives)) return error;
    }
  }
  // A path found twice is kept where it was found first. Two entries of one
  // archive may share a name and are both kept: each is a document of the
  // delivery, and one must not hide the other.
  auto key = [&](std::uint32_t i) {
    const ArchiveEntryAddress* entry = found.entryAt(i);
    return std::tuple(found.pathAt(i), entry != nullptr,
                      entry ? std::string_view(entry->archive) : std::string_view(),
                      entry ? entry->index : -1, entry ? entry->innerIndex : -1);
  };
  std::vector<std::uint32_t> byPath(found.size());
  for (std::size_t i = 0; i < byPath.size(); ++i) byPath[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(byPath.begin(), byPath.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return key(a) < key(b); });
  std::vector<bool> repeated(found.size(), false);
  for (std::size_t i = 1; i < byPath.size(); ++i) {
    if (key(byPath[i]) == key(byPath[i - 1])) repeated[byPath[i]] = true;
  }
  found.keepIf([&](std::size_t i) { return !repeated[i]; });
  return found;
}

std::uint64_t stableHash(std::string_view text) {
  std::uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

void keepShard(InputList& inputs, int k, int n) {
  inputs.keepIf([&](std::size_t i) {
    return stableHash(inputs.relativePathAt(i)) % static_cast<std::uint64_t>(n) ==
           static_cast<std::uint64_t>(k - 1);
  });
}

}  // namespace kv::audit
