// Targets in the window: built-in and loaded targets with their drafts, the
// drag edit with undo and reset, and "target-editor.json" written and read back.
#include "tests/app_workflow_gui/WindowFixture.h"

#include "app/project/JsonText.h"
#include "app/project/JsonTextReader.h"
#include "core/evidence/NumberText.h"
#include "tests/app_takereview_model/RosterTestSupport.h"

#include <cmath>

#include <cstring>

namespace velmora::app::testing
{
namespace
{

// Compares the stored bytes, which is stricter than ==: 0.0 and -0.0 count as different. The sizes
// are compared first, so memcmp cannot read past the shorter list.
bool sameBits(const std::vector<double>& a, const std::vector<double>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0;
}

// Uses EXPECT throughout, so one run reports every field that differs. The curves are compared bit
// for bit, the rest by value.
void expectSameTarget(const core::TargetDefinition& a, const core::TargetDefinition& b)
{
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.provenance, b.provenance);
    EXPECT_EQ(a.origin, b.origin);
    EXPECT_EQ(a.population, b.population);
    EXPECT_TRUE(sameBits(a.hz, b.hz));
    EXPECT_TRUE(sameBits(a.db, b.db));
}

class Targets : public WindowTest
{
protected:
    // Empties the folder left by an earlier run. The tests that count files or put a directory in
    // a file's place depend on starting from nothing.
    juce::File folder(const char* name)
    {
        auto f = juce::File(VELMORA_TEST_OUTPUT_DIR).getChildFile(name);
        f.deleteRecursively();
        f.createDirectory();
        return f;
    }

