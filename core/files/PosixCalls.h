#pragma once

// The POSIX calls the file layer and the evidence walks make, gathered in one
// table so that a test can reach an interrupted read and read, write or
// directory-listing errors, which a real folder cannot produce on demand.
// Nothing else replaces the table.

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
};

// The system's calls.
const Calls& systemCalls();
// The table in use: the system's unless a test replaced it.
const Calls& calls();
// Test seam: the table stays in use until replaced again; nullptr restores the
// system's. The table must outlive its use.
void replaceCallsForTesting(const Calls* table);

}  // namespace velmora::core::posix
