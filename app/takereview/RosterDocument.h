#pragma once

#include "app/takereview/TakeRoster.h"

#include <juce_core/juce_core.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmora::app::takereview {

// The roster state document: what the page hands its host after every roster
// edit, what the project keeps as "measurement-roster.json" and the recovery
// snapshot as "measurementRoster". A JUCE object, version 2, keys in the order
// "version", "ordinals", "hidden", "titles", "sort", "undoBatches", "editUndo",
// "deleted", "undo", "selection"; versions 1 and 2 are read.

inline constexpr const char* rosterFileName = "measurement-roster.json";

// The whole state, list-edit undo stack included.
juce::var rosterState(const TakeRoster& roster);
// One list-edit undo snapshot: the same object without "editUndo".
juce::var rosterSnapshotState(const RosterTables& tables);

// A state read and checked in full; nothing of the roster changes until it is.
struct ParsedRoster {
    RosterTables tables;                                // "sort" as stored
    std::optional<std::vector<RosterTables>> editUndo;  // present only when the state has "editUndo"
};

// The parsed state, or the reason it is refused: only a value that is not a
// version 1 or 2 object is. Inside it a key that is not a list reads as an empty
// list and an element of another type as an empty text, zero or false, as
// juce::var converts values, but no number wraps. A void value is not a state
// at all (see restoreRoster).
std::variant<ParsedRoster, std::string> parseRosterState(const juce::var& state);

// "Saved take list not restored: " + reason + ". The take list is unchanged."
std::string rosterNotRestored(const std::string& reason);

struct RosterRestore {
    enum class Kind {
        Absent,    // no state (a void value): nothing changes, nothing to say
        Refused,   // nothing changes; `reason` says why
        Restored,
    };
    Kind kind = Kind::Absent;
    std::string reason;

    // The notice for the page, empty unless refused.
    std::string sentence() const { return kind == Kind::Refused ? rosterNotRestored(reason) : std::string{}; }
};

// Replaces the roster by a stored state, all or nothing. The page then clears
// its current average id, advances its selection revision and refreshes; on
// refusal it shows sentence() as its notice.
RosterRestore restoreRoster(TakeRoster& roster, const juce::var& state);

// The text on disk: JUCE's multi-line JSON with at most 15 decimals, CRLF line
// ends; as UTF-8 bytes and as a JUCE text.
std::string rosterDocumentBytes(const juce::var& state);
juce::String rosterDocumentText(const juce::var& state);

// The same within its reader's bound (boundedDocumentText): the oldest
// list-edit snapshots ("editUndo") give way first; `state` itself is left as
// it is. Empty when the state without any snapshot would still pass the bound.
std::optional<std::string> boundedRosterDocumentBytes(const juce::var& state);

// Reading "measurement-roster.json" (at most 8 MiB, nested at most 64 deep).
// An absent file (or a folder of that name) is no state. A link, a FIFO or
// device, a file beyond the bound or a failed read is refused: the host says so
// and reads nothing else of the project. A file that is no JSON document is
// unreadable: the host takes it as no state. Whether the state itself is
// acceptable is restoreRoster's question.
struct RosterRead {
    enum class Kind { Absent, Refused, Unreadable, Read };
    Kind kind = Kind::Absent;
    juce::var state;
    std::string reason;

    std::string sentence() const {
        return kind == Kind::Refused || kind == Kind::Unreadable ? rosterNotRestored(reason) : std::string{};
    }
};

RosterRead readRosterDocumentText(std::string_view utf8);
RosterRead readRosterDocumentFile(const juce::File& file);

// Writes the bounded document through a temporary file that replaces `file`
// only when complete; false when the state does not fit or either step fails.
bool writeRosterDocumentFile(const juce::File& file, const juce::var& state);

}  // namespace velmora::app::takereview
