#pragma once

#include "app/takereview/RosterClock.h"
#include "core/model/CaptureAggregate.h"
#include "core/model/CaptureRecord.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace velmora::app::takereview {

// The loaded takes, addressed by index; the page keeps the list.
using Takes = std::span<const core::CaptureRecord>;
using IdSet = std::set<std::string>;

// One deleted take on the undo stack, with whether it was used when deleted.
struct DeletedTake {
    std::string id;
    bool included = false;
};

// Everything one saved roster state holds apart from its list-edit undo stack;
// also the form of one list-edit undo snapshot. Keyed by capture id; entries for
// takes that are not loaded are kept as they are.
struct RosterTables {
    std::map<std::string, int> ordinals;       // take number within its ear, 1 or more
    IdSet hidden;                              // not drawn in the graph
    std::map<std::string, std::string> titles; // an empty title counts as none
    int sort = 1;                              // 0 none, 1 "Chronological", 2 "Use first", 3 "Show first"
    std::vector<int> undoBatches;              // takes per delete batch, newest last
    IdSet deleted;                             // deleted from the list, never from disk
    std::vector<DeletedTake> deleteUndo;       // newest last
    std::vector<core::AggregateSelectionEvent> events;  // selection history, oldest first
};

// Take indices of the two rosters, in display order.
struct RosterRows {
    std::vector<int> left;
    std::vector<int> right;
};

// The page state that decides whether the "Use" box may change.
struct UseContext {
    bool captureActive = false;
    bool applyPending = false;
    bool busy = false;
    bool averageJob = false;
    bool projectChanged = false;
    bool loaded = false;
    std::span<const core::CaptureResolution> resolutions;
};

enum class Outcome {
    Ignored,  // nothing to do (no such take, deleted take, empty stack)
    Refused,  // refused; `status` says why, for the page's notice line
    Done,
};

struct EditResult {
    Outcome outcome = Outcome::Ignored;
    std::string status;
};

// What the delete button does next.
enum class BatchStep {
    EnteredDeleteMode,
    LeftDeleteMode,
    Refused,            // a ticked take feeds the current EQ; mode and ticks stay
    NeedsConfirmation,  // ask, then deleteTicked()
};

// The take roster behind the Measurements page: per-ear numbering, names and
// colours, show/use decisions written as an append-only selection history,
// aliases of one physical take, rename, delete and restore with their undo
// stacks. Plain data: the page keeps the takes, the selection and the widgets,
// and calls these operations; none of them touches a file or a component.
class TakeRoster {
public:
    explicit TakeRoster(RosterClock clock = RosterClock::system());

    static constexpr std::size_t maxEditUndo = 32;

    const RosterTables& tables() const noexcept { return tables_; }
    const std::vector<RosterTables>& editUndo() const noexcept { return editUndo_; }
    const IdSet& aliasIds() const noexcept { return aliasIds_; }
    bool deleteMode() const noexcept { return deleteMode_; }
    const IdSet& deleteSelection() const noexcept { return deleteSelection_; }

    // The action of each capture id's last event.
    std::map<std::string, std::string> actions() const;
    bool isIncluded(const std::string& captureId) const;
    bool isShown(const std::string& captureId) const { return !tables_.hidden.contains(captureId); }
    bool isDeleted(const std::string& captureId) const { return tables_.deleted.contains(captureId); }

    // "L3" / "R1": side letter and take number (the position within its ear in
    // `takes` while the take has no number yet).
    std::string shortName(Takes takes, int index) const;
    // The title when it is not empty, else the short name.
    std::string displayName(Takes takes, int index) const;
    // ARGB colour of the take; take 17 of an ear repeats take 1.
    std::uint32_t takeColour(Takes takes, int index) const;
    // What the rename prompt starts with: the stored title (even empty), else the short name.
    std::string renameStartText(Takes takes, int index) const;

