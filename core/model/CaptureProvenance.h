#pragma once

#include "core/model/Measurement.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace velmora::core {

// Evidence for one gain stage. kind: 0 unknown (not observed; `source` may say
// why), 1 observed (db, source, time), 2 user-attested (no db). The type stores
// any combination; the provenance check decides what is valid.
struct GainEvidence {
    std::int32_t kind = 0;
    std::optional<double> db;  // written as null when absent
    std::string source;
    std::string timestampUtc;
    std::string continuityId;
    bool userAttested = false;
};

// One inclusion decision of a capture ("include", "exclude" or "undecided").
struct InclusionIntent {
    std::string eventId;
    std::string timestampUtc;
    std::string action;
    std::string reason;
};

// The user's statement that a capture continues the series of its baseline.
struct SeriesContinuityAttestation {
    std::string version;
    std::string requestId;
    std::string requestedUtc;
    std::string baselineManifest;
    std::string baselineManifestSha256;
    std::string scope;
};

// The microphone calibration in force for a capture, bound by full text and digest.
struct BoundCalibration {
    bool calibrated = false;
    std::string text;
    std::string sha256;
    std::string sourceName;
    std::string productId;
    std::string selectedId;
    std::string microphoneSide;  // one channel letter
    std::string transformVersion = "microphone-log-interpolation-subtract-db-v1";
};

// Start-to-finish evidence of one capture. Keys in documents are the member
// names (lower camel case). seriesBaseline, targetContext and
// continuityAttestation are meaningful for versions 2 and 3 only.
struct CaptureProvenance {
    std::string version = "capture-provenance-v1";
    std::string captureId;
    std::string side;
    std::string startedUtc;
    std::string completedUtc;
    std::string engineStartedUtc;
    std::string sessionContinuityId;
    bool seriesBaseline = false;
    std::string targetContext;
    std::optional<SeriesContinuityAttestation> continuityAttestation;
    std::string headphoneIdentity;
    std::string qmxId;
    std::string microphoneChannel;
    std::string physicalSide;
    std::string sensorMode;
    std::string referencePlane;
    std::string condition;
    std::string inputDevice;
    std::string outputDevice;
    std::string inputChannel;
    std::string outputChannel;
    std::string nativeInputUid;
    std::string nativeOutputUid;
    std::int32_t inputIndex = -1;
    std::int32_t outputIndex = -1;
    SweepSpec sweep;
    std::string processingVersion = "ess-harmonic-isolation-v4";
    std::string gridVersion = "log-4096-20-20000-v1";
    BoundCalibration calibration;
    GainEvidence inputGain;
    GainEvidence softwarePlaybackGain;
    GainEvidence outputGain;
    // 0 unknown, 1 initial placement, 2 fixed-seat repeat, 3 deliberate reseat.
    std::int32_t placementPurpose = 0;
    std::string placementId;
    std::string historicalReseatId;
    std::vector<InclusionIntent> inclusionHistory;  // oldest first
    bool engineMatched = false;
    std::string engineMismatch;
    std::string responseSha256;
    // Artifact path -> digest; std::string ordering is ascending byte order, so a
    // stored provenance is always written in one deterministic order.
    std::map<std::string, std::string> artifactSha256;
};

}  // namespace velmora::core
