// Every interface document through its own writer and its own reader: text
// outside the Basic Multilingual Plane comes back as it went in (the framework
// writes it as an escaped surrogate pair), a lone surrogate reads as U+FFFD, an
// array where an object belongs is never taken for one, and an element of the
// wrong type reads as its document says or is refused with its sentence.
#include "app/project/JsonText.h"
#include "app/project/JsonTextReader.h"
#include "app/project/TavunoDocument.h"
#include "app/qmx/QmxCalibrationDocument.h"
#include "app/takereview/RosterDocument.h"
#include "app/workflow/TargetEncoding.h"
#include "core/files/FileReplacement.h"

#include "RecoveryFixture.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmora::app {
namespace {

using namespace testing;

// The last four bytes are U+1F3A7. UTF-16 splits it as 0xF3A7 = (0x3C << 10) | 0x3A7, which gives
// the pair D83C DFA7 that the rows below look for in the written files.
const std::string headphones = "HD 600 \xf0\x9f\x8e\xa7";  // "HD 600 🎧"
const std::string replacement = "\xef\xbf\xbd";            // U+FFFD

// A document's text with one piece replaced; the piece must be there.
std::string edited(const std::string& text, const std::string& from, const std::string& to) {
    // Only the first occurrence is replaced, so a caller has to pass a piece long enough to hit
    // the place it means.
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    // A missing piece has already failed the test above; the unchanged text is returned so that
    // the row still runs and the remaining rows are still checked.
    return at == std::string::npos ? text : std::string(text).replace(at, from.size(), to);
}

// An edit of a document's text: one piece replaced, or the whole made an array.
using Edit = std::function<std::string(std::string)>;

// Both strings are captured by value because callers pass temporaries built from concatenations,
// and the edit runs long after those are gone.
Edit replacing(const std::string& from, const std::string& to) {
    return [from, to](const std::string& text) { return edited(text, from, to); };
}

// The result is still valid JSON, so what is tested is the reader's check of the root's type and
// not its parser.
std::string inArray(const std::string& text) { return "[" + text + "]"; }

// What a read gives back, or "refused: " and the sentence it was refused with.
std::string outcome(const std::function<std::string()>& read) {
    // Turning an exception into text lets one string comparison serve both kinds of row, those
    // that read and those that are refused. A row that expects a value and gets a refusal then
    // shows the sentence in its failure message.
    try {
        return read();
    } catch (const std::exception& e) {
        return std::string("refused: ") + e.what();
    }
}

// One case of the table. The read is stored as a function, so building the table touches no file;
// the first two fields serve only to name the case when it fails.
struct Row {
    const char* document;
    const char* what;
    std::function<std::string()> read;
    std::string expected;
};

// Each helper writes a document with the real writer, optionally edits the bytes on disk, and
// reads them with the real reader. Writing and editing happen outside outcome(), so only what the
// reader or the value function throws can count as a refusal.
class DocumentRoundTrip : public ::testing::Test {
protected:
    fs::path at(const std::string& name) const { return scratch.path() / name; }

    // ---- the recovery snapshot

    // A whole workspace whose texts carry the headphone name, written by the autosave's writer.
    juce::File writtenSnapshot(const std::string& name) {
        RecoverySnapshot s = fullSnapshot(fileAt(at(name)));
        s.captureHeadphone = headphones;
        s.session.provenance.headphone_identity = headphones;
        s.target->name = headphones;
        s.session.priorProfile->name = headphones;
        // The record is copied, changed and put behind a new pointer, so anything else that holds
        // the fixture's record keeps seeing the old one.
        auto stored = *s.session.captures[0].stored;
        stored.reseat_id = headphones;
        s.session.captures[0].stored = std::make_shared<core::CaptureRecord>(stored);
        // The name goes into this JSON as plain UTF-8 bytes, not as an escape, so the snapshot's
        // writer has to produce the escaped form itself.
        s.roster = readJsonText(R"({"version": 2, "titles": [{"id": "L1", "title": ")" + headphones + R"("}]})").value;
        EXPECT_EQ(writeRecoverySnapshot(s), "");
        return s.folder;
    }

