#pragma once

#include "core/dsp/CanonicalGrid.h"
#include "core/evidence/ArtifactBinding.h"
#include "core/evidence/CaptureFiles.h"
#include "core/evidence/CaptureProvenanceChecks.h"
#include "core/evidence/MeasurementFolder.h"
#include "core/evidence/Sha256.h"
#include "core/profile/ProfilePersistence.h"

#include "TestSupport.h"

#include <cmath>
#include <string>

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

// A project folder with stored takes written by the measurement writer and bound.
class EvidenceProject {
public:
    const std::filesystem::path& root() const { return folder_.path(); }

    // Stores one take of the given ear and returns its bound record.
    CaptureRecord addTake(const std::string& id, const std::string& side, double offset,
                          CaptureProvenance provenance) {
        MeasurementSession m;
        ChannelMeasurement& ear = side == "left" ? m.left : m.right;
        ear.raw_recording.assign(64, 0.01f * static_cast<float>(offset + 1.0));
        ear.raw_recording[0] = static_cast<float>(takes_++);  // every take its own raw evidence
        ear.complete_deconvolution = {1.0, offset};
        ear.linear_ir = {0.5, offset};
        ear.response = canonicalResponse(offset);
        m.excitation = {0.25f, -0.25f, static_cast<float>(takes_)};
        const std::string folder = "captures/" + id;
        Persistence::save(m, root() / folder);

        provenance.responseSha256 = sha256(captureResponseBytes(ear.response));
        CaptureRecord r = captureRecordFromSnapshot(provenance, QCResult{});
        r.capture_id = id;
        r.artifacts.excitation = folder + "/excitation.wav";
        r.artifacts.raw_recording = folder + "/" + side + "-raw.wav";
        r.artifacts.complete_deconvolution = folder + "/" + side + "-complete-deconvolved.csv";
        r.artifacts.linear_ir = folder + "/" + side + "-linear-ir.csv";
        r.artifacts.canonical_frequency_response = folder + "/" + side + "-frequency-response.csv";
        bindCaptureArtifacts(root(), r, false);
        // The take's manifest beside its files, as the project save writes it.
        writeBytes(root() / folder / "capture-evidence.json", ProfilePersistence::captureEvidenceJson(r));
        return r;
    }

private:
    TempFolder folder_;
    int takes_ = 0;
};

inline TargetRecord targetFor(const CaptureProvenance& p) {
    TargetRecord t;
    t.reference_plane = p.referencePlane;
    t.sensor_mode = p.sensorMode;
    return t;
}

}  // namespace velmora::core::testing
