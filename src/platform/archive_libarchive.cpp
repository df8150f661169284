// The archive reader over libarchive, limited to the formats a delivery of
// certificates comes in: ZIP, and tar plain or gzip-compressed. No other
// format or filter is enabled, so a file of another kind is refused rather
// than opened by a decoder nobody asked for.
#include "platform/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <new>

namespace kv::archive {
namespace {

// What the library reads from the file at a time, and the allowance the
// ratio check grants for it: the bytes read ahead for an entry may hold the
// whole of a small one.
constexpr std::size_t kBlock = 64 * 1024;
constexpr std::int64_t kRatioFloor = 1024 * 1024;

struct ArchiveFree {
  void operator()(struct archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<struct archive, ArchiveFree>;

// The library's message on one line: some end in a line feed.
std::string messageOf(struct archive* a) {
  const char* text = archive_error_string(a);
  std::string message = text != nullptr ? text : "the archive library gave no reason";
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  std::replace(message.begin(), message.end(), '\n', ' ');
  return message;
}

// The archive's bytes mapped into memory, read-only. A worker finds its
// entry by walking the headers before it, and libarchive seeks to each one
// and reads a whole block there: from a file that is a block copied per
// header, from the mapping none at all, which keeps an archive's entries as
// cheap as files of a folder. Absent when the file cannot be mapped (too
// large for the address space a worker is given, say).
class Mapping {
 public:
  static std::unique_ptr<Mapping> of(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    void* data = MAP_FAILED;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
      data = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    }
    ::close(fd);
    if (data == MAP_FAILED) return nullptr;
    return std::unique_ptr<Mapping>(new Mapping(data, static_cast<std::size_t>(info.st_size)));
  }
  ~Mapping() { ::munmap(data_, size_); }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  const void* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  Mapping(void* data, std::size_t size) : data_(data), size_(size) {}
  void* data_;
  std::size_t size_;
};

// An archive opened for reading, over its mapping when there is one; the
// mapping outlives the library's handle.
struct Opened {
  std::unique_ptr<Mapping> mapping;
  ArchivePtr archive;
};

// The library turns every header's DOS or Unix time into local time, and
// with TZ unset the C library looks at /etc/localtime again on each call:
// thousands of times for a worker walking to an entry far in. Naming the
// same zone once keeps it loaded. Only processes that read archives (the
// workers and the listing) do this; the zone they use is the one they had.
void keepTimeZoneLoaded() {
  static const bool done = [] {
    if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();
    return true;
  }();
  (void)done;
}

// A handle for a whole archive, or (`oneEntry`) for reading one entry from
// its header on: then ZIP is read as a stream of local headers, and nothing
// is decompressed as a whole.
ArchivePtr newHandle(bool oneEntry = false) {
  keepTimeZoneLoaded();
  ArchivePtr a(archive_read_new());
  if (!a) throw std::bad_alloc();
  if (oneEntry) {
    archive_read_support_format_zip_streamable(a.get());
  } else {
    archive_read_support_format_zip(a.get());
    archive_read_support_filter_gzip(a.get());
  }
  archive_read_support_format_tar(a.get());
  return a;
}

// Absent with the failure when the archive cannot be opened.
std::variant<Opened, Failure> openArchive(const std::string& path) {
  Opened opened;
  opened.archive = newHandle();
  struct archive* a = opened.archive.get();
  opened.mapping = Mapping::of(path);
  const int status = opened.mapping ? archive_read_open_memory2(a, opened.mapping->data(),
                                                                opened.mapping->size(), kBlock)
                                    : archive_read_open_filename(a, path.c_str(), kBlock);
  if (status != ARCHIVE_OK) {
    // The system refusing the file is not the archive's fault; anything
    // else at the start (a gzip stream cut short, no format that fits) is.
    const int error = archive_errno(a);
    const bool system = error == ENOENT || error == EACCES || error == EPERM || error == EISDIR ||
                        error == EIO || error == ENOMEM;
    return Failure{system ? Failure::Kind::kUnreadable : Failure::Kind::kDamaged, messageOf(a)};
  }
  return opened;
}

Entry::Kind kindOf(struct archive_entry* e) {
  if (archive_entry_hardlink(e) != nullptr || archive_entry_symlink(e) != nullptr) {
    return Entry::Kind::kLink;
  }
  switch (archive_entry_filetype(e)) {
    case AE_IFREG:
      return Entry::Kind::kFile;
    case AE_IFDIR:
      return Entry::Kind::kFolder;
    case AE_IFLNK:
      return Entry::Kind::kLink;
    default:
      return Entry::Kind::kOther;
  }
}

Entry entryOf(struct archive_entry* e) {
  Entry entry;
  // The name as stored; the UTF-8 form only when the stored one is absent.
  const char* name = archive_entry_pathname(e);
  if (name == nullptr) name = archive_entry_pathname_utf8(e);
  entry.name = name != nullptr ? name : "";
  entry.kind = kindOf(e);
  if (archive_entry_size_is_set(e)) entry.size = archive_entry_size(e);
  entry.encrypted = archive_entry_is_encrypted(e) != 0;
  return entry;
}

// A header the library could not read ends the reading; a warning (a name
// it could not convert to the locale's encoding, say) does not.
bool headerRead(int status) { return status == ARCHIVE_OK || status == ARCHIVE_WARN; }

std::uint32_t little(const unsigned char* p, int bytes) {
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | p[i];
  return value;
}

// The local header offsets a ZIP's central directory names, ascending;
// absent for anything but a plain ZIP read from its first byte (no ZIP64, no
// comment past the end record, no prefix). Only a cross-check: the library
// reads the archive; this never decides what an entry holds.
std::optional<std::vector<std::int64_t>> directoryOffsets(const Mapping& m) {
  const auto* data = static_cast<const unsigned char*>(m.data());
  const std::size_t size = m.size();
  if (size < 22) return std::nullopt;
  std::size_t end = size - 22;
  const std::size_t lowest = size - 22 > 65535 ? size - 22 - 65535 : 0;
  while (std::memcmp(data + end, "PK\x05\x06", 4) != 0) {
    if (end == lowest) return std::nullopt;
    --end;
  }
  const std::uint32_t count = little(data + end + 10, 2);
  const std::uint32_t start = little(data + end + 16, 4);
  if (little(data + end + 4, 4) != 0 || little(data + end + 8, 2) != count ||
      end + 22 + little(data + end + 20, 2) != size || count == 0xFFFF || start >= end) {
    return std::nullopt;
  }
  std::vector<std::int64_t> offsets;
  std::size_t at = start;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (at + 46 > end || std::memcmp(data + at, "PK\x01\x02", 4) != 0) return std::nullopt;
    const std::uint32_t offset = little(data + at + 42, 4);
    if (offset == 0xFFFFFFFF) return std::nullopt;
    offsets.push_back(offset);
    at += 46 + little(data + at + 28, 2) + little(data + at + 30, 2) + little(data + at + 32, 2);
  }
  if (at != end) return std::nullopt;
  std::sort(offsets.begin(), offsets.end());
  return offsets;
}

// Gives each entry of a ZIP listed from its directory the offset of its
// local header, when a reader started at each offset the directory names,
// in ascending order, finds the entry listed there: the same name and kind
// (and size, where the local header declares one; a streaming writer leaves
// it to a descriptor after the data, and the entry's reader is then held to
// the size the directory declares). Any difference leaves every offset
// unset, and the entries are found as the whole-archive reader finds them.
void addZipOffsets(const Mapping& m, std::vector<Entry>& entries) {
  const std::optional<std::vector<std::int64_t>> expected = directoryOffsets(m);
  if (!expected || expected->size() != entries.size()) return;
  const auto* data = static_cast<const char*>(m.data());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::int64_t at = (*expected)[i];
    if (static_cast<std::uint64_t>(at) >= m.size()) return;
    ArchivePtr a = newHandle(/*oneEntry=*/true);
    struct archive_entry* e = nullptr;
    if (archive_read_open_memory2(a.get(), data + at, m.size() - static_cast<std::size_t>(at),
                                  kBlock) != ARCHIVE_OK ||
        !headerRead(archive_read_next_header(a.get(), &e))) {
      return;
    }
    const Entry local = entryOf(e);
    const Entry& listed = entries[i];
    const bool sizesDiffer = local.size && listed.size && *local.size != *listed.size;
    if (local.name != listed.name || local.kind != listed.kind || sizesDiffer ||
        local.encrypted != listed.encrypted) {
      return;
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i].offset = (*expected)[i];
}

// Entry `index` of the archive open in `a`, chunk by chunk to `sink`.
std::optional<Failure> readEntry(struct archive* a, std::int64_t index, const ReadLimits& limits,
                                 const ChunkSink& sink) {
  struct archive_entry* e = nullptr;
  for (std::int64_t i = 0; i <= index; ++i) {
    const int status = archive_read_next_header(a, &e);
    if (status == ARCHIVE_EOF) return Failure{Failure::Kind::kNoSuchEntry, "no such entry"};
    if (!headerRead(status)) return Failure{Failure::Kind::kDamaged, messageOf(a)};
  }
  if (kindOf(e) != Entry::Kind::kFile) {
    return Failure{Failure::Kind::kNoSuchEntry, "the entry is not a file"};
  }
  if (archive_entry_is_encrypted(e) != 0) {
    return Failure{Failure::Kind::kEncrypted, "the entry is encrypted"};
  }
  const std::int64_t start = archive_filter_bytes(a, -1);
  std::int64_t out = 0;
  auto buffer = std::make_unique<char[]>(kBlock);
  for (;;) {
    const la_ssize_t n = archive_read_data(a, buffer.get(), kBlock);
    if (n == 0) return std::nullopt;
    if (n < 0) return Failure{Failure::Kind::kDamaged, messageOf(a)};
    out += n;
    if (out > limits.maxBytes) return Failure{Failure::Kind::kTooLarge, ""};
    const std::int64_t in = std::max<std::int64_t>(0, archive_filter_bytes(a, -1) - start);
    if (out > kRatioFloor && out / (in + static_cast<std::int64_t>(kBlock)) >= limits.maxRatio) {
      return Failure{Failure::Kind::kTooCompressed, ""};
    }
    if (!sink(std::string_view(buffer.get(), static_cast<std::size_t>(n)))) {
      return Failure{Failure::Kind::kUnreadable, "the entry's bytes could not be kept"};
    }
  }
}

class LibarchiveReader final : public Reader {
 public:
  bool looksLikeArchive(const std::string& path) const override {
    std::ifstream file(path, std::ios::binary);
    std::array<char, 512> head{};
    file.read(head.data(), head.size());
    const std::size_t n = static_cast<std::size_t>(std::max<std::streamsize>(0, file.gcount()));
    const std::string_view bytes(head.data(), n);
    if (bytes.starts_with("PK\x03\x04") || bytes.starts_with("PK\x05\x06")) return true;
    if (bytes.starts_with("\x1f\x8b")) return true;
    return n >= 262 && bytes.substr(257, 5) == "ustar";
  }

