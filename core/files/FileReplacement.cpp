#include "core/files/FileReplacement.h"

#include "core/files/DiskSync.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::core {
namespace {

std::string randomHex() {
    std::random_device random;
    std::string hex;
    char digits[9];
    for (int i = 0; i < 4; ++i) {
        std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(random()));
        hex += digits;
    }
    return hex;
}

// What failed, told of the file named: "Cannot create", "Cannot write" or "Cannot replace" it.
std::string failed(FileStage stage, const std::filesystem::path& target) {
    const char* const step = stage == FileStage::create ? "Cannot create " : stage == FileStage::rename ? "Cannot replace " : "Cannot write ";
    return step + target.string();
}

[[noreturn]] void cannotWrite(const std::filesystem::path& target, int code, FileStage stage = FileStage::create) {
    throw FileError(stage, failed(stage, target), code != 0 ? code : EIO);
}

// A file may take the place of nothing or of a regular file.
void requireReplaceable(const std::filesystem::path& target, const std::filesystem::path& file) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
        if (errno != ENOENT) cannotWrite(target, errno);
        return;
    }
    if (S_ISDIR(status.st_mode)) cannotWrite(target, EISDIR);
    if (!S_ISREG(status.st_mode))
        throw FileError(FileStage::create, failed(FileStage::create, target), "it is not a regular file");
}

}  // namespace

std::filesystem::path replacedFile(const std::filesystem::path& target) {
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
        requireReplaceable(target, target);
        return target;
    }
    char resolved[PATH_MAX];
    if (::realpath(target.c_str(), resolved) == nullptr) {
        const int code = errno;
        std::error_code ignored;
        const std::filesystem::path named = std::filesystem::read_symlink(target, ignored);
        throw FileError(FileStage::create, failed(FileStage::create, target) + ", a link to " + named.string(), code);
    }
    const std::filesystem::path file(resolved);
    requireReplaceable(target, file);
    return file;
}

FileReplacement::FileReplacement(std::filesystem::path target)
    : target_(std::move(target)), file_(replacedFile(target_)), seen_{regularFileAt(file_)} {
    partial_ = file_.parent_path() / ("." + file_.filename().string() + ".partial-" + randomHex());
}

FileReplacement::FileReplacement(std::filesystem::path target, SeenAtName seen) : FileReplacement(std::move(target)) {
    seen_ = std::move(seen);
}

void FileReplacement::requireSeen() const {
    // The same file however it was written since (its content is not the
    // question here), or still nothing.
    const std::optional<FileIdentity> now = regularFileAt(file_);
    const bool same = now && seen_.file ? sameInode(*now, *seen_.file) : !now && !seen_.file;
    if (!same)
        throw FileError(FileStage::putThereMeanwhile, failed(FileStage::rename, target_),
                        seen_.file ? "another file was put there meanwhile" : "a file was put there meanwhile");
}

FileReplacement::~FileReplacement() {
    if (!committed_) ::unlink(partial_.c_str());
}

void FileReplacement::write(std::string_view bytes) {
    try {
        writeNewFileChecked(partial_, bytes);
    } catch (const FileError& e) {  // told of the target, not the hidden new file
        cannotWrite(target_, e.code(), e.stage());
    }
}

void FileReplacement::takeStanding(int fd) const {
    struct stat replaced {};
    if (::lstat(file_.c_str(), &replaced) != 0 || !S_ISREG(replaced.st_mode)) return;  // a new file keeps the umask's
    // The owner first: a change of owner clears the set-id bits the mode restores.
    if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0) (void)::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
    if (::fchmod(fd, replaced.st_mode & 07777) != 0) cannotWrite(target_, errno, FileStage::sync);
}

void FileReplacement::commit() {
    if (committed_) return;
    {
        const UniqueFd fd(::open(partial_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (!fd) cannotWrite(target_, errno, FileStage::sync);
        // Checked at the last moment: a device or folder is never replaced by a
        // file, nor a file by this one that it was not meant to replace.
        requireReplaceable(target_, file_);
        requireSeen();
        takeStanding(fd.get());
        if (::fsync(fd.get()) != 0) cannotWrite(target_, errno, FileStage::sync);
    }
    if (::rename(partial_.c_str(), file_.c_str()) != 0)
        cannotWrite(target_, errno, FileStage::rename);
    committed_ = true;
    const std::filesystem::path folder = file_.parent_path().empty() ? "." : file_.parent_path();
    if (!syncFolder(folder)) cannotWrite(target_, errno, FileStage::sync);
}

void replaceFile(const std::filesystem::path& target, std::string_view bytes) {
    FileReplacement replacement(target);
    replacement.write(bytes);
    replacement.commit();
}

bool replaceFileIfPossible(const std::filesystem::path& target, std::string_view bytes) {
    try {
        replaceFile(target, bytes);
        return true;
    } catch (const FileError&) {
        return false;
    }
}

}  // namespace velmora::core
