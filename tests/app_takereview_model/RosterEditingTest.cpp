/*
 * Exercises the edits made to a take list and the two ways back from them. Deletions put ids with
 * their former inclusion on deleteUndo and a count on undoBatches, which undoDelete and
 * undoDeleteBatch use up. Renames, show and use toggles and batch deletions push a snapshot of the
 * tables onto editUndo for undoEdit, so a batch can be undone either way and a single deletion
 * only through the first. Steps that would delete a source of the current EQ are refused and
 * change nothing.
 */
#include "RosterTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace velmora::app::takereview::test {
namespace {

// Five takes of the left ear, numbered 1 to 5 in list order and none of them included at the
// start. The public members let the step lambdas below work on the fixture.
class RosterEditing : public ::testing::Test {
public:
    void SetUp() override {
        for (const char* id : {"a", "b", "c", "d", "e"})
            takes.push_back(take(id, 0, std::string("t-") + id));
        roster.numberNewTakes(takes);
    }

    // Gives -1 for an unknown id, which toggleUse ignores, so a mistyped id fails the check in the
    // helper that used it.
    int index(const std::string& id) const {
        for (std::size_t i = 0; i < takes.size(); ++i)
            if (takes[i].capture_id == id)
                return static_cast<int>(i);
        return -1;
    }

    // This is a toggle, so the take has to be excluded beforehand; a second call would exclude it
    // again and still report Done.
    void include(const std::string& id) {
        const std::vector<core::CaptureResolution> ok(takes.size(), usable());
        ASSERT_EQ(roster.toggleUse(takes, index(id), {.loaded = true, .resolutions = ok}).outcome, Outcome::Done);
    }

    // Walks the whole dialogue: enter delete mode, tick, ask for confirmation, delete. The ids
    // must differ from one another, because ticking the same one twice removes the tick.
    void batchDelete(std::initializer_list<const char*> ids) {
        ASSERT_EQ(roster.prepareBatchDelete({}), BatchStep::EnteredDeleteMode);
        for (const char* id : ids)
            roster.toggleTick(id);
        ASSERT_EQ(roster.prepareBatchDelete({}), BatchStep::NeedsConfirmation);
        ASSERT_EQ(roster.deleteTicked(), static_cast<int>(ids.size()));
    }

    // Passes no current sources, so the refusal that protects them cannot occur here.
    void deleteOne(const std::string& id) {
        ASSERT_EQ(roster.deleteTake(takes, index(id), {}).outcome, Outcome::Done);
    }

    IdSet deleted() const { return roster.tables().deleted; }

