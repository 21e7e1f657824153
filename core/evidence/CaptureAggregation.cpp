/*
 * Holds the rules by which takes of both ears may be averaged, and recomputes an aggregate to
 * prove that its stored numbers follow from its sources. Validation works out the selected action
 * of each take and the takes with proven continuity, then checks each source, recomputes the
 * statistics per ear, and finally compares the ears, the level normalisation and the selection
 * digest. The continuity rules feed the gain rules: a take proven through its series is excused
 * from input and output gain evidence that others must have. Failed rules surface as exceptions
 * through aggregateRequire, while the pair predicates answer false so that callers can pass over a
 * candidate.
 */
#include "core/evidence/CaptureAggregation.h"

#include "core/dsp/CanonicalGrid.h"
#include "core/evidence/AggregationRules.h"
#include "core/evidence/CaptureProvenanceChecks.h"
#include "core/evidence/NumberText.h"
#include "core/evidence/Sha256.h"
#include "core/evidence/EvidenceDependencies.h"
#include "core/model/CaptureUsability.h"

#include <cmath>
#include <limits>
#include <stdexcept>

namespace velmora::core {
namespace aggregation {

void aggregateRequire(bool condition, const std::string& reason) {
    if (!condition) throw std::runtime_error("aggregate: " + reason);
}

// Walks the events in list order and lets a later one overwrite an earlier one for the same
// capture; timestamps must be present but do not decide the order. Include, exclude, include for
// one take therefore ends as "include".
std::map<std::string, std::string> selectedActions(const std::vector<AggregateSelectionEvent>& events) {
    std::map<std::string, std::string> actions;
    std::set<std::string> eventIds;
    for (const AggregateSelectionEvent& e : events) {
        // The insert sits inside the condition, so a repeated event id fails at its second
        // appearance, even if it concerns another capture.
        aggregateRequire(!e.event_id.empty() && eventIds.insert(e.event_id).second && !e.capture_id.empty() &&
                             !e.timestamp_utc.empty() && !e.reason.empty() && !e.source.empty(),
                         "selection event identity/time/reason invalid");
        aggregateRequire(e.action == "include" || e.action == "exclude" || e.action == "undecided",
                         "selection action invalid");
        actions[e.capture_id] = e.action;
    }
    return actions;
}

// Takes the list by value and moves it into the result, so a caller that still needs its own list,
// such as validate(), passes a copy.
AggregateEar summarizeSources(std::vector<AggregateSource> sources, const std::vector<double>& grid) {
    aggregateRequire(!sources.empty(), "no included valid take for an ear");
    const std::size_t n = grid.size();
    AggregateEar ear;
    ear.sources = std::move(sources);
    ear.mean_db.assign(n, 0.0);
    // Starting from the opposite infinities lets the first finite value become both minimum and
    // maximum without a special case.
    ear.minimum_db.assign(n, std::numeric_limits<double>::infinity());
    ear.maximum_db.assign(n, -std::numeric_limits<double>::infinity());
    ear.range_db.assign(n, 0.0);
    std::vector<double> m2(n, 0.0);
    std::size_t k = 0;
    for (const AggregateSource& source : ear.sources) {
        ++k;
        aggregateRequire(source.calibrated_db.size() == n, "source grid dimensions invalid");
        for (std::size_t j = 0; j < n; ++j) {
            const double x = source.calibrated_db[j];
            aggregateRequire(std::isfinite(x), "nonfinite magnitude");
            // d uses the mean before the update and the next product uses the mean after it; both
            // are needed. For 1, 3, 5 the mean goes 1, 2, 3 and m2 goes 0, 2, 8, so the deviation
            // below is sqrt(8 / 2) = 2 and the range is 4.
            const double d = x - ear.mean_db[j];
            ear.mean_db[j] += d / static_cast<double>(k);
            m2[j] += (x - ear.mean_db[j]) * d;
            ear.minimum_db[j] = std::min(x, ear.minimum_db[j]);
            ear.maximum_db[j] = std::max(x, ear.maximum_db[j]);
        }
    }
    // The divisor k - 1 would be zero for one source, so the deviation stays absent there instead
    // of being reported as zero.
    if (k >= 2) {
        std::vector<double> sd(n, 0.0);
        for (std::size_t j = 0; j < n; ++j) {
            const double q = m2[j] / static_cast<double>(k - 1);
            sd[j] = (q >= 0.0) ? std::sqrt(q) : 0.0;  // a NaN quotient fails the test too
        }
        ear.sample_standard_deviation_db = std::move(sd);
    }
    for (std::size_t j = 0; j < n; ++j) ear.range_db[j] = ear.maximum_db[j] - ear.minimum_db[j];
    ear.curve_sha256 = CaptureAggregation::magnitudeHash(grid, ear.mean_db);
    return ear;
}

// Both mean curves share the aggregate's grid. Derivation and validation must go through the same
// function, because validate() compares the stored normalisation with this result.
RelativeLevelNormalization aggregateNormalization(const CaptureAggregate& aggregate) {
    FrequencyResponse left;
    left.frequency_hz = aggregate.frequencies_hz;
    left.magnitude_db = aggregate.left.mean_db;
    FrequencyResponse right;
    right.frequency_hz = aggregate.frequencies_hz;
    right.magnitude_db = aggregate.right.mean_db;
    return deriveLevelAlignment(left, right);
}

// Each value is written as its length, a colon and its bytes, so "ab" followed by "c" gives
// "2:ab1:c" and differs from "a" followed by "bc". The order of witnesses, runs, events and
// sources counts, and the left ear comes before the right. Statistics are not included; validate()
// proves them by recomputation.
std::string selectionDigest(const CaptureAggregate& a) {
    std::string text;
    auto record = [&text](const std::string& value) {
        text += std::to_string(value.size());
        text += ':';
        text += value;
    };
    for (const CaptureRecord& witness : a.continuity_witnesses) record(captureManifestText(witness));
    record(a.algorithm);
    record(a.source_profile_id);
    record(a.source_profile_snapshot_sha256);
    for (const std::string& run : a.source_run_ids) record(run);
    for (const AggregateSelectionEvent& e : a.selection_history) {
        record(e.event_id);
        record(e.capture_id);
        record(e.timestamp_utc);
        record(e.action);
        record(e.reason);
        record(e.source);
    }
    for (const AggregateEar* ear : {&a.left, &a.right}) {
        for (const AggregateSource& s : ear->sources) {
            record(s.capture.capture_id);
            record(s.capture_record_sha256);
            record(s.calibrated_curve_sha256);
            record(s.manifest_path);
            record(s.manifest_sha256);
        }
    }
    return sha256(text);
}

bool aggregateNumbersEqual(const std::vector<double>& a, const std::vector<double>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        // The finite test is needed besides the tolerance: a difference involving NaN compares
        // false with 1e-8 and would otherwise count as equal. The tolerance is absolute, so 3.0
        // and 3.000000005 agree while 3.0 and 3.00000002 do not.
        if (!std::isfinite(a[i]) || !std::isfinite(b[i]) || std::fabs(a[i] - b[i]) > 1e-8) return false;
    }
    return true;
}

// Kind 0 never matches, not even itself. Kind 1 needs two present values that are exactly equal
// and have the same source. Other kinds carry no comparable number here, so both must be attested
// by the user under the given, nonempty continuity id.
bool gainsMatch(const GainEvidence& a, const GainEvidence& b, const std::string& continuityId) {
    if (a.kind == 0 || a.kind != b.kind) return false;
    if (a.kind == 1) return a.db && b.db && *a.db == *b.db && a.source == b.source;
    return !continuityId.empty() && a.userAttested && b.userAttested && a.continuityId == continuityId &&
           b.continuityId == continuityId;
}

namespace {

bool qcClear(const CaptureRecord& r) { return !captureFailed(r.qc); }

// The measurement chain compared when continuity is judged without reading files.
bool sameChain(const CaptureProvenance& q, const CaptureProvenance& p) {
    return sameSweep(q.sweep, p.sweep) && q.nativeInputUid == p.nativeInputUid &&
           q.nativeOutputUid == p.nativeOutputUid && q.inputIndex == p.inputIndex && q.outputIndex == p.outputIndex &&
           q.inputChannel == p.inputChannel && q.outputChannel == p.outputChannel &&
           q.calibration.sha256 == p.calibration.sha256 && q.qmxId == p.qmxId && q.physicalSide == p.physicalSide &&
           q.sensorMode == p.sensorMode && q.referencePlane == p.referencePlane &&
           q.processingVersion == p.processingVersion;
}

}  // namespace

// Decides whether a successor's attestation really refers to this baseline and whether the two
// were taken under the same conditions. The order of arguments matters: the baseline must have
// seriesBaseline set and the successor must carry the attestation.
bool relationalPair(const CaptureRecord& baseline, const CaptureRecord& successor) {
    if (!baseline.provenance || !successor.provenance) return false;
    if (!baseline.accepted || !successor.accepted || !qcClear(baseline) || !qcClear(successor)) return false;
    const CaptureProvenance& b = *baseline.provenance;
    const CaptureProvenance& s = *successor.provenance;
    if (b.version != "capture-provenance-v2" || s.version != b.version) return false;
    if (!b.seriesBaseline || !s.continuityAttestation) return false;
    validateProvenance(b, true);
    validateProvenance(s, true);
    const SeriesContinuityAttestation& a = *s.continuityAttestation;
    // The attestation holds the full manifest text of its baseline, so a change to anything that
    // text covers breaks the pair.
    if (a.baselineManifest != captureManifestText(baseline)) return false;
    // The request must lie between the two starts, with equality allowed at both ends: a baseline
    // that starts after it or a successor that starts before it is refused.
    if (b.startedUtc > a.requestedUtc || s.startedUtc < a.requestedUtc) return false;
    if (b.captureId == s.captureId) return false;
    if (b.sessionContinuityId != s.sessionContinuityId || b.targetContext != s.targetContext ||
        b.gridVersion != s.gridVersion || b.side != s.side)
        return false;
    if (s.placementPurpose != 2 && s.placementPurpose != 3) return false;
    if (!b.engineMatched || !s.engineMatched || !b.engineMismatch.empty() || !s.engineMismatch.empty()) return false;
    if (!sameSweep(b.sweep, s.sweep)) return false;
    if (b.nativeInputUid != s.nativeInputUid || b.nativeOutputUid != s.nativeOutputUid ||
        b.inputIndex != s.inputIndex || b.outputIndex != s.outputIndex || b.inputChannel != s.inputChannel ||
        b.outputChannel != s.outputChannel || b.calibration.sha256 != s.calibration.sha256 || b.qmxId != s.qmxId ||
        b.physicalSide != s.physicalSide || b.microphoneChannel != s.microphoneChannel ||
        b.sensorMode != s.sensorMode || b.referencePlane != s.referencePlane ||
        b.processingVersion != s.processingVersion || b.headphoneIdentity != s.headphoneIdentity ||
        b.condition != s.condition || b.inputDevice != s.inputDevice || b.outputDevice != s.outputDevice)
        return false;
    // The session ids were found equal above, so the baseline's id serves for both sides.
    if (!gainsMatch(b.softwarePlaybackGain, s.softwarePlaybackGain, b.sessionContinuityId)) return false;
    // Purpose 3 needs a placement id different from the baseline's and a nonempty
    // historicalReseatId. Purpose 2 has its own placement condition in continuitySources, where a
    // further take at the same placement must be found.
    if (s.placementPurpose == 3 && (s.placementId == b.placementId || s.historicalReseatId.empty())) return false;
    // This is the case continuity exists for: the baseline has no input or output gain evidence,
    // and the successor supplies attested evidence of kind 2, bound to the session and stamped
    // with its own start. gainsMatch would refuse such a pair because of kind 0.
    if (b.inputGain.kind != 0 || b.outputGain.kind != 0) return false;
    for (const GainEvidence* g : {&s.inputGain, &s.outputGain}) {
        if (g->kind != 2 || !g->userAttested || g->continuityId != s.sessionContinuityId ||
            g->timestampUtc != s.startedUtc)
            return false;
    }
    return true;
}

// The manifest lies beside the excitation file: "takes/a1/sweep.wav" gives
// "takes/a1/capture-evidence.json", and a bare "sweep.wav" gives "capture-evidence.json".
std::string manifestPath(const CaptureRecord& record) {
    const std::string& excitation = record.artifacts.excitation;
    const auto slash = excitation.rfind('/');
    if (slash == std::string::npos) return "capture-evidence.json";
    return excitation.substr(0, slash) + "/capture-evidence.json";
}

void aggregateSourceFacts(const CaptureProvenance& p, bool continuitySource) {
    validateProvenance(p, true);
    // For this version attested gains are not enough: all three must be of kind 1, including those
    // of a continuity source.
    if (p.version == "capture-provenance-v3")
        aggregateRequire(p.inputGain.kind == 1 && p.outputGain.kind == 1 && p.softwarePlaybackGain.kind == 1,
                         "actual gain not observed");
    aggregateRequire(p.inputIndex >= 0 && p.outputIndex >= 0 && !p.inputChannel.empty() && !p.outputChannel.empty(),
                     "physical channel mapping unknown");
    const SweepSpec& s = p.sweep;
    // At the required rate of 48000 the sweep must end below 24000 Hz. Together with the band
    // check below, its end lies from 20000 up to but not including 24000 Hz, and its start above 0
    // and at most 20 Hz.
    aggregateRequire(std::isfinite(s.duration_seconds) && std::isfinite(s.end_hz) && s.end_hz < s.sample_rate / 2.0,
                     "invalid sweep parameters");
    aggregateRequire(s.sample_rate == 48000.0, "sample rate unsupported in offline v1");
    aggregateRequire(s.start_hz > 0.0 && s.start_hz <= 20.0 && s.end_hz >= 20000.0 && s.duration_seconds > 0.0,
                     "sweep does not support aggregate band");
    auto contemporaneous = [&p](const GainEvidence& g) { return g.kind != 0 && g.timestampUtc == p.startedUtc; };
    const char* reason = "gain evidence unknown or not contemporaneous with capture start";
    // A continuity source is excused for input and output gain because relationalPair demands kind
    // 0 from a baseline, which this test would refuse. Playback gain has no such exemption.
    if (!continuitySource) aggregateRequire(contemporaneous(p.inputGain), reason);
    aggregateRequire(contemporaneous(p.softwarePlaybackGain), reason);
    if (!continuitySource) aggregateRequire(contemporaneous(p.outputGain), reason);
}

// Compares one take of each ear. Conditions, session and devices must be equal, and a gain
// difference is refused instead of being corrected in the numbers.
void stereoFacts(const CaptureProvenance& l, const CaptureProvenance& r, bool continuity) {
    aggregateRequire(l.targetContext == r.targetContext && l.gridVersion == r.gridVersion &&
                         l.headphoneIdentity == r.headphoneIdentity && l.sensorMode == r.sensorMode &&
                         l.referencePlane == r.referencePlane && l.condition == r.condition &&
                         sameSweep(l.sweep, r.sweep) && l.processingVersion == r.processingVersion,
                     "stereo measurement conditions incompatible");
    aggregateRequire(!l.sessionContinuityId.empty() && l.sessionContinuityId == r.sessionContinuityId &&
                         l.nativeInputUid == r.nativeInputUid && l.nativeOutputUid == r.nativeOutputUid &&
                         l.inputDevice == r.inputDevice && l.outputDevice == r.outputDevice,
                     "stereo chain/session incompatible");
    const std::string& id = l.sessionContinuityId;
    // With continuity only the playback gain is compared, because a baseline among the takes has
    // input and output gain of kind 0, which gainsMatch never accepts.
    const bool gains = continuity ? gainsMatch(l.softwarePlaybackGain, r.softwarePlaybackGain, id)
                                  : gainsMatch(l.inputGain, r.inputGain, id) && gainsMatch(l.outputGain, r.outputGain, id) &&
                                        gainsMatch(l.softwarePlaybackGain, r.softwarePlaybackGain, id);
    aggregateRequire(gains, "stereo gain differs; no compensation authorized");
}

// Looks at each attested take, finds its baseline in the same list and adds both identities once
// the pair is proven. A take that fails a step is passed over without an error and simply stays
// out of the set, so it later has to meet the ordinary gain rules.
std::set<std::string> continuitySources(const EvidenceReader* reader, const std::vector<CaptureRecord>& captures) {
    std::set<std::string> result;
    for (const CaptureRecord& p : captures) {
        if (!p.provenance || !p.provenance->continuityAttestation) continue;
        const SeriesContinuityAttestation& attestation = *p.provenance->continuityAttestation;
        const CaptureRecord* q = nullptr;
        for (const CaptureRecord& candidate : captures) {
            // The baseline is found by its complete manifest text rather than by id, so a record
            // with the right id but different content is not taken for it.
            if (candidate.provenance && captureManifestText(candidate) == attestation.baselineManifest) {
                q = &candidate;
                break;
            }
        }
        if (!q || !relationalPair(*q, p)) continue;
        const CaptureProvenance& pp = *p.provenance;
        // Purpose 2 needs a witness: another accepted take with clear QC, of the same side,
        // session and placement, started no later than the request, that is a series baseline or
        // itself pairs with q. The baseline can serve as its own witness when it shares the
        // placement.
        if (pp.placementPurpose == 2) {
            const CaptureRecord* w = nullptr;
            for (const CaptureRecord& candidate : captures) {
                if (!candidate.provenance) continue;
                const CaptureProvenance& wp = *candidate.provenance;
                if (candidate.capture_id != p.capture_id && candidate.accepted && qcClear(candidate) &&
                    wp.side == pp.side && wp.sessionContinuityId == pp.sessionContinuityId &&
                    wp.placementId == pp.placementId && wp.startedUtc <= attestation.requestedUtc &&
                    (wp.seriesBaseline || relationalPair(*q, candidate))) {
                    w = &candidate;
                    break;
                }
            }
            if (!w) continue;
            if (reader) verifyManifest(*reader, *w);
        }
        if (reader) {
            if (continuityProvenByResolution(*reader, *q, p)) {
                // The baseline is added too, since its input and output gains are of kind 0 and it
                // would fail aggregateSourceFacts on its own. Several takes may share one
                // baseline; the set absorbs the repeats.
                result.insert(q->capture_id);
                result.insert(p.capture_id);
            }
        } else if (sameChain(*q->provenance, pp)) {
            result.insert(q->capture_id);
            result.insert(p.capture_id);
        }
    }
    return result;
}

}  // namespace aggregation

