/*
 * Converts target curves, undo stacks and drafts to JSON values and back. Packing writes curve
 * values as texts and enums as integers; unpacking parses them strictly and runs the loader's
 * check before a target is returned. Undo stacks and drafts are built on the single-target pair,
 * so one refused target makes the whole read throw. The size estimate and the history list serve
 * the code that keeps documents within their bounds.
 */
#include "app/workflow/TargetEncoding.h"

#include "app/project/JsonTextReader.h"
#include "core/evidence/NumberText.h"
#include "core/profile/TargetLoader.h"

#include <charconv>
#include <stdexcept>

namespace velmora::app {
namespace {

// The byte count is passed along, so the conversion does not depend on a terminating zero.
juce::String text(const std::string& value) { return juce::String::fromUTF8(value.data(), static_cast<int>(value.size())); }

juce::var numberTexts(const std::vector<double>& values) {
    juce::Array<juce::var> out;
    for (const double v : values) out.add(text(core::evidenceNumber(v)));
    return out;
}

// Whole numbers only, read the same in every locale: "20abc" is not 20. A
// subnormal value (which packTarget writes like any other) reads back as itself.
double numberFrom(const std::string& text) {
    // An empty text fails here because from_chars finds no number, and so does one with a leading
    // space or plus sign. "1e999" is a number but does not fit a double, so it takes the
    // out_of_range branch.
    double value = 0.0;
    const char* end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (error == std::errc::result_out_of_range) throw std::out_of_range("Target value is out of range: " + text);
    if (error != std::errc() || stop != end) throw std::invalid_argument("Target value is not a number: " + text);
    return value;
}

// A value that is not an array gives an empty list without an error; whether a curve may be empty
// is left to the check in unpackTarget. One bad element throws and discards the numbers already
// read.
std::vector<double> numbersFrom(const juce::var& value) {
    std::vector<double> out;
    if (const auto* array = value.getArray())
        for (const juce::var& element : *array) out.push_back(numberFrom(jsonText(element)));
    return out;
}

std::string textOf(const juce::var& object, const char* key) { return jsonText(object[key]); }

// An integer key, absent as 0; a value that does not fit is refused, never wrapped.
int integerOf(const juce::var& object, const char* key) {
    const auto value = jsonInt(object[key]);
    if (!value) throw std::out_of_range(std::string("Target value is out of range: ") + key);
    return *value;
}

}  // namespace

// The keys here and in unpackTarget must match, since an absent key reads back as an empty text or
// 0 and not as an error. The four enums are stored by their integer value, so reordering their
// enumerators would change the meaning of documents already written.
juce::var packTarget(const std::optional<core::TargetDefinition>& target) {
    if (!target) return {};
    const core::TargetDefinition& t = *target;
    const juce::var object(new juce::DynamicObject());  // owned at once, whatever throws below
    auto* o = object.getDynamicObject();
    o->setProperty("id", text(t.id));
    o->setProperty("name", text(t.name));
    o->setProperty("version", text(t.version));
    o->setProperty("provenance", text(t.provenance));
    o->setProperty("referencePlane", text(t.referencePlane));
    o->setProperty("sensorMode", text(t.sensorMode));
    o->setProperty("normalization", text(t.normalization));
    o->setProperty("leftMicrophoneChannelId", text(t.leftMicrophoneChannelId));
    o->setProperty("rightMicrophoneChannelId", text(t.rightMicrophoneChannelId));
    o->setProperty("leftMeasurementChainId", text(t.leftMeasurementChainId));
    o->setProperty("rightMeasurementChainId", text(t.rightMeasurementChainId));
    o->setProperty("frequencyDataReference", text(t.frequencyDataReference));
    o->setProperty("kind", static_cast<int>(t.kind));
    o->setProperty("population", static_cast<int>(t.population));
    o->setProperty("origin", static_cast<int>(t.origin));
    o->setProperty("channelApplicability", static_cast<int>(t.channelApplicability));
    o->setProperty("hz", numberTexts(t.hz));
    o->setProperty("db", numberTexts(t.db));
    return object;
}

std::optional<core::TargetDefinition> unpackTarget(const juce::var& value) {
    if (!isJsonObject(value)) return std::nullopt;
    core::TargetDefinition t;
    t.id = textOf(value, "id");
    t.name = textOf(value, "name");
    t.version = textOf(value, "version");
    t.provenance = textOf(value, "provenance");
    t.referencePlane = textOf(value, "referencePlane");
    t.sensorMode = textOf(value, "sensorMode");
    t.normalization = textOf(value, "normalization");
    t.leftMicrophoneChannelId = textOf(value, "leftMicrophoneChannelId");
    t.rightMicrophoneChannelId = textOf(value, "rightMicrophoneChannelId");
    t.leftMeasurementChainId = textOf(value, "leftMeasurementChainId");
    t.rightMeasurementChainId = textOf(value, "rightMeasurementChainId");
    t.frequencyDataReference = textOf(value, "frequencyDataReference");
    t.kind = static_cast<core::TargetKind>(integerOf(value, "kind"));
    t.population = static_cast<core::TargetPopulation>(integerOf(value, "population"));
    t.origin = static_cast<core::TargetOrigin>(integerOf(value, "origin"));
    t.channelApplicability = static_cast<core::TargetChannelApplicability>(integerOf(value, "channelApplicability"));
    t.hz = numbersFrom(value["hz"]);
    t.db = numbersFrom(value["db"]);

    // The context is copied from the target itself, so comparing these fields with it cannot find
    // a mismatch with some other recording setup. What remains is the check of the target's own
    // content.
    const core::TargetCaptureContext context{t.referencePlane,          t.sensorMode,
                                             t.leftMicrophoneChannelId, t.rightMicrophoneChannelId,
                                             t.leftMeasurementChainId,  t.rightMeasurementChainId};
    const core::TargetCompatibility verdict = core::TargetLoader::validateForContext(t, context);
    if (!verdict.compatible) throw std::runtime_error(verdict.message);
    return t;
}

// For a curve of 500 points with empty texts this gives 160 + 32 * 1000 + 12 * 40 = 32640 bytes,
// so about 64 such steps fit into the 2 MiB of undoBudgetBytes. A text field added to packTarget
// must be added to this list too, or the estimate falls behind.
std::size_t packedTargetBytes(const core::TargetDefinition& t) {
    constexpr std::size_t perNumber = 32, perText = 40, integers = 160;
    std::size_t bytes = integers + perNumber * (t.hz.size() + t.db.size());
    for (const std::string* s : {&t.id, &t.name, &t.version, &t.provenance, &t.referencePlane, &t.sensorMode,
                                 &t.normalization, &t.leftMicrophoneChannelId, &t.rightMicrophoneChannelId,
                                 &t.leftMeasurementChainId, &t.rightMeasurementChainId, &t.frequencyDataReference})
        bytes += perText + s->size();
    return bytes;
}

juce::var packTargets(const std::vector<core::TargetDefinition>& targets) {
    juce::Array<juce::var> out;
    for (const core::TargetDefinition& t : targets) out.add(packTarget(t));
    return out;
}

std::vector<core::TargetDefinition> unpackTargets(const juce::var& array) {
    std::vector<core::TargetDefinition> out;
    if (const auto* elements = array.getArray())
        for (const juce::var& element : *elements)
            if (auto target = unpackTarget(element)) out.push_back(std::move(*target));
    return out;
}

juce::var packDrafts(const TargetDrafts& drafts) {
    juce::Array<juce::var> out;
    for (const auto& [key, draft] : drafts) {
        // The var takes ownership of the new object at once, and adding it to the array shares
        // that object, so nothing leaks if packing a target throws.
        const juce::var object(new juce::DynamicObject());
        auto* o = object.getDynamicObject();
        o->setProperty("key", text(key));
        o->setProperty("original", packTarget(draft.original));
        o->setProperty("current", packTarget(draft.current));
        o->setProperty("visible", draft.visible);
        o->setProperty("undo", packTargets(draft.undo));
        out.add(object);
    }
    return out;
}

// Targets are unpacked before the skip is decided, so an invalid original throws even when current
// is absent. With two elements under the key "a", the second one's curves, undo steps and
// visibility replace the first one's completely.
TargetDrafts unpackDrafts(const juce::var& array) {
    TargetDrafts drafts;
    if (const auto* elements = array.getArray()) {
        for (const juce::var& element : *elements) {
            auto original = unpackTarget(element["original"]);
            auto current = unpackTarget(element["current"]);
            if (!original || !current) continue;
            TargetDraft draft{std::move(*original), std::move(*current), unpackTargets(element["undo"]),
                              jsonBool(element["visible"])};
            drafts.insert_or_assign(textOf(element, "key"), std::move(draft));
        }
    }
    return drafts;
}

// The entries hold plain pointers to objects owned by the document, so they are valid only while
// it lives and its drafts array is unchanged. Shortening a history through them changes the
// document itself.
std::vector<DocumentHistory> targetHistories(juce::DynamicObject& document) {
    std::vector<DocumentHistory> histories{{&document, "undo"}};
    if (const auto* drafts = document.getProperty("drafts").getArray())
        for (const juce::var& draft : *drafts)
            if (auto* owner = draft.getDynamicObject()) histories.push_back({owner, "undo"});
    return histories;
}

}  // namespace velmora::app
