/*
 * Checks, completes and extends the provenance of a capture, and builds the stored record from it.
 * A start snapshot holds what was asked for; finishProvenance adds what the engine reported and
 * the digest of the response, and captureRecordFromSnapshot copies the snapshot into a record.
 * validateProvenance looks only at the provenance itself, so agreement with the engine is recorded
 * in engineMatched and engineMismatch rather than enforced here. appendInclusionIntent runs the
 * same validation before it changes the history.
 */
#include "core/evidence/CaptureProvenanceChecks.h"

#include "core/evidence/CaptureFiles.h"
#include "core/evidence/Sha256.h"

#include <cmath>
#include <cstdint>
#include <set>
#include <sstream>
#include <stdexcept>

namespace velmora::core {
namespace {

[[noreturn]] void fail(const char* code) { throw std::runtime_error(code); }

void validateGain(const GainEvidence& gain) {
    // The unsigned cast turns a negative kind into a huge number (-1 becomes 4294967295), so one
    // comparison refuses both ends of the range.
    if (static_cast<std::uint32_t>(gain.kind) > 2u) fail("gain-kind-invalid");
    if (gain.db && !std::isfinite(*gain.db)) fail("gain-nonfinite");
    switch (gain.kind) {
        case 0:
            if (gain.db) fail("unknown-gain-has-value");
            break;
        case 1:
            if (!gain.db || gain.source.empty() || gain.timestampUtc.empty()) fail("observed-gain-missing-source");
            break;
        // Only kind 2 gets here, because larger kinds were refused above. It rests on the user's
        // word, so it must not carry a measured value but needs the attestation and a continuity
        // id.
        default:
            if (gain.db || !gain.userAttested || gain.continuityId.empty() || gain.source.empty() ||
                gain.timestampUtc.empty())
                fail("gain-attestation-invalid");
            break;
    }
}

bool isAction(const std::string& action) { return action == "include" || action == "exclude" || action == "undecided"; }

}  // namespace

void validateProvenance(const CaptureProvenance& p, bool verifyChecksums) {
    const bool v1 = p.version == "capture-provenance-v1";
    if (!v1 && p.version != "capture-provenance-v2" && p.version != "capture-provenance-v3")
        fail("unsupported-capture-provenance-version");
    if (!v1) {
        if (p.sessionContinuityId.empty() || p.targetContext.empty()) fail("series-context-missing");
        if (p.continuityAttestation) {
            const SeriesContinuityAttestation& a = *p.continuityAttestation;
            // The two times are compared as text, which matches their order in time only while
            // both use the same fixed-width format. The digest test comes last and is skipped
            // unless checksums are wanted.
            const bool ok = !p.seriesBaseline && a.version == "series-continuity-v1" && !a.requestId.empty() &&
                            !a.requestedUtc.empty() && a.requestedUtc <= p.startedUtc &&
                            a.scope == "same-headphones-pads-continuous-hardware-levels-no-adaptive-gain" &&
                            (!verifyChecksums || sha256(a.baselineManifest) == a.baselineManifestSha256);
            if (!ok) fail("series-attestation-invalid");
        }
    }
    if (p.side != "left" && p.side != "right") fail("provenance-side-invalid");
    if (p.captureId.empty() || p.startedUtc.empty()) fail("provenance-start-missing");
    // Purpose 0 passes here; the resolver's conditions stage refuses it for versions before v3
    // unless the user selected the take.
    if (static_cast<std::uint32_t>(p.placementPurpose) > 3u) fail("placement-purpose-invalid");
    validateGain(p.inputGain);
    validateGain(p.softwarePlaybackGain);
    validateGain(p.outputGain);
    std::set<std::string> seen;
    for (const InclusionIntent& intent : p.inclusionHistory) {
        // insert reports false for an id already in the set, so a repeated eventId fails even when
        // the rest of the entry differs.
        if (intent.eventId.empty() || intent.timestampUtc.empty() || !isAction(intent.action) ||
            !seen.insert(intent.eventId).second)
            fail("inclusion-history-invalid");
    }
    if (verifyChecksums && p.calibration.calibrated && sha256(p.calibration.text) != p.calibration.sha256)
        fail("calibration-checksum-mismatch");
}

// Any side other than "left" reads the right channel; a side that differs from the snapshot's is
// then reported as a mismatch, not thrown.
void finishProvenance(CaptureProvenance& p, const MeasurementSession& m, const std::string& side) {
    p.engineStartedUtc = m.timestamp_utc;
    const bool left = side == "left";
    const ChannelMeasurement& channel = left ? m.left : m.right;
    const std::string& inputChannel = left ? m.left_input_channel_id : m.right_input_channel_id;
    const std::string& outputChannel = left ? m.left_output_channel_id : m.right_output_channel_id;
    const std::string& qmx = left ? m.left_qmx_id : m.right_qmx_id;

    // The resolver later compares this digest with one taken over the stored text, so a change to
    // the number format or header in captureResponseBytes would make existing captures fail.
    p.responseSha256 = sha256(captureResponseBytes(channel.response));

    const bool sweepSame = sameSweep(p.sweep, m.sweep);
    // These are the same eight facts that the lines below describe, so engineMismatch is empty
    // exactly when engineMatched is true. A fact added to one side must be added to the other,
    // since the resolver demands both.
    p.engineMatched = side == p.side && sweepSame && p.processingVersion == m.processing_version &&
                      p.inputDevice == m.input_device && p.outputDevice == m.output_device &&
                      p.inputChannel == inputChannel && p.outputChannel == outputChannel && p.qmxId == qmx;

    std::string lines;
    auto compare = [&](const char* key, const std::string& expected, const std::string& observed) {
        if (expected != observed)
            lines += std::string(key) + ": expected [" + expected + "], observed [" + observed + "]; ";
    };
    compare("side", p.side, side);
    compare("inputDevice", p.inputDevice, m.input_device);
    compare("outputDevice", p.outputDevice, m.output_device);
    compare("inputChannel", p.inputChannel, inputChannel);
    compare("outputChannel", p.outputChannel, outputChannel);
    compare("qmxId", p.qmxId, qmx);
    compare("processingVersion", p.processingVersion, m.processing_version);
    if (!sweepSame) {
        std::ostringstream s;
        // The classic locale keeps a decimal point and leaves digits ungrouped (48000, not
        // 48,000), whatever the global locale is.
        s.imbue(std::locale::classic());
        const SweepSpec& w = m.sweep;
        s << "sweep mismatch: observed " << w.sample_rate << " Hz, " << w.start_hz << "-" << w.end_hz << " Hz, "
          << w.duration_seconds << " s, " << w.peak_dbfs << " dBFS, rolls " << w.pre_roll_seconds << ","
          << w.post_roll_seconds << "; ";
        lines += s.str();
    }
    p.engineMismatch = lines;
}

// The identity and setup fields come from the snapshot, not the measurement. recordAgrees in the
// resolver compares most of them with the embedded provenance again, so a field left out here can
// make the take fail there.
CaptureRecord captureRecordFromSnapshot(const CaptureProvenance& s, const ChannelMeasurement& measurement) {
    CaptureRecord r;
    r.capture_id = s.captureId;
    r.side = s.side == "left" ? CaptureSide::Left : CaptureSide::Right;
    r.qmx_id = s.qmxId;
    r.qmx_channel_id = s.microphoneChannel;
    r.input_device = s.inputDevice;
    r.output_device = s.outputDevice;
    r.input_channel_id = s.inputChannel;
    r.output_channel_id = s.outputChannel;
    r.sample_rate = s.sweep.sample_rate;
    r.sweep = s.sweep;
    r.timestamp_utc = s.startedUtc;
    r.sensor_mode = s.sensorMode;
    r.reference_plane = s.referencePlane;
    r.measurement_condition = s.condition;
    r.processing_version = s.processingVersion;
    r.qc = measurement.qc;
    r.accepted = isUsableMeasurement(measurement);
    r.provenance = s;
    return r;
}

// The whole copy is validated, checksums included, so a decision is also refused when an older
// part of the provenance is broken. The caller's history is replaced only after that has passed.
void appendInclusionIntent(CaptureProvenance& provenance, InclusionIntent intent) {
    CaptureProvenance copy = provenance;
    copy.inclusionHistory.push_back(std::move(intent));
    validateProvenance(copy, true);
    provenance.inclusionHistory = std::move(copy.inclusionHistory);
}

}  // namespace velmora::core
