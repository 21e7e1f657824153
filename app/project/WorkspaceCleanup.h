#pragma once

// Save staging folders ("save-") and unpacked archives ("document-") in the
// "Workspaces" folder are copies of projects whose archives the user keeps.
// Each stays only while something may still need it: the workspace reads it
// or a later save will copy it, or a recovery snapshot would give it back.

#include <juce_core/juce_core.h>

#include <filesystem>
#include <vector>

namespace velmora::app {

// Removes every "save-" and "document-" folder of `workspaces` that is not
// named, itself or a folder inside it, by `inUse` (the workspace's folders:
// its session's source, its takes' sources, the take review's folder) or by
// a complete recovery snapshot of `recoveryRoot` (recoverySnapshotSources).
// Only real folders are removed, never through a link. When a snapshot's
// document cannot be read, nothing is removed: what it names is unknown.
void removeUnusedWorkspaces(const std::filesystem::path& workspaces, const juce::File& recoveryRoot,
                            const std::vector<std::filesystem::path>& inUse) noexcept;

}  // namespace velmora::app
