/*
 * Records which capture folders a project holds together with the evidence bytes in them, and
 * checks later that neither has changed. A capture lists the folders by identity, derives the
 * evidence list from them, has ReviewSnapshots read it and hashes both into one identity. It then
 * replays its own result through revalidate before it reports success. The helpers throw on
 * trouble; the two public methods turn that into a status, with one of its own for cancellation.
 */
#include "core/review/InventoryMemberships.h"

#include "core/review/Checkpoint.h"
#include "core/review/DescriptorWalk.h"
#include "core/review/EvidenceIdentity.h"
#include "core/review/EvidenceReader.h"
#include "core/files/PosixCalls.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>

namespace velmora::core {

namespace {

using Directories = std::map<std::string, std::string>;

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// "<device>:<inode>" of an open folder; the device as a signed decimal.
std::string folderIdentity(int fd) {
    struct stat info {};
    // Both the kind and the identity are taken from the open descriptor, so they describe the
    // folder that was opened even if its name has since been given to another.
    if (posix::calls().fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode)) fail("Inventory directory type invalid");
    return std::to_string(static_cast<std::int64_t>(info.st_dev)) + ":" +
           std::to_string(static_cast<std::uint64_t>(info.st_ino));
}

// Owns a directory stream (and the descriptor it was opened on).
class DirStream {
public:
    explicit DirStream(DIR* stream) : stream_(stream) {}
    ~DirStream() {
        if (stream_) posix::calls().closedir(stream_);
    }
    // A copy would close the same stream a second time.
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    DIR* get() const { return stream_; }

private:
    DIR* stream_;
};

// Anything in "captures" that does not open as a folder fails the whole inventory instead of being
// passed over. The manifest is looked up through the descriptor whose identity is recorded, so
// both belong to the same folder.
void addCaptureFolder(Directories& directories, int captures, const std::string& name) {
    const UniqueFd entry = walk::openDirectoryAt(captures, name);
    if (!entry) fail("Capture entry is not a safe immediate directory");
    if (!directories.emplace("captures/" + name, folderIdentity(entry.get())).second) fail("Duplicate capture directory");
    // A missing manifest is a member too: the snapshot records it absent.
    struct stat manifest {};
    if (posix::calls().fstatat(entry.get(), "capture-evidence.json", &manifest, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) fail("Cannot inspect capture manifest");
    } else if (!S_ISREG(manifest.st_mode)) {
        // With AT_SYMLINK_NOFOLLOW a link is reported as a link, so it ends here even if it points
        // to a regular file.
        fail("Capture manifest is not a regular file");
    }
}

// The project folder, "captures" and every immediate capture folder with their
// identities. Only the first tick reports progress.
Directories inventoryDirectories(const ReviewRequest& request, const ReviewCancellation& cancel,
                                 const InventoryMembershipProgress& stageProgress) {
    checkpoint(cancel, stageProgress, InventoryMembershipStage::Enumerating);
    const UniqueFd project =
        walk::openFolderChain(request.root, {}, [&] { cancelOnly(cancel); }, "Inventory root unavailable or symlink");
    Directories directories;
    // The empty key stands for the project folder itself. The map keeps its keys sorted, so the
    // order in which the system lists folders affects neither the comparisons in revalidate nor
    // the identity hash.
    directories.emplace("", folderIdentity(project.get()));

    UniqueFd captures = walk::openDirectoryAt(project.get(), "captures");
    if (!captures) {
        // A project without a "captures" folder is valid and yields the root entry alone. errno
        // has to be read before another call can change it.
        if (errno == ENOENT) return directories;
        fail("Capture directory unavailable or unsafe");
    }
    directories.emplace("captures", folderIdentity(captures.get()));
    // Taken before the first entry is read and compared with the state at the end, so that a
    // change during the listing is noticed.
    struct stat before {};
    if (posix::calls().fstat(captures.get(), &before) != 0) fail("Cannot stat captures directory");
    // closedir also closes the descriptor given to fdopendir. Listing through a duplicate keeps
    // the original open for the lookups and the final fstat, and until the stream exists the
    // duplicate still closes itself on failure.
    UniqueFd duplicate(posix::calls().dup(captures.get()));
    if (!duplicate) fail("Cannot duplicate capture directory handle");
    const DirStream stream(posix::calls().fdopendir(duplicate.get()));
    if (!stream.get()) fail("Cannot enumerate captures directory");
    duplicate.release();  // the stream owns it now

    // Counted up before the test against the budget: with maxFiles at 3 two folders are accepted,
    // and the third raises the count to 3 and fails.
    std::uint64_t accepted = 0;
    for (;;) {
        cancelOnly(cancel);
        // readdir returns null both at the end and on an error, and leaves errno alone at the end.
        // Clearing it before each call is what tells the two apart.
        errno = 0;
        const struct dirent* entry = posix::calls().readdir(stream.get());
        if (!entry) {
            if (errno != 0) fail("Capture directory enumeration failed");
            struct stat after {};
            if (posix::calls().fstat(captures.get(), &after) != 0 || !walk::sameFileState(before, after))
                fail("Capture membership changed during enumeration");
            cancelOnly(cancel);
            return directories;
        }
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        ReviewSnapshots::requireEvidencePath(name);
        if (name.find('/') != std::string::npos) fail("Invalid capture directory name");
        // One file of the budget stays for "profile.json".
        if (++accepted >= request.maxFiles) fail("Capture membership exceeds file budget including profile");
        addCaptureFolder(directories, captures.get(), name);
    }
}

std::string membershipIdentity(const InventoryMembership& membership) {
    EvidenceIdentity id("inventory-membership-v1");
    id.item(membership.snapshot->identity);
    for (const auto& [key, value] : membership.directories) {
        id.item(key);
        id.item(value);
    }
    return id.finish();
}

}  // namespace

