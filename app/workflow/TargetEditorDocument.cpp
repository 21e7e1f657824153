/*
 * Writes the target editing state into one JSON object and reads it back. The target, undo and
 * draft conversions come from TargetEncoding, so both directions must use the same keys. The text
 * is built from the live object, whose undo arrays boundedDocumentText may shorten.
 */
#include "app/workflow/TargetEditorDocument.h"

#include "app/project/JsonText.h"

namespace velmora::app {

std::optional<std::string> targetEditorText(const TargetEditorState& state) {
    const juce::var document(new juce::DynamicObject());
    auto* o = document.getDynamicObject();
    o->setProperty("sourceContextOnly", state.sourceContextOnly);
    o->setProperty("captureHeadphone", utf8(state.captureHeadphone));
    o->setProperty("captureCondition", utf8(state.captureCondition));
    o->setProperty("original", packTarget(state.original));
    o->setProperty("target", packTarget(state.target));
    o->setProperty("undo", packTargets(state.undo));
    o->setProperty("drafts", packDrafts(state.drafts));
    o->setProperty("active", utf8(state.active));
    // The histories point into the object built above, so document must stay alive until this call
    // returns.
    return boundedDocumentText(document, targetHistories(*o));
}

// Fields are filled in turn and a bad target throws midway, so a caller receives a complete state
// or an exception.
TargetEditorState targetEditorState(const juce::var& document) {
    TargetEditorState state;
    state.original = unpackTarget(document["original"]);
    state.target = unpackTarget(document["target"]);
    state.undo = unpackTargets(document["undo"]);
    state.drafts = unpackDrafts(document["drafts"]);
    state.active = jsonText(document["active"]);
    state.sourceContextOnly = jsonBool(document["sourceContextOnly"]);
    state.captureHeadphone = jsonText(document["captureHeadphone"]);
    state.captureCondition = jsonText(document["captureCondition"]);
    return state;
}

}  // namespace velmora::app
