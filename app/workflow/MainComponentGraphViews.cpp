// The main response graph's target editor frame on the EQ page, and its View,
// Smoothing and level-axis menus.
#include "app/window/MainComponent.h"

#include "app/presentation/DisplayFrame.h"
#include "app/presentation/TakeCount.h"

#include <algorithm>
#include <cmath>

namespace velmora::app
{

namespace
{

using graphinteraction::Series;

constexpr double logLow = 1.3010299956639813;  // log10(20)
constexpr double logHigh = 4.301029995663981;  // log10(20000)

// Pairs each frequency with its level and stops at the shorter of the two lists, so a surplus
// value without a partner is dropped.
std::vector<std::pair<double, double>> pointsOf(const core::TargetDefinition& target)
{
    std::vector<std::pair<double, double>> points;
    points.reserve(target.hz.size());
    for (std::size_t i = 0; i < target.hz.size() && i < target.db.size(); ++i)
        points.emplace_back(target.hz[i], target.db[i]);
    return points;
}

// Searching backwards from position 0 can only match at the very start, so the rest of the text is
// not scanned.
bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

juce::String fromUtf8(const std::string& text)
{
    return juce::String::fromUTF8(text.data(), static_cast<int>(text.size()));
}

} // namespace

// Rebuilds the whole frame from the current state: first the target being edited, then the
// measured and predicted curves if switched on, then the other visible drafts. Without a target
// the graph is left as it is.
void MainComponent::refreshTargetGraph()
{
    if (!eqTarget_)
        return;
    graphinteraction::Frame frame;
    // The ±20 dB range applies only if there are no levels to derive one from. The bounds are far
    // wider than this home range.
    frame.home = { logLow, logHigh, -20.0, 20.0 };
    frame.bounds = graphinteraction::Domain { logLow, logHigh, -180.0, 180.0 };
    frame.hash = 50;
    frame.mode = 50;
    frame.variant = 0;
    frame.relative = true;
    frame.targetShown = true;
    frame.series.push_back({ "editable-target", "Target (editing)", pointsOf(*eqTarget_), 0xff56c8ffu, 2.2f, true });

    // The range comes from the target as it was before editing, when that is kept, so the home
    // view does not shift while the user drags points.
    const auto& levels = targetOriginal_ ? targetOriginal_->db : eqTarget_->db;
    if (!levels.empty())
    {
        const auto [low, high] = std::minmax_element(levels.begin(), levels.end());
        // At least 4 dB of room is left on each side, rounded outwards to whole dB: levels from
        // -6.5 to 3.2 give a range from -11 to 8.
        frame.home.yMin = std::floor(*low - 4.0);
        frame.home.yMax = std::ceil(*high + 4.0);
    }

    const auto& measurement = calibratedSession_ ? *calibratedSession_ : workflow_.session().measurement;
    const int smoothingId = editorDraftCombo_.getSelectedId();
    // Builds a complete frame for one mode and moves its curves into the frame above. It captures
    // by reference, which works because it is only called within this method.
    const auto addOverlay = [&](std::int32_t mode) {
        // Id 1 stands for unsmoothed and turns smoothing off; another id, such as 12, is passed on
        // as the smoothing value.
        auto overlay = graphinteraction::displayFrame(&measurement, &*eqTarget_, correction_ ? &*correction_ : nullptr,
                                                      fit_ ? &*fit_ : nullptr, nullptr, nullptr, mode, smoothingId != 1,
                                                      true, nullptr, smoothingId);
        for (auto& series : overlay.series)
        {
            // The editable curve is already in the frame, so the overlay's own copy of the target
            // would draw it a second time.
            if (series.id == "target")
                continue;
            if (currentAverage_ != nullptr)
            {
                const bool left = startsWith(series.id, "left");
                const bool right = startsWith(series.id, "right");
                // The count stays 0 for a curve that belongs to neither ear, and such a label is
                // left unchanged.
                const auto count = left ? currentAverage_->left.sources.size()
                                   : right ? currentAverage_->right.sources.size() : 0;
                if ((left || right) && count > 0)
                    series.label += " (" + takeCountText(count) + ")";
            }
            if (mode == graphinteraction::measuredMode)
            {
                // Measured curves are made thin and translucent so that the target stands out: the
                // left one is white, any other is red.
                series.colour = series.id == "left-measured" ? 0x99ffffffu : 0x99ff5555u;
                series.width = 1.2f;
            }
            frame.series.push_back(std::move(series));
        }
    };
    if (measuredViewButton_.getToggleState())
        addOverlay(graphinteraction::measuredMode);
    if (predictedViewButton_.getToggleState())
        addOverlay(graphinteraction::predictedMode);

    // The active draft is skipped because it is already present as the editable curve.
    for (const auto& [key, draft] : targetDrafts_)
        if (key != activeTargetKey_ && draft.visible)
            frame.series.push_back({ "target-" + key, draft.current.name, pointsOf(draft.current), 0xff8497a5u, 1.3f, true });

    responseGraph_.setReviewFrame(std::move(frame), "Target level [dB]", 0);
    refreshGraphContext();
}

void MainComponent::showGraphViewMenu()
{
    // On the review page the entries are independent switches, and several may be ticked. On other
    // pages they are exclusive choices that mirror the id of graphViewCombo_.
    const bool editorMode = page_ == uipresentation::Page::review;
    const int view = graphViewCombo_.getSelectedId();
    juce::PopupMenu menu;
    menu.setLookAndFeel(&lookAndFeel_);
    menu.addItem(1, "Measured", true, editorMode ? measuredViewButton_.getToggleState() : view == 1);
    menu.addItem(3, "Predicted", fit_.has_value(), editorMode ? predictedViewButton_.getToggleState() : view == 3);
    std::vector<std::string> keys;
    if (editorMode)
    {
        menu.addSeparator();
        for (const auto& [key, draft] : targetDrafts_)
        {
            keys.push_back(key);
            const bool active = key == activeTargetKey_;
            // The key is added before the id is formed, so the first draft gets 200 + 1 = 201. The
            // active draft is ticked and cannot be switched off.
            menu.addItem(200 + static_cast<int>(keys.size()), fromUtf8(draft.current.name), !active, draft.visible || active);
        }
    }
    else
    {
        const auto* state = liveController_ != nullptr ? &liveController_->state() : nullptr;
        // The applied EQ can only be chosen while a loaded correction is running and receives
        // system output. Without a controller the item is disabled.
        const bool appliedPlaying = state != nullptr && state->correctionLoaded
                                    && state->status == live::LivePlaybackStatus::Running && state->receivingSystemOutput;
        menu.addItem(5, "Correction + Fitted", correction_.has_value(), view == 5);
        menu.addItem(7, "Applied playback EQ", appliedPlaying, view == 7);
    }
    // The mode and the keys are copied into the callback, so the result is read against the menu
    // that was shown, even if the page or the drafts change while it is open.
    const juce::Component::SafePointer<MainComponent> window(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&viewMenuButton_),
                       [window, editorMode, keys](int result) {
                           if (auto* self = window.getComponent())
                               self->chooseGraphView(editorMode, keys, result);
                       });
}