    // Reads one value out of a snapshot that was written, and perhaps edited, just before. The
    // counter gives every call a folder root of its own, so no row sees another row's snapshot.
    std::string recovered(const Edit& edit, const std::function<std::string(const RecoveredWorkspace&)>& value) {
        const juce::File folder = writtenSnapshot("recovery-" + std::to_string(++count));
        const fs::path file = pathOf(folder) / "recovery.json";
        // A default-constructed Edit tests false, which is how a row asks for the file exactly as
        // the writer left it.
        if (edit) writeBytes(file, edit(readBytes(file)));
        return outcome([&] { return value(readRecoverySnapshot(folder)); });
    }

    // ---- the archive manifest

    // A project folder of one file with the given name, packed and unpacked again.
    std::string unpackedName(const std::string& fileName, const Edit& manifest = {}) {
        const fs::path folder = at("project-" + std::to_string(++count));
        writeBytes(folder / fileName, "bytes");
        // The counter is not raised again here, so folder and archive carry the same number.
        const fs::path archive = at("project-" + std::to_string(count) + ".vltavuno");
        TavunoDocument::save(fileAt(folder), fileAt(archive));
        if (manifest) {
            // The manifest is an entry inside the zip, so an edit means taking the archive apart,
            // changing that one entry and writing all of them back. The packed file's own bytes
            // stay as they were.
            auto entries = zipEntries(archive);
            for (auto& [name, bytes] : entries)
                if (name == "tavuno.json") bytes = manifest(bytes);
            writeZip(archive, entries);
        }
        return outcome([&] {
            const fs::path unpacked = pathOf(TavunoDocument::unpack(fileAt(archive), fileAt(at("Workspaces"))));
            const auto tree = treeOf(unpacked);
            // The name counts only if exactly one file came out and its content survived. Anything
            // else gives "?", which no row expects, so a stray or damaged file fails the row.
            return tree.size() == 1 && tree.begin()->second == "bytes" ? tree.begin()->first : std::string("?");
        });
    }

    // ---- the target editor's targets

    // "target-editor.json" as the window writes it, read back as the window reads it.
    std::string target(const Edit& edit,
                       const std::function<std::string(const std::optional<core::TargetDefinition>&)>& value) {
        core::TargetDefinition t = referenceTarget();
        t.name = headphones;
        // The raw pointer needs no delete: the object is reference counted, and the juce::var made
        // from it below takes over its ownership.
        auto* document = new juce::DynamicObject();
        document->setProperty("target", packTarget(t));
        const fs::path file = at("target-editor-" + std::to_string(++count) + ".json");
        // A failed write is reported here as a failure of its own, since it lies outside outcome()
        // and must not pass for a refusal by the reader.
        EXPECT_NO_THROW(core::replaceFile(file, jsonDocumentText(juce::var(document))));
        if (edit) writeBytes(file, edit(readBytes(file)));
        // An absent or unusable target arrives as an empty optional and not as an exception, so
        // the value function has to handle both cases.
        return outcome([&] { return value(unpackTarget(readJsonFile(fileAt(file)).value["target"])); });
    }

    // ---- the take roster

    // "measurement-roster.json" through its writer and reader into the roster model.
    std::string roster(const std::string& state, const std::function<std::string(const takereview::RosterTables&)>& value) {
        const juce::File file = fileAt(at("roster-" + std::to_string(++count) + ".json"));
        EXPECT_TRUE(takereview::writeRosterDocumentFile(file, readJsonText(state).value));
        return outcome([&] {
            const auto read = takereview::readRosterDocumentFile(file);
            // Reader and model report failure through a returned kind, not by throwing, so their
            // sentences appear without "refused: ". The "unread: " prefix tells a file that could
            // not be read from a state the model would not restore.
            if (read.kind != takereview::RosterRead::Kind::Read) return "unread: " + read.reason;
            takereview::TakeRoster model(takereview::RosterClock::system());
            const auto restored = takereview::restoreRoster(model, read.state);
            if (restored.kind != takereview::RosterRestore::Kind::Restored) return restored.sentence();
            return value(model.tables());
        });
    }

