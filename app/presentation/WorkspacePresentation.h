#pragma once

#include "app/presentation/GuidePresentation.h"

#include <array>
#include <cstdint>
#include <string>

// What each of the ten workspace tiles shows and does, from the same facts
// that drive the guide.
namespace velmora::app::workspacepresentation {

enum class WorkspaceItem : std::uint64_t {
    brand = 0,
    measureLeft = 1,
    measureRight = 2,
    eq = 3,
    listen = 4,
    exportFiles = 5,
    qmx = 6,
    audio = 7,
    profile = 8,
    measurements = 9,
};

inline constexpr std::size_t workspaceItemCount = 10;

enum class WorkspaceTileStatus : std::int32_t { none = 0, attention = 1, complete = 2 };

// What activating a tile does; the main window carries it out.
enum class WorkspaceAction : std::int32_t {
    none = 0,
    closeSheet = 1,
    measureLeft = 2,
    retryLeft = 3,
    repeatLeft = 4,
    measureRight = 5,
    retryRight = 6,
    repeatRight = 7,
    stopMeasurement = 8,
    openEq = 9,
    openListen = 10,
    openExport = 11,
    openQmx = 12,
    openAudio = 13,
    openProfile = 14,
    openMeasurements = 15,
};

struct WorkspaceTilePresentation {
    WorkspaceItem item = WorkspaceItem::brand;
    std::string label;
    bool awake = false;
    bool enabled = false;
    WorkspaceTileStatus status = WorkspaceTileStatus::none;
    WorkspaceAction action = WorkspaceAction::none;

    bool operator==(const WorkspaceTilePresentation&) const = default;
};

// The ten tiles in their default state (labels, awake, enabled, actions).
std::array<WorkspaceTilePresentation, workspaceItemCount> defaultTiles();

struct WorkspacePresentation {
    std::array<WorkspaceTilePresentation, workspaceItemCount> tiles = defaultTiles();  // tile i is item i
    bool graphShown = false;

    // Throws std::out_of_range "Invalid Velmora workspace item" above item 9.
    const WorkspaceTilePresentation& tile(WorkspaceItem item) const;

    bool operator==(const WorkspacePresentation&) const = default;
};

WorkspacePresentation makeWorkspacePresentation(const guidepresentation::GuideFacts& facts, bool graphShown);

}  // namespace velmora::app::workspacepresentation
