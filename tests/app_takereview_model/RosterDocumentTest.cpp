/*
 * Pins the saved form of a take list: the exact JSON text a roster is written as, which texts the
 * reader turns down, and what a restore makes of old, damaged or oversized input. Text passes
 * through readRosterDocumentText into a juce::var state, and restoreRoster puts that state into a
 * TakeRoster. documentOf turns a roster back into text, so whole documents can be compared before
 * and after a step. Reading and restoring fail separately: valid JSON can be read and still be
 * refused as a take list. The file functions run in temporary folders with random names.
 */
#include "RosterTestSupport.h"

#include "app/project/BoundedDocument.h"
#include "app/project/JsonTextReader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <variant>
#include <vector>

namespace velmora::app::takereview::test {
namespace {

// Puts CRLF between lines and none after the last, matching a document that ends at its closing
// brace. The separator depends on text being non-empty, so an empty first line would leave no
// trace in the result.
std::string crlf(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines)
        text += (text.empty() ? "" : "\r\n") + std::string(line);
    return text;
}

// For texts that are valid JSON, whether or not they are a take list. A failed read is reported
// with its reason but does not stop here: the state is still handed to restoreRoster, whose result
// the caller checks.
RosterRestore restoreText(TakeRoster& roster, const std::string& text) {
    const auto read = readRosterDocumentText(text);
    EXPECT_EQ(read.kind, RosterRead::Kind::Read) << read.reason;
    return restoreRoster(roster, read.state);
}

// The key order, the layout and the number form JUCE writes, spelled out by hand.
TEST(RosterDocument, WritesJucesMultiLineFormWithCrlf) {
    const std::vector<core::CaptureRecord> takes{take("a", 0)};
    TakeRoster roster(countingClock());
    roster.numberNewTakes(takes);
    roster.seedDefaultSelection(takes, {"a"});
    roster.rename(takes, 0, "Snug");
    // The rename above pushed a snapshot, which would fill "editUndo". Passing an engaged but
    // empty vector replaces that stack, whereas a document without the key leaves the stack as it
    // is.
    roster.restore(roster.tables(), std::vector<RosterTables>{});  // an empty list-edit undo stack
    // Empty lists stay on one line while filled ones are spread out, and "e1" is the id of the
    // first event the roster records.
    const auto expected = crlf({
        "{",
        "  \"version\": 2,",
        "  \"ordinals\": [",
        "    {",
        "      \"id\": \"a\",",
        "      \"number\": 1",
        "    }",
        "  ],",
        "  \"hidden\": [],",
        "  \"titles\": [",
        "    {",
        "      \"id\": \"a\",",
        "      \"title\": \"Snug\"",
        "    }",
        "  ],",
        "  \"sort\": 1,",
        "  \"undoBatches\": [],",
        "  \"editUndo\": [],",
        "  \"deleted\": [],",
        "  \"undo\": [],",
        "  \"selection\": [",
        "    {",
        "      \"event\": \"e1\",",
        "      \"id\": \"a\",",
        "      \"time\": \"2024-05-01T12:34:56Z\",",
        "      \"action\": \"include\",",
        "      \"reason\": \"Default from current EQ sources; not a user attestation\",",
        "      \"source\": \"Tavuno default selection\"",
        "    }",
        "  ]",
        "}",
    });
    EXPECT_EQ(documentOf(roster), expected);
}

// Fills the tables that reach the document: inclusions, a hidden take, titles, a single deletion,
// a batch deletion and a sort other than the default. A table that was lost or reordered on the
// way would change the bytes.
class RosterRoundTrip : public ::testing::Test {
protected:
    // Titles and ids that JSON must escape: non-ASCII, outside the BMP, control characters.
    void SetUp() override {
        takes = {take("a", 0), take("b\xc3\xa9", 0, "t2"), take("c", 1), take("d", 1, "t4"), take("e", 0, "t5")};
        roster.numberNewTakes(takes);
        // Kept as a named vector because the context refers to it through a span and does not own
        // it.
        const std::vector<core::CaptureResolution> ok(takes.size(), usable());
        const UseContext context{.loaded = true, .resolutions = ok};
        roster.toggleUse(takes, 0, context);
        roster.toggleUse(takes, 2, context);
        // Hiding has to come before the deletion of the same take below, since toggleShown does
        // nothing for a deleted take.
        roster.toggleShown(takes, 3);
        // The literals are split after \x9f and \xa7 because a hex escape takes in every hex digit
        // that follows: "\x9fe" would be read as one oversized character, and so would "\xa7B".
        roster.rename(takes, 0, "Gr\xc3\xb6\xc3\x9f" "e \xe2\x80\x94 A\xf0\x9f\x8e\xa7" "B");
        roster.rename(takes, 1, "tab\there \"quoted\" back\\slash / \a\b\f\r\n \x01\x1f\x7f end");
        // An empty title is stored as an entry of its own, which differs from having no title, so
        // it has to survive the round trip too.
        roster.rename(takes, 2, "");
        roster.deleteTake(takes, 3, {});
        roster.tickOnly("e");
        roster.deleteTicked();
        roster.setSort(3);
    }