  std::variant<std::vector<Entry>, Failure> list(const std::string& path,
                                                 std::int64_t maxEntries) const override {
    auto opened = openArchive(path);
    if (auto* failure = std::get_if<Failure>(&opened)) return *failure;
    struct archive* a = std::get<Opened>(opened).archive.get();
    const Mapping* mapping = std::get<Opened>(opened).mapping.get();
    std::vector<Entry> entries;
    bool complete = false;
    for (;;) {
      struct archive_entry* e = nullptr;
      const int status = archive_read_next_header(a, &e);
      if (status == ARCHIVE_EOF) {
        complete = true;
        break;
      }
      if (!headerRead(status)) return Failure{Failure::Kind::kDamaged, messageOf(a)};
      entries.push_back(entryOf(e));
      // A tar is read header after header: where this one began is where a
      // reader started there finds the same entry, extended headers and all.
      entries.back().offset = archive_read_header_position(a);
      if (static_cast<std::int64_t>(entries.size()) > maxEntries) break;
    }
    const int format = archive_format(a) & ARCHIVE_FORMAT_BASE_MASK;
    const bool uncompressed =
        archive_filter_count(a) == 1 && archive_filter_code(a, 0) == ARCHIVE_FILTER_NONE;
    if (format != ARCHIVE_FORMAT_TAR || !uncompressed || mapping == nullptr) {
      for (Entry& entry : entries) entry.offset = -1;
    }
    if (format == ARCHIVE_FORMAT_ZIP && uncompressed && mapping != nullptr && complete) {
      addZipOffsets(*mapping, entries);
    }
    return entries;
  }

