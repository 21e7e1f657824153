#include "app/project/SnapshotFiles.h"

#include "app/project/FileStreams.h"

#include <cerrno>
#include <fcntl.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

// A byte copy into a new file; a copy that failed is removed again.
bool copyRegularFile(const fs::path& from, const fs::path& to) {
    const int fd = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    NewFileOutputStream out(to);
    bool copied = out.opened();
    const bool created = copied;
    std::vector<char> block(1 << 16);
    while (copied) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            copied = n == 0;
            break;
        }
        copied = out.write(block.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    copied = out.finish(false) && copied;
    if (!copied && created) ::unlink(to.c_str());
    return copied;
}

}  // namespace

bool shareFile(const fs::path& from, const fs::path& to) noexcept {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    // linkat without AT_SYMLINK_FOLLOW never follows a link swapped in since.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) == 0) return true;
    try {
        return copyRegularFile(from, to);
    } catch (...) {  // no memory for the copy's buffers
        return false;
    }
}

void writeSharedMeasurementFolder(const core::MeasurementSession& measurement, const fs::path& snapshot,
                                  const std::string& relative, const SnapshotFiles& previous, SnapshotFiles& written) {
    const fs::path folder = snapshot / relative;
    std::vector<core::MeasurementFileSource> sources = core::measurementFileSources(measurement);
    fs::create_directories(folder);

    std::map<std::string, std::string> before;
    if (const auto found = previous.measurements.find(relative); found != previous.measurements.end())
        for (const auto& file : found->second) before[file.name] = file.digest;
    std::set<std::string> shared;
    for (const auto& file : sources) {
        // Whatever stands at the name goes first: a file written below is
        // always a new one, so no write ever reaches a file another snapshot shares.
        ::unlink((folder / file.name).c_str());
        const auto old = before.find(file.name);
        if (!previous.folder.empty() && old != before.end() && old->second == file.digest &&
            shareFile(previous.folder / relative / file.name, folder / file.name))
            shared.insert(file.name);
    }
    core::Persistence::save(measurement, folder, shared);
    written.measurements[relative] = std::move(sources);
}

}  // namespace velmora::app
