/*
 * Forwards each entry of the call table to the system function through a captureless lambda, and
 * keeps one process-wide atomic pointer to the table in use. calls() loads that pointer anew each
 * time, so a replacement takes effect at the next calls(). A reference obtained earlier still
 * leads to the former table.
 */
#include "core/files/PosixCalls.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace velmora::core::posix {
namespace {

// Entries fill the fields of Calls by position, so both lists must keep the same order. open and
// openat pass no mode, so flags that create a file do not belong here.
const Calls kSystem{
    [](const char* path, int flags) { return ::open(path, flags); },
    [](int directory, const char* name, int flags) { return ::openat(directory, name, flags); },
    [](int fd, struct stat* info) { return ::fstat(fd, info); },
    [](int directory, const char* name, struct stat* info, int flags) { return ::fstatat(directory, name, info, flags); },
    [](int fd, void* buffer, size_t size) { return ::read(fd, buffer, size); },
    [](int fd, void* buffer, size_t size, off_t offset) { return ::pread(fd, buffer, size, offset); },
    [](int fd, const void* data, size_t size) { return ::write(fd, data, size); },
    [](int fd, const void* data, size_t size, off_t offset) { return ::pwrite(fd, data, size, offset); },
    [](int fd) { return ::dup(fd); },
    [](int fd) { return ::fdopendir(fd); },
    [](DIR* stream) { return ::readdir(stream); },
    [](DIR* stream) { return ::closedir(stream); },
    [](int fromDirectory, const char* from, int toDirectory, const char* to, unsigned flags) {
        return ::renameat2(fromDirectory, from, toDirectory, to, flags);
    },
    [](int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group); },
    [](int fd, char* names, size_t size) { return ::flistxattr(fd, names, size); },
    [](int fd, const char* name, void* value, size_t size) { return ::fgetxattr(fd, name, value, size); },
    [](int fd, const char* name, const void* value, size_t size, int flags) {
        return ::fsetxattr(fd, name, value, size, flags);
    },
};

// Never null, which lets calls() dereference it unchecked.
std::atomic<const Calls*> current{&kSystem};

}  // namespace

const Calls& systemCalls() { return kSystem; }
const Calls& calls() { return *current.load(std::memory_order_acquire); }
// The release store pairs with the acquire load in calls(): a thread that sees the new pointer
// also sees the table contents written before it.
void replaceCallsForTesting(const Calls* table) { current.store(table ? table : &kSystem, std::memory_order_release); }

}  // namespace velmora::core::posix