  std::optional<Failure> read(const std::string& path, std::int64_t index, std::int64_t offset,
                              const ReadLimits& limits, const ChunkSink& sink) const override {
    if (offset >= 0) {
      // Straight to the entry's header in the mapped file; a file that has
      // changed since it was listed (shorter, say) is read the long way.
      std::unique_ptr<Mapping> mapping = Mapping::of(path);
      if (mapping && static_cast<std::uint64_t>(offset) < mapping->size()) {
        ArchivePtr a = newHandle(/*oneEntry=*/true);
        const auto* start = static_cast<const char*>(mapping->data()) + offset;
        if (archive_read_open_memory2(a.get(), start, mapping->size() - offset, kBlock) ==
            ARCHIVE_OK) {
          return readEntry(a.get(), 0, limits, sink);
        }
      }
    }
    auto opened = openArchive(path);
    if (auto* failure = std::get_if<Failure>(&opened)) return *failure;
    return readEntry(std::get<Opened>(opened).archive.get(), index, limits, sink);
  }
};

}  // namespace

void startArchiveLibrary() {
  // A ZIP of one deflated entry, read through the whole path once.
  static constexpr unsigned char kZip[] = {
      0x50, 0x4B, 0x03, 0x04, 0x14, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x21, 0x5C, 0x04,
      0xC0, 0xBE, 0xD1, 0x06, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
      0x61, 0x2E, 0x70, 0x64, 0x66, 0x53, 0x0D, 0x70, 0x71, 0x03, 0x00, 0x50, 0x4B, 0x01, 0x02,
      0x14, 0x03, 0x14, 0x00, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x21, 0x5C, 0x04, 0xC0, 0xBE,
      0xD1, 0x06, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x00,
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x01, 0x00, 0x00, 0x00, 0x00, 0x61, 0x2E, 0x70,
      0x64, 0x66, 0x50, 0x4B, 0x05, 0x06, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x33,
      0x00, 0x00, 0x00, 0x29, 0x00, 0x00, 0x00, 0x00, 0x00};
  ArchivePtr a = newHandle();
  if (archive_read_open_memory2(a.get(), kZip, sizeof kZip, kBlock) != ARCHIVE_OK) return;
  (void)readEntry(a.get(), 0, {1024, 1024}, [](std::string_view) { return true; });
  // And the one-entry reader, from the same local header.
  a = newHandle(/*oneEntry=*/true);
  if (archive_read_open_memory2(a.get(), kZip, sizeof kZip, kBlock) != ARCHIVE_OK) return;
  (void)readEntry(a.get(), 0, {1024, 1024}, [](std::string_view) { return true; });
}

const Reader& libarchiveReader() {
  static const LibarchiveReader reader;
  return reader;
}

}  // namespace kv::archive
