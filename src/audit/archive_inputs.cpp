/*
 * Turns one archive into a plan of rows and, given the address of an entry, streams that entry's
 * bytes to a sink. Planning lists the archive, filters and bounds its entries by their declared
 * sizes, and calls itself once more for an inner archive, which it first copies into memory
 * through readEntry. The child variant runs the same planning behind a process boundary, so the
 * plan travels back as length-prefixed fields that encodePlan and decodePlan must write and read
 * in the same order. Both paths report trouble as text that continues a sentence about the entry
 * or archive, not as exceptions.
 */
#include "audit/archive_inputs.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <string_view>

#include "outcome/shown.h"
#include "platform/memory_file.h"
#include "platform/process.h"

namespace kv::audit {
namespace {

using archive::Entry;
using archive::Failure;

// Only `name` is folded, so `tail` must be given in lower case. The folding covers ASCII letters
// alone and does not depend on the locale: "A.PDF" matches ".pdf". The size check keeps the
// iterator below from starting before the name.
bool endsWithFolded(const std::string& name, std::string_view tail) {
  if (name.size() < tail.size()) return false;
  return std::equal(tail.begin(), tail.end(), name.end() - static_cast<std::ptrdiff_t>(tail.size()),
                    [](char t, char c) {
                      return t == ((c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
                    });
}

bool hasArchiveName(const std::string& name) {
  return endsWithFolded(name, ".zip") || endsWithFolded(name, ".tar") ||
         endsWithFolded(name, ".tgz") || endsWithFolded(name, ".tar.gz");
}

// The shift divides by 1048576 and drops the remainder: 256 << 20 bytes give "256 MB", one and a
// half times 1048576 gives "1 MB".
std::string megabytes(std::int64_t bytes) { return std::to_string(bytes >> 20) + " MB"; }

std::string archiveProblem(const Failure& failure) {
  const std::string detail = outcome::shown(failure.detail);
  switch (failure.kind) {
    case Failure::Kind::kEncrypted:
      return "is an encrypted archive; its entries are not read";
    case Failure::Kind::kDamaged:
      return "is a damaged archive (" + detail + "); its entries are not read";
    default:
      return "cannot be read as an archive (" + detail + ")";
  }
}

std::string pastTotal(const ArchiveLimits& limits) {
  return "would take the archive past " + megabytes(limits.maxTotalBytes) +
         " uncompressed (--archive-max-total); it and the entries after it are not read";
}

// One archive's entries into `plan`, those of an archive inside it named
// after `outer` (its entry) and numbered below `outerIndex`. `total` counts
// the uncompressed bytes every entry read so far would take.
void planInto(const std::string& path, const archive::Reader& reader, const ArchiveLimits& limits,
              const PlannedEntry* outer, std::int64_t& total, ArchivePlan& plan) {
  auto listed = reader.list(path, limits.maxEntries);
  // A failure of the outermost archive is the plan's own problem. One of an inner archive becomes
  // a single row copied from its entry, so the rows already planned around it stay.
  auto whole = [&](std::string problem) {
    if (outer == nullptr) {
      plan.problem = std::move(problem);
    } else {
      PlannedEntry row = *outer;
      row.problem = std::move(problem);
      plan.entries.push_back(std::move(row));
    }
  };
  if (auto* failure = std::get_if<Failure>(&listed)) return whole(archiveProblem(*failure));
  const std::vector<Entry>& entries = std::get<std::vector<Entry>>(listed);
  // A password-protected archive is refused whole: reading the entries that
  // happen to be in the clear would pass off part of a delivery as all of it.
  if (std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.encrypted; })) {
    return whole(archiveProblem({Failure::Kind::kEncrypted, ""}));
  }
  // `i` also counts the entries skipped below, as the indexes kept in a row are positions in the
  // listing, not among the planned rows.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& entry = entries[i];
    PlannedEntry row;
    // The index and offset pairs follow the same rule: the first locates an entry of the outer
    // archive, the second one of the inner. Entry 2, "x.pdf", of an inner archive "a.zip" at index
    // 4 gets the name "a.zip!/x.pdf", index 4 and innerIndex 2; at the top level it would have
    // index 2 and innerIndex -1.
    row.name = outer ? outer->name + "!/" + entry.name : entry.name;
    row.index = outer ? outer->index : static_cast<std::int64_t>(i);
    row.innerIndex = outer ? static_cast<std::int64_t>(i) : -1;
    row.declaredSize = entry.size.value_or(-1);
    row.offset = outer ? outer->offset : entry.offset;
    row.innerOffset = outer ? entry.offset : -1;
    // With a limit of 3, the entry at index 3 is the fourth: it gets this row whatever its kind or
    // name, and the loop ends.
    if (static_cast<std::int64_t>(i) >= limits.maxEntries) {
      row.problem = "is past the limit of " + std::to_string(limits.maxEntries) +
                    " entries (--archive-max-entries); it and the entries after it are not read";
      plan.entries.push_back(std::move(row));
      return;
    }
    const bool pdf = hasPdfName(entry.name);
    if (entry.kind == Entry::Kind::kLink) {
      if (!pdf) continue;
      // A link names another entry or a file of the reading machine; either
      // way its target is not what the archive delivers under this name.
      row.problem = "is a link; links in an archive are not followed";
      plan.entries.push_back(std::move(row));
      continue;
    }
    // Folders and files of other kinds leave no row at all, and neither do links without a PDF
    // name above.
    if (entry.kind != Entry::Kind::kFile || (!pdf && !hasArchiveName(entry.name))) continue;
    // An entry that declares no size is counted at the most it may take. With the default limits
    // each such entry uses 256 MB of the 64 GB total, so 256 of them fit and the next is refused.
    const std::int64_t declared = entry.size.value_or(limits.maxEntryBytes);
    if (declared > limits.maxEntryBytes) {
      row.problem = entryProblem({Failure::Kind::kTooLarge, ""}, limits);
      plan.entries.push_back(std::move(row));
      continue;
    }
    // Compared with what is left of the total, so `total` never passes maxTotalBytes and the sum
    // is not formed before it is known to fit.
    if (declared > limits.maxTotalBytes - total) {
      row.problem = pastTotal(limits);
      plan.entries.push_back(std::move(row));
      return;
    }
    total += declared;
    if (pdf) {
      plan.entries.push_back(std::move(row));
      continue;
    }
    if (!limits.openInner) {
      row.problem = "is an archive inside the archive; not opened (--archive-inner opens it)";
      plan.entries.push_back(std::move(row));
      continue;
    }
    // This check bounds the recursion: planInto runs at most one level below the outermost
    // archive.
    if (outer != nullptr) {
      row.problem = "is an archive inside an inner archive; not opened";
      plan.entries.push_back(std::move(row));
      continue;
    }
    std::unique_ptr<files::MemoryFile> inner = files::MemoryFile::create();
    if (!inner) {
      row.problem = "could not be read into memory";
      plan.entries.push_back(std::move(row));
      continue;
    }
    // The address has innerIndex -1 because the inner archive is itself a plain entry of `path`
    // here. Its bytes are thus held to the same size, ratio and declared-length rules as a PDF's.
    if (std::optional<std::string> problem = readEntry(
            ArchiveEntryAddress{path, row.index, -1, row.declaredSize, row.offset, -1, ""}, reader,
            limits, [&](std::string_view chunk) { return inner->append(chunk); })) {
      row.problem = *problem;
      plan.entries.push_back(std::move(row));
      continue;
    }
    // `row` serves as the inner entries' outer and gets no row of its own unless the inner archive
    // fails as a whole. `total` is shared, so inner entries draw on the same allowance. The memory
    // file lives only until this call returns; the plan keeps indexes and offsets, not its path,
    // and readEntry builds the copy anew.
    planInto(inner->path(), reader, limits, &row, total, plan);
  }
}

// The plan as bytes for the pipe from the child: names may hold any byte.
void putField(std::string& out, const std::string& bytes) {
  // The length comes first, so the bytes need no escaping: "a:b" becomes "3:a:b" and an empty
  // field "0:".
  out += std::to_string(bytes.size());
  out += ':';
  out += bytes;
}

// The plan's problem comes first, then seven fields for each entry: five numbers, the name, the
// problem. No count of entries is written, as decodePlan reads until the bytes run out. A new
// field must be added to both functions at the same place.
std::string encodePlan(const ArchivePlan& plan) {
  std::string out;
  putField(out, plan.problem);
  for (const PlannedEntry& e : plan.entries) {
    for (std::int64_t n : {e.index, e.innerIndex, e.declaredSize, e.offset, e.innerOffset}) {
      putField(out, std::to_string(n));
    }
    putField(out, e.name);
    putField(out, e.problem);
  }
  return out;
}

// Takes one field off the front of `in`, which moves on only on success: "3:a:b0:" yields "a:b"
// and leaves "0:".
std::optional<std::string> takeField(std::string_view& in) {
  const std::size_t colon = in.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::size_t size = 0;
  const auto [end, error] = std::from_chars(in.data(), in.data() + colon, size);
  // The number must fill everything before the colon, and the size is checked against the bytes
  // that remain, so a cut-off field is refused instead of being returned short.
  if (error != std::errc() || end != in.data() + colon || size > in.size() - colon - 1) {
    return std::nullopt;
  }
  std::string field(in.substr(colon + 1, size));
  in.remove_prefix(colon + 1 + size);
  return field;
}

// The whole field must be one number; a minus sign is accepted, since -1 stands for "none" in
// several of the fields.
std::optional<std::int64_t> takeNumber(std::string_view& in) {
  std::optional<std::string> field = takeField(in);
  if (!field) return std::nullopt;
  std::int64_t n = 0;
  const auto [end, error] = std::from_chars(field->data(), field->data() + field->size(), n);
  if (error != std::errc() || end != field->data() + field->size()) return std::nullopt;
  return n;
}

// Even a plan without entries encodes as "0:", so empty input is refused and not taken for an
// archive with nothing in it.
std::optional<ArchivePlan> decodePlan(std::string_view in) {
  ArchivePlan plan;
  std::optional<std::string> problem = takeField(in);
  if (!problem) return std::nullopt;
  plan.problem = std::move(*problem);
  while (!in.empty()) {
    PlannedEntry e;
    // These initialisers run from left to right, which is what matches them to the order
    // encodePlan wrote; reordering them would swap fields without any error.
    std::optional<std::int64_t> index = takeNumber(in), inner = takeNumber(in),
                                declared = takeNumber(in), offset = takeNumber(in),
                                innerOffset = takeNumber(in);
    std::optional<std::string> name = takeField(in);
    std::optional<std::string> entryProblem = takeField(in);
    // One bad field rejects the whole plan, as a shortened list of entries would look like a
    // complete one.
    if (!index || !inner || !declared || !offset || !innerOffset || !name || !entryProblem) {
      return std::nullopt;
    }
    // The braces follow the member order of PlannedEntry, where the name comes first, unlike in
    // the encoded form.
    plan.entries.push_back({std::move(*name), *index, *inner, *declared, *offset, *innerOffset,
                            std::move(*entryProblem)});
  }
  return plan;
}

}  // namespace

