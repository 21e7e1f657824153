/*
 * Moves the large sample vectors out of a session, leaving empty ones, and later moves them into
 * exactly one workflow: the successor given to handTo, or the owner when this object is destroyed.
 * The owner pointer decides which, and is null once handTo has delivered, so the destructor then
 * does nothing. Takes are matched by position in the capture list, and until delivery the owner
 * must stay alive.
 */
#include "app/workflow/LentRecordings.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace velmora::app
{
namespace
{

LentRecordings::Parts taken(core::ChannelMeasurement& measurement)
{
    // Filled in the declaration order of Parts. The last two are both vectors of double, so
    // swapping them would still compile.
    return { std::exchange(measurement.raw_recording, {}), std::exchange(measurement.complete_deconvolution, {}),
             std::exchange(measurement.linear_ir, {}) };
}

void put(core::ChannelMeasurement& measurement, LentRecordings::Parts&& parts)
{
    measurement.raw_recording = std::move(parts.rawRecording);
    measurement.complete_deconvolution = std::move(parts.completeDeconvolution);
    measurement.linear_ir = std::move(parts.linearIr);
}

// The reference points into session.captures and is valid until that list is resized.
const core::CaptureEvidence& takeNamed(const core::CalibrationSession& session, const std::string& id)
{
    const auto found = std::find_if(session.captures.begin(), session.captures.end(),
                                    [&](const core::CaptureEvidence& take) { return take.id == id; });
    if (found == session.captures.end())
        throw std::logic_error("The revision's measured ear names no take.");
    return *found;
}

} // namespace

LentRecordings::LentRecordings(core::CalibrationWorkflow& owner) : owner_(&owner)
{
    auto& session = owner.session();
    // Room is made before anything is moved: a throw inside the constructor would skip the
    // destructor, and the parts already taken would be lost.
    takes_.reserve(session.captures.size());
    excitations_.reserve(session.captures.size());
    for (auto& take : session.captures)
    {
        takes_.push_back(taken(take.measurement));
        excitations_.push_back(std::exchange(take.excitation, {}));
    }
    left_ = taken(session.measurement.left);
    right_ = taken(session.measurement.right);
    excitation_ = std::exchange(session.measurement.excitation, {});
}

LentRecordings::~LentRecordings()
{
    if (owner_ != nullptr)
        putBack(*owner_);
}

void LentRecordings::handTo(core::CalibrationWorkflow& successor, bool earsFromTakes)
{
    auto& session = successor.session();
    const auto& owned = owner_->session().captures;
    // Ids must match in count and order, since putBack pairs by index.
    const bool sameTakes = std::equal(owned.begin(), owned.end(), session.captures.begin(), session.captures.end(),
                                      [](const auto& a, const auto& b) { return a.id == b.id; });
    if (!sameTakes)
        throw std::logic_error("The revision does not hold the takes it was built on.");
    if (earsFromTakes)
    {
        // Checked before anything moves; the copies are made once the takes are whole.
        takeNamed(session, session.leftId);
        takeNamed(session, session.rightId);
    }
    putBack(successor);
    // Cleared after delivery, or the destructor would put the emptied vectors into the owner.
    owner_ = nullptr;
    if (earsFromTakes)
    {
        for (const bool left : { true, false })
        {
            const auto& source = takeNamed(session, left ? session.leftId : session.rightId).measurement;
            auto& ear = left ? session.measurement.left : session.measurement.right;
            // Copied, not moved, so the take keeps its own; this replaces the ear parts putBack
            // has just restored.
            ear.raw_recording = source.raw_recording;
            ear.complete_deconvolution = source.complete_deconvolution;
            ear.linear_ir = source.linear_ir;
        }
    }
}

void LentRecordings::putBack(core::CalibrationWorkflow& into)
{
    auto& session = into.session();
    // Stops at the shorter list, so takes added to the owner meanwhile are left alone.
    for (std::size_t i = 0; i < std::min(session.captures.size(), takes_.size()); ++i)
    {
        put(session.captures[i].measurement, std::move(takes_[i]));
        session.captures[i].excitation = std::move(excitations_[i]);
    }
    put(session.measurement.left, std::move(left_));
    put(session.measurement.right, std::move(right_));
    session.measurement.excitation = std::move(excitation_);
}

} // namespace velmora::app