    std::vector<core::CaptureRecord> takes;
    TakeRoster roster{countingClock()};
};

TEST_F(RosterRoundTrip, WriteReadWriteIsByteIdentical) {
    const auto first = documentOf(roster);
    // The first line feed must belong to the first CRLF. A document without line breaks fails as
    // well, because npos + 1 wraps to 0 and does not equal npos.
    EXPECT_EQ(first.find('\n'), first.find("\r\n") + 1);
    EXPECT_EQ(std::regex_search(first, std::regex("[^\r]\n")), false) << "every line ends in CRLF";

    TakeRoster again(countingClock());
    ASSERT_EQ(restoreText(again, first).kind, RosterRestore::Kind::Restored);
    // Restoring must add nothing of its own. One extra event or a fresh id would already show up
    // as a difference here.
    EXPECT_EQ(documentOf(again), first);
    EXPECT_EQ(again.displayName(takes, 0), roster.displayName(takes, 0));
    EXPECT_EQ(again.tables().titles, roster.tables().titles);
    EXPECT_EQ(again.editUndo().size(), roster.editUndo().size());

    // Through a file, as the project stores it.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("velmora-roster-" + juce::Uuid().toString().toStdString());
    std::filesystem::create_directories(folder);
    const juce::File file((folder / rosterFileName).string());
    ASSERT_TRUE(writeRosterDocumentFile(file, rosterState(roster)));
    const auto read = readRosterDocumentFile(file);
    ASSERT_EQ(read.kind, RosterRead::Kind::Read);
    TakeRoster fromFile(countingClock());
    ASSERT_EQ(restoreRoster(fromFile, read.state).kind, RosterRestore::Kind::Restored);
    EXPECT_EQ(documentOf(fromFile), first);
    EXPECT_EQ(file.loadFileAsString().toStdString(), first);
    std::filesystem::remove_all(folder);
}

// JUCE writes a character outside the BMP as an escaped surrogate pair and its
// own parser reads the pair back as two broken characters; the reader joins it.
TEST_F(RosterRoundTrip, TitlesOutsideTheBmpSurviveJucesSurrogatePairs) {
    const auto text = documentOf(roster);
    // U+1F3A7 less 0x10000 is 0xF3A7; its upper bits 0x3C give d83c and its lower ten bits 0x3A7
    // give dfa7.
    ASSERT_NE(text.find("A\\ud83c\\udfa7B"), std::string::npos);
    const auto viaReader = readRosterDocumentText(text);
    // The part after the last space is the letter A, the headphone character and the letter B.
    // Joined properly it counts 3 characters; two separate halves would make it 4.
    EXPECT_EQ(viaReader.state["titles"][0]["title"].toString().fromLastOccurrenceOf(" ", false, false).length(), 3);

    // In a raw string the backslashes reach the reader as JSON escapes. A high or low half without
    // its partner becomes U+FFFD, the bytes EF BF BD, and the text around it is kept.
    const auto lone = app::readJsonText(R"(["x\ud800y", "\udc00"])");
    ASSERT_TRUE(lone.ok);
    EXPECT_EQ(lone.value[0].toString().toStdString(), "x\xef\xbf\xbdy");
    EXPECT_EQ(lone.value[1].toString().toStdString(), "\xef\xbf\xbd");
}

TEST(RosterRestore, VersionOneAndTheToleratedCases) {
    const std::vector<core::CaptureRecord> takes{take("a", 0)};
    TakeRoster roster(countingClock());
    roster.rename(takes, 0, "kept");
    ASSERT_EQ(roster.editUndo().size(), 1u);
    const auto result = restoreText(roster, R"({"version": 1,
        "ordinals": [{"id": "z", "number": 0}, {"id": "n", "number": -3}, {"id": "m"}, {"id": "d", "number": 2.9},
                     {"number": 4}],
        "hidden": ["x"], "deleted": ["q"], "undo": [{"id": "q"}],
        "selection": [{"id": "q", "action": "include"}], "unknown": {"ignored": [1]}})");
    ASSERT_EQ(result.kind, RosterRestore::Kind::Restored);
    EXPECT_TRUE(result.sentence().empty());
    const auto& t = roster.tables();
    // Entries whose number is below 1 are dropped, which removes "z" (0), "n" (-3) and "m"
    // (missing, so 0). 2.9 is cut to 2, and the entry without an id is kept under the empty id.
    EXPECT_EQ(t.ordinals, (std::map<std::string, int>{{"", 4}, {"d", 2}}));
    EXPECT_EQ(t.hidden, IdSet{"x"});
    // The title "kept" was set before the restore. A missing key reads as an empty table and
    // replaces what the roster held.
    EXPECT_TRUE(t.titles.empty());
    EXPECT_EQ(t.sort, 1) << "a missing sort is Chronological";
    EXPECT_FALSE(t.deleteUndo.at(0).included);
    EXPECT_EQ(roster.editUndo().size(), 1u) << "no \"editUndo\": the page's stack stays";
    // "q" is stored as both deleted and included. The restore keeps the stored event and appends
    // an exclusion, so a deleted take does not stay in use.
    EXPECT_EQ(actionsOf(roster, "q"),
              (std::vector<std::string>{"include:", "exclude:Restored deleted roster entry"}));
    EXPECT_EQ(t.events.at(0).event_id, "");

