/*
 * Runs evidence captures and replays against real files in temporary folders and checks the
 * outcome of each. A capture validates the request, opens, reads and hashes the listed files,
 * reads them again as a replay, and then seals a snapshot with an identity; a later revalidation
 * repeats just the replay against the bytes the snapshot kept. Across these tests status 0 is a
 * sealed capture, 1 an unchanged replay, 2 a replay that found a difference, 3 a cancellation and
 * 4 a refused or failed capture. Many tests use the progress callback to count checkpoints, or to
 * change a file or raise the cancellation flag mid-run.
 */
#include "core/review/ReviewSnapshots.h"

#include "core/evidence/Sha256.h"
#include "core/review/EvidenceReader.h"

#include "SnapshotTestSupport.h"
#include "tests/support/HashedBytes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <vector>

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using testing::openDescriptors;
using testing::requestFor;
using testing::TempFolder;
using testing::writeBytes;

// SHA-256 of the three bytes "abc" in lower-case hex. It also serves further down as a well-formed
// digest that other contents cannot match.
const char* kAbcDigest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// SHA-256 of one million 'a' bytes, a standard long-message check that spans many read chunks and
// hash slices.
const char* kMillionADigest = "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

// The identity written out by hand: each item its decimal length, a colon and its bytes.
std::string items(const std::vector<std::string>& list) {
    // The length prefix keeps item borders unambiguous: {"ab", "c"} gives "2:ab1:c" while {"a",
    // "bc"} gives "1:a2:bc", and an empty item still leaves its mark as "0:".
    std::string out;
    for (const std::string& s : list) out += std::to_string(s.size()) + ":" + s;
    return out;
}

// Records each progress call and can run an extra action at it. The callback from callable() holds
// a pointer to this object, so the object must stay in place and outlive the capture that uses it.
// Nothing here takes a lock, so the recording counts on calls arriving one at a time.
struct Progress {
    std::vector<std::tuple<ReviewStage, std::string, std::uint64_t>> calls;
    std::function<void(ReviewStage, const std::string&, std::uint64_t)> also;
    ReviewProgress callable() {
        return [this](ReviewStage s, const std::string& t, std::uint64_t b) {
            calls.emplace_back(s, t, b);
            // The call is recorded before the action runs, so a checkpoint at which a test
            // interferes is itself counted. An unset std::function would throw when called, hence
            // the test.
            if (also) also(s, t, b);
        };
    }
    std::size_t count(ReviewStage stage, const std::string& path) const {
        std::size_t n = 0;
        // The comparison adds 1 or 0; the byte position is left out, so repeated checkpoints of
        // one file in one stage add up.
        for (const auto& [s, t, b] : calls) n += (s == stage && t == path);
        return n;
    }
};

