#include "app/project/ProjectTree.h"

#include "app/project/FileDescriptor.h"
#include "app/project/FileStreams.h"
#include "app/project/WrittenFiles.h"
#include "core/parallel/ParallelTasks.h"
#include "core/evidence/Sha256.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

const char* const linkRefusal = "Project contains a symbolic link.";

// A folder's entries sorted by name, each with its own (not followed) status.
std::vector<fs::directory_entry> entriesOf(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) entries.push_back(entry);
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename().native() < b.path().filename().native(); });
    return entries;
}

class ArchiveWalk {
public:
    explicit ArchiveWalk(const fs::path& root) { walk(root, "", false); }
    std::vector<ProjectFile> files;

private:
    void walk(const fs::path& folder, const std::string& prefix, bool hidden) {
        for (const fs::directory_entry& entry : entriesOf(folder)) {
            const fs::file_status status = entry.symlink_status();
            if (fs::is_symlink(status)) throw std::runtime_error(linkRefusal);
            const std::string name = entry.path().filename().native();
            const std::string relative = prefix + name;
            const bool hiddenHere = hidden || name.starts_with('.');
            if (fs::is_directory(status)) walk(entry.path(), relative + "/", hiddenHere);
            else if (fs::is_regular_file(status) && !hiddenHere) add(entry, relative);
        }
    }

    void add(const fs::directory_entry& entry, const std::string& relative) {
        const juce::String text = juce::String::fromUTF8(relative.data(), static_cast<int>(relative.size()));
        const bool valid = juce::CharPointer_UTF8::isValidString(relative.data(), static_cast<int>(relative.size()));
        if (!valid || relative.find_first_of("\\:") != std::string::npos || relative.starts_with('~') ||
            !lowered_.insert(text.toLowerCase().toStdString()).second)
            throw std::runtime_error("Project contains a file name that cannot be saved: " + relative);
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        files.push_back({entry.path(), relative, static_cast<std::uint64_t>(info.st_size),
                         juce::Time(static_cast<juce::int64>(info.st_mtime) * 1000)});
    }

    std::set<std::string> lowered_;
};

const char* const copyRefusal = "Could not copy the existing measurement evidence.";

// SHA-256 and CRC-32 of bytes fed in blocks.
class HashingPass {
public:
    void update(const char* data, std::size_t size) {
        hash_.update(data, size);
        crc_ = crc32_z(crc_, reinterpret_cast<const unsigned char*>(data), size);
    }
    FileHash result() { return {hash_.hexDigest(), hash_.bytesHashed(), static_cast<std::uint32_t>(crc_)}; }

private:
    core::Sha256Stream hash_;
    uLong crc_ = crc32_z(0, nullptr, 0);
};

// Reads fd to its end in blocks, handing each block to `take`; false on a
// read error or when `take` refuses a block.
template <typename Take>
bool readBlocks(int fd, Take&& take) {
    std::vector<char> block(1 << 18);
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) return true;
        if (!take(block.data(), static_cast<std::size_t>(n))) return false;
    }
}

// A new file with the source's bytes and permissions, never through a link;
// the bytes are hashed as they pass, so the copy's digest is known. A copy
// that failed is removed again.
void copyFile(const fs::path& from, const fs::path& to, WrittenFiles* written) {
    const UniqueFd in = openRegularFile(from);
    struct stat status {};
    if (!in || ::fstat(in.get(), &status) != 0) throw std::runtime_error(copyRefusal);
    UniqueFd out(::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, status.st_mode & 07777));
    if (!out) throw std::runtime_error(copyRefusal);
    HashingPass hash;
    const bool copied = ::fchmod(out.get(), status.st_mode & 07777) == 0 &&
                        readBlocks(in.get(),
                                   [&](const char* data, std::size_t size) {
                                       if (written) hash.update(data, size);
                                       return writeAll(out.get(), data, size);
                                   }) &&
                        out.close();
    if (!copied) {
        ::unlink(to.c_str());
        throw std::runtime_error(copyRefusal);
    }
    if (!written) return;
    FileHash bytes = hash.result();
    written->record(to, std::move(bytes.sha256), bytes.size, bytes.crc32);
}

struct FileCopy {
    fs::path from;
    fs::path to;
    bool noted = true;
    bool linked = false;
    std::optional<WrittenFile> known;  // the note of the save that wrote it, while still true before linking
};

// Makes the folders of the copy and lists its files, in the walk's order.
void foldersInto(const fs::path& source, const fs::path& destination, std::vector<FileCopy>& files,
                 const std::set<std::string>& rewritten) {
    for (const fs::directory_entry& entry : entriesOf(source)) {
        const fs::file_status status = entry.symlink_status();
        if (fs::is_symlink(status)) throw std::runtime_error(linkRefusal);
        const fs::path target = destination / entry.path().filename();
        if (fs::is_directory(status)) {
            fs::create_directory(target);
            foldersInto(entry.path(), target, files, {});
        } else if (fs::is_regular_file(status)) {
            files.push_back({entry.path(), target, !rewritten.contains(entry.path().filename().string()), false, {}});
        }
    }
}

