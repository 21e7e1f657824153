/*
 * Puts its own fsync, fdatasync, syncfs and rename functions in front of the system's, which it
 * finds with dlsym, and notes each successful call in one process-wide list. Syncs go through
 * passSync, which may refuse before the system is asked; renames reach passRename with their
 * result already known. The recording and refusal objects only switch shared globals under one
 * mutex, so a second object of the same kind would take over the first one's state. Descriptors
 * become paths through Linux's /proc.
 */
#include "tests/app_project_window/FileSyncRecorder.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

namespace velmora::app::testing
{
namespace
{

// Guards the three variables below. It is not recursive, so it must be free whenever refused() or
// record() is called.
std::mutex lock;
bool recording = false;
std::filesystem::path refusedFolder;
std::vector<FileSyncCall>& recorded()
{
    static std::vector<FileSyncCall> calls;
    return calls;
}

template <typename Function>
Function* systemCall(const char* name)
{
    // RTLD_NEXT skips this binary's own definition, which would otherwise call itself without end.
    return reinterpret_cast<Function*>(::dlsym(RTLD_NEXT, name));
}

std::filesystem::path pathOfDescriptor(int fd)
{
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t n = ::readlink(link, target, sizeof target);
    // readlink writes no terminating zero, so the length comes from `n`; a failure gives an empty
    // path.
    return n > 0 ? std::filesystem::path(std::string(target, static_cast<std::size_t>(n))) : std::filesystem::path();
}

std::filesystem::path pathAt(int folder, const char* name)
{
    // As the system does, an absolute name ignores `folder`. Only text is built, so the old name
    // need not exist any more.
    if (name[0] == '/' || folder == AT_FDCWD)
        return std::filesystem::absolute(name);
    return pathOfDescriptor(folder) / name;
}

void record(FileSyncCall call)
{
    const std::lock_guard guard(lock);
    if (recording)
        recorded().push_back(std::move(call));
}

} // namespace

FileSyncRecording::FileSyncRecording()
{
    const std::lock_guard guard(lock);
    recorded().clear();
    recording = true;
}

FileSyncRecording::~FileSyncRecording()
{
    const std::lock_guard guard(lock);
    recording = false;
}

std::vector<FileSyncCall> FileSyncRecording::calls() const
{
    const std::lock_guard guard(lock);
    return recorded();
}

FolderSyncRefusal::FolderSyncRefusal(std::filesystem::path folder)
{
    const std::lock_guard guard(lock);
    // /proc names the resolved path, so links in `folder` must be resolved too or the two would
    // never match.
    refusedFolder = std::filesystem::weakly_canonical(folder);
}

FolderSyncRefusal::~FolderSyncRefusal()
{
    const std::lock_guard guard(lock);
    refusedFolder.clear();
}

// The sync of the refused folder fails.
static bool refused(int fd)
{
    const std::lock_guard guard(lock);
    // Without the empty check, a descriptor with no readable path would equal the unset folder and
    // be refused.
    return !refusedFolder.empty() && pathOfDescriptor(fd) == refusedFolder;
}

} // namespace velmora::app::testing

using namespace velmora::app::testing;
using Kind = FileSyncCall::Kind;
using SyncCall = int(int);
using RenameCall = int(int, const char*, int, const char*, unsigned);

// Each call goes on to the system's and is recorded once it succeeded: a
// failed sync puts nothing on the disk.
int passSync(SyncCall* real, int fd, Kind kind)
{
    if (refused(fd))
    {
        errno = EIO;
        return -1;
    }
    const int result = real(fd);
    // A failed call skips the recording, so its errno reaches the caller unchanged.
    if (result == 0)
        record({ kind, pathOfDescriptor(fd), {} });
    return result;
}

int passRename(int result, int fromFolder, const char* from, int toFolder, const char* to)
{
    if (result == 0)
        record({ Kind::rename, pathAt(fromFolder, from), pathAt(toFolder, to) });
    return result;
}

extern "C" int fsync(int fd)
{
    static auto* real = systemCall<SyncCall>("fsync");
    return passSync(real, fd, Kind::sync);
}

extern "C" int fdatasync(int fd)
{
    static auto* real = systemCall<SyncCall>("fdatasync");
    return passSync(real, fd, Kind::sync);
}

extern "C" int syncfs(int fd)
{
    static auto* real = systemCall<SyncCall>("syncfs");
    return passSync(real, fd, Kind::syncFileSystem);
}

extern "C" int rename(const char* from, const char* to)
{
    static auto* real = systemCall<int(const char*, const char*)>("rename");
    // AT_FDCWD makes relative names count from the working directory.
    return passRename(real(from, to), AT_FDCWD, from, AT_FDCWD, to);
}

extern "C" int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    static auto* real = systemCall<int(int, const char*, int, const char*)>("renameat");
    return passRename(real(fromFolder, from, toFolder, to), fromFolder, from, toFolder, to);
}

extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags)
{
    static auto* real = systemCall<RenameCall>("renameat2");
    return passRename(real(fromFolder, from, toFolder, to, flags), fromFolder, from, toFolder, to);
}
