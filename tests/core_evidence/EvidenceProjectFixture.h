#pragma once

#include "core/dsp/CanonicalGrid.h"
#include "core/evidence/ArtifactBinding.h"
#include "core/evidence/CaptureAggregatePersistence.h"
#include "core/evidence/CaptureAggregation.h"
#include "core/evidence/CaptureFiles.h"
#include "core/evidence/CaptureProvenanceChecks.h"
#include "core/evidence/MeasurementFolder.h"
#include "core/evidence/Sha256.h"
#include "core/profile/ProfilePersistence.h"

#include "TestSupport.h"

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace velmora::core::testing {

inline const char* kCalibrationText = "* Product ID: 7001\n* Channel: L\n20 0.5\n1000 0\n20000 -1.5\n";

// One measured ear on the canonical grid, level offset dB.
inline FrequencyResponse canonicalResponse(double offset) {
    FrequencyResponse r;
    r.frequency_hz = makeCanonicalLogFrequencyGrid(4096, 20, 20000);
    for (std::size_t i = 0; i < r.frequency_hz.size(); ++i) {
        const double db = offset + 4.0 * std::sin(double(i) / 350.0);
        const double amplitude = std::pow(10.0, db / 20.0);
        r.complex_response.emplace_back(amplitude, 0.0);
        r.magnitude_db.push_back(db);
    }
    return r;
}

// A complete, fully evidenced start snapshot: every rule of resolution and averaging holds.
inline CaptureProvenance goodProvenance(const std::string& captureId, const std::string& side) {
    CaptureProvenance p;
    p.captureId = captureId;
    p.side = side;
    p.startedUtc = "2026-12-17T10:00:00Z";
    p.completedUtc = "2026-12-17T10:00:05Z";
    p.engineStartedUtc = p.startedUtc;
    p.sessionContinuityId = "session-1";
    p.targetContext = "target-ctx";
    p.headphoneIdentity = "HD-1";
    p.qmxId = "7001";
    p.microphoneChannel = "L";
    p.physicalSide = "L";
    p.sensorMode = "qmx-blocked-canal";
    p.referencePlane = "blocked-ear-canal-entrance";
    p.condition = "seated";
    p.inputDevice = "Interface";
    p.outputDevice = "Interface";
    p.inputChannel = "in-1";
    p.outputChannel = side == "left" ? "out-1" : "out-2";
    p.nativeInputUid = "uid-in";
    p.nativeOutputUid = "uid-out";
    p.inputIndex = 0;
    p.outputIndex = side == "left" ? 0 : 1;
    p.calibration.calibrated = true;
    p.calibration.text = kCalibrationText;
    p.calibration.sha256 = sha256(p.calibration.text);
    p.calibration.sourceName = "7001.txt";
    p.calibration.productId = "7001";
    p.calibration.selectedId = "7001";
    p.calibration.microphoneSide = "L";
    p.inputGain = {1, -6.0, "device volume", p.startedUtc, "", false};
    p.softwarePlaybackGain = {1, 0.0, "app sweep level", p.startedUtc, "", false};
    p.outputGain = {1, -3.0, "device volume", p.startedUtc, "", false};
    p.placementPurpose = 1;
    p.placementId = "placement-1";
    p.engineMatched = true;
    return p;
}

// Sample counts of one stored take. The small default keeps tests fast; a
// default-sweep take (3 s at 48 kHz, 0.5 s and 1 s rolls) stores about 15 MB.
struct TakeLength {
    std::size_t raw = 64;
    std::size_t excitation = 3;
    std::size_t deconvolution = 2;
    std::size_t linearIr = 2;

    // The recording, the excitation, the deconvolution's transform length and an
    // 8192-point impulse response of the default sweep.
    static TakeLength defaultSweep() { return {216000, 144000, 524288, 8192}; }
};

// How a take departs from a clean one: its QC verdict, and a response file that
// holds only its header line (as a take whose processing failed stores it).
struct TakeOptions {
    QCResult qc;
    bool headerOnlyResponse = false;
};

// A native project folder written with the real writers, laid out as the
// project save lays it out: the root measurement folder, one folder per take
// under "captures" with its manifest, optionally "profile.json" with an
// accepted run, target, correction and render, and saved averages under
// "derived/capture-aggregates-v1".
class EvidenceProject {
public:
    explicit EvidenceProject(TakeLength length = {}) : length_(length) {}

    const std::filesystem::path& root() const { return folder_.path(); }
    // The root as a review request needs it: absolute and fully resolved.
    std::filesystem::path canonicalRoot() const { return std::filesystem::canonical(root()); }

    // Stores one take of the given ear and returns its bound record. The take's
    // measurement folder carries the provenance's sweep, devices, start time and
    // routing, so a reopened take matches its start evidence.
    CaptureRecord addTake(const std::string& id, const std::string& side, double offset,
                          CaptureProvenance provenance, const TakeOptions& options = {}) {
        const int index = takes_++;
        MeasurementSession m;
        m.sweep = provenance.sweep;
        m.timestamp_utc = provenance.startedUtc;
        m.input_device = provenance.inputDevice;
        m.output_device = provenance.outputDevice;
        m.processing_version = provenance.processingVersion;
        const bool left = side == "left";
        (left ? m.left_input_channel_id : m.right_input_channel_id) = provenance.inputChannel;
        (left ? m.left_output_channel_id : m.right_output_channel_id) = provenance.outputChannel;
        (left ? m.left_qmx_id : m.right_qmx_id) = provenance.qmxId;
        ChannelMeasurement& ear = left ? m.left : m.right;
        fillEar(ear, offset, index);
        if (options.headerOnlyResponse) ear.response = FrequencyResponse{};
        m.excitation.resize(length_.excitation);
        for (std::size_t i = 0; i < m.excitation.size(); ++i)
            m.excitation[i] = static_cast<float>(0.25 * std::sin(double(i) * 0.01));
        m.excitation.back() = static_cast<float>(index + 1);  // every take its own excitation evidence
        const std::string folder = "captures/" + id;
        Persistence::save(m, root() / folder);

        provenance.responseSha256 = sha256(captureResponseBytes(ear.response));
        ChannelMeasurement judged = ear;
        judged.qc = options.qc;
        CaptureRecord r = captureRecordFromSnapshot(provenance, judged);
        r.capture_id = id;
        r.artifacts.excitation = folder + "/excitation.wav";
        r.artifacts.raw_recording = folder + "/" + side + "-raw.wav";
        r.artifacts.complete_deconvolution = folder + "/" + side + "-complete-deconvolved.csv";
        r.artifacts.linear_ir = folder + "/" + side + "-linear-ir.csv";
        r.artifacts.canonical_frequency_response = folder + "/" + side + "-frequency-response.csv";
        bindCaptureArtifacts(root(), r, false);
        // The take's manifest beside its files, as the project save writes it.
        writeBytes(root() / folder / "capture-evidence.json", ProfilePersistence::captureEvidenceJson(r));
        records_.push_back(r);
        sessions_[id] = m;
        return r;
    }

    // The records of every take, in the order they were added.
    const std::vector<CaptureRecord>& records() const { return records_; }

    // The root measurement folder: the left ear of one take and the right ear of
    // another, as the workflow's session holds them after measuring both.
    void writeRootMeasurement(const std::string& leftId, const std::string& rightId) {
        const MeasurementSession& l = sessions_.at(leftId);
        const MeasurementSession& r = sessions_.at(rightId);
        MeasurementSession m = l;
        m.right = r.right;
        m.right_input_channel_id = r.right_input_channel_id;
        m.right_output_channel_id = r.right_output_channel_id;
        m.right_qmx_id = r.right_qmx_id;
        // Made again as a save makes it: its files are new ones.
        for (const std::string& name : measurementFileNames()) std::filesystem::remove(root() / name);
        Persistence::save(m, root());
    }

    // Writes "profile.json" with every take so far and one accepted run of the two
    // given takes (its target, correction and render), and the root measurement
    // folder of those takes. A render version of "tavuno-optimising-v1" makes an
    // unfinished EQ.
    CalibrationProfile writeProfile(const std::string& leftId, const std::string& rightId,
                                    const std::string& renderVersion = "tavuno-ready-v2") {
        writeRootMeasurement(leftId, rightId);
        CalibrationProfile p = acceptedRunProfile(records_, leftId, rightId, renderVersion);
        ProfilePersistence::save(p, root() / "profile.json");
        return p;
    }

    // Derives a user-selected average of the given takes from the folder and
    // publishes it once under "derived/capture-aggregates-v1".
    CaptureAggregate saveAverage(const std::string& aggregateId, const std::vector<std::string>& captureIds) {
        std::vector<AggregateSelectionEvent> events;
        for (const std::string& id : captureIds)
            events.push_back({"event-" + id, id, "2026-12-17T10:20:00Z", "include", "Explicit take selection",
                              "Tavuno measurement takes"});
        const CaptureAggregate a =
            CaptureAggregation::derive(root(), records_, events, aggregateId, "2026-12-17T11:00:00Z", true);
        CaptureAggregatePersistence::save(a, root());
        return a;
    }

    // A profile of schema 6 around the given records with one accepted run.
    static CalibrationProfile acceptedRunProfile(const std::vector<CaptureRecord>& captures, const std::string& leftId,
                                                 const std::string& rightId, const std::string& renderVersion) {
        CalibrationProfile p;
        p.schema_version = 6;
        p.profile_id = "profile-1";
        p.name = "Fixture headphones";
        p.created_utc = "2026-12-17T09:00:00Z";
        p.updated_utc = "2026-12-17T11:00:00Z";
        p.current_accepted_run_id = "run-1";
        p.captures = captures;
        const CaptureProvenance& prov = *captures.front().provenance;

        TargetRecord t;
        t.target_id = "velmora-reference";
        t.target_version = "0.1";
        t.reference_plane = prov.referencePlane;
        t.sensor_mode = prov.sensorMode;
        t.normalization = "0 dB at 1 kHz";
        t.provenance = "Velmora_Reference_Target_v0.1.csv";
        t.frequency_data_reference = t.provenance;
        t.frequency_hz = {20.0, 1000.0, 20000.0};
        t.magnitude_db = {3.5, 0.0, -6.5};
        p.targets = {t};

        CorrectionRecord c;
        c.correction_id = "correction-1";
        c.correction_version = "qmx-correction-v1.0";
        c.source_run_id = "run-1";
        c.source_capture_ids = {leftId, rightId};
        c.target_id = t.target_id;
        c.target_version = t.target_version;
        c.policy_id = "qmx-correction-v1.0";
        c.normalization_semantics = "relative-level-median-v1";
        c.created_utc = "2026-12-17T10:30:00Z";
        c.materialized.version = "qmx-correction-v1.0";
        c.materialized.left.frequency_hz = {20.0, 1000.0, 20000.0};
        c.materialized.left.measured_relative_db = {0.5, 0.0, -1.0};
        c.materialized.left.target_db = t.magnitude_db;
        c.materialized.left.unregularized_error_db = {3.0, 0.0, -5.5};
        c.materialized.left.desired_correction_db = {3.0, 0.0, -5.5};
        c.materialized.left.predicted_corrected_db = {3.5, 0.0, -6.5};
        c.materialized.right = c.materialized.left;
        p.corrections = {c};

        RenderRecord r;
        r.render_id = "render-1";
        r.render_version = renderVersion;
        r.correction_id = c.correction_id;
        r.created_utc = "2026-12-17T10:40:00Z";
        r.export_adapter_version = "eapo-peq-v1.1";
        r.common_preamp_db = -3.5;
        r.materialized.version = renderVersion;
        r.materialized.left.filters = {{FilterType::Peaking, 1000.0, -2.5, 1.41}};
        r.materialized.left.frequency_hz = {20.0, 20000.0};
        r.materialized.left.desired_db = {1.0, 2.0};
        r.materialized.left.fitted_db = {0.9, 2.1};
        r.materialized.left.residual_db = {0.1, -0.1};
        r.materialized.right = r.materialized.left;
        p.renders = {r};

        RunRecord run;
        run.run_id = "run-1";
        run.profile_id = p.profile_id;
        run.created_utc = "2026-12-17T10:00:00Z";
        run.completed_utc = "2026-12-17T10:45:00Z";
        run.sensor_mode = prov.sensorMode;
        run.reference_plane = prov.referencePlane;
        run.topology = "mono-parallel-sequential";
        run.interface_mapping = "in 1, out 1/2";
        run.capture_ids = {leftId, rightId};
        run.accepted_left_capture_id = leftId;
        run.accepted_right_capture_id = rightId;
        run.selected_target_id = t.target_id;
        run.selected_target_version = t.target_version;
        run.correction_id = c.correction_id;
        run.render_id = r.render_id;
        p.runs = {run};

        ProfileRevision rev;
        rev.revision_id = "revision-1";
        rev.created_utc = "2026-12-17T10:45:00Z";
        rev.run_id = run.run_id;
        rev.target_id = t.target_id;
        rev.target_version = t.target_version;
        rev.correction_id = c.correction_id;
        rev.render_id = r.render_id;
        rev.reason = "initial";
        p.revisions = {rev};
        return p;
    }

private:
    void fillEar(ChannelMeasurement& ear, double offset, int index) const {
        ear.raw_recording.resize(length_.raw);
        for (std::size_t i = 0; i < ear.raw_recording.size(); ++i)
            ear.raw_recording[i] = static_cast<float>(0.01 * (offset + 1.0) * std::cos(double(i) * 0.003));
        ear.raw_recording[0] = static_cast<float>(index);  // every take its own raw evidence
        ear.complete_deconvolution.resize(length_.deconvolution);
        for (std::size_t i = 0; i < ear.complete_deconvolution.size(); ++i)
            ear.complete_deconvolution[i] = std::sin(double(i) * 0.37 + offset) / double(i + 1);
        ear.linear_ir.resize(length_.linearIr);
        for (std::size_t i = 0; i < ear.linear_ir.size(); ++i)
            ear.linear_ir[i] = std::cos(double(i) * 0.11 + offset) / double(i + 2);
        ear.response = canonicalResponse(offset);
    }

    TempFolder folder_;
    TakeLength length_;
    int takes_ = 0;
    std::vector<CaptureRecord> records_;
    std::map<std::string, MeasurementSession> sessions_;
};

inline TargetRecord targetFor(const CaptureProvenance& p) {
    TargetRecord t;
    t.reference_plane = p.referencePlane;
    t.sensor_mode = p.sensorMode;
    return t;
}

}  // namespace velmora::core::testing
