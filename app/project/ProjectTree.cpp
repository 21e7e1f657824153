#include "app/project/ProjectTree.h"

#include "app/project/FileDescriptor.h"
#include "app/project/WrittenFiles.h"
#include "app/review/ParallelTasks.h"
#include "core/evidence/Sha256.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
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

struct FileCopy {
    fs::path from;
    fs::path to;
    bool noted = true;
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
            files.push_back({entry.path(), target, !rewritten.contains(entry.path().filename().string())});
        }
    }
}

// A new file with the source's bytes and permissions, never through a link;
// the bytes are hashed as they pass, so the copy's digest is known.
void copyFile(const FileCopy& copy, WrittenFiles* written) {
    if (!copy.noted) written = nullptr;
    const UniqueFd in(::open(copy.from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!in || ::fstat(in.get(), &status) != 0 || !S_ISREG(status.st_mode)) throw std::runtime_error(copyRefusal);
    UniqueFd out(::open(copy.to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, status.st_mode & 07777));
    if (!out || ::fchmod(out.get(), status.st_mode & 07777) != 0) throw std::runtime_error(copyRefusal);
    core::Sha256Stream hash;
    uLong crc = crc32_z(0, nullptr, 0);
    std::vector<char> block(1 << 18);
    for (;;) {
        const ssize_t n = ::read(in.get(), block.data(), block.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw std::runtime_error(copyRefusal);
        if (n == 0) break;
        const auto size = static_cast<std::size_t>(n);
        if (written) {
            hash.update(block.data(), size);
            crc = crc32_z(crc, reinterpret_cast<const unsigned char*>(block.data()), size);
        }
        if (!writeAll(out.get(), block.data(), size)) throw std::runtime_error(copyRefusal);
    }
    if (!out.close()) throw std::runtime_error(copyRefusal);
    if (written) written->record(copy.to, hash.hexDigest(), hash.bytesHashed(), static_cast<std::uint32_t>(crc));
}

}  // namespace

std::vector<ProjectFile> listArchivableFiles(const fs::path& root) { return ArchiveWalk(root).files; }

void copyProjectTree(const fs::path& source, const fs::path& destination, WrittenFiles* written,
                     const std::set<std::string>& rewritten) {
    std::vector<FileCopy> files;
    try {
        fs::create_directories(destination);
        foldersInto(source, destination, files, rewritten);
    } catch (const fs::filesystem_error&) {
        throw std::runtime_error(copyRefusal);
    }
    runInParallel(files.size(), [&](std::size_t i) { copyFile(files[i], written); });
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
