// "target-editor.json" and "measurement-roster.json" in the project folder:
// the target editing state (targets, drafts, undo history, overlay choices and
// recording details) and the take roster the window keeps.
#include "app/window/MainComponent.h"

#include "app/project/FileStreams.h"
#include "app/project/JsonText.h"
#include "app/workflow/TargetEditing.h"

#include <stdexcept>

namespace velmora::app
{

namespace
{

juce::var readDocument(const juce::File& file)
{
    if (!file.existsAsFile() || file.isSymbolicLink())
        return {};
    return parseJsonDocument(file.loadFileAsString().toStdString());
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
    metadata.roster = readDocument(folder.getChildFile("measurement-roster.json"));
    const auto editor = folder.getChildFile("target-editor.json");
    metadata.editorPresent = editor.existsAsFile();
    if (!metadata.editorPresent)
        return metadata;

    const auto document = readDocument(editor);
    metadata.original = unpackTarget(document["original"]);
    metadata.target = unpackTarget(document["target"]);
    metadata.undo = unpackTargets(document["undo"]);
    metadata.drafts = unpackDrafts(document["drafts"]);
    metadata.active = document["active"].toString().toStdString();
    metadata.sourceContextOnly = static_cast<bool>(document["sourceContextOnly"]);
    metadata.captureHeadphone = document["captureHeadphone"].toString().toStdString();
    metadata.captureCondition = document["captureCondition"].toString().toStdString();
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
    commitTargetDrafts(std::move(drafts), document["active"].toString().toStdString());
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