// Notes every linked file with the digest of its bytes, read once per inode
// (a folder may hold one file under two names) on one thread per core, once
// every link is made. A file that cannot be read is left out of the notes.
void noteLinkedFiles(const std::vector<FileCopy>& files, WrittenFiles& written) {
    std::map<std::pair<dev_t, ino_t>, std::vector<const fs::path*>> inodes;
    for (const FileCopy& file : files) {
        struct stat status {};
        if (!file.linked || ::lstat(file.to.c_str(), &status) != 0) continue;
        const bool sameFile = file.known && std::uint64_t(status.st_dev) == file.known->device &&
                              std::uint64_t(status.st_ino) == file.known->inode;
        if (sameFile) written.record(file.to, file.known->sha256, file.known->size, file.known->crc32);
        else if (file.noted) inodes[{status.st_dev, status.st_ino}].push_back(&file.to);
    }
    std::vector<const std::vector<const fs::path*>*> names;
    for (const auto& [inode, paths] : inodes) names.push_back(&paths);
    core::runInParallel(names.size(), [&](std::size_t i) {
        const std::optional<FileHash> bytes = hashFile(*names[i]->front());
        if (!bytes) return;
        for (const fs::path* path : *names[i]) written.record(*path, bytes->sha256, bytes->size, bytes->crc32);
    });
}

}  // namespace

std::vector<ProjectFile> listArchivableFiles(const fs::path& root) { return ArchiveWalk(root).files; }

void copyProjectTree(const fs::path& source, const fs::path& destination, WrittenFiles* written,
                     const std::set<std::string>& rewritten, const WrittenFiles* previous) {
    std::vector<FileCopy> files;
    try {
        fs::create_directories(destination);
        foldersInto(source, destination, files, rewritten);
    } catch (const fs::filesystem_error&) {
        throw std::runtime_error(copyRefusal);
    }
    core::runInParallel(files.size(), [&](std::size_t i) {
        FileCopy& file = files[i];
        if (previous) file.known = previous->find(file.from);
        file.linked = shareProjectFile(file.from, file.to, file.noted ? written : nullptr);
    });
    if (written) noteLinkedFiles(files, *written);
}

bool linkRegularFile(const fs::path& from, const fs::path& to) noexcept {
    struct stat status {};
    if (::lstat(from.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    // linkat without AT_SYMLINK_FOLLOW links a link swapped in since as the
    // link itself, never its target; such a name is taken back at once.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return false;
    if (::lstat(to.c_str(), &status) == 0 && S_ISREG(status.st_mode)) return true;
    ::unlink(to.c_str());
    return false;
}

bool linkSameBytes(const fs::path& from, const fs::path& to, std::string_view bytes) noexcept {
    struct stat status {};
    // A file of another size cannot hold them: no link is made for it.
    if (::lstat(from.c_str(), &status) != 0 || std::uint64_t(status.st_size) != bytes.size() ||
        !linkRegularFile(from, to))
        return false;
    std::size_t compared = 0;
    bool same = false;
    try {
        const UniqueFd in = openRegularFile(to);
        const auto sameBlock = [&](const char* data, std::size_t size) {
            if (size > bytes.size() - compared || bytes.substr(compared, size) != std::string_view(data, size))
                return false;
            compared += size;
            return true;
        };
        same = in && readBlocks(in.get(), sameBlock) && compared == bytes.size();
    } catch (...) {  // no memory for the block
    }
    if (!same) ::unlink(to.c_str());
    return same;
}

bool shareProjectFile(const fs::path& from, const fs::path& to, WrittenFiles* written) {
    if (linkRegularFile(from, to)) return true;
    copyFile(from, to, written);
    return false;
}

std::optional<FileHash> hashFile(const fs::path& path) {
    const UniqueFd in = openRegularFile(path);
    if (!in) return std::nullopt;
    HashingPass hash;
    if (!readBlocks(in.get(), [&](const char* data, std::size_t size) {
            hash.update(data, size);
            return true;
        }))
        return std::nullopt;
    return hash.result();
}

bool isPlainFolderName(std::string_view name) noexcept {
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

fs::path resolvedPath(const fs::path& path) {
    std::error_code ignored;
    const fs::path result = fs::weakly_canonical(path, ignored);
    return result.empty() ? path.lexically_normal() : result;
}

bool liesInside(const fs::path& inner, const fs::path& outer) {
    const auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end() && i != inner.end();
}

void removeFolder(const fs::path& folder) noexcept {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace velmora::app
