// Archives among the inputs: a ZIP or tar (plain or gzip-compressed) PATH
// becomes one input per certificate entry, each read by its worker straight
// out of the archive into memory. An entry's name is the archive maker's: it
// is only ever shown (as ARCHIVE!/NAME) and hashed, never opened or written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audit/record.h"
#include "platform/archive.h"

namespace kv::audit {

// Bounds against archives built to exhaust the machine ("bombs"); the
// defaults are far beyond any delivery of certificates.
struct ArchiveLimits {
  std::int64_t maxEntryBytes = std::int64_t{256} << 20;  // one entry, uncompressed
  std::int64_t maxTotalBytes = std::int64_t{64} << 30;   // all entries read from one archive
  std::int64_t maxRatio = 200;        // uncompressed bytes per archive byte, per entry
  std::int64_t maxEntries = 1000000;  // entries in one archive
  bool openInner = false;             // also open archives inside an archive (one level)
  int timeoutSeconds = 60;            // for listing one archive
  std::int64_t maxMemoryMb = 2048;    // for listing one archive
};

// What an archive gives the batch: its certificate entries, and a row for
// each entry that is not read (a link, an archive inside it, a limit met).
struct PlannedEntry {
  std::string name;                // entry name; "OUTER!/INNER" for one inside an inner archive
  std::int64_t index = -1;         // entry of the archive, in archive order
  std::int64_t innerIndex = -1;    // entry of the archive inside it; -1 when none
  std::int64_t declaredSize = -1;  // what its header declares; -1 when it declares none
  std::int64_t offset = -1;  // of its header in the archive (index's), when it can be read there
  std::int64_t innerOffset = -1;  // and of the inner entry's in the inner archive
  std::string problem;            // why it is not verified, as the row's error; empty: verify it
};

struct ArchivePlan {
  std::string problem;  // set when the archive as a whole cannot be read: its one row
  std::vector<PlannedEntry> entries;
};

// Lists the archive at `path` under `limits`. Reads the data only of the
// archives inside it, with `limits.openInner`. Never throws but std::bad_alloc.
ArchivePlan planArchive(const std::string& path, const archive::Reader& reader,
                        const ArchiveLimits& limits);

// The same in a child process, so that an archive that crashes or stalls
// the library becomes the archive's error row, not the end of the batch.
ArchivePlan planArchiveInChild(const std::string& path, const archive::Reader& reader,
                               const ArchiveLimits& limits);

// Whether a name ends in ".pdf", in any case.
bool hasPdfName(const std::string& name);

// The error text of a failure to read an entry.
std::string entryProblem(const archive::Failure& failure, const ArchiveLimits& limits);

// Hands the bytes of entry `index` of `archive` (and, with `innerIndex` >= 0,
// of the entry of the archive held there) to `sink`; the row's error when
// they cannot all be read under `limits`. `declaredSize` >= 0 caps it too.
// The offsets, when not -1, let the reader go straight to an entry.
std::optional<std::string> readEntry(const ArchiveEntryAddress& entry,
                                     const archive::Reader& reader, const ArchiveLimits& limits,
                                     const archive::ChunkSink& sink);

}  // namespace kv::audit
