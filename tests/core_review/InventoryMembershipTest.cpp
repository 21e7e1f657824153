/*
 * Tests the record of which folders lie directly under "captures", each with its identity on disk,
 * together with a snapshot of their manifests and the profile. A capture builds the record and a
 * later replay compares it with the disk. The status tells the outcome: 0 captured, 1 unchanged, 2
 * changed, 3 cancelled, 4 refused. Several tests count open descriptors before and after, since
 * both success and refusal must close what they opened.
 */
#include "core/review/InventoryMemberships.h"

#include "core/evidence/Sha256.h"

#include "SnapshotTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using testing::openDescriptors;
using testing::requestFor;
using testing::TempFolder;
using testing::writeBytes;

// Device and inode number, as in "5:42", tell a folder apart from another one of the same name.
// lstat describes a link itself and not its target. The device number goes through a signed 64-bit
// type because its native type differs between platforms, and the text has to match the recorded
// one.
std::string folderIdentity(const fs::path& folder) {
    struct stat info {};
    EXPECT_EQ(::lstat(folder.c_str(), &info), 0);
    return std::to_string(static_cast<std::int64_t>(info.st_dev)) + ":" + std::to_string(info.st_ino);
}

// Each string is preceded by its length, so different lists cannot run together into the same
// text: "ab","c" gives 2:ab1:c, while "a","bc" gives 1:a2:bc. The root's empty key becomes "0:".
std::string items(const std::vector<std::string>& list) {
    std::string out;
    for (const std::string& s : list) out += std::to_string(s.size()) + ":" + s;
    return out;
}

TEST(InventoryMembership, RecordsTheCaptureFoldersTheirIdentitiesAndManifests) {
    TempFolder folder;
    // Links in the temporary path are resolved first, so the lstat above sees the real root
    // folder.
    const fs::path root = fs::canonical(folder.path());
    writeBytes(root / "captures/b/capture-evidence.json", "manifest b");
    fs::create_directories(root / "captures/a");  // no manifest yet: still a member
    writeBytes(root / "profile.json", "{}");
    std::vector<InventoryMembershipStage> stages;
    const int descriptors = openDescriptors();
    const InventoryMembershipResult r = InventoryMemberships::capture(
        requestFor(root), {}, [&](InventoryMembershipStage s) { stages.push_back(s); });
    EXPECT_EQ(openDescriptors(), descriptors);
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(r.message, "Immediate capture membership and manifest/profile bytes verified; not native inventory or "
                         "eligibility");
    const InventoryMembership& m = *r.membership;
    // Keys are paths relative to the root, which itself has the empty key. The map sorts them, so
    // "captures/a" precedes "captures/b" although b was created first, and the identity computed
    // below relies on that order.
    const std::map<std::string, std::string> expected = {{"", folderIdentity(root)},
                                                         {"captures", folderIdentity(root / "captures")},
                                                         {"captures/a", folderIdentity(root / "captures/a")},
                                                         {"captures/b", folderIdentity(root / "captures/b")}};
    EXPECT_EQ(m.directories, expected);
    // A member without a manifest keeps an entry marked absent; it is not dropped from the
    // snapshot.
    EXPECT_FALSE(m.snapshot->evidence.at("captures/a/capture-evidence.json").present);
    EXPECT_EQ(m.snapshot->bytes("captures/b/capture-evidence.json"), "manifest b");
    EXPECT_EQ(m.snapshot->bytes("profile.json"), "{}");
    // Rebuilds the identity by hand: a version tag, the snapshot's identity, then path and folder
    // identity in map order. Adding a field or changing the order in the implementation changes
    // every identity.
    std::vector<std::string> list = {"inventory-membership-v1", m.snapshot->identity};
    for (const auto& [key, value] : expected) {
        list.push_back(key);
        list.push_back(value);
    }
    EXPECT_EQ(m.identity, sha256(items(list)));
    using S = InventoryMembershipStage;
    // The folders are listed three times: once to find the members, and twice after revalidation
    // starts, around the replay of the bytes.
    EXPECT_EQ(stages, (std::vector<S>{S::Enumerating, S::Capturing, S::Identified, S::Revalidating, S::Enumerating,
                                      S::Enumerating, S::Verified}));

    // A project without "captures": the folder alone and the profile slot.
    TempFolder bare;
    const InventoryMembershipResult empty = InventoryMemberships::capture(requestFor(bare.path()), {}, {});
    ASSERT_EQ(empty.status, 0) << empty.message;
    // The root still counts as a directory, and no entry for "captures" is made up.
    EXPECT_EQ(empty.membership->directories.size(), 1u);
    EXPECT_EQ(empty.membership->directories.count(""), 1u);
    EXPECT_EQ(empty.membership->snapshot->evidence.size(), 1u);
    EXPECT_FALSE(empty.membership->snapshot->evidence.at("profile.json").present);
}

