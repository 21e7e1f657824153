#pragma once
// What another program does to a file this one is about to replace: a sync
// client renames its download over the name; a program writes the file where
// it stands, and may put its modification time back, as rsync --inplace
// --times does.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace velmora::test
{

inline void renameOver(const std::filesystem::path& file, const std::string& bytes)
{
    const std::filesystem::path download = file.parent_path() / ".download";
    std::ofstream(download, std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::rename(download, file);
}

// The file's bytes become `bytes`, written where it stands (the same inode).
inline void writeInPlace(const std::filesystem::path& file, const std::string& bytes, bool keepTime)
{
    struct stat before {};
    const int fd = ::lstat(file.c_str(), &before) == 0 ? ::open(file.c_str(), O_WRONLY | O_TRUNC) : -1;
    const bool written = fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    if (fd >= 0)
        ::close(fd);
    const timespec times[2] = { before.st_atim, before.st_mtim };
    if (!written || (keepTime && ::utimensat(AT_FDCWD, file.c_str(), times, 0) != 0))
        throw std::runtime_error("could not write " + file.string() + " in place");
}

} // namespace velmora::test
