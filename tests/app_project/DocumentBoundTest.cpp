// Every document the interface writes is one its own reader takes back: within
// 8 MiB, the undo histories giving way oldest first and the state itself
// whole (a recovery snapshot's prior profile and selected average standing
// beside it, bounded as a project's own profile is); a state too large on its own is refused
// with its sentence and nothing is written.
#include "app/project/BoundedDocument.h"
#include "app/project/JsonTextReader.h"
#include "app/qmx/QmxCalibrationDocument.h"
#include "app/workflow/TargetEditorDocument.h"
#include "core/files/FileReplacement.h"

#include "RecoveryFixture.h"
#include "tests/app_takereview_model/RosterTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora::app {
namespace {

using namespace testing;

constexpr std::size_t bound = maximumDocumentBytes;

// A target as dense as a measured CSV target: `points` points from 20 Hz to
// 20 kHz whose levels need all 17 digits; `step` sets one apart from another.
core::TargetDefinition denseTarget(const std::string& id, std::size_t points, int step) {
    core::TargetDefinition t = referenceTarget();
    t.id = id;
    t.hz.clear();
    t.db.clear();
    for (std::size_t i = 0; i < points; ++i) {
        t.hz.push_back(20.0 * std::pow(1000.0, static_cast<double>(i) / static_cast<double>(points - 1)));
        t.db.push_back(3.0 * std::sin(0.37 * static_cast<double>(i)) + step / 7.0);
    }
    return t;
}

// `count` undo steps of a dense target, oldest first, ids prefix + 0, 1, ...
std::vector<core::TargetDefinition> undoSteps(const std::string& prefix, int count) {
    std::vector<core::TargetDefinition> steps;
    for (int i = 0; i < count; ++i) steps.push_back(denseTarget(prefix + std::to_string(i), 2000, i));
    return steps;
}

std::vector<std::string> idsOf(const std::vector<core::TargetDefinition>& targets) {
    std::vector<std::string> ids;
    for (const auto& t : targets) ids.push_back(t.id);
    return ids;
}

// The newest steps of `written`, in order, the newest bit for bit.
void expectNewestKept(const std::vector<core::TargetDefinition>& kept,
                      const std::vector<core::TargetDefinition>& written, bool trimmed = true) {
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.size() < written.size(), trimmed) << kept.size() << " of " << written.size();
    const auto ids = idsOf(written);
    EXPECT_EQ(idsOf(kept), std::vector<std::string>(ids.end() - static_cast<long>(kept.size()), ids.end()));
    EXPECT_EQ(kept.back().db, written.back().db);
}

void expectSameTarget(const std::optional<core::TargetDefinition>& a, const std::optional<core::TargetDefinition>& b) {
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->id, b->id);
    EXPECT_EQ(a->hz, b->hz);
    EXPECT_EQ(a->db, b->db);
}