using namespace aggregation;

// Hashes the curve as text, one "frequency,magnitude" row per point under a header line. The
// header, the separators and the number format are all part of the digest, so changing any of them
// invalidates stored curve digests.
std::string CaptureAggregation::magnitudeHash(const std::vector<double>& frequencies,
                                              const std::vector<double>& magnitudes) {
    aggregateRequire(frequencies.size() == magnitudes.size(), "hash dimensions invalid");
    std::string text = "frequency_hz,magnitude_db\n";
    // The 48 characters per row only size the buffer; longer rows still fit, at the cost of a
    // reallocation.
    text.reserve(text.size() + frequencies.size() * 48);
    for (std::size_t i = 0; i < frequencies.size(); ++i) {
        appendEvidenceNumber(text, frequencies[i]);
        text += ',';
        appendEvidenceNumber(text, magnitudes[i]);
        text += '\n';
    }
    return sha256(text);
}

// The calibrated algorithm gets the full set of checks. The user-selected one skips provenance,
// continuity, source digests, curve digests, the stereo comparison and the fingerprint, but still
// needs explicit inclusion, the right ear, matching statistics and a matching normalisation.
void CaptureAggregation::validate(const CaptureAggregate& a) {
    const bool calibrated = a.algorithm == "equal-weight-calibrated-db-mean-v1";
    const bool userSelected = a.algorithm == "equal-weight-user-selected-db-mean-v2";
    aggregateRequire(a.format_id == "velmora-derived-capture-aggregate" && a.schema_version == 1 &&
                         (calibrated || userSelected) &&
                         a.spread_meaning == "observed-placement-spread-not-confidence-interval",
                     "unsupported aggregate format/version/method");
    aggregateRequire(!a.aggregate_id.empty() && !a.created_utc.empty(), "aggregate identity/time absent");
    aggregateRequire(isCanonicalLogFrequencyGrid(a.frequencies_hz), "noncanonical aggregate grid");

    // The null reader keeps validation free of file access. For the user-selected algorithm the
    // set stays empty, which also turns off the witness comparison below.
    const std::set<std::string> continuity =
        calibrated ? continuitySources(nullptr, a.continuity_witnesses) : std::set<std::string>{};
    const std::map<std::string, std::string> selection = selectedActions(a.selection_history);

    // Shared by both ears, so a take listed twice is refused even when the entries are on
    // different sides.
    std::set<std::string> seen;
    int earIndex = 0;
    for (const AggregateEar* ear : {&a.left, &a.right}) {
        for (const AggregateSource& source : ear->sources) {
            const std::string& id = source.capture.capture_id;
            const auto entry = selection.find(id);
            aggregateRequire(seen.insert(id).second && entry != selection.end() && entry->second == "include",
                             "source not explicitly included or duplicate");
            if (calibrated) {
                aggregateRequire(source.capture.provenance.has_value(), "source provenance missing");
                aggregateSourceFacts(*source.capture.provenance, continuity.count(id) != 0);
            }
            // Continuity was judged on the witness records, not on the copy held by the source.
            // Requiring equal manifest text stops a source from borrowing the exemption of a
            // witness that merely has the same id.
            if (continuity.count(id) != 0) {
                const std::string text = captureManifestText(source.capture);
                bool matched = false;
                for (const CaptureRecord& witness : a.continuity_witnesses) {
                    if (captureManifestText(witness) == text) {
                        matched = true;
                        break;
                    }
                }
                aggregateRequire(matched, "source differs from continuity witness");
            }
            // The loop visits left as 0 and right as 1, so the values of the side enumeration must
            // keep that order.
            aggregateRequire(static_cast<int>(source.capture.side) == earIndex, "aggregate source in wrong ear");
            if (calibrated) {
                // Binds the source to its content twice: the first digest covers the record's
                // manifest text, the second the curve on the aggregate's grid. Changing either the
                // record or a single curve value without its digest fails here.
                aggregateRequire(source.capture_record_sha256 == sha256(captureManifestText(source.capture)) &&
                                     magnitudeHash(a.frequencies_hz, source.calibrated_db) ==
                                         source.calibrated_curve_sha256,
                                 "source binding hash mismatch");
            }
        }
        // An ear without sources is refused inside this call, which the later use of front()
        // relies on. The statistics are recomputed from the source curves, and the stored ones are
        // only compared with them.
        const AggregateEar expected = summarizeSources(ear->sources, a.frequencies_hz);
        const bool deviationsAgree =
            ear->sample_standard_deviation_db.has_value() == expected.sample_standard_deviation_db.has_value() &&
            (!expected.sample_standard_deviation_db ||
             aggregateNumbersEqual(*ear->sample_standard_deviation_db, *expected.sample_standard_deviation_db));
        // Stored curves may differ by the tolerance, but the curve digest must be equal. It is
        // compared with the digest of the recomputed mean, so rounding in the stored mean does not
        // affect it.
        aggregateRequire(aggregateNumbersEqual(ear->mean_db, expected.mean_db) &&
                             aggregateNumbersEqual(ear->minimum_db, expected.minimum_db) &&
                             aggregateNumbersEqual(ear->maximum_db, expected.maximum_db) &&
                             aggregateNumbersEqual(ear->range_db, expected.range_db) && deviationsAgree &&
                             (!calibrated || ear->curve_sha256 == expected.curve_sha256),
                         "aggregate statistics/hash mismatch");
        ++earIndex;
    }
    // The reverse of the check in the loop: there each source had to be included, here each
    // included take has to be a source. Together they make the two sets equal, so a take cannot
    // drop out of the average unnoticed.
    for (const auto& [id, action] : selection)
        if (action == "include") aggregateRequire(seen.count(id) != 0, "included source missing");

    // Each ear is represented by its first source, whose provenance was required above. The
    // relaxed gain comparison applies only if both of these takes have proven continuity; with one
    // of them, all three gains must match.
    if (calibrated) {
        const std::string& leftId = a.left.sources.front().capture.capture_id;
        const std::string& rightId = a.right.sources.front().capture.capture_id;
        stereoFacts(*a.left.sources.front().capture.provenance, *a.right.sources.front().capture.provenance,
                    continuity.count(leftId) != 0 && continuity.count(rightId) != 0);
    }

    const RelativeLevelNormalization expected = aggregateNormalization(a);
    const RelativeLevelNormalization& stored = a.normalization;
    // Wraps single numbers as one-element lists, so they follow the same finite test and tolerance
    // as the curves.
    auto agree = [](double x, double y) { return aggregateNumbersEqual({x}, {y}); };
    // Version and band limits are compared exactly because they name the method, while derived
    // levels get the tolerance. Two invalid normalisations do not count as agreement: both sides
    // must be valid.
    aggregateRequire(expected.valid && stored.valid && expected.version == stored.version &&
                         expected.band_low_hz == stored.band_low_hz && expected.band_high_hz == stored.band_high_hz &&
                         agree(stored.left_reference_db, expected.left_reference_db) &&
                         agree(stored.right_reference_db, expected.right_reference_db) &&
                         agree(stored.common_offset_db, expected.common_offset_db) &&
                         agree(stored.left_minus_right_db, expected.left_minus_right_db) &&
                         aggregateNumbersEqual(stored.left_magnitude_db, expected.left_magnitude_db) &&
                         aggregateNumbersEqual(stored.right_magnitude_db, expected.right_magnitude_db),
                     "common normalization mismatch");

    if (calibrated) aggregateRequire(a.selection_fingerprint == selectionDigest(a), "selection fingerprint mismatch");
}

}  // namespace velmora::core
