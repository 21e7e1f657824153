#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/model/Measurement.h"

// Production QC of QMX microphone capsules: the vocabulary every QC routine shares.
// A self-contained library; no screen calls it.
namespace velmora::core::qmx {

enum class Status : std::int32_t { Pass = 0, Fail = 1, ReviewUnqualified = 2 };

// How the repeats of a fixture run were produced.
enum class RepeatClass : std::int32_t { FixedSeat = 0, ContactCycle = 1, RemoveReinsert = 2 };

// How a finished product sits on the fixture's two hardware paths.
enum class Orientation : std::int32_t {
    Normal = 0,    // output1/path1 seats product-L, output2/path2 product-R
    Inverted = 1,  // output1/path1 seats product-R, output2/path2 product-L
};

// "PASS", "FAIL" or "REVIEW / UNQUALIFIED" (any other value).
std::string toString(Status status);
// "FIXED_SEAT", "CONTACT_CYCLE" or "REMOVE_REINSERT" (any other value).
std::string toString(RepeatClass repeatClass);
// "normal", or "inverted" for any other value.
std::string toString(Orientation orientation);

// The conditions a capture was taken under. Fixture, source, input, output,
// stimulus output and processing version identify the rig: captures compare only
// when all six are byte-identical.
struct MeasurementContext {
    std::string sessionId;
    std::string note;  // carried, never compared or written
    std::string fixtureId;
    std::string sourceId;
    std::string inputDevice;
    std::string outputDevice;
    std::string stimulusOutput;
    std::string processingVersion;
    std::string detail;                 // carried, never compared or written
    std::string referenceCorrectionId;  // a validated reference correction shared by sessions; may be empty
    Orientation orientation = Orientation::Normal;
};

// One measurement of one capsule. Only the frequency and dB lists of `response` are read.
struct Capture {
    std::string captureId;
    std::string capsuleId;
    std::uint32_t repeatIndex = 0;  // bookkeeping of the caller; not read by the QC routines
    MeasurementContext context;
    FrequencyResponse response;
    std::string rawDataReference;  // where the raw recording is kept; not read by the QC routines
    bool valid = false;
    std::string note;  // free text of the operator; not read by the QC routines
};

// The median response of one capsule.
struct Aggregate {
    std::string capsuleId;
    std::string method = "median-db-v1";
    std::vector<std::string> captureIds;
    FrequencyResponse response;
    MeasurementContext context;  // of the first capture in the median
};

// Which frequencies count, and how much. An empty weight table weighs 1 in the band.
struct AnalysisBand {
    double minimumHz = 0.0;
    double maximumHz = 0.0;
    std::vector<double> weightFrequenciesHz;  // ascending
    std::vector<double> weights;
};

// The QC policy. Every limit is optional; a judgement whose group of limits is not
// complete cannot pass or fail and is "REVIEW / UNQUALIFIED". Limits are compared
// strictly: a value equal to its limit passes.
struct Policy {
    std::string version;
    AnalysisBand band;
    std::string description;  // human note on the policy; not read by the QC routines
    // Fixture group.
    std::optional<double> repeatSensitivityLimitDb;
    std::optional<double> repeatShapeRmsLimitDb;
    std::optional<double> repeatShapeP95LimitDb;
    std::optional<std::uint64_t> minimumValidRepeats;
    // Matching group (the three pair limits, the three cost weights and the penalty).
    std::optional<double> pairSensitivityLimitDb;
    std::optional<double> pairShapeRmsLimitDb;
    std::optional<double> pairShapeP95LimitDb;
    std::optional<double> sensitivityCostWeight;  // 1 when unset
    std::optional<double> shapeRmsCostWeight;     // 1 when unset
    std::optional<double> shapeP95CostWeight;     // 1 when unset
    std::optional<double> unpairedPenalty;        // 0 when unset
    // Finished group.
    std::optional<double> minimumChannelLevelDb;
    std::optional<double> channelMismatchLimitDb;
    std::optional<double> finishedShapeRmsLimitDb;
    std::optional<double> finishedShapeP95LimitDb;
    bool requireSameSession = false;
    bool allowSharedReferenceCorrection = false;
};

// The mapping text stored with a finished product when its caller gives none.
std::string describePathProductMapping(Orientation orientation);

// Whether captures under the two contexts may be compared; on false, `reason`
// (when given) receives why.
bool contextsCompatible(const MeasurementContext& a, const MeasurementContext& b, const Policy& policy,
                        std::string* reason);

// The per-frequency median of the valid captures of one capsule. Throws
// std::runtime_error "no valid captures for capsule <id>" or
// "aggregation requires a common frequency grid".
Aggregate aggregateMedian(const std::string& capsuleId, const std::vector<Capture>& captures);

// Median of the values (mean of the two middle ones for an even count); the list is
// reordered. Throws std::runtime_error "median of empty data".
double median(std::vector<double> values);

}  // namespace velmora::core::qmx
