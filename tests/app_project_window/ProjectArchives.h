#pragma once
// Archives for opening through the window: a saved project of the workspace
// fixture (takes with a repeat and a Ready EQ), and copies of it damaged one
// way each.

#include "app/project/TavunoDocument.h"
#include "app/qmx/QmxCalibrationDocument.h"

#include "tests/app_project/WorkspaceFixture.h"

#include <algorithm>
#include <functional>

namespace velmora::app::testing
{

// The fixture workspace saved as a project, with its Ready EQ or takes only:
// its staging folder and archive.
inline SavedProject savedFixtureProject(const fs::path& archive, const fs::path& workspaces, bool withEq = true)
{
    Workspace workspace;
    if (withEq)
        workspace.withEq(true);
    auto writers = workspace.writers();
    writers.saveQmxCalibration = [](const juce::File& folder) { QmxCalibrationDocument {}.save(folder); };
    return saveProject(workspace.value, fileAt(archive), fileAt(workspaces), writers);
}

using ArchiveEntries = std::vector<std::pair<std::string, std::string>>;

// The manifest of an archive's entries as a JSON tree.
inline juce::var manifestOf(const ArchiveEntries& entries)
{
    for (const auto& [name, bytes] : entries)
        if (name == "tavuno.json")
            return juce::JSON::parse(juce::String::fromUTF8(bytes.data(), static_cast<int>(bytes.size())));
    return {};
}

inline void replaceManifest(ArchiveEntries& entries, const std::string& text)
{
    for (auto& [name, bytes] : entries)
        if (name == "tavuno.json")
            bytes = text;
}

// A copy of `good` at `damaged`, its entries changed by `damage` first.
inline void damagedCopy(const fs::path& good, const fs::path& damaged, const std::function<void(ArchiveEntries&)>& damage)
{
    auto entries = zipEntries(good);
    damage(entries);
    writeZip(damaged, entries);
}

// A copy whose manifest's "files" elements are changed by `edit`.
inline void manifestEdited(const fs::path& good, const fs::path& damaged, const std::function<void(juce::Array<juce::var>&)>& edit)
{
    damagedCopy(good, damaged, [&](ArchiveEntries& entries) {
        auto manifest = manifestOf(entries);
        edit(*manifest["files"].getArray());
        replaceManifest(entries, juce::JSON::toString(manifest).toStdString());
    });
}

// A copy in which the file at `path` holds `bytes` (object and manifest both
// agree, so only the project's own readers can refuse it).
inline void fileReplaced(const fs::path& good, const fs::path& damaged, const std::string& path, const std::string& bytes)
{
    damagedCopy(good, damaged, [&](ArchiveEntries& entries) {
        auto manifest = manifestOf(entries);
        const auto digest = core::sha256(bytes);
        for (auto& element : *manifest["files"].getArray())
            if (element["path"].toString().toStdString() == path)
            {
                element.getDynamicObject()->setProperty("sha256", juce::String(digest));
                element.getDynamicObject()->setProperty("size", static_cast<juce::int64>(bytes.size()));
            }
        // An archive holds each object once: two entries of one name are refused.
        const std::string object = "objects/" + digest;
        if (std::none_of(entries.begin(), entries.end(), [&](const auto& entry) { return entry.first == object; }))
            entries.emplace(entries.begin(), object, bytes);
        replaceManifest(entries, juce::JSON::toString(manifest).toStdString());
    });
}

} // namespace velmora::app::testing
