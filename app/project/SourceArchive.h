#pragma once

// The archive a workspace came from (opened, or saved earlier in this run),
// from which a later save copies the compressed objects it holds instead of
// deflating their files again.
//
// Why a copied object is sound without inflating it: every object the
// archive's manifest names was proved when the archive was read (unpacked:
// its CRC-32 and its SHA-256 against its name) or when it was written (its
// file hashed, or its noted CRC-32 proved, while it was deflated). Its bytes
// are taken only while the file is still the one recorded then, untouched
// (core::untouched: the change time too, which no tool can set back),
// opened never through a link, and only an entry the
// manifest names, whose own header agrees with the directory in name,
// method, CRC-32 and sizes. The object then goes into the new archive under
// the digest the save computed from the folder's file, with the same size
// and, when the save noted the file's CRC-32, the same CRC-32. Anything else
// is deflated afresh.

#include "app/project/ArchiveDigest.h"
#include "app/project/ArchiveReader.h"
#include "core/files/FileIdentity.h"
#include "core/files/UniqueFd.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace velmora::app {

// An archive as it stood when it was read or written: the file, and the
// digest of its bytes where they were read whole, so that a later save can
// tell a newer copy from a change of metadata.
struct SourceArchive {
    std::filesystem::path path;
    core::FileIdentity file;
    ArchiveDigest digest{};
};

// The regular file at path as it stands now, never through a link; empty otherwise.
std::optional<SourceArchive> sourceArchiveAt(const std::filesystem::path& path);
// The file of an open descriptor, known by path.
std::optional<SourceArchive> sourceArchiveOf(const std::filesystem::path& path, int fd);

// An object's entry to copy, valid while the ReusableObjects it came from lives.
struct CopiedEntry {
    const ZipArchiveReader* from = nullptr;
    ZipEntryData data;
};

// The objects of a source archive that a save may copy.
class ReusableObjects {
public:
    // Offers nothing without a source, or when it is no longer the file
    // recorded or does not read as a whole project (its manifest, and an
    // entry of the right size for each object it names).
    explicit ReusableObjects(const std::optional<SourceArchive>& source);

    // The deflated entry "objects/" + sha256 of this size (and CRC-32, when
    // known), its own header agreeing with the directory; empty otherwise.
    std::optional<CopiedEntry> find(const std::string& sha256, std::uint64_t size,
                                    std::optional<std::uint32_t> crc32) const;

    // True while the file read from is still the one recorded, as it was when
    // its objects were offered: nothing wrote into it since (its change time
    // moves with every write, and no tool can set it back). Copies count only
    // when this holds after them.
    bool unchanged() const;

private:
    std::optional<SourceArchive> recorded_;
    core::UniqueFd held_;  // the file read from, whatever the path names now
    std::optional<ZipArchiveReader> zip_;
    std::map<std::string, ZipArchiveReader::Entry, std::less<>> objects_;
};

// A source archive the save has just replaced is freed by the system when
// its last reader closes, which for a large project takes as long as a
// good part of the save; it is closed off the save's path.
void closeInBackground(std::unique_ptr<ReusableObjects> objects) noexcept;

}  // namespace velmora::app