TEST(ReviewSnapshot, CapturesHashesAndBindsEveryListedFile) {
    TempFolder folder;
    writeBytes(folder.path() / "a/abc.txt", "abc");
    writeBytes(folder.path() / "million", std::string(1000000, 'a'));
    ReviewRequest request = requestFor(folder.path(), {"million", "a/abc.txt"});
    request.projectEpoch = 7;
    request.selectionEpoch = 9;
    request.kind = 2;
    request.captureIds = {"L1", "R1"};
    request.aggregateId = "average-1";

    // Taken once the folder and its files exist, so that a difference after the capture can only
    // be a descriptor the capture left open.
    const int descriptors = openDescriptors();
    Progress progress;
    const ReviewResult r = ReviewSnapshots::capture(request, progress.callable());
    EXPECT_EQ(openDescriptors(), descriptors);
    ASSERT_EQ(r.status, 0) << r.message;
    // A sealed capture ends at stage 5, whereas a replay on its own ends at stage 4.
    EXPECT_EQ(r.stage, 5);
    EXPECT_EQ(r.message, "Requested evidence captured and replayed; byte snapshot only, not scientific eligibility or "
                         "calculated EQ.");
    EXPECT_EQ(r.requestId, "request-1");
    EXPECT_EQ(r.projectEpoch, 7u);
    EXPECT_EQ(r.selectionEpoch, 9u);
    const ReviewSnapshot& s = *r.snapshot;
    EXPECT_EQ(s.bytes("a/abc.txt"), "abc");
    EXPECT_EQ(s.bytes("million").size(), 1000000u);
    EXPECT_EQ(s.evidence.at("a/abc.txt").sha256, kAbcDigest);
    EXPECT_EQ(s.evidence.at("million").sha256, kMillionADigest);
    EXPECT_EQ(s.evidence.at("million").size, 1000000u);

    // "profile.json" was added as optional and recorded absent.
    ASSERT_EQ(s.request.evidence.size(), 3u);
    EXPECT_EQ(s.request.evidence[2].path, "profile.json");
    EXPECT_TRUE(s.request.evidence[2].mayBeAbsent);
    // An absent optional file still has an evidence entry, which is what lets a later replay
    // notice that the file has appeared; only asking for its bytes throws.
    EXPECT_FALSE(s.evidence.at("profile.json").present);
    EXPECT_THROW(s.bytes("profile.json"), std::runtime_error);

    // The request's own fields come first, with unset ones as empty items, then four items for
    // each file: path, presence, size and digest. Files stand in path order, so "a/abc.txt"
    // precedes "million" although it was listed second, and an absent file gives size 0 and an
    // empty digest. A new field or another order changes every identity and has to be mirrored
    // here.
    const std::string expected = sha256(items({"review-evidence-snapshot-v1", request.root.string(), "request-1", "7",
                                               "9", "2", "average-1", "", "2", "L1", "R1", "", "", "", "",
                                               "a/abc.txt", "present", "3", kAbcDigest,
                                               "million", "present", "1000000", kMillionADigest,
                                               "profile.json", "absent", "0", ""}));
    EXPECT_EQ(s.identity, expected);
    EXPECT_EQ(r.identity, expected);

    // Stages in order; the million bytes hashed once in 1024-byte slices, each after
    // a checkpoint (the replay compares them with the kept ones, it does not hash).
    EXPECT_EQ(std::get<0>(progress.calls.front()), ReviewStage::Validating);
    EXPECT_EQ(std::get<0>(progress.calls.back()), ReviewStage::Sealed);
    // Rounded up, 1000000 / 1024 is 977 slices, the last one holding 576 bytes. A replay that
    // hashed would double the count.
    EXPECT_EQ(progress.count(ReviewStage::Hashing, "million"), (1000000 + 1023) / 1024);
    // Rounded up, 1000000 / 16384 is 62 chunks, plus one read that finds the end of the file: 63
    // checkpoints for each pass and 126 for capture and replay together.
    EXPECT_EQ(progress.count(ReviewStage::Reading, "million"), 2u * ((1000000 + 16383) / 16384 + 1));
    EXPECT_EQ(progress.count(ReviewStage::Replaying, ""), 1u);

    // Order of listing does not matter; the selection epoch does.
    ReviewRequest reordered = request;
    std::swap(reordered.evidence[0], reordered.evidence[1]);
    EXPECT_EQ(ReviewSnapshots::capture(reordered, {}).identity, expected);
    ReviewRequest other = request;
    // The files on disk are the same and just this number differs from the request above, so the
    // epoch alone must alter the identity.
    other.selectionEpoch = 10;
    EXPECT_NE(ReviewSnapshots::capture(other, {}).identity, expected);
}

TEST(ReviewSnapshot, ProfileExpectations) {
    TempFolder folder;
    const fs::path root = folder.path();
    ReviewRequest r = requestFor(root);
    // Pinning a digest makes the profile mandatory: the file that is otherwise recorded as absent
    // is now a failure, although the request never lists it.
    r.expectedProfileSha256 = kAbcDigest;
    EXPECT_EQ(ReviewSnapshots::capture(r, {}).message, "Evidence missing, unreadable or symlink: profile.json");
    writeBytes(root / "profile.json", "abd");
    EXPECT_EQ(ReviewSnapshots::capture(r, {}).message, "Evidence checksum mismatch: profile.json");
    writeBytes(root / "profile.json", "abc");
    EXPECT_EQ(ReviewSnapshots::capture(r, {}).status, 0);

    // A caller's own expectation for "profile.json" is replaced by the pinned digest.
    ReviewRequest pinned = requestFor(root);
    // Both parts of this entry are at odds with the pin: it allows absence and names a digest that
    // "abc" does not have. The capture can succeed only if the pinned digest takes its place,
    // since "abc" is still on disk.
    pinned.evidence.push_back({"profile.json", true, std::string(64, 'f')});
    pinned.expectedProfileSha256 = kAbcDigest;
    EXPECT_EQ(ReviewSnapshots::capture(pinned, {}).status, 0);

    fs::remove(root / "profile.json");
    ReviewRequest named = requestFor(root);
    // An expected id without a digest leaves the file optional while it is read, so the absence
    // surfaces later and with another message than the missing file of the pinned case above.
    named.expectedProfileId = "profile-1";
    const ReviewResult absent = ReviewSnapshots::capture(named, {});
    EXPECT_EQ(absent.status, 4);
    EXPECT_EQ(absent.message, "Evidence absent or not captured: profile.json");
}

