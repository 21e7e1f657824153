#pragma once

// Writing a project archive fast: every entry is deflated (zlib, level 6, a
// raw stream as any ZIP writer stores it) on worker threads, a large one in
// parts on several threads at once, or copied still compressed from the
// archive the save started from or from the stream deflated while the save
// wrote the file (DeflatedAhead.h); the container is written in entry order
// (ZipContainer), with Zip64 fields where sizes, offsets or the number of
// entries need them.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/project/SourceArchive.h"
#include "app/project/FileNotes.h"
#include "core/files/UniqueFd.h"

namespace velmora::app {

// One entry of an archive and where its bytes come from.
struct ArchiveEntrySource {
    std::string name;
    std::filesystem::path file{};  // the bytes of this file (never through a link) ...
    std::string bytes{};         // ... or, when file is empty, these
    std::string sha256{};        // with a file: its digest when it was planned, proved again while it is packed (unless noted)
    std::uint64_t size = 0;      // with a file: its size when it was planned
    std::time_t modified = 0;    // the entry's time
    // With a file this save wrote and noted: the note, whose CRC-32 and file
    // status are proved while it is packed instead of hashing it again.
    std::optional<FileNote> note{};
    // An entry of the source archive holding this content: its compressed
    // bytes are copied as they stand, with its CRC-32 and sizes, and the file
    // is not read (see SourceArchive.h for why that is sound).
    std::optional<CopiedEntry> copied{};
    // With a noted file: the deflate stream of the bytes it was written
    // from, taken while it holds the note's size and CRC-32 and the file is
    // still the one noted; else the file is deflated as any other.
    std::optional<DeflatingAhead> deflated{};
};

// An entry larger than this is deflated in parts of this size on several
// threads at once, each part primed with the 32 KiB before it and the parts
// joined into one deflate stream.
inline constexpr std::uint64_t deflatePartBytes = 1u << 18;

// Writes a new file at `path` (nothing may be there yet) holding the entries
// in order. Compressed entries waiting for their turn keep at most
// `bufferedBytes` in memory together; beyond that an entry waits in an
// unnamed temporary file in the folder of `path`. Throws runtime_error "Could
// not write Tavuno project." when the file cannot be created or a source
// cannot be read or no longer has its planned digest and size (for a noted
// file: its noted size, CRC-32 and status) or a copied entry cannot be read
// whole, and "Could not finish Tavuno project." when a source refuses; a
// write the disk refuses throws core::FileError with the system's reason
// ("Could not finish Tavuno project: No space left on device").
// Nothing is synced here: the replacement that publishes the file syncs it.
// What was written stays for the caller to remove.
void writeArchive(const std::filesystem::path& path, const std::vector<ArchiveEntrySource>& entries,
                  std::uint64_t bufferedBytes);
// The same into a new file already created for writing (FileReplacement::create:
// never more open than the file it replaces while it is written), its
// unnamed spill files in `folder`.
void writeArchive(core::UniqueFd file, const std::filesystem::path& folder,
                  const std::vector<ArchiveEntrySource>& entries, std::uint64_t bufferedBytes);

// The DOS date (high 16 bits) and time (low 16 bits, seconds halved) of a
// moment in local time, as ZIP entries carry it; moments before 1980 or after
// 2107 take the nearest one the format can express.
std::uint32_t dosDateTime(std::time_t moment);

}  // namespace velmora::app
