#include "app/takereview/RosterDocument.h"

#include "app/takereview/JsonTextReader.h"

#include <cmath>
#include <limits>
#include <utility>

namespace velmora::app::takereview {

namespace {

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
    for (const auto& item : range)
        items.add(convert(item));
    return items;
}

juce::var stateObject(const RosterTables& t, const std::vector<RosterTables>* editUndo) {
    return object([&](juce::DynamicObject& o) {
        o.setProperty("version", 2);
        o.setProperty("ordinals", list(t.ordinals, [](const auto& entry) {
                          return object([&](juce::DynamicObject& e) {
                              e.setProperty("id", text(entry.first));
                              e.setProperty("number", entry.second);
                          });
                      }));
        o.setProperty("hidden", list(t.hidden, [](const std::string& id) { return juce::var(text(id)); }));
        o.setProperty("titles", list(t.titles, [](const auto& entry) {
                          return object([&](juce::DynamicObject& e) {
                              e.setProperty("id", text(entry.first));
                              e.setProperty("title", text(entry.second));
                          });
                      }));
        o.setProperty("sort", t.sort);
        o.setProperty("undoBatches", list(t.undoBatches, [](int n) { return juce::var(n); }));
        if (editUndo)
            o.setProperty("editUndo", list(*editUndo, [](const RosterTables& s) { return stateObject(s, nullptr); }));
        o.setProperty("deleted", list(t.deleted, [](const std::string& id) { return juce::var(text(id)); }));
        o.setProperty("undo", list(t.deleteUndo, [](const DeletedTake& d) {
                          return object([&](juce::DynamicObject& e) {
                              e.setProperty("id", text(d.id));
                              e.setProperty("included", d.included);
                          });
                      }));
        o.setProperty("selection", list(t.events, [](const core::AggregateSelectionEvent& event) {
                          return object([&](juce::DynamicObject& e) {
                              e.setProperty("event", text(event.event_id));
                              e.setProperty("id", text(event.capture_id));
                              e.setProperty("time", text(event.timestamp_utc));
                              e.setProperty("action", text(event.action));
                              e.setProperty("reason", text(event.reason));
                              e.setProperty("source", text(event.source));
                          });
                      }));
    });
}

// ---- Reading: every present key must have its JSON type; the first fault refuses the whole state.

struct Refusal {
    std::string reason;
};

const juce::var* property(const juce::var& o, const char* key) {
    return o.getDynamicObject()->getProperties().getVarPointer(juce::Identifier(key));
}

std::string quoted(const std::string& key) {
    return "\"" + key + "\"";
}

std::string readText(const juce::var& v, const std::string& subject) {
    if (!v.isString())
        throw Refusal{subject + " is not a text"};
    return utf8WithJoinedSurrogates(v.toString());
}

bool readBool(const juce::var& v, const std::string& subject) {
    if (!v.isBool())
        throw Refusal{subject + " is not true or false"};
    return static_cast<bool>(v);
}

int readInt(const juce::var& v, const std::string& subject) {
    if (v.isInt())
        return static_cast<int>(v);
    if (!v.isInt64() && !v.isDouble())
        throw Refusal{subject + " is not a number"};
    const double value = v.isInt64() ? static_cast<double>(static_cast<juce::int64>(v)) : static_cast<double>(v);
    if (!std::isfinite(value))
        throw Refusal{subject + " is not finite"};
    // Whole part, as juce::var converts a number to an integer.
    const double whole = std::trunc(value);
    if (whole < std::numeric_limits<int>::min() || whole > std::numeric_limits<int>::max())
        throw Refusal{subject + " is outside the 32-bit integer range"};
    return static_cast<int>(whole);
}

// Visits each element of an optional list property.
template <typename Visit>
void eachElement(const juce::var& state, const char* key, Visit visit) {
    const auto* value = property(state, key);
    if (value == nullptr)
        return;
    if (!value->isArray())
        throw Refusal{quoted(key) + " is not a list"};
    for (const auto& element : *value->getArray())
        visit(element, "an entry of " + quoted(key));
}

// Visits each element of an optional list of objects, with a reader of its fields.
template <typename Visit>
void eachObject(const juce::var& state, const char* key, Visit visit) {
    eachElement(state, key, [&](const juce::var& element, const std::string& subject) {
        if (!element.isObject() || element.getDynamicObject() == nullptr)
            throw Refusal{subject + " is not an object"};
        const auto field = [&](const char* name) -> const juce::var* { return property(element, name); };
        const auto fieldSubject = [&](const char* name) { return quoted(name) + " in " + subject; };
        visit(field, fieldSubject);
    });
}

std::string optionalText(const juce::var* v, const std::string& subject) {
    return v == nullptr ? std::string{} : readText(*v, subject);
}

void checkVersion(const juce::var& state) {
    const auto* version = property(state, "version");
    if (version == nullptr || readInt(*version, quoted("version")) < 1 || readInt(*version, quoted("version")) > 2)
        throw Refusal{"it is not a version 1 or 2 take list"};
}

RosterTables readTables(const juce::var& state) {
    checkVersion(state);
    RosterTables t;
    t.sort = 0;
    eachObject(state, "ordinals", [&](auto field, auto subject) {
        const auto id = optionalText(field("id"), subject("id"));
        // Entries without a positive number give no number.
        if (const auto* number = field("number"))
            if (const int n = readInt(*number, subject("number")); n > 0)
                t.ordinals[id] = n;
    });
    eachElement(state, "hidden", [&](const juce::var& v, const std::string& s) { t.hidden.insert(readText(v, s)); });
    eachObject(state, "titles", [&](auto field, auto subject) {
        t.titles[optionalText(field("id"), subject("id"))] = optionalText(field("title"), subject("title"));
    });
    if (const auto* sort = property(state, "sort"))
        t.sort = readInt(*sort, quoted("sort"));
    eachElement(state, "undoBatches",
                [&](const juce::var& v, const std::string& s) { t.undoBatches.push_back(readInt(v, s)); });
    eachElement(state, "deleted", [&](const juce::var& v, const std::string& s) { t.deleted.insert(readText(v, s)); });
    eachObject(state, "undo", [&](auto field, auto subject) {
        DeletedTake d;
        d.id = optionalText(field("id"), subject("id"));
        if (const auto* included = field("included"))
            d.included = readBool(*included, subject("included"));
        t.deleteUndo.push_back(std::move(d));
    });
    eachObject(state, "selection", [&](auto field, auto subject) {
        core::AggregateSelectionEvent e;
        e.event_id = optionalText(field("event"), subject("event"));
        e.capture_id = optionalText(field("id"), subject("id"));
        e.timestamp_utc = optionalText(field("time"), subject("time"));
        e.action = optionalText(field("action"), subject("action"));
        e.reason = optionalText(field("reason"), subject("reason"));
        e.source = optionalText(field("source"), subject("source"));
        t.events.push_back(std::move(e));
    });
    return t;
}

void checkObject(const juce::var& state) {
    if (!state.isObject() || state.getDynamicObject() == nullptr)
        throw Refusal{"it is not a version 1 or 2 take list"};
}

// The newest snapshots only; each one's own "editUndo" is never read.
std::vector<RosterTables> readEditUndo(const juce::var& list) {
    if (!list.isArray())
        throw Refusal{quoted("editUndo") + " is not a list"};
    const auto& items = *list.getArray();
    const int first = std::max(0, items.size() - static_cast<int>(TakeRoster::maxEditUndo));
    std::vector<RosterTables> snapshots;
    for (int i = first; i < items.size(); ++i) {
        try {
            checkObject(items.getReference(i));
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
        checkObject(state);
        ParsedRoster parsed;
        parsed.tables = readTables(state);
        if (const auto* editUndo = property(state, "editUndo"))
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

juce::String rosterDocumentText(const juce::var& state) {
    const auto written = juce::JSON::toString(state, false, 15);
    return written.replace("\r\n", "\n").replace("\n", "\r\n");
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
    juce::TemporaryFile temporary(file);
    return temporary.getFile().replaceWithText(rosterDocumentText(state), false, false, "\r\n") &&
           temporary.overwriteTargetFileWithTemporary();
}

}  // namespace velmora::app::takereview
