// A replaced file keeps its standing, and the new file is never more open
// than the old one: not while it is written, not with a group it could not
// take; what it could not take is reported, and metadata changed meanwhile
// (a chmod, an attribute, a hard link, the same bytes renamed over it) is no
// newer copy.

#include "core/files/FileReplacement.h"

#include "core/files/RetriedCalls.h"
#include "tests/core_evidence/TestSupport.h"
#include "tests/support/PrivateMount.h"
#include "tests/core_files/ReplaceTestSupport.h"

#include <gtest/gtest.h>

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using testing::entriesIn;
using testing::modeOf;
using testing::readBytes;
using testing::seenWithDigest;
using testing::statusOf;
using testing::TempFolder;
using testing::Umask;
using testing::writeBytes;

// A failed read returns the error's text, so a missing attribute shows its reason in the failed
// comparison and cannot pass for an empty value. A value longer than the buffer counts as a
// failure too.
std::string attributeOf(const fs::path& file, const char* name) {
    char value[256];
    const ssize_t n = ::lgetxattr(file.c_str(), name, value, sizeof value);
    return n < 0 ? std::string("(none: ") + std::strerror(errno) + ")" : std::string(value, std::size_t(n));
}

// What a command prints, and whether it succeeded.
std::pair<bool, std::string> run(const std::string& command) {
    // Standard error is joined to the output, so the reason a command failed can be shown in a
    // skip message.
    std::FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return {false, "could not start " + command};
    std::string out;
    char buffer[512];
    // Reads to the end before closing, as a command that still has output to write could otherwise
    // fail on the closed pipe and be reported as unsuccessful.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    // pclose gives the wait status, which is zero only for a normal exit with code 0. A command
    // that is not installed makes the shell exit with another code and so counts as failed.
    return {::pclose(pipe) == 0, out};
}

TEST(FileStanding, WhileItIsWrittenTheNewFileIsNoMoreOpenThanTheOneItReplaces) {
    TempFolder folder;
    const Umask mask(022);
    // While being written, the new file has only the owner's bits of the old one: 0640 gives 0600,
    // 0400 stays 0400, and 02660 loses its set-group-id too. With nothing to replace there is
    // nothing to protect, and the umask gives 0666 less 022, or 0644, from the start.
    const struct {
        const char* what;
        std::optional<mode_t> replaced;  // nothing there when empty
        mode_t whileWritten;
        mode_t after;
    } cases[] = {{"0600", 0600, 0600, 0600},          {"0640", 0640, 0600, 0640},
                 {"0644", 0644, 0600, 0644},          {"0400", 0400, 0400, 0400},
                 {"02660", 02660, 0600, 02660},       {"nothing there", std::nullopt, 0644, 0644}};
    for (const auto& c : cases) {
        const fs::path file = folder.path() / c.what;
        if (c.replaced) {
            writeBytes(file, "earlier");
            ::chmod(file.c_str(), *c.replaced);
        }
        FileReplacement replacement(file);
        // The file is created and written in separate steps here, so that its mode can be looked
        // at between them. In the 0400 case writing still works, since the descriptor was opened
        // before and the mode is checked only on opening.
        UniqueFd fd = replacement.create();
        ASSERT_TRUE(fd) << c.what;
        EXPECT_EQ(modeOf(replacement.path()), c.whileWritten) << c.what << ": as it is made";
        ASSERT_TRUE(writeAll(fd.get(), "new", 3));
        ASSERT_TRUE(fd.close());
        EXPECT_EQ(modeOf(replacement.path()), c.whileWritten) << c.what << ": written";
        // Only now may the wider bits appear: the same file that was 0600 a line earlier stands at
        // the name with 0640 or 02660.
        replacement.commit();
        EXPECT_EQ(readBytes(file), "new") << c.what;
        EXPECT_EQ(modeOf(file), c.after) << c.what << ": once it stands at the name";
    }
}