bool hasPdfName(const std::string& name) { return endsWithFolded(name, ".pdf"); }

// The kTooLarge text names the general limit per entry, so readEntry words the case of a lower,
// declared cap itself.
std::string entryProblem(const Failure& failure, const ArchiveLimits& limits) {
  switch (failure.kind) {
    case Failure::Kind::kTooLarge:
      return "is larger than " + megabytes(limits.maxEntryBytes) +
             " uncompressed (--archive-max-entry-size)";
    case Failure::Kind::kTooCompressed:
      return "expands more than " + std::to_string(limits.maxRatio) +
             " times (--archive-max-ratio)";
    case Failure::Kind::kEncrypted:
      return "is encrypted";
    case Failure::Kind::kDamaged:
      return "is damaged in the archive (" + outcome::shown(failure.detail) + ")";
    case Failure::Kind::kNoSuchEntry:
      return "is no longer in the archive as it was listed";
    case Failure::Kind::kUnreadable:
      break;
  }
  return "cannot be read from the archive (" + outcome::shown(failure.detail) + ")";
}

// No value means success. A problem may be found only after chunks have gone to `sink`, so a
// caller must discard what it received when one is returned.
std::optional<std::string> readEntry(const ArchiveEntryAddress& entry,
                                     const archive::Reader& reader, const ArchiveLimits& limits,
                                     const archive::ChunkSink& sink) {
  archive::ReadLimits readLimits{limits.maxEntryBytes, limits.maxRatio};
  std::unique_ptr<files::MemoryFile> inner;
  // The inner archive is copied under the general limits, before the cap below is set:
  // declaredSize belongs to the final entry, not to the archive that holds it.
  if (entry.innerIndex >= 0) {
    inner = files::MemoryFile::create();
    if (!inner) return "could not be read into memory";
    if (std::optional<Failure> failure =
            reader.read(entry.archive, entry.index, entry.offset, readLimits,
                        [&](std::string_view chunk) { return inner->append(chunk); })) {
      return entryProblem(*failure, limits);
    }
  }
  // An entry that holds more than its header declared would take the
  // archive's total past what was counted for it.
  const bool capped = entry.declaredSize >= 0 && entry.declaredSize < readLimits.maxBytes;
  // With 1000 bytes declared, the reader is limited to 1000 instead of maxEntryBytes. A declared
  // size equal to or above the general limit leaves that limit in force.
  if (capped) readLimits.maxBytes = entry.declaredSize;
  // Fewer bytes than declared is no whole entry either: read from its own
  // header, an entry whose length its data must tell would end wherever a
  // forged marker inside it says, short of what any unzip tool gives.
  std::int64_t read = 0;
  // Counts only the final entry's bytes; those of an inner archive went straight to its memory
  // file.
  const archive::ChunkSink counted = [&](std::string_view chunk) {
    read += static_cast<std::int64_t>(chunk.size());
    return sink(chunk);
  };
  std::optional<Failure> failure =
      inner ? reader.read(inner->path(), entry.innerIndex, entry.innerOffset, readLimits, counted)
            : reader.read(entry.archive, entry.index, entry.offset, readLimits, counted);
  // A declared 1000 with 900 read ends here. A failure keeps its own reason, and an entry without
  // a declared size has nothing to compare with.
  if (!failure && entry.declaredSize >= 0 && read != entry.declaredSize) {
    return "holds " + std::to_string(read) + " bytes, not the " +
           std::to_string(entry.declaredSize) + " its header declares";
  }
  if (!failure) return std::nullopt;
  // `capped` tells which limit was met: the header's own figure or maxEntryBytes.
  if (failure->kind == Failure::Kind::kTooLarge && capped) {
    return "holds more than the " + std::to_string(entry.declaredSize) +
           " bytes its header declares";
  }
  return entryProblem(*failure, limits);
}

