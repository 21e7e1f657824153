/*
 * Turns one saved average into a sealed set of evidence files and computes its correction preview
 * from those bytes. Sealing takes two snapshots: the first holds the average and the profile, from
 * which a map of path to digest and role is derived, and the second captures exactly the paths in
 * that map. The average is then loaded again from the second snapshot and must yield the same map
 * before a review object exists. Verification seals, calculates and replays in that order, and a
 * failure at any step leaves by exception, so the caller gets no partial result.
 */
#include "core/review/SealedAggregateReview.h"

#include "core/evidence/CaptureAggregatePersistence.h"
#include "core/evidence/Sha256.h"
#include "core/profile/ProfileDomain.h"
#include "core/profile/ProfilePersistence.h"
#include "core/review/Checkpoint.h"
#include "core/review/EvidenceReader.h"
#include "core/review/SnapshotEvidenceReader.h"
#include "core/review/StoredRecords.h"

#include <algorithm>
#include <array>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace velmora::core {
namespace {

// What the closure knows of one path: the digest its bytes must have and the part the file plays.
// Both count when two entries for one path are compared.
struct Dependency {
    std::string digest;
    std::string role;
};
using Closure = std::map<std::string, Dependency>;

// Repeating an identical entry changes nothing, so a witness may share files with a source. The
// same path with another digest or another role throws: a file first added as "raw" cannot come
// back as "response".
void add(Closure& closure, const std::string& path, const std::string& digest, const std::string& role) {
    // A SHA-256 digest written in hexadecimal has 64 characters. The length is tested here, not
    // the characters themselves.
    if (path.empty() || digest.size() != 64) throw EvidenceDependencyError("Missing dependency identity/hash");
    const auto [found, inserted] = closure.emplace(path, Dependency{digest, role});
    if (!inserted && (found->second.digest != digest || found->second.role != role))
        throw EvidenceDependencyError("Conflicting/cyclic dependency: " + path);
}

// The five stored files of a take with their roles, in the order of ArtifactReferences.
std::array<std::pair<const std::string*, const char*>, 5> artifactRoles(const CaptureRecord& capture) {
    // The pairs point at strings inside the capture, so the array must not outlive the record it
    // was made from.
    const ArtifactReferences& a = capture.artifacts;
    return {{{&a.excitation, "excitation"},
             {&a.raw_recording, "raw"},
             {&a.complete_deconvolution, "deconvolution"},
             {&a.linear_ir, "linear-ir"},
             {&a.canonical_frequency_response, "response"}}};
}

// Requires a one-to-one match between the capture's five artifact paths and the digests its
// provenance binds, then adds the manifest as a sixth file of the take.
void addSource(Closure& closure, const AggregateSource& source) {
    const CaptureRecord& capture = source.capture;
    if (!capture.provenance) throw EvidenceDependencyError("Source provenance missing");
    const std::map<std::string, std::string>& digests = capture.provenance->artifactSha256;
    std::vector<std::string> seen;
    for (const auto& [path, role] : artifactRoles(capture)) {
        if (std::find(seen.begin(), seen.end(), *path) != seen.end())
            throw EvidenceDependencyError("Duplicate artifact roles in one capture");
        seen.push_back(*path);
        const auto digest = digests.find(*path);
        if (digest == digests.end()) throw EvidenceDependencyError("Missing artifact binding");
        add(closure, *path, digest->second, role);
    }
    // The loop has shown five distinct paths, each with a binding. A sixth binding would therefore
    // belong to a file without a role, and the differing sizes reveal it.
    if (digests.size() != seen.size()) throw EvidenceDependencyError("Unknown artifact binding dependency");
    // The manifest path is worked out from the excitation file's folder and must equal the
    // recorded one, so a source cannot point at the manifest of another take.
    const std::string manifest = takeManifestPath(capture);
    if (manifest != source.manifest_path) throw EvidenceDependencyError("Unexpected manifest path");
    add(closure, manifest, source.manifest_sha256, "capture-manifest");
}

// A witness was never checked as a source, so its bindings are only looked up;
// a file it does not bind is named in the error.
void addWitness(Closure& closure, const CaptureRecord& witness) {
    if (!witness.provenance) throw EvidenceDependencyError("Continuity witness provenance missing");
    const std::map<std::string, std::string>& digests = witness.provenance->artifactSha256;
    for (const auto& [path, role] : artifactRoles(witness)) {
        const auto digest = digests.find(*path);
        if (digest == digests.end()) throw std::out_of_range("Continuity witness binds no digest for " + *path);
        add(closure, *path, digest->second, role);
    }
    // The digest is computed from the record serialised here, so the manifest in the snapshot must
    // match that text byte for byte or the closure comparison in seal fails.
    add(closure, takeManifestPath(witness), sha256(ProfilePersistence::captureEvidenceJson(witness)), "capture-manifest");
}

// Seeds the map with the files of the first snapshot, then adds the sources of both ears and the
// witnesses. Seal calls it twice with the same snapshot, so a difference between the two results
// can come only from the average.
Closure dependencies(const CaptureAggregate& aggregate, const ReviewSnapshot& saved) {
    Closure closure;
    for (const auto& [path, facts] : saved.evidence) {
        if (!facts.present) throw EvidenceDependencyError("Saved profile/aggregate required");
        add(closure, path, facts.sha256, path == "profile.json" ? "profile" : "aggregate");
    }
    for (const AggregateSource& source : aggregate.left.sources) addSource(closure, source);
    for (const AggregateSource& source : aggregate.right.sources) addSource(closure, source);
    for (const CaptureRecord& witness : aggregate.continuity_witnesses) addWitness(closure, witness);
    return closure;
}

// Repeated ids are kept, which lets selection notice a capture that is used twice.
std::vector<std::string> sourceIds(const CaptureAggregate& aggregate) {
    std::vector<std::string> ids;
    for (const AggregateSource& s : aggregate.left.sources) ids.push_back(s.capture.capture_id);
    for (const AggregateSource& s : aggregate.right.sources) ids.push_back(s.capture.capture_id);
    return ids;
}

// Ties the request to the average by id, fingerprint and set of captures. Seal runs it on both
// loads of the average, before deriving dependencies from either.
void selection(const ReviewRequest& request, const CaptureAggregate& aggregate) {
    if (aggregate.aggregate_id != request.aggregateId) throw EvidenceDependencyError("Aggregate identity mismatch");
    if (request.selectionFingerprint.empty() || request.selectionFingerprint != aggregate.selection_fingerprint)
        throw EvidenceDependencyError("Selection fingerprint changed");
    std::vector<std::string> sources = sourceIds(aggregate);
    std::vector<std::string> requested = request.captureIds;
    std::sort(sources.begin(), sources.end());
    std::sort(requested.begin(), requested.end());
    // Both lists are sorted, so the order of the request does not matter. Equality alone would
    // accept A, A against A, A; the search for equal neighbours refuses that too.
    if (sources != requested || std::adjacent_find(requested.begin(), requested.end()) != requested.end())
        throw EvidenceDependencyError("Requested source selection changed/duplicated");
}

// Status 0 counts as success only together with a snapshot. Status 3 becomes a cancellation, and
// every other outcome throws with the result's own message.
std::shared_ptr<const ReviewSnapshot> require(const ReviewResult& result) {
    if (result.status == 0 && result.snapshot) return result.snapshot;
    if (result.status == 3) throw ReviewCancelled();
    throw EvidenceDependencyError(result.message);
}

// Every stage follows a capture that validated the request, so its flag exists.
void tick(const ReviewRequest& request, const AggregateReviewStageProgress& stage, AggregateReviewStage value) {
    checkpoint(*request.cancellation, stage, value);
}

// The profile is read through the reader, so the target judged here is the one in the sealed
// bytes. The first incompatible source of either ear ends the check with its message.
void requireTargetSuitsSources(const EvidenceReader& reader, const CaptureAggregate& aggregate) {
    const CalibrationProfile profile = ProfilePersistence::fromJson(reader.read("profile.json"));
    const TargetRecord& target = ProfileDomain::resolveCurrentAccepted(profile).target;
    for (const auto* ear : {&aggregate.left, &aggregate.right}) {
        for (const AggregateSource& source : ear->sources) {
            const TargetCompatibility verdict = ProfileDomain::validateTargetForCapture(target, source.capture);
            if (!verdict.compatible) throw EvidenceDependencyError(verdict.message);
        }
    }
}

}  // namespace

