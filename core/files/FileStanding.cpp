#include "core/files/FileStanding.h"

#include "core/files/PosixCalls.h"

#include <cerrno>
#include <charconv>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace velmora::core {
namespace {

constexpr const char* accessAcl = "system.posix_acl_access";

// The attribute calls on the old file: through its descriptor, or, where it
// is open only by O_PATH (which they refuse), through /proc/self/fd, which
// names that very file.
class OldAttributes {
public:
    explicit OldAttributes(int fd) : fd_(fd), viaProc_("/proc/self/fd/" + std::to_string(fd)) {}

    ssize_t list(char* names, std::size_t size) const {
        const ssize_t n = posix::calls().flistxattr(fd_, names, size);
        return n < 0 && errno == EBADF ? ::listxattr(viaProc_.c_str(), names, size) : n;
    }
    ssize_t get(const char* name, void* value, std::size_t size) const {
        const ssize_t n = posix::calls().fgetxattr(fd_, name, value, size);
        return n < 0 && errno == EBADF ? ::getxattr(viaProc_.c_str(), name, value, size) : n;
    }

private:
    int fd_;
    std::string viaProc_;
};

// Asks `call(buffer, size)` for a size, then the bytes, again while they grow meanwhile.
template <typename Call>
bool readGrowing(std::string& into, Call&& call) {
    for (;;) {
        const ssize_t size = call(nullptr, 0);
        if (size < 0) return false;
        into.resize(static_cast<std::size_t>(size));
        const ssize_t n = call(into.data(), into.size());
        if (n >= 0) {
            into.resize(static_cast<std::size_t>(n));
            return true;
        }
        if (errno != ERANGE) return false;
    }
}

// Copies every attribute of old to made; the names of those it could not.
std::vector<std::string> copyAttributes(int old, int made) {
    const OldAttributes from(old);
    std::string names;
    if (!readGrowing(names, [&](char* b, std::size_t n) { return from.list(b, n); }))
        return errno == ENOTSUP ? std::vector<std::string>{} : std::vector<std::string>{unlistedAttributes};
    std::vector<std::string> notKept;
    bool acl = false;
    for (std::size_t at = 0; at < names.size();) {
        const std::string name(names.c_str() + at);
        at += name.size() + 1;
        acl = acl || name == accessAcl;
        std::string value;
        if (!readGrowing(value, [&](char* b, std::size_t n) { return from.get(name.c_str(), b, n); }) ||
            posix::calls().fsetxattr(made, name.c_str(), value.data(), value.size(), 0) != 0)
            notKept.push_back(name);
    }
    // An access ACL the folder's default ACL gave the new file is not the old file's.
    if (!acl) (void)::fremovexattr(made, accessAcl);
    return notKept;
}

// The owner and group of old given to made where they differ; root may give the owner.
void giveOwnerAndGroup(int made, const struct stat& old, const struct stat& now) {
    const uid_t owner = old.st_uid != now.st_uid ? old.st_uid : static_cast<uid_t>(-1);
    const gid_t group = old.st_gid != now.st_gid ? old.st_gid : static_cast<gid_t>(-1);
    if (owner == static_cast<uid_t>(-1) && group == static_cast<gid_t>(-1)) return;
    if (posix::calls().fchown(made, owner, group) != 0 && owner != static_cast<uid_t>(-1) &&
        group != static_cast<gid_t>(-1))
        (void)posix::calls().fchown(made, static_cast<uid_t>(-1), group);
}

// This process's umask, read where reading it does not set it (umask(2) would,
// for every thread at once).
std::optional<mode_t> processUmask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        constexpr std::string_view key = "Umask:";
        if (!line.starts_with(key)) continue;
        const std::size_t digits = line.find_first_not_of(" \t", key.size());
        unsigned mask = 0;
        if (digits == std::string::npos ||
            std::from_chars(line.data() + digits, line.data() + line.size(), mask, 8).ec != std::errc())
            return std::nullopt;
        return static_cast<mode_t>(mask & 0777);
    }
    return std::nullopt;
}

}  // namespace

bool giveStanding(int made, int old, ReplacementReport& report) {
    struct stat was {}, now {};
    if (::fstat(old, &was) != 0 || ::fstat(made, &now) != 0) return false;
    giveOwnerAndGroup(made, was, now);
    if (::fstat(made, &now) != 0) return false;
    report.newOwner = now.st_uid;
    report.newGroup = now.st_gid;
    report.ownerNotKept = now.st_uid != was.st_uid ? std::optional(std::uint32_t{was.st_uid}) : std::nullopt;
    report.groupNotKept = now.st_gid != was.st_gid ? std::optional(std::uint32_t{was.st_gid}) : std::nullopt;
    report.attributesNotKept = copyAttributes(old, made);
    mode_t mode = was.st_mode & 07777;
    if (report.ownerNotKept) mode &= ~S_ISUID;
    if (report.groupNotKept) mode &= ~(S_IRWXG | S_ISGID);
    return ::fchmod(made, mode) == 0;
}

bool giveNewFileMode(int made, ReplacementReport& report) noexcept {
    struct stat now {};
    if (::fstat(made, &now) != 0) return false;
    report.newOwner = now.st_uid;
    report.newGroup = now.st_gid;
    try {
        const std::optional<mode_t> mask = processUmask();
        return !mask || ::fchmod(made, 0666 & ~*mask) == 0;
    } catch (...) {  // no memory to read it: the mode stays as made
        return true;
    }
}

}  // namespace velmora::core