// Gives status 0 with the membership, 3 when cancelled and 4 for a failure before the replay. The
// request is taken by value because its evidence list is filled in here.
InventoryMembershipResult InventoryMemberships::capture(ReviewRequest request, const ReviewProgress& progress,
                                                        const InventoryMembershipProgress& stageProgress) {
    InventoryMembershipResult result;
    try {
        if (!request.evidence.empty()) fail("Inventory membership determines its own evidence list");
        if (request.kind != 0) fail("Inventory membership requires inspect operation");
        if (request.cancellation) cancelOnly(*request.cancellation);
        ReviewSnapshots::validate(request);
        const ReviewCancellation& cancel = *request.cancellation;

        auto membership = std::make_shared<InventoryMembership>();
        membership->directories = inventoryDirectories(request, cancel, stageProgress);
        // A prefix test: "captures/a" adds "captures/a/capture-evidence.json", while the root and
        // "captures" itself add nothing.
        for (const auto& [key, identity] : membership->directories)
            if (key.rfind("captures/", 0) == 0) request.evidence.push_back({key + "/capture-evidence.json", true, ""});

        checkpoint(cancel, stageProgress, InventoryMembershipStage::Capturing);
        const ReviewResult seed = ReviewSnapshots::capture(request, progress);
        // A cancellation that arrives as a status is thrown again, so that it reaches its own
        // handler and is not reported as a failure.
        if (seed.status == 3) throw ReviewCancelled();
        if (seed.status != 0) fail(seed.message);
        membership->snapshot = seed.snapshot;
        membership->identity = membershipIdentity(*membership);

        checkpoint(cancel, stageProgress, InventoryMembershipStage::Identified);
        InventoryMembershipResult replay = revalidate(*membership, request.cancellation, progress, stageProgress);
        // 1 is the success status of revalidate. Any other result is handed back as it is, so a
        // change found by this replay carries status 2 and no membership.
        if (replay.status != 1) return replay;

        checkpoint(cancel, stageProgress, InventoryMembershipStage::Verified);
        result.status = 0;
        result.membership = std::move(membership);
        result.message = "Immediate capture membership and manifest/profile bytes verified; not native inventory or "
                         "eligibility";
    } catch (const ReviewCancelled& e) {
        // ReviewCancelled is a std::exception too, so its handler must come before the general
        // one, which would report status 4.
        result.status = 3;
        result.message = e.what();
    } catch (const std::exception& e) {
        result.status = 4;
        result.message = e.what();
    }
    return result;
}

// Lists the folders, replays the bytes, then lists the folders again. Status 1 means unchanged, 3
// cancelled, and 2 covers both a difference and a failure to check.
InventoryMembershipResult InventoryMemberships::revalidate(const InventoryMembership& membership,
                                                           const std::shared_ptr<ReviewCancellation>& cancellation,
                                                           const ReviewProgress& progress,
                                                           const InventoryMembershipProgress& stageProgress) {
    InventoryMembershipResult result;
    try {
        if (!membership.snapshot) fail("Snapshot required");
        const ReviewRequest& request = membership.snapshot->request;
        // Without a flag of its own the replay answers to its request's flag.
        const std::shared_ptr<ReviewCancellation> flag = cancellation ? cancellation : request.cancellation;
        if (!flag) fail("Request identity/token required");
        const ReviewCancellation& cancel = *flag;
        checkpoint(cancel, stageProgress, InventoryMembershipStage::Revalidating);
        // Keys and identities are both compared, so an added or removed folder shows up, and so
        // does one replaced by another under the same name.
        if (inventoryDirectories(request, cancel, stageProgress) != membership.directories)
            fail("Capture membership or directory identity changed");
        const ReviewResult bytes = ReviewSnapshots::revalidate(*membership.snapshot, flag, progress);
        if (bytes.status == 3) throw ReviewCancelled();
        if (bytes.status != 1) fail(bytes.message);
        // The second listing covers the time spent reading: a folder added or replaced after the
        // first one, and still so now, is caught here.
        if (inventoryDirectories(request, cancel, stageProgress) != membership.directories)
            fail("Capture membership changed during replay");
        cancelOnly(cancel);
        result.status = 1;
        result.message = "Membership and all manifest/profile bytes unchanged at replay; later writes are not excluded";
    } catch (const ReviewCancelled& e) {
        result.status = 3;
        result.message = e.what();
    } catch (const std::exception& e) {
        result.status = 2;
        result.message = e.what();
    }
    return result;
}

}  // namespace velmora::core
