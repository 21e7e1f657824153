/*
 * Covers how a roster numbers, names, colours, orders and includes takes, and how two records of
 * one take are merged. numberNewTakes fills the ordinals that short names, colours and row order
 * are taken from, while use toggles append events that decide inclusion. refresh ties this
 * together: it reconciles aliases, numbers new takes and returns the rows per ear as indices into
 * the list, and it may change the selected index and the source set passed by reference. Expected
 * values are written out by hand so that a changed rule shows.
 */
#include "RosterTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace velmora::app::takereview::test {
namespace {

std::map<std::string, int> numbersOf(const TakeRoster& roster) {
    return roster.tables().ordinals;
}

// Turns row indices into ids, so the expectations do not depend on where a take stands in the
// list.
std::vector<std::string> ids(const std::vector<core::CaptureRecord>& takes, const std::vector<int>& rows) {
    std::vector<std::string> out;
    for (const int i : rows)
        out.push_back(takes[static_cast<std::size_t>(i)].capture_id);
    return out;
}

TEST(TakeNumbering, CaptureTimeThenAttemptThenListOrderPerEar) {
    const std::vector<core::CaptureRecord> takes{
        take("b", 0, "2024-05-01T10:00:00Z", 2), take("a", 0, "2024-05-01T10:00:00Z", 1),
        take("r", 1, "2024-05-01T08:00:00Z", 1), take("d", 0, "2024-05-01T10:00:00Z", 1),
        take("c", 0, "2024-05-01T09:00:00Z", 9), take("p", 0, "2024-05-01T10:00:00", 7),
        take("x", 7, "2024-05-01T07:00:00Z", 1)};  // any side but 0 is Right
    TakeRoster roster(countingClock());
    roster.numberNewTakes(takes);
    // Left ear: "c" is earliest. "p" has the same time without the Z, which sorts first as text,
    // so its attempt 7 is not looked at. "a" and "d" tie on time and attempt and keep list order,
    // and "b" follows with attempt 2. The right ear counts for itself, with "x" an hour before
    // "r".
    const std::map<std::string, int> expected{{"c", 1}, {"p", 2}, {"a", 3}, {"d", 4}, {"b", 5}, {"x", 1}, {"r", 2}};
    EXPECT_EQ(numbersOf(roster), expected);
    // Index 4 is "c" and index 2 below is "r"; the number in the name comes from the ordinals and
    // not from the position.
    EXPECT_EQ(roster.shortName(takes, 4), "L1");
    EXPECT_EQ(roster.shortName(takes, 2), "R2");
}

TEST(TakeNumbering, NumbersAreGivenOnceAndContinueAfterTheLargestLoaded) {
    std::vector<core::CaptureRecord> takes{take("a", 0), take("b", 0, "2024-05-01T11:00:00Z")};
    TakeRoster roster(countingClock());
    roster.numberNewTakes(takes);
    ASSERT_EQ(numbersOf(roster), (std::map<std::string, int>{{"a", 1}, {"b", 2}}));

    // Deleting the highest number does not free it while the take is loaded.
    ASSERT_EQ(roster.deleteTake(takes, 1, {}).outcome, Outcome::Done);
    // Earlier than both numbered takes, yet it gets 3: time orders new takes among themselves and
    // does not move numbers already given.
    takes.push_back(take("c", 0, "2024-05-01T09:00:00Z"));
    roster.numberNewTakes(takes);
    EXPECT_EQ(numbersOf(roster).at("c"), 3);

    // After a restore, new takes continue after the largest number of a loaded
    // take; a number held only by an id that is not loaded is not counted.
    RosterTables stored;
    stored.ordinals = {{"a", 5}, {"gone", 9}};
    roster.restore(stored, std::nullopt);
    // "n" follows the loaded "a" with 5 + 1 = 6, as the 9 belongs to an id that is not in the
    // list. "m" is the first take of the other ear and starts at 1.
    takes = {take("a", 0), take("n", 0), take("m", 1)};
    roster.numberNewTakes(takes);
    EXPECT_EQ(numbersOf(roster), (std::map<std::string, int>{{"a", 5}, {"gone", 9}, {"m", 1}, {"n", 6}}));
    EXPECT_EQ(roster.shortName(takes, 1), "L6");
}

TEST(TakeNames, ShortDisplayAndColours) {
    std::vector<core::CaptureRecord> takes;
    // Takes alternate between the ears, so number n stands at index 2(n - 1) on the left and one
    // further on the right. Adding 100 keeps the times equally long; as text, "t10" would sort
    // before "t9".
    for (int n = 1; n <= 17; ++n) {
        takes.push_back(take("l" + std::to_string(n), 0, "t" + std::to_string(100 + n)));
        takes.push_back(take("r" + std::to_string(n), 1, "t" + std::to_string(100 + n)));
    }
    TakeRoster roster(countingClock());
    // Before numbering a take is named by its position within its ear.
    EXPECT_EQ(roster.shortName(takes, 5), "R3");
    roster.numberNewTakes(takes);
    struct Case {
        int index;
        const char* name;
        std::uint32_t colour;
    };
    // Each ear has a series of 16 colours that starts again: 17 has the colour of 1, while 16
    // still has its own.
    for (const auto& c : std::vector<Case>{{0, "L1", 0xffffffff},
                                           {30, "L16", 0xff0c6d35},
                                           {32, "L17", 0xffffffff},
                                           {1, "R1", 0xffe32636},
                                           {31, "R16", 0xffffa500},
                                           {33, "R17", 0xffe32636}}) {
        EXPECT_EQ(roster.shortName(takes, c.index), c.name);
        EXPECT_EQ(roster.takeColour(takes, c.index), c.colour) << c.name;
    }
    roster.rename(takes, 0, "Left snug");
    roster.rename(takes, 2, "");
    EXPECT_EQ(roster.displayName(takes, 0), "Left snug");
    // An empty title falls back to the short name for display, but the rename box starts with what
    // is stored, here nothing. A take without a title entry starts with its short name.
    EXPECT_EQ(roster.displayName(takes, 2), "L2");
    EXPECT_EQ(roster.renameStartText(takes, 2), "");
    EXPECT_EQ(roster.renameStartText(takes, 4), "L3");
    // An index outside the list yields an empty name.
    EXPECT_EQ(roster.shortName(takes, 99), "");
}

TEST(RosterRows, SortModesAndTheIntegratedPagesFixedOrder) {
    // Numbers 1..5 by time; 2 and 4 included, 3 and 5 hidden, 5 also included.
    const std::vector<core::CaptureRecord> takes{take("n5", 0, "t5"), take("n1", 0, "t1"), take("n4", 0, "t4"),
                                                 take("n2", 0, "t2"), take("n3", 0, "t3"), take("n6", 0, "t6"),
                                                 take("r1", 1, "t1")};
    // Needs a name of its own because the context below refers to it through a span.
    const std::vector<core::CaptureResolution> resolutions(takes.size(), usable());
    TakeRoster roster(countingClock());
    roster.numberNewTakes(takes);
    const UseContext context{.loaded = true, .resolutions = resolutions};
    for (const int i : {3, 2, 0})
        ASSERT_EQ(roster.toggleUse(takes, i, context).outcome, Outcome::Done);
    for (const int i : {4, 0})
        ASSERT_TRUE(roster.toggleShown(takes, i).value());
    ASSERT_EQ(roster.deleteTake(takes, 5, {}).outcome, Outcome::Done);  // deleted takes are never rows

    struct Case {
        int sort;
        bool integrated;
        std::vector<std::string> left;
    };
    // In mode 2 the used takes n2, n4 and n5 lead even though n5 is hidden, then comes n1, which
    // is shown but unused, and last n3, which is neither. In mode 3 the shown takes n1, n2 and n4
    // lead, followed by the hidden but used n5 and again n3. Within a group the take number
    // decides. The integrated page ignores the mode.
    for (const auto& c : std::vector<Case>{
             {1, false, {"n1", "n2", "n3", "n4", "n5"}},
             {2, false, {"n2", "n4", "n5", "n1", "n3"}},  // used, shown, rest
             {3, false, {"n1", "n2", "n4", "n5", "n3"}},  // shown, used, rest
             {0, false, {"n1", "n2", "n3", "n4", "n5"}},  // nothing selected: take numbers only
             {2, true, {"n1", "n2", "n3", "n4", "n5"}},
             {3, true, {"n1", "n2", "n3", "n4", "n5"}}}) {
        roster.setSort(c.sort);
        // refresh takes both by reference and may rewrite them; without aliases there is nothing
        // to move here.
        int selected = -1;
        IdSet sources;
        const auto rows = roster.refresh(takes, selected, sources, c.integrated);
        EXPECT_EQ(ids(takes, rows.left), c.left) << "sort " << c.sort << (c.integrated ? " integrated" : "");
        EXPECT_EQ(ids(takes, rows.right), std::vector<std::string>{"r1"});
    }
}

TEST(UseToggle, EveryRefusalAndWhatIsStillAllowed) {
    const std::vector<core::CaptureRecord> takes{take("a", 0), take("b", 1), take("c", 1)};
    const std::vector<core::CaptureResolution> resolutions{usable(), usable(false, "Capture QC failed"), usable()};
    const std::span<const core::CaptureResolution> none;
    struct Case {
        const char* what;
        UseContext context;
        int index;
        const char* status;
    };
    // The first three cases also set the flag of the case after them, so the status shows which
    // check comes first: measurement before EQ update, EQ update before calculation, calculation
    // before a changed project. Reordering the checks would change these messages.
    const std::vector<Case> refusals{
        {"capture", {.captureActive = true, .applyPending = true, .loaded = true, .resolutions = resolutions}, 0,
         "Cannot use L1: measurement is running"},
        {"hand-over", {.applyPending = true, .busy = true, .loaded = true, .resolutions = resolutions}, 0,
         "Cannot use L1: EQ update is running"},
        {"inventory", {.busy = true, .projectChanged = true, .loaded = true, .resolutions = resolutions}, 0,
         "Cannot use L1: calculation is running"},
        {"epoch", {.projectChanged = true, .loaded = true, .resolutions = resolutions}, 0,
         "Cannot use L1: project changed; reopen Measurements"},
        {"not loaded", {.loaded = false, .resolutions = resolutions}, 0,
         "Cannot use L1: measurement data is not loaded"},
        {"ineligible", {.loaded = true, .resolutions = resolutions}, 1, "Cannot use R1: Capture QC failed"},
        {"no resolution", {.loaded = true, .resolutions = none}, 2, "Cannot use R2: measurement data is unavailable"},
    };
    TakeRoster roster(countingClock());
    roster.numberNewTakes(takes);
    const auto before = documentOf(roster);
    for (const auto& c : refusals) {
        const auto result = roster.toggleUse(takes, c.index, c.context);
        EXPECT_EQ(result.outcome, Outcome::Refused) << c.what;
        EXPECT_EQ(result.status, c.status) << c.what;
    }
    // Includes the event list, so a refused toggle may not leave an event behind either.
    EXPECT_EQ(documentOf(roster), before) << "a refusal changes nothing";

    const UseContext loaded{.loaded = true, .resolutions = resolutions};
    // 3 is one past the end of the list. Bad indices are ignored without a status, unlike
    // refusals, which explain themselves.
    EXPECT_EQ(roster.toggleUse(takes, 3, loaded).outcome, Outcome::Ignored);
    EXPECT_EQ(roster.toggleUse(takes, -1, loaded).outcome, Outcome::Ignored);

    // An average request in flight does not block a selection change.
    const UseContext averaging{.busy = true, .averageJob = true, .loaded = true, .resolutions = resolutions};
    EXPECT_EQ(roster.toggleUse(takes, 0, averaging).outcome, Outcome::Done);
    EXPECT_TRUE(roster.isIncluded("a"));

    // An included take that is not eligible can be excluded, not included again.
    roster.restore(tablesWith([](RosterTables& t) { t.events = {{"x", "b", "t", "include", "r", "s"}}; }), std::nullopt);
    // Eligibility is asked for when a take is to be included and not when it is taken out.
    // Otherwise a take that has become unusable could not be removed from the selection.
    EXPECT_EQ(roster.toggleUse(takes, 1, loaded).outcome, Outcome::Done);
    EXPECT_EQ(actionsOf(roster, "b").back(), "exclude:Explicit take selection");
    EXPECT_EQ(roster.toggleUse(takes, 1, loaded).status, "Cannot use R1: Capture QC failed");

    // The include toggle sets the state it shows, whatever it was.
    const auto snapshots = roster.editUndo().size();
    // "c" was not included, and the exclusion is still recorded: setUse writes an event and takes
    // a snapshot for each call, which explains the two events and the two added snapshots below.
    roster.setUse(takes, 2, false);
    roster.setUse(takes, 2, true);
    EXPECT_EQ(actionsOf(roster, "c"),
              (std::vector<std::string>{"exclude:Explicit take selection", "include:Explicit take selection"}));
    EXPECT_EQ(roster.editUndo().size(), snapshots + 2);

    roster.deleteTake(takes, 0, {});
    EXPECT_EQ(roster.toggleUse(takes, 0, loaded).outcome, Outcome::Ignored) << "deleted takes are not toggled";
}

TEST(DefaultSelection, CurrentEqSourcesStartIncludedOnce) {
    const std::vector<core::CaptureRecord> takes{take("a", 0), take("b", 1), take("c", 1)};
    TakeRoster roster(countingClock());
    // Returns how many takes were newly included. The second call finds both already decided and
    // adds no event, so repeating it is harmless.
    EXPECT_EQ(roster.seedDefaultSelection(takes, {"a", "b"}), 2);
    EXPECT_EQ(roster.seedDefaultSelection(takes, {"a", "b"}), 0);
    EXPECT_EQ(actionsOf(roster, "a"),
              std::vector<std::string>{"include:Default from current EQ sources; not a user attestation"});
    EXPECT_EQ(roster.tables().events.front().source, "Tavuno default selection");
}

// Two records of one physical take; the later one is canonical, so the earlier
// one becomes the alias and its state passes over.
TEST(Aliases, StateMovesToTheCanonicalRecordAndASecondRunChangesNothing) {
    // Records made here share the raw recording, captureId and start time and differ in their own
    // id, which marks them as one physical take. "other" comes from plain take() and stays apart.
    auto record = [](const std::string& id, const std::string& captureId) {
        auto r = take(id, 0);
        r.artifacts.raw_recording = "captures/x/left-raw.wav";
        r.provenance = core::CaptureProvenance{};
        r.provenance->captureId = captureId;
        r.provenance->startedUtc = "2024-05-01T10:00:00Z";
        return r;
    };
    const std::vector<core::CaptureRecord> takes{record("old", "cap"), take("other", 0), record("cap", "cap")};
    TakeRoster roster(countingClock());
    RosterTables stored;
    stored.ordinals = {{"old", 4}};
    stored.titles = {{"old", "First seat"}};
    stored.hidden = {"old"};
    stored.deleted = {};
    stored.events = {{"x", "old", "t", "include", "r", "s"}};
    roster.restore(stored, std::nullopt);

    // Index 0 is the alias "old". refresh has to move the selection to index 2, where its
    // canonical record stands, or it would point at a take that has no row.
    int selected = 0;
    IdSet sources{"old"};
    const auto rows = roster.refresh(takes, selected, sources, false);
    const auto afterFirst = documentOf(roster);

    EXPECT_EQ(roster.aliasIds(), IdSet{"old"});
    EXPECT_EQ(selected, 2);
    // The canonical id is added and the alias stays, so a lookup under either id still finds the
    // source.
    EXPECT_EQ(sources, (IdSet{"cap", "old"}));
    EXPECT_EQ(roster.tables().hidden, IdSet{"cap"});
    EXPECT_EQ(roster.tables().titles.at("cap"), "First seat");
    EXPECT_EQ(roster.tables().ordinals.at("cap"), 4);
    // "cap" takes over number 4, and the next take of that ear gets 4 + 1 = 5.
    EXPECT_EQ(roster.tables().ordinals.at("other"), 5) << "the alias neither gets nor counts a number";
    // Inclusion moves through events: the alias is excluded and the canonical record included, so
    // the take is not counted twice.
    EXPECT_EQ(actionsOf(roster, "old").back(), "exclude:Alias of same physical take");
    EXPECT_EQ(actionsOf(roster, "cap"), std::vector<std::string>{"include:Existing selection of same physical take"});
    EXPECT_EQ(ids(takes, rows.left), (std::vector<std::string>{"cap", "other"}));

    // Uses the selection and sources the first run left behind. An unchanged document shows that
    // no second pair of events is written, which matters because refresh may run often.
    roster.refresh(takes, selected, sources, false);
    EXPECT_EQ(documentOf(roster), afterFirst);

    // A deletion on either record deletes both.
    roster.restore(tablesWith([](RosterTables& t) { t.deleted = {"cap"}; }), std::nullopt);
    // Only "cap" is marked as deleted in the stored tables. Passing the mark on to "old" keeps the
    // other record from bringing the deleted take back.
    roster.reconcileAliases(takes, selected, sources);
    EXPECT_EQ(roster.tables().deleted, (IdSet{"cap", "old"}));
}

}  // namespace
}  // namespace velmora::app::takereview::test
