#include "core/files/FileReplacement.h"

#include "core/files/DiskSync.h"
#include "core/files/FileContent.h"
#include "core/files/FileStanding.h"
#include "core/files/PosixCalls.h"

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

// How often the standing is taken again when the file at the name moved
// meanwhile (its bytes proved the same): past that, the file keeps the last.
constexpr int standingRounds = 3;
// Links followed before a chain is called a loop, as the system does.
constexpr int linkHops = 40;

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

// The hidden new file's name beside file, within the folder's name limit: the
// name part is cut, never inside a UTF-8 character, so every name the file
// system accepts can be replaced.
std::filesystem::path partialBeside(const std::filesystem::path& file) {
    const std::filesystem::path folder = file.parent_path().empty() ? "." : file.parent_path();
    const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
    const std::size_t nameMax = limit > 0 ? static_cast<std::size_t>(limit) : 255;
    const std::string suffix = ".partial-" + randomHex();
    std::string name = file.filename().string();
    const std::size_t room = nameMax > suffix.size() + 1 ? nameMax - suffix.size() - 1 : 0;
    if (name.size() > room) {
        std::size_t cut = room;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return file.parent_path() / ("." + name + suffix);
}

// What failed, told of the file named: "Cannot create", "Cannot write" or "Cannot replace" it.
std::string failed(FileStage stage, const std::filesystem::path& target) {
    const bool writing = stage == FileStage::write || stage == FileStage::close || stage == FileStage::sync;
    const char* const step = stage == FileStage::create ? "Cannot create " : writing ? "Cannot write " : "Cannot replace ";
    return step + target.string();
}

[[noreturn]] void cannotWrite(const std::filesystem::path& target, int code, FileStage stage = FileStage::create) {
    throw FileError(stage, failed(stage, target), code != 0 ? code : EIO);
}

// The name no longer holds what was seen, for this reason.
[[noreturn]] void notAsSeen(const std::filesystem::path& target, FileStage stage, const std::string& reason) {
    throw FileError(stage, failed(stage, target), reason);
}

const char* const changedReason = "its bytes were changed meanwhile";
const char* const repointedReason = "the link was pointed at another file meanwhile";

std::string putThereReason(const SeenAtName& seen) {
    return seen.file ? "another file was put there meanwhile" : "a file was put there meanwhile";
}

// The regular file at the name, or nothing; a file may take the place of
// nothing else.
std::optional<FileIdentity> replaceableAt(const std::filesystem::path& target, const std::filesystem::path& file) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
        if (errno != ENOENT) cannotWrite(target, errno);
        return std::nullopt;
    }
    if (S_ISDIR(status.st_mode)) cannotWrite(target, EISDIR);
    if (!S_ISREG(status.st_mode))
        throw FileError(FileStage::create, failed(FileStage::create, target), "it is not a regular file");
    return FileIdentity::of(status);
}

// Both nothing, or the same file untouched.
bool same(const std::optional<FileIdentity>& a, const std::optional<FileIdentity>& b) {
    return a && b ? untouched(*a, *b) : !a && !b;
}

// The file a link chain ends at, whether or not it is there; empty when the
// chain cannot be followed (a loop, a link that cannot be read).
std::optional<std::filesystem::path> endOfLinks(std::filesystem::path at) {
    for (int hop = 0; hop < linkHops; ++hop) {
        struct stat status {};
        if (::lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            char folder[PATH_MAX];
            const std::filesystem::path parent = at.parent_path().empty() ? "." : at.parent_path();
            if (::realpath(parent.c_str(), folder) == nullptr) return std::nullopt;
            return std::filesystem::path(folder) / at.filename();
        }
        std::error_code unreadable;
        const std::filesystem::path named = std::filesystem::read_symlink(at, unreadable);
        if (unreadable) return std::nullopt;
        at = named.is_absolute() ? named : at.parent_path() / named;
    }
    return std::nullopt;
}

bool refusesFlags(int code) { return code == EINVAL || code == ENOSYS || code == ENOTSUP; }

}  // namespace

