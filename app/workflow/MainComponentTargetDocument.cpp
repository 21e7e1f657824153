// "target-editor.json" and "measurement-roster.json" in the project folder:
// the target editing state (targets, drafts, undo history, overlay choices and
// recording details) and the take roster the window keeps.
#include "app/window/MainComponent.h"

#include "app/project/FileStreams.h"
#include "app/project/JsonText.h"
#include "app/project/JsonTextReader.h"
#include "app/takereview/RosterDocument.h"
#include "app/workflow/TargetEditing.h"

#include <stdexcept>

namespace velmora::app
{

namespace
{

// The take list kept with the project: no file is no state, and text that is no
// JSON document reads as none either; a link, a FIFO or device, a file beyond
// the bound or a failed read is refused with the take list's sentence.
juce::var readRosterState(const juce::File& folder)
{
    auto read = takereview::readRosterDocumentFile(folder.getChildFile(takereview::rosterFileName));
    if (read.kind == takereview::RosterRead::Kind::Refused)
        throw std::runtime_error(read.sentence());
    return read.kind == takereview::RosterRead::Kind::Read ? std::move(read.state) : juce::var();
}

// Same id and the same levels; nothing else compared.
bool sameTarget(const std::optional<core::TargetDefinition>& current, const core::TargetDefinition& stored)
{
    return current && current->id == stored.id && targetediting::sameLevels(current->db, stored.db);
}

} // namespace

void MainComponent::saveTargetMetadata(const juce::File& folder)
{
    if (!replaceFile(folder.getChildFile("measurement-roster.json"), jsonDocumentText(rosterState_)))
        throw std::runtime_error("Could not save measurement selection.");
    retainTargetDraft();

    auto* document = new juce::DynamicObject();
    document->setProperty("sourceContextOnly", previewOnlyResult_);
    document->setProperty("captureHeadphone", utf8(captureHeadphone_));
    document->setProperty("captureCondition", utf8(captureCondition_));
    document->setProperty("original", packTarget(targetOriginal_));
    document->setProperty("target", packTarget(eqTarget_));
    document->setProperty("undo", packTargets(targetUndo_));
    document->setProperty("drafts", packDrafts(targetDrafts_));
    document->setProperty("active", utf8(activeTargetKey_));
    if (!replaceFile(folder.getChildFile("target-editor.json"), jsonDocumentText(juce::var(document))))
        throw std::runtime_error("Could not save target edit history.");
}

void MainComponent::loadTargetMetadata(const juce::File& folder)
{
    commitTargetMetadata(readTargetMetadata(folder));
}

MainComponent::TargetMetadata MainComponent::readTargetMetadata(const juce::File& folder)
{
    TargetMetadata metadata;
    metadata.roster = readRosterState(folder);
    const auto editor = readJsonFile(folder.getChildFile("target-editor.json"));
    if (editor.kind == JsonFileRead::Kind::refused)
        throw std::runtime_error("Target edit history not read: " + editor.reason + ".");
    metadata.editorPresent = editor.kind != JsonFileRead::Kind::absent;
    if (!metadata.editorPresent)
        return metadata;

    // A document that is no JSON reads as one without keys.
    const auto& document = editor.value;
    metadata.original = unpackTarget(document["original"]);
    metadata.target = unpackTarget(document["target"]);
    metadata.undo = unpackTargets(document["undo"]);
    metadata.drafts = unpackDrafts(document["drafts"]);
    metadata.active = jsonText(document["active"]);
    metadata.sourceContextOnly = jsonBool(document["sourceContextOnly"]);
    metadata.captureHeadphone = jsonText(document["captureHeadphone"]);
    metadata.captureCondition = jsonText(document["captureCondition"]);
    return metadata;
}

void MainComponent::commitTargetMetadata(TargetMetadata metadata)
{
    rosterState_ = std::move(metadata.roster);
    if (!metadata.editorPresent)
    {
        if (targetOriginal_)
            activeTargetKey_ = targetOriginal_->id;
        retainTargetDraft();
        return;
    }

    const bool changed = metadata.target.has_value() && !sameTarget(eqTarget_, *metadata.target);
    if (metadata.original && metadata.target)
    {
        targetOriginal_ = std::move(metadata.original);
        eqTarget_ = std::move(metadata.target);
        targetUndo_ = std::move(metadata.undo);
    }
    commitTargetDrafts(std::move(metadata.drafts), std::move(metadata.active));

    previewOnlyResult_ = metadata.sourceContextOnly;
    captureHeadphone_ = std::move(metadata.captureHeadphone);
    captureCondition_ = std::move(metadata.captureCondition);
    if (previewOnlyResult_ && profile_)
    {
        workflow_.session().priorProfile = std::make_shared<core::CalibrationProfile>(std::move(*profile_));
        profile_.reset();
        correction_.reset();
        fit_.reset();
        targetChangedSinceEq_ = true;
    }
    if (changed || previewOnlyResult_)
    {
        targetChangedSinceEq_ = true;
        eqStatus_ = "Target changed - Update EQ";
    }
}

void MainComponent::restoreTargetDrafts(const juce::var& document)
{
    auto drafts = unpackDrafts(document["drafts"]);
    commitTargetDrafts(std::move(drafts), jsonText(document["active"]));
}

void MainComponent::commitTargetDrafts(TargetDrafts drafts, std::string active)
{
    targetDrafts_ = std::move(drafts);
    activeTargetKey_ = std::move(active);
    if (activeTargetKey_.empty() && targetOriginal_)
        activeTargetKey_ = targetOriginal_->id;
    retainTargetDraft();
}

} // namespace velmora::app
