/*
 * Keeps one small JSON note that ties a snapshot's name to an archive path and to the identity of
 * that archive's file when it was noted. The writer and the check walk the same table of field
 * names, so its order must match the order of the identity values on both sides. The check reads
 * the note, compares the name, rebuilds the identity and compares it with the one the file at the
 * noted path has now.
 */
#include "app/project/HeldSnapshot.h"

#include "app/project/FilePaths.h"
#include "app/project/JsonText.h"
#include "app/project/JsonTextReader.h"
#include "core/files/FileReplacement.h"

#include <limits>

namespace velmora::app {
namespace {

constexpr const char* noteName = "held.json";

// The identity's fields, each an exact 64-bit integer of the document.
constexpr const char* fields[] = {"device", "inode", "size", "modifiedNs", "changedNs"};

}  // namespace

void noteHeldSnapshot(const juce::File& root, const std::string& snapshot, const SourceArchive& archive) noexcept {
    try {
        const juce::var note(new juce::DynamicObject());
        auto* o = note.getDynamicObject();
        o->setProperty("snapshot", utf8(snapshot));
        o->setProperty("archive", utf8(archive.path.string()));
        const core::FileIdentity& f = archive.file;
        // The unsigned parts are cast because the document holds signed 64-bit integers; the cast
        // back in snapshotHeld restores the same bits, so 2^64 - 1 is written as -1 and returns
        // whole.
        const std::int64_t values[] = {static_cast<std::int64_t>(f.device), static_cast<std::int64_t>(f.inode),
                                       static_cast<std::int64_t>(f.size), f.modifiedNs, f.changedNs};
        for (std::size_t i = 0; i < std::size(fields); ++i) o->setProperty(fields[i], juce::int64{values[i]});
        core::replaceFileIfPossible(pathOf(root) / noteName, jsonDocumentText(note));
    } catch (...) {
        // Unnoted, the snapshot is offered at the next start.
    }
}

bool snapshotHeld(const juce::File& root, const juce::File& snapshot) {
    const JsonFileRead read = readJsonFile(root.getChildFile(noteName), {.maxBytes = 64 * 1024, .maxDepth = 2});
    if (read.kind != JsonFileRead::Kind::read || !isJsonObject(read.value)) return false;
    const juce::var& note = read.value;
    if (jsonText(note["snapshot"]) != snapshot.getFileName().toStdString()) return false;
    std::int64_t values[std::size(fields)] = {};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        // An absent field reads as 0, not as empty, and is left to the final comparison.
        const auto value = jsonInteger(note[fields[i]], std::numeric_limits<std::int64_t>::min(),
                                       std::numeric_limits<std::int64_t>::max());
        if (!value) return false;
        values[i] = *value;
    }
    const core::FileIdentity noted{.device = static_cast<std::uint64_t>(values[0]),
                                   .inode = static_cast<std::uint64_t>(values[1]),
                                   .size = static_cast<std::uint64_t>(values[2]),
                                   .modifiedNs = values[3],
                                   .changedNs = values[4]};
    const auto now = sourceArchiveAt(jsonText(note["archive"]));
    return now && core::untouched(noted, now->file);
}

}  // namespace velmora::app
