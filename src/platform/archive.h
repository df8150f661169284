// Reading ZIP and tar archives (plain or gzip-compressed) without
// extracting them: the entries' names and kinds, and one entry's bytes at a
// time. Every name and byte is the archive maker's: nothing here turns a
// name into a path, follows a link entry or writes a file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kv::archive {

struct Entry {
  enum class Kind { kFile, kFolder, kLink, kOther };
  std::string name;  // as stored: may be absolute, hold "..", any byte but NUL
  Kind kind = Kind::kOther;
  std::optional<std::int64_t> size;  // declared uncompressed size, when the header gives one
  bool encrypted = false;
  // Where the entry's own header starts in the file, when the entry can be
  // read from there alone exactly as from the whole archive (an uncompressed
  // tar; a ZIP whose directory and headers agree); -1 otherwise.
  std::int64_t offset = -1;
};

// Why an archive or an entry could not be read.
struct Failure {
  enum class Kind {
    kUnreadable,     // the file cannot be opened or is no archive this reads
    kDamaged,        // the library stopped on a broken header, a bad checksum, data cut short
    kEncrypted,      // the entry (or its archive) needs a password
    kTooLarge,       // the entry holds more than `maxBytes`
    kTooCompressed,  // the entry expands more than `maxRatio` times
    kNoSuchEntry,    // the archive has fewer entries than asked for, or not a file there
  };
  Kind kind = Kind::kUnreadable;
  std::string detail;  // the library's message, as it gave it (not yet shown())
};

struct ReadLimits {
  std::int64_t maxBytes = 0;  // uncompressed bytes the entry may hold
  // The most its uncompressed bytes may be as a multiple of the archive bytes
  // read for them; judged only past the first MiB, so a small blank page that
  // compresses well is never taken for a bomb.
  std::int64_t maxRatio = 0;
};

// Receives an entry's bytes in order; false stops the reading.
using ChunkSink = std::function<bool(std::string_view chunk)>;

class Reader {
 public:
  virtual ~Reader() = default;
  // Whether the file's first bytes are those of a ZIP, a tar, or a gzip
  // stream (taken for a compressed tar). False when it cannot be read.
  virtual bool looksLikeArchive(const std::string& path) const = 0;
  // Every entry in archive order, at most `maxEntries + 1` of them (one more
  // shows the archive holds too many). Never reads an entry's data.
  virtual std::variant<std::vector<Entry>, Failure> list(const std::string& path,
                                                         std::int64_t maxEntries) const = 0;
  // Hands entry `index` (0-based, in list() order) to `sink`, chunk by
  // chunk, under `limits`; absent when it was read to its end. `offset` is
  // the entry's as list() gave it: with one, the entry is read from there
  // rather than found by reading every header before it. Bytes already
  // handed over before a failure are the caller's to discard.
  virtual std::optional<Failure> read(const std::string& path, std::int64_t index,
                                      std::int64_t offset, const ReadLimits& limits,
                                      const ChunkSink& sink) const = 0;
};

// The reader over libarchive.
const Reader& libarchiveReader();

// Runs the library once, on an archive in memory, so that the processes
// forked afterwards find its functions bound and its state set up.
void startArchiveLibrary();

}  // namespace kv::archive
