// The archive reader over libarchive, limited to the formats a delivery of
// certificates comes in: ZIP, and tar plain or gzip-compressed. No other
// format or filter is enabled, so a file of another kind is refused rather
// than opened by a decoder nobody asked for.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <fstream>
#include <memory>
#include <new>

#include "platform/archive.h"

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

// An archive opened for reading; absent with the failure when it cannot be.
std::variant<ArchivePtr, Failure> openArchive(const std::string& path) {
  ArchivePtr a(archive_read_new());
  if (!a) throw std::bad_alloc();
  archive_read_support_format_zip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_filter_gzip(a.get());
  if (archive_read_open_filename(a.get(), path.c_str(), kBlock) != ARCHIVE_OK) {
    // The system refusing the file is not the archive's fault; anything
    // else at the start (a gzip stream cut short, no format that fits) is.
    const int error = archive_errno(a.get());
    const bool system = error == ENOENT || error == EACCES || error == EPERM ||
                        error == EISDIR || error == EIO || error == ENOMEM;
    return Failure{system ? Failure::Kind::kUnreadable : Failure::Kind::kDamaged,
                   messageOf(a.get())};
  }
  return a;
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
    struct archive* a = std::get<ArchivePtr>(opened).get();
    std::vector<Entry> entries;
    for (;;) {
      struct archive_entry* e = nullptr;
      const int status = archive_read_next_header(a, &e);
      if (status == ARCHIVE_EOF) break;
      if (!headerRead(status)) return Failure{Failure::Kind::kDamaged, messageOf(a)};
      entries.push_back(entryOf(e));
      if (static_cast<std::int64_t>(entries.size()) > maxEntries) break;
    }
    return entries;
  }

  std::optional<Failure> read(const std::string& path, std::int64_t index,
                              const ReadLimits& limits, const ChunkSink& sink) const override {
    auto opened = openArchive(path);
    if (auto* failure = std::get_if<Failure>(&opened)) return *failure;
    struct archive* a = std::get<ArchivePtr>(opened).get();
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
};

}  // namespace

const Reader& libarchiveReader() {
  static const LibarchiveReader reader;
  return reader;
}

}  // namespace kv::archive
