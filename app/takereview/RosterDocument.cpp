#include "app/takereview/RosterDocument.h"

#include "app/takereview/JsonTextReader.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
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

const Keys& keys() {
    static const Keys k;
    return k;
}

// ---- Writing

juce::String text(const std::string& utf8) {
    return juce::String::fromUTF8(utf8.data(), static_cast<int>(utf8.size()));
}

template <typename Fill>
juce::var object(Fill fill) {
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

juce::var stateObject(const RosterTables& t, const std::vector<RosterTables>* editUndo) {
    const auto& k = keys();
    return object([&](juce::DynamicObject& o) {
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

// ---- Reading: every present key must have its JSON type; the first fault refuses the whole state.

struct Refusal {
    std::string reason;
};

// Where a value sits, named only when it is refused: a key of the state, an
// entry of a list, or a field of such an entry.
struct Place {
    const juce::Identifier& key;
    const juce::Identifier* field = nullptr;
    bool entry = false;

    std::string name() const {
        const auto quoted = [](const juce::Identifier& k) { return "\"" + k.toString().toStdString() + "\""; };
        if (field != nullptr)
            return quoted(*field) + " in an entry of " + quoted(key);
        return entry ? "an entry of " + quoted(key) : quoted(key);
    }

    [[noreturn]] void refuse(const char* what) const { throw Refusal{name() + " is " + what}; }
};

const juce::var* property(const juce::var& o, const juce::Identifier& key) {
    return o.getDynamicObject()->getProperties().getVarPointer(key);
}

std::string readText(const juce::var& v, const Place& place) {
    if (!v.isString())
        place.refuse("not a text");
    return utf8WithJoinedSurrogates(v.toString());
}

bool readBool(const juce::var& v, const Place& place) {
    if (!v.isBool())
        place.refuse("not true or false");
    return static_cast<bool>(v);
}

int readInt(const juce::var& v, const Place& place) {
    if (v.isInt())
        return static_cast<int>(v);
    if (!v.isInt64() && !v.isDouble())
        place.refuse("not a number");
    const double value = v.isInt64() ? static_cast<double>(static_cast<juce::int64>(v)) : static_cast<double>(v);
    if (!std::isfinite(value))
        place.refuse("not finite");
    // Whole part, as juce::var converts a number to an integer.
    const double whole = std::trunc(value);
    if (whole < std::numeric_limits<int>::min() || whole > std::numeric_limits<int>::max())
        place.refuse("outside the 32-bit integer range");
    return static_cast<int>(whole);
}

// Visits each element of an optional list property.
template <typename Visit>
void eachElement(const juce::var& state, const juce::Identifier& key, Visit visit) {
    const auto* value = property(state, key);
    if (value == nullptr)
        return;
    if (!value->isArray())
        Place{key}.refuse("not a list");
    for (const auto& element : *value->getArray())
        visit(element, Place{key, nullptr, true});
}

// Visits each element of an optional list of objects with a reader of its
// optional fields: (field key, convert) -> the converted value or the default.
template <typename Visit>
void eachObject(const juce::var& state, const juce::Identifier& key, Visit visit) {
    eachElement(state, key, [&](const juce::var& element, const Place& place) {
        if (!element.isObject() || element.getDynamicObject() == nullptr)
            place.refuse("not an object");
        const auto field = [&](const juce::Identifier& name, auto convert) {
            const auto* value = property(element, name);
            return value == nullptr ? decltype(convert(*value, place)){} : convert(*value, Place{key, &name});
        };
        visit(field);
    });
}

void checkObject(const juce::var& state) {
    if (!state.isObject() || state.getDynamicObject() == nullptr)
        throw Refusal{"it is not a version 1 or 2 take list"};
}

void checkVersion(const juce::var& state) {
    const auto* version = property(state, keys().version);
    const int number = version == nullptr ? 0 : readInt(*version, Place{keys().version});
    if (number < 1 || number > 2)
        throw Refusal{"it is not a version 1 or 2 take list"};
}

RosterTables readTables(const juce::var& state) {
    const auto& k = keys();
    checkObject(state);
    checkVersion(state);
    RosterTables t;
    t.sort = 0;
    eachObject(state, k.ordinals, [&](auto field) {
        // Entries without a positive number give no number.
        if (const auto n = field(k.number, readInt); n > 0)
            t.ordinals[field(k.id, readText)] = n;
    });
    eachElement(state, k.hidden, [&](const juce::var& v, const Place& p) { t.hidden.insert(readText(v, p)); });
    eachObject(state, k.titles, [&](auto field) { t.titles[field(k.id, readText)] = field(k.title, readText); });
    if (const auto* sort = property(state, k.sort))
        t.sort = readInt(*sort, Place{k.sort});
    eachElement(state, k.undoBatches,
                [&](const juce::var& v, const Place& p) { t.undoBatches.push_back(readInt(v, p)); });
    eachElement(state, k.deleted, [&](const juce::var& v, const Place& p) { t.deleted.insert(readText(v, p)); });
    eachObject(state, k.undo, [&](auto field) {
        t.deleteUndo.push_back({field(k.id, readText), field(k.included, readBool)});
    });
    eachObject(state, k.selection, [&](auto field) {
        t.events.push_back({field(k.event, readText), field(k.id, readText), field(k.time, readText),
                            field(k.action, readText), field(k.reason, readText), field(k.source, readText)});
    });
    return t;
}

// The newest snapshots only; each one's own "editUndo" is never read.
std::vector<RosterTables> readEditUndo(const juce::var& list) {
    if (!list.isArray())
        Place{keys().editUndo}.refuse("not a list");
    const auto& items = *list.getArray();
    const int first = std::max(0, items.size() - static_cast<int>(TakeRoster::maxEditUndo));
    std::vector<RosterTables> snapshots;
    for (int i = first; i < items.size(); ++i) {
        try {
            snapshots.push_back(readTables(items.getReference(i)));
        } catch (const Refusal& refusal) {
            throw Refusal{"a list-edit undo step is damaged: " + refusal.reason};
        }
    }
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
    try {
        ParsedRoster parsed;
        parsed.tables = readTables(state);
        if (const auto* editUndo = property(state, keys().editUndo))
            parsed.editUndo = readEditUndo(*editUndo);
        return parsed;
    } catch (const Refusal& refusal) {
        return refusal.reason;
    }
}

std::string rosterNotRestored(const std::string& reason) {
    return "Saved take list not restored: " + reason + ". The take list is unchanged.";
}

RosterRestore restoreRoster(TakeRoster& roster, const juce::var& state) {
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
    const auto written = juce::JSON::toString(state, false, 15).toStdString();
    // One pass: juce::String::replace copies the whole text at every match.
    std::string bytes;
    bytes.reserve(written.size() + written.size() / 8);
    for (std::size_t i = 0; i < written.size(); ++i) {
        if (written[i] == '\n' && (i == 0 || written[i - 1] != '\r'))
            bytes += '\r';
        bytes += written[i];
    }
    return bytes;
}

juce::String rosterDocumentText(const juce::var& state) {
    const auto bytes = rosterDocumentBytes(state);
    return juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size()));
}

RosterRead readRosterDocumentText(std::string_view utf8) {
    auto read = readJsonText(utf8);
    if (!read.ok)
        return {RosterRead::Kind::Unreadable, {}, std::move(read.error)};
    return {RosterRead::Kind::Read, std::move(read.value), {}};
}

RosterRead readRosterDocumentFile(const juce::File& file) {
    if (!file.exists())
        return {};
    const JsonTextLimits limits;
    // The size is known before a byte is read.
    if (file.getSize() > static_cast<juce::int64>(limits.maxBytes))
        return {RosterRead::Kind::Unreadable, {}, "the file is larger than 64 MiB"};
    juce::MemoryBlock bytes;
    if (file.isDirectory() || !file.loadFileAsData(bytes))
        return {RosterRead::Kind::Unreadable, {}, "the file could not be read"};
    return readRosterDocumentText({static_cast<const char*>(bytes.getData()), bytes.getSize()});
}

bool writeRosterDocumentFile(const juce::File& file, const juce::var& state) {
    const auto bytes = rosterDocumentBytes(state);
    juce::TemporaryFile temporary(file);
    return temporary.getFile().replaceWithData(bytes.data(), bytes.size()) &&
           temporary.overwriteTargetFileWithTemporary();
}

}  // namespace velmora::app::takereview
