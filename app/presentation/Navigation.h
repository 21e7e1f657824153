#pragma once

#include "app/presentation/GraphInteraction.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Which page the left column shows, one saved view of a page, and the back
// history that lets "Back" return to a page exactly as it was. A data change
// that makes old graph views meaningless resets the history and advances its
// generation; a view saved under an older generation comes back only as its page.
namespace velmora::app::uipresentation {

enum class Page : std::int32_t {
    workspace = 0,    // the tool dock, no sheet
    review = 1,       // Review / Equalize
    listen = 2,
    exportFiles = 3,  // no operation opens it
    qmx = 4,
    audio = 5,
    projects = 6,
    engineering = 7,
};

// One saved page view.
struct View {
    Page page = Page::workspace;
    int sheetScroll = 0;           // vertical position of the sheet, pixels
    int dockScroll = 0;            // scroll position of the tool dock
    int graphViewId = 1;           // 1 Measurement, 2 Fitted, 3 Predicted, 5 Correction + Fitted, 7 Applied playback EQ
    bool smoothingOn = true;
    bool relativeLevel = true;
    int smoothingDenominator = 12; // N of 1/N-octave smoothing; 0 when off
    std::string focusId;           // "sheet-" + index, "back" or "dock-" + item; empty for none
    std::uint64_t navigationGeneration = 0;
    std::optional<graphinteraction::Snapshot> graphSnapshot;
};

// The back stack, oldest first; no two entries share a page, so it is at most
// seven deep.
class Navigation {
public:
    // Records leaving `view` for `page`. False, and nothing changes, when the
    // page is the view's own. Going to a page already in the history returns to
    // that point of it and stores nothing.
    bool push(View view, Page page);

    // The view to return to: the newest entry whole when it was saved under the
    // current generation; otherwise `current` moved to that entry's page (the
    // workspace when the history is empty) with no scroll, focus or graph view.
    View back(View current);

    // The focus id to restore: the view's own when it is among `ids` (the empty
    // id counts only when `ids` holds an empty string), else `fallback`.
    static std::string validFocus(const View& view, const std::vector<std::string>& ids, const std::string& fallback);

    // Forgets the history and advances the generation.
    void reset();

    std::uint64_t generation = 0;
    std::vector<View> entries;
};

}  // namespace velmora::app::uipresentation
