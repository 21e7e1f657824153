/*
 * Gathers the folders still in use, then lists the candidates on disk, and deletes the ones left
 * over once the listing has ended. Both sides of the comparison are resolved paths, so a folder
 * reached through a link still matches its name. Anything thrown before the deletions begin leaves
 * every folder in place.
 */
#include "app/project/WorkspaceCleanup.h"

#include "app/project/FilePaths.h"
#include "app/project/ProjectTree.h"
#include "app/project/RecoveryReader.h"
#include "app/project/SnapshotRetention.h"

#include <algorithm>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

bool isWorkspaceFolderName(const std::string& name) {
    return name.starts_with("save-") || name.starts_with("document-");
}

// Everything the workspace and the complete snapshots name, resolved.
std::vector<fs::path> namedFolders(const juce::File& recoveryRoot, const std::vector<fs::path>& inUse) {
    std::vector<fs::path> named;
    for (const fs::path& folder : inUse)
        if (!folder.empty()) named.push_back(resolvedPath(folder));
    for (const fs::path& snapshot : completeRecoverySnapshots(pathOf(recoveryRoot)))
        for (const std::string& source : recoverySnapshotSources(fileOf(snapshot)))
            named.push_back(resolvedPath(source));
    return named;
}

}  // namespace

void removeUnusedWorkspaces(const fs::path& workspaces, const juce::File& recoveryRoot,
                            const std::vector<fs::path>& inUse) noexcept {
    try {
        const std::vector<fs::path> named = namedFolders(recoveryRoot, inUse);
        const fs::path root = resolvedPath(workspaces);
        std::vector<fs::path> unused;
        std::error_code error;
        // A folder also stays for what is named below it: with save-1/takes named, save-1 is kept.
        const auto isNamed = [&](const fs::path& folder) {
            return std::any_of(named.begin(), named.end(),
                               [&](const fs::path& n) { return n == folder || liesInside(n, folder); });
        };
        // A root that cannot be opened gives no candidates; an error midway ends the listing, and
        // the folders gathered so far are still removed.
        for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
            std::error_code ignored;
            const fs::path folder = root / it->path().filename();
            if (isWorkspaceFolderName(folder.filename().string()) && !it->is_symlink(ignored) &&
                it->is_directory(ignored) && !isNamed(folder))
                unused.push_back(folder);
        }
        // Deleting inside the loop would change the directory under its own iterator.
        for (const fs::path& folder : unused) removeFolder(folder);
    } catch (...) {  // a snapshot that cannot be read, or no memory: everything stays
    }
}

}  // namespace velmora::app