// The request is taken by value because its evidence list is rewritten twice on the way; the
// caller's copy stays as it was.
std::shared_ptr<SealedAggregateReview> SealedAggregateReview::seal(ReviewRequest request,
                                                                   const ReviewProgress& progress,
                                                                   const AggregateReviewStageProgress& stage) {
    if (request.kind != 2)
        throw EvidenceDependencyError("Only saved aggregate TEST review is supported by this closure");
    if (!request.evidence.empty())
        throw EvidenceDependencyError("Scientific closure determines its evidence list; caller files not accepted");
    if (request.expectedProfileSha256.empty() || request.expectedProfileId.empty() ||
        request.expectedTargetId.empty() || request.expectedTargetVersion.empty())
        throw EvidenceDependencyError("Expected current profile/target identity required");

    // First the saved files themselves: the average and the profile it must agree with.
    const std::string averagePath = CaptureAggregatePersistence::evidencePath(request.aggregateId);
    // The profile is pinned to the digest the caller expects, and the average's path follows from
    // its id.
    request.evidence = {{averagePath, false, ""}, {"profile.json", false, request.expectedProfileSha256}};
    const auto saved = require(ReviewSnapshots::capture(request, progress));
    const CaptureAggregate average = CaptureAggregatePersistence::fromJson(saved->bytes(averagePath));
    selection(request, average);
    const Closure closure = dependencies(average, *saved);
    tick(request, stage, 0);

    // Then exactly the closure, each file with the digest the average binds.
    request.evidence.clear();
    // The map holds a path once, so a file shared by several captures is requested a single time.
    for (const auto& [path, dependency] : closure) request.evidence.push_back({path, false, dependency.digest});
    const auto sealed = require(ReviewSnapshots::capture(request, progress));

    // The average loaded from the sealed bytes must name the same closure. With no
    // flag of its own the reader answers to the request's.
    const SnapshotEvidenceReader reader(sealed, nullptr, {});
    const CaptureAggregate loaded = CaptureAggregatePersistence::load(reader, request.aggregateId);
    selection(request, loaded);
    const Closure replayed = dependencies(loaded, *saved);
    // Equal sizes together with a successful lookup of every replayed path prove that both sets
    // are the same, with no file left over on either side.
    if (replayed.size() != sealed->evidence.size())
        throw EvidenceDependencyError("Incomplete/extra dependency closure");
    for (const auto& [path, dependency] : replayed) {
        const auto found = sealed->evidence.find(path);
        if (found == sealed->evidence.end() || found->second.sha256 != dependency.digest)
            throw EvidenceDependencyError("Dependency closure mismatch");
    }
    requireTargetSuitsSources(reader, loaded);

    auto review = std::make_shared<SealedAggregateReview>(SealedAggregateReview{sealed});
    tick(request, stage, 1);
    return review;
}

