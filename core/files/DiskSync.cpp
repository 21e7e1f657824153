#include "core/files/DiskSync.h"

#include "core/files/UniqueFd.h"
#include "core/parallel/ParallelTasks.h"

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmora::core {
namespace {

bool syncOpened(const std::filesystem::path& path, int flags) noexcept {
    UniqueFd fd(::open(path.c_str(), flags | O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return false;
    const bool synced = ::fsync(fd.get()) == 0;
    return fd.close() && synced;
}

}  // namespace

bool syncFile(const std::filesystem::path& path) noexcept {
    // O_NONBLOCK: a FIFO put at the name must not hold the open.
    return syncOpened(path, O_NONBLOCK);
}

bool syncFolder(const std::filesystem::path& path) noexcept { return syncOpened(path, O_DIRECTORY); }

bool syncTree(const std::filesystem::path& folder) noexcept {
    try {
        std::vector<std::filesystem::path> files;
        std::vector<std::filesystem::path> folders{folder};
        for (std::size_t i = 0; i < folders.size(); ++i)
            for (const auto& entry : std::filesystem::directory_iterator(folders[i])) {
                const auto status = entry.symlink_status();
                if (std::filesystem::is_directory(status)) folders.push_back(entry.path());
                else if (std::filesystem::is_regular_file(status)) files.push_back(entry.path());
                else return false;
            }
        // Independent syncs: on every core at once, which lets the file system
        // commit them together.
        const std::size_t fileCount = files.size();
        std::atomic<bool> synced{true};
        runInParallel(fileCount + folders.size(), [&](std::size_t i) {
            if (!(i < fileCount ? syncFile(files[i]) : syncFolder(folders[i - fileCount]))) synced = false;
        });
        return synced;
    } catch (...) {  // a folder that cannot be listed, or no memory for the lists
        return false;
    }
}

}  // namespace velmora::core