    // Values below 1 become 1, and 2 and 3 are kept. 4 gives 0, the state in which no sort mode is
    // selected and rows follow their take numbers.
    for (const auto& [sort, expected] : std::vector<std::pair<const char*, int>>{
             {"0", 1}, {"1", 1}, {"-7", 1}, {"2", 2}, {"3", 3}, {"4", 0}}) {
        ASSERT_EQ(restoreText(roster, std::string(R"({"version": 2, "sort": )") + sort + "}").kind,
                  RosterRestore::Kind::Restored);
        EXPECT_EQ(roster.tables().sort, expected) << "sort " << sort;
    }
    // A void state means that nothing was saved, which is reported apart from a state that was
    // refused.
    EXPECT_EQ(restoreRoster(roster, juce::var()).kind, RosterRestore::Kind::Absent);
}

TEST(RosterRestore, DeletedTakesAreExcludedOnceNotOnEveryRebuild) {
    TakeRoster roster(countingClock());
    ASSERT_EQ(restoreText(roster, R"({"version": 2, "deleted": ["a", "b"],
        "selection": [{"event": "1", "id": "a", "time": "t", "action": "include", "reason": "r", "source": "s"},
                      {"event": "2", "id": "b", "time": "t", "action": "exclude", "reason": "r", "source": "s"}]})")
                  .kind,
              RosterRestore::Kind::Restored);
    // Two events are stored. "a" was included and gains an exclusion, while "b" already ends in
    // one, which makes 2 + 1 = 3.
    EXPECT_EQ(roster.tables().events.size(), 3u) << "only the included deleted take gets an exclusion";
    EXPECT_FALSE(roster.isIncluded("a"));
    // Each round saves the roster and restores it into itself. The appended exclusion is part of
    // the saved state, so "a" no longer counts as included and the number of events stays at 3.
    for (int rebuild = 0; rebuild < 3; ++rebuild)
        ASSERT_EQ(restoreRoster(roster, rosterState(roster)).kind, RosterRestore::Kind::Restored);
    EXPECT_EQ(roster.tables().events.size(), 3u);
}

