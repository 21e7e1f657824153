// The Audio sheet's Input, Sample rate and Buffer menus, and the logical
// channel names painted over the embedded device selector's channel lists.
#include "app/window/MainComponent.h"

#include "app/workflow/ChannelPresentation.h"
#include "audio/MacDevicePair.h"

namespace velmora::app
{

namespace
{

using guidepresentation::GuideOperation;

// Paints "Input 1 + 2" style names over one channel list of the device
// selector, dimmed for rows whose channels are all inactive. Never takes clicks.
class LogicalChannelNamesOverlay : public juce::Component
{
public:
    // The overlay keeps references to the list and the manager and owns neither, so both must
    // still exist whenever it is painted.
    LogicalChannelNamesOverlay(juce::ListBox& list, juce::AudioDeviceManager& manager, bool input)
        : list_(list), manager_(manager), input_(input)
    {
        setInterceptsMouseClicks(false, false);
    }

    // Each row stands for a pair of channels: row r covers the zero-based channels 2r and 2r + 1,
    // shown to the user as 2r + 1 and 2r + 2. Row 1 on an input list therefore reads "Input 3 + 4"
    // and takes its dimming from bits 2 and 3 of the active set.
    void paint(juce::Graphics& g) override
    {
        // The device is looked up at each paint and not stored, because the manager replaces it
        // when the setup changes. With no open device nothing is drawn and the list's own text
        // shows through.
        auto* device = manager_.getCurrentAudioDevice();
        if (device == nullptr || list_.getModel() == nullptr)
            return;
        const int count = (input_ ? device->getInputChannelNames() : device->getOutputChannelNames()).size();
        const auto setup = manager_.getAudioDeviceSetup();
        const auto& active = input_ ? setup.inputChannels : setup.outputChannels;
        const int rows = list_.getModel()->getNumRows();
        for (int r = 0; r < rows; ++r)
        {
            // With true, the row position is relative to the list itself and follows scrolling.
            // The overlay is placed at y = 0 inside the list, so these y values can be used here
            // without conversion.
            const auto row = list_.getRowPosition(r, true);
            // The opaque fill hides the text the list has painted for this row; without it both
            // names would show on top of each other.
            g.setColour(list_.findColour(juce::ListBox::backgroundColourId));
            g.fillRect(0, row.getY(), getWidth(), row.getHeight());
            // One active channel is enough to light the row. The second channel is tested only if
            // the device has it: with 5 channels, row 2 covers channel 4 alone, since 2 * 2 + 1 <
            // 5 is false, and reads "Input 5".
            const bool rowActive = active[2 * r] || (2 * r + 1 < count && active[2 * r + 1]);
            juce::String text = juce::String(input_ ? "Input " : "Output ") + juce::String(2 * r + 1);
            if (2 * r + 1 < count)
                text << " + " << (2 * r + 2);
            g.setColour(list_.findColour(juce::ListBox::textColourId).withMultipliedAlpha(rowActive ? 1.0f : 0.55f));
            // The text height is 68% of the row height but at most 15: a row of 20 gives 13.6,
            // while a row of 24 would give 16.3 and is held at 15.
            g.setFont(std::min(0.68f * static_cast<float>(row.getHeight()), 15.0f));
            // The width is kept at zero or more, as a very narrow list would otherwise give a
            // negative rectangle.
            g.drawText(text, juce::Rectangle<int>(4, row.getY(), std::max(getWidth() - 8, 0), row.getHeight()),
                       juce::Justification::centredLeft, true);
        }
    }

private:
    juce::ListBox& list_;
    juce::AudioDeviceManager& manager_;
    bool input_;
};

// Walks the tree depth first and adds each child before its own children; the root itself is not
// added. The pointers are borrowed and hold only until the tree changes, so callers use them at
// once and don't keep them.
void collectComponents(juce::Component& root, std::vector<juce::Component*>& out)
{
    for (auto* child : root.getChildren())
    {
        out.push_back(child);
        collectComponents(*child, out);
    }
}

// Returns the first label attached to the component, or null if there is none. The selector's
// lists and boxes are told apart by the text of these labels.
juce::Label* labelAttachedTo(const std::vector<juce::Label*>& labels, const juce::Component* component)
{
    for (auto* label : labels)
        if (label->getAttachedComponent() == component)
            return label;
    return nullptr;
}

} // namespace

// ---- Menus -------------------------------------------------------------------

juce::StringArray MainComponent::offeredInputDevices()
{
    auto& manager = engine_.deviceManager;
    auto& types = manager.getAvailableDeviceTypes();
    // getFirst() below needs at least one type to give a usable pointer.
    if (types.isEmpty())
        return {};
    // The first type is the fallback when no type's name matches the manager's current one.
    auto* type = types.getFirst();
    for (auto* candidate : types)
        if (candidate->getTypeName() == manager.getCurrentAudioDeviceType())
            type = candidate;
    // The scan has to come before getDeviceNames(), which reports the names found by the last
    // scan.
    type->scanForDevices();
    juce::StringArray offered;
    // The flag true asks for input names, and only those that isPhysical() accepts for input are
    // offered. The order of the resulting list fixes the item ids in the menu.
    for (const auto& name : type->getDeviceNames(true))
        if (audio::MacDevicePair::isPhysical(name, true))
            offered.add(name);
    return offered;
}

// Only the input side is handled here; the output side is passed on to chooseLiveOutput().
void MainComponent::showAudioDeviceMenu(bool input)
{
    if (!input)
    {
        chooseLiveOutput();
        return;
    }
    if (engine_.deviceManager.getAvailableDeviceTypes().isEmpty())
    {
        showOutcome(GuideOperation::audioSetup, true, "No macOS audio devices are available.");
        refreshGuide();
        return;
    }
    const auto offered = offeredInputDevices();
    // The name is empty when no input is open, which puts the tick on "No device" further down.
    const auto open = juce::String::fromUTF8(audioCapabilities_().inputDevice.c_str());
    juce::PopupMenu menu;
    menu.setLookAndFeel(&lookAndFeel_);
    // Item ids start at 1 because a popup menu reports 0 when it is dismissed. With three devices
    // the ids are 1 to 3, and "No device" gets 4.
    for (int i = 0; i < offered.size(); ++i)
        menu.addItem(i + 1, offered[i], true, offered[i] == open);
    menu.addSeparator();
    menu.addItem(offered.size() + 1, "No device", true, open.isEmpty());
    // The menu answers later, when the window may already be gone, so the callback holds a
    // SafePointer. The offered list is captured by value, so an id still refers to the names that
    // were shown even if devices have changed meanwhile.
    const juce::Component::SafePointer<MainComponent> window(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&inputButton_), [window, offered](int id) {
        if (auto* self = window.getComponent())
            self->chooseInputDevice(offered, id);
    });
}