    // Rebuilds the aliases and moves each alias's state onto the take it
    // duplicates. `selectedTake` (-1 for none) moves with it; the kept take of an
    // alias that feeds the current EQ is added to `currentSourceIds`.
    void reconcileAliases(Takes takes, int& selectedTake, IdSet& currentSourceIds);
    // Numbers takes that have none, per ear, in capture-time order after the
    // largest number already given to a loaded take of that ear.
    void numberNewTakes(Takes takes);
    // The rows of both rosters: not deleted, not aliases, sorted by `sortMode`.
    RosterRows rows(Takes takes, int sortMode) const;
    // Aliases, numbering and rows in one go; the integrated page always lists
    // chronologically.
    RosterRows refresh(Takes takes, int& selectedTake, IdSet& currentSourceIds, bool integrated);
    int sortMode(bool integrated) const { return integrated ? 1 : tables_.sort; }
    void setSort(int sort) { tables_.sort = sort; }

    // The "Use" box. Refusals read "Cannot use <name>: <reason>".
    EditResult toggleUse(Takes takes, int index, const UseContext& context);
    // The include toggle: remembers the edit and writes the take's new state as
    // an explicit selection (the page checks first whether it may).
    void setUse(Takes takes, int index, bool include);
    // The "Show" box: remembers the edit and flips the take; true when now hidden.
    std::optional<bool> toggleShown(Takes takes, int index);
    // With no history yet, the takes of the current EQ start included.
    int seedDefaultSelection(Takes takes, const IdSet& currentSourceIds);

    void rename(Takes takes, int index, const std::string& title);

    // A reopened average brings the selection history it was made from.
    void replaceEvents(std::vector<core::AggregateSelectionEvent> events) { tables_.events = std::move(events); }

    // The single delete of one take; recorded as a batch of one.
    EditResult deleteTake(Takes takes, int index, const IdSet& currentSourceIds);

    // Delete mode of the rosters.
    void enterDeleteMode();
    void leaveDeleteMode();
    void toggleTick(const std::string& captureId);
    void tickOnly(const std::string& captureId);  // enters delete mode with one tick
    BatchStep prepareBatchDelete(const IdSet& currentSourceIds);
    // After confirmation: deletes the ticked takes as one batch, leaves delete
    // mode and returns the number deleted.
    int deleteTicked();

    // "Undo delete": restores the newest deletion and lowers the newest batch by one.
    std::optional<std::string> undoDelete();
    // "Undo": restores the newest batch (one take when no batch is recorded).
    int undoDeleteBatch();

    // The list-edit undo stack: a snapshot of the tables before each edit.
    void rememberEdit();
    EditResult undoEdit(const IdSet& currentSourceIds);
    // The average behind the current EQ changed: no undo reaches across it.
    void clearEditUndo() { editUndo_.clear(); }

    // Replaces the roster by a stored state; `editUndo` replaces the stack when
    // given (a state without one keeps the current stack).
    void restore(RosterTables tables, std::optional<std::vector<RosterTables>> editUndo);

private:
    void append(const std::string& captureId, const char* action, const char* reason, const char* source);
    std::string restoreNewestDeleted();
    void fitUndoBatches();
    int takeNumber(Takes takes, int index) const;

    RosterClock clock_;
    RosterTables tables_;
    std::vector<RosterTables> editUndo_;
    IdSet aliasIds_;
    bool deleteMode_ = false;
    IdSet deleteSelection_;
};

// Fixed texts of the roster operations.
namespace rostertext {
inline constexpr const char* singleDeleteRefused =
    "This take supports current EQ. Exclude it and Update EQ before deleting.";
inline constexpr const char* batchDeleteRefused =
    "This take supports the current EQ. Exclude it, select Update EQ, then delete it.";
inline constexpr const char* undoEditRefused = "This undo would remove a source used by current EQ. Update EQ first.";
inline constexpr const char* editUndone = "Last list edit undone. Current EQ is unchanged.";
inline constexpr const char* takeDeleted =
    "Take deleted from the list. Undo restores it. Your current EQ and original evidence are unchanged.";
inline constexpr const char* takeRestored = "Take restored. Apply the average when your selection is ready.";
}  // namespace rostertext

}  // namespace velmora::app::takereview