TEST(InventoryMembership, RefusesWhatIsNotASafeImmediateCaptureFolder) {
    // The function receives the path of "captures" before anything exists there, so a case can
    // also make that path itself a link or a file.
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a plain file", [](const fs::path& c) { writeBytes(c / "file", "x"); },
         "Capture entry is not a safe immediate directory"},
        {"a link to a folder",
         [](const fs::path& c) {
             // The real folder alone would be accepted. The link beside it is enough to refuse the
             // whole capture, with no partial membership returned.
             fs::create_directories(c / "real");
             fs::create_directory_symlink(c / "real", c / "link");
         },
         "Capture entry is not a safe immediate directory"},
        {"a linked manifest",
         [](const fs::path& c) {
             // The target is a regular file in the same folder, so it is the link as such that is
             // refused.
             writeBytes(c / "a/real.json", "{}");
             fs::create_symlink(c / "a/real.json", c / "a/capture-evidence.json");
         },
         "Capture manifest is not a regular file"},
        {"a manifest folder", [](const fs::path& c) { fs::create_directories(c / "a/capture-evidence.json"); },
         "Capture manifest is not a regular file"},
        {"a backslash name", [](const fs::path& c) { fs::create_directories(c / "a\\b"); }, "Invalid evidence path"},
        {"a colon name", [](const fs::path& c) { fs::create_directories(c / "a:b"); }, "Invalid evidence path"},
        {"captures as a link",
         [](const fs::path& c) {
             // The link leads to a real folder next to it, yet it is not followed.
             fs::create_directories(c.parent_path() / "elsewhere");
             fs::create_directory_symlink(c.parent_path() / "elsewhere", c);
         },
         "Capture directory unavailable or unsafe"},
        {"captures as a file", [](const fs::path& c) { writeBytes(c, "x"); },
         "Capture directory unavailable or unsafe"},
    };
    // Each case gets its own folder, and descriptors are counted after the setup, so only the
    // capture can change the number.
    for (const Case& c : cases) {
        TempFolder folder;
        c.make(folder.path() / "captures");
        const int descriptors = openDescriptors();
        const InventoryMembershipResult r = InventoryMemberships::capture(requestFor(folder.path()), {}, {});
        EXPECT_EQ(openDescriptors(), descriptors) << c.name;
        EXPECT_EQ(r.status, 4) << c.name;
        EXPECT_EQ(r.message, c.message) << c.name;
        EXPECT_EQ(r.membership, nullptr) << c.name;
    }
}

