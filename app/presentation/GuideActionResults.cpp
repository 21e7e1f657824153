#include "app/presentation/GuidePresentation.h"

#include <stdexcept>
#include <vector>

namespace velmora::app::guidepresentation {
namespace {

// Which operations a page repeats, and whether a change of the audio setup
// also makes their outcomes stale.
struct PageSlots {
    std::vector<GuideOperation> operations;
    bool setupMatters = false;
};

PageSlots slotsForPage(int page)
{
    switch (page) {
    case projectsPage:
        return {{GuideOperation::openProject, GuideOperation::saveProject}, false};
    case exportPage:
        return {{GuideOperation::exportFiles}, false};
    case audioPage:
        return {{GuideOperation::audioSetup}, true};
    case listenPage:
        return {{GuideOperation::localListening}, true};
    case reviewPage:
        return {{GuideOperation::review}, false};
    default:
        return {};
    }
}

// A problem outranks a success; among equals the newer wins.
bool outranks(const GuideActionResults::Result& later, const GuideActionResults::Result& chosen)
{
    if (later.needsAttention != chosen.needsAttention)
        return later.needsAttention;
    return later.sequence > chosen.sequence;
}

}  // namespace

void GuideActionResults::store(std::size_t slot, bool needsAttention, std::string message)
{
    results.at(slot) = Result{.recorded = true,
                              .needsAttention = needsAttention,
                              .message = std::move(message),
                              .dataGeneration = dataGeneration,
                              .setupGeneration = setupGeneration,
                              .sequence = sequence,
                              .workspaceGeneration = workspaceGeneration};
}

void GuideActionResults::record(GuideOperation operation, bool needsAttention, std::string message)
{
    ++sequence;
    const auto slot = static_cast<std::size_t>(static_cast<std::uint32_t>(operation));
    if (slot >= results.size())
        throw std::out_of_range("Invalid guide operation");
    store(slot, needsAttention, std::move(message));
}

void GuideActionResults::dataReplaced()
{
    ++dataGeneration;
}

void GuideActionResults::setupChanged()
{
    ++setupGeneration;
}

void GuideActionResults::workspaceChanged()
{
    ++workspaceGeneration;
}

GuideActionResults::AudioCheck GuideActionResults::beginAudioCheck(std::string message)
{
    ++sequence;
    store(static_cast<std::size_t>(GuideOperation::audioSetup), false, std::move(message));
    return {dataGeneration, setupGeneration};
}

bool GuideActionResults::finishAudioCheck(AudioCheck token, bool needsAttention, std::string message)
{
    if (token.dataGeneration != dataGeneration || token.setupGeneration != setupGeneration)
        return false;
    ++sequence;
    store(static_cast<std::size_t>(GuideOperation::audioSetup), needsAttention, std::move(message));
    return true;
}

GuideFacts GuideActionResults::apply(GuideFacts facts) const
{
    const PageSlots slots = slotsForPage(facts.page);
    const Result* chosen = nullptr;
    for (const GuideOperation operation : slots.operations) {
        const Result& result = results[static_cast<std::size_t>(operation)];
        const bool current = result.dataGeneration == dataGeneration &&
                             (!slots.setupMatters || result.setupGeneration == setupGeneration);
        // A failed save still holds after a change; "saved" no longer does.
        const bool savedStill = operation != GuideOperation::saveProject || result.needsAttention ||
                                result.workspaceGeneration == workspaceGeneration;
        if (!result.recorded || !current || !savedStill)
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