TEST(RosterRestore, ReadsTheNewest32UndoStepsWithoutTheirOwnUndo) {
    // Builds 40 snapshots, oldest first, titled "0" to "39". Each carries an "editUndo" of its own
    // that is a string and not a list, which must not disturb the reading.
    std::string text = R"({"version": 2, "editUndo": [)";
    for (int n = 0; n < 40; ++n)
        text += std::string(n ? "," : "") + R"({"version": 2, "titles": [{"id": "a", "title": ")" +
                std::to_string(n) + R"("}], "editUndo": "never read"})";
    text += "]}";
    TakeRoster roster(countingClock());
    ASSERT_EQ(restoreText(roster, text).kind, RosterRestore::Kind::Restored);
    ASSERT_EQ(roster.editUndo().size(), 32u);
    // Of 40 snapshots the last 32 stay, so the oldest kept is 40 - 32 = 8. Undo then takes from
    // the back and brings "39" first.
    EXPECT_EQ(roster.editUndo().front().titles.at("a"), "8");
    EXPECT_EQ(roster.editUndo().back().titles.at("a"), "39");
    EXPECT_EQ(roster.undoEdit({}).outcome, Outcome::Done);
    EXPECT_EQ(roster.tables().titles.at("a"), "39");
}

TEST(RosterRestore, RefusedStatesLeaveTheRosterExactlyAsItWas) {
    const std::vector<core::CaptureRecord> takes{take("a", 0), take("b", 1)};
    TakeRoster roster(countingClock());
    roster.numberNewTakes(takes);
    roster.rename(takes, 0, "mine");
    roster.deleteTake(takes, 1, {});
    const auto before = documentOf(roster);

    // All six are valid JSON, so the refusal comes from the restore and not from the reader.
    // 4294967297 is 2^32 + 1, which would pass as version 1 if it were cut to 32 bits.
    for (const char* text : {"[]", R"("roster")", R"({"version": 3})", R"({"hidden": []})",
                             R"({"version": 4294967297})", R"({"version": null})"}) {
        const auto result = restoreText(roster, text);
        EXPECT_EQ(result.kind, RosterRestore::Kind::Refused) << text;
        EXPECT_EQ(result.sentence(),
                  "Saved take list not restored: it is not a version 1 or 2 take list. The take list is unchanged.")
            << text;
        // Compares the whole document, so a restore that changed one table before giving up would
        // be noticed.
        EXPECT_EQ(documentOf(roster), before) << text;
    }
}

// A damaged entry costs nothing but itself: keys that are not lists read as
// empty lists, elements of another type as empty texts, zero or false, and no
// number wraps; everything else of the take list is kept.
TEST(RosterRestore, WrongTypesReadAsEmptyZeroOrFalse) {
    const std::string text = R"({"version": "2",
        "ordinals": [{"id": "a", "number": "3"}, {"id": "b", "number": 1e999}, {"id": 7, "number": 2},
                     {"id": "c", "number": 4294967297}, "x"],
        "hidden": {"a": true},
        "titles": [{"id": "a", "title": 5}, {"id": "b", "title": null}, {"id": "c", "title": ["t"]}],
        "sort": 3000000000,
        "undoBatches": [1, 9999999999, "2", null, 2.7],
        "deleted": [null, "q"],
        "undo": [{"id": "q", "included": 1}, {"id": "r", "included": null}, []],
        "selection": [{"event": "e", "id": "a", "time": null, "action": "include", "reason": {}, "source": 3}],
        "editUndo": [[], {"version": 2, "deleted": "a", "titles": [{"id": "u", "title": "kept"}]}]})";
    const auto read = readRosterDocumentText(text);
    ASSERT_EQ(read.kind, RosterRead::Kind::Read) << read.reason;
    // Looks at the parsed tables before a roster takes them, because restoring adjusts some
    // values: a sort of 0 becomes 1, and batch counts are fitted to the undo stack.
    const auto parsed = parseRosterState(read.state);
    ASSERT_TRUE(std::holds_alternative<ParsedRoster>(parsed));
    const auto& t = std::get<ParsedRoster>(parsed).tables;
    // "3" is read as a number and the id 7 as text. The overflowing 1e999, the entry 4294967297
    // and the bare "x" end up without a usable number and are dropped; wrapping would have given
    // "c" the number 1.
    EXPECT_EQ(t.ordinals, (std::map<std::string, int>{{"a", 3}, {"7", 2}}));
    EXPECT_TRUE(t.hidden.empty());
    EXPECT_EQ(t.titles, (std::map<std::string, std::string>{{"a", "5"}, {"b", ""}, {"c", ""}}));
    EXPECT_EQ(t.sort, 0) << "a sort that does not fit reads as 0";
    // 9999999999 does not fit an int and becomes 0, as null does; "2" is read as 2 and 2.7 is cut
    // to 2. Unlike ordinals, zeros keep their place in this list.
    EXPECT_EQ(t.undoBatches, (std::vector<int>{1, 0, 2, 0, 2}));
    EXPECT_EQ(t.deleted, (IdSet{"", "q"}));
    ASSERT_EQ(t.deleteUndo.size(), 3u);
    EXPECT_TRUE(t.deleteUndo[0].included);
    EXPECT_FALSE(t.deleteUndo[1].included);
    EXPECT_EQ(t.deleteUndo[2].id, "");
    ASSERT_EQ(t.events.size(), 1u);
    const auto& event = t.events.front();
    EXPECT_EQ(std::vector<std::string>({event.event_id, event.capture_id, event.timestamp_utc, event.action,
                                        event.reason, event.source}),
              (std::vector<std::string>{"e", "a", "", "include", "", "3"}));
    // An optional, because a document without "editUndo" has to be told apart from one with an
    // empty list.
    const auto& editUndo = std::get<ParsedRoster>(parsed).editUndo;
    ASSERT_TRUE(editUndo.has_value());
    ASSERT_EQ(editUndo->size(), 1u) << "a step that is no take list would restore nothing";
    EXPECT_TRUE(editUndo->front().deleted.empty());
    EXPECT_EQ(editUndo->front().titles.at("u"), "kept");

    // The page takes all of it.
    TakeRoster roster(countingClock());
    ASSERT_EQ(restoreRoster(roster, read.state).kind, RosterRestore::Kind::Restored);
    EXPECT_TRUE(roster.isIncluded("a"));
    EXPECT_EQ(roster.tables().titles, t.titles);
    EXPECT_EQ(roster.tables().sort, 1) << "0 selects Chronological";
}

