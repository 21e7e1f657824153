// "target-editor.json" and "measurement-roster.json" in the project folder:
// the target editing state (targets, drafts, undo history, overlay choices and
// recording details) and the take roster the window keeps.
#include "app/window/MainComponent.h"

#include "app/project/FilePaths.h"
#include "app/project/JsonTextReader.h"
#include "app/takereview/RosterDocument.h"
#include "app/workflow/TargetEditing.h"
#include "core/files/CheckedFile.h"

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

// A document of the project folder being saved, written as a new file;
// `failure` when it cannot be.
void createDocument(const juce::File& file, const std::string& text, const char* failure)
{
    try
    {
        core::writeNewFileChecked(pathOf(file), text);
    }
    catch (const core::FileError&)
    {
        throw std::runtime_error(failure);
    }
}

// Same id and the same levels; nothing else compared.
bool sameTarget(const std::optional<core::TargetDefinition>& current, const core::TargetDefinition& stored)
{
    return current && current->id == stored.id && targetediting::sameLevels(current->db, stored.db);
}

} // namespace

void MainComponent::saveTargetMetadata(const juce::File& folder)
{
    // Both texts first: a document too large to be read back is not written,
    // and neither is anything beside it.
    const auto roster = takereview::boundedRosterDocumentBytes(rosterState_);
    if (!roster)
        throw std::runtime_error("Could not save measurement selection. "
                                 "The take list is larger than 8 MiB even without its undo history.");
    retainTargetDraft();
    const auto editor = targetEditorText({ previewOnlyResult_, captureHeadphone_, captureCondition_, targetOriginal_,
                                           eqTarget_, targetUndo_, targetDrafts_, activeTargetKey_ });
    if (!editor)
        throw std::runtime_error("Could not save target edit history. "
                                 "The targets are larger than 8 MiB even without their undo history.");

    // New files of the folder being saved: the archive packed from it is what
    // stays on the disk.
    createDocument(folder.getChildFile(takereview::rosterFileName), *roster, "Could not save measurement selection.");
    createDocument(folder.getChildFile(targetEditorFileName), *editor, "Could not save target edit history.");
}

void MainComponent::loadTargetMetadata(const juce::File& folder)
{
    commitTargetMetadata(readTargetMetadata(folder));
}

MainComponent::TargetMetadata MainComponent::readTargetMetadata(const juce::File& folder)
{
    TargetMetadata metadata;
    metadata.roster = readRosterState(folder);
    const auto editor = readJsonFile(folder.getChildFile(targetEditorFileName));
    if (editor.kind == JsonFileRead::Kind::refused)
        throw std::runtime_error("Target edit history not read: " + editor.reason + ".");
    metadata.editorPresent = editor.kind != JsonFileRead::Kind::absent;
    // A document that is no JSON reads as one without keys.
    if (metadata.editorPresent)
        metadata.editor = targetEditorState(editor.value);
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

    auto& editor = metadata.editor;
    const bool changed = editor.target.has_value() && !sameTarget(eqTarget_, *editor.target);
    if (editor.original && editor.target)
    {
        targetOriginal_ = std::move(editor.original);
        eqTarget_ = std::move(editor.target);
        targetUndo_ = std::move(editor.undo);
    }
    commitTargetDrafts(std::move(editor.drafts), std::move(editor.active));

    previewOnlyResult_ = editor.sourceContextOnly;
    captureHeadphone_ = std::move(editor.captureHeadphone);
    captureCondition_ = std::move(editor.captureCondition);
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
