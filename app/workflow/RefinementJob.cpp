/*
 * Runs the search for a better EQ fit and passes its results to a polling window through one
 * shared slot. Interim fits overwrite one another there, so a slow poller sees just the newest.
 * Cancelling works by an exception thrown from the checkpoint, which ends the search and is
 * recorded like any other failure.
 */
#include "app/workflow/RefinementJob.h"

#include "core/dsp/PeqRefinement.h"
#include "platform/ThreadPriority.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace velmora::app
{

RefinementTake takeFromMailbox(RefinementMailbox& mailbox)
{
    RefinementTake take;
    const std::lock_guard lock(mailbox.mutex);
    take.fit = std::move(mailbox.improvedFit);
    // Moving out of an optional leaves it engaged, so without the reset the next poll would take
    // an emptied fit as new.
    mailbox.improvedFit.reset();
    take.finished = mailbox.finished;
    take.error = mailbox.error;
    return take;
}

void runRefinement(std::shared_ptr<RefinementMailbox> mailbox, core::ContinuousCorrection correction,
                   core::PeqFitResult start, double sampleRate)
{
    platform::thread::setCurrentQos(platform::thread::Qos::utility, 0);
    refineThroughMailbox(std::move(mailbox), std::move(correction), std::move(start), sampleRate);
}

void refineThroughMailbox(std::shared_ptr<RefinementMailbox> mailbox, core::ContinuousCorrection correction,
                          core::PeqFitResult start, double sampleRate)
{
    const auto checkpoint = [&mailbox] {
        if (mailbox->cancelled.load())
            throw std::runtime_error("Superseded");
    };
    const auto publish = [&mailbox, &checkpoint](const core::PeqFitResult& fit) {
        checkpoint();
        // Copied before the lock is taken, so a poll does not wait for the copy.
        core::PeqFitResult copy = fit;
        const std::lock_guard lock(mailbox->mutex);
        mailbox->improvedFit = std::move(copy);
    };
    std::optional<core::PeqFitResult> refined;
    try
    {
        refined = core::refinePeq(correction, std::move(start), sampleRate, checkpoint, publish);
        // Catches a cancel raised after the last checkpoint inside the search, so that its final
        // fit is discarded.
        checkpoint();
    }
    catch (const std::exception& failure)
    {
        refined.reset();
        // Released at the end of this block, since the same mutex is locked again below.
        const std::lock_guard lock(mailbox->mutex);
        mailbox->error = failure.what();
    }
    // The last fit and the end arrive in one take, so the window's word that
    // refinement is complete comes with that fit, before what playback does with it.
    const std::lock_guard lock(mailbox->mutex);
    if (refined)
        mailbox->improvedFit = std::move(*refined);
    mailbox->finished = true;
}

} // namespace velmora::app
