#include "app/project/SnapshotBase.h"

#include "app/project/ProjectTree.h"
#include "core/files/FileSharing.h"
#include "app/project/RecoverySnapshot.h"

#include <algorithm>
#include <set>
#include <unistd.h>

namespace velmora::app {

namespace fs = std::filesystem;

namespace {

// The files of `previous` that may hold what a snapshot writes at `relative`:
// the same path in a snapshot; a take's file in the take's "captures/" folder
// of an opened project, whose profile is "profile.json". An earlier profile
// the snapshot keeps in "history" may also be the one `previous` held as its
// profile.
std::vector<fs::path> counterparts(const SnapshotBase& previous, const fs::path& relative) {
    const bool project = previous.kind == SnapshotKind::openedProject;
    const fs::path profile = project ? "profile.json" : priorProfileFileName;
    if (relative.empty()) return {};
    if (relative == priorProfileFileName) return {profile};
    if (relative == selectedAggregateFileName) return project ? std::vector<fs::path>{} : std::vector{relative};
    if (*relative.begin() == "history") return {relative, profile};
    if (project && *relative.begin() == "takes") return {"captures" / relative.lexically_relative("takes")};
    return {relative};
}

// The files of a measurement folder the last snapshot of this run made from
// the same digests, shared with it.
std::set<std::string> sharedBySource(const std::vector<core::MeasurementFileSource>& sources, const fs::path& folder,
                                     const std::string& relative, const SnapshotBase& previous) {
    std::map<std::string, std::string> before;
    if (const auto found = previous.measurements.find(relative); found != previous.measurements.end())
        for (const auto& file : found->second) before[file.name] = file.digest;
    std::set<std::string> shared;
    for (const auto& file : sources) {
        const auto old = before.find(file.name);
        if (old != before.end() && old->second == file.digest &&
            core::shareFile(previous.folder / relative / file.name, folder / file.name) != core::Shared::none)
            shared.insert(file.name);
    }
    return shared;
}

// Of a folder the workspace was read from nothing is known but the bytes: each
// file that has a counterpart there is made here, and linked where the
// counterpart holds exactly those bytes.
std::set<std::string> sharedByBytes(const core::MeasurementSession& measurement, const fs::path& folder,
                                    const std::string& relative, const SnapshotBase& previous) {
    std::set<std::string> alone;
    for (const std::string& name : core::measurementFileNames()) {
        const auto candidates = counterparts(previous, fs::path(relative) / name);
        std::error_code error;
        if (std::none_of(candidates.begin(), candidates.end(),
                         [&](const fs::path& c) { return fs::is_regular_file(previous.folder / c, error); }))
            alone.insert(name);
    }
    std::set<std::string> shared;
    if (alone.size() == core::measurementFileNames().size()) return shared;
    for (const core::MeasurementFile& file : core::measurementFiles(measurement, alone))
        if (linkCounterpart(previous, fs::path(relative) / file.name, folder / file.name, file.bytes))
            shared.insert(file.name);
    return shared;
}

}  // namespace

bool linkCounterpart(const SnapshotBase& previous, const fs::path& relative, const fs::path& to,
                     std::string_view bytes) noexcept {
    if (previous.folder.empty()) return false;
    try {
        for (const fs::path& counterpart : counterparts(previous, relative))
            if (core::shareFile(previous.folder / counterpart, to, {.holding = bytes}) == core::Shared::linked)
                return true;
    } catch (...) {  // no memory for the paths
    }
    return false;
}

void writeSharedMeasurementFolder(const core::MeasurementSession& measurement, const fs::path& snapshot,
                                  const std::string& relative, const SnapshotBase& previous, SnapshotBase& next) {
    const fs::path folder = snapshot / relative;
    std::vector<core::MeasurementFileSource> sources = core::measurementFileSources(measurement);
    fs::create_directories(folder);

    // Whatever stands at the names goes first: a file written below is always
    // a new one, so no write ever reaches a file another folder shares.
    for (const auto& file : sources) ::unlink((folder / file.name).c_str());
    const bool readFrom = !previous.folder.empty() && previous.kind != SnapshotKind::written;
    const std::set<std::string> shared = readFrom ? sharedByBytes(measurement, folder, relative, previous)
                                                  : sharedBySource(sources, folder, relative, previous);
    core::Persistence::save(measurement, folder, shared);
    next.measurements[relative] = std::move(sources);
}

}  // namespace velmora::app