// Turns the menu id back into a name and reselects the pair, keeping the output that is open now.
// The id offered.size() + 1 means "No device" and gives an empty input name.
void MainComponent::chooseInputDevice(const juce::StringArray& offered, int id)
{
    if (id <= 0 || id > offered.size() + 1)
        return;
    const juce::String chosen = id <= offered.size() ? offered[id - 1] : juce::String();
    const auto capabilities = audioCapabilities_();
    juce::String input = chosen;
    juce::String output = juce::String::fromUTF8(capabilities.outputDevice.c_str());
    // Both names go through the same filter, so an output that isPhysical() rejects is also
    // replaced by an empty name before the pair is selected.
    if (!audio::MacDevicePair::isPhysical(input, true))
        input.clear();
    if (!audio::MacDevicePair::isPhysical(output, false))
        output.clear();
    // Choosing what is already open does nothing, which avoids a needless reopening. If no device
    // is open, the selection goes ahead even when the names are the same.
    if (capabilities.open && input.toStdString() == capabilities.inputDevice
        && output.toStdString() == capabilities.outputDevice)
        return;

    // If the selectMeasurementDevices_ hook is set, it takes the place of the engine call. Either
    // way an empty string means success.
    const auto error = selectMeasurementDevices_ ? selectMeasurementDevices_(input, output) : engine_.selectDevices(input, output);
    // These refreshes run after a failure too, since a failed switch may also have changed what is
    // open. The error is shown last.
    refreshMappingChoices(true);
    refreshChannelPresentationOverlays();
    refreshUi();
    if (error.isNotEmpty())
    {
        showOutcome(GuideOperation::audioSetup, true, ("Could not select audio device: " + error).toStdString());
        refreshGuide();
    }
}

