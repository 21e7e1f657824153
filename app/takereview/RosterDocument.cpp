/*
 * Turns the roster's tables into a juce::var object and back, and moves that object to and from
 * JSON text and files. Writing runs through stateObject, which serves the whole state as well as
 * the snapshots nested in it. Reading runs through parseRosterState, which builds a complete
 * ParsedRoster before restoreRoster hands it to the roster, so a refusal leaves the roster as it
 * was. Both directions take their names from one key table. Reading a file checks just that it
 * holds JSON within the limits; whether the value is a roster state is decided later, in
 * parseRosterState.
 */
#include "app/takereview/RosterDocument.h"

#include "app/project/BoundedDocument.h"
#include "app/project/FilePaths.h"
#include "app/project/JsonText.h"
#include "app/project/JsonTextReader.h"
#include "core/files/FileReplacement.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace velmora::app::takereview {

namespace {

// The document's keys, pooled once: a juce::Identifier made from text looks the
// text up in JUCE's global string pool under a lock.
struct Keys {
    const juce::Identifier version{"version"}, ordinals{"ordinals"}, hidden{"hidden"}, titles{"titles"},
        sort{"sort"}, undoBatches{"undoBatches"}, editUndo{"editUndo"}, deleted{"deleted"}, undo{"undo"},
        selection{"selection"}, id{"id"}, number{"number"}, title{"title"}, included{"included"}, event{"event"},
        time{"time"}, action{"action"}, reason{"reason"}, source{"source"};
};

// Built on the first call, which C++ guards against concurrent callers, and shared read-only
// afterwards.
const Keys& keys() {
    static const Keys k;
    return k;
}

// The take list's own bounds: 8 MiB, as every document, and a shallow nesting.
const JsonTextLimits rosterLimits{maximumDocumentBytes, 64};

// ---- Writing

juce::String text(const std::string& utf8) {
    // JUCE's plain char constructor expects ASCII, so titles with other characters have to come in
    // through fromUTF8.
    return juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()));
}

template <typename Fill>
juce::var object(Fill fill) {
    // The var takes its reference before `fill` runs, so the object is released even if `fill`
    // throws.
    auto* o = new juce::DynamicObject();
    juce::var result(o);
    fill(*o);
    return result;
}

template <typename Range, typename Convert>
juce::var list(const Range& range, Convert convert) {
    juce::Array<juce::var> items;
    items.ensureStorageAllocated(static_cast<int>(std::size(range)));
    for (const auto& item : range)
        items.add(convert(item));
    return items;
}

// A null `editUndo` leaves that key out. Snapshots are written with null, so the recursion ends
// after one level and a snapshot carries no history of its own. JUCE keeps properties in the order
// they are set, so the order of these calls is the key order of the document.
juce::var stateObject(const RosterTables& t, const std::vector<RosterTables>* editUndo) {
    const auto& k = keys();
    return object([&](juce::DynamicObject& o) {
        // A state that was read as version 1 is written back as version 2 too.
        o.setProperty(k.version, 2);
        o.setProperty(k.ordinals, list(t.ordinals, [&](const auto& entry) {
                          return object([&](juce::DynamicObject& e) {
                              e.setProperty(k.id, text(entry.first));
                              e.setProperty(k.number, entry.second);
                          });
                      }));
        o.setProperty(k.hidden, list(t.hidden, [](const std::string& id) { return juce::var(text(id)); }));
        o.setProperty(k.titles, list(t.titles, [&](const auto& entry) {
                          return object([&](juce::DynamicObject& e) {
                              e.setProperty(k.id, text(entry.first));
                              e.setProperty(k.title, text(entry.second));
                          });
                      }));
        o.setProperty(k.sort, t.sort);
        o.setProperty(k.undoBatches, list(t.undoBatches, [](int n) { return juce::var(n); }));
        if (editUndo)
            o.setProperty(k.editUndo, list(*editUndo, [](const RosterTables& s) { return stateObject(s, nullptr); }));
        o.setProperty(k.deleted, list(t.deleted, [](const std::string& id) { return juce::var(text(id)); }));
        o.setProperty(k.undo, list(t.deleteUndo, [&](const DeletedTake& d) {
                          return object([&](juce::DynamicObject& e) {
                              e.setProperty(k.id, text(d.id));
                              e.setProperty(k.included, d.included);
                          });
                      }));
        o.setProperty(k.selection, list(t.events, [&](const core::AggregateSelectionEvent& event) {
                          return object([&](juce::DynamicObject& e) {
                              e.setProperty(k.event, text(event.event_id));
                              e.setProperty(k.id, text(event.capture_id));
                              e.setProperty(k.time, text(event.timestamp_utc));
                              e.setProperty(k.action, text(event.action));
                              e.setProperty(k.reason, text(event.reason));
                              e.setProperty(k.source, text(event.source));
                          });
                      }));
    });
}

