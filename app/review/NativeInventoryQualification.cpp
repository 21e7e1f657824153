/*
 * Recovers the takes of a sealed project, decides which can serve as averaging sources, and
 * confirms that the evidence on which this rests has not changed since. verifyNativeInventory
 * makes the seal, calls recover on it, replays snapshot and membership twice, and only then hands
 * out the inventory and its data. recover works from the sealed snapshot: it opens the project,
 * checks and qualifies the takes in parallel, then builds the averaging inputs in project order. A
 * take that fails for a tolerated reason stays listed with status 1, while another failure ends
 * the whole recovery.
 */
#include "app/review/InventoryInternals.h"
#include "app/review/NativeProjectLoader.h"
#include "core/parallel/ParallelTasks.h"
#include "app/review/SealedNativeInventory.h"

#include "core/evidence/CaptureAggregation.h"
#include "core/evidence/Sha256.h"
#include "core/profile/ProfilePersistence.h"
#include "core/review/Checkpoint.h"
#include "core/review/EvidenceReader.h"
#include "core/review/SnapshotEvidenceReader.h"
#include "core/review/StoredRecords.h"

#include <set>
#include <stdexcept>

namespace velmora::app {

using namespace velmora::core;

namespace {

// Failures that leave a take in the inventory as not qualified instead of
// failing the whole recovery.
const std::set<std::string>& allowedReasons() {
    // Matched as whole strings against the resolution's status, so a code reworded where it is
    // produced would turn a tolerated take into a failed recovery. The set is built once, even
    // when several workers arrive together, and only read afterwards.
    static const std::set<std::string> reasons = {
        "aggregate: legacy provenance unknown",
        "aggregate: physical channel mapping unknown",
        "aggregate: sample rate unsupported in offline v1",
        "aggregate: invalid sweep parameters",
        "aggregate: sweep does not support aggregate band",
        "aggregate: gain evidence unknown or not contemporaneous with capture start",
        "aggregate: capture-qc-failed",
        "aggregate: engine-start-metadata-mismatch",
        "aggregate: grid-version-unsupported",
        "aggregate: capture-condition-unknown",
        "aggregate: physical-device-identity-unverified",
        "aggregate: calibration-unbound",
        "aggregate: calibration-binding-incompatible",
        "aggregate: calibration-identity-mismatch",
        "aggregate: session-continuity-unverified",
        "aggregate: gain-continuity-unverified",
    };
    return reasons;
}

// A row-count failure is excused only by the take's own failed QC: "aggregate: fr-row-count" gives
// status 1 when QC failed, but ends the recovery when QC passed.
bool tolerated(const CaptureResolution& resolution, const CaptureRecord& record) {
    const std::string& reason = resolution.status;
    return reason == "Gain/setup continuity not confirmed" || allowedReasons().count(reason) != 0 ||
           (reason == "aggregate: fr-row-count" && captureFailed(record.qc));
}

// The take's own manifest must tell the same story as its recovered record.
void checkManifest(const EvidenceReader& reader, const CaptureRecord& record) {
    const CaptureRecord manifest = ProfilePersistence::captureEvidenceFromJson(reader.read(takeManifestPath(record)));
    // The record may carry a prefix before the manifest's id: "s1-abc" matches "abc", while
    // "s1abc" does not.
    if (!sameOrPrefixedId(record.capture_id, manifest.capture_id))
        throw EvidenceDependencyError("Manifest identity mismatch");
    // A manifest without a predecessor admits only a record without one.
    if (record.replaces_capture_id != manifest.replaces_capture_id &&
        (manifest.replaces_capture_id.empty() ||
         !sameOrPrefixedId(record.replaces_capture_id, manifest.replaces_capture_id)))
        throw EvidenceDependencyError("Manifest predecessor mismatch");
    // The ids were matched above and may differ by a prefix, so a copy takes the manifest's ids
    // before the comparison; otherwise every prefixed take would be refused.
    CaptureRecord renamed = record;
    renamed.capture_id = manifest.capture_id;
    renamed.replaces_capture_id = manifest.replaces_capture_id;
    // Comparing the serialised text covers whatever the writer puts out, without a field list to
    // keep up to date here.
    if (ProfilePersistence::captureEvidenceJson(renamed) != ProfilePersistence::captureEvidenceJson(manifest))
        throw EvidenceDependencyError("Manifest differs from recovered capture");
}

// The sealed facts of a path; a path the seal does not list is named.
const ReviewEvidence& sealedEvidence(const ReviewSnapshot& snapshot, const std::string& path) {
    const auto found = snapshot.evidence.find(path);
    if (found == snapshot.evidence.end()) throw std::out_of_range("Sealed evidence does not list " + path);
    return found->second;
}

// Expects a qualified take, whose resolution holds the calibrated curve. The record's hash is over
// its re-serialised JSON with its own ids, whereas the manifest's digest is the sealed one for the
// stored file, so the two need not be equal.
AggregateSource averagingSource(const ReviewSnapshot& snapshot, const QualifiedCapture& take) {
    AggregateSource source;
    source.capture = take.record;
    source.capture_record_sha256 = sha256(ProfilePersistence::captureEvidenceJson(take.record));
    const FrequencyResponse& calibrated = take.resolution.calibratedResponse;
    // The hash covers the frequencies as well as the magnitudes, although only the magnitudes are
    // copied into the source below.
    source.calibrated_curve_sha256 = CaptureAggregation::magnitudeHash(calibrated.frequency_hz, calibrated.magnitude_db);
    source.manifest_path = takeManifestPath(take.record);
    source.manifest_sha256 = sealedEvidence(snapshot, source.manifest_path).sha256;
    source.calibrated_db = calibrated.magnitude_db;
    return source;
}

}  // namespace

NativeInventoryData SealedNativeInventory::recover(std::shared_ptr<ReviewCancellation> cancellation,
                                                   VerificationReadMetrics* metrics) const {
    const SnapshotEvidenceReader sealed(snapshot, std::move(cancellation), {});
    if (metrics) metrics->recoveries += 1;
    const CountedEvidenceReader counted(sealed, metrics ? &metrics->inventoryReads : nullptr);

    NativeInventoryData data;
    data.project = NativeProjectLoader::open(counted, *membership);
    // Lets a failed check come back as a status that tolerated can judge, instead of an exception
    // that would end the recovery. Manifest checks keep using the counted reader directly.
    const QualificationReader qualification(counted);
    // Completed before the workers start, because each inspection receives the full list of
    // records. A take without a record is skipped here and fails in its own turn below.
    std::vector<CaptureRecord> all;
    for (const CaptureEvidence& take : data.project.takes)
        if (take.stored) all.push_back(*take.stored);

    // Each take is qualified on its own, on one thread per core; the failure is
    // the one of the first take that fails, as in turn.
    const std::vector<CaptureEvidence>& takes = data.project.takes;
    // Sized beforehand so that each worker writes only its own slot, which needs no lock and keeps
    // the project's order.
    data.captures.resize(takes.size());
    core::runInParallel(takes.size(), [&](std::size_t i) {
        sealed.checkpoint();
        if (!takes[i].stored) throw EvidenceDependencyError("Native recovered record missing");
        const CaptureRecord& record = *takes[i].stored;
        if (record.provenance) checkManifest(counted, record);
        CaptureResolution resolution = CaptureAggregation::inspect(qualification, record, all, true);
        if (!resolution.qualified && !tolerated(resolution, record))
            throw EvidenceDependencyError("Unqualified evidence failure: " + resolution.status);
        const std::int32_t status = resolution.qualified ? 0 : 1;
        data.captures[i] = {record, status, std::move(resolution)};
    });

    // The seal must list the profile even when the project has none: an entry marked not present
    // leaves the profile inputs empty, but a missing entry throws.
    const ReviewEvidence& profile = sealedEvidence(*snapshot, "profile.json");
    if (profile.present) {
        const CalibrationProfile document = ProfilePersistence::fromJson(snapshot->bytes("profile.json"));
        data.inputs.sourceProfileId = document.profile_id;
        data.inputs.sourceProfileSnapshotSha256 = profile.sha256;
        data.inputs.runs = document.runs;
    }
    for (const QualifiedCapture& take : data.captures)
        if (take.status == 0) data.inputs.sources.push_back(averagingSource(*snapshot, take));
    sealed.checkpoint();
    return data;
}

// Reports failures derived from std::exception through the status rather than throwing. The
// request must carry a cancellation flag, since it is dereferenced below.
NativeInventoryResult verifyNativeInventory(ReviewRequest request, const ReviewProgress& progress,
                                            const InventoryStageProgress& stageProgress,
                                            VerificationReadMetrics* metrics) {
    NativeInventoryResult result;
    const std::shared_ptr<ReviewCancellation> cancel = request.cancellation;
    try {
        std::shared_ptr<const SealedNativeInventory> seal = SealedNativeInventory::seal(request, progress, stageProgress);
        // No flag of its own: the reader answers to the seal's request, the same flag.
        NativeInventoryData data = seal->recover(nullptr, metrics);
        checkpoint(*cancel, stageProgress, InventoryStage::Qualified);
        checkpoint(*cancel, stageProgress, InventoryStage::Replaying);

        // Two passes of snapshot and membership replay. The first runs both before it
        // judges them; the second stops at a changed snapshot.
        for (int pass = 0; pass < 2; ++pass) {
            // Status 1 means unchanged and 3 cancelled; anything else counts as changed evidence.
            const ReviewResult bytes = ReviewSnapshots::revalidate(*seal->snapshot, cancel, progress);
            if (bytes.status == 3) throw ReviewCancelled();
            if (pass == 1 && bytes.status != 1) {
                result.status = 2;
                result.message = bytes.message;
                return result;
            }
            // Progress is passed on only in the first pass, so membership progress is not reported
            // twice.
            const InventoryMembershipResult members =
                InventoryMemberships::revalidate(*seal->membership, cancel, pass == 0 ? progress : ReviewProgress{}, {});
            if (members.status == 3) throw ReviewCancelled();
            // If both replays of the first pass found a change, the snapshot's message is the one
            // reported.
            if (bytes.status != 1 || members.status != 1) {
                result.status = 2;
                result.message = bytes.status != 1 ? bytes.message : members.message;
                return result;
            }
        }
        // Catches a cancel that arrives after the last replay, before the result is marked ready.
        cancelOnly(*cancel);
        result.status = 0;
        result.message = "Native inventory and qualification verified; evidence unchanged at final replay, not immune "
                         "to later external writes";
        // Assigned only once both passes have succeeded, so every other status leaves the
        // inventory and data empty.
        result.inventory = std::move(seal);
        result.data = std::move(data);
    } catch (const ReviewCancelled& e) {
        result.status = 1;
        result.message = e.what();
    } catch (const std::exception& e) {
        result.status = 3;
        result.message = e.what();
    }
    return result;
}

}  // namespace velmora::app