void MainComponent::chooseGraphView(bool editorMode, const std::vector<std::string>& keys, int result)
{
    if (result == 0)
        return;
    if (result >= 201)
    {
        // Undoes the numbering of the menu: 201 becomes index 0 of the keys.
        const auto index = static_cast<std::size_t>(result - 201);
        if (index < keys.size())
        {
            // The draft is looked up again by its key, as it may have been removed while the menu
            // was open; then nothing is toggled.
            const auto draft = targetDrafts_.find(keys[index]);
            if (draft != targetDrafts_.end())
                draft->second.visible = !draft->second.visible;
        }
    }
    else if (result == 1)
    {
        // In the editor the button is flipped silently, and the graph is redrawn once at the end
        // of this method. Elsewhere the combo sends a notification so that its listeners carry out
        // the change.
        if (editorMode)
            measuredViewButton_.setToggleState(!measuredViewButton_.getToggleState(), juce::dontSendNotification);
        else
            graphViewCombo_.setSelectedId(1, juce::sendNotification);
    }
    else if (result == 3 || result == 5 || result == 7)
    {
        // Only 3 can arrive here in editor mode, because 5 and 7 are added to the menu only
        // outside it.
        if (editorMode)
            predictedViewButton_.setToggleState(!predictedViewButton_.getToggleState(), juce::dontSendNotification);
        else
            graphViewCombo_.setSelectedId(result, juce::sendNotification);
    }
    refreshUi();
    if (editorMode)
        refreshTargetGraph();
    refreshGuide();
}

