#pragma once

#include "core/model/CaptureAggregate.h"
#include "core/model/Correction.h"
#include "core/model/PeqRecords.h"
#include "core/model/ReviewResult.h"
#include "core/model/Target.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace velmora::core {

class EvidenceReader;

// One file a review request may read.
struct ReviewEvidenceSpec {
    std::string path;          // project-relative
    bool mayBeAbsent = false;  // a missing file is recorded as absent instead of failing
    std::string expectedSha256;  // empty: read without a digest comparison
};

// The cancel flag of one request, written on one thread and read on others.
struct ReviewCancellation {
    std::atomic<bool> cancelled{false};
};

// A request to the review worker. Every newly constructed request gets its own
// uncancelled flag; a copy shares the flag of its source.
struct ReviewRequest {
    std::filesystem::path root;
    std::string requestId;
    std::string aggregateId;
    std::string selectionFingerprint;
    std::uint64_t projectEpoch = 0;
    std::uint64_t selectionEpoch = 0;
    std::int32_t kind = 0;  // 0 inventory, 1 average work, 2 TEST EQ review
    std::vector<std::string> captureIds;
    std::string expectedProfileSha256;
    std::string expectedProfileId;
    std::string expectedTargetId;
    std::string expectedTargetVersion;
    std::vector<ReviewEvidenceSpec> evidence;
    std::shared_ptr<ReviewCancellation> cancellation = std::make_shared<ReviewCancellation>();
    std::uint64_t maxFiles = 2048;
    std::uint64_t maxFileBytes = 67108864;    // 64 MiB
    std::uint64_t maxTotalBytes = 536870912;  // 512 MiB
};

// The offline TEST EQ result of a saved average: what the project's current
// accepted target would give if the average replaced the measurement. Computed
// from evidence alone (core/review/AggregateCorrectionPreview.cpp); touches no
// playback, profile or file.
struct AggregateCorrectionPreview {
    CaptureAggregate aggregate;
    TargetDefinition target;
    ContinuousCorrection correction;
    PeqFitResult fit;
    std::string profileSha256;
    std::string acceptedRunId;

    // Every read goes through the reader, and every step gives it a chance to stop
    // the work (checkpoint between steps, fitCheckpoint at every filter step).
    static AggregateCorrectionPreview calculate(const EvidenceReader& reader, CaptureAggregate aggregate);
    // Loads the saved average through the reader (identity and source replay) first.
    static AggregateCorrectionPreview derive(const EvidenceReader& reader, const std::string& aggregateId);
    // The same straight from a project folder on disk.
    static AggregateCorrectionPreview derive(const std::filesystem::path& projectFolder,
                                             const std::string& aggregateId);
};

// A preview computed from sealed evidence only, with the seal it came from and
// the replay of that evidence (status 4 until the replay has run).
struct VerifiedAggregateReview {
    AggregateCorrectionPreview preview;
    std::shared_ptr<SealedAggregateReview> seal;
    ReviewResult replay;  // status 4 until the replay has run
};

}  // namespace velmora::core
