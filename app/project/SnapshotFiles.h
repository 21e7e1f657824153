#pragma once

// Recovery snapshots are write-once, so one whose measurement files would be
// byte for byte those of the snapshot before shares them: each such file is a
// hard link to the earlier one (a copy where the file system refuses links).
// Removing an old snapshot then frees only what no kept snapshot still uses.

#include "core/evidence/MeasurementFolder.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace velmora::app {

// The measurement folders of the last snapshot this run completed, each file
// with the digest of what it was made from (core::measurementFileSources).
struct SnapshotFiles {
    std::filesystem::path folder;  // the snapshot folder; empty while there is none
    // By folder inside the snapshot: "" the session's measurement, "takes/" + id a take's.
    std::map<std::string, std::vector<core::MeasurementFileSource>> measurements;
};

// Writes `measurement` into snapshot / relative as core::Persistence::save
// does, except that a file `previous` lists with the same folder, name and
// digest is shared with the previous snapshot (shareFile) instead of being
// made again; a file that cannot be shared is written. Records the folder in
// `written`. Throws the writer's errors.
void writeSharedMeasurementFolder(const core::MeasurementSession& measurement, const std::filesystem::path& snapshot,
                                  const std::string& relative, const SnapshotFiles& previous, SnapshotFiles& written);

// Puts the regular file `from` (never followed through a link) at the new path
// `to`: a hard link, else a byte copy. False when neither worked, with `to`
// left as it was; an existing file at `to` is never replaced.
bool shareFile(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;

}  // namespace velmora::app