TEST(FileStanding, MetadataChangedMeanwhileIsNoNewerCopyAndTheLatestStandingWins) {
    TempFolder folder;
    // Each change is made after the new bytes are written and before commit, and holds then checks
    // what must have come through.
    const struct {
        const char* what;
        // An ASSERT in one of these lambdas leaves only the lambda, so the case still goes on to
        // commit.
        std::function<void(const fs::path&)> change;
        std::function<void(const fs::path&, const ReplacementReport&)> holds;
    } cases[] = {
        {"a chmod", [](const fs::path& file) { ::chmod(file.c_str(), 0640); },
         [](const fs::path& file, const ReplacementReport&) { EXPECT_EQ(modeOf(file), 0640u); }},
        {"an attribute set",
         [](const fs::path& file) { ASSERT_EQ(::setxattr(file.c_str(), "user.tag", "blue", 4, 0), 0); },
         [](const fs::path& file, const ReplacementReport&) { EXPECT_EQ(attributeOf(file, "user.tag"), "blue"); }},
        {"a hard link added", [](const fs::path& file) { fs::create_hard_link(file, file.string() + ".link"); },
         [](const fs::path& file, const ReplacementReport& report) {
             EXPECT_EQ(report.otherLinks, 1u);
             EXPECT_EQ(readBytes(file.string() + ".link"), "earlier") << "the other name keeps the earlier bytes";
         }},
        {"the same bytes renamed over it",
         [](const fs::path& file) {
             // This gives the name another inode and other times with equal bytes. Only comparing
             // the content can show that nothing newer is there.
             writeBytes(file.string() + ".same", "earlier");
             fs::rename(file.string() + ".same", file);
         },
         [](const fs::path&, const ReplacementReport& report) { EXPECT_EQ(report.otherLinks, 0u); }},
    };
    for (const auto& c : cases) {
        // A folder for each case keeps the extra names, such as "project.link", apart.
        const fs::path file = folder.path() / c.what / "project";
        writeBytes(file, "earlier");
        ::chmod(file.c_str(), 0600);
        // The mode is 0600 at this point. The chmod case expects 0640 in the end, so a mode
        // remembered from here would fail.
        FileReplacement replacement(file, seenWithDigest(file));
        replacement.write("new");
        c.change(file);
        replacement.commit();
        EXPECT_EQ(readBytes(file), "new") << c.what;
        c.holds(file, replacement.report());
    }
}

// A chmod made while the standing is being taken, as the first attribute is copied.
const char* chmodWhileTaken = nullptr;

TEST(FileStanding, AChmodWhileTheStandingIsTakenIsTheOneTheNewFileTakes) {
    TempFolder folder;
    const fs::path file = folder.path() / "project";
    writeBytes(file, "earlier");
    ::chmod(file.c_str(), 0600);
    // The hook below runs only when an attribute is copied, so the file must have at least one.
    ASSERT_EQ(::setxattr(file.c_str(), "user.tag", "blue", 4, 0), 0);
    posix::Calls table = posix::systemCalls();
    // The table holds plain function pointers, so the lambda cannot capture the path and takes it
    // from the variable at file scope.
    table.fsetxattr = [](int fd, const char* name, const void* value, size_t size, int flags) {
        // The exchange clears the path as it reads it, so the chmod is made at the first attribute
        // only and later calls go straight to the system.
        if (const char* path = std::exchange(chmodWhileTaken, nullptr)) ::chmod(path, 0640);
        return posix::systemCalls().fsetxattr(fd, name, value, size, flags);
    };
    FileReplacement replacement(file, seenWithDigest(file));
    replacement.write("new");
    // Armed only after the new bytes are written, so the chmod falls within commit.
    chmodWhileTaken = file.c_str();
    {
        const testing::ReplacedCalls calls(table);
        replacement.commit();
    }
    // A null pointer proves the hook ran. Without this check the mode below could fail for want of
    // a chmod and not for a wrong standing.
    EXPECT_EQ(chmodWhileTaken, nullptr) << "the chmod was made";
    EXPECT_EQ(readBytes(file), "new");
    EXPECT_EQ(modeOf(file), 0640u);
}

