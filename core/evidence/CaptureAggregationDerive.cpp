/*
 * Builds a two-ear average from selected takes and later proves a stored one by building it again.
 * Derivation reduces the selection events to one action per take, resolves each included take
 * against its evidence, checks its manifest, and hands both ears to a shared finishing step that
 * summarizes, normalizes, fingerprints and validates. Verification turns a stored average back
 * into events and records, runs the same derivation and compares the sources. A second derivation
 * path starts from sources already in memory and reads no file. The rules report failure by
 * throwing, so a caller gets a finished aggregate or none.
 */
#include "core/evidence/AggregationRules.h"
#include "core/evidence/CaptureAggregation.h"
#include "core/evidence/CaptureResolver.h"
#include "core/evidence/EvidenceDependencies.h"
#include "core/evidence/Sha256.h"
#include "core/dsp/CanonicalGrid.h"
#include "core/profile/ProfileHistory.h"
#include "core/review/EvidenceReader.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>


namespace velmora::core {
namespace aggregation {
namespace {

// True when the text ends in a hyphen plus the suffix, so a project id may carry a prefix the
// manifest lacks: "s2-take1" with "take1" gives the tail "-take1", compared from position 2. Equal
// strings do not match here; callers test equality separately. An empty suffix would match any
// text ending in a hyphen.
bool endsWithHyphenated(const std::string& text, const std::string& suffix) {
    const std::string tail = "-" + suffix;
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The target a take is qualified against: generic numerical stereo target carrying
// only the take's own reference plane and sensor mode.
TargetRecord qualificationTarget(const std::string& referencePlane, const std::string& sensorMode) {
    TargetRecord target;
    target.kind = TargetKind::NumericalGeneric;
    target.population = TargetPopulation::Unspecified;
    target.origin = TargetOrigin::Unspecified;
    target.channel_applicability = TargetChannelApplicability::Stereo;
    target.reference_plane = referencePlane;
    target.sensor_mode = sensorMode;
    return target;
}

// Works on a by-value copy so that a prefixed identity does not count as a difference when the two
// records are compared as manifest text; the caller's record stays as it was.
CaptureRecord withManifestIdentity(CaptureRecord copy, const CaptureRecord& manifest) {
    copy.capture_id = manifest.capture_id;
    copy.replaces_capture_id = manifest.replaces_capture_id;
    return copy;
}

// The stored manifest beside a take must describe the same take as the project record.
// Returns the bytes read. The derivation also requires the manifest's provenance.
std::string manifestAgreement(const EvidenceReader& reader, const CaptureRecord& r, bool requireProvenance) {
    // The bytes are kept and returned so that the caller hashes exactly what was parsed here, not
    // a second read.
    const std::string bytes = reader.read(manifestPath(r));
    const CaptureRecord m = captureManifestFromText(bytes);
    if (requireProvenance) aggregateRequire(m.provenance.has_value(), "manifest provenance missing");
    aggregateRequire(r.capture_id == m.capture_id || endsWithHyphenated(r.capture_id, m.capture_id),
                     "manifest capture identity mismatch");
    // The non-empty guard matters: an empty manifest predecessor would reduce the suffix test to a
    // bare hyphen. With the guard, an empty one agrees just with an empty one in the record.
    aggregateRequire(r.replaces_capture_id == m.replaces_capture_id ||
                         (!m.replaces_capture_id.empty() && endsWithHyphenated(r.replaces_capture_id, m.replaces_capture_id)),
                     "manifest predecessor identity mismatch");
    // Both identities must be checked before this line, because the copy takes them from the
    // manifest and can no longer reveal a mismatch. What remains compared is the rest of the
    // manifest text.
    aggregateRequire(captureManifestText(withManifestIdentity(r, m)) == captureManifestText(m),
                     "manifest differs from selected capture");
    return bytes;
}

}  // namespace

// Continuity counterpart of manifestAgreement: it throws the bare texts without the "aggregate: "
// prefix and returns nothing, since its caller needs no digest.
void verifyManifest(const EvidenceReader& reader, const CaptureRecord& record) {
    const CaptureRecord m = captureManifestFromText(reader.read(manifestPath(record)));
    if (!(record.capture_id == m.capture_id || endsWithHyphenated(record.capture_id, m.capture_id)))
        throw std::runtime_error("manifest capture identity mismatch");
    if (record.replaces_capture_id != m.replaces_capture_id && !m.replaces_capture_id.empty() &&
        !endsWithHyphenated(record.replaces_capture_id, m.replaces_capture_id))
        throw std::runtime_error("manifest predecessor identity mismatch");
    if (captureManifestText(withManifestIdentity(record, m)) != captureManifestText(m))
        throw std::runtime_error("manifest differs from selected capture");
}

// Resolves both takes against q's provenance and p's reference plane and sensor mode, so q is
// measured by the same yardstick as p. Both must qualify. q must carry provenance, as it is
// dereferenced unchecked; a manifest disagreement throws instead of returning false.
bool continuityProvenByResolution(const EvidenceReader& reader, const CaptureRecord& q, const CaptureRecord& p) {
    verifyManifest(reader, q);
    verifyManifest(reader, p);
    const TargetRecord target = qualificationTarget(p.reference_plane, p.sensor_mode);
    const CaptureResolution baseline = resolveCaptureImpl(reader, q, target, *q.provenance, true, false);
    const CaptureResolution attested = resolveCaptureImpl(reader, p, target, *q.provenance, true, false);
    return baseline.qualified && attested.qualified;
}

}  // namespace aggregation

using namespace aggregation;

namespace {

// Runs of the profile that list an included take, once each, sorted by identity.
std::vector<std::string> contributingRuns(const std::vector<RunRecord>& runs,
                                          const std::map<std::string, std::string>& selection) {
    // One included take is enough: with t1 included and t2 excluded, a run listing both counts,
    // while a run listing just t2 does not. Sorting makes the result independent of the order of
    // runs in the profile.
    std::vector<std::string> ids;
    for (const RunRecord& run : runs) {
        const bool included = std::any_of(run.capture_ids.begin(), run.capture_ids.end(), [&](const std::string& id) {
            const auto entry = selection.find(id);
            return entry != selection.end() && entry->second == "include";
        });
        if (included && std::find(ids.begin(), ids.end(), run.run_id) == ids.end()) ids.push_back(run.run_id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

// The runs a replay finds for the aggregate's takes. An average made before the
// profile continued names runs that only the earlier documents hold, so those
// are read along the chain the project's profile names, each bound by its
// SHA-256, until every run the average names is found.
std::set<std::string> replayedRuns(const EvidenceReader& reader, const CaptureAggregate& aggregate,
                                   const CaptureAggregate& replay, const std::map<std::string, std::string>& selection) {
    // The current profile's runs come first, so the history is walked only when a named run is
    // still missing. Runs that stay missing are not reported here; verifySources checks the
    // returned set.
    std::set<std::string> found(replay.source_run_ids.begin(), replay.source_run_ids.end());
    const auto complete = [&] {
        return std::all_of(aggregate.source_run_ids.begin(), aggregate.source_run_ids.end(),
                           [&](const std::string& run) { return found.count(run) != 0; });
    };
    if (complete() || !reader.exists("profile.json")) return found;
    const HistoryDocumentReader read = [&](const std::string& path, const std::string& sha256) {
        reader.checkpoint();
        std::string bytes = reader.read(path);
        // The digest is compared before the bytes are returned, so a document that does not match
        // its recorded SHA-256 never reaches the walk.
        if (reader.digestOfRead(path, bytes) != sha256)
            throw EvidenceDependencyError("Evidence checksum mismatch: " + path);
        return bytes;
    };
    walkProfileHistory(profileFromDocument(reader.read("profile.json")), read, [&](const CalibrationProfile& earlier) {
        // Older runs are filtered by the same selection, so a run enters the set only if it lists
        // an included take. The callback yields false once all named runs are found.
        for (const std::string& run : contributingRuns(earlier.runs, selection)) found.insert(run);
        return !complete();
    });
    return found;
}

// Order matters: normalization and the fingerprint are computed from the aggregate, so the ear
// summaries must be in place first, and validation comes last to see the completed record. Both
// derivation paths end here.
void finishAggregate(CaptureAggregate& a, std::vector<AggregateSource> left, std::vector<AggregateSource> right) {
    a.left = summarizeSources(std::move(left), a.frequencies_hz);
    a.right = summarizeSources(std::move(right), a.frequencies_hz);
    a.normalization = aggregateNormalization(a);
    a.selection_fingerprint = selectionDigest(a);
    CaptureAggregation::validate(a);
}

}  // namespace

CaptureAggregate CaptureAggregation::derive(const EvidenceReader& reader, const std::vector<CaptureRecord>& captures,
                                            const std::vector<AggregateSelectionEvent>& events,
                                            const std::string& aggregateId, const std::string& createdUtc,
                                            bool userSelected) {
    reader.checkpoint();
    CaptureAggregate a;
    // This string also records the mode: verifySources compares it to decide how to replay.
    // Otherwise the field keeps its default.
    if (userSelected) a.algorithm = "equal-weight-user-selected-db-mean-v2";
    a.aggregate_id = aggregateId;
    a.created_utc = createdUtc;
    a.selection_history = events;
    // Log-spaced grid of 4096 points from 20 Hz to 20 kHz. deriveLoaded builds the same one, so
    // both paths summarize and hash curves against the same frequencies.
    a.frequencies_hz = makeCanonicalLogFrequencyGrid(4096, 20.0, 20000.0);

    std::optional<CalibrationProfile> profile;
    if (reader.exists("profile.json")) {
        // One read serves both parsing and hashing, so the stored digest describes the very
        // profile used below. Without a profile.json the source profile fields stay unset and no
        // run ids are collected.
        const std::string bytes = reader.read("profile.json");
        profile = profileFromDocument(bytes);
        a.source_profile_id = profile->profile_id;
        a.source_profile_snapshot_sha256 = sha256(bytes);
    }

    std::set<std::string> continuity;
    if (!userSelected) {
        continuity = continuitySources(&reader, captures);
        // Witness records are stored in the aggregate because a replay needs them to establish
        // continuity again, even for takes that are not averaged.
        for (const CaptureRecord& c : captures)
            if (continuity.count(c.capture_id) != 0) a.continuity_witnesses.push_back(c);
    }

    const std::map<std::string, std::string> selection = selectedActions(events);
    // Holds pointers into the caller's list, which must not change during the call. An empty id
    // fails with the same message as a repeated one.
    std::map<std::string, const CaptureRecord*> project;
    for (const CaptureRecord& c : captures)
        aggregateRequire(!c.capture_id.empty() && project.emplace(c.capture_id, &c).second, "duplicate capture identity");
    // Applies to excluded takes too: any id in the selection must exist among the captures.
    for (const auto& [id, action] : selection)
        aggregateRequire(project.count(id) != 0, "selection references unknown capture");

    // Both identity sets span the two ears, so a take cannot be reused on the other side, while
    // the reference provenance and the sources are kept per ear.
    std::set<std::string> physicalIds;
    std::set<std::string> rawKeys;
    std::optional<CaptureProvenance> reference[2];
    std::vector<AggregateSource> ears[2];
    // The map iterates in id order, so the order of the events affects neither the reference take
    // nor the order of the sources.
    for (const auto& [id, action] : selection) {
        reader.checkpoint();
        if (action != "include") continue;
        const CaptureRecord& r = *project.at(id);
        if (profile) {
            const auto& stored = profile->captures;
            const auto found = std::find_if(stored.begin(), stored.end(),
                                            [&](const CaptureRecord& c) { return c.capture_id == r.capture_id; });
            aggregateRequire(found != stored.end() && captureManifestText(*found) == captureManifestText(r),
                             "selected capture differs from project record");
        }
        aggregateRequire(r.provenance.has_value(), "included legacy provenance unknown: " + r.capture_id);
        const CaptureProvenance& p = *r.provenance;
        const bool member = continuity.count(id) != 0;
        if (!userSelected) {
            if (p.version == "capture-provenance-v2" && !member)
                throw std::runtime_error("Gain/setup continuity not confirmed");
            aggregateSourceFacts(p, member);
        }
        // Session and capture id together name the physical take: "s1" and "c7" give "s1:c7". Two
        // records with different project ids but the same pair are refused, which keeps one take
        // from weighing twice.
        aggregateRequire(physicalIds.insert(p.sessionContinuityId + ":" + p.captureId).second,
                         "duplicate physical capture identity");
        const int ear = r.side == CaptureSide::Left ? 0 : 1;
        // The first included take of an ear becomes its reference and is resolved against itself;
        // later takes of that ear are resolved against it.
        if (!reference[ear]) reference[ear] = p;
        const TargetRecord target = qualificationTarget(p.referencePlane, p.sensorMode);
        const CaptureResolution resolution = resolveCaptureImpl(reader, r, target, *reference[ear], member, userSelected);
        aggregateRequire(resolution.qualified, r.capture_id + ": " + resolution.status);
        // Built from recorded digests rather than names, so the same recording and excitation
        // under a new label still collide. The same recording digest with another excitation
        // digest forms a different key.
        const std::string rawKey =
            p.artifactSha256.at(r.artifacts.raw_recording) + ":" + p.artifactSha256.at(r.artifacts.excitation);
        aggregateRequire(rawKeys.insert(rawKey).second,
                         "duplicate raw capture evidence; reseat label is not new evidence");
        const std::string manifestBytes = manifestAgreement(reader, r, true);

        AggregateSource source;
        source.capture = r;
        source.capture_record_sha256 = sha256(captureManifestText(r));
        // The hash pairs grid frequencies with magnitudes, so the resolved response has to be
        // sampled on this grid.
        source.calibrated_curve_sha256 = magnitudeHash(a.frequencies_hz, resolution.calibratedResponse.magnitude_db);
        source.manifest_path = manifestPath(r);
        source.manifest_sha256 = sha256(manifestBytes);
        source.calibrated_db = resolution.calibratedResponse.magnitude_db;
        ears[ear].push_back(std::move(source));
    }
    aggregateRequire(!ears[0].empty() && !ears[1].empty(), "no included valid take for both ears");
    if (!userSelected) {
        // The front source of each ear is the take that set its reference, so this asks whether
        // both references passed to the stereo check are witnessed.
        const bool bothWitnessed = continuity.count(ears[0].front().capture.capture_id) != 0 &&
                                   continuity.count(ears[1].front().capture.capture_id) != 0;
        stereoFacts(*reference[0], *reference[1], bothWitnessed);
    }
    if (profile) a.source_run_ids = contributingRuns(profile->runs, selection);
    finishAggregate(a, std::move(ears[0]), std::move(ears[1]));
    return a;
}

CaptureAggregate CaptureAggregation::derive(const std::filesystem::path& projectDirectory,
                                            const std::vector<CaptureRecord>& captures,
                                            const std::vector<AggregateSelectionEvent>& events,
                                            const std::string& aggregateId, const std::string& createdUtc,
                                            bool userSelected) {
    const FilesystemEvidenceReader reader(projectDirectory);
    return derive(reader, captures, events, aggregateId, createdUtc, userSelected);
}

// Always yields the user-selected algorithm. Curves, digests and provenance are taken as loaded,
// without resolving evidence or reading manifests, so inputs must come from takes already
// resolved; the shared finishing step still validates the result.
CaptureAggregate CaptureAggregation::deriveLoaded(const LoadedAggregateInputs& inputs,
                                                  const std::vector<AggregateSelectionEvent>& events,
                                                  const std::string& aggregateId, const std::string& createdUtc) {
    CaptureAggregate a;
    a.algorithm = "equal-weight-user-selected-db-mean-v2";
    a.aggregate_id = aggregateId;
    a.created_utc = createdUtc;
    a.selection_history = events;
    a.frequencies_hz = makeCanonicalLogFrequencyGrid(4096, 20.0, 20000.0);
    a.source_profile_id = inputs.sourceProfileId;
    a.source_profile_snapshot_sha256 = inputs.sourceProfileSnapshotSha256;

    const std::map<std::string, std::string> selection = selectedActions(events);
    std::map<std::string, const AggregateSource*> loaded;
    for (const AggregateSource& s : inputs.sources)
        aggregateRequire(loaded.emplace(s.capture.capture_id, &s).second, "duplicate loaded capture identity");
    std::vector<AggregateSource> ears[2];
    for (const auto& [id, action] : selection) {
        if (action != "include") continue;
        const auto found = loaded.find(id);
        // Unlike the evidence path, an excluded id may be absent here, because the lookup happens
        // after the action test.
        aggregateRequire(found != loaded.end(), "selected measurement is not loaded: " + id);
        ears[found->second->capture.side == CaptureSide::Left ? 0 : 1].push_back(*found->second);
    }
    a.source_run_ids = contributingRuns(inputs.runs, selection);
    finishAggregate(a, std::move(ears[0]), std::move(ears[1]));
    return a;
}

// Judges one take alone: its own provenance serves as the reference, so agreement with other takes
// of the same ear is left to derive. The project captures are consulted just for continuity, when
// the take is not user-selected.
CaptureResolution CaptureAggregation::inspect(const EvidenceReader& reader, const CaptureRecord& capture,
                                              const std::vector<CaptureRecord>& projectCaptures, bool userSelection) {
    return readerGuardedResolution(reader, [&](CaptureResolution& result) {
        aggregateRequire(capture.provenance.has_value(), "legacy provenance unknown");
        const CaptureProvenance& p = *capture.provenance;
        bool member = false;
        if (!userSelection) {
            member = continuitySources(&reader, projectCaptures).count(capture.capture_id) != 0;
            if (p.version == "capture-provenance-v2" && !member)
                throw std::runtime_error("Gain/setup continuity not confirmed");
            aggregateSourceFacts(p, member);
        }
        const TargetRecord target = qualificationTarget(p.referencePlane, p.sensorMode);
        // The result is assigned before the checks that follow, so it already holds the status and
        // response if one of them throws.
        result = resolveCaptureImpl(reader, capture, target, p, member, userSelection);
        aggregateRequire(result.qualified, result.status);
        manifestAgreement(reader, capture, false);
    });
}

CaptureResolution CaptureAggregation::inspect(const std::filesystem::path& projectDirectory,
                                              const CaptureRecord& capture, bool userSelection) {
    const FilesystemEvidenceReader reader(projectDirectory);
    // The empty capture list has no effect on a user selection, which does not read it; otherwise
    // continuity is looked up without any project captures.
    return inspect(reader, capture, {}, userSelection);
}

// Replays the derivation from the records stored in the aggregate and throws at the first
// difference. Self-consistency is validated before any evidence is read for the replay.
void CaptureAggregation::verifySources(const CaptureAggregate& aggregate, const EvidenceReader& reader) {
    reader.checkpoint();
    validate(aggregate);
    std::vector<CaptureRecord> records;
    std::vector<AggregateSelectionEvent> events;
    for (const AggregateEar* ear : {&aggregate.left, &aggregate.right}) {
        for (const AggregateSource& s : ear->sources) {
            records.push_back(s.capture);
            const std::string& id = s.capture.capture_id;
            // Only averaged takes are stored as sources, so each becomes an include event. The
            // original selection history is not replayed.
            events.push_back({id, id, aggregate.created_utc, "include", "reopen verification", "aggregate reader"});
        }
    }
    for (const CaptureRecord& witness : aggregate.continuity_witnesses) {
        const bool known = std::any_of(records.begin(), records.end(),
                                       [&](const CaptureRecord& r) { return r.capture_id == witness.capture_id; });
        // A witness may also be an averaged take, and derive refuses duplicate ids. A witness
        // added here gets no event, so it supports continuity without entering the average.
        if (!known) records.push_back(witness);
    }
    const CaptureAggregate replay =
        derive(reader, records, events, aggregate.aggregate_id, aggregate.created_utc,
               aggregate.algorithm == "equal-weight-user-selected-db-mean-v2");
    // An empty id means the average was made without a project profile, so there is nothing to
    // match. Just the id is compared, which lets a profile that has since continued pass; its runs
    // are checked next.
    if (!aggregate.source_profile_id.empty())
        aggregateRequire(replay.source_profile_id == aggregate.source_profile_id,
                         "original project context missing/changed");
    const std::set<std::string> runs = replayedRuns(reader, aggregate, replay, selectedActions(events));
    // The test runs one way: an average naming r1 passes if r1 and r4 are found, but one naming r1
    // and r2 fails.
    for (const std::string& run : aggregate.source_run_ids)
        aggregateRequire(runs.count(run) != 0, "original Run context missing");
    for (const auto& [stored, replayed] : {std::pair{&aggregate.left, &replay.left}, std::pair{&aggregate.right, &replay.right}}) {
        aggregateRequire(stored->sources.size() == replayed->sources.size(), "replay count mismatch");
        // Sources are paired by position, so the stored order must equal the replayed one. Curves
        // are compared exactly, without tolerance, in addition to their digests.
        for (std::size_t i = 0; i < stored->sources.size(); ++i) {
            const AggregateSource& x = stored->sources[i];
            const AggregateSource& y = replayed->sources[i];
            aggregateRequire(x.capture_record_sha256 == y.capture_record_sha256 && x.manifest_path == y.manifest_path &&
                                 x.manifest_sha256 == y.manifest_sha256 &&
                                 x.calibrated_curve_sha256 == y.calibrated_curve_sha256 &&
                                 x.calibrated_db == y.calibrated_db,
                             "reopened original evidence changed");
        }
    }
}

void CaptureAggregation::verifySources(const CaptureAggregate& aggregate, const std::filesystem::path& projectDirectory) {
    const FilesystemEvidenceReader reader(projectDirectory);
    verifySources(aggregate, reader);
}

}  // namespace velmora::core