TEST(RosterRead, AbsentIsNotUnreadable) {
    struct Case {
        std::string text;
        const char* reason;
    };
    // Columns start at 1 and point at the first offending character: the object in the third case
    // is 14 characters long, a space follows, and "trailing" begins at 16. CRLF counts as one line
    // break. The bytes ED A0 BC encode a lone surrogate, which UTF-8 forbids. The two million open
    // brackets must be stopped by the depth limit before the missing closing ones matter.
    const std::vector<Case> cases{
        {"", "the file is not valid JSON at line 1, column 1"},
        {"{\r\n  \"version\": 2,\r\n  \xc3\xa9oops\r\n}", "the file is not valid JSON at line 3, column 3"},
        {"{\"version\": 2} trailing", "the file is not valid JSON at line 1, column 16"},
        {"[\"a\\u0000b\"]", "the file is not valid JSON at line 1, column 4"},
        {"[\"\xff\"]", "the file is not valid UTF-8 text"},
        {"[\"\xed\xa0\xbc\"]", "the file is not valid UTF-8 text"},
        {std::string(2'000'000, '['), "the file nests deeper than 64 levels"},
        {std::string(65, '[') + std::string(65, ']'), "the file nests deeper than 64 levels"},
    };
    for (const auto& c : cases) {
        const auto read = readRosterDocumentText(c.text);
        EXPECT_EQ(read.kind, RosterRead::Kind::Unreadable) << c.reason;
        EXPECT_EQ(read.reason, c.reason);
        EXPECT_EQ(read.sentence(), std::string("Saved take list not restored: ") + c.reason +
                                       ". The take list is unchanged.");
    }
    // Exactly 64 levels still pass, so the limit lies between this text and the 65 levels above.
    EXPECT_EQ(readRosterDocumentText(std::string(64, '[') + std::string(64, ']')).kind, RosterRead::Kind::Read);

    const auto folder = std::filesystem::temp_directory_path() /
                        ("velmora-roster-" + juce::Uuid().toString().toStdString());
    std::filesystem::create_directories(folder);
    const auto path = folder / rosterFileName;
    // Only the folder exists so far. A missing file is the normal start of a project and yields no
    // sentence to show.
    const auto absent = readRosterDocumentFile(juce::File(path.string()));
    EXPECT_EQ(absent.kind, RosterRead::Kind::Absent);
    EXPECT_TRUE(absent.sentence().empty());
    // The temporary stream closes at the end of this statement, so the file exists with one byte
    // when the next line stretches it to 8388609 bytes, one more than 8 MiB.
    std::ofstream(path).put('{');
    std::filesystem::resize_file(path, (std::uintmax_t{8} << 20) + 1);  // sparse: nothing is read
    const auto large = readRosterDocumentFile(juce::File(path.string()));
    // The size decides before the content does: parsing this file would have reported Unreadable.
    EXPECT_EQ(large.kind, RosterRead::Kind::Refused);
    EXPECT_EQ(large.reason, "the file is larger than 8 MiB");
    std::filesystem::remove_all(folder);
}