    // Moves in two steps, so a drag to -3 dB passes through -1.5 dB. The tests can then show that
    // undo grows by one for a whole drag and not for each move.
    void drag(double hz, double dB)
    {
        w().targetDragBegan();
        w().targetDragged(hz, dB / 2.0);
        w().targetDragged(hz, dB);
        w().targetDragEnded();
    }
};

// A draft is kept under the key of the target it came from, while the target's id changes with
// each edit. The test follows one draft through edits, a change of target, undo and reset.
TEST_F(Targets, DraftsKeepEveryTargetsEditsAndTheReferenceIsBuiltOnce)
{
    w().selectTarget();
    auto s = state();
    ASSERT_TRUE(s.target.has_value());
    EXPECT_EQ(s.target->id, "velmora-reference");
    EXPECT_EQ(s.eqStatus, "Target changed - Update EQ");
    const int revision = s.eqRevision;

    drag(3150.0, -3.0);
    s = state();
    EXPECT_EQ(s.target->id.rfind("custom-target-", 0), 0u);
    EXPECT_EQ(s.target->name, "Velmora Reference (custom)");
    EXPECT_EQ(s.target->provenance, "Edited from velmora-reference v0.1");
    EXPECT_EQ(s.target->origin, core::TargetOrigin::Derived);
    // The id is new after the edit but the key is not, which is how the edited curve is found
    // again when the reference is selected later.
    EXPECT_EQ(s.activeTargetKey, "velmora-reference");
    EXPECT_EQ(s.targetUndo.size(), 1u);
    EXPECT_GT(s.eqRevision, revision);
    const auto edited = *s.target;

    // A second drag gives a new id; name and provenance do not accumulate.
    drag(500.0, 2.0);
    EXPECT_NE(state().target->id, edited.id);
    EXPECT_EQ(state().target->name, "Velmora Reference (custom)");

    // Pressing and releasing without moving: no undo step, no new id, but the revision moves on.
    const auto beforeClick = state();
    // Even an empty drag makes running EQ work stale, so the revision has to rise although the
    // curve and its undo list stay as they were.
    w().targetDragBegan();
    w().targetDragEnded();
    EXPECT_EQ(state().targetUndo.size(), beforeClick.targetUndo.size());
    EXPECT_EQ(state().target->id, beforeClick.target->id);
    EXPECT_GT(state().eqRevision, beforeClick.eqRevision);
    EXPECT_FALSE(state().dragging);

    // The flat target, then back: the reference comes back with its edits.
    w().selectFlatTarget();
    EXPECT_EQ(state().target->id, "tavuno-flat");
    w().selectTarget();
    s = state();
    EXPECT_EQ(s.target->id, beforeClick.target->id);
    // Both drags are still there to undo: the history was put away with the draft and came back
    // with it.
    EXPECT_EQ(s.targetUndo.size(), 2u);
    // The reference was selected first but is listed second, so the keys come in sorted order and
    // not in order of use.
    EXPECT_EQ(s.draftKeys, (std::vector<std::string> { "tavuno-flat", "velmora-reference" }));

    // Undo twice returns to the reference as selected; Reset then does nothing.
    w().undoTarget();
    w().undoTarget();
    s = state();
    EXPECT_EQ(s.target->id, "velmora-reference");
    EXPECT_EQ(s.target->hz.size(), 31u);
    const int undone = s.eqRevision;
    // There is no edit left to take back, so Reset must not move the revision, which would make a
    // current EQ count as outdated.
    w().resetTarget();
    EXPECT_EQ(state().eqRevision, undone);
    // Reset after an edit can itself be undone.
    drag(1000.0, 4.0);
    // Reset puts the edited curve on the undo list before it restores the original, so the next
    // undo brings the 4 dB edit back.
    w().resetTarget();
    EXPECT_EQ(state().target->db, s.target->db);
    w().undoTarget();
    EXPECT_NE(state().target->db, s.target->db);
}

// The chooser is replaced by a counter that returns the same file each time. It is expected once
// from the menu, once from loadTarget() and once from the menu's last entry.
TEST_F(Targets, TheTargetMenuListsLoadedTargetsInKeyOrder)
{
    const auto dir = folder("menu-targets");
    const auto file = dir.getChildFile("Bright.csv");
    file.replaceWithText("Hz,dB\n20,0\n20000,1\n", false, false, nullptr);
    int chooserCalls = 0;
    w().chooseFiles_ = [&](const MainComponent::FileRequest&) {
        ++chooserCalls;
        return juce::Array<juce::File> { file };
    };
    w().selectTarget();
    w().selectFlatTarget();
    w().showTargetMenu(); // only built-in drafts: the chooser opens at once
    EXPECT_EQ(chooserCalls, 1);
    const auto firstKey = state().activeTargetKey;
    // Loading the same file again adds a second draft with its own key and does not replace the
    // first.
    w().loadTarget();
    const auto secondKey = state().activeTargetKey;
    ASSERT_NE(firstKey, secondKey);
    auto keys = std::vector<std::string> { firstKey, secondKey };
    // Menu numbers start at 1 and follow the sorted keys, so item 1 is keys[0] and item 2 is
    // keys[1], whichever was loaded first.
    std::sort(keys.begin(), keys.end());

    w().chooseTargetMenuItem(keys, 1);
    EXPECT_EQ(state().activeTargetKey, keys[0]);
    w().chooseTargetMenuItem(keys, 2);
    EXPECT_EQ(state().activeTargetKey, keys[1]);
    w().chooseTargetMenuItem(keys, 0); // dismissed
    w().chooseTargetMenuItem(keys, 7); // offered nothing
    EXPECT_EQ(state().activeTargetKey, keys[1]);
    // This number stands for loading another file, not for a place in the list. The third load
    // brings the drafts to five: the two built-in targets and three loaded ones.
    w().chooseTargetMenuItem(keys, 10000);
    EXPECT_EQ(chooserCalls, 3);
    EXPECT_EQ(state().draftKeys.size(), 5u);
}

TEST_F(Targets, TheEditorDocumentRoundTripsEveryTargetBitForBit)
{
    w().selectTarget();
    // One third has no exact decimal form, so a document that rounded its numbers would fail the
    // bitwise comparison.
    drag(2000.0, 1.0 / 3.0);
    w().selectFlatTarget();
    drag(63.0, -2.5);
    w().chooseGraphView(true, state().draftKeys, 202); // the reference draft becomes an overlay
    // Makes the reference active again before saving, so the active target, its undo list and a
    // second edited draft are all in the document.
    w().selectTarget();
    const auto saved = state();

    const auto dir = folder("editor-document");
    w().saveTargetMetadata(dir);
    EXPECT_TRUE(dir.getChildFile("measurement-roster.json").existsAsFile());
    const auto text = dir.getChildFile("target-editor.json").loadFileAsString();
    EXPECT_TRUE(text.contains("\r\n"));
    const auto document = readJsonText(text.toStdString()).value;
    juce::StringArray keys;
    for (const auto& property : document.getDynamicObject()->getProperties())
        keys.add(property.name.toString());
    // Fixes both the set of fields and their order, so adding, removing or moving a field in the
    // document has to be matched here.
    EXPECT_EQ(keys.joinIntoString(","), "sourceContextOnly,captureHeadphone,captureCondition,original,target,undo,drafts,active");
    EXPECT_EQ(document["drafts"][0]["key"].toString(), "tavuno-flat");

    // A new window reads it back field for field.
    reopenWindow();
    w().loadTargetMetadata(dir);
    const auto loaded = state();
    ASSERT_TRUE(loaded.target && loaded.uneditedTarget);
    expectSameTarget(*loaded.target, *saved.target);
    expectSameTarget(*loaded.uneditedTarget, *saved.uneditedTarget);
    // Has to stop the test when the sizes differ, because the loop below indexes both lists by the
    // saved one's size.
    ASSERT_EQ(loaded.targetUndo.size(), saved.targetUndo.size());
    for (std::size_t i = 0; i < saved.targetUndo.size(); ++i)
        expectSameTarget(loaded.targetUndo[i], saved.targetUndo[i]);
    EXPECT_EQ(loaded.draftKeys, saved.draftKeys);
    EXPECT_EQ(loaded.activeTargetKey, saved.activeTargetKey);
    // The window had no target of its own, so the stored one counts as changed.
    EXPECT_EQ(loaded.eqStatus, "Target changed - Update EQ");
}

// Each row damages one place in a good document: a draft, an undo step or the target itself.
// Loading must check everything before it changes anything, or the valid parts would already be in
// the window when the bad one is found.
TEST_F(Targets, AStoredTargetThatIsNotWhollyValidChangesNothing)
{
    w().selectTarget();
    drag(1000.0, 2.0);
    const auto dir = folder("bad-document");
    w().saveTargetMetadata(dir);
    const auto before = state();
    const auto good = readJsonText(dir.getChildFile("target-editor.json").loadFileAsString().toStdString()).value;

    struct Row
    {
        const char* what;
        std::function<void(juce::var&)> damage;
        std::string message;
    };
    const Row rows[] = {
        { "a number with text after it",
          [](juce::var& d) { d["drafts"][0]["current"]["db"].getArray()->set(3, "20abc"); },
          "Target value is not a number: 20abc" },
        { "not strictly rising",
          [](juce::var& d) { d["undo"][0]["hz"].getArray()->set(1, "10"); },
          "Target frequency-domain data is non-finite or not strictly increasing." },
        { "a lost integer",
          [](juce::var& d) { d["target"].getDynamicObject()->removeProperty("kind"); },
          "Measured target lacks channel-specific microphone or measurement-chain provenance." },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Arrays and objects in a juce::var are shared between copies, so only a deep clone keeps
        // one row's damage out of the next.
        auto document = good.clone();
        row.damage(document);
        dir.getChildFile("target-editor.json").replaceWithText(jsonDocumentText(document), false, false, nullptr);
        // Stays empty if nothing is thrown, and the comparison with the expected message then
        // fails.
        std::string refusal;
        try
        {
            w().loadTargetMetadata(dir);
        }
        catch (const std::exception& e)
        {
            refusal = e.what();
        }
        EXPECT_EQ(refusal, row.message);
        const auto after = state();
        // The window is not reopened between rows, so a change that slipped through in one row
        // would also show in the following ones.
        EXPECT_EQ(after.target->id, before.target->id);
        EXPECT_EQ(after.target->db, before.target->db);
        EXPECT_EQ(after.targetUndo.size(), before.targetUndo.size());
        EXPECT_EQ(after.draftKeys, before.draftKeys);
        EXPECT_EQ(after.eqStatus, before.eqStatus);
    }

    // A project without the document keeps its own target as the only draft.
    dir.getChildFile("target-editor.json").deleteFile();
    reopenWindow();
    w().selectTarget();
    w().loadTargetMetadata(dir);
    EXPECT_EQ(state().draftKeys, (std::vector<std::string> { "velmora-reference" }));

    // A folder that cannot be written refuses with the roster's sentence.
    const auto blocked = folder("blocked");
    // A directory with the file's name makes the write fail without relying on file permissions.
    blocked.getChildFile("measurement-roster.json").createDirectory();
    std::string refusal;
    try
    {
        w().saveTargetMetadata(blocked);
    }
    catch (const std::runtime_error& e)
    {
        refusal = e.what();
    }
    EXPECT_EQ(refusal, "Could not save measurement selection.");
}

// A target CSV as dense as a measured one: `points` rows from 20 Hz to 20 kHz.
std::string denseCsv(std::size_t points)
{
    std::string text = "Hz,dB\n";
    for (std::size_t i = 0; i < points; ++i)
    {
        // Spaces the points evenly in pitch: the first is 20 * 1000^0 = 20 Hz and the last 20 *
        // 1000^1 = 20,000 Hz. It needs at least two points, since the divisor is points - 1.
        const double hz = 20.0 * std::pow(1000.0, static_cast<double>(i) / static_cast<double>(points - 1));
        // The sine gives neighbouring points different levels within 2 dB, so the numbers are long
        // when written out and the document grows as a measured curve would make it.
        text += core::evidenceNumber(hz) + "," + core::evidenceNumber(2.0 * std::sin(0.37 * static_cast<double>(i))) + "\n";
    }
    return text;
}

std::vector<std::string> idsOf(const std::vector<core::TargetDefinition>& targets)
{
    std::vector<std::string> ids;
    for (const auto& target : targets)
        ids.push_back(target.id);
    return ids;
}

// However often a dense target is dragged, its undo keeps the newest steps
// within their budget, and the project's document holds exactly those and
// opens again; a target or take list too large for any document refuses the
// save with its sentence and writes nothing.
TEST_F(Targets, ADenseTargetsUndoStaysBoundedAndItsDocumentOpensAgain)
{
    const auto dir = folder("dense-target");
    const auto csv = dir.getChildFile("Dense.csv");
    // The chooser returns the same path each time, so replacing the file's text is enough to load
    // a different target later.
    w().chooseFiles_ = [&](const MainComponent::FileRequest&) { return juce::Array<juce::File> { csv }; };
    csv.replaceWithText(denseCsv(2000), false, false, nullptr);
    w().loadTarget();
    ASSERT_EQ(state().target->hz.size(), 2000u);
    std::vector<std::string> before;
    for (int i = 0; i < 30; ++i)
    {
        // Records the id just before each drag, which is the target that drag's undo step should
        // hold. The list is thus the full history, oldest first.
        before.push_back(state().target->id);
        drag(100.0 * (1 + i % 9), 0.5);
    }
    const auto saved = state();
    // If all 30 steps had been kept, the budget would not have been reached and the test would
    // show nothing about it.
    ASSERT_LT(saved.targetUndo.size(), before.size());
    // The kept steps must be an unbroken run at the end of the history. If 12 were left, they
    // would be entries 18 to 29.
    EXPECT_EQ(idsOf(saved.targetUndo),
              std::vector<std::string>(before.end() - static_cast<long>(saved.targetUndo.size()), before.end()));

    const auto project = folder("dense-project");
    w().saveTargetMetadata(project);
    // The shift gives 8 * 1,048,576 = 8,388,608 bytes, the 8 MiB named in the refusals below.
    EXPECT_LE(project.getChildFile("target-editor.json").getSize(), juce::int64 { 8 } << 20);
    reopenWindow();
    w().loadTargetMetadata(project);
    const auto loaded = state();
    ASSERT_TRUE(loaded.target);
    expectSameTarget(*loaded.target, *saved.target);
    EXPECT_EQ(idsOf(loaded.targetUndo), idsOf(saved.targetUndo)) << "the saved history is the one in memory";

    struct Row
    {
        const char* what;
        std::function<void()> enlarge;
        std::string sentence;
    };
    const Row rows[] = {
        { "a target of 100,000 points",
          [&] {
              csv.replaceWithText(denseCsv(100'000), false, false, nullptr);
              w().loadTarget();
          },
          "Could not save target edit history. The targets are larger than 8 MiB even without their undo history." },
        { "a take list of 40,000 selection events",
          [&] { Access::roster(w()) = takereview::rosterState(takereview::test::rosterWithHistory(40'000, 0)); },
          "Could not save measurement selection. The take list is larger than 8 MiB even without its undo history." },
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        reopenWindow();
        // The chooser belongs to the window, so it has to be set again after each reopening.
        w().chooseFiles_ = [&](const MainComponent::FileRequest&) { return juce::Array<juce::File> { csv }; };
        row.enlarge();
        const auto refused = folder("too-large");
        std::string refusal;
        try
        {
            w().saveTargetMetadata(refused);
        }
        catch (const std::runtime_error& e)
        {
            refusal = e.what();
        }
        EXPECT_EQ(refusal, row.sentence);
        // The save writes two documents, so an empty folder shows that both sizes were checked
        // before the first was written. A refusal halfway would leave a take list without its
        // targets.
        EXPECT_EQ(refused.getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
    }
}

} // namespace
} // namespace velmora::app::testing
