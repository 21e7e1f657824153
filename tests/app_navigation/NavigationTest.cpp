// The back history alone: every scenario is one row that drives a Navigation
// and describes what came out, compared with the text a reader can check by hand.
#include <gtest/gtest.h>

#include "app/presentation/Navigation.h"

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using velmora::app::uipresentation::Navigation;
using velmora::app::uipresentation::Page;
using velmora::app::uipresentation::View;

// Only the page, scroll and focus vary between rows. The dock scroll (30), graph view (3) and
// smoothing (6) are fixed, so the expected texts can show which parts of a view survive a trip
// through the history.
View view(Page page, int sheetScroll, std::string focus)
{
    View v;
    v.page = page;
    v.sheetScroll = sheetScroll;
    v.dockScroll = 30;
    v.graphViewId = 3;
    v.smoothingDenominator = 6;
    v.focusId = std::move(focus);
    // An empty Snapshot still fills the optional, and describe() prints " graph" for it. The rows
    // therefore check whether a snapshot comes back, not what it holds.
    v.graphSnapshot = velmora::app::graphinteraction::Snapshot {};
    return v;
}

// Pages print as their enum numbers: 0 is the workspace and 5 is Audio in the texts below.
// Reordering Page changes the expected strings although the navigation still works.
std::string describe(const View& v)
{
    std::ostringstream text;
    text << "page " << static_cast<int>(v.page) << " scroll " << v.sheetScroll << " dock " << v.dockScroll << " view "
         << v.graphViewId << "/" << v.smoothingDenominator << " focus '" << v.focusId << "'"
         << (v.graphSnapshot ? " graph" : "");
    return text.str();
}

// Entries print oldest first as page@generation, so "[ 0@4 ]" is the workspace stored under
// generation 4.
std::string describe(const Navigation& n)
{
    std::ostringstream text;
    text << "gen " << n.generation << " [";
    for (const auto& entry : n.entries)
        text << " " << static_cast<int>(entry.page) << "@" << entry.navigationGeneration;
    text << " ]";
    return text.str();
}

// Each run builds its own Navigation, so rows share no state and can be reordered or removed
// freely.
struct Row {
    const char* name;
    std::function<std::string()> run;
    std::string expected;
};

} // namespace

TEST(Navigation, Scenarios)
{
    const std::vector<Row> rows {
        {"push stores the view it leaves, stamped with the generation",
         [] {
             Navigation n;
             n.generation = 4;
             // The result is kept in a local because C++ leaves the operand order of + open;
             // describe(n) must see the history after the push.
             const bool pushed = n.push(view(Page::workspace, 0, "dock-7"), Page::audio);
             return std::to_string(pushed) + " " + describe(n) + " | " + describe(n.entries.back());
         },
         "1 gen 4 [ 0@4 ] | page 0 scroll 0 dock 30 view 3/6 focus 'dock-7' graph"},
        {"pushing the page already open changes nothing",
         [] {
             Navigation n;
             n.push(view(Page::workspace, 0, ""), Page::audio);
             // Scroll 50 and focus "sheet-19" differ from anything stored, yet the one entry stays
             // 0@0: a refused push does not refresh the history either.
             const bool pushed = n.push(view(Page::audio, 50, "sheet-19"), Page::audio);
             return std::to_string(pushed) + " " + describe(n);
         },
         "0 gen 0 [ 0@0 ]"},
        {"workspace, Audio, Engineering, then Back twice returns each view whole",
         [] {
             Navigation n;
             n.push(view(Page::workspace, 0, "dock-7"), Page::audio);
             n.push(view(Page::audio, 120, "sheet-47"), Page::engineering);
             const View first = n.back(view(Page::engineering, 10, "sheet-21"));
             // The view returned first is passed in as the current one, as a window showing it
             // would do. Audio comes off with its scroll of 120, then the workspace.
             const View second = n.back(first);
             return describe(first) + " | " + describe(second) + " | " + describe(n);
         },
         "page 5 scroll 120 dock 30 view 3/6 focus 'sheet-47' graph | page 0 scroll 0 dock 30 view 3/6 focus 'dock-7' "
         "graph | gen 0 [ ]"},
        {"going to a page already in the history truncates it there and stores nothing",
         [] {
             Navigation n;
             n.push(view(Page::workspace, 0, ""), Page::audio);
             n.push(view(Page::audio, 120, ""), Page::engineering);
             // The history holds workspace and Audio. Going to Audio cuts at its entry, so only
             // 0@0 remains and Engineering is not added, but push still reports 1 because the page
             // changes.
             const bool pushed = n.push(view(Page::engineering, 0, "sheet-22"), Page::audio);
             // The history is described before back() below takes the last entry off.
             const std::string stack = describe(n);
             return std::to_string(pushed) + " " + stack + " | " + describe(n.back(view(Page::audio, 80, "sheet-1")));
         },
         "1 gen 0 [ 0@0 ] | page 0 scroll 0 dock 30 view 3/6 focus '' graph"},
        {"Back with an empty history goes to the workspace and keeps the graph settings",
         [] {
             Navigation n;
             // Dock scroll 30 and 3/6 match the view passed in, while its scroll of 90, its focus
             // and its snapshot are dropped.
             return describe(n.back(view(Page::projects, 90, "sheet-46")));
         },
         "page 0 scroll 0 dock 30 view 3/6 focus ''"},
        {"a reset clears the history and advances the generation",
         [] {
             Navigation n;
             n.push(view(Page::workspace, 0, ""), Page::audio);
             n.push(view(Page::audio, 40, ""), Page::engineering);
             n.reset();
             return describe(n) + " | " + describe(n.back(view(Page::engineering, 5, "sheet-22")));
         },
         "gen 1 [ ] | page 0 scroll 0 dock 30 view 3/6 focus ''"},
        {"a view saved under an older generation comes back as its page only",
         [] {
             Navigation n;
             n.push(view(Page::workspace, 0, ""), Page::audio);
             n.push(view(Page::audio, 120, "sheet-47"), Page::engineering);
             // The Audio entry still carries generation 0 while the history is now at 1. Its page
             // is trusted, but scroll 120, the focus and the snapshot may describe old data and
             // are discarded.
             n.generation += 1; // the data changed without a reset
             return describe(n.back(view(Page::engineering, 10, "sheet-21")));
         },
         "page 5 scroll 0 dock 30 view 3/6 focus ''"},
        {"validFocus: a listed focus is kept",
         [] { return Navigation::validFocus(view(Page::audio, 0, "sheet-19"), {"sheet-19", "back"}, "back"); },
         "sheet-19"},
        {"validFocus: an unlisted focus falls back",
         [] { return Navigation::validFocus(view(Page::audio, 0, "sheet-3"), {"sheet-19", "back"}, "back"); },
         "back"},
        {"validFocus: no candidates at all falls back",
         [] { return Navigation::validFocus(view(Page::audio, 0, "sheet-19"), {}, "dock-8"); }, "dock-8"},
        {"validFocus: an empty focus stays empty only when the empty id is listed",
         [] {
             // The quotes make an empty result visible in the text. The same view gives '' when ""
             // is a candidate and the fallback when it is not.
             return "'" + Navigation::validFocus(view(Page::workspace, 0, ""), {"dock-3", ""}, "dock-8") + "' '"
                    + Navigation::validFocus(view(Page::workspace, 0, ""), {"dock-3"}, "dock-8") + "'";
         },
         "'' 'dock-8'"},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a failure, and the row's name
    // tells which one failed.
    for (const auto& row : rows)
        EXPECT_EQ(row.run(), row.expected) << row.name;
}
