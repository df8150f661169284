// The files of a batch: PATH arguments expanded into certificates, and the
// shard of them this run keeps.
#pragma once

#include <cstdint>
#include <deque>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "audit/archive_inputs.h"
#include "audit/error.h"
#include "audit/record.h"
#include "platform/archive.h"

namespace kv::audit {


// The files of a batch in order, kept compact: their bytes back to back in
// chunks that never move, and per file a small fixed entry, so a list of a
// million paths costs the parent about their bytes and 32 more each (a
// vector of Input would cost several times that, and twice again while it
// grows).
class InputList {
 public:
  void add(const Input& input);
  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  Input at(std::size_t i) const;  // i < size()
  std::string_view pathAt(std::size_t i) const;
  std::string_view relativePathAt(std::size_t i) const;
  // Where the bytes of an archive's entry are; null for a file of its own.
  const ArchiveEntryAddress* entryAt(std::size_t i) const;
  // The file that is opened to read input i: the archive for an entry.
  std::string_view openedPathAt(std::size_t i) const;

  // Keeps the files for which `keep(i)` is true, in order; the bytes of the
  // others stay until the list goes.
  template <typename Keep>
  void keepIf(Keep keep) {
    std::deque<Entry> kept;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (keep(i)) kept.push_back(entries_[i]);
    }
    entries_ = std::move(kept);
  }
  // Appends the files of `other` in the order of `order` (indices into it).
  void append(const InputList& other, const std::vector<std::uint32_t>& order);

 private:
  struct Span {
    std::uint32_t chunk = 0, offset = 0, size = 0;
  };
  struct Entry {
    Span path, relativePath;
    std::uint32_t argument = 0;  // into arguments_
    std::uint32_t address = 0;   // 1 + into addresses_; 0 for a file of its own
  };
  Span store(std::string_view bytes);
  std::string_view view(const Span& span) const;

  static constexpr std::size_t kChunk = std::size_t{1} << 16;
  std::vector<std::unique_ptr<char[]>> chunks_;
  std::vector<std::size_t> chunkSizes_;
  std::size_t used_ = 0;                // of the last chunk
  std::vector<std::string> arguments_;  // the PATH arguments, each once
  std::vector<ArchiveEntryAddress> addresses_;
  std::deque<Entry> entries_;
};

// A PATH (or a listed path) that is a regular file not named *.pdf whose
// first bytes are those of a ZIP, a tar or a gzip stream is an archive: it
// is listed by `reader` in a child process under `archiveLimits`, and each
// of its entries named *.pdf becomes an input ARCHIVE!/NAME, in archive
// order, with a row of its own for every entry not read (see
// archive_inputs.h); one that cannot be listed is one row naming it.
// Each PATH that is a folder is searched recursively for regular files whose
// name ends in ".pdf" in any case; symbolic links to folders are not followed,
// so a link cannot make the walk loop or leave the tree. Any other PATH is
// taken as a certificate as it is (a non-PDF file becomes a row that says
// so). "-" reads paths from `list` (lines, or NUL-separated when
// `nulSeparated`), each taken as a PATH of its own. Within a folder, files
// come in byte order of their relative paths; a path found twice is kept
// once. An error for a PATH that does not exist, a folder (or subfolder)
// that cannot be read, and a list of lines that holds a NUL byte.
std::variant<InputList, Error> collectInputs(
    const std::vector<std::string>& paths, std::istream& list, bool nulSeparated,
    const ArchiveLimits& archiveLimits = {},
    const archive::Reader& reader = archive::libarchiveReader());

// A stable 64-bit hash (FNV-1a) of the bytes of `text`.
std::uint64_t stableHash(std::string_view text);

// The inputs of part `k` of `n` (1 <= k <= n), chosen by the hash of the
// relative path, so the same file lands in the same part on every machine.
void keepShard(InputList& inputs, int k, int n);

}  // namespace kv::audit