TEST(ReviewSnapshot, PathRule) {
    struct Case {
        std::string path;
        const char* message;
    };
    // The first message covers the form of the whole text: empty, over 4096 bytes, a NUL, a
    // leading slash, a backslash or a colon. The second covers "." and ".." components and a
    // trailing slash. The case with the NUL passes its length explicitly, because the literal
    // alone would end at the NUL and become the valid path "a".
    const Case cases[] = {
        {"", "Invalid evidence path"},
        {std::string(4097, 'a'), "Invalid evidence path"},
        {std::string("a\0b", 3), "Invalid evidence path"},
        {"/etc/passwd", "Invalid evidence path"},
        {"a\\b", "Invalid evidence path"},
        {"c:x", "Invalid evidence path"},
        {"../x", "Evidence traversal refused"},
        {"a/../x", "Evidence traversal refused"},
        {"./x", "Evidence traversal refused"},
        {"a/./x", "Evidence traversal refused"},
        {"a/", "Evidence traversal refused"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(testing::refusal([&] { ReviewSnapshots::requireEvidencePath(c.path); }), c.message) << c.path;
    // Accepted paths are expected to give an empty refusal text. The 4096-byte path is the longest
    // allowed, one byte short of the refused case, and a doubled slash inside a path passes
    // although a trailing one does not.
    for (const std::string& ok : std::vector<std::string>{"a", "a/b.json", "a//b.json", std::string(4096, 'a')})
        EXPECT_EQ(testing::refusal([&] { ReviewSnapshots::requireEvidencePath(ok); }), "") << ok;

    // A listed path differing only by "./" or a doubled slash is another path.
    TempFolder folder;
    writeBytes(folder.path() / "a/b.json", "x");
    // The system resolves "a//b.json" to the file just written, so the read succeeds, but the
    // evidence keeps the spelling of the request as its key. Looking it up by the tidier spelling
    // finds nothing.
    const ReviewResult r = ReviewSnapshots::capture(requestFor(folder.path(), {"a//b.json"}), {});
    ASSERT_EQ(r.status, 0) << r.message;
    EXPECT_EQ(r.snapshot->evidence.count("a//b.json"), 1u);
    EXPECT_EQ(r.snapshot->evidence.count("a/b.json"), 0u);
}

TEST(ReviewSnapshot, RequestValidation) {
    TempFolder folder;
    writeBytes(folder.path() / "f", "x");
    writeBytes(folder.path() / "profile.json", "{}");
    // The link leads back to the folder itself, so a root given through it exists and is a
    // directory; it is refused purely because the path is not canonical.
    fs::create_directory_symlink(folder.path(), folder.path() / "link");
    struct Case {
        const char* name;
        std::function<void(ReviewRequest&)> edit;
        std::string message;
    };
    // Each edit spoils one thing in an otherwise valid request, so the message can be traced to
    // that edit. The numeric cases sit one step outside their limits: 2048 files, 67108864 bytes
    // (64 MiB) for a file, 536870912 bytes (512 MiB) in total, 4096 bytes for an identity and 64
    // characters for a hash.
    const std::vector<Case> cases = {
        {"no id", [](ReviewRequest& r) { r.requestId.clear(); }, "Request identity/token required"},
        {"long id", [](ReviewRequest& r) { r.requestId.assign(4097, 'x'); }, "Request identity/token required"},
        {"no flag", [](ReviewRequest& r) { r.cancellation.reset(); }, "Request identity/token required"},
        {"relative root", [](ReviewRequest& r) { r.root = "relative"; }, "Owned root must be canonical and absolute"},
        {"root through a link", [&](ReviewRequest& r) { r.root = fs::canonical(folder.path()) / "link"; },
         "Owned root must be canonical and absolute"},
        {"root with dots", [&](ReviewRequest& r) { r.root = fs::canonical(folder.path()) / "." ; },
         "Owned root must be canonical and absolute"},
        {"no files", [](ReviewRequest& r) { r.maxFiles = 0; }, "Invalid review resource budget"},
        {"many files", [](ReviewRequest& r) { r.maxFiles = 2049; }, "Invalid review resource budget"},
        {"no file bytes", [](ReviewRequest& r) { r.maxFileBytes = 0; }, "Invalid review resource budget"},
        {"big files", [](ReviewRequest& r) { r.maxFileBytes = 67108865; }, "Invalid review resource budget"},
        {"no total", [](ReviewRequest& r) { r.maxTotalBytes = 0; }, "Invalid review resource budget"},
        {"big total", [](ReviewRequest& r) { r.maxTotalBytes = 536870913; }, "Invalid review resource budget"},
        {"many sources", [](ReviewRequest& r) { r.captureIds.assign(2049, "x"); }, "Too many source identities"},
        {"empty source", [](ReviewRequest& r) { r.captureIds = {"x", ""}; }, "Invalid source identity"},
        {"long source", [](ReviewRequest& r) { r.captureIds = {std::string(4097, 'x')}; }, "Invalid source identity"},
        {"long aggregate", [](ReviewRequest& r) { r.aggregateId.assign(4097, 'x'); }, "Oversized identity"},
        {"long target", [](ReviewRequest& r) { r.expectedTargetVersion.assign(4097, 'x'); }, "Oversized identity"},
        {"bad path", [](ReviewRequest& r) { r.evidence.push_back({"../f", false, ""}); }, "Evidence traversal refused"},
        {"long hash", [](ReviewRequest& r) { r.evidence.push_back({"f", false, std::string(65, 'a')}); },
         "Oversized expected hash"},
        {"twice", [](ReviewRequest& r) { r.evidence = {{"f", false, ""}, {"f", true, ""}}; }, "Duplicate evidence path"},
    };
    for (const Case& c : cases) {
        ReviewRequest r = requestFor(folder.path());
        c.edit(r);
        const ReviewResult result = ReviewSnapshots::capture(r, {});
        EXPECT_EQ(result.status, 4) << c.name;
        // Stage 0 shows that the request was turned down during validation, before a file was
        // opened.
        EXPECT_EQ(result.stage, 0) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
    }
    ReviewRequest missing = requestFor(folder.path());
    // The parent is made canonical first because the full path does not exist and could not be.
    // Only the folder's name is searched for, since the wording around it belongs to the standard
    // library.
    missing.root = fs::canonical(folder.path()) / "nowhere";
    EXPECT_NE(ReviewSnapshots::capture(missing, {}).message.find("nowhere"), std::string::npos)
        << "the filesystem library's own text";

    // The file budget and the profile slot, at their edges.
    auto listed = [&](std::uint64_t maxFiles, std::vector<std::string> paths) {
        ReviewRequest r = requestFor(folder.path(), std::move(paths));
        r.maxFiles = maxFiles;
        return ReviewSnapshots::capture(r, {}).message;
    };
    // The profile takes a slot even when it is not listed, so "f" needs two. Listing
    // "profile.json" itself fills that slot, and a budget of one is then enough. The 19 characters
    // compared below are the start of the success message.
    EXPECT_EQ(listed(1, {"f"}), "Too many evidence files including profile");
    EXPECT_EQ(listed(1, {"profile.json"}).substr(0, 19), "Requested evidence ");
    EXPECT_EQ(listed(2, {"f"}).substr(0, 19), "Requested evidence ");
    // These files do not exist on disk, so both messages must come from counting alone. With 2049
    // paths the list itself is over the limit of 2048; after one is dropped the list fits, but the
    // added profile makes 2049 again and gives the other message.
    std::vector<std::string> many;
    for (int i = 0; i < 2049; ++i) many.push_back("f" + std::to_string(i));
    EXPECT_EQ(listed(2048, many), "Too many evidence files (profile slot required)");
    many.pop_back();
    EXPECT_EQ(listed(2048, many), "Too many evidence files including profile");
}

TEST(ReviewSnapshot, ByteBudgetsAreCheckedBeforeAnythingIsRead) {
    TempFolder folder;
    writeBytes(folder.path() / "a", std::string(5000, 'a'));
    writeBytes(folder.path() / "b", std::string(3000, 'b'));
    writeBytes(folder.path() / "empty", "");
    auto capture = [&](std::uint64_t fileBytes, std::uint64_t totalBytes, Progress& progress) {
        ReviewRequest r = requestFor(folder.path(), {"a", "b", "empty"});
        r.maxFileBytes = fileBytes;
        r.maxTotalBytes = totalBytes;
        return ReviewSnapshots::capture(r, progress.callable());
    };
    Progress exact;
    // Both limits are met exactly: the largest file has 5000 bytes and the three together have
    // 5000 + 3000 + 0 = 8000.
    EXPECT_EQ(capture(5000, 8000, exact).status, 0);
    Progress overFile;
    const ReviewResult file = capture(4999, 8000, overFile);
    EXPECT_EQ(file.message, "Evidence exceeds file byte budget");
    EXPECT_EQ(file.stage, 2);
    // The size is checked once the file is open, so a refusal leaves one opening checkpoint and no
    // reading one.
    EXPECT_EQ(overFile.count(ReviewStage::Opening, "a"), 1u);
    EXPECT_EQ(overFile.count(ReviewStage::Reading, "a"), 0u) << "refused before the first read";
    Progress overTotal;
    // "a" uses 5000 of the 7999 bytes and leaves 2999, one too few for "b". The per-file limit
    // alone would let "b" through, yet the message is the same for both budgets.
    EXPECT_EQ(capture(5000, 7999, overTotal).message, "Evidence exceeds file byte budget");
    EXPECT_EQ(overTotal.count(ReviewStage::Reading, "b"), 0u);
}

TEST(ReviewSnapshot, LinksAndOddFilesAreRefused) {
    TempFolder folder;
    const fs::path root = fs::canonical(folder.path());
    writeBytes(root / "real/f", "x");
    fs::create_directory_symlink(root / "real", root / "linked");
    fs::create_symlink(root / "real/f", root / "real/link");
    fs::create_directory(root / "real/dir");
    // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
    // capture that opened it in the ordinary way would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo((root / "real/fifo").c_str(), 0600), 0);
    struct Case {
        std::string path;
        bool optional;
        std::string message;
    };
    // Being optional excuses only a last component that does not exist. A missing parent folder or
    // a symbolic link is refused either way, which the optional rows for "missing/f" and
    // "real/link" pin down.
    const Case cases[] = {
        {"linked/f", false, "Evidence directory unavailable or symlink"},
        {"missing/f", true, "Evidence directory unavailable or symlink"},
        {"real/link", false, "Evidence missing, unreadable or symlink: real/link"},
        {"real/link", true, "Evidence missing, unreadable or symlink: real/link"},
        {"real/none", false, "Evidence missing, unreadable or symlink: real/none"},
        {"real/dir", false, "Evidence is not a regular file"},
        {"real/fifo", false, "Evidence is not a regular file"},
    };
    const int descriptors = openDescriptors();
    for (const Case& c : cases) {
        ReviewRequest r = requestFor(root);
        r.evidence.push_back({c.path, c.optional, ""});
        const ReviewResult result = ReviewSnapshots::capture(r, {});
        EXPECT_EQ(result.status, 4) << c.path;
        EXPECT_EQ(result.message, c.message) << c.path;
    }
    EXPECT_EQ(openDescriptors(), descriptors);

    // Permission bits do not stop root from reading, so the locked file would be captured there
    // and the expectation would not hold.
    if (!testing::runningAsRoot()) {
        writeBytes(root / "locked", "x");
        fs::permissions(root / "locked", fs::perms::none);
        ReviewRequest r = requestFor(root, {"locked"});
        EXPECT_EQ(ReviewSnapshots::capture(r, {}).message, "Evidence missing, unreadable or symlink: locked");
    }
}

TEST(ReviewSnapshot, ChangesDuringTheReadAndBeforeTheReplay) {
    TempFolder folder;
    const fs::path file = folder.path() / "f";
    struct Case {
        const char* name;
        std::uint64_t maxFileBytes;
        // Runs at the first hashing slice of "f" during the capture's own read, or at
        // the start of the replay.
        bool atReplay;
        std::function<void()> change;
        int status;
        int stage;
        std::string message;
    };
    auto append = [&] {
        std::ofstream out(file, std::ios::binary | std::ios::app);
        out << std::string(100, 'z');
    };
    auto rewrite = [&] {
        // Same size, other bytes, and a modification time of its own.
        const int fd = ::open(file.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        // Offset 19000 lies beyond the first 16384-byte chunk, and one byte replaces another, so
        // the size stays at 20000 and gives no hint of the change.
        ASSERT_EQ(::pwrite(fd, "Q", 1, 19000), 1);
        // The first entry is the access time and the second the modification time. Setting one
        // second after the epoch makes the time differ for certain, even where the clock is too
        // coarse to tell two quick writes apart.
        const timespec times[2] = {{1, 0}, {1, 0}};
        ASSERT_EQ(::futimens(fd, times), 0);
        ::close(fd);
    };
    // The 20000 bytes fit every budget when the file is opened. Appending 100 makes 20100, which
    // is over 20050 and gives the budget message; under the large limit the same growth counts as
    // a change. A change during the read is a failed capture, status 4 at stage 2, while one found
    // by the capture's own replay is status 2 at stage 4.
    const std::vector<Case> cases = {
        {"grown past the budget", 20050, false, append, 4, 2, "Evidence grew beyond byte budget"},
        {"grown within the budget", 67108864, false, append, 4, 2, "Evidence changed during read"},
        {"rewritten in place", 67108864, false, rewrite, 4, 2, "Evidence changed during read"},
        {"changed before the replay", 67108864, true, rewrite, 2, 4, "Evidence changed: f"},
    };
    for (const Case& c : cases) {
        // The previous case left the file longer or altered, so each case starts again from the
        // same 20000 bytes.
        writeBytes(file, std::string(20000, 'a'));
        ReviewRequest r = requestFor(folder.path(), {"f"});
        r.maxFileBytes = c.maxFileBytes;
        bool done = false;
        Progress progress;
        progress.also = [&](ReviewStage stage, const std::string& path, std::uint64_t) {
            // The replay checkpoint carries no file name, so only the hashing one is matched by
            // path. Hashing reports at each slice; without the done flag the change would be made
            // again at every one.
            const bool due = c.atReplay ? stage == ReviewStage::Replaying : stage == ReviewStage::Hashing && path == "f";
            if (due && !done) {
                done = true;
                c.change();
            }
        };
        const int descriptors = openDescriptors();
        const ReviewResult result = ReviewSnapshots::capture(r, progress.callable());
        EXPECT_EQ(openDescriptors(), descriptors) << c.name;
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.stage, c.stage) << c.name;
        EXPECT_EQ(result.message, c.message) << c.name;
        EXPECT_EQ(result.snapshot, nullptr) << c.name;
    }
}

// A replay compares what it reads with the bytes the capture kept instead of
// hashing them again; any change anywhere in a file of several read chunks, its
// size kept or not, is still found, with the sentence a second digest gives.
TEST(ReviewSnapshot, ReplayFindsEveryChangeWithoutHashingAgain) {
    std::string original(40000, 'x');
    // The pattern repeats every 23 bytes, which divides neither 1024 nor 16384, so neighbouring
    // slices and chunks differ. Byte 0 is 'a' and byte 16384 is 'i', so comparing against the
    // wrong part of the kept bytes would show.
    for (std::size_t i = 0; i < original.size(); ++i) original[i] = static_cast<char>('a' + i % 23);
    const auto flipped = [&](std::size_t at) {
        std::string bytes = original;
        // Flipping the lowest bit always yields a different byte and keeps the size, for example
        // 'a' (97) becomes '`' (96).
        bytes[at] ^= 1;
        return bytes;
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The 40000 bytes make three read chunks: two of 16384 and one of 7232. The offsets probe both
    // sides of such borders, and the last three cases change the size, down to an empty file.
    const std::vector<Case> cases = {
        {"unchanged", original},
        {"first byte", flipped(0)},
        {"last byte of a hash slice", flipped(1023)},
        {"first byte of the second read chunk", flipped(16384)},
        {"last byte", flipped(original.size() - 1)},
        {"one byte shorter", original.substr(0, original.size() - 1)},
        {"one byte longer", original + "y"},
        {"empty", ""},
    };
    for (const bool expected : {false, true}) {
        for (const Case& c : cases) {
            TempFolder folder;
            writeBytes(folder.path() / "f", original);
            ReviewRequest request = requestFor(folder.path(), {"f"});
            if (expected) request.evidence[0].expectedSha256 = sha256(original);
            const ReviewResult r = ReviewSnapshots::capture(request, {});
            ASSERT_EQ(r.status, 0) << r.message;
            // The unchanged case writes its file again too, so the verdict has to come from the
            // contents and not from the file having been touched.
            writeBytes(folder.path() / "f", c.bytes);

            ReviewResult replay;
            EXPECT_EQ(velmora::test::bytesHashedBy([&] { replay = ReviewSnapshots::revalidate(*r.snapshot, nullptr, {}); }),
                      0u)
                << c.name;
            const bool same = c.bytes == original;
            EXPECT_EQ(replay.status, same ? 1 : 2) << c.name;
            if (!same) {
                // With an expected digest in the request a differing file is reported as a
                // checksum mismatch, even though no digest was computed to find it.
                EXPECT_EQ(replay.message, expected ? "Evidence checksum mismatch: f" : "Evidence changed: f") << c.name;
            }
        }
    }
}

// The files of a replay are read again on several threads; the failure it reports
// is the one of the first file in order that fails, whichever is met first.
TEST(ReviewSnapshot, AReplayReportsTheFirstChangedFileInOrder) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"changed before removed",
         [](const fs::path& root) {
             writeBytes(root / "b", "B");
             fs::remove(root / "d");
         },
         "Evidence changed: b"},
        {"removed before changed",
         [](const fs::path& root) {
             fs::remove(root / "b");
             writeBytes(root / "d", "D");
         },
         "Evidence missing, unreadable or symlink: b"},
        {"two changed", [](const fs::path& root) {
             writeBytes(root / "d", std::string(50000, 'D'));
             writeBytes(root / "c", "C");
         },
         "Evidence changed: c"},
    };
    for (const Case& c : cases) {
        // Thread timing varies from run to run, so a few repeats give a wrong order more chances
        // to show.
        for (int run = 0; run < 3; ++run) {
            TempFolder folder;
            for (const char* name : {"a", "b", "c", "d"}) writeBytes(folder.path() / name, std::string(50000, *name));
            // Listed backwards on purpose: the order that counts is that of the paths. Were it the
            // listing order, the first case would report the removed "d" instead of "b".
            const ReviewResult r = ReviewSnapshots::capture(requestFor(folder.path(), {"d", "c", "b", "a"}), {});
            ASSERT_EQ(r.status, 0) << r.message;
            c.change(folder.path());
            const ReviewResult replay = ReviewSnapshots::revalidate(*r.snapshot, nullptr, {});
            EXPECT_EQ(replay.status, 2) << c.name;
            EXPECT_EQ(replay.message, c.message) << c.name;
        }
    }
}

