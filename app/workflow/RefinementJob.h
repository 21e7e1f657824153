#pragma once
// The background refinement of an applied EQ and the one-fit mailbox through
// which it hands better fits to the window.

#include "core/model/Correction.h"
#include "core/model/PeqRecords.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velmora::app
{

// Shared by the window and the job. The mutex guards the fit, `finished` and
// `error`; `cancelled` is read by the job at every checkpoint without it;
// `revision` is set before the job starts and never changed.
struct RefinementMailbox
{
    std::mutex mutex;
    std::atomic<bool> cancelled { false };
    std::optional<core::PeqFitResult> improvedFit; // the newest fit not yet taken
    bool finished = false;
    std::string error;
    int revision = 0;
};

// What one poll takes out of the mailbox: the fit (leaving the slot empty) and
// copies of the end state.
struct RefinementTake
{
    std::optional<core::PeqFitResult> fit;
    bool finished = false;
    std::string error;
};

RefinementTake takeFromMailbox(RefinementMailbox& mailbox);

// The job body: lowers its thread to the utility class, then refines through the mailbox.
void runRefinement(std::shared_ptr<RefinementMailbox> mailbox, core::ContinuousCorrection correction,
                   core::PeqFitResult start, double sampleRate);

// Refines the fit at the calling thread's priority, publishes every interim fit
// and the final one, and records how it ended. A raised cancel flag stops it at
// the next checkpoint with "Superseded".
void refineThroughMailbox(std::shared_ptr<RefinementMailbox> mailbox, core::ContinuousCorrection correction,
                          core::PeqFitResult start, double sampleRate);

} // namespace velmora::app