TEST(FileStanding, AttributesAndAnAclComeAlongAndOneRefusedIsReported) {
    TempFolder folder;
    const fs::path file = folder.path() / "project";
    writeBytes(file, "earlier");
    ASSERT_EQ(::setxattr(file.c_str(), "user.origin", "rig 2", 5, 0), 0);
    ASSERT_EQ(::setxattr(file.c_str(), "user.refused", "x", 1, 0), 0);
    // Setting an ACL may fail here, because of the file system or a missing command. The result is
    // kept and acted on only after the checks that need no ACL.
    const auto [aclSet, why] = run("setfacl -m u:nobody:r '" + file.string() + "'");
    // The -c option leaves out the header, so that only the entries are compared. The quotes are
    // needed for paths with spaces.
    const std::string aclCommand = "getfacl -c -p '" + file.string() + "'";
    const std::string acl = run(aclCommand).second;

    posix::Calls table = posix::systemCalls();
    // Refuses the one attribute by name and passes the others to the system, so the test shows
    // that one refusal does not stop the rest or the replace itself.
    table.fsetxattr = [](int fd, const char* name, const void* value, size_t size, int flags) {
        if (std::strcmp(name, "user.refused") == 0) {
            errno = ENOTSUP;
            return -1;
        }
        return posix::systemCalls().fsetxattr(fd, name, value, size, flags);
    };
    // Copied out of the block, since the replacement ends there together with the refusing calls.
    ReplacementReport report;
    {
        const testing::ReplacedCalls refusing(table);
        FileReplacement replacement(file);
        replacement.write("new");
        replacement.commit();
        report = replacement.report();
    }
    EXPECT_EQ(readBytes(file), "new");
    EXPECT_EQ(attributeOf(file, "user.origin"), "rig 2");
    // Compares the whole list, so an attribute that was kept but reported as lost would fail as
    // well.
    EXPECT_EQ(report.attributesNotKept, std::vector<std::string>{"user.refused"});
    if (!aclSet) GTEST_SKIP() << "this file system refuses ACLs: " << why;
    EXPECT_NE(acl.find("user:nobody:r--"), std::string::npos) << acl;
    EXPECT_EQ(run(aclCommand).second, acl);

    // A folder's default ACL gives a new file entries the old one did not have.
    const fs::path plain = folder.path() / "plain";
    // Made before the folder gets its default ACL, so this file has no entry for the other user.
    // The temporary file made later in the same folder inherits one, which must be gone once it
    // takes the name.
    writeBytes(plain, "earlier");
    ::chmod(plain.c_str(), 0640);
    const std::string plainCommand = "getfacl -c -p '" + plain.string() + "'";
    const std::string plainAcl = run(plainCommand).second;
    ASSERT_TRUE(run("setfacl -d -m u:nobody:rw '" + folder.path().string() + "'").first);
    replaceFile(plain, "new");
    EXPECT_EQ(run(plainCommand).second, plainAcl) << "no entry for another user";
}

