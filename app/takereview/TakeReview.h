#pragma once
// The take review: the main window's integrated Measurements page, or a
// separate "Measurement takes" window (showTakeReview). It lists each ear's
// takes, lets the user show, use, rename, delete and restore them, and sends
// inventory checks, averages, saves, reopened averages and offline TEST EQ
// reviews to the review worker, whose answers it polls on its own timer.
//
// The roster itself (numbers, names, colours, selection history, aliases,
// delete and undo stacks, the roster document) is the plain model in
// TakeRoster.h and RosterDocument.h; the texts are ReviewTexts.h, the graph
// frame ReviewGraph.h. This class holds the widgets and the request state and
// turns clicks, host calls and worker answers into calls on those.
//
// A host (the main window) constructs the page, sets the callbacks it needs,
// and calls the public setters and operations; it also writes the public
// state members below (`simulated_`, `measurementEars_`, `smoothing_`,
// `currentSourceIds_`, `currentEqAverage_`, `currentEqReady_`,
// `acceptedRevision_`, `pendingView_`) directly.

#include "app/presentation/GraphInteraction.h"
#include "app/presentation/StandingText.h"
#include "app/review/ReviewExecutor.h"
#include "app/takereview/ReviewGraph.h"
#include "app/takereview/TakeRoster.h"
#include "app/widgets/GuideRail.h"
#include "app/widgets/ResponseGraph.h"
#include "app/widgets/SheetControls.h"
#include "app/widgets/UiLookAndFeel.h"
#include "core/model/CalibrationSession.h"
#include "core/model/CaptureAggregate.h"
#include "core/model/Review.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora::app
{

namespace takereview
{
struct ReviewTextState;
}

class TakeReview : public juce::Component, public juce::Timer, public juce::ListBoxModel
{
public:
    // One ear's roster on the Measurements page: a 30-pixel row per take with a
    // colour swatch, the take's name and "Show" and "Use" boxes (one "Delete" box
    // in delete mode). Every click becomes an operation of the page.
    class SideRoster : public juce::Component, public juce::TooltipClient
    {
    public:
        SideRoster(TakeReview& review, bool right);

        void mouseMove(const juce::MouseEvent& e) override;
        void mouseExit(const juce::MouseEvent& e) override;
        void mouseDown(const juce::MouseEvent& e) override;
        void mouseDoubleClick(const juce::MouseEvent& e) override;
        void paint(juce::Graphics& g) override;
        juce::String getTooltip() override;

        static constexpr int rowHeight = 30;
        static int rowY(int row) { return rowHeight * row; }
        int contentHeight() const;
        int rowAt(int y) const;
        bool isRight() const { return right_; }

        std::vector<int> rows_;  // take indices, in display order

    private:
        int takeAt(int y) const;

        TakeReview* review_;
        bool right_;
    };

    // The heading above a roster. Its label text only carries the mode: a text
    // beginning with "Left" marks the Left heading, one containing "Delete"
    // delete mode.
    class RosterHeading : public juce::Label
    {
    public:
        void paint(juce::Graphics& g) override;
    };

    // A flat text button for the graph and take menus.
    class ViewButton : public juce::TextButton
    {
    public:
        using juce::TextButton::TextButton;
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    };

    // The chain-link toggle between the two measure tiles.
    class LinkButton : public juce::ToggleButton
    {
    public:
        using juce::ToggleButton::ToggleButton;
        void paintButton(juce::Graphics& g, bool highlighted, bool down) override;
    };

    // The page's view, kept by the host across rebuilds of the page.
    struct ViewState
    {
        std::string selectedTakeId;
        double listScroll = 0.0;
        graphinteraction::Snapshot graphSnapshot;
        graphinteraction::Frame graphFrame;
    };

    using UseAverage = std::function<void(const core::CaptureAggregate&)>;
    // The host's verdict on an average it was given: none while it is still
    // being computed, an empty text once applied, else the reason.
    using ApplyStatus = std::function<std::optional<std::string>(const std::string& averageId)>;
    using IdSet = std::set<std::string>;

    TakeReview(std::filesystem::path projectPath, ReviewExecutor::Hooks hooks, UseAverage useAverage,
               std::string currentAverageId, ApplyStatus applyStatus, bool hostSuppliesTakes);
    ~TakeReview() override;

    // ---- Host callbacks (empty unless set; each is tested before it is called)
    std::function<void()> verifyTakes_;
    std::function<void(bool right)> requestMeasurement_;
    std::function<void(bool linked)> measurementLinkChanged_;
    std::function<void(int ears)> measurementEarsChanged_;
    std::function<void()> showRecordingDetails_;
    std::function<void(double dbfs)> sweepLevelChanged_;
    // A drag of the sweep level ended: the level set is the one to keep.
    std::function<void()> sweepLevelSettled_;
    std::function<void(int smoothing)> smoothingChanged_;
    std::function<void(const juce::var& rosterState)> rosterChanged_;

    // ---- Prompts and the chooser. The constructor installs the real dialogs
    // for the last three; the first two fall back to a dialog while empty.
    std::function<bool()> confirmBatchDelete_;
    std::function<std::optional<juce::String>(const juce::String& currentName)> renamePrompt_;
    std::function<bool()> confirmSave_;
    std::function<bool()> confirmTestPreview_;
    // Asks for a saved average's file, starting in the given folder; none when cancelled.
    std::function<std::optional<juce::File>(const juce::File& startFolder)> chooseSavedAverage_;
    std::function<void()> saveConfirmedHook_;
    std::function<void()> saveCommittedHook_;

    // ---- State the host writes directly
    bool simulated_ = false;
    int measurementEars_ = 0;  // 0 both, 1 Left only, 2 Right only
    int smoothing_ = 12;       // N of 1/N octave, 0 off
    IdSet currentSourceIds_;   // takes the current EQ is built from
    std::shared_ptr<const core::CaptureAggregate> currentEqAverage_;
    bool currentEqApplied_ = false;  // applied in this session, not only restored by an open or a recovery
    bool currentEqReady_ = false;    // Ready: optimising has ended and export is open
    std::uint64_t acceptedRevision_ = 0;  // moves on with every EQ revision the host accepts
    std::optional<ViewState> pendingView_;

    // ---- Host setters
    void setMeasurementLink(bool linked, bool allowed);
    void setSweepLevel(double dbfs);
    // A drag of the sweep level's slider is under way.
    bool sweepLevelHeld() const { return sweepLevelDragged_; }
    void setMeasureReady(bool ready);
    void setIntegrated(bool integrated);
    // `note` is what the page's status line says while the capture runs (empty for nothing).
    void setCaptureActive(bool active, const juce::String& status, const juce::String& note = {});
    // The ears of the next measurement (0 both, 1 Left only, 2 Right only) and
    // the ears menu's face.
    void setMeasurementEars(int ears);
    // The host's notice shown above the guidance (the capture status, a refusal).
    void setHostStatus(const juce::String& status);
    // The host's notice that stands in the guide's latest line, ahead of the
    // page's own status, until the host withdraws it (GuideRail::setNotice).
    void setHostNotice(const juce::String& notice);
    // The host's average behind the current EQ changed: list edits can no
    // longer be undone across it.
    void clearEditUndo();

    // ---- What the host reads to decide whether the page can be shown again
    const std::filesystem::path& projectFolder() const { return projectPath_; }
    // Takes are loaded and the project is still the one the page was built for.
    bool sessionDisplayed() const { return loaded_ && !projectChanged_; }
    // A review request runs or a handed-over average awaits the host's verdict.
    bool jobRunning() const { return busy_ || applyPending_; }
    // The review worker's project epoch when the page was built.
    std::uint64_t saveEpoch() const { return projectEpoch_; }
    void stopPolling() { stopTimer(); }
    // 5 Hz as the integrated page, 30 Hz as a window.
    void startPolling();

    // ---- Read-only views
    juce::String statusText() const { return juce::String::fromUTF8(statusText_.c_str()); }
    juce::String hostStatus() const { return juce::String::fromUTF8(hostStatus_.c_str()); }

    // ---- Operations (also the controls' actions)
    void displaySession(const core::CalibrationSession& session);
    void refresh();
    void showGraph();
    ViewState captureView() const;
    juce::var rosterState() const;
    void restoreRoster(const juce::var& state);
    void rememberEdit();
    void undoEdit();

    void refreshRosters();
    void toggleUse(int takeIndex);
    void reconcileAliases();
    std::string shortName(int takeIndex) const;
    std::string displayName(int takeIndex) const;
    std::uint32_t takeColour(int takeIndex) const;
    void publishRoster();
    void updateMeasureTiles();

    void renameSelected();
    void deleteSelected();
    void deleteBatch();
    void undoDelete();
    void undoDeleteBatch();
    void takesRestored();
    void leaveDeleteMode();
    void managementMenu();
    void rowMenu(juce::Component* roster, juce::Point<int> position);

    void inspect();
    void preview();
    void applySelectedAverage();
    void previewEq();
    void cancelPreview(bool announce, bool keepHandOver);
    void verifySource(const std::filesystem::path& path);
    void preparationStatus(const juce::String& text, bool failed);

    void save();
    void commitPrepared(const AverageResult& result);
    void pollSave();
    void refreshReceipts();
    void load(const std::string& averageId);
    void openSavedAverage();
    void clearReceipts();

    // The menus' result handlers; the menus call them with the chosen item id.
    void smoothingMenuResult(int result);
    void viewMenuResult(int result);
    void earsMenuResult(int result);
    void managementMenuResult(int result);
    void rowMenuResult(int result, const std::string& captureId);

    // ---- Component, list-box model and timer
    void paint(juce::Graphics& g) override;
    void resized() override;
    int getNumRows() override;
    void paintListBoxItem(int row, juce::Graphics& g, int width, int height, bool selected) override;
    void selectedRowsChanged(int lastRowSelected) override;
    void timerCallback() override;

private:
    friend struct TakeReviewTestAccess;
    friend struct TakeReviewBenchAccess;

    // Construction, one step each.
    void buildControls();
    void installGraphCallbacks();
    void installPrompts();

    // Controls' actions.
    void takeSelectionChanged();
    void includeToggled();
    void toggleDetails();
    void showSmoothingMenu();
    void showViewMenu();
    void showEarsMenu();
    void rosterShowClicked(int takeIndex, SideRoster& roster);
    void graphReadout(const std::string& seriesId);
    void graphHover(const std::string& seriesId);
    void setHoveredTake(const std::string& captureId);

    // Refresh pieces.
    takereview::ReviewTextState textState() const;
    void refreshPageTexts(const takereview::ReviewTextState& state);
    void keepListSelection();
    int selectedTake() const;
    void selectTake(int takeIndex, juce::NotificationType notification);
    void layoutPage();
    void layoutWindow();

    // Requests.
    core::ReviewRequest newRequest(int kind) const;
    void submit(core::ReviewRequest request, std::optional<AverageJob> job, const juce::String& status,
                bool redrawGraph);
    void setKind(bool inspecting, bool averageJob, bool reopenJob, bool saveJob);
    void discardAverage();
    void cancelForSelectionEdit();
    void dropAverageAfterEdit(bool clearApplied);
    void afterSelectionEdit();
    bool projectEpochMoved() const;

    // Polling.
    void applyHostStatus();
    void averageAnswer(bool cancelled, const std::optional<AverageResult>& answer, const std::string& detail);
    void inventoryAnswer(bool cancelled, const std::optional<NativeInventoryResult>& answer,
                         const std::string& detail);
    void testAnswer(bool cancelled, const std::optional<core::VerifiedAggregateReview>& answer,
                    const std::string& detail);
    void handOverAverage();
    // A status about an average handed to the host: it stands until the host
    // accepts a revision.
    void sayUntilAccepted(std::string text);
    standing::WindowState hostState() const;
    void takeInventory(const NativeInventoryResult& answer);
    void markAllUnavailable(const std::string& message);
    void finishAnswer();

    // ---- Members, in the order they are built
    SideRoster leftRoster_ { *this, false };
    SideRoster rightRoster_ { *this, true };
    juce::Viewport leftViewport_;
    juce::Viewport rightViewport_;
    RosterHeading leftHeading_;
    RosterHeading rightHeading_;
    juce::ComboBox sortCombo_;
    juce::TextButton deleteButton_ { "Delete" };
    juce::TextButton renameButton_ { "Rename" };
    juce::TextButton undoButton_ { "Undo" };
    // Numbers, titles, hidden and deleted takes, the selection history, the
    // aliases, delete mode and both undo stacks.
    takereview::TakeRoster roster_;
    std::string hoveredTakeId_;
    bool updatingSelection_ = false;
    bool measurementsLinked_ = false;
    bool measureReady_ = true;
    bool captureActive_ = false;
    bool linkAllowed_ = false;
    SheetIconButton undoEditButton_ { "Undo", SheetGlyph::back };
    SheetIconButton recordingDetailsButton_ { "Recording details", SheetGlyph::graph };
    takereview::SmoothingCache smoothedCache_;
    std::string hostStatus_;
    std::string captureNote_;
    std::vector<int> rowTakes_;
    std::map<std::string, core::FrequencyResponse> responses_;
    SheetIconButton deleteTakeButton_ { "Delete take", SheetGlyph::remove };
    SheetIconButton undoDeleteButton_ { "Undo delete", SheetGlyph::back };
    GuideRail guideRail_;
    juce::Component detailsContent_;
    juce::Viewport detailsViewport_;
    bool integrated_ = false;
    bool preparing_ = false;
    ViewButton viewMenuButton_ { juce::String::fromUTF8("View \u25be") };
    ViewButton smoothingMenuButton_ { juce::String::fromUTF8("Smoothing \u25be") };
    ViewButton takesMenuButton_ { juce::String::fromUTF8("Takes \u25be") };
    ViewButton earsMenuButton_ { juce::String::fromUTF8("Both ears \u25be") };
    juce::ListBox takeList_ { "Measurement takes", this };
    LinkButton linkToggle_ { "Link Left and Right measurements" };
    juce::Label sweepLevelLabel_ { {}, "Sweep level" };
    juce::Label sweepMinLabel_ { {}, "-60" };
    juce::Label sweepMaxLabel_ { {}, "0 dBFS" };
    juce::Slider sweepSlider_;
    bool sweepLevelDragged_ = false;
    SheetIconButton measureButton_ { "New measurement", SheetGlyph::measure };
    SheetIconButton measureRightButton_ { "Measure Right", SheetGlyph::measure };
    bool applyWhenReady_ = false;
    bool applyPending_ = false;
    std::string applyError_;
    ApplyStatus applyStatus_;
    std::filesystem::path projectPath_;
    UseAverage useAverage_;
    bool averageApplied_ = false;
    std::string currentAverageId_;
    std::map<std::string, std::string> levelDetails_;
    std::vector<core::CaptureRecord> takes_;
    std::vector<core::CaptureResolution> resolutions_;
    std::shared_ptr<const core::CaptureAggregate> average_;
    std::optional<core::AggregateCorrectionPreview> testPreview_;
    std::string supersededAverageId_;
    std::string statusText_;
    // The host state a status about the host's EQ describes (its accepted revision).
    standing::Stamp statusStamp_;
    std::string receiptsText_;
    std::string reopenReceiptNotice_;
    std::shared_ptr<ReviewExecutor::SaveSubmission> saveSubmission_;
    ReviewExecutor::SaveHooks saveHooks_;
    bool averageSaved_ = false;
    std::uint64_t graphToken_ = 0;
    std::string graphAxisTitle_;  // the y-axis title of the frame shown
    bool busy_ = false;
    bool projectChanged_ = false;
    bool inspecting_ = false;
    bool loaded_ = false;
    bool averageJob_ = false;
    bool reopenJob_ = false;
    bool saveJob_ = false;
    std::shared_ptr<const SealedNativeInventory> sealedInventory_;
    std::shared_ptr<const core::LoadedAggregateInputs> loadedInputs_;
    std::uint64_t requestSelectionRevision_ = 0;
    std::uint64_t projectEpoch_ = 0;
    std::uint64_t selectionRevision_ = 1;
    std::uint64_t cancelGeneration_ = 0;
    std::uint64_t requestCancelGeneration_ = 0;
    std::string requestId_;
    std::string evidenceText_;
    std::shared_ptr<core::ReviewCancellation> cancellation_;
    std::shared_ptr<ReviewMailbox> mailbox_;
    ReviewExecutor::Hooks hooks_;
    UiLookAndFeel lookAndFeel_;
    juce::Label titleLabel_ { {}, "Measurement takes" };
    juce::Label countsLabel_;
    juce::Label headingLabel_;
    juce::TextEditor bodyEditor_;
    bool detailsShown_ = false;
    juce::TextButton showDetailsButton_ { "Show details" };
    SheetComboBox takeCombo_ { "Selected take", SheetGlyph::graph };
    juce::ComboBox graphCombo_;
    SheetToggleButton includeToggle_ { "Include take", SheetGlyph::check };
    SheetIconButton previewAverageButton_ { "Preview average", SheetGlyph::graph };
    SheetIconButton useAverageButton_ { "Use average", SheetGlyph::sliders };
    juce::TextButton saveAverageButton_ { "Save average" };
    juce::TextButton openAverageButton_ { "Open saved average" };
    juce::TextButton cancelButton_ { "Cancel" };
    juce::TextButton verifyButton_ { "Verify takes" };
    juce::TextButton clearReceiptsButton_ { "Clear receipts" };
    juce::TextEditor detailsEditor_;
    juce::TextEditor receiptsEditor_;
    std::unique_ptr<ResponseGraph> graph_;

    JUCE_DECLARE_WEAK_REFERENCEABLE(TakeReview)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TakeReview)
};

// Opens a separate "Measurement takes" window over `parent` that loads the
// project's takes itself; the window owns the page. Returns at once.
void showTakeReview(juce::Component& parent, const std::filesystem::path& projectPath,
                    TakeReview::UseAverage useAverage, std::string currentAverageId,
                    TakeReview::ApplyStatus applyStatus);

} // namespace velmora::app