// The capture reads its files on every core; whatever finishes first, the failure
// reported is the one of the first file in order, and the total budget is what
// the files before a file left it.
TEST(ReviewSnapshot, ACaptureReportsTheFirstFailingFileInOrder) {
    constexpr std::size_t kFiles = 24;
    constexpr std::uint64_t kBytes = 20000;
    // The leading zero makes path order equal numeric order; without it "f10" would sort before
    // "f2" and the first failing file would be another one.
    const auto name = [](std::size_t i) { return std::string(i < 10 ? "f0" : "f") + std::to_string(i); };
    struct Case {
        const char* name;
        std::function<void(const fs::path&, ReviewRequest&)> spoil;
        std::string message;
    };
    // The pairs put the expected failure at a lower index than its rival. With a total of 10 *
    // 20000 + 100 = 200100 bytes, f00 to f09 use 200000 and leave 100, so f10 is the first file
    // over the budget: ahead of the link at f20, but behind the FIFO at f07.
    const std::vector<Case> cases = {
        {"link before FIFO",
         [](const fs::path& root, ReviewRequest&) {
             fs::remove(root / "f05");
             fs::create_symlink(root / "f01", root / "f05");
             fs::remove(root / "f20");
             ASSERT_EQ(::mkfifo((root / "f20").c_str(), 0600), 0);
         },
         "Evidence missing, unreadable or symlink: f05"},
        {"checksum before missing",
         [](const fs::path& root, ReviewRequest& r) {
             r.evidence[5].expectedSha256 = kAbcDigest;
             fs::remove(root / "f20");
         },
         "Evidence checksum mismatch: f05"},
        {"total budget before link",
         [](const fs::path& root, ReviewRequest& r) {
             r.maxTotalBytes = 10 * kBytes + 100;
             fs::remove(root / "f20");
             fs::create_symlink(root / "f01", root / "f20");
         },
         "Evidence exceeds file byte budget"},
        {"FIFO before total budget",
         [](const fs::path& root, ReviewRequest& r) {
             r.maxTotalBytes = 10 * kBytes + 100;
             fs::remove(root / "f07");
             ASSERT_EQ(::mkfifo((root / "f07").c_str(), 0600), 0);
         },
         "Evidence is not a regular file"},
    };
    for (const Case& c : cases) {
        for (int run = 0; run < 3; ++run) {
            TempFolder folder;
            std::vector<std::string> paths;
            for (std::size_t i = 0; i < kFiles; ++i) {
                paths.push_back(name(i));
                writeBytes(folder.path() / paths.back(), std::string(kBytes, static_cast<char>('a' + i)));
            }
            ReviewRequest request = requestFor(folder.path(), paths);
            // Runs after the files are written and the request is built, because a case may alter
            // either one.
            c.spoil(folder.path(), request);
            const int descriptors = openDescriptors();
            const ReviewResult r = ReviewSnapshots::capture(request, {});
            EXPECT_EQ(openDescriptors(), descriptors) << c.name;
            EXPECT_EQ(r.status, 4) << c.name;
            EXPECT_EQ(r.message, c.message) << c.name;
            EXPECT_EQ(r.snapshot, nullptr) << c.name;
        }
    }
    // The whole budget used exactly by every file is no failure.
    TempFolder folder;
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < kFiles; ++i) {
        paths.push_back(name(i));
        writeBytes(folder.path() / paths.back(), std::string(kBytes, 'x'));
    }
    ReviewRequest request = requestFor(folder.path(), paths);
    // 24 * 20000 = 480000 bytes, so the last file takes exactly what the others left.
    request.maxTotalBytes = kFiles * kBytes;
    const ReviewResult r = ReviewSnapshots::capture(request, {});
    ASSERT_EQ(r.status, 0) << r.message;
    // The absent profile adds an evidence entry but no contents, so the count equals the files
    // written.
    EXPECT_EQ(r.snapshot->contents.size(), kFiles);
}