    // ---- the QMX document

    std::string qmx(const Edit& edit, const std::function<std::string(const QmxCalibrationDocument&)>& value) {
        // The headphone name sits in the header line of the calibration text as well as in the
        // tile text set below, so the saved document holds it at least twice and edits must say
        // which one they mean.
        const std::string text = "* Product ID: 7001 " + headphones + "\n20 0.5\n1000 0\n20000 -1.5\n";
        QmxCalibrationDocument document;
        document.setup = 3;
        document.leftId = utf8(headphones);
        document.left = core::MicrophoneCalibration::parse(text, "QMX-7001_L.txt");
        const fs::path folder = at("qmx-" + std::to_string(++count));
        fs::create_directories(folder);
        document.save(fileAt(folder));
        const fs::path file = folder / QmxCalibrationDocument::fileName;
        if (edit) writeBytes(file, edit(readBytes(file)));
        return outcome([&] { return value(*QmxCalibrationDocument::read(fileAt(folder))); });
    }

    TempFolder scratch;
    // Raised before each use; it keeps the paths apart, as all rows of a test share one scratch
    // folder.
    int count = 0;
};

TEST_F(DocumentRoundTrip, EveryDocumentGivesBackWhatWentInOrItsRefusal) {
    const auto headphone = [](const RecoveredWorkspace& r) { return r.captureHeadphone; };
    // The doubled backslash makes this the six characters of a JSON escape, as they stand in the
    // file, and not an encoded character.
    const std::string lone = "\\ud83c";  // the first half of the pair alone
    const std::string pair = "\\ud83c\\udfa7";
    const std::string unsupported = "refused: Unsupported recovery snapshot.";
    const std::string unsupportedProject = "refused: Unsupported Tavuno project version.";
    // Ends inside the open title string. Each row adds the title and then closes the string, the
    // object, the list and the document.
    const std::string titleOfL1 = R"({"version": 2, "titles": [{"id": "L1", "title": ")";
    // Joins the titles as "id=title;", so an entry with neither reads as "=;". That is what the
    // array in the roster's list comes to: it is kept as an empty entry, where the manifest
    // refuses one.
    const auto titles = [](const takereview::RosterTables& t) {
        std::string out;
        for (const auto& [id, title] : t.titles) out += id + "=" + title + ";";
        return out;
    };
    const auto nameOf = [](const std::optional<core::TargetDefinition>& t) { return t ? t->name : "none"; };