// Returns the open device for the two menus below. If there is none, it tells the user what to do
// and returns null, and the caller then shows no menu.
juce::AudioIODevice* MainComponent::deviceForMenu()
{
    auto* device = engine_.deviceManager.getCurrentAudioDevice();
    if (device == nullptr)
    {
        showOutcome(GuideOperation::audioSetup, true, "Choose an input and output device first.");
        refreshGuide();
    }
    return device;
}

// Shared last step of the sample rate and buffer choices. The prefix is put in front of the device
// manager's error text.
void MainComponent::applyDeviceSetup(const juce::AudioDeviceManager::AudioDeviceSetup& setup,
                                     const juce::String& failurePrefix)
{
    // The flag true marks this setup as the user's explicit choice. The earlier preflight result
    // is dropped whether or not the call succeeds.
    const auto error = engine_.deviceManager.setAudioDeviceSetup(setup, true);
    invalidatePreflight();
    refreshMappingChoices(true);
    refreshUi();
    if (error.isNotEmpty())
    {
        showOutcome(GuideOperation::audioSetup, true, (failurePrefix + error).toStdString());
        refreshGuide();
    }
}

void MainComponent::showSampleRateMenu()
{
    auto* device = deviceForMenu();
    if (device == nullptr)
        return;
    const auto rates = device->getAvailableSampleRates();
    const double current = device->getCurrentSampleRate();
    juce::PopupMenu menu;
    menu.setLookAndFeel(&lookAndFeel_);
    // Rates are doubles, so the tick allows a difference of 0.5 Hz: a device that reports 44100.2
    // still ticks 44100.
    for (int i = 0; i < rates.size(); ++i)
        menu.addItem(i + 1, channelpresentation::formatSampleRate(rates[i]), true, std::abs(rates[i] - current) <= 0.5);
    const juce::Component::SafePointer<MainComponent> window(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&sampleRateButton_), [window, rates](int id) {
        if (auto* self = window.getComponent())
            self->chooseSampleRate(rates, id);
    });
}

void MainComponent::chooseSampleRate(const juce::Array<double>& offered, int id)
{
    if (id < 1 || id > offered.size())
        return;
    // Starting from the current setup keeps the devices, channels and buffer size; only the rate
    // is replaced.
    auto setup = engine_.deviceManager.getAudioDeviceSetup();
    setup.sampleRate = offered[id - 1];
    applyDeviceSetup(setup, "Could not select sample rate: ");
}

void MainComponent::showBufferMenu()
{
    auto* device = deviceForMenu();
    if (device == nullptr)
        return;
    const auto sizes = device->getAvailableBufferSizes();
    const int current = device->getCurrentBufferSizeSamples();
    juce::PopupMenu menu;
    menu.setLookAndFeel(&lookAndFeel_);
    for (int i = 0; i < sizes.size(); ++i)
        menu.addItem(i + 1, juce::String(sizes[i]) + " samples", true, sizes[i] == current);
    const juce::Component::SafePointer<MainComponent> window(this);
    menu.showMenuAsync(juce::PopupMenu::Options().withTargetComponent(&bufferButton_), [window, sizes](int id) {
        if (auto* self = window.getComponent())
            self->chooseBufferSize(sizes, id);
    });
}

void MainComponent::chooseBufferSize(const juce::Array<int>& offered, int id)
{
    if (id < 1 || id > offered.size())
        return;
    // As with the rate, only this one field of the current setup changes.
    auto setup = engine_.deviceManager.getAudioDeviceSetup();
    setup.bufferSize = offered[id - 1];
    applyDeviceSetup(setup, "Could not select audio buffer: ");
}