TEST(ReviewSnapshot, ReplayReportsUnchangedChangedAndCancelled) {
    TempFolder folder;
    writeBytes(folder.path() / "f", "abc");
    const ReviewResult r = ReviewSnapshots::capture(requestFor(folder.path(), {"f"}), {});
    ASSERT_EQ(r.status, 0);
    auto flag = std::make_shared<ReviewCancellation>();
    const ReviewResult same = ReviewSnapshots::revalidate(*r.snapshot, flag, {});
    EXPECT_EQ(same.status, 1);
    EXPECT_EQ(same.stage, 4);
    EXPECT_EQ(same.identity, r.identity);
    EXPECT_EQ(same.message, "All requested evidence unchanged at replay; external writes after verification are not "
                            "excluded.");
    // A replay gives a verdict only; the caller goes on using the snapshot it already holds.
    EXPECT_EQ(same.snapshot, nullptr);

    writeBytes(folder.path() / "profile.json", "{}");
    // The profile was recorded as absent, so its appearance counts as a change like any other.
    EXPECT_EQ(ReviewSnapshots::revalidate(*r.snapshot, flag, {}).message, "Evidence changed: profile.json");
    fs::remove(folder.path() / "profile.json");
    writeBytes(folder.path() / "f", "abd");
    const ReviewResult changed = ReviewSnapshots::revalidate(*r.snapshot, flag, {});
    EXPECT_EQ(changed.status, 2);
    EXPECT_EQ(changed.message, "Evidence changed: f");
    // The snapshot still serves the bytes it captured.
    EXPECT_EQ(r.snapshot->bytes("f"), "abc");

    // The file "f" still differs at this point, so the result shows that cancellation takes
    // precedence over reporting a change.
    flag->cancelled = true;
    const ReviewResult cancelled = ReviewSnapshots::revalidate(*r.snapshot, flag, {});
    EXPECT_EQ(cancelled.status, 3);
    EXPECT_EQ(cancelled.message, "Review cancelled");
    // Without a flag of its own the replay answers to the request's flag.
    r.snapshot->request.cancellation->cancelled = true;
    EXPECT_EQ(ReviewSnapshots::revalidate(*r.snapshot, nullptr, {}).status, 3);
}