// Written no larger than the reader takes, and hardly more given way than needed.
void expectAtTheBound(std::size_t size) {
    EXPECT_LE(size, bound);
    EXPECT_GT(size, bound - 2 * 150'000) << "more than about one step given way beyond the bound";
}

TEST(DocumentBound, TheTargetEditorKeepsItsTargetsAndTheNewestUndoSteps) {
    TargetEditorState state;
    state.captureHeadphone = "HD 600";
    state.original = denseTarget("loaded-target-1", 2000, 0);
    state.target = denseTarget("custom-target-2", 2000, 99);
    state.undo = undoSteps("step-", 60);  // about 7.5 MB, and as much again in its draft
    state.drafts = {{"loaded-target-1", {*state.original, *state.target, state.undo, true}},
                    {"other", {denseTarget("other", 2000, 1), denseTarget("other-now", 2000, 2),
                               undoSteps("other-step-", 8), false}}};
    state.active = "loaded-target-1";

    const auto text = targetEditorText(state);
    ASSERT_TRUE(text);
    expectAtTheBound(text->size());
    TempFolder scratch;
    const juce::File file = fileAt(scratch.path() / targetEditorFileName);
    ASSERT_NO_THROW(core::replaceFile(pathOf(file), *text));
    const JsonFileRead read = readJsonFile(file);
    ASSERT_EQ(read.kind, JsonFileRead::Kind::read) << read.reason;

    const TargetEditorState back = targetEditorState(read.value);
    expectSameTarget(back.target, state.target);
    expectSameTarget(back.original, state.original);
    EXPECT_EQ(back.captureHeadphone, "HD 600");
    EXPECT_EQ(back.active, "loaded-target-1");
    expectNewestKept(back.undo, state.undo);
    ASSERT_EQ(back.drafts.size(), 2u);
    const TargetDraft& active = back.drafts.at("loaded-target-1");
    EXPECT_EQ(active.current.db, state.target->db);
    expectNewestKept(active.undo, state.undo);
    // The longest histories give way first: the short one stays whole.
    const TargetDraft& other = back.drafts.at("other");
    EXPECT_EQ(other.current.id, "other-now");
    expectNewestKept(other.undo, state.drafts.at("other").undo, false);
}

TEST(DocumentBound, TheRecoverySnapshotKeepsTheWorkspaceAndTheNewestHistory) {
    TempFolder scratch;
    const juce::File root = fileAt(scratch.path() / "Recovery");
    RecoverySnapshot s = fullSnapshot(root);
    s.original = denseTarget("loaded-target-1", 2000, 0);
    s.target = denseTarget("custom-target-2", 2000, 99);
    s.undo = undoSteps("step-", 40);
    s.drafts = {{"loaded-target-1", {*s.original, *s.target, s.undo, true}}};
    s.active = "loaded-target-1";
    const takereview::TakeRoster roster = takereview::test::rosterWithHistory(1000, 32);
    s.roster = takereview::rosterState(roster);
    // A profile grows by some 3.5 MB with every EQ update: it stands beside
    // the document, within a bound of its own.
    s.session.priorProfile->name = std::string(std::size_t{9} << 20, 'n');

    ASSERT_EQ(writeRecoverySnapshot(s), "");
    expectAtTheBound(static_cast<std::size_t>(s.folder.getChildFile("recovery.json").getSize()));
    EXPECT_EQ(s.roster["editUndo"].size(), 32) << "the window's roster is left as it is";

    const RecoveredWorkspace r = readRecoverySnapshot(s.folder);
    expectSameTarget(r.target, s.target);
    expectSameTarget(r.original, s.original);
    expectNewestKept(r.undo, s.undo);
    expectNewestKept(r.drafts.at("loaded-target-1").undo, s.undo);
    ASSERT_EQ(r.session.captures.size(), s.session.captures.size());
    ASSERT_TRUE(r.selectedAverage && r.session.priorProfile);
    EXPECT_TRUE(r.session.priorProfile->name == s.session.priorProfile->name);

    takereview::TakeRoster back;
    ASSERT_EQ(takereview::restoreRoster(back, r.roster).kind, takereview::RosterRestore::Kind::Restored);
    EXPECT_EQ(back.tables().events.size(), 1000u);
    EXPECT_EQ(back.tables().titles.at("step"), "now");
    const auto steps = takereview::test::snapshotSteps(back);
    ASSERT_FALSE(steps.empty());
    EXPECT_LT(steps.size(), 32u);
    EXPECT_EQ(steps.front(), std::to_string(33 - static_cast<int>(steps.size())));
    EXPECT_EQ(steps.back(), "32");
}

TEST(DocumentBound, AStateTooLargeWithoutAnyHistoryIsNotWritten) {
    // Two copies of a 100,000-point target pass 8 MiB on their own.
    const core::TargetDefinition huge = denseTarget("loaded-target-huge", 100'000, 0);
    TargetEditorState state;
    state.original = huge;
    state.target = huge;
    state.undo = {referenceTarget()};
    EXPECT_FALSE(targetEditorText(state));

    TempFolder scratch;
    const juce::File root = fileAt(scratch.path() / "Recovery");
    const RecoverySnapshot first = fullSnapshot(root);
    ASSERT_EQ(writeRecoverySnapshot(first), "");
    RecoverySnapshot s = fullSnapshot(root);
    s.original = huge;
    s.target = huge;
    EXPECT_EQ(writeRecoverySnapshot(s),
              "Could not write recovery snapshot. The workspace is larger than 8 MiB even without its undo history.");
    EXPECT_FALSE(fs::exists(pathOf(s.folder))) << "nothing written, and the failed snapshot's folder gone";

    EXPECT_EQ(latestRecoverySnapshot(root), std::optional<juce::File>(first.folder));

    // The prior profile beside it is bounded as a project's profile.json is,
    // not by 8 MiB nor by the review's 64 MiB: a profile that saves and opens
    // also recovers, whole.
    RecoverySnapshot grown = fullSnapshot(root);
    grown.session.priorProfile->name = std::string((std::size_t{64} << 20) + 4096, 'n');
    ASSERT_EQ(writeRecoverySnapshot(grown), "");
    EXPECT_GT(fs::file_size(pathOf(grown.folder) / priorProfileFileName), std::uintmax_t{64} << 20);
    EXPECT_EQ(latestRecoverySnapshot(root), std::optional<juce::File>(grown.folder));
    const RecoveredWorkspace back = readRecoverySnapshot(grown.folder);
    ASSERT_TRUE(back.session.priorProfile);
    EXPECT_TRUE(back.session.priorProfile->name == grown.session.priorProfile->name);
}

// The QMX document has nothing that could give way: near the bound it reads
// back, beyond it nothing is written.
TEST(DocumentBound, TheQmxDocumentIsWrittenOnlyWhenItsReaderTakesItBack) {
    TempFolder scratch;
    for (const bool fits : {true, false}) {
        SCOPED_TRACE(fits ? "near the bound" : "beyond it");
        const std::size_t padding = fits ? bound - 4096 : bound;
        const std::string text = "* Product ID: 7001\n;" + std::string(padding, 'x') + "\n20 0.5\n20000 -1.5\n";
        QmxCalibrationDocument document;
        document.setup = 3;
        document.left = core::MicrophoneCalibration::parse(text, "QMX-7001_L.txt");
        const fs::path folder = scratch.path() / (fits ? "fits" : "too-large");
        fs::create_directories(folder);
        if (fits) {
            document.save(fileAt(folder));
            const auto back = QmxCalibrationDocument::read(fileAt(folder));
            ASSERT_TRUE(back && back->left);
            EXPECT_TRUE(back->left->text == text);
        } else {
            EXPECT_EQ(refusal([&] { document.save(fileAt(folder)); }),
                      "Could not save QMX calibration attachments. They are larger than 8 MiB.");
            EXPECT_TRUE(namesStartingWith(folder, "").empty());
        }
    }
}

}  // namespace
}  // namespace velmora::app