// An empty cancel is allowed: the reader then falls back to the flag of the sealed request.
AggregateCorrectionPreview SealedAggregateReview::calculate(const std::shared_ptr<ReviewCancellation>& cancel,
                                                            const std::function<void()>& fitHook) const {
    const SnapshotEvidenceReader reader(snapshot, cancel, fitHook);
    return AggregateCorrectionPreview::derive(reader, snapshot->request.aggregateId);
}

VerifiedAggregateReview verifyAggregateReview(ReviewRequest request, const ReviewProgress& progress,
                                              const AggregateReviewStageProgress& stage,
                                              const std::function<void()>& fitHook) {
    VerifiedAggregateReview result;
    // Seal works on a copy, so this request keeps its own evidence list. The cancellation flag is
    // a shared pointer and stays common to both.
    result.seal = SealedAggregateReview::seal(request, progress, stage);
    tick(request, stage, 2);
    result.preview = result.seal->calculate(request.cancellation, fitHook);
    tick(request, stage, 3);
    result.replay = ReviewSnapshots::revalidate(*result.seal->snapshot, request.cancellation, progress);
    if (result.replay.status == 1) {
        tick(request, stage, 4);
        return result;
    }
    // The replay reports a cancellation as a status, which is turned back into the exception the
    // earlier stages use.
    if (result.replay.status == 3) throw ReviewCancelled();
    throw EvidenceDependencyError(result.replay.message);
}

}  // namespace velmora::core
