#pragma once

// The POSIX calls the file layer and the evidence walks make, gathered in one
// table so that a test can reach what a real folder cannot produce on demand:
// an interrupted read; read, write or directory-listing errors; an owner or
// group the process may not give, an attribute a file system refuses; and
// another program acting at the instant of a replace's rename. Nothing else
// replaces the table.

#include <dirent.h>
#include <sys/stat.h>
#include <sys/types.h>

namespace velmora::core::posix {

struct Calls {
    int (*open)(const char* path, int flags);
    int (*openat)(int directory, const char* name, int flags);
    int (*fstat)(int fd, struct stat* info);
    int (*fstatat)(int directory, const char* name, struct stat* info, int flags);
    ssize_t (*read)(int fd, void* buffer, size_t size);
    ssize_t (*pread)(int fd, void* buffer, size_t size, off_t offset);
    ssize_t (*write)(int fd, const void* data, size_t size);
    ssize_t (*pwrite)(int fd, const void* data, size_t size, off_t offset);
    int (*dup)(int fd);
    DIR* (*fdopendir)(int fd);
    struct dirent* (*readdir)(DIR* stream);
    int (*closedir)(DIR* stream);
    int (*renameat2)(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned flags);
    int (*fchown)(int fd, uid_t owner, gid_t group);
    ssize_t (*flistxattr)(int fd, char* names, size_t size);
    ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
    int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
};

// The system's calls.
const Calls& systemCalls();
// The table in use: the system's unless a test replaced it.
const Calls& calls();
// Test seam: the table stays in use until replaced again; nullptr restores the
// system's. The table must outlive its use.
void replaceCallsForTesting(const Calls* table);

}  // namespace velmora::core::posix
