#pragma once
// The large parts of a workflow that no revision changes, lent out of the
// window's workflow while an update builds its next revision on a copy of it:
// every take's recording, deconvolution, impulse response and excitation, and
// those of the measured ears. Without them the copy is cheap, and an evening
// of updates does not copy every take's measurements each time. They go to
// the revision the window commits, or back to the workflow they came from.

#include "core/profile/CalibrationWorkflow.h"

#include <vector>

namespace velmora::app
{

class LentRecordings
{
public:
    // Takes the parts out of `owner`, which stays as it was in everything else.
    explicit LentRecordings(core::CalibrationWorkflow& owner);
    // Gives the parts back to the owner unless they were handed on.
    ~LentRecordings();
    LentRecordings(const LentRecordings&) = delete;
    LentRecordings& operator=(const LentRecordings&) = delete;

    // Gives the parts to `successor`, a revision built on a copy of the owner
    // holding the same takes. Its ears get their own parts back, or with
    // `earsFromTakes` (the revision measured its ears from an average's
    // takes) a copy of those takes' parts. Throws std::logic_error, the parts
    // still lent, when `successor` holds other takes.
    void handTo(core::CalibrationWorkflow& successor, bool earsFromTakes);

    struct Parts
    {
        std::vector<float> rawRecording;
        std::vector<double> completeDeconvolution;
        std::vector<double> linearIr;
    };

private:
    void putBack(core::CalibrationWorkflow& into);

    core::CalibrationWorkflow* owner_;
    std::vector<Parts> takes_;
    std::vector<std::vector<float>> excitations_;
    Parts left_;
    Parts right_;
    std::vector<float> excitation_;
};

} // namespace velmora::app
