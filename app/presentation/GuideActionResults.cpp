/*
 * Keeps the latest outcome of each guide operation and picks the one a page should repeat. Every
 * stored outcome carries a copy of the window's state counters plus a mask of the parts it
 * describes. The change methods only advance counters, so an outcome is retired by comparison
 * rather than by erasing it. A stamp takes the counters as they are when it is stored, so a change
 * must be reported before the outcome that belongs to the new state.
 */
#include "app/presentation/GuideActionResults.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace velmora::app::guidepresentation {
namespace {

// Which operations a page repeats.
std::vector<GuideOperation> operationsOfPage(int page)
{
    // Measurement and internalApply belong to no page here, so they show only on the page they
    // were recorded with.
    switch (page) {
    case projectsPage:
        return {GuideOperation::openProject, GuideOperation::saveProject};
    case exportPage:
        return {GuideOperation::exportFiles};
    case audioPage:
        return {GuideOperation::audioSetup};
    case listenPage:
        return {GuideOperation::localListening};
    case reviewPage:
        return {GuideOperation::review};
    default:
        return {};
    }
}

// What an outcome describes. A failed open or save stays true of a changed
// workspace; "opened" and "saved" do not.
unsigned describedBy(GuideOperation operation, bool needsAttention)
{
    // A successful save describes data and workspace, so workspaceChanged retires it; a failed
    // save describes data alone and outlives that call.
    unsigned parts = standing::data;
    if (operation == GuideOperation::audioSetup || operation == GuideOperation::localListening ||
        operation == GuideOperation::measurement || operation == GuideOperation::internalApply)
        parts |= standing::setup;
    if (!needsAttention && (operation == GuideOperation::openProject || operation == GuideOperation::saveProject))
        parts |= standing::workspace;
    return parts;
}

// A problem outranks a success; among equals the newer wins.
bool outranks(const GuideActionResults::Result& later, const GuideActionResults::Result& chosen)
{
    if (later.needsAttention != chosen.needsAttention)
        return later.needsAttention;
    return later.sequence > chosen.sequence;
}

}  // namespace

void GuideActionResults::store(GuideOperation operation, bool needsAttention, std::string message, int page)
{
    results.at(static_cast<std::size_t>(static_cast<std::uint32_t>(operation))) =
        Result{.recorded = true,
               .needsAttention = needsAttention,
               .stamp = {.text = std::move(message), .madeIn = state, .describes = describedBy(operation, needsAttention)},
               .sequence = sequence,
               .page = page};
}

void GuideActionResults::record(GuideOperation operation, bool needsAttention, std::string message, int page)
{
    ++sequence;
    // The unsigned cast turns -1 into 4294967295, so one comparison rejects both ends of the
    // range.
    if (static_cast<std::uint32_t>(operation) >= results.size())
        throw std::out_of_range("Invalid guide operation");
    store(operation, needsAttention, std::move(message), page);
}

void GuideActionResults::dataReplaced()
{
    ++state.data;
}

void GuideActionResults::setupChanged()
{
    ++state.setup;
}

void GuideActionResults::workspaceChanged()
{
    ++state.workspace;
}

void GuideActionResults::revisionAccepted()
{
    ++state.accepted;
    workspaceChanged();
}

void GuideActionResults::playbackChanged()
{
    ++state.playback;
}

GuideActionResults::AudioCheck GuideActionResults::beginAudioCheck(std::string message)
{
    ++sequence;
    store(GuideOperation::audioSetup, false, std::move(message), noPage);
    return {state};
}

bool GuideActionResults::finishAudioCheck(AudioCheck token, bool needsAttention, std::string message)
{
    // With setup at 3 when the check began, one setupChanged makes it 4 and the result is dropped.
    // The mask is the same for either outcome of audioSetup, so passing false here is enough.
    if (!standing::holds(token.madeIn, describedBy(GuideOperation::audioSetup, false), state))
        return false;
    // A new number lets the result beat successes recorded while the check ran.
    ++sequence;
    store(GuideOperation::audioSetup, needsAttention, std::move(message), noPage);
    return true;
}

GuideFacts GuideActionResults::apply(GuideFacts facts) const
{
    const auto pageOperations = operationsOfPage(facts.page);
    const Result* chosen = nullptr;
    for (std::size_t i = 0; i < results.size(); ++i) {
        const Result& result = results[i];
        const bool ofPage = std::find(pageOperations.begin(), pageOperations.end(), GuideOperation(i)) !=
                            pageOperations.end();
        if (!result.recorded || !(ofPage || result.page == facts.page) ||
            !standing::holds(result.stamp.madeIn, result.stamp.describes, state))
            continue;
        if (!chosen || outranks(result, *chosen))
            chosen = &result;
    }
    // With nothing chosen, the facts keep the message they came with.
    if (chosen) {
        facts.latestMessage = chosen->stamp.text;
        facts.latestNeedsAttention = chosen->needsAttention;
        facts.latestDoneHere = chosen->page == facts.page;
    }
    return facts;
}

}  // namespace velmora::app::guidepresentation
