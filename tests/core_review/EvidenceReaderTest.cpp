/*
 * Tests two sources of evidence behind similar calls: a sealed reader that serves the bytes held
 * by a snapshot, and one that reads a folder on disk. The snapshot tests write a file, capture it
 * and build the reader on the result, so later changes on disk show whether it still depends on
 * the folder. Refusals are compared by message. The cancellation flag is shared through a pointer
 * by the test, the hook and the reader, so setting it takes effect at the reader's next check.
 */
#include "core/review/EvidenceReader.h"
#include "core/review/SnapshotEvidenceReader.h"

#include "core/evidence/Sha256.h"

#include "SnapshotTestSupport.h"
#include "tests/support/HashedBytes.h"

#include <gtest/gtest.h>

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using testing::refusal;
using testing::requestFor;
using testing::TempFolder;
using testing::writeBytes;

// A snapshot of "f" (present) and "profile.json" (recorded absent).
std::shared_ptr<const ReviewSnapshot> snapshotOf(const TempFolder& folder) {
    writeBytes(folder.path() / "f", "bytes of f");
    const ReviewResult r = ReviewSnapshots::capture(requestFor(folder.path(), {"f"}), {});
    // EXPECT is used because googletest's ASSERT macros need a function returning void.
    EXPECT_EQ(r.status, 0) << r.message;
    return r.snapshot;
}

TEST(SnapshotEvidenceReader, ServesOnlyWhatTheSnapshotListed) {
    TempFolder folder;
    const auto snapshot = snapshotOf(folder);
    const SnapshotEvidenceReader reader(snapshot, std::make_shared<ReviewCancellation>(), {});
    EXPECT_TRUE(reader.strict());
    EXPECT_EQ(reader.read("f"), "bytes of f");
    writeBytes(folder.path() / "f", "changed on disk");
    EXPECT_EQ(reader.read("f"), "bytes of f") << "the disk is never read again";

    EXPECT_FALSE(reader.exists("profile.json"));
    EXPECT_EQ(refusal([&] { reader.read("profile.json"); }), "Absent snapshot dependency: profile.json");
    // Names are matched as written, without tidying the path, so "./f" is not "f". Even the
    // presence query throws here: false means recorded as absent, which is a different answer from
    // never captured.
    for (const std::string unlisted : {"g", "./f", "a//f", "/f"}) {
        EXPECT_EQ(refusal([&] { reader.exists(unlisted); }), "Unlisted snapshot dependency: " + unlisted);
        EXPECT_THROW(reader.read(unlisted), EvidenceDependencyError);
    }
    // A missing snapshot is refused at construction, while a missing flag is allowed and has a
    // fallback, shown in the cancellation test.
    EXPECT_EQ(refusal([] { SnapshotEvidenceReader(nullptr, nullptr, {}); }), "Snapshot required");
}

// A sealed reader proves bytes with the digest recorded while they were read:
// the same digest the bytes give when hashed again, refused as a read is.
TEST(SnapshotEvidenceReader, DigestsAreTheRecordedOnesOfTheBytesItServes) {
    TempFolder folder;
    const auto snapshot = snapshotOf(folder);
    const SnapshotEvidenceReader reader(snapshot, std::make_shared<ReviewCancellation>(), {});
    const EvidenceDigest digest = reader.digest("f");
    EXPECT_EQ(digest.sha256, sha256(reader.read("f")));
    EXPECT_EQ(digest.size, std::string("bytes of f").size());
    // The bytes passed in match the sealed ones, so the recorded digest is returned; the next line
    // passes others, which get a digest of their own.
    EXPECT_EQ(reader.digestOfRead("f", reader.read("f")), digest.sha256);
    EXPECT_EQ(reader.digestOfRead("f", "another copy"), sha256("another copy")) << "a changed copy is hashed";

    // Only hashing done while this function runs is counted, so the sha256 calls above do not
    // disturb the expected zero.
    EXPECT_EQ(velmora::test::bytesHashedBy([&] {
                  reader.digest("f");
                  reader.digestOfRead("f", reader.read("f"));
              }),
              0u)
        << "the sealed bytes are not hashed again";

    EXPECT_EQ(refusal([&] { reader.digest("profile.json"); }), "Absent snapshot dependency: profile.json");
    EXPECT_EQ(refusal([&] { reader.digest("g"); }), "Unlisted snapshot dependency: g");
}

TEST(SnapshotEvidenceReader, CancellationStopsEveryOperation) {
    TempFolder folder;
    const auto snapshot = snapshotOf(folder);
    auto flag = std::make_shared<ReviewCancellation>();
    int hookCalls = 0;
    // The first call passes. During the second, the hook sets the flag after the step has begun,
    // and the step must still throw because the flag is tested once more when the hook returns.
    const SnapshotEvidenceReader reader(snapshot, flag, [&] {
        if (++hookCalls == 2) flag->cancelled = true;  // a hook may cancel
    });
    EXPECT_NO_THROW(reader.fitCheckpoint());
    EXPECT_THROW(reader.fitCheckpoint(), ReviewCancelled) << "tested again after the hook";
    EXPECT_EQ(hookCalls, 2);
    for (const auto& operation : std::vector<std::function<void()>>{
             [&] { reader.read("f"); }, [&] { reader.exists("f"); }, [&] { reader.checkpoint(); },
             [&] { reader.fitCheckpoint(); }})
        EXPECT_EQ(refusal(operation), "Review cancelled");
    EXPECT_EQ(hookCalls, 2) << "a cancelled fit step does not run the hook";

    // Without a flag of its own the reader answers to the snapshot request's flag.
    const SnapshotEvidenceReader fallback(snapshot, nullptr, {});
    EXPECT_NO_THROW(fallback.checkpoint());
    // The snapshot is const, but it holds the flag by pointer, so the flag itself can still be
    // set.
    snapshot->request.cancellation->cancelled = true;
    EXPECT_THROW(fallback.checkpoint(), ReviewCancelled);
}

TEST(FilesystemEvidenceReader, AnswersPresenceForTheProfileOnly) {
    TempFolder folder;
    const fs::path root = folder.path();
    const FilesystemEvidenceReader reader(root);
    EXPECT_FALSE(reader.strict());
    EXPECT_FALSE(reader.exists("profile.json"));
    writeBytes(root / "target", "{}");
    // Presence means that something has this name. A link counts, and so does the folder made
    // below, although neither is a plain profile file.
    fs::create_symlink(root / "target", root / "profile.json");
    EXPECT_TRUE(reader.exists("profile.json"));
    // Removes the link and not the file it points to, which is read further down.
    fs::remove(root / "profile.json");
    fs::create_directory(root / "profile.json");
    EXPECT_TRUE(reader.exists("profile.json"));
    // The same name can be read but not queried for presence; only the profile has that query.
    EXPECT_EQ(refusal([&] { reader.exists("target"); }), "Unsupported legacy presence query");
    EXPECT_EQ(reader.read("target"), "{}");
    EXPECT_EQ(refusal([&] { reader.read("../x"); }), "artifact-path-traversal");
}

}  // namespace
}  // namespace velmora::core