void MainComponent::showMeasuredSmoothingMenu()
{
    juce::PopupMenu menu;
    menu.setLookAndFeel(&lookAndFeel_);
    const int current = smoothingCombo_.getSelectedId();
    menu.addItem(1, "Unsmoothed", true, current == 1);
    // The item id is the octave fraction itself, so 12 means 1/12 octave and the result needs no
    // translation. Id 1 is used for unsmoothed, and 0 remains the dismissed menu.
    for (const int n : { 3, 6, 12, 24 })
        menu.addItem(n, "1/" + juce::String(n) + " octave", true, current == n);
    const juce::Component::SafePointer<MainComponent> window(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&smoothingMenuButton_), [window](int result) {
        if (auto* self = window.getComponent())
            self->chooseMeasuredSmoothing(result);
    });
}

void MainComponent::chooseMeasuredSmoothing(int result)
{
    if (result == 0)
        return;
    // The editor's combo is set first and silently, so that listeners of smoothingCombo_ already
    // find both in agreement and the change is announced only once.
    editorDraftCombo_.setSelectedId(result, juce::dontSendNotification);
    smoothingCombo_.setSelectedId(result, juce::sendNotification);
    refreshUi();
}

void MainComponent::showAxisMenu()
{
    const bool relative = relativeLevelToggle_.getToggleState();
    juce::PopupMenu menu;
    menu.setLookAndFeel(&lookAndFeel_);
    menu.addItem(1, "Measured level", true, !relative);
    menu.addItem(2, "Relative level", true, relative);
    const auto caption = juce::String::fromUTF8(relative ? "Relative level [dB] \xe2\x96\xbe" : "Raw transfer level [dB] \xe2\x96\xbe");
    const auto button = levelMenuButton_.getScreenBounds();
    // The menu opens beside the button, raised by half the width of the caption. For a button with
    // its right edge at 40 and its centre at 300, a 180 pixel caption puts the anchor at 44, 210.
    const int halfCaption = static_cast<int>(juce::Font(18.0f).getStringWidthFloat(caption) / 2.0f);
    const juce::Rectangle<int> area(button.getRight() + 4, button.getCentreY() - halfCaption, 1, 1);
    const juce::Component::SafePointer<MainComponent> window(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetScreenArea(area), [window](int result) {
        if (auto* self = window.getComponent())
            self->chooseAxis(result);
    });
}

void MainComponent::chooseAxis(int result)
{
    if (result == 0)
        return;
    const bool relative = result == 2;
    relativeLevelToggle_.setToggleState(relative, juce::dontSendNotification);
    // The toggle was set without a notification, so the graph has to be updated by hand; this is
    // skipped when the level kind is already the chosen one.
    if (responseGraph_.relativeLevel != relative)
    {
        responseGraph_.relativeLevel = relative;
        responseGraph_.sync();
    }
    refreshUi();
}

} // namespace velmora::app