ArchivePlan planArchive(const std::string& path, const archive::Reader& reader,
                        const ArchiveLimits& limits) {
  ArchivePlan plan;
  std::int64_t total = 0;
  planInto(path, reader, limits, nullptr, total, plan);
  return plan;
}

ArchivePlan planArchiveInChild(const std::string& path, const archive::Reader& reader,
                               const ArchiveLimits& limits) {
  process::ChildLimits childLimits;
  childLimits.timeoutSeconds = limits.timeoutSeconds;
  // Widened before the shift, so that megabytes become bytes in 64 bits: 2048 gives 2147483648.
  // Where the platform cannot limit address space, 0 is passed.
  childLimits.addressSpaceBytes =
      process::canLimitAddressSpace() ? static_cast<std::uint64_t>(limits.maxMemoryMb) << 20 : 0;
  ArchivePlan plan;
  process::runInChildren(
      1, 1, childLimits,
      [&](const process::Job&) { return encodePlan(planArchive(path, reader, limits)); },
      [&](std::size_t, process::ChildEnd end) {
        using How = process::ChildEnd::How;
        // Stays empty both when the child did not finish and when its output does not decode;
        // either way the plan gets a problem and no entries.
        std::optional<ArchivePlan> decoded;
        if (end.how == How::kFinished) decoded = decodePlan(end.output);
        if (decoded) {
          plan = std::move(*decoded);
          return;
        }
        std::string why;
        switch (end.how) {
          case How::kTimedOut:
            why = "exceeded the time limit of " + std::to_string(limits.timeoutSeconds) + " s";
            break;
          case How::kOutOfMemory:
            why = "exceeded the memory limit of " + std::to_string(limits.maxMemoryMb) + " MB";
            break;
          case How::kSignalled:
            why = "crashed (signal " + std::to_string(end.code) + ")";
            break;
          // Also reached by a child that finished but whose output decodePlan refused.
          default:
            why = "ended without a result";
        }
        plan.problem = "could not be listed as an archive: its reading " + why;
      });
  return plan;
}

}  // namespace kv::audit
