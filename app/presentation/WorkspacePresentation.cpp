/*
 * Turns the guide's facts into the label, state and action of the workspace tiles.
 * makeWorkspacePresentation starts from the default tiles and lays its rules over them, so
 * whatever a rule does not touch keeps its default. Each measure tile first settles the case of an
 * unmeasured ear in its own function and leaves the other capture states to applyCaptureRules. The
 * result depends on the arguments alone; nothing is remembered between calls.
 */
#include "app/presentation/WorkspacePresentation.h"

#include <stdexcept>

namespace velmora::app::workspacepresentation {
namespace {

using guidepresentation::CaptureProgress;
using Item = WorkspaceItem;
using Action = WorkspaceAction;
using Status = WorkspaceTileStatus;

// Conditions worked out once per presentation and shared by the rules. The facts are held by
// reference, so a Rules must not outlive the GuideFacts it was built from.
struct Rules {
    const guidepresentation::GuideFacts& facts;
    // Both ears accepted; one ear waiting for a retry is enough to make this false.
    bool both;
    // Neither ear is measuring or checking.
    bool idle;
    bool passed;
};

// An enabled tile carries its action; a disabled one does nothing when clicked.
void enableWith(WorkspaceTilePresentation& tile, bool enabled, Action action)
{
    tile.enabled = enabled;
    tile.action = enabled ? action : Action::none;
}

// Measure Left and Measure Right share every rule but the one for an
// unmeasured ear.
void applyCaptureRules(WorkspaceTilePresentation& tile, CaptureProgress progress, const Rules& r, bool left)
{
    const std::string side = left ? "Left" : "Right";
    switch (progress) {
    case CaptureProgress::measuring:
        tile.awake = true;
        tile.label = "Stop " + side;
        // Enabled without asking for idle: idle is false whenever this case is reached, because
        // this very ear is measuring, and the stop would be out of reach.
        enableWith(tile, true, Action::stopMeasurement);
        break;
    case CaptureProgress::checking:
        tile.awake = true;
        // Neither enabled nor given an action, so the tile keeps the disabled default and a click
        // does nothing during the check.
        tile.label = "Checking " + side;
        break;
    case CaptureProgress::needsRetry:
        tile.awake = true;
        tile.label = "Retry " + side;
        tile.status = Status::attention;
        enableWith(tile, r.passed && r.idle, left ? Action::retryLeft : Action::retryRight);
        break;
    case CaptureProgress::accepted:
        tile.awake = true;
        tile.status = Status::complete;
        // A repeat is offered only when the other ear is accepted too. With the left accepted and
        // the right not yet measured, the left tile still reads "Measure Left", marked complete
        // but disabled.
        if (r.both && r.passed && r.idle) {
            tile.label = "Repeat " + side;
            enableWith(tile, true, left ? Action::repeatLeft : Action::repeatRight);
        }
        break;
    default:
        break;
    }
}

void applyMeasureLeft(WorkspaceTilePresentation& tile, const Rules& r)
{
    const auto a = r.facts.leftCapture;
    // Needs only the passed setup; before that the tile keeps its sleeping default.
    if (a == CaptureProgress::notMeasured) {
        // Enabled even while the other ear is busy.
        if (r.passed) {
            tile.awake = true;
            enableWith(tile, true, Action::measureLeft);
        }
        return;
    }
    applyCaptureRules(tile, a, r, true);
}

void applyMeasureRight(WorkspaceTilePresentation& tile, const Rules& r)
{
    const auto a = r.facts.leftCapture;
    const auto b = r.facts.rightCapture;
    if (b == CaptureProgress::notMeasured) {
        // The right ear comes second: its tile wakes once the left has a finished capture, even
        // one that needs a retry, and sleeps while the left is unmeasured, measuring or checking.
        if (a == CaptureProgress::accepted || a == CaptureProgress::needsRetry) {
            tile.awake = true;
            enableWith(tile, r.passed && r.idle, Action::measureRight);
        }
        return;
    }
    applyCaptureRules(tile, b, r, false);
}

bool busy(CaptureProgress p)
{
    return p == CaptureProgress::measuring || p == CaptureProgress::checking;
}

}  // namespace

std::array<WorkspaceTilePresentation, workspaceItemCount> defaultTiles()
{
    // The rows must stay in the numeric order of WorkspaceItem, because tiles are looked up by
    // using the item's value as the index.
    return {{
        {Item::brand, "", true, false, Status::none, Action::none},
        {Item::measureLeft, "Measure Left", false, false, Status::none, Action::none},
        {Item::measureRight, "Measure Right", false, false, Status::none, Action::none},
        {Item::eq, "EQ", false, false, Status::none, Action::none},
        {Item::listen, "Listen", false, false, Status::none, Action::none},
        {Item::exportFiles, "Export", false, false, Status::none, Action::none},
        {Item::qmx, "QMX", true, true, Status::none, Action::openQmx},
        {Item::audio, "Audio", true, true, Status::none, Action::openAudio},
        {Item::profile, "Profile", true, true, Status::none, Action::openProfile},
        {Item::measurements, "Measurements", true, true, Status::none, Action::openMeasurements},
    }};
}

const WorkspaceTilePresentation& WorkspacePresentation::tile(WorkspaceItem item) const
{
    const auto index = static_cast<std::uint64_t>(item);
    // An enum variable can hold a value with no enumerator, so the index is checked before use.
    if (index >= tiles.size())
        throw std::out_of_range("Invalid Velmora workspace item");
    return tiles[index];
}

WorkspacePresentation makeWorkspacePresentation(const guidepresentation::GuideFacts& facts, bool graphShown)
{
    WorkspacePresentation p;
    auto tile = [&](Item item) -> WorkspaceTilePresentation& { return p.tiles[static_cast<std::size_t>(item)]; };
    const bool both =
        facts.leftCapture == CaptureProgress::accepted && facts.rightCapture == CaptureProgress::accepted;
    const Rules r{facts, both, !busy(facts.leftCapture) && !busy(facts.rightCapture), facts.setupPassed};

    // Rule 1: the sheets stay openable but not while a capture runs; they keep
    // their actions.
    for (Item item : {Item::qmx, Item::audio, Item::profile, Item::measurements})
        tile(item).enabled = r.idle;
    // Rule 2
    if (r.passed) {
        tile(Item::qmx).status = Status::complete;
        tile(Item::audio).status = Status::complete;
    }
    // Rules 3 and 4
    applyMeasureLeft(tile(Item::measureLeft), r);
    applyMeasureRight(tile(Item::measureRight), r);
    // Rule 5
    auto& eq = tile(Item::eq);
    // No status until both ears are accepted; from then on the tile asks for attention until the
    // render is ready.
    if (both)
        eq.status = facts.renderReady ? Status::complete : Status::attention;
    eq.awake = true;
    // Unlike the sheets of rule 1, this tile loses its action as well as its enabled state while a
    // capture runs.
    enableWith(eq, r.idle, Action::openEq);
    // Rule 6
    if (facts.renderReady) {
        auto& exportTile = tile(Item::exportFiles);
        exportTile.awake = true;
        enableWith(exportTile, r.idle, Action::openExport);
    }
    // Rule 7
    tile(Item::profile).status = facts.profileSaved  ? Status::complete
                                 : facts.renderReady ? Status::attention
                                                     : Status::none;
    // Rule 8
    auto& listen = tile(Item::listen);
    listen.awake = true;
    enableWith(listen, r.idle, Action::openListen);
    // Rule 9
    p.graphShown = graphShown;
    return p;
}

}  // namespace velmora::app::workspacepresentation
