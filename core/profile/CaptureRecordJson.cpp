/*
 * Turns a capture record into JSON text and back. writeCapture streams the record with its sweep,
 * quality flags, artifact names and, where there is one, the provenance block; readCapture
 * rebuilds the same structure from a parsed value. The writers place many commas and braces by
 * hand, so the order of their calls is part of the format. Writers and readers share key names
 * only by repetition, so a key changed on one side has to be changed on the other. Provenance is
 * validated once all of it has been read.
 */
#include "core/profile/CaptureRecordJson.h"

#include <stdexcept>

#include "core/evidence/CaptureProvenanceChecks.h"

namespace velmora::core {

namespace {

// Writes the members only; writeCapture puts the braces around them. The true on the first member
// leaves out its leading comma, so whichever member comes first has to carry it.
void writeProvenance(std::ostream& os, const CaptureProvenance& p) {
    textMember(os, "version", p.version, true);
    textMember(os, "captureId", p.captureId);
    textMember(os, "side", p.side);
    textMember(os, "startedUtc", p.startedUtc);
    textMember(os, "engineStartedUtc", p.engineStartedUtc);
    textMember(os, "completedUtc", p.completedUtc);
    textMember(os, "sessionContinuityId", p.sessionContinuityId);
    // These members belong to two versions only. For any other version their values are not
    // written, and readProvenance leaves them at their defaults.
    if (p.version == "capture-provenance-v2" || p.version == "capture-provenance-v3") {
        boolMember(os, "seriesBaseline", p.seriesBaseline);
        textMember(os, "targetContext", p.targetContext);
        // The key is left out when there is no attestation, which is why the reader tests with
        // has() before looking it up.
        if (p.continuityAttestation) {
            const SeriesContinuityAttestation& a = *p.continuityAttestation;
            os << ',';
            key(os, "continuityAttestation");
            os << '{';
            textMember(os, "version", a.version, true);
            textMember(os, "requestId", a.requestId);
            textMember(os, "requestedUtc", a.requestedUtc);
            textMember(os, "baselineManifest", a.baselineManifest);
            textMember(os, "baselineManifestSha256", a.baselineManifestSha256);
            textMember(os, "scope", a.scope);
            os << '}';
        }
    }
    textMember(os, "headphoneIdentity", p.headphoneIdentity);
    textMember(os, "qmxId", p.qmxId);
    textMember(os, "microphoneChannel", p.microphoneChannel);
    textMember(os, "physicalSide", p.physicalSide);
    textMember(os, "sensorMode", p.sensorMode);
    textMember(os, "referencePlane", p.referencePlane);
    textMember(os, "condition", p.condition);
    textMember(os, "inputDevice", p.inputDevice);
    textMember(os, "outputDevice", p.outputDevice);
    textMember(os, "inputChannel", p.inputChannel);
    textMember(os, "outputChannel", p.outputChannel);
    textMember(os, "nativeInputUid", p.nativeInputUid);
    textMember(os, "nativeOutputUid", p.nativeOutputUid);
    textMember(os, "processingVersion", p.processingVersion);
    textMember(os, "gridVersion", p.gridVersion);
    textMember(os, "placementId", p.placementId);
    textMember(os, "historicalReseatId", p.historicalReseatId);
    textMember(os, "responseSha256", p.responseSha256);
    textMember(os, "engineMismatch", p.engineMismatch);
    os << ',';
    key(os, "inputIndex");
    // Integers go through std::to_string, so the stream's own number settings do not affect them.
    os << std::to_string(p.inputIndex);
    os << ',';
    key(os, "outputIndex");
    os << std::to_string(p.outputIndex);
    os << ',';
    key(os, "sweep");
    sweepJson(os, p.sweep);
    os << ',';
    key(os, "placementPurpose");
    os << std::to_string(p.placementPurpose);
    boolMember(os, "engineMatched", p.engineMatched);
    os << ',';
    key(os, "calibration");
    const BoundCalibration& c = p.calibration;
    os << '{';
    // A nested object starts anew, so its first member is again marked to go without a comma.
    boolMember(os, "calibrated", c.calibrated, true);
    textMember(os, "text", c.text);
    textMember(os, "sha256", c.sha256);
    textMember(os, "sourceName", c.sourceName);
    textMember(os, "productId", c.productId);
    textMember(os, "selectedId", c.selectedId);
    textMember(os, "microphoneSide", c.microphoneSide);
    textMember(os, "transformVersion", c.transformVersion);
    os << '}';
    os << ',';
    key(os, "inputGain");
    writeGain(os, p.inputGain);
    os << ',';
    key(os, "softwarePlaybackGain");
    writeGain(os, p.softwarePlaybackGain);
    os << ',';
    key(os, "outputGain");
    writeGain(os, p.outputGain);
    os << ',';
    key(os, "inclusionHistory");
    // The history is written in its stored order and read back with push_back, so the sequence of
    // events survives a round trip.
    arrayJson(os, p.inclusionHistory, [](std::ostream& s, const InclusionIntent& i) {
        s << '{';
        textMember(s, "eventId", i.eventId, true);
        textMember(s, "timestampUtc", i.timestampUtc);
        textMember(s, "action", i.action);
        textMember(s, "reason", i.reason);
        s << '}';
    });
    os << ',';
    key(os, "artifactSha256");
    os << '{';
    // The keys are data here, so no member can be marked as first in advance. The flag puts commas
    // between entries only: two entries get one comma, and an empty map gives {}.
    bool first = true;
    for (const auto& [path, digest] : p.artifactSha256) {  // std::map: ascending byte order
        // The key is written from the whole text, so no byte of a path is ever lost.
        if (!first) os << ',';
        first = false;
        key(os, path);
        str(os, digest);
    }
    os << '}';
}

}  // namespace

// Used for the record's own sweep and for the one in its provenance, so both have the same layout.
// The keys stay in snake_case even inside the camelCase provenance block.
void sweepJson(std::ostream& os, const SweepSpec& sweep) {
    os << '{';
    key(os, "sample_rate");
    // The first value is written with key and num because no comma may stand before it; the
    // members after it bring their own.
    num(os, sweep.sample_rate);
    numberMember(os, "start_hz", sweep.start_hz);
    numberMember(os, "end_hz", sweep.end_hz);
    numberMember(os, "duration_seconds", sweep.duration_seconds);
    numberMember(os, "peak_dbfs", sweep.peak_dbfs);
    numberMember(os, "pre_roll_seconds", sweep.pre_roll_seconds);
    numberMember(os, "post_roll_seconds", sweep.post_roll_seconds);
    os << '}';
}

SweepSpec readSweep(const Json& json) {
    SweepSpec s;
    s.sample_rate = numberField(json, "sample_rate");
    s.start_hz = numberField(json, "start_hz");
    s.end_hz = numberField(json, "end_hz");
    s.duration_seconds = numberField(json, "duration_seconds");
    s.peak_dbfs = numberField(json, "peak_dbfs");
    s.pre_roll_seconds = numberField(json, "pre_roll_seconds");
    s.post_roll_seconds = numberField(json, "post_roll_seconds");
    return s;
}

// The level is optional because a gain with no known level is not the same as 0 dB. The workflow's
// gain check compares whether a level is present at all, so that difference has to survive.
void writeGain(std::ostream& os, const GainEvidence& gain) {
    os << '{';
    key(os, "kind");
    os << std::to_string(gain.kind);
    optionalNumberMember(os, "db", gain.db);
    textMember(os, "source", gain.source);
    textMember(os, "timestampUtc", gain.timestampUtc);
    textMember(os, "continuityId", gain.continuityId);
    boolMember(os, "userAttested", gain.userAttested);
    os << '}';
}

GainEvidence readGain(const Json& json) {
    GainEvidence g;
    g.kind = intField(json, "kind");
    g.db = optionalNumber(json, "db");
    g.source = textField(json, "source");
    g.timestampUtc = textField(json, "timestampUtc");
    g.continuityId = textField(json, "continuityId");
    g.userAttested = boolField(json, "userAttested");
    return g;
}

// Writes a complete object with its braces, so it can serve as a value inside a larger document,
// as in captureEvidenceJson. It validates nothing itself; captureEvidenceJson checks the
// provenance before calling it.
void writeCapture(std::ostream& os, const CaptureRecord& r) {
    os << '{';
    textMember(os, "capture_id", r.capture_id, true);
    // readCapture accepts only "left" and "right", so this text has to be one of them for the
    // record to be readable.
    textMember(os, "side", toString(r.side));
    textMember(os, "qmx_id", r.qmx_id);
    textMember(os, "qmx_channel_id", r.qmx_channel_id);
    textMember(os, "input_device", r.input_device);
    textMember(os, "output_device", r.output_device);
    textMember(os, "input_channel_id", r.input_channel_id);
    textMember(os, "output_channel_id", r.output_channel_id);
    // This rate and the one inside the sweep are separate members, each read back from its own
    // key; neither is derived from the other.
    numberMember(os, "sample_rate", r.sample_rate);
    os << ',';
    key(os, "sweep");
    sweepJson(os, r.sweep);
    textMember(os, "timestamp_utc", r.timestamp_utc);
    textMember(os, "sensor_mode", r.sensor_mode);
    textMember(os, "reference_plane", r.reference_plane);
    textMember(os, "measurement_condition", r.measurement_condition);
    os << ',';
    key(os, "attempt_index");
    os << std::to_string(r.attempt_index);
    os << ',';
    key(os, "repetition_index");
    os << std::to_string(r.repetition_index);
    textMember(os, "reseat_id", r.reseat_id);
    textMember(os, "replaces_capture_id", r.replaces_capture_id);
    // Both levels use the optional writer and reader, which keeps a level that was not obtained
    // apart from a real 0 dB.
    optionalNumberMember(os, "platform_input_gain_db", r.platform_input_gain_db);
    optionalNumberMember(os, "platform_output_level_db", r.platform_output_level_db);
    boolMember(os, "accepted", r.accepted);
    os << ',';
    key(os, "qc");
    os << '{';
    // The flags are written one by one, so it stays visible which check failed. The accepted
    // member above is a value of its own and is not computed from them here.
    boolMember(os, "clipped", r.qc.clipped, true);
    boolMember(os, "signal_too_low", r.qc.signal_too_low);
    boolMember(os, "incomplete", r.qc.incomplete);
    boolMember(os, "deconvolution_failed", r.qc.deconvolution_failed);
    boolMember(os, "ambiguous_linear_response", r.qc.ambiguous_linear_response);
    boolMember(os, "harmonic_isolation_failed", r.qc.harmonic_isolation_failed);
    boolMember(os, "device_error", r.qc.device_error);
    textMember(os, "message", r.qc.message);
    os << '}';
    textMember(os, "processing_version", r.processing_version);
    os << ',';
    key(os, "artifacts");
    os << '{';
    // Artifacts are listed as texts under fixed names, unlike artifactSha256 in the provenance,
    // whose keys are paths.
    textMember(os, "excitation", r.artifacts.excitation, true);
    textMember(os, "raw_recording", r.artifacts.raw_recording);
    textMember(os, "complete_deconvolution", r.artifacts.complete_deconvolution);
    textMember(os, "linear_ir", r.artifacts.linear_ir);
    textMember(os, "canonical_frequency_response", r.artifacts.canonical_frequency_response);
    os << '}';
    // A record without provenance is allowed here and just has no such key. captureEvidenceJson is
    // stricter and refuses it.
    if (r.provenance) {
        os << ',';
        key(os, "provenance");
        os << '{';
        writeProvenance(os, *r.provenance);
        os << '}';
    }
    os << '}';
}

// Fills the whole object first and validates it at the end, so the caller gets either a checked
// object or an exception, not a half-read one.
CaptureProvenance readProvenance(const Json& json) {
    CaptureProvenance p;
    p.version = textField(json, "version");
    p.captureId = textField(json, "captureId");
    p.side = textField(json, "side");
    p.startedUtc = textField(json, "startedUtc");
    p.engineStartedUtc = textField(json, "engineStartedUtc");
    p.completedUtc = textField(json, "completedUtc");
    p.sessionContinuityId = textField(json, "sessionContinuityId");
    // The version has to be read before this test. If it is neither of the two, these members are
    // ignored even when the JSON holds them.
    if (p.version == "capture-provenance-v2" || p.version == "capture-provenance-v3") {
        p.seriesBaseline = boolField(json, "seriesBaseline");
        p.targetContext = textField(json, "targetContext");
        // A missing key leaves the optional empty. If the key is there, all six texts are read
        // into a local before the optional is set.
        if (has(json, "continuityAttestation")) {
            const Json& a = get(json, "continuityAttestation");
            SeriesContinuityAttestation attestation;
            attestation.version = textField(a, "version");
            attestation.requestId = textField(a, "requestId");
            attestation.requestedUtc = textField(a, "requestedUtc");
            attestation.baselineManifest = textField(a, "baselineManifest");
            attestation.baselineManifestSha256 = textField(a, "baselineManifestSha256");
            attestation.scope = textField(a, "scope");
            p.continuityAttestation = std::move(attestation);
        }
    }
    p.headphoneIdentity = textField(json, "headphoneIdentity");
    p.qmxId = textField(json, "qmxId");
    p.microphoneChannel = textField(json, "microphoneChannel");
    p.physicalSide = textField(json, "physicalSide");
    p.sensorMode = textField(json, "sensorMode");
    p.referencePlane = textField(json, "referencePlane");
    p.condition = textField(json, "condition");
    p.inputDevice = textField(json, "inputDevice");
    p.outputDevice = textField(json, "outputDevice");
    p.inputChannel = textField(json, "inputChannel");
    p.outputChannel = textField(json, "outputChannel");
    p.nativeInputUid = textField(json, "nativeInputUid");
    p.nativeOutputUid = textField(json, "nativeOutputUid");
    p.processingVersion = textField(json, "processingVersion");
    p.gridVersion = textField(json, "gridVersion");
    p.placementId = textField(json, "placementId");
    p.historicalReseatId = textField(json, "historicalReseatId");
    p.responseSha256 = textField(json, "responseSha256");
    p.engineMismatch = textField(json, "engineMismatch");
    // The device indices are read as signed integers, while the attempt and repetition counters in
    // readCapture are read as unsigned ones.
    p.inputIndex = intField(json, "inputIndex");
    p.outputIndex = intField(json, "outputIndex");
    p.sweep = readSweep(get(json, "sweep"));
    p.placementPurpose = intField(json, "placementPurpose");
    p.engineMatched = boolField(json, "engineMatched");
    const Json& c = get(json, "calibration");
    p.calibration.calibrated = boolField(c, "calibrated");
    p.calibration.text = textField(c, "text");
    p.calibration.sha256 = textField(c, "sha256");
    p.calibration.sourceName = textField(c, "sourceName");
    p.calibration.productId = textField(c, "productId");
    p.calibration.selectedId = textField(c, "selectedId");
    p.calibration.microphoneSide = textField(c, "microphoneSide");
    p.calibration.transformVersion = textField(c, "transformVersion");
    p.inputGain = readGain(get(json, "inputGain"));
    p.softwarePlaybackGain = readGain(get(json, "softwarePlaybackGain"));
    p.outputGain = readGain(get(json, "outputGain"));
    for (const Json& element : get(json, "inclusionHistory").array()) {
        InclusionIntent intent;
        intent.eventId = textField(element, "eventId");
        intent.timestampUtc = textField(element, "timestampUtc");
        intent.action = textField(element, "action");
        intent.reason = textField(element, "reason");
        p.inclusionHistory.push_back(std::move(intent));
    }
    // Each key is a path and each value its digest. emplace keeps the digest already there if a
    // path comes again, and the map orders the entries by path whatever order the text had.
    for (const auto& [path, digest] : get(json, "artifactSha256").object())
        p.artifactSha256.emplace(path, digest.text());
    // The second argument is false here and in the manifest code, for captures that are read or
    // written, but true when the workflow binds a capture that has only just started.
    validateProvenance(p, false);
    return p;
}

CaptureRecord readCapture(const Json& json) {
    CaptureRecord r;
    r.capture_id = textField(json, "capture_id");
    const std::string& side = textField(json, "side");
    // The match is exact: "Left" with a capital is refused, and the message repeats the text
    // found. This keeps an unknown side from being filed under either ear by default.
    if (side == "left")
        r.side = CaptureSide::Left;
    else if (side == "right")
        r.side = CaptureSide::Right;
    else
        throw std::runtime_error("Unknown capture side: " + side);
    r.qmx_id = textField(json, "qmx_id");
    r.qmx_channel_id = textField(json, "qmx_channel_id");
    r.input_device = textField(json, "input_device");
    r.output_device = textField(json, "output_device");
    r.input_channel_id = textField(json, "input_channel_id");
    r.output_channel_id = textField(json, "output_channel_id");
    r.sample_rate = numberField(json, "sample_rate");
    r.sweep = readSweep(get(json, "sweep"));
    r.timestamp_utc = textField(json, "timestamp_utc");
    r.sensor_mode = textField(json, "sensor_mode");
    r.reference_plane = textField(json, "reference_plane");
    r.measurement_condition = textField(json, "measurement_condition");
    r.attempt_index = unsignedField(json, "attempt_index");
    r.repetition_index = unsignedField(json, "repetition_index");
    r.reseat_id = textField(json, "reseat_id");
    // The one text in this record read through optionalText, although writeCapture puts the key
    // out in every case.
    r.replaces_capture_id = optionalText(json, "replaces_capture_id");
    r.platform_input_gain_db = optionalNumber(json, "platform_input_gain_db");
    r.platform_output_level_db = optionalNumber(json, "platform_output_level_db");
    r.accepted = boolField(json, "accepted");
    const Json& qc = get(json, "qc");
    r.qc.clipped = boolField(qc, "clipped");
    r.qc.signal_too_low = boolField(qc, "signal_too_low");
    r.qc.incomplete = boolField(qc, "incomplete");
    r.qc.deconvolution_failed = boolField(qc, "deconvolution_failed");
    r.qc.ambiguous_linear_response = boolField(qc, "ambiguous_linear_response");
    r.qc.harmonic_isolation_failed = boolField(qc, "harmonic_isolation_failed");
    r.qc.device_error = boolField(qc, "device_error");
    r.qc.message = textField(qc, "message");
    r.processing_version = textField(json, "processing_version");
    // Only the recorded texts are restored; no artifact is opened or compared with its digest
    // here.
    const Json& a = get(json, "artifacts");
    r.artifacts.excitation = textField(a, "excitation");
    r.artifacts.raw_recording = textField(a, "raw_recording");
    r.artifacts.complete_deconvolution = textField(a, "complete_deconvolution");
    r.artifacts.linear_ir = textField(a, "linear_ir");
    r.artifacts.canonical_frequency_response = textField(a, "canonical_frequency_response");
    // A missing key leaves the provenance empty, which captureEvidenceFromJson then refuses. Where
    // it is present, readProvenance has validated it before it is stored.
    if (has(json, "provenance")) r.provenance = readProvenance(get(json, "provenance"));
    return r;
}

}  // namespace velmora::core
