#include "core/review/ReviewSnapshots.h"

#include "core/evidence/Sha256.h"
#include "core/profile/ProfileDomain.h"
#include "core/profile/ProfilePersistence.h"
#include "core/review/Checkpoint.h"
#include "core/review/DescriptorWalk.h"
#include "core/review/EvidenceIdentity.h"
#include "core/review/EvidenceReader.h"
#include "core/review/ParallelTasks.h"
#include "core/review/PosixCalls.h"

#include <algorithm>
#include <exception>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string_view>

namespace velmora::core {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kMaxFiles = 2048;
constexpr std::uint64_t kMaxFileBytes = 67108864;    // 64 MiB
constexpr std::uint64_t kMaxTotalBytes = 536870912;  // 512 MiB
constexpr std::size_t kMaxIdentityBytes = 4096;
constexpr std::size_t kChunkBytes = 16384;
// Cancellation is tested before every slice, so a cancel takes effect within one.
constexpr std::size_t kSliceBytes = 1024;

// One file as a walk found it; the bytes only when asked for.
struct ReadResult {
    ReviewEvidence evidence;
    std::string bytes;
};

[[noreturn]] void fail(const std::string& message) { throw std::runtime_error(message); }

// What a replay knows of a file it reads again: the bytes the capture kept and the
// digest it computed over them while it read them.
struct KeptEvidence {
    const std::string* bytes = nullptr;
    const ReviewEvidence* facts = nullptr;
};

// Whether the chunk read at offset repeats the kept bytes there.
bool repeats(const std::string& kept, std::uint64_t offset, const char* data, std::size_t size) {
    return offset <= kept.size() && size <= kept.size() - offset && kept.compare(offset, size, data, size) == 0;
}

// A file listed with a digest must have it.
void requireExpected(const ReviewEvidenceSpec& entry, const ReviewEvidence& evidence) {
    if (!entry.expectedSha256.empty() && entry.expectedSha256 != evidence.sha256)
        fail("Evidence checksum mismatch: " + entry.path);
}

// With keep (a capture) the bytes are kept and not hashed here: the capture hashes
// every kept file at once on all cores (hashDigests), its hashing checkpoints
// passed as the bytes go by. With kept bytes (a replay of a captured file) the
// bytes read are compared with them instead of hashed: bytes equal to those the
// capture hashed have its digest, and bytes that differ in any way cannot have
// it, so the verdict is the one a second digest would give without hashing the
// file again.
ReadResult readEvidence(const ReviewRequest& request, const ReviewEvidenceSpec& entry, bool keep,
                        const ReviewCancellation& cancel, const ReviewProgress& progress, std::uint64_t limit,
                        const KeptEvidence& kept = {}) {
    const std::string& path = entry.path;
    ReviewSnapshots::requireEvidencePath(path);
    checkpoint(cancel, progress, ReviewStage::Opening, path, 0);

    const fs::path relative(path);
    const walk::Fd folder = walk::openFolderChain(
        request.root, relative.parent_path(), [&] { cancelOnly(cancel); }, "Evidence directory unavailable or symlink");

    // Non-blocking, so a FIFO in the file's place is refused by its type below
    // instead of hanging the open.
    const walk::Fd file(posix::calls().openat(folder.get(), relative.filename().c_str(),
                                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    ReadResult result;
    if (!file.valid()) {
        if (errno == ENOENT && entry.mayBeAbsent) return result;
        fail("Evidence missing, unreadable or symlink: " + path);
    }

    struct stat before {};
    if (posix::calls().fstat(file.get(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_size < 0)
        fail("Evidence is not a regular file");
    const auto size = static_cast<std::uint64_t>(before.st_size);
    if (size > limit) fail("Evidence exceeds file byte budget");
    if (keep) result.bytes.reserve(static_cast<std::size_t>(size));

    Sha256Stream hash;
    bool same = true;  // with kept bytes: every byte so far repeats them
    std::uint64_t total = 0;
    char chunk[kChunkBytes];
    for (;;) {
        checkpoint(cancel, progress, ReviewStage::Reading, path, total);
        const ssize_t n = posix::calls().read(file.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("Evidence read failed");
        if (n == 0) break;
        const auto count = static_cast<std::uint64_t>(n);
        if (count > limit - total) fail("Evidence grew beyond byte budget");
        for (std::size_t offset = 0; offset < count; offset += kSliceBytes) {
            const std::size_t slice = std::min<std::size_t>(kSliceBytes, count - offset);
            if (kept.bytes != nullptr) {
                // Compared, not hashed: no hashing stage to report, the flag still
                // tested as often.
                cancelOnly(cancel);
                same = same && repeats(*kept.bytes, total + offset, chunk + offset, slice);
                continue;
            }
            checkpoint(cancel, progress, ReviewStage::Hashing, path, total + offset);
            if (!keep) hash.update(chunk + offset, slice);
        }
        if (keep) result.bytes.append(chunk, static_cast<std::size_t>(count));
        total += count;
    }

    struct stat after {};
    if (posix::calls().fstat(file.get(), &after) != 0 || !walk::sameFileState(before, after) || total != size)
        fail("Evidence changed during read");

    result.evidence.present = true;
    result.evidence.size = total;
    if (keep) return result;  // hashed and checked by the capture
    if (kept.bytes == nullptr)
        result.evidence.sha256 = hash.hexDigest();
    else if (same && total == kept.bytes->size())
        result.evidence.sha256 = kept.facts->sha256;
    // else no digest: the bytes differ from the captured ones, so their digest
    // differs from the recorded one and from any expectation the capture met.
    requireExpected(entry, result.evidence);
    return result;
}

// The SHA-256 of each kept file, hashed on every core in 1024-byte slices with
// the cancel flag tested before each.
std::vector<std::string> hashDigests(const std::vector<const std::string*>& files, const ReviewCancellation& cancel) {
    std::vector<std::string> digests(files.size());
    runInParallel(files.size(), [&](std::size_t i) {
        const std::string& bytes = *files[i];
        Sha256Stream hash;
        for (std::size_t offset = 0; offset < bytes.size(); offset += kSliceBytes) {
            cancelOnly(cancel);
            hash.update(bytes.data() + offset, std::min(kSliceBytes, bytes.size() - offset));
        }
        digests[i] = hash.hexDigest();
    });
    return digests;
}

// Reads every listed file in turn within the budgets, then hashes what it read on
// every core. A file that fails to read ends the reading; the files before it are
// hashed first, so a checksum mismatch of an earlier file is still the failure
// reported, as when each file is hashed as it is read.
void readAll(ReviewSnapshot& snapshot, const ReviewProgress& progress, std::int32_t& stage) {
    const ReviewRequest& request = snapshot.request;
    const ReviewCancellation& cancel = *request.cancellation;
    std::vector<const ReviewEvidenceSpec*> read;
    std::exception_ptr failure;
    std::uint64_t consumed = 0;
    for (const ReviewEvidenceSpec& entry : request.evidence) {
        stage = static_cast<std::int32_t>(ReviewStage::Reading);
        // The total budget is enforced through the limit of each file.
        const std::uint64_t limit = std::min(request.maxTotalBytes - consumed, request.maxFileBytes);
        try {
            ReadResult result = readEvidence(request, entry, true, cancel, progress, limit);
            if (result.evidence.present) snapshot.contents.emplace(entry.path, std::move(result.bytes));
            consumed += result.evidence.size;
            snapshot.evidence.emplace(entry.path, std::move(result.evidence));
            read.push_back(&entry);
        } catch (const ReviewCancelled&) {
            throw;
        } catch (...) {
            failure = std::current_exception();
            break;
        }
    }
    std::vector<const std::string*> kept;
    std::vector<ReviewEvidence*> facts;
    for (const ReviewEvidenceSpec* entry : read) {
        ReviewEvidence& evidence = snapshot.evidence.at(entry->path);
        if (!evidence.present) continue;
        kept.push_back(&snapshot.contents.at(entry->path));
        facts.push_back(&evidence);
    }
    const std::vector<std::string> digests = hashDigests(kept, cancel);
    for (std::size_t i = 0; i < facts.size(); ++i) facts[i]->sha256 = digests[i];
    for (const ReviewEvidenceSpec* entry : read) requireExpected(*entry, snapshot.evidence.at(entry->path));
    if (failure) std::rethrow_exception(failure);
}

// Request facts and file facts in one digest; see ReviewSnapshot::identity.
std::string snapshotIdentity(const ReviewSnapshot& snapshot) {
    const ReviewRequest& r = snapshot.request;
    EvidenceIdentity id("review-evidence-snapshot-v1");
    id.item(r.root.native());
    id.item(r.requestId);
    id.number(r.projectEpoch);
    id.number(r.selectionEpoch);
    id.signedNumber(r.kind);
    id.item(r.aggregateId);
    id.item(r.selectionFingerprint);
    id.number(r.captureIds.size());
    for (const std::string& captureId : r.captureIds) id.item(captureId);
    id.item(r.expectedProfileSha256);
    id.item(r.expectedProfileId);
    id.item(r.expectedTargetId);
    id.item(r.expectedTargetVersion);
    for (const auto& [path, evidence] : snapshot.evidence) {
        id.item(path);
        id.item(evidence.present ? "present" : "absent");
        id.number(evidence.size);
        id.item(evidence.sha256);
    }
    return id.finish();
}

// The profile the request names must be the one captured.
void checkExpectedProfile(const ReviewSnapshot& snapshot) {
    const ReviewRequest& r = snapshot.request;
    const CalibrationProfile profile = ProfilePersistence::fromJson(snapshot.bytes("profile.json"));
    if (!r.expectedProfileId.empty() && r.expectedProfileId != profile.profile_id) fail("Profile identity changed");
    if (r.expectedTargetId.empty() && r.expectedTargetVersion.empty()) return;
    const CurrentAcceptedRun accepted = ProfileDomain::resolveCurrentAccepted(profile);
    if ((!r.expectedTargetId.empty() && r.expectedTargetId != accepted.target.target_id) ||
        (!r.expectedTargetVersion.empty() && r.expectedTargetVersion != accepted.target.target_version))
        fail("Target identity changed");
}

ReviewResult startResult(const ReviewRequest& request, std::int32_t stage) {
    ReviewResult result;
    result.stage = stage;
    result.requestId = request.requestId;
    result.projectEpoch = request.projectEpoch;
    result.selectionEpoch = request.selectionEpoch;
    return result;
}

}  // namespace

const std::string& ReviewSnapshot::bytes(const std::string& path) const {
    const auto found = contents.find(path);
    if (found == contents.end()) throw std::runtime_error("Evidence absent or not captured: " + path);
    return found->second;
}

void ReviewSnapshots::requireEvidencePath(const std::string& path) {
    if (path.empty() || path.size() > kMaxIdentityBytes || path.find('\0') != std::string::npos)
        fail("Invalid evidence path");
    const fs::path p(path);
    if (p.has_root_directory() || p.has_root_name() || path.find('\\') != std::string::npos ||
        path.find(':') != std::string::npos)
        fail("Invalid evidence path");
    for (const fs::path& component : p)
        if (component.empty() || component == "." || component == "..") fail("Evidence traversal refused");
    // A path must also be its own generic form ("Evidence path must be normalized").
    // With backslashes refused above, the generic form of a POSIX path is its text,
    // so runs of slashes pass; generic_string() is not used because this standard
    // library collapses them.
}

void ReviewSnapshots::validate(ReviewRequest& request) {
    if (request.requestId.empty() || request.requestId.size() > kMaxIdentityBytes || !request.cancellation)
        fail("Request identity/token required");
    if (!request.root.has_root_directory() || request.root != fs::canonical(request.root))
        fail("Owned root must be canonical and absolute");
    if (request.maxFiles < 1 || request.maxFiles > kMaxFiles || request.maxFileBytes < 1 ||
        request.maxFileBytes > kMaxFileBytes || request.maxTotalBytes < 1 || request.maxTotalBytes > kMaxTotalBytes)
        fail("Invalid review resource budget");
    if (request.captureIds.size() > kMaxFiles) fail("Too many source identities");
    for (const std::string& id : request.captureIds)
        if (id.empty() || id.size() > kMaxIdentityBytes) fail("Invalid source identity");
    for (const std::string* text : {&request.aggregateId, &request.selectionFingerprint, &request.expectedProfileSha256,
                                    &request.expectedProfileId, &request.expectedTargetId,
                                    &request.expectedTargetVersion})
        if (text->size() > kMaxIdentityBytes) fail("Oversized identity");

    std::vector<ReviewEvidenceSpec>& evidence = request.evidence;
    if (evidence.size() > request.maxFiles) fail("Too many evidence files (profile slot required)");
    std::set<std::string_view> seen;
    for (const ReviewEvidenceSpec& entry : evidence) {
        requireEvidencePath(entry.path);
        if (entry.expectedSha256.size() > 64) fail("Oversized expected hash");
        if (!seen.insert(entry.path).second) fail("Duplicate evidence path");
    }

    const bool hasProfile = std::any_of(evidence.begin(), evidence.end(),
                                        [](const ReviewEvidenceSpec& e) { return e.path == "profile.json"; });
    if (!hasProfile) evidence.push_back({"profile.json", true, request.expectedProfileSha256});
    if (evidence.size() > request.maxFiles) fail("Too many evidence files including profile");
    if (!request.expectedProfileSha256.empty())
        for (ReviewEvidenceSpec& entry : evidence)
            if (entry.path == "profile.json") {
                entry.mayBeAbsent = false;
                entry.expectedSha256 = request.expectedProfileSha256;
            }
    std::sort(evidence.begin(), evidence.end(),
              [](const ReviewEvidenceSpec& a, const ReviewEvidenceSpec& b) { return a.path < b.path; });
}

ReviewResult ReviewSnapshots::capture(ReviewRequest request, const ReviewProgress& progress) {
    ReviewResult result = startResult(request, static_cast<std::int32_t>(ReviewStage::Validating));
    try {
        // Before validation the flag may be missing; validation then refuses the request.
        if (request.cancellation) checkpoint(*request.cancellation, progress, ReviewStage::Validating, "", 0);
        validate(request);
        const ReviewCancellation& cancel = *request.cancellation;

        auto snapshot = std::make_shared<ReviewSnapshot>();
        snapshot->request = request;
        readAll(*snapshot, progress, result.stage);
        if (!request.expectedProfileId.empty() || !request.expectedTargetId.empty() ||
            !request.expectedTargetVersion.empty()) {
            cancelOnly(cancel);
            checkExpectedProfile(*snapshot);
        }
        snapshot->identity = snapshotIdentity(*snapshot);
        result.identity = snapshot->identity;

        result.stage = static_cast<std::int32_t>(ReviewStage::Replaying);
        ReviewResult replay = revalidate(*snapshot, request.cancellation, progress);
        if (replay.status != 1) return replay;

        checkpoint(cancel, progress, ReviewStage::Sealed, "", 0);
        result.status = 0;
        result.stage = static_cast<std::int32_t>(ReviewStage::Sealed);
        result.snapshot = std::move(snapshot);
        result.message = "Requested evidence captured and replayed; byte snapshot only, not scientific eligibility or "
                         "calculated EQ.";
    } catch (const ReviewCancelled& e) {
        result.status = 3;
        result.message = e.what();
    } catch (const std::exception& e) {
        result.status = 4;
        result.message = e.what();
    }
    return result;
}

ReviewResult ReviewSnapshots::revalidate(const ReviewSnapshot& snapshot,
                                         const std::shared_ptr<ReviewCancellation>& cancellation,
                                         const ReviewProgress& progress) {
    const ReviewRequest& request = snapshot.request;
    ReviewResult result = startResult(request, static_cast<std::int32_t>(ReviewStage::Replaying));
    result.identity = snapshot.identity;
    try {
        // Without a flag of its own the replay answers to its request's flag.
        std::shared_ptr<ReviewCancellation> flag = cancellation ? cancellation : request.cancellation;
        if (!flag) fail("Request identity/token required");
        const ReviewCancellation& cancel = *flag;
        checkpoint(cancel, progress, ReviewStage::Replaying, "", 0);
        // The files are read again on every core; the callback hears one of them at
        // a time and never once the flag is set, and the failure is the one of the
        // first file in order that fails.
        std::mutex reporting;
        const ReviewProgress serialized =
            progress ? ReviewProgress([&](ReviewStage stage, const std::string& path, std::uint64_t bytes) {
                const std::lock_guard lock(reporting);
                cancelOnly(cancel);
                progress(stage, path, bytes);
            })
                     : ReviewProgress{};
        runInParallel(request.evidence.size(), [&](std::size_t i) {
            const ReviewEvidenceSpec& entry = request.evidence[i];
            const auto facts = snapshot.evidence.find(entry.path);
            const auto captured = snapshot.contents.find(entry.path);
            const KeptEvidence kept = facts != snapshot.evidence.end() && facts->second.present &&
                                              captured != snapshot.contents.end()
                                          ? KeptEvidence{&captured->second, &facts->second}
                                          : KeptEvidence{};
            const ReadResult read =
                readEvidence(request, entry, false, cancel, serialized, request.maxFileBytes, kept);
            const ReviewEvidence& recorded = snapshot.evidence.at(entry.path);
            if (read.evidence.present != recorded.present || read.evidence.size != recorded.size ||
                read.evidence.sha256 != recorded.sha256)
                fail("Evidence changed: " + entry.path);
        });
        cancelOnly(cancel);
        result.status = 1;
        result.message = "All requested evidence unchanged at replay; external writes after verification are not "
                         "excluded.";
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
