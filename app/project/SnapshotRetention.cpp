#include "app/project/SnapshotRetention.h"

#include "app/project/FilePaths.h"
#include "app/project/ProjectTree.h"
#include "app/project/RecoveryReader.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <utility>
#include <unistd.h>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

// The real folders of the root whose names begin with "session-".
std::vector<fs::path> snapshotFolders(const fs::path& root) {
    std::vector<fs::path> folders;
    std::error_code error;
    for (fs::directory_iterator it(root, error), end; !error && it != end; it.increment(error))
        if (it->path().filename().native().starts_with("session-") && it->is_directory(error) && !it->is_symlink(error))
            folders.push_back(it->path());
    return folders;
}

using WriteTime = std::pair<std::int64_t, std::int64_t>;  // seconds, nanoseconds

// When the snapshot in `folder` is complete (it holds "recovery.json" as a
// regular file), the time that document was written.
std::optional<WriteTime> completedAt(const fs::path& folder) {
    struct stat info {};
    if (::lstat((folder / "recovery.json").c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return WriteTime{info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
}

// The complete snapshots with the time their "recovery.json" was written, newest first.
std::vector<std::pair<WriteTime, fs::path>> completeWithTimes(const fs::path& root) {
    std::vector<std::pair<WriteTime, fs::path>> complete;
    for (const fs::path& folder : snapshotFolders(root))
        if (const auto time = completedAt(folder)) complete.push_back({*time, folder});
    std::sort(complete.begin(), complete.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    return complete;
}

}  // namespace

std::vector<fs::path> completeRecoverySnapshots(const fs::path& root) {
    std::vector<fs::path> newestFirst;
    for (auto& [time, folder] : completeWithTimes(root)) newestFirst.push_back(std::move(folder));
    return newestFirst;
}

void pruneRecoverySnapshots(const juce::File& root) noexcept {
    try {
        const fs::path rootPath = pathOf(root);
        std::set<fs::path> kept;
        // Snapshots written within one tick of the file system's clock cannot
        // be told apart: at the boundary they are all kept.
        std::optional<WriteTime> last;
        for (const auto& [time, folder] : completeWithTimes(rootPath)) {
            if (kept.size() >= keptRecoverySnapshots && time != last) break;
            kept.insert(folder.filename());
            last = time;
        }
        if (const auto latest = latestRecoverySnapshot(root)) kept.insert(pathOf(*latest).filename());
        for (const fs::path& folder : snapshotFolders(rootPath)) {
            if (kept.contains(folder.filename())) continue;
            // Its document first: a removal cut short leaves a snapshot that no longer counts as complete.
            ::unlink((folder / "recovery.json").c_str());
            removeFolder(folder);
        }
    } catch (...) {  // a root that cannot be listed keeps everything
    }
}

void removeFailedRecoverySnapshot(const juce::File& folder) noexcept {
    try {
        const fs::path path = pathOf(folder);
        if (!completedAt(path)) removeFolder(path);
    } catch (...) {  // no memory for the path: the next published snapshot removes it
    }
}

}  // namespace velmora::app