TEST(RosterClockTest, EventIdsAndUtcTimesInTheEnginesForm) {
    const auto clock = RosterClock::system();
    EXPECT_TRUE(std::regex_match(clock.uid(), std::regex("[0-9a-f]{32}")));
    EXPECT_TRUE(std::regex_match(clock.now(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)")));
    // Two calls on the same clock must differ, since these values serve as event ids.
    EXPECT_NE(clock.uid(), clock.uid());
}

// A take list whose list-edit snapshots pass the reader's 8 MiB keeps its
// newest snapshots and its whole state; one whose state alone passes it is
// not written at all.
class RosterDocumentBound : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(folder); }
    void TearDown() override { std::filesystem::remove_all(folder); }

    // Must be declared before the file below, whose initializer reads it; members are initialized
    // in the order of declaration.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("velmora-roster-bound-" + juce::Uuid().toString().toStdString());
    const juce::File file{(folder / rosterFileName).string()};
};

TEST_F(RosterDocumentBound, TheNewestSnapshotsAndTheWholeStateSurvive) {
    const TakeRoster roster = rosterWithHistory(2000, 32);
    const juce::var state = rosterState(roster);
    const auto snapshotBytes = rosterDocumentBytes(rosterSnapshotState(roster.tables())).size();
    // Makes sure the history really passes the bound. Otherwise nothing would have to give way and
    // the checks below would prove little.
    ASSERT_GT(rosterDocumentBytes(state).size(), app::maximumDocumentBytes);

    ASSERT_TRUE(writeRosterDocumentFile(file, state));
    EXPECT_EQ(state["editUndo"].size(), 32) << "the host's state is left as it is";
    const auto size = static_cast<std::size_t>(file.getSize());
    EXPECT_LE(size, app::maximumDocumentBytes);
    // Snapshots are dropped whole, so some room stays free. One inside the list is indented deeper
    // than the one measured above and takes somewhat more than snapshotBytes, hence a margin of
    // two.
    EXPECT_GT(size, app::maximumDocumentBytes - 2 * snapshotBytes) << "hardly more given way than needed";

    const auto read = readRosterDocumentFile(file);
    ASSERT_EQ(read.kind, RosterRead::Kind::Read) << read.reason;
    TakeRoster back(countingClock());
    ASSERT_EQ(restoreRoster(back, read.state).kind, RosterRestore::Kind::Restored);
    // The whole state (compared as text: a mismatch is not printed whole).
    EXPECT_TRUE(rosterDocumentBytes(rosterSnapshotState(back.tables())) ==
                rosterDocumentBytes(rosterSnapshotState(roster.tables())));
    EXPECT_EQ(back.tables().titles.at("step"), "now");
    std::vector<std::string> newest;
    // Snapshots are labelled 1 to 32, oldest first. If 10 survive, the run expected is 33 - 10 =
    // 23 up to 32, without gaps.
    for (int s = 33 - static_cast<int>(back.editUndo().size()); s <= 32; ++s)
        newest.push_back(std::to_string(s));
    EXPECT_LT(newest.size(), 32u);
    EXPECT_EQ(snapshotSteps(back), newest);
}

TEST_F(RosterDocumentBound, AStateLargerThanTheBoundAloneIsNotWritten) {
    ASSERT_TRUE(writeRosterDocumentFile(file, rosterState(rosterWithHistory(3, 2))));
    const auto before = file.loadFileAsString();

    // With no snapshots there is nothing to drop, so the bounded form has no value and the write
    // reports failure. The small document written first must still be there afterwards.
    const juce::var huge = rosterState(rosterWithHistory(40000, 0));
    EXPECT_FALSE(boundedRosterDocumentBytes(huge).has_value());
    EXPECT_FALSE(writeRosterDocumentFile(file, huge));
    EXPECT_EQ(file.loadFileAsString(), before);
}

}  // namespace
}  // namespace velmora::app::takereview::test