std::filesystem::path replacedFile(const std::filesystem::path& target) {
    struct stat status {};
    if (::lstat(target.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
        (void)replaceableAt(target, target);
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
    (void)replaceableAt(target, file);
    return file;
}

FileReplacement::FileReplacement(std::filesystem::path target)
    : target_(std::move(target)), file_(replacedFile(target_)), partial_(partialBeside(file_)),
      seen_{regularFileAt(file_)} {}

FileReplacement::FileReplacement(std::filesystem::path target, SeenAtName seen) : FileReplacement(std::move(target)) {
    seen_ = std::move(seen);
}

FileReplacement::~FileReplacement() {
    if (!committed_ && !keepPartial_) ::unlink(partial_.c_str());
}

UniqueFd FileReplacement::create() {
    struct stat replaced {};
    const bool replacing = ::lstat(file_.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
    UniqueFd fd = createNewFile(partial_, replacing ? replaced.st_mode & 0600 : 0666);
    if (!fd) return fd;
    created_ = UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!created_) {
        const int code = errno;
        ::unlink(partial_.c_str());
        errno = code;
        return {};
    }
    return fd;
}

void FileReplacement::write(std::string_view bytes) {
    UniqueFd fd = create();
    if (!fd) cannotWrite(target_, errno);
    try {
        writeCreatedFile(std::move(fd), partial_, bytes);
    } catch (const FileError& e) {  // told of the target, not the hidden new file
        cannotWrite(target_, e.code(), e.stage());
    }
}

// The new file as create() made it, or as a writer made it at path().
UniqueFd FileReplacement::newFile() const {
    if (created_) return UniqueFd(::fcntl(created_.get(), F_DUPFD_CLOEXEC, 0));
    return UniqueFd(::open(partial_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
}

// What stands at the name, when it still holds the bytes seen: the file, or
// nothing (nothing seen, or the file seen removed). Throws otherwise.
std::optional<FileIdentity> FileReplacement::stillAsSeen() const {
    const std::optional<FileIdentity> now = replaceableAt(target_, file_);
    if (!now) return std::nullopt;
    if (!seen_.file) notAsSeen(target_, FileStage::putThereMeanwhile, putThereReason(seen_));
    if (untouched(*now, *seen_.file)) return now;
    if (seen_.digest) {
        if (now->size == seen_.file->size) {
            const std::optional<FileContent> content = contentAt(file_);
            if (content && content->digest == *seen_.digest) return content->file;
        }
    } else if (sameContent(*now, *seen_.file)) {
        return now;
    }
    if (sameInode(*now, *seen_.file)) notAsSeen(target_, FileStage::changedMeanwhile, changedReason);
    notAsSeen(target_, FileStage::putThereMeanwhile, putThereReason(seen_));
}

bool FileReplacement::linkUnmoved() const {
    if (file_ == target_) return true;  // not a link
    const std::optional<std::filesystem::path> named = endOfLinks(target_);
    return named && *named == file_;
}

void FileReplacement::requireLinkUnmoved() const {
    if (!linkUnmoved()) notAsSeen(target_, FileStage::linkRepointed, repointedReason);
}

// The standing of the file at the name, given to the new file; the file it
// was taken from, or nothing when none stands there.
std::optional<FileIdentity> FileReplacement::takeStanding(int made) {
    UniqueFd old(::open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!old && errno == EACCES) old = UniqueFd(::open(file_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!old && errno != ENOENT) cannotWrite(target_, errno, FileStage::sync);
    const std::optional<FileIdentity> from = old ? regularFileOf(old.get()) : std::nullopt;
    report_ = ReplacementReport();
    const bool given = from ? giveStanding(made, old.get(), report_) : giveNewFileMode(made, report_);
    if (!given) cannotWrite(target_, errno, FileStage::sync);
    return from;
}

// The new file with its standing and synced; what stands at the name,
// checked after both. The standing is taken again while the file at the name
// moved in between.
std::optional<FileIdentity> FileReplacement::readied(int made) {
    std::optional<FileIdentity> checked = stillAsSeen();
    for (int round = 1;; ++round) {
        const std::optional<FileIdentity> from = takeStanding(made);
        if (::fsync(made) != 0) cannotWrite(target_, errno, FileStage::sync);
        requireLinkUnmoved();
        const std::optional<FileIdentity> now = replaceableAt(target_, file_);
        const bool unmoved = same(now, checked);
        if (unmoved && same(from, checked)) return checked;
        if (!unmoved) checked = stillAsSeen();
        if (round == standingRounds) return checked;
    }
}

void FileReplacement::commit() {
    if (committed_) return;
    {
        const UniqueFd made = newFile();
        if (!made) cannotWrite(target_, errno, FileStage::sync);
        putAtName(readied(made.get()));
    }
    committed_ = true;
    const std::filesystem::path folder = file_.parent_path().empty() ? "." : file_.parent_path();
    if (!syncFolder(folder)) cannotWrite(target_, errno, FileStage::sync);
}

void FileReplacement::putAtName(const std::optional<FileIdentity>& checked) {
    if (checked) exchange(*checked);
    else placeAtFreeName();
}

// Exchanges the new file with the file checked at the name, which must be
// what comes out: else it goes back.
void FileReplacement::exchange(const FileIdentity& checked) {
    if (posix::calls().renameat2(AT_FDCWD, partial_.c_str(), AT_FDCWD, file_.c_str(), RENAME_EXCHANGE) != 0) {
        const int code = errno;
        if (code == ENOENT) return placeAtFreeName();  // removed at the last instant: the name is free
        if (refusesFlags(code)) return replaceByRename();
        cannotWrite(target_, code, FileStage::rename);
    }
    struct stat out {};
    const bool there = ::lstat(partial_.c_str(), &out) == 0 && S_ISREG(out.st_mode);
    const FileIdentity came = FileIdentity::of(out);
    // The exchange itself moves the change time of what came out.
    if (!there || !sameInode(came, checked)) exchangeBack(FileStage::putThereMeanwhile, putThereReason(seen_));
    if (came.size != checked.size || came.modifiedNs != checked.modifiedNs)
        exchangeBack(FileStage::changedMeanwhile, changedReason);
    if (!linkUnmoved()) exchangeBack(FileStage::linkRepointed, repointedReason);
    report_.otherLinks = out.st_nlink > 0 ? out.st_nlink - 1 : 0;
    // Should this fail, the earlier copy stays under the hidden name, as after a crash.
    (void)::unlink(partial_.c_str());
}

[[noreturn]] void FileReplacement::exchangeBack(FileStage stage, const std::string& reason) {
    if (posix::calls().renameat2(AT_FDCWD, partial_.c_str(), AT_FDCWD, file_.c_str(), RENAME_EXCHANGE) != 0) {
        // The new file stays at the name, and what came out stays beside it.
        committed_ = true;
        keepPartial_ = true;
        notAsSeen(target_, stage, reason + "; what stood there is kept as " + partial_.string());
    }
    notAsSeen(target_, stage, reason);
}

// The new file at a name where nothing stands, never over a file put there
// meanwhile.
void FileReplacement::placeAtFreeName() {
    report_.removedMeanwhile = seen_.file.has_value();
    if (posix::calls().renameat2(AT_FDCWD, partial_.c_str(), AT_FDCWD, file_.c_str(), RENAME_NOREPLACE) == 0) {
        if (linkUnmoved()) return;
        if (posix::calls().renameat2(AT_FDCWD, file_.c_str(), AT_FDCWD, partial_.c_str(), RENAME_NOREPLACE) != 0)
            committed_ = true;  // it stands at the free name; nothing was replaced
        notAsSeen(target_, FileStage::linkRepointed, repointedReason);
    }
    int code = errno;
    if (refusesFlags(code)) {
        if (::link(partial_.c_str(), file_.c_str()) == 0) {
            (void)::unlink(partial_.c_str());
            return;
        }
        code = errno;
        if (code != EEXIST) return replaceByRename();  // no links here
    }
    if (code == EEXIST) notAsSeen(target_, FileStage::putThereMeanwhile, putThereReason(seen_));
    cannotWrite(target_, code, FileStage::rename);
}

// Where the file system can neither exchange nor refuse to replace: checked
// once more right before a plain rename.
void FileReplacement::replaceByRename() {
    requireLinkUnmoved();
    const std::optional<FileIdentity> checked = stillAsSeen();
    report_.removedMeanwhile = seen_.file && !checked;
    struct stat status {};
    if (checked && ::lstat(file_.c_str(), &status) == 0) report_.otherLinks = status.st_nlink > 0 ? status.st_nlink - 1 : 0;
    if (::rename(partial_.c_str(), file_.c_str()) != 0) cannotWrite(target_, errno, FileStage::rename);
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
