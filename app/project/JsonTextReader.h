#pragma once

// The one reader of the interface's JSON documents ("tavuno.json",
// "recovery.json", "qmx-calibration.json", "target-editor.json",
// "measurement-roster.json"): they come from project folders, archives and the
// recovery root, so any of them may be damaged or hostile.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::app {

// Reads a JSON text written by juce::JSON into the same juce::var tree, without
// juce::JSON::parse's weak spots: the size and the nesting depth are bounded
// before anything deep is built (JUCE recurses once per bracket, so a long run
// of "[" ends the process), an escaped surrogate pair reads back as the one
// character JUCE wrote it from (a lone surrogate as U+FFFD), text that is not
// valid UTF-8 is refused, integers are read exactly (one beyond the 64-bit
// range is refused, never wrapped) and nothing may follow the document. JUCE's
// own escapes "\a" and "\'" are accepted.
struct JsonTextLimits {
    std::size_t maxBytes = std::size_t{8} << 20;  // 8 MiB
    int maxDepth = 256;                           // nested arrays and objects
};

struct JsonTextResult {
    bool ok = false;
    juce::var value;
    std::string error;  // a lower-case clause without a final full stop
};

JsonTextResult readJsonText(std::string_view utf8, const JsonTextLimits& limits = {});

// A document file of a project folder or of the recovery root, read whole
// through a no-link, regular-files-only read of at most limits.maxBytes, then
// parsed. Nothing at the path, or a folder there, is `absent`. A link (never
// followed), a FIFO, device or socket (never read, so nothing blocks), a file
// larger than the bound or a failed read is `refused`; bytes that are no
// document within the bounds are `unreadable`. `reason` says why, as a
// lower-case clause.
struct JsonFileRead {
    enum class Kind { absent, refused, unreadable, read };
    Kind kind = Kind::absent;
    juce::var value;
    std::string reason;
};

JsonFileRead readJsonFile(const juce::File& file, const JsonTextLimits& limits = {});

// ---- Values of a document read as the documents' readers convert them, without
// juce::var's traps.

// An object, never an array: juce::var::isObject() is true for arrays too.
bool isJsonObject(const juce::var& value);

// A value as juce::var converts it to an integer (a fraction cut toward zero, a
// text's leading integer, true as 1, anything else 0), but exact: empty when the
// result lies outside [minimum, maximum] instead of wrapping.
std::optional<std::int64_t> jsonInteger(const juce::var& value, std::int64_t minimum, std::int64_t maximum);
std::optional<int> jsonInt(const juce::var& value);

// A value as a boolean: true or false as it is, a number as juce::var converts
// it (not 0), a text too ("true", or a leading integer not 0), anything else
// (null, an object, an array) false.
bool jsonBool(const juce::var& value);

// A value as a text: a text as it is, a number or boolean as juce::var writes it,
// and anything else (null, an object, an array) as the empty text.
std::string jsonText(const juce::var& value);

}  // namespace velmora::app
