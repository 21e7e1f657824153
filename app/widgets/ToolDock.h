#pragma once

#include "app/presentation/WorkspacePresentation.h"
#include "app/widgets/PaintedTexts.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>

namespace velmora::app
{

// The left column of the main window: a brand tile and, below it, a scrolling
// two-column grid of tiles that open the tool sheets and the Measurements
// page. It shows what the workspace presentation says (labels, awake and
// enabled states, badges, value texts, the open sheet's tile) and reports
// clicks; it holds no workflow logic.
class ToolDock : public juce::Component
{
public:
    using WorkspaceItem = workspacepresentation::WorkspaceItem;
    using WorkspaceTileStatus = workspacepresentation::WorkspaceTileStatus;

    class TileButton : public juce::Button, public PaintedTexts
    {
    public:
        TileButton(WorkspaceItem item, const juce::String& label);
        ~TileButton() override;

        juce::StringArray paintedTexts() const override;

        std::function<void()> onFocusGained;

        bool keyPressed(const juce::KeyPress& key) override;
        void focusGained(FocusChangeType cause) override;

    protected:
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

    private:
        friend class ToolDock;
        void updateAccessibility();
        void updateInteractivity();
        void paintBrand(juce::Graphics& g);
        // The value line as drawn: the QMX tile names its field while it is empty.
        juce::String shownValue() const;

        WorkspaceItem item;
        juce::String label;
        juce::String valueText;
        juce::String detailText;
        juce::Image image;
        WorkspaceTileStatus status = WorkspaceTileStatus::none;
        bool selected = false;
        bool awake = true;
        bool enabled = true;
    };

    class ToolViewport : public juce::Viewport
    {
    public:
        explicit ToolViewport(ToolDock& owner);
        void mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel) override;
        void visibleAreaChanged(const juce::Rectangle<int>& area) override;

    private:
        ToolDock& dock;
    };

    class LinkButton : public juce::Button
    {
    public:
        LinkButton();

    protected:
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    };

    // The six grid items in grid and keyboard order: Measurements, EQ,
    // Listen, QMX, Audio, Profile.
    static const std::array<WorkspaceItem, 6> homeOrder;

    ToolDock();
    ~ToolDock() override;

    std::function<void(bool linked)> onMeasurementLinkChanged;
    std::function<void(WorkspaceItem item)> onItemInvoked;

    // Every operation taking an item throws std::out_of_range "Invalid Velmora
    // tool-dock item" above 9, before changing anything.
    void applyPresentation(const workspacepresentation::WorkspacePresentation& presentation);
    void setItemLabel(WorkspaceItem item, const juce::String& text);
    void setItemStatus(WorkspaceItem item, WorkspaceTileStatus status);
    void setItemEnabled(WorkspaceItem item, bool enabled);
    void setItemEligible(WorkspaceItem item, bool eligible);
    void setItemAwake(WorkspaceItem item, bool awake);
    void setItemValue(WorkspaceItem item, const juce::String& valueText, const juce::String& detailText);
    // The value and detail a tile paints, as set.
    std::pair<juce::String, juce::String> itemValue(WorkspaceItem item) const;
    void setSelectedItem(WorkspaceItem item);
    bool isItemEnabled(WorkspaceItem item) const;
    bool isItemAwake(WorkspaceItem item) const;
    bool isItemEligible(WorkspaceItem item) const;
    WorkspaceTileStatus itemStatus(WorkspaceItem item) const;
    juce::Button& buttonFor(WorkspaceItem item);
    const juce::Button& buttonFor(WorkspaceItem item) const;
    std::size_t indexOf(WorkspaceItem item) const;
    void invoke(WorkspaceItem item);
    void setBrandSymbolImage(juce::Image image);
    void setNowSymbolImage(juce::Image image);
    int scrollPosition() const;
    void restoreScrollPosition(int y);
    void revealTile(int homeIndex);
    void setMeasurementLink(bool linked, bool available, bool busy);
    juce::Button& measurementLinkButton();

    void paint(juce::Graphics& g) override;
    void resized() override;

private:
    TileButton& tile(WorkspaceItem item) const;
    int maximumScroll() const;
    void scrollTo(int y);
    void refreshSelection();

    int gridLeft = 31;
    int tileWidth = 107;
    int tileHeight = 120;
    int lastWidth = 284;
    int viewHeight = 578;
    int contentHeight = 578;
    int position = 0;
    juce::Component content;
    std::unique_ptr<LinkButton> linkToggle;
    std::unique_ptr<ToolViewport> viewport;
    std::array<std::unique_ptr<TileButton>, workspacepresentation::workspaceItemCount> tiles;
    WorkspaceItem selectedItem = WorkspaceItem::brand;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ToolDock)
};

// A page header's icon for a workspace item: grey ff677580, stroke 1.6.
void drawPageGlyph(juce::Graphics& g, workspacepresentation::WorkspaceItem item, juce::Rectangle<float> area);

} // namespace velmora::app
