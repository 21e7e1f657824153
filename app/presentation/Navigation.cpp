/*
 * Keeps a back history of page views, each stamped with the generation current when it was pushed.
 * push records the view being left, back takes the newest one off, and reset empties the history
 * and starts a new generation.
 */
#include "app/presentation/Navigation.h"

#include <algorithm>

namespace velmora::app::uipresentation {

namespace {

View movedTo(View current, Page page)
{
    current.page = page;
    current.sheetScroll = 0;
    current.focusId.clear();
    current.graphSnapshot.reset();
    return current;
}

} // namespace

bool Navigation::push(View view, Page page)
{
    if (page == view.page)
        return false;
    view.navigationGeneration = generation;
    const auto found = std::find_if(entries.begin(), entries.end(), [page](const View& entry) { return entry.page == page; });
    if (found != entries.end()) {
        // With workspace, review and audio stored, going to review drops review and audio and
        // keeps workspace.
        entries.erase(found, entries.end());
        return true;
    }
    entries.push_back(std::move(view));
    return true;
}

View Navigation::back(View current)
{
    if (entries.empty())
        return movedTo(std::move(current), Page::workspace);
    View newest = std::move(entries.back());
    entries.pop_back();
    if (newest.navigationGeneration == generation)
        return newest;
    // Only the page survives from a stale entry, since its graph snapshot belongs to another
    // generation.
    return movedTo(std::move(current), newest.page);
}

std::string Navigation::validFocus(const View& view, const std::vector<std::string>& ids, const std::string& fallback)
{
    if (ids.empty())
        return fallback;
    const bool listed = std::find(ids.begin(), ids.end(), view.focusId) != ids.end();
    return listed ? view.focusId : fallback;
}

void Navigation::reset()
{
    generation += 1;
    entries.clear();
}

}  // namespace velmora::app::uipresentation
