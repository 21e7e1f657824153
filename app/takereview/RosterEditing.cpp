/*
 * Renames and deletes takes, undoes deletions singly or by batch, and undoes edits by going back
 * to a snapshot of all tables. A deletion consists of a row in `deleteUndo`, an id in `deleted`,
 * an "exclude" event and a share in `undoBatches`, whose last entry counts the newest rows of
 * `deleteUndo`. Evidence is not removed; the undo methods take the id out of `deleted` and append
 * a further event. restore() serves both a loaded state and undoEdit, and brings the incoming
 * tables back in line with these rules.
 */
#include "app/takereview/TakeRoster.h"
#include "app/takereview/TakeIndex.h"

#include <algorithm>
#include <numeric>
#include <utility>

namespace velmora::app::takereview {

namespace {


// A stored sort choice that names no item leaves nothing selected (0).
int restoredSort(int stored) {
    // For example -3 and 0 become 1, 3 stays 3 and 7 becomes 0.
    if (stored < 2)
        return 1;
    return stored <= 3 ? stored : 0;
}

}  // namespace

void TakeRoster::rename(Takes takes, int index, const std::string& title) {
    if (!inRange(takes, index))
        return;
    rememberEdit();
    tables_.titles[at(takes, index).capture_id] = title;
}

EditResult TakeRoster::deleteTake(Takes takes, int index, const IdSet& currentSourceIds) {
    // A second deletion of the same take would leave two undo rows for one id, so it ends here
    // with the default result.
    if (!inRange(takes, index) || isDeleted(at(takes, index).capture_id))
        return {};
    const auto& id = at(takes, index).capture_id;
    if (currentSourceIds.contains(id))
        return {Outcome::Refused, rostertext::singleDeleteRefused};
    // The "Use" state is read before the exclusion is appended, so that undo can bring it back.
    tables_.deleteUndo.push_back({id, isIncluded(id)});
    tables_.deleted.insert(id);
    append(id, "exclude", "Deleted from active roster; original evidence retained", "Tavuno Measurements");
    // A batch of one keeps "Undo" from reaching past this take into an older batch.
    tables_.undoBatches.push_back(1);
    return {Outcome::Done, {}};
}

void TakeRoster::enterDeleteMode() {
    deleteMode_ = true;
    deleteSelection_.clear();
}

void TakeRoster::leaveDeleteMode() {
    deleteMode_ = false;
    deleteSelection_.clear();
}

void TakeRoster::toggleTick(const std::string& captureId) {
    // erase() returns how many ids it removed; 0 means the take was not ticked, so it gets its
    // tick now.
    if (!deleteSelection_.erase(captureId))
        deleteSelection_.insert(captureId);
}

void TakeRoster::tickOnly(const std::string& captureId) {
    deleteMode_ = true;
    deleteSelection_ = {captureId};
}

// Deletes nothing itself. One current source among the ticks refuses the whole batch and leaves
// the ticks as they are; deleteTicked does not repeat this check, so it has to follow a
// NeedsConfirmation answer.
BatchStep TakeRoster::prepareBatchDelete(const IdSet& currentSourceIds) {
    if (!deleteMode_) {
        enterDeleteMode();
        return BatchStep::EnteredDeleteMode;
    }
    if (deleteSelection_.empty()) {
        leaveDeleteMode();
        return BatchStep::LeftDeleteMode;
    }
    for (const auto& id : deleteSelection_)
        if (currentSourceIds.contains(id))
            return BatchStep::Refused;
    return BatchStep::NeedsConfirmation;
}

int TakeRoster::deleteTicked() {
    rememberEdit();
    const auto latest = actions();
    int count = 0;
    for (const auto& id : deleteSelection_) {
        if (isDeleted(id))
            continue;
        // An id without any selection event counts as not included.
        const auto action = latest.find(id);
        tables_.deleteUndo.push_back({id, action != latest.end() && action->second == "include"});
        tables_.deleted.insert(id);
        append(id, "exclude", "Batch deletion; evidence retained", "Tavuno Measurements");
        ++count;
    }
    // Ids skipped above are not counted, so the batch size equals the rows just pushed: three
    // ticks with one already deleted give 2.
    tables_.undoBatches.push_back(count);
    leaveDeleteMode();
    return count;
}

// Needs a non-empty `deleteUndo`, which both callers here test first, and leaves `undoBatches` for
// them to adjust.
std::string TakeRoster::restoreNewestDeleted() {
    auto [id, included] = std::move(tables_.deleteUndo.back());
    tables_.deleteUndo.pop_back();
    tables_.deleted.erase(id);
    append(id, included ? "include" : "exclude", "Undo take deletion", "Tavuno Measurements");
    return id;
}

// With batches {1, 3} one call leaves {1, 2}; with {3, 1} it leaves {3}.
std::optional<std::string> TakeRoster::undoDelete() {
    if (tables_.deleteUndo.empty())
        return std::nullopt;
    auto id = restoreNewestDeleted();
    // The restored take left the newest batch, so "Undo" afterwards restores
    // only the rest of that batch.
    if (!tables_.undoBatches.empty() && --tables_.undoBatches.back() <= 0)
        tables_.undoBatches.pop_back();
    return id;
}

// Without a recorded batch this restores a single take. The loop also ends when the rows run out,
// so the result may be smaller than the batch size, down to 0.
int TakeRoster::undoDeleteBatch() {
    int count = 1;
    if (!tables_.undoBatches.empty()) {
        count = tables_.undoBatches.back();
        tables_.undoBatches.pop_back();
    }
    int restored = 0;
    for (; restored < count && !tables_.deleteUndo.empty(); ++restored)
        restoreNewestDeleted();
    return restored;
}

void TakeRoster::rememberEdit() {
    // Copies the tables as they stand, so it has to run before the edit it is meant to undo.
    // Beyond the limit the oldest snapshots are dropped.
    editUndo_.push_back(tables_);
    if (editUndo_.size() > maxEditUndo)
        editUndo_.erase(editUndo_.begin(), editUndo_.end() - maxEditUndo);
}

EditResult TakeRoster::undoEdit(const IdSet& currentSourceIds) {
    if (editUndo_.empty())
        return {};
    // Checked before anything is popped, so a refused undo keeps its snapshot for a later attempt.
    for (const auto& id : editUndo_.back().deleted)
        if (currentSourceIds.contains(id))
            return {Outcome::Refused, rostertext::undoEditRefused};
    auto snapshot = std::move(editUndo_.back());
    editUndo_.pop_back();
    // Passing nullopt keeps the older snapshots on the stack for further undo steps.
    restore(std::move(snapshot), std::nullopt);
    return {Outcome::Done, rostertext::editUndone};
}

// With batches {2, 3, 1} and four rows the total of 6 is too high; dropping the 2 leaves 4, which
// fits. Negative sizes count as 0, since the cast to an unsigned type would turn them into huge
// numbers.
void TakeRoster::fitUndoBatches() {
    const auto total = [&] {
        return std::accumulate(tables_.undoBatches.begin(), tables_.undoBatches.end(), std::size_t{0},
                               [](std::size_t sum, int n) { return sum + static_cast<std::size_t>(std::max(n, 0)); });
    };
    // The oldest batches go first: the newest deletions are the ones undo reaches.
    while (!tables_.undoBatches.empty() && total() > tables_.deleteUndo.size())
        tables_.undoBatches.erase(tables_.undoBatches.begin());
}

void TakeRoster::restore(RosterTables tables, std::optional<std::vector<RosterTables>> editUndo) {
    if (editUndo) {
        editUndo_ = std::move(*editUndo);
        if (editUndo_.size() > maxEditUndo)
            editUndo_.erase(editUndo_.begin(), editUndo_.end() - maxEditUndo);
    }
    // The tables go in first, because the sort choice, the batch sizes and the missing exclusions
    // are all corrected in place on them.
    tables_ = std::move(tables);
    tables_.sort = restoredSort(tables_.sort);
    fitUndoBatches();
    // A deleted take is never used after a restore; its exclusion is written
    // once, not again on every rebuild of the page.
    const auto latest = actions();
    for (const auto& id : tables_.deleted) {
        const auto action = latest.find(id);
        if (action == latest.end() || action->second != "exclude")
            append(id, "exclude", "Restored deleted roster entry", "Tavuno Measurements");
    }
}

}  // namespace velmora::app::takereview