// ---- Channel-name overlays -----------------------------------------------------

void MainComponent::refreshChannelPresentationOverlays()
{
    // The selector builds its own children and may replace them, so the lists and labels are
    // searched for afresh on each call.
    std::vector<juce::Component*> all;
    collectComponents(deviceSelector_, all);
    std::vector<juce::ListBox*> lists;
    std::vector<juce::Label*> labels;
    for (auto* component : all)
    {
        if (auto* list = dynamic_cast<juce::ListBox*>(component))
            lists.push_back(list);
        if (auto* label = dynamic_cast<juce::Label*>(component))
            labels.push_back(label);
    }

    for (auto* label : labels)
    {
        auto* box = dynamic_cast<juce::ComboBox*>(label->getAttachedComponent());
        if (box == nullptr || !label->getText().containsIgnoreCase("sample rate"))
            continue;
        // The selected id is noted because changing an item's text does not update the text shown
        // in the closed box; that is set separately after the loop.
        const int selected = box->getSelectedId();
        for (int i = 0; i < box->getNumItems(); ++i)
        {
            const auto itemText = box->getItemText(i);
            // Entries converted by an earlier call are skipped, so calling this repeatedly does no
            // harm. Otherwise "44.1 kHz" would be read as 44.1 Hz and converted again.
            if (itemText.containsIgnoreCase("kHz"))
                continue;
            const auto kilohertz = channelpresentation::formatSampleRate(itemText.getDoubleValue());
            if (!kilohertz.empty())
                box->changeItemText(box->getItemId(i), kilohertz);
        }
        // No notification is sent: the selection is the same, only its wording has changed, and a
        // notification would make the selector act as if the user had picked a rate.
        if (selected != 0 && box->indexOfItemId(selected) >= 0)
            box->setText(box->getItemText(box->indexOfItemId(selected)), juce::dontSendNotification);
    }

    // The signature joins the address and row count of each list, so it changes when the selector
    // replaces a list or a device with another number of rows is opened. A list without a model
    // counts as 0 rows.
    std::string signature;
    for (auto* list : lists)
        signature += std::to_string(reinterpret_cast<std::uintptr_t>(list)) + ":"
                     + std::to_string(list->getModel() != nullptr ? list->getModel()->getNumRows() : 0) + ";";
    if (signature != overlaySignature_)
    {
        // Old overlays are destroyed before new ones are made, and each removes itself from its
        // parent list if it still has one.
        while (!channelOverlays_.empty())
            channelOverlays_.pop_back();
        overlaySignature_ = signature;
        for (auto* list : lists)
        {
            auto* label = labelAttachedTo(labels, list);
            if (label == nullptr)
                continue;
            const auto text = label->getText();
            const bool input = text.containsIgnoreCase("input channels");
            if (!input && !text.containsIgnoreCase("output channels"))
                continue;
            auto overlay = std::make_unique<LogicalChannelNamesOverlay>(*list, engine_.deviceManager, input);
            // The list becomes the parent but not the owner; channelOverlays_ owns the overlay and
            // decides how long it lives.
            list->addAndMakeVisible(*overlay);
            channelOverlays_.push_back(std::move(overlay));
        }
    }

    // Placement is done on each call, also when the overlays were kept, because the list may have
    // been resized or its scroll bar may have appeared.
    for (auto& overlay : channelOverlays_)
    {
        auto* list = dynamic_cast<juce::ListBox*>(overlay->getParentComponent());
        if (list == nullptr)
            continue;
        const int h = list->getRowHeight();
        const auto& bar = list->getVerticalScrollBar();
        const int s = bar.isVisible() ? bar.getWidth() : 0;
        // The first row-height + 4 pixels stay uncovered, as does the scroll bar. For a row height
        // of 24, a list width of 300 and a 12 pixel bar, the overlay starts at 28 and is 258 wide,
        // ending at 286, just short of the bar at 288.
        overlay->setBounds(h + 4, 0, std::max(list->getWidth() - h - s - 6, 0), list->getHeight());
        overlay->toFront(false);
        overlay->repaint();
    }
}

} // namespace velmora::app