// ---- Reading: the state must be a version 1 or 2 object; inside it a key that
// is not a list reads as an empty list, and an element of the wrong type reads as
// an empty text, zero or false (juce::var's conversions, but no number wraps), so
// a damaged entry never costs the rest of the take list.

bool isVersionOneOrTwo(const juce::var& state) {
    // A value that is not an object gives nullopt, which equals neither number, so it is turned
    // down without a separate branch.
    const auto version = isJsonObject(state) ? jsonInt(state[keys().version]) : std::nullopt;
    return version == 1 || version == 2;
}

// Where jsonInt finds no integer the result is 0, so a caller that must tell a missing number from
// a real one has to test for it, as the ordinals do with `n > 0`.
int integerOf(const juce::var& value) {
    return jsonInt(value).value_or(0);
}

// Visits each element of a list property; anything else is an empty list.
template <typename Visit>
void eachElement(const juce::var& state, const juce::Identifier& key, Visit visit) {
    if (const auto* items = state[key].getArray())
        for (const auto& element : *items)
            visit(element);
}

// When an id occurs twice, the later ordinal or title wins, and the hidden and deleted sets hold
// it once. Undo rows, batch sizes and events keep their stored order, because the undo methods
// work from the back of those lists.
RosterTables readTables(const juce::var& state) {
    const auto& k = keys();
    RosterTables t;
    eachElement(state, k.ordinals, [&](const juce::var& e) {
        // Entries without a positive number give no number.
        if (const int n = integerOf(e[k.number]); n > 0)
            t.ordinals[jsonText(e[k.id])] = n;
    });
    eachElement(state, k.hidden, [&](const juce::var& e) { t.hidden.insert(jsonText(e)); });
    eachElement(state, k.titles, [&](const juce::var& e) { t.titles[jsonText(e[k.id])] = jsonText(e[k.title]); });
    // Kept as stored, even when it names no sort item; TakeRoster::restore corrects it.
    t.sort = integerOf(state[k.sort]);
    eachElement(state, k.undoBatches, [&](const juce::var& e) { t.undoBatches.push_back(integerOf(e)); });
    eachElement(state, k.deleted, [&](const juce::var& e) { t.deleted.insert(jsonText(e)); });
    eachElement(state, k.undo,
                [&](const juce::var& e) { t.deleteUndo.push_back({jsonText(e[k.id]), jsonBool(e[k.included])}); });
    eachElement(state, k.selection, [&](const juce::var& e) {
        // The texts go in by position. Two swapped values would still compile, so this order has
        // to follow the event's members.
        t.events.push_back({jsonText(e[k.event]), jsonText(e[k.id]), jsonText(e[k.time]), jsonText(e[k.action]),
                            jsonText(e[k.reason]), jsonText(e[k.source])});
    });
    return t;
}

// The newest snapshots only; each one's own "editUndo" is never read, and a
// step that is no version 1 or 2 state (which would restore nothing) is passed over.
std::vector<RosterTables> readEditUndo(const juce::var& list) {
    std::vector<RosterTables> snapshots;
    const auto* items = list.getArray();
    if (items == nullptr)
        return snapshots;
    // Snapshots are appended as edits happen, so the newest are at the end. If the limit were 20,
    // a list of 25 would be read from index 5. A step passed over below still uses up its place in
    // that window, so fewer than the limit may come back.
    const int first = std::max(0, items->size() - static_cast<int>(TakeRoster::maxEditUndo));
    for (int i = first; i < items->size(); ++i)
        if (isVersionOneOrTwo(items->getReference(i)))
            snapshots.push_back(readTables(items->getReference(i)));
    return snapshots;
}

}  // namespace

