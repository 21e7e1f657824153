#include "core/review/ReviewSnapshots.h"

#include "core/evidence/Sha256.h"
#include "core/profile/ProfileDomain.h"
#include "core/profile/ProfilePersistence.h"
#include "core/review/Checkpoint.h"
#include "core/review/DescriptorWalk.h"
#include "core/review/EvidenceIdentity.h"
#include "core/review/EvidenceReader.h"
#include "core/files/PosixCalls.h"
#include "core/parallel/ParallelTasks.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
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

// The byte budget of a present file, given the size it has when opened.
using FileLimit = std::function<std::uint64_t(std::uint64_t size)>;

FileLimit fixedLimit(std::uint64_t limit) {
    return [limit](std::uint64_t) { return limit; };
}

// The callback of files read at once: it hears one of them at a time and never
// once the flag is set. The hashing reports of a chunk's slices go through in one
// hold, so files read on every core do not queue for it once per slice.
class SharedProgress {
public:
    SharedProgress(const ReviewProgress& progress, const ReviewCancellation& cancel)
        : progress_(progress), cancel_(cancel) {}

    explicit operator bool() const { return static_cast<bool>(progress_); }
    void operator()(ReviewStage stage, const std::string& path, std::uint64_t bytes) const {
        const std::lock_guard lock(reporting_);
        cancelOnly(cancel_);
        progress_(stage, path, bytes);
    }
    // A checkpoint before each slice of count bytes read at offset from.
    void slices(const std::string& path, std::uint64_t from, std::size_t count) const {
        std::unique_lock<std::mutex> lock;
        if (progress_) lock = std::unique_lock(reporting_);
        for (std::size_t offset = 0; offset < count; offset += kSliceBytes) {
            cancelOnly(cancel_);
            if (progress_) progress_(ReviewStage::Hashing, path, from + offset);
            cancelOnly(cancel_);
        }
    }

private:
    const ReviewProgress& progress_;
    const ReviewCancellation& cancel_;
    mutable std::mutex reporting_;
};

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
                        const ReviewCancellation& cancel, const SharedProgress& progress, const FileLimit& limitOf,
                        const KeptEvidence& kept = {}) {
    const std::string& path = entry.path;
    ReviewSnapshots::requireEvidencePath(path);
    checkpoint(cancel, progress, ReviewStage::Opening, path, 0);

    const fs::path relative(path);
    const UniqueFd folder = walk::openFolderChain(
        request.root, relative.parent_path(), [&] { cancelOnly(cancel); }, "Evidence directory unavailable or symlink");

    // Non-blocking, so a FIFO in the file's place is refused by its type below
    // instead of hanging the open.
    const UniqueFd file(posix::calls().openat(folder.get(), relative.filename().c_str(),
                                              O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    ReadResult result;
    if (!file) {
        if (errno == ENOENT && entry.mayBeAbsent) return result;
        fail("Evidence missing, unreadable or symlink: " + path);
    }

    struct stat before {};
    if (posix::calls().fstat(file.get(), &before) != 0 || !S_ISREG(before.st_mode) || before.st_size < 0)
        fail("Evidence is not a regular file");
    const auto size = static_cast<std::uint64_t>(before.st_size);
    const std::uint64_t limit = limitOf(size);
    if (size > limit) fail("Evidence exceeds file byte budget");
    if (keep) result.bytes.reserve(static_cast<std::size_t>(size));

    Sha256Stream hash;
    bool same = true;  // with kept bytes: every byte so far repeats them
    std::uint64_t total = 0;
    char chunk[kChunkBytes];
    for (;;) {
        checkpoint(cancel, progress, ReviewStage::Reading, path, total);
        // Retried here rather than through core::readSome: every attempt is a
        // checkpoint, where a cancel is seen.
        const ssize_t n = posix::calls().read(file.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("Evidence read failed");
        if (n == 0) break;
        const auto count = static_cast<std::uint64_t>(n);
        if (count > limit - total) fail("Evidence grew beyond byte budget");
        if (kept.bytes != nullptr) {
            // Compared, not hashed: no hashing stage to report, the flag still
            // tested as often.
            for (std::size_t offset = 0; offset < count; offset += kSliceBytes) {
                const std::size_t slice = std::min<std::size_t>(kSliceBytes, count - offset);
                cancelOnly(cancel);
                same = same && repeats(*kept.bytes, total + offset, chunk + offset, slice);
            }
        } else {
            progress.slices(path, total, static_cast<std::size_t>(count));
            if (!keep) hash.update(chunk, static_cast<std::size_t>(count));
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

// The total byte budget shared by a capture's files read at once. A file's budget
// is what the files before it in order left, as when they are read in turn, so
// each waits for the sizes of those before it; a file that fails frees the ones
// after it, which a failure of a lower index outranks anyway.
class SharedBudget {
public:
    SharedBudget(std::size_t files, std::uint64_t total, std::uint64_t perFile)
        : sizes_(files), known_(files, false), total_(total), perFile_(perFile) {}

    // Records file i's size and returns its budget once every earlier file's size is known.
    std::uint64_t limitOf(std::size_t i, std::uint64_t size) {
        std::unique_lock lock(lock_);
        record(i, size);
        changed_.wait(lock, [&] { return failedBelow(i) || knownBelow(i); });
        const std::runtime_error outranked("Earlier evidence failed");
        if (failedBelow(i)) throw outranked;
        std::uint64_t consumed = 0;
        for (std::size_t j = 0; j < i; ++j) {
            // An earlier file over its own budget fails, and its failure is the one reported.
            if (sizes_[j] > limitAfter(consumed)) throw outranked;
            consumed += sizes_[j];
        }
        return limitAfter(consumed);
    }
    // An absent file uses none of the budget.
    void absent(std::size_t i) {
        const std::lock_guard lock(lock_);
        record(i, 0);
    }
    void failed(std::size_t i) {
        const std::lock_guard lock(lock_);
        firstFailed_ = std::min(firstFailed_, i);
        changed_.notify_all();
    }

private:
    void record(std::size_t i, std::uint64_t size) {
        sizes_[i] = size;
        known_[i] = true;
        while (firstUnknown_ < known_.size() && known_[firstUnknown_]) ++firstUnknown_;
        changed_.notify_all();
    }
    bool knownBelow(std::size_t i) const { return firstUnknown_ >= i; }
    std::uint64_t limitAfter(std::uint64_t consumed) const { return std::min(total_ - consumed, perFile_); }
    bool failedBelow(std::size_t i) const { return firstFailed_ < i; }

    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::uint64_t> sizes_;
    std::vector<bool> known_;
    std::size_t firstUnknown_ = 0;
    std::size_t firstFailed_ = SIZE_MAX;
    std::uint64_t total_;
    std::uint64_t perFile_;
};

// Reads every listed file within the budgets on every core, then hashes what it
// read on every core. The failure is the one of the first file in order that
// fails; the files before it are hashed first, so a checksum mismatch of an
// earlier file is still the failure reported, as when each file is hashed as it
// is read. The callback hears one file at a time and never once the flag is set.
void readAll(ReviewSnapshot& snapshot, const ReviewProgress& progress, std::int32_t& stage) {
    const ReviewRequest& request = snapshot.request;
    const ReviewCancellation& cancel = *request.cancellation;
    const std::size_t count = request.evidence.size();
    stage = static_cast<std::int32_t>(ReviewStage::Reading);
    const SharedProgress serialized(progress, cancel);
    SharedBudget budget(count, request.maxTotalBytes, request.maxFileBytes);
    std::vector<ReadResult> results(count);
    std::vector<char> done(count, 0);  // one byte per file: written from several threads
    std::exception_ptr failure;
    try {
        runInParallel(count, [&](std::size_t i) {
            try {
                results[i] = readEvidence(request, request.evidence[i], true, cancel, serialized,
                                          [&](std::uint64_t size) { return budget.limitOf(i, size); });
                if (!results[i].evidence.present) budget.absent(i);
                done[i] = 1;
            } catch (...) {
                budget.failed(i);
                throw;
            }
        });
    } catch (const ReviewCancelled&) {
        throw;
    } catch (...) {
        failure = std::current_exception();
    }
    // The files before the first failure were all read; none after it counts.
    std::size_t read = 0;
    while (read < count && done[read]) ++read;
    std::vector<const std::string*> kept;
    std::vector<ReviewEvidence*> facts;
    for (std::size_t i = 0; i < read; ++i) {
        const std::string& path = request.evidence[i].path;
        ReadResult& result = results[i];
        if (result.evidence.present) snapshot.contents.emplace(path, std::move(result.bytes));
        ReviewEvidence& evidence = snapshot.evidence.emplace(path, std::move(result.evidence)).first->second;
        if (!evidence.present) continue;
        kept.push_back(&snapshot.contents.at(path));
        facts.push_back(&evidence);
    }
    const std::vector<std::string> digests = hashDigests(kept, cancel);
    for (std::size_t i = 0; i < facts.size(); ++i) facts[i]->sha256 = digests[i];
    for (std::size_t i = 0; i < read; ++i)
        requireExpected(request.evidence[i], snapshot.evidence.at(request.evidence[i].path));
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
        // The files are read again on every core; the failure is the one of the
        // first file in order that fails.
        const SharedProgress serialized(progress, cancel);
        runInParallel(request.evidence.size(), [&](std::size_t i) {
            const ReviewEvidenceSpec& entry = request.evidence[i];
            const auto facts = snapshot.evidence.find(entry.path);
            const auto captured = snapshot.contents.find(entry.path);
            const KeptEvidence kept = facts != snapshot.evidence.end() && facts->second.present &&
                                              captured != snapshot.contents.end()
                                          ? KeptEvidence{&captured->second, &facts->second}
                                          : KeptEvidence{};
            const ReadResult read =
                readEvidence(request, entry, false, cancel, serialized, fixedLimit(request.maxFileBytes), kept);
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