// The owner and group this process may not give, refused through the calls.
TEST(FileStanding, AnOwnerOrGroupNotGivenIsReportedAndGetsNoBits) {
    if (::getuid() != 0) GTEST_SKIP() << "only root makes files of another owner and group";
    TempFolder folder;
    const gid_t myGroup = ::getgid();
    // Where the group is refused, its bits and the set-id bits go, since they would apply to the
    // wrong group or owner. So 02660 becomes 0600, and 06664 becomes 0604: the 06000 and the 0060
    // are dropped, while the bits for the owner and for others stay.
    const struct {
        const char* what;
        bool refused;
        uid_t owner;
        gid_t group;
        mode_t mode;
        mode_t after;
        std::optional<std::uint32_t> ownerNotKept, groupNotKept;
    } cases[] = {
        {"kept where it may be given", false, 0, 29, 02660, 02660, std::nullopt, std::nullopt},
        {"another group", true, 0, 29, 02660, 0600, std::nullopt, 29},
        {"another owner and group", true, 65534, 29, 06664, 0604, 65534, 29},
    };
    posix::Calls table = posix::systemCalls();
    // Root's own fchown would succeed, so the refusal has to be put in its place.
    table.fchown = [](int, uid_t, gid_t) {
        errno = EPERM;
        return -1;
    };
    for (const auto& c : cases) {
        const fs::path file = folder.path() / c.what;
        writeBytes(file, "earlier");
        // The owner comes before the mode, because chown may clear the set-id bits.
        ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0) << c.what;
        ::chmod(file.c_str(), c.mode);
        // Optional, so that the first case runs with the real calls. It is reset before the status
        // is read.
        std::optional<testing::ReplacedCalls> refusing;
        if (c.refused) refusing.emplace(table);
        FileReplacement replacement(file);
        replacement.write("new");
        replacement.commit();
        refusing.reset();
        const struct stat now = statusOf(file);
        EXPECT_EQ(now.st_mode & 07777, c.after) << c.what;
        EXPECT_EQ(replacement.report().ownerNotKept, c.ownerNotKept) << c.what;
        EXPECT_EQ(replacement.report().groupNotKept, c.groupNotKept) << c.what;
        // The report must agree with what the file really has, also where the owner or group was
        // not kept.
        EXPECT_EQ(replacement.report().newOwner, now.st_uid) << c.what;
        EXPECT_EQ(replacement.report().newGroup, now.st_gid) << c.what;
        // A group that cannot be given leaves the new file with the group of this process.
        EXPECT_EQ(now.st_gid, c.refused ? myGroup : c.group) << c.what;
    }
}

// For real: a process in a user namespace where the file's group is not mapped
// cannot give it, whatever it may do elsewhere.
TEST(FileStanding, AGroupTheProcessIsNotInGetsNoBitsOfTheNewFile) {
    TempFolder folder;
    const fs::path file = folder.path() / "shared";
    writeBytes(file, "earlier");
    if (::chown(file.c_str(), ::getuid(), 29) != 0) GTEST_SKIP() << "only root makes a file of another group here";
    ::chmod(file.c_str(), 02660);
    // The findings come back from the child as one line of text and are compared outside.
    const std::optional<std::string> said = test::inUserNamespace([&] {
        struct stat before {};
        ::lstat(file.c_str(), &before);  // the unmapped group, as the child sees it
        FileReplacement replacement(file);
        replacement.write("new");
        replacement.commit();
        const ReplacementReport& report = replacement.report();
        std::ostringstream out;
        out << "seen " << before.st_gid << " not kept " << (report.groupNotKept ? std::to_string(*report.groupNotKept) : "-")
            << " new group " << report.newGroup;
        return out.str();
    });
    if (!said) GTEST_SKIP() << "this machine gives no user namespace";
    // An unmapped group appears inside the namespace as the kernel's overflow group. Its number
    // can be set on each machine, so it is read and not assumed.
    const std::string overflow = [] {
        std::string gid;
        std::ifstream("/proc/sys/kernel/overflowgid") >> gid;
        return gid;
    }();
    // The report can name only the number the child saw, so the overflow group stands there and
    // not 29. The last number is the group of this process, the same inside and outside.
    EXPECT_EQ(*said, "seen " + overflow + " not kept " + overflow + " new group " + std::to_string(::getgid()));
    EXPECT_EQ(readBytes(file), "new");
    // Looked at again from outside the namespace, where group numbers are the real ones.
    const struct stat now = statusOf(file);
    EXPECT_EQ(now.st_gid, ::getgid());
    EXPECT_EQ(now.st_mode & 07777, 0600u) << "no bits for another group, no set-group-id";
    EXPECT_EQ(entriesIn(folder.path()), 1u);
}

}  // namespace
}  // namespace velmora::core
