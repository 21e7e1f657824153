#pragma once
// The Measurements page as the main window hosts it, with a stand-in host:
// it keeps the averages handed over, answers the apply status it is told to,
// and keeps the newest roster state.

#include "tests/app_takereview/PageFixture.h"

#include <optional>
#include <string>
#include <vector>

namespace velmora::app::testing
{

class IntegratedPage : public ::testing::Test
{
protected:
    // Two takes per ear, Left first.
    void SetUp() override { rig.measureTakes("LRLR"); }

    void open(ReviewExecutor::Hooks hooks = {})
    {
        page = std::make_unique<TakeReview>(
            std::filesystem::path(), std::move(hooks),
            [this](const core::CaptureAggregate& average) {
                if (!refuseWith.empty())
                    throw std::runtime_error(refuseWith);
                handedOver.push_back(average);
            },
            std::string(), [this](const std::string&) { return verdict; }, true);
        page->requestMeasurement_ = [this](bool right) { measureRequests.push_back(right); };
        page->measurementLinkChanged_ = [](bool) {};
        page->rosterChanged_ = [this](const juce::var& state) { rosterState = state; };
        page->setMeasurementLink(false, true);
        page->setSweepLevel(-12.0);
        page->setIntegrated(true);
        page->setSize(1440, 680);
        page->displaySession(rig.session());
        page->setMeasureReady(true);
        page->refresh();
    }

    TakeReviewTestAccess access() { return TakeReviewTestAccess(*page); }
    int indexOf(const std::string& id) { return access().takeIndex(id); }
    void use(const std::string& id) { page->toggleUse(indexOf(id)); }

    std::string headline() { return labelText(*page, "headingLabel").toStdString(); }
    std::string body() { return editorText(*page, "bodyEditor").toStdString(); }
    std::string counts() { return labelText(*page, "countsLabel").toStdString(); }

    MeasuredRig rig;
    std::unique_ptr<TakeReview> page;
    std::vector<core::CaptureAggregate> handedOver;
    std::optional<std::string> verdict;  // none: the host is still computing
    std::string refuseWith;              // the host's use-average refusal, when set
    std::vector<bool> measureRequests;
    juce::var rosterState;
};

} // namespace velmora::app::testing
