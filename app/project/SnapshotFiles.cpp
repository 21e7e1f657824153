#include "app/project/SnapshotFiles.h"

#include "app/project/ProjectTree.h"

#include <set>
#include <unistd.h>

namespace velmora::app {

namespace fs = std::filesystem;

bool shareFile(const fs::path& from, const fs::path& to) noexcept {
    try {
        shareProjectFile(from, to, nullptr);
        return true;
    } catch (...) {  // neither a link nor a copy, or no memory for the copy's buffers
        return false;
    }
}

void writeSharedMeasurementFolder(const core::MeasurementSession& measurement, const fs::path& snapshot,
                                  const std::string& relative, const SnapshotFiles& previous, SnapshotFiles& written) {
    const fs::path folder = snapshot / relative;
    std::vector<core::MeasurementFileSource> sources = core::measurementFileSources(measurement);
    fs::create_directories(folder);

    std::map<std::string, std::string> before;
    if (const auto found = previous.measurements.find(relative); found != previous.measurements.end())
        for (const auto& file : found->second) before[file.name] = file.digest;
    std::set<std::string> shared;
    for (const auto& file : sources) {
        // Whatever stands at the name goes first: a file written below is
        // always a new one, so no write ever reaches a file another snapshot shares.
        ::unlink((folder / file.name).c_str());
        const auto old = before.find(file.name);
        if (!previous.folder.empty() && old != before.end() && old->second == file.digest &&
            shareFile(previous.folder / relative / file.name, folder / file.name))
            shared.insert(file.name);
    }
    core::Persistence::save(measurement, folder, shared);
    written.measurements[relative] = std::move(sources);
}

}  // namespace velmora::app
