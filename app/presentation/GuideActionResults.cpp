#include "app/presentation/GuidePresentation.h"

#include <stdexcept>
#include <vector>

namespace velmora::app::guidepresentation {
namespace {

// Which operations a page repeats.
std::vector<GuideOperation> operationsOfPage(int page)
{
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
    unsigned parts = standing::data;
    if (operation == GuideOperation::audioSetup || operation == GuideOperation::localListening)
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

void GuideActionResults::store(GuideOperation operation, bool needsAttention, std::string message)
{
    results.at(static_cast<std::size_t>(static_cast<std::uint32_t>(operation))) =
        Result{.recorded = true,
               .needsAttention = needsAttention,
               .message = std::move(message),
               .sequence = sequence,
               .madeIn = state};
}

void GuideActionResults::record(GuideOperation operation, bool needsAttention, std::string message)
{
    ++sequence;
    if (static_cast<std::uint32_t>(operation) >= results.size())
        throw std::out_of_range("Invalid guide operation");
    store(operation, needsAttention, std::move(message));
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
    store(GuideOperation::audioSetup, false, std::move(message));
    return {state};
}

bool GuideActionResults::finishAudioCheck(AudioCheck token, bool needsAttention, std::string message)
{
    if (!standing::holds(token.madeIn, describedBy(GuideOperation::audioSetup, false), state))
        return false;
    ++sequence;
    store(GuideOperation::audioSetup, needsAttention, std::move(message));
    return true;
}

GuideFacts GuideActionResults::apply(GuideFacts facts) const
{
    const Result* chosen = nullptr;
    for (const GuideOperation operation : operationsOfPage(facts.page)) {
        const Result& result = results[static_cast<std::size_t>(operation)];
        if (!result.recorded || !standing::holds(result.madeIn, describedBy(operation, result.needsAttention), state))
            continue;
        if (!chosen || outranks(result, *chosen))
            chosen = &result;
    }
    if (chosen) {
        facts.latestMessage = chosen->message;
        facts.latestNeedsAttention = chosen->needsAttention;
    }
    return facts;
}

}  // namespace velmora::app::guidepresentation