    std::vector<core::CaptureRecord> takes;
    TakeRoster roster{countingClock()};
};

TEST_F(RosterEditing, SingleDeleteRefusesACurrentSourceAndRemembersInclusion) {
    include("b");
    const auto before = documentOf(roster);
    // The last argument names the sources of the current EQ. That alone causes the refusal: the
    // same take, still included, is deleted below once the set is empty.
    const auto refused = roster.deleteTake(takes, index("b"), {"b"});
    EXPECT_EQ(refused.outcome, Outcome::Refused);
    EXPECT_EQ(refused.status, "This take supports current EQ. Exclude it and Update EQ before deleting.");
    EXPECT_EQ(documentOf(roster), before);

    const auto snapshots = roster.editUndo().size();
    deleteOne("b");
    EXPECT_EQ(deleted(), IdSet{"b"});
    // Deleting appends an exclusion and removes no earlier event, so the history of the take stays
    // complete.
    EXPECT_EQ(actionsOf(roster, "b").back(), "exclude:Deleted from active roster; original evidence retained");
    EXPECT_EQ(roster.tables().events.back().source, "Tavuno Measurements");
    // A single deletion counts as a batch of one, which lets undoDeleteBatch treat both kinds
    // alike.
    EXPECT_EQ(roster.tables().undoBatches, std::vector<int>{1});
    EXPECT_EQ(roster.editUndo().size(), snapshots) << "a single delete takes no list-edit snapshot";

    ASSERT_EQ(roster.undoDelete(), "b");
    EXPECT_TRUE(deleted().empty());
    EXPECT_TRUE(roster.isIncluded("b")) << "restored with its former inclusion";
    // Inclusion comes back through a new event, so both the deletion and its undo remain on
    // record.
    EXPECT_EQ(actionsOf(roster, "b").back(), "include:Undo take deletion");
    EXPECT_TRUE(roster.tables().undoBatches.empty());
    EXPECT_FALSE(roster.undoDelete().has_value());
}

TEST_F(RosterEditing, DeleteModeStepsAndRefusal) {
    EXPECT_EQ(roster.prepareBatchDelete({}), BatchStep::EnteredDeleteMode);
    EXPECT_TRUE(roster.deleteMode());
    // The answer depends on the state: outside delete mode the call enters it, and inside it with
    // nothing ticked the call leaves it again.
    EXPECT_EQ(roster.prepareBatchDelete({}), BatchStep::LeftDeleteMode) << "nothing ticked";
    EXPECT_FALSE(roster.deleteMode());

    roster.prepareBatchDelete({});
    roster.toggleTick("c");
    roster.toggleTick("a");
    roster.toggleTick("d");
    roster.toggleTick("d");
    const auto before = documentOf(roster);
    // One ticked source is enough to refuse the whole batch. The mode and the ticks stay, so the
    // user can untick "a" and go on.
    EXPECT_EQ(roster.prepareBatchDelete({"a"}), BatchStep::Refused);
    EXPECT_TRUE(roster.deleteMode());
    EXPECT_EQ(roster.deleteSelection(), (IdSet{"a", "c"}));
    EXPECT_EQ(documentOf(roster), before) << "a refused batch deletes nothing and takes no snapshot";

    include("c");
    EXPECT_EQ(roster.prepareBatchDelete({}), BatchStep::NeedsConfirmation);
    EXPECT_EQ(roster.deleteTicked(), 2);
    EXPECT_FALSE(roster.deleteMode());
    EXPECT_TRUE(roster.deleteSelection().empty());
    EXPECT_EQ(roster.tables().undoBatches, std::vector<int>{2});
    ASSERT_EQ(roster.tables().deleteUndo.size(), 2u);
    // "c" was ticked before "a", yet the order follows the ids. Undo depends on this order, since
    // it starts from the back.
    EXPECT_EQ(roster.tables().deleteUndo[0].id, "a") << "ticked ids in ascending order";
    EXPECT_FALSE(roster.tables().deleteUndo[0].included);
    EXPECT_TRUE(roster.tables().deleteUndo[1].included);
    EXPECT_EQ(actionsOf(roster, "c").back(), "exclude:Batch deletion; evidence retained");

    // A row's "Delete": one take through the batch path.
    roster.tickOnly("e");
    // tickOnly has already switched delete mode on; without that, this call would return
    // EnteredDeleteMode.
    EXPECT_EQ(roster.prepareBatchDelete({}), BatchStep::NeedsConfirmation);
    EXPECT_EQ(roster.deleteTicked(), 1);
    EXPECT_EQ(roster.undoDeleteBatch(), 1);
    EXPECT_EQ(roster.undoDeleteBatch(), 2) << "newest first, each with its former inclusion";
    EXPECT_TRUE(deleted().empty());
    EXPECT_TRUE(roster.isIncluded("c"));
    EXPECT_FALSE(roster.isIncluded("a"));
}

// "Undo" and "Undo delete" on interleaved single and batch deletions: each
// restores exactly the takes of the newest step.
TEST_F(RosterEditing, UndoStepsFollowInterleavedDeletions) {
    struct Step {
        std::function<void(RosterEditing&)> act;
        IdSet deletedAfter;
    };
    // The factories capture by value because the steps run after the factory call has returned.
    const auto undo = [](int restored) {
        return [restored](RosterEditing& t) { EXPECT_EQ(t.roster.undoDeleteBatch(), restored); };
    };
    const auto undoOne = [](const char* id) {
        return [id](RosterEditing& t) { EXPECT_EQ(t.roster.undoDelete(), id); };
    };
    // The batch counts run {3}, {3, 1}, {3}, {2}, {2, 1}, {2}, {} and stay empty. Undoing one take
    // must lower the newest count, or the later batch undo would try to restore three takes where
    // two are left.
    const std::vector<Step> steps{
        {[](RosterEditing& t) { t.batchDelete({"a", "b", "c"}); }, {"a", "b", "c"}},
        {[](RosterEditing& t) { t.deleteOne("d"); }, {"a", "b", "c", "d"}},
        {undo(1), {"a", "b", "c"}},  // only the single delete
        {undoOne("c"), {"a", "b"}},  // lowers the batch of three to two
        {[](RosterEditing& t) { t.deleteOne("e"); }, {"a", "b", "e"}},
        {undoOne("e"), {"a", "b"}},
        {undo(2), {}},               // the rest of the batch
        {undo(0), {}},               // nothing left
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        steps[i].act(*this);
        EXPECT_EQ(deleted(), steps[i].deletedAfter) << "step " << i;
    }
    EXPECT_TRUE(roster.tables().undoBatches.empty());
}

TEST_F(RosterEditing, RestoredBatchesAreFittedToTheUndoStack) {
    // Stored by an older version: single deletes recorded no batch, so the
    // counts add up to more than the stack; the oldest go.
    RosterTables stored;
    stored.deleted = {"a", "b"};
    stored.deleteUndo = {{"a", false}, {"b", true}};
    // 3 + 1 + 1 is 5 for a stack of 2. Dropping the oldest count leaves 1 + 1, which fits.
    stored.undoBatches = {3, 1, 1};
    roster.restore(stored, std::nullopt);
    EXPECT_EQ(roster.tables().undoBatches, (std::vector<int>{1, 1}));

    // With no batch recorded, "Undo" restores one take.
    stored.undoBatches = {};
    roster.restore(stored, std::nullopt);
    // The stack holds "a" and then "b", so the newer "b" returns and "a" stays deleted.
    EXPECT_EQ(roster.undoDeleteBatch(), 1);
    EXPECT_EQ(deleted(), IdSet{"a"});
}

TEST_F(RosterEditing, RenameAndListEditUndoKeepTheNewest32) {
    // With the loop this makes 33 edits. The snapshot taken before this one, with no title at all,
    // is pushed out, so 32 undos lead back to "first" and not to an untitled take.
    roster.rename(takes, index("a"), "first");
    for (int n = 1; n <= 32; ++n)
        roster.rename(takes, index("a"), "name " + std::to_string(n));
    ASSERT_EQ(roster.editUndo().size(), 32u);
    int undone = 0;
    // Ends because undoEdit reports Ignored once the stack is empty.
    while (roster.undoEdit({}).outcome == Outcome::Done)
        ++undone;
    EXPECT_EQ(undone, 32);
    EXPECT_EQ(roster.tables().titles.at("a"), "first") << "the 33rd edit back is gone";
    EXPECT_EQ(roster.undoEdit({}).outcome, Outcome::Ignored);
}

TEST_F(RosterEditing, UndoEditRefusesToBringBackADeletionOfACurrentSource) {
    include("a");
    batchDelete({"b"});
    roster.rename(takes, index("c"), "x");
    // The newest snapshot dates from before the rename, when "b" was already deleted. Going back
    // to it would keep a current source deleted, so it is refused although the rename itself has
    // nothing to do with "b".
    const auto result = roster.undoEdit({"b"});
    EXPECT_EQ(result.outcome, Outcome::Refused);
    EXPECT_EQ(result.status, "This undo would remove a source used by current EQ. Update EQ first.");
    EXPECT_EQ(roster.editUndo().size(), 3u) << "the snapshot stays";

    // After "Update EQ" the current sources change and the same undo succeeds.
    const auto done = roster.undoEdit({"a"});
    EXPECT_EQ(done.outcome, Outcome::Done);
    EXPECT_EQ(done.status, "Last list edit undone. Current EQ is unchanged.");
    EXPECT_FALSE(roster.tables().titles.contains("c"));
    EXPECT_EQ(deleted(), IdSet{"b"});
    EXPECT_EQ(roster.editUndo().size(), 2u) << "older snapshots stay; there is no redo";

    EXPECT_EQ(roster.undoEdit({}).outcome, Outcome::Done);  // back before the batch
    EXPECT_TRUE(deleted().empty());
    EXPECT_TRUE(roster.tables().undoBatches.empty());
}

TEST_F(RosterEditing, ShowToggleIsAnUndoableEdit) {
    // The value returned is the new hidden state, so true means that the take is no longer shown.
    EXPECT_EQ(roster.toggleShown(takes, index("a")), true);
    EXPECT_FALSE(roster.isShown("a"));
    EXPECT_EQ(roster.toggleShown(takes, index("a")), false);
    EXPECT_EQ(roster.editUndo().size(), 2u);
    deleteOne("b");
    EXPECT_FALSE(roster.toggleShown(takes, index("b")).has_value());
    // The deletion of "b" took no snapshot, so this reverses the second toggle and "a" is hidden
    // once more.
    ASSERT_EQ(roster.undoEdit({}).outcome, Outcome::Done);
    EXPECT_FALSE(roster.isShown("a"));
}

}  // namespace
}  // namespace velmora::app::takereview::test