TEST(ReviewSnapshot, CancellingDuringALongReadStopsWithinOneSlice) {
    TempFolder folder;
    writeBytes(folder.path() / "big", std::string(200000, 'b'));
    ReviewRequest r = requestFor(folder.path(), {"big"});
    // The flag is raised at one slice's checkpoint, as another thread may raise it
    // at any moment: no further byte is hashed.
    std::uint64_t lastHashed = 0;
    Progress progress;
    progress.also = [&](ReviewStage stage, const std::string&, std::uint64_t bytes) {
        if (stage != ReviewStage::Hashing) return;
        lastHashed = bytes;
        // 70 * 1024 = 71680 lies inside the fifth read chunk, which runs from 65536 to 81920, so
        // stopping here proves that the flag is checked between slices and not just between reads.
        if (bytes == 70 * 1024) r.cancellation->cancelled = true;
    };
    const int descriptors = openDescriptors();
    const ReviewResult result = ReviewSnapshots::capture(r, progress.callable());
    EXPECT_EQ(openDescriptors(), descriptors);
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.stage, 2);
    EXPECT_EQ(result.message, "Review cancelled");
    // One more hashing checkpoint would have moved this on to 71 * 1024 = 72704.
    EXPECT_EQ(lastHashed, 70u * 1024u);
    EXPECT_EQ(result.snapshot, nullptr);
}

}  // namespace
}  // namespace velmora::core
