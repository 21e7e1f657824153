/*
 * Seals a project folder in two passes and later compares the seal with the disk. The first pass
 * captures the membership, whose seed files (the profile and the manifests) tell which takes
 * exist; from their bytes a map of path, role, digest and required presence is derived. The second
 * pass snapshots every path in that map, and the seed files must come out as they were in the
 * first pass. Contradictory statements about a path end the sealing with an exception.
 */
#include "app/review/SealedNativeInventory.h"

#include "app/review/InventoryInternals.h"
#include "core/evidence/ArtifactBinding.h"
#include "core/profile/ProfilePersistence.h"
#include "core/review/Checkpoint.h"
#include "core/review/EvidenceReader.h"

#include <filesystem>
#include <map>
#include <set>
#include <utility>

namespace velmora::app {

namespace fs = std::filesystem;
using namespace velmora::core;

namespace {

// One file the inventory depends on: the role it plays, the digest the
// evidence states for it (empty for none) and whether it may be missing.
struct Dependency {
    std::string role;
    std::string digest;
    bool optional = false;
};

// Ordered by byte-wise path comparison, as the snapshot lists its evidence.
using Dependencies = std::map<std::string, Dependency>;

[[noreturn]] void refuse(const std::string& message) { throw EvidenceDependencyError(message); }

// Merges repeated statements about one path. A take's left-raw.wav, for example, is first added
// with an empty digest by addMeasurementFiles and again with its bound digest from the provenance;
// the one entry then holds role left-raw and that digest.
void add(Dependencies& map, const std::string& path, const std::string& role, const std::string& digest,
         bool optional) {
    if (path.empty()) refuse("Empty native dependency");
    const auto [it, inserted] = map.emplace(path, Dependency{role, digest, optional});
    if (inserted) return;
    Dependency& known = it->second;
    if (known.role != role) refuse("Conflicting native dependency role: " + path);
    // Only two stated digests can conflict; an empty one agrees with everything and is filled in
    // below.
    if (!known.digest.empty() && !digest.empty() && known.digest != digest)
        refuse("Conflicting native dependency hash: " + path);
    if (known.digest.empty()) known.digest = digest;
    known.optional = known.optional && optional;  // one requirement of presence wins
}

// The file name each role of a measurement folder expects.
std::vector<std::pair<std::string, std::string>> measurementFiles(const std::string& side) {
    // The order matters: addCaptureDependencies skips entry 0 and pairs entries 1 to 5 with the
    // record's artifacts.
    return {{"metadata", "metadata.json"},
            {"excitation", "excitation.wav"},
            {side + "-raw", side + "-raw.wav"},
            {side + "-deconvolution", side + "-complete-deconvolved.csv"},
            {side + "-linear-ir", side + "-linear-ir.csv"},
            {side + "-response", side + "-frequency-response.csv"}};
}

// Calling this for both sides with the same prefix is fine: metadata and excitation repeat with
// equal roles and merge, which leaves 2 + 2 * 4 = 10 files.
void addMeasurementFiles(Dependencies& map, const std::string& prefix, const std::string& side) {
    for (const auto& [role, name] : measurementFiles(side)) add(map, prefix + name, role, "", false);
}

// The capture records whose files the project depends on: the profile's, or
// every present manifest's when there is no profile.
std::vector<CaptureRecord> captureRecords(const ReviewSnapshot& seed) {
    // at() throws when the seed has no entry for the profile, so an absent profile must still be
    // listed, marked as not present.
    if (seed.evidence.at("profile.json").present)
        return ProfilePersistence::fromJson(seed.bytes("profile.json")).captures;
    std::vector<CaptureRecord> records;
    for (const auto& [path, evidence] : seed.evidence)
        if (path != "profile.json" && evidence.present)
            records.push_back(ProfilePersistence::captureEvidenceFromJson(seed.bytes(path)));
    return records;
}

// The take folder comes from the excitation path: captures/t1/excitation.wav gives captures/t1.
// The standard files of that folder are added first, then the record's own paths are held against
// the same layout and add their digests.
void addCaptureDependencies(Dependencies& map, const InventoryMembership& membership, const CaptureRecord& record) {
    const std::string takeFolder = fs::path(record.artifacts.excitation).parent_path().generic_string();
    if (takeFolder.rfind("captures/", 0) != 0 || membership.directories.count(takeFolder) == 0)
        refuse("Capture dependency outside inventoried take directory");
    // A folder such as captures/a/b passes the prefix test above, but its parent is captures/a, so
    // it is refused here.
    if (fs::path(takeFolder).parent_path().generic_string() != "captures") refuse("Nested capture dependency");
    const std::string side = toString(record.side);
    const std::string prefix = takeFolder + "/";
    addMeasurementFiles(map, prefix, side);

    const std::vector<std::string> artifacts = captureArtifacts(record);
    const auto files = measurementFiles(side);  // [1..5] are the five artifacts in their order
    std::set<std::string> roles;
    for (std::size_t i = 0; i < artifacts.size(); ++i) {
        const auto& [role, name] = files[i + 1];
        if (!roles.insert(role).second) refuse("Duplicate capture artifact roles");
        if (artifacts[i] != prefix + name) refuse("Capture artifact layout conflict");
        std::string digest;
        if (record.provenance) {
            // The digests are bound by artifact path, as the project save writes them.
            const auto& bound = record.provenance->artifactSha256;
            const auto found = bound.find(artifacts[i]);
            // A SHA-256 digest written in hexadecimal has 64 characters.
            if (found == bound.end() || found->second.size() != 64) refuse("Missing native artifact binding");
            digest = found->second;
        }
        add(map, artifacts[i], role, digest, false);
    }
    // The loop has found a binding for each artifact, so a count other than five means a binding
    // that belongs to none of them.
    if (record.provenance && record.provenance->artifactSha256.size() != 5) refuse("Unknown native artifact binding");
    // If the seed listed this manifest as absent, and therefore optional, this statement makes it
    // required.
    add(map, prefix + "capture-evidence.json", "manifest", "", false);
}

// Every file the project's takes depend on, derived from what the membership read.
Dependencies dependencies(const InventoryMembership& membership) {
    const ReviewSnapshot& seed = *membership.snapshot;
    const ReviewRequest& request = seed.request;
    Dependencies map;
    // Seed files go in with the digest the membership saw. An absent one stays listed as optional,
    // so the comparison in seal finds an entry for each seed path.
    for (const auto& [path, evidence] : seed.evidence)
        add(map, path, path == "profile.json" ? "profile" : "manifest", evidence.sha256, !evidence.present);
    for (const std::string side : {"left", "right"}) addMeasurementFiles(map, "", side);

    std::set<std::string> ids;
    for (const CaptureRecord& record : captureRecords(seed)) {
        cancelOnly(*request.cancellation);
        // Before each record, so a project with very many takes fails before reading.
        if (map.size() > request.maxFiles) refuse("Native dependency budget exceeded");
        if (record.capture_id.empty() || !ids.insert(record.capture_id).second)
            refuse("Duplicate/empty native capture identity");
        // A record with neither provenance nor an excitation path names no files to depend on, but
        // its identity has been checked by now.
        if (!record.provenance && record.artifacts.excitation.empty()) continue;
        addCaptureDependencies(map, membership, record);
    }
    return map;
}

}  // namespace

std::shared_ptr<const SealedNativeInventory> SealedNativeInventory::seal(ReviewRequest request,
                                                                         const ReviewProgress& progress,
                                                                         const InventoryStageProgress& stageProgress) {
    // The evidence list is filled from the dependency map below, so it has to start empty.
    if (request.kind != 0 || !request.evidence.empty())
        refuse("Native inventory requires an owned inspect request without caller evidence");
    const InventoryMembershipResult taken = InventoryMemberships::capture(request, progress, {});
    // Cancellation gets its own exception type, so a caller can tell it from a refusal.
    if (taken.status == 3) throw ReviewCancelled();
    if (taken.status != 0 || !taken.membership) refuse(taken.message);
    const InventoryMembership& membership = *taken.membership;

    const Dependencies map = dependencies(membership);
    checkpoint(*request.cancellation, stageProgress, InventoryStage::Listed);
    for (const auto& [path, dependency] : map) request.evidence.push_back({path, dependency.optional, dependency.digest});

    const ReviewResult sealed = ReviewSnapshots::capture(request, progress);
    if (sealed.status == 3) throw ReviewCancelled();
    if (sealed.status != 0 || !sealed.snapshot) refuse(sealed.message);
    // The dependency list was derived from the seed bytes of the first pass. If a seed file
    // differs in the second, the list may no longer fit the sealed files, so the seal is given up.
    for (const auto& [path, seed] : membership.snapshot->evidence) {
        const ReviewEvidence& now = sealed.snapshot->evidence.at(path);
        if (now.present != seed.present || now.sha256 != seed.sha256)
            refuse("Native seed changed during dependency sealing");
    }

    auto inventory = std::make_shared<SealedNativeInventory>();
    inventory->membership = taken.membership;
    inventory->snapshot = sealed.snapshot;
    checkpoint(*request.cancellation, stageProgress, InventoryStage::Sealed);
    return inventory;
}

// Returns at the first replay whose status is not 1. A membership failure is reported inside the
// snapshot's result, with status and message replaced.
ReviewResult SealedNativeInventory::revalidate(const std::shared_ptr<ReviewCancellation>& cancellation,
                                               const ReviewProgress& progress) const {
    ReviewResult first = ReviewSnapshots::revalidate(*snapshot, cancellation, progress);
    if (first.status != 1) return first;
    const InventoryMembershipResult members = InventoryMemberships::revalidate(*membership, cancellation, progress, {});
    if (members.status != 1) {
        first.status = members.status;
        first.message = members.message;
        return first;
    }
    // The second round notices a file that changed while the membership was being compared.
    ReviewResult second = ReviewSnapshots::revalidate(*snapshot, cancellation, progress);
    if (second.status != 1) return second;
    const InventoryMembershipResult again = InventoryMemberships::revalidate(*membership, cancellation, {}, {});
    second.status = again.status;
    second.message = again.message;
    return second;
}

}  // namespace velmora::app