    // The lambdas hold references to the locals above, which is sound because the rows run before
    // this function returns. The oversized numbers are chosen to look valid once cut to 32 bits:
    // 4294967298 is 2^32 + 2 and would become the original count 2, and 4294967297 would become 1.
    // Only a check on the full value can refuse them.
    const std::vector<Row> rows{
        // The recovery snapshot, its embedded documents included.
        {"recovery", "text beyond the BMP", [&] { return recovered({}, headphone); }, headphones},
        {"recovery", "and in every other place",
         [&] {
             // All five places are joined into one string, so a failure shows at once which of
             // them lost the character.
             return recovered({}, [](const RecoveredWorkspace& r) {
                 return r.session.provenance.headphone_identity + "|" + r.target->name + "|" +
                        r.session.priorProfile->name + "|" + r.session.captures[0].stored->reseat_id + "|" +
                        r.roster["titles"][0]["title"].toString().toStdString();
             });
         },
         headphones + "|" + headphones + "|" + headphones + "|" + headphones + "|" + headphones},
        {"recovery", "a lone surrogate", [&] { return recovered(replacing(pair + "\"", lone + "\""), headphone); },
         "HD 600 " + replacement},
        {"recovery", "an array for the target",
         [&] {
             // The old object's body moves under a name of its own, which keeps the braces
             // balanced and the JSON valid while "target" itself becomes an array.
             return recovered(replacing("\"target\": {", "\"target\": [], \"unused\": {"),
                              [](const RecoveredWorkspace& r) { return r.target ? "a target" : "no target"; });
         },
         "no target"},
        {"recovery", "an array for the mapping",
         [&] {
             return recovered(replacing("\"mapping\": {", "\"mapping\": [], \"unused\": {"),
                              [](const RecoveredWorkspace& r) { return r.session.provenance.mapping ? "mapped" : "none"; });
         },
         "none"},
        {"recovery", "an array for the whole snapshot",
         [&] { return recovered(inArray, headphone); }, unsupported},
        {"recovery", "a count beyond 32 bits", [&] { return recovered(replacing("\"leftAttempts\": 2", "\"leftAttempts\": 4294967298"), headphone); },
         unsupported},
        {"recovery", "a version that would wrap to 1",
         [&] { return recovered(replacing("\"version\": 1", "\"version\": 4294967297"), headphone); }, unsupported},
        {"recovery", "a number where a text belongs",
         [&] { return recovered(replacing("\"captureHeadphone\": \"HD 600 " + pair + "\"", "\"captureHeadphone\": 600"), headphone); },
         "600"},

        // The archive manifest's paths.
        {"manifest", "a file name beyond the BMP", [&] { return unpackedName(headphones + ".txt"); }, headphones + ".txt"},
        {"manifest", "a lone surrogate in a path",
         [&] { return unpackedName("a.txt", replacing("a.txt", lone + ".txt")); },
         replacement + ".txt"},
        {"manifest", "an array for an element",
         [&] {
             // The array goes in front of the valid entry, which stays in the list: one bad
             // element refuses the whole archive instead of being skipped.
             return unpackedName("a.txt", replacing("\"files\": [", "\"files\": [[], "));
         },
         "refused: Invalid project entry."},
        {"manifest", "an array for the manifest",
         [&] { return unpackedName("a.txt", inArray); }, unsupportedProject},
        {"manifest", "a text for the size",
         [&] {
             // 5 is the length of "bytes", the content of the packed file. The same number given
             // as text is accepted.
             return unpackedName("a.txt", replacing("\"size\": 5", "\"size\": \"5\""));
         },
         "a.txt"},

        // The target editor's targets.
        {"target editor", "a name beyond the BMP", [&] { return target({}, nameOf); }, headphones},
        {"target editor", "a lone surrogate",
         [&] { return target(replacing(pair, lone), nameOf); },
         "HD 600 " + replacement},
        {"target editor", "an array for the target",
         [&] { return target(replacing("\"target\": {", "\"target\": [], \"x\": {"), nameOf); },
         "none"},
        {"target editor", "a kind beyond 32 bits",
         [&] { return target(replacing("\"kind\": 1", "\"kind\": 4294967297"), nameOf); },
         "refused: Target value is out of range: kind"},

        // The take roster.
        {"roster", "a title beyond the BMP", [&] { return roster(titleOfL1 + headphones + "\"}]}", titles); },
         "L1=" + headphones + ";"},
        {"roster", "a lone surrogate", [&] { return roster(titleOfL1 + "HD 600 " + lone + "\"}]}", titles); },
         "L1=HD 600 " + replacement + ";"},
        {"roster", "an array for an entry",
         [&] { return roster(R"({"version": 2, "titles": [[], {"id": "L1", "title": "kept"}]})", titles); },
         "=;L1=kept;"},
        {"roster", "a null time, the rest kept",
         [&] {
             // The literal runs over two lines; the break falls between two members, where JSON
             // allows white space.
             return roster(titleOfL1 + R"(kept"}], "selection": [{"event": "e", "id": "L1", "time": null,
                 "action": "include", "reason": "r", "source": "s"}]})",
                           [&](const takereview::RosterTables& t) {
                               // The null time reads as an empty text, so nothing stands between
                               // ";" and "|" in the expected string. Were the event dropped, at(0)
                               // would throw and the row would show a refusal.
                               return titles(t) + t.events.at(0).timestamp_utc + "|" + t.events.at(0).action;
                           });
         },
         "L1=kept;|include"},
        {"roster", "an array for the whole list",
         [&] { return roster("[" + titleOfL1 + "x\"}]}]", titles); },
         "Saved take list not restored: it is not a version 1 or 2 take list. The take list is unchanged."},

        // The QMX document: the calibration text must still match its digest.
        {"QMX", "texts beyond the BMP",
         [&] {
             // Only the first line of the calibration text is compared, as that is the one with
             // the name; a changed text would already have failed its digest during the read.
             return qmx({}, [](const QmxCalibrationDocument& d) {
                 return d.leftId.toStdString() + "|" + d.left->text.substr(0, d.left->text.find('\n'));
             });
         },
         headphones + "|* Product ID: 7001 " + headphones},
        {"QMX", "a lone surrogate in a tile text",
         [&] {
             // The key is part of the piece so that the edit hits the tile text and leaves the
             // calibration text, and with it the digest, alone.
             return qmx(replacing("\"left_id\": \"HD 600 " + pair, "\"left_id\": \"HD 600 " + lone),
                        [](const QmxCalibrationDocument& d) { return d.leftId.toStdString(); });
         },
         "HD 600 " + replacement},
        {"QMX", "a lone surrogate in a calibration text",
         [&] { return qmx(replacing("7001 HD 600 " + pair, "7001 HD 600 " + lone), [](const QmxCalibrationDocument&) { return "read"; }); },
         "refused: Calibration attachment checksum mismatch."},
        {"QMX", "an array for an entry",
         [&] { return qmx(replacing("\"left\": {", "\"left\": [], \"x\": {"), [](const QmxCalibrationDocument&) { return "read"; }); },
         "refused: Invalid calibration attachment."},
        {"QMX", "an array for the document",
         [&] { return qmx(inArray, [](const QmxCalibrationDocument&) { return "read"; }); }, "refused: Invalid QMX calibration attachment."},
        {"QMX", "a setup that would wrap to 3",
         [&] {
             // 4294967299 is 2^32 + 3, so cutting it to 32 bits would give back the valid setup 3.
             return qmx(replacing("\"setup\": 3", "\"setup\": 4294967299"),
                        [](const QmxCalibrationDocument& d) { return std::to_string(d.setup); });
         },
         "refused: Invalid QMX setup."},
        {"QMX", "a setup beyond 64 bits",
         [&] {
             // 18446744073709551618 is 2^64 + 2, which no 64-bit integer can hold. The expected
             // sentence is the one for the document as a whole, not the one for the setup.
             return qmx(replacing("\"setup\": 3", "\"setup\": 18446744073709551618"),
                        [](const QmxCalibrationDocument& d) { return std::to_string(d.setup); });
         },
         "refused: Invalid QMX calibration attachment."},
        {"QMX", "a text for the setup",
         [&] {
             // Digits in a text are read as the number, so this is no refusal, unlike the two
             // oversized numbers before it.
             return qmx(replacing("\"setup\": 3", "\"setup\": \"3\""),
                        [](const QmxCalibrationDocument& d) { return std::to_string(d.setup); });
         },
         "3"},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so one run reports every failing row by
    // document and case.
    for (const Row& row : rows) EXPECT_EQ(row.read(), row.expected) << row.document << ": " << row.what;
}

}  // namespace
}  // namespace velmora::app