juce::var rosterState(const TakeRoster& roster) {
    return stateObject(roster.tables(), &roster.editUndo());
}

juce::var rosterSnapshotState(const RosterTables& tables) {
    return stateObject(tables, nullptr);
}

std::variant<ParsedRoster, std::string> parseRosterState(const juce::var& state) {
    if (!isVersionOneOrTwo(state))
        return std::string("it is not a version 1 or 2 take list");
    ParsedRoster parsed;
    parsed.tables = readTables(state);
    // A missing key and a damaged one differ here: without the key `editUndo` stays empty and
    // restore() keeps the roster's present stack, while a key that holds no list gives an empty
    // vector, which clears that stack.
    if (isJsonObject(state) && state.getDynamicObject()->hasProperty(keys().editUndo))
        parsed.editUndo = readEditUndo(state[keys().editUndo]);
    return parsed;
}

std::string rosterNotRestored(const std::string& reason) {
    return "Saved take list not restored: " + reason + ". The take list is unchanged.";
}

RosterRestore restoreRoster(TakeRoster& roster, const juce::var& state) {
    // The default result is Kind::Absent, whose sentence() is empty, so a project without a saved
    // take list raises no notice.
    if (state.isVoid() || state.isUndefined())
        return {};
    auto parsed = parseRosterState(state);
    if (auto* reason = std::get_if<std::string>(&parsed))
        return {RosterRestore::Kind::Refused, std::move(*reason)};
    auto& accepted = std::get<ParsedRoster>(parsed);
    roster.restore(std::move(accepted.tables), std::move(accepted.editUndo));
    return {RosterRestore::Kind::Restored, {}};
}

std::string rosterDocumentBytes(const juce::var& state) {
    return jsonDocumentText(state);
}

std::optional<std::string> boundedRosterDocumentBytes(const juce::var& state) {
    const juce::var document = ownProperties(state);
    std::vector<DocumentHistory> histories;
    // Names the array that may be shortened to meet the bound. A value that is not an object has
    // no such array, and the list of histories stays empty.
    if (auto* object = document.getDynamicObject()) histories.push_back({object, keys().editUndo});
    return boundedDocumentText(document, histories);
}

juce::String rosterDocumentText(const juce::var& state) {
    const auto bytes = rosterDocumentBytes(state);
    return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
}

// Text that breaks the syntax or the limits comes back as Unreadable; Absent and Refused arise
// just when reading a file.
RosterRead readRosterDocumentText(std::string_view utf8) {
    auto read = readJsonText(utf8, rosterLimits);
    if (!read.ok)
        return {RosterRead::Kind::Unreadable, {}, std::move(read.error)};
    return {RosterRead::Kind::Read, std::move(read.value), {}};
}

RosterRead readRosterDocumentFile(const juce::File& file) {
    auto read = readJsonFile(file, rosterLimits);
    // A successful read leaves the switch and reaches the shared return below; the other cases
    // return at once, the absent one with the default result and no reason.
    switch (read.kind) {
    case JsonFileRead::Kind::absent:
        return {};
    case JsonFileRead::Kind::refused:
        return {RosterRead::Kind::Refused, {}, std::move(read.reason)};
    case JsonFileRead::Kind::unreadable:
        return {RosterRead::Kind::Unreadable, {}, std::move(read.reason)};
    case JsonFileRead::Kind::read:
        break;
    }
    return {RosterRead::Kind::Read, std::move(read.value), {}};
}

bool writeRosterDocumentFile(const juce::File& file, const juce::var& state) {
    // The size is settled before the file is touched, so a state that does not fit leaves the
    // existing file in place.
    const auto bytes = boundedRosterDocumentBytes(state);
    if (!bytes)
        return false;
    return core::replaceFileIfPossible(pathOf(file), *bytes);
}

}  // namespace velmora::app::takereview
