#pragma once

// Which recovery snapshots stay on disk. Recovery reads only the snapshot
// "latest" names; a few complete ones before it are kept as well, and every
// other "session-" folder goes once a newer snapshot has been published. The
// folder of an autosave that failed goes at once.

#include <juce_core/juce_core.h>

#include <filesystem>
#include <vector>

namespace velmora::app {

// How many complete snapshots stay after each published one.
inline constexpr std::size_t keptRecoverySnapshots = 3;

// The complete snapshots of a recovery root, newest first: its "session-"
// folders (real folders, never links) holding "recovery.json" as a regular
// file, by the time that document was written.
std::vector<std::filesystem::path> completeRecoverySnapshots(const std::filesystem::path& root);

// Called by the one snapshot writer once its snapshot is published: keeps the
// newest complete snapshots (keptRecoverySnapshots; more only when several
// share the boundary's write time) and the one "latest" names, and removes
// every other "session-" folder, those that never became complete included.
// What cannot be removed stays.
void pruneRecoverySnapshots(const juce::File& root) noexcept;

// Called once an autosave failed: removes the snapshot folder it was writing,
// unless that snapshot became complete (only "latest" could not be moved on to
// it), so a failure never removes a complete snapshot. What cannot be removed stays.
void removeFailedRecoverySnapshot(const juce::File& folder) noexcept;

}  // namespace velmora::app
