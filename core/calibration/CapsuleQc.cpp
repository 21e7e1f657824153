/*
 * Supplies the shared building blocks of the capsule QC: fixed texts for the enums, the rule for
 * which captures may be compared, and the median that merges repeated captures into one response.
 * aggregateMedian selects the valid captures of a capsule, insists on one common grid, and calls
 * median once per frequency. It does not compare contexts itself; that is the separate job of
 * contextsCompatible, which takes two contexts and a policy.
 */
#include "core/calibration/CapsuleQc.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace velmora::core::qmx {

std::string toString(Status status) {
    switch (status) {
        case Status::Pass: return "PASS";
        case Status::Fail: return "FAIL";
        default: return "REVIEW / UNQUALIFIED";
    }
}

std::string toString(RepeatClass repeatClass) {
    switch (repeatClass) {
        case RepeatClass::FixedSeat: return "FIXED_SEAT";
        case RepeatClass::ContactCycle: return "CONTACT_CYCLE";
        default: return "REMOVE_REINSERT";
    }
}

std::string toString(Orientation orientation) {
    return orientation == Orientation::Normal ? "normal" : "inverted";
}

std::string describePathProductMapping(Orientation orientation) {
    // Both seats derive from this one flag, so the text cannot name the same product on both
    // paths.
    const bool normal = orientation == Orientation::Normal;
    return std::string("orientation=") + (normal ? "normal" : "inverted") + "; output1/path1 seats product-" +
           (normal ? "L" : "R") + "; output2/path2 seats product-" + (normal ? "R" : "L") +
           "; product-L and product-R identities are independent of hardware path; first-input mic";
}

bool contextsCompatible(const MeasurementContext& a, const MeasurementContext& b, const Policy& policy,
                        std::string* reason) {
    // The rig must match whatever the policy says; the session rules below can relax the session
    // requirement but not this one.
    if (a.fixtureId != b.fixtureId || a.sourceId != b.sourceId || a.inputDevice != b.inputDevice ||
        a.outputDevice != b.outputDevice || a.stimulusOutput != b.stimulusOutput ||
        a.processingVersion != b.processingVersion) {
        if (reason != nullptr) *reason = "incompatible fixture/source/acquisition/processing context";
        return false;
    }
    if (!policy.requireSameSession) return true;
    if (a.sessionId == b.sessionId) return true;
    // The emptiness test matters because two contexts without a correction would otherwise match
    // on their empty ids.
    if (policy.allowSharedReferenceCorrection && !a.referenceCorrectionId.empty() &&
        a.referenceCorrectionId == b.referenceCorrectionId) {
        return true;
    }
    if (reason != nullptr) *reason = "different sessions without a shared validated reference correction";
    return false;
}

double median(std::vector<double> values) {
    if (values.empty()) throw std::runtime_error("median of empty data");
    const std::size_t mid = values.size() / 2;
    // A full sort is not needed: this puts the element at mid in its sorted place with nothing
    // larger before it. For {3, 1, 4, 2}, mid is 2 and upper is 3; the largest of the first two is
    // 2, giving 2.5.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid), values.end());
    const double upper = values[mid];
    if (values.size() % 2 == 1) return upper;
    const double lower = *std::max_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(mid));
    return 0.5 * (lower + upper);
}

Aggregate aggregateMedian(const std::string& capsuleId, const std::vector<Capture>& captures) {
    std::vector<const Capture*> selected;
    for (const Capture& c : captures) {
        if (c.capsuleId == capsuleId && c.valid) selected.push_back(&c);
    }
    if (selected.empty()) throw std::runtime_error("no valid captures for capsule " + capsuleId);

    Aggregate aggregate;
    aggregate.capsuleId = capsuleId;
    aggregate.context = selected.front()->context;
    const std::vector<double>& grid = selected.front()->response.frequency_hz;
    for (const Capture* c : selected) {
        // The grids must be exactly equal, since nothing is interpolated here and index i has to
        // mean the same frequency in every selected capture.
        if (c->response.frequency_hz != grid) throw std::runtime_error("aggregation requires a common frequency grid");
        // A dB list shorter than its grid would leave points without a value.
        if (c->response.magnitude_db.size() != grid.size()) throw std::runtime_error("invalid frequency response");
        aggregate.captureIds.push_back(c->captureId);
    }
    aggregate.response.frequency_hz = grid;
    std::vector<double> column(selected.size());
    for (std::size_t i = 0; i < grid.size(); ++i) {
        // The column is refilled for each frequency; median works on its own copy, so the
        // reordering there does not reach it.
        for (std::size_t k = 0; k < selected.size(); ++k) column[k] = selected[k]->response.magnitude_db[i];
        const double m = median(column);
        aggregate.response.magnitude_db.push_back(m);
        // The complex value is rebuilt from the median level with zero phase, so -20 dB becomes
        // 0.1 + 0i; the phase of the captures is not carried over.
        aggregate.response.complex_response.emplace_back(std::pow(10.0, m / 20.0), 0.0);
    }
    return aggregate;
}

}  // namespace velmora::core::qmx