TEST(InventoryMembership, RequestRulesAndTheFileBudget) {
    TempFolder folder;
    fs::create_directories(folder.path() / "captures/a");
    fs::create_directories(folder.path() / "captures/b");
    // Even a list naming just the profile, which the capture includes by itself, is refused.
    ReviewRequest listed = requestFor(folder.path(), {"profile.json"});
    EXPECT_EQ(InventoryMemberships::capture(listed, {}, {}).message,
              "Inventory membership determines its own evidence list");
    for (int kind : {1, 2}) {
        ReviewRequest r = requestFor(folder.path());
        r.kind = kind;
        const InventoryMembershipResult result = InventoryMemberships::capture(r, {}, {});
        EXPECT_EQ(result.status, 4);
        EXPECT_EQ(result.message, "Inventory membership requires inspect operation");
    }
    // The budget counts slots and not files found: two capture folders and the profile make 3,
    // although none of these files exists here. A third folder needs 4 and goes over.
    ReviewRequest three = requestFor(folder.path());
    three.maxFiles = 3;
    EXPECT_EQ(InventoryMemberships::capture(three, {}, {}).status, 0);
    fs::create_directories(folder.path() / "captures/c");
    EXPECT_EQ(InventoryMemberships::capture(three, {}, {}).message,
              "Capture membership exceeds file budget including profile");
}

TEST(InventoryMembership, ReplayCatchesFoldersReplacedAddedOrChanged) {
    TempFolder folder;
    const fs::path root = folder.path();
    writeBytes(root / "captures/a/capture-evidence.json", "manifest a");
    const InventoryMembershipResult r = InventoryMemberships::capture(requestFor(root), {}, {});
    ASSERT_EQ(r.status, 0) << r.message;
    const InventoryMembership& m = *r.membership;
    // The null flag and the default empty progress hook leave a plain comparison with the disk.
    // The record is not altered by it, so it can be replayed many times below.
    auto replay = [&](const ReviewProgress& progress = {}) {
        return InventoryMemberships::revalidate(m, nullptr, progress, {});
    };
    EXPECT_EQ(replay().status, 1);
    EXPECT_EQ(replay().message, "Membership and all manifest/profile bytes unchanged at replay; later writes are not "
                                "excluded");

    // The same bytes in a new folder of the same name: a new inode.
    fs::rename(root / "captures/a", root / "old-a");
    fs::create_directories(root / "captures/a");
    fs::copy_file(root / "old-a/capture-evidence.json", root / "captures/a/capture-evidence.json");
    InventoryMembershipResult changed = replay();
    EXPECT_EQ(changed.status, 2);
    EXPECT_EQ(changed.message, "Capture membership or directory identity changed");
    // The copy has to go first, since a rename cannot replace a folder that is not empty.
    fs::remove_all(root / "captures/a");
    fs::rename(root / "old-a", root / "captures/a");
    ASSERT_EQ(replay().status, 1) << "moved back: the recorded identities again";

    // An empty folder is enough to change the membership; no manifest is needed.
    fs::create_directories(root / "captures/added");
    EXPECT_EQ(replay().message, "Capture membership or directory identity changed");
    fs::remove(root / "captures/added");

    // A folder added while the manifests are replayed: caught by the last enumeration.
    changed = replay([&](ReviewStage stage, const std::string&, std::uint64_t) {
        // The hook runs after the first listing has matched, so only the last one can see the new
        // folder. Creating it again is harmless if the stage is reported more than once.
        if (stage == ReviewStage::Replaying) fs::create_directories(root / "captures/late");
    });
    EXPECT_EQ(changed.status, 2);
    EXPECT_EQ(changed.message, "Capture membership changed during replay");
    // Removed so that the next replay finds the recorded folders again and can fail on bytes
    // alone.
    fs::remove(root / "captures/late");

    // Same length with one letter changed, in the same folder, so neither size nor folder identity
    // gives it away; the bytes must be compared.
    writeBytes(root / "captures/a/capture-evidence.json", "manifest A");
    EXPECT_EQ(replay().message, "Evidence changed: captures/a/capture-evidence.json");

    auto flag = std::make_shared<ReviewCancellation>();
    // Set before the replay starts. The manifest still differs at this point, yet the result is
    // cancelled and not changed, so cancellation takes precedence.
    flag->cancelled = true;
    const InventoryMembershipResult cancelled = InventoryMemberships::revalidate(m, flag, {}, {});
    EXPECT_EQ(cancelled.status, 3);
    EXPECT_EQ(cancelled.message, "Review cancelled");
}

}  // namespace
}  // namespace velmora::core
