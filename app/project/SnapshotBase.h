#pragma once

// Recovery snapshots are write-once, so one whose files would be byte for byte
// those of the folder before shares them: each such file is a hard link to the
// earlier one (a copy where the file system refuses links). Removing an old
// snapshot then frees only what no kept snapshot still uses.

#include "core/evidence/MeasurementFolder.h"

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {

// What the folder a snapshot shares with is, and so how its files are known.
enum class SnapshotKind {
    // A snapshot this run wrote: what each measurement file was made from is known.
    written,
    // A snapshot the workspace was recovered from, or the folder an archive was
    // unpacked into when the workspace was opened (its takes in "captures/", its
    // profile "profile.json"). Both are write-once, but nothing is known of
    // how their files were made: one is shared only once it proves to hold,
    // byte for byte, what the snapshot writes.
    recoveredSnapshot,
    openedProject,
};

// The folder the next snapshot shares with: the last snapshot this run
// completed, each measurement file with the digest of what it was made from
// (core::measurementFileSources), or the folder the workspace was read from.
struct SnapshotBase {
    std::filesystem::path folder;  // empty while there is none
    // By folder inside the snapshot: "" the session's measurement, "takes/" + id a take's.
    std::map<std::string, std::vector<core::MeasurementFileSource>> measurements;
    SnapshotKind kind = SnapshotKind::written;
};

// Writes `measurement` into snapshot / relative as core::Persistence::save
// does, except that a file `previous` lists with the same folder, name and
// digest is shared with the previous snapshot (core::shareFile: a link, else
// a copy) instead of being made again, and, from a folder the workspace was
// read from, a file whose counterpart holds the very bytes made is linked
// (linkCounterpart); a file that cannot be shared is written. Records the
// folder in `next`. Throws the writer's errors.
void writeSharedMeasurementFolder(const core::MeasurementSession& measurement, const std::filesystem::path& snapshot,
                                  const std::string& relative, const SnapshotBase& previous, SnapshotBase& next);

// Makes the new path `to` (relative inside its snapshot) a hard link to the
// file of `previous` that stands for it, only when that file holds exactly
// `bytes`. False when no link was made, with `to` as it was.
bool linkCounterpart(const SnapshotBase& previous, const std::filesystem::path& relative,
                     const std::filesystem::path& to, std::string_view bytes) noexcept;

}  // namespace velmora::app
