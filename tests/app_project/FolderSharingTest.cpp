// A save starts from the folder it copies: the files no save writes again are
// shared with it through hard links (copied where the file system refuses
// one), and every file the save writes is a new one, so no earlier folder
// changes under a later save.
#include "app/project/ProjectFolderWriter.h"
#include "app/project/TavunoDocument.h"
#include "core/evidence/MeasurementFolder.h"
#include "core/evidence/Sha256.h"

#include "WorkspaceFixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <tuple>

namespace velmora::app {
namespace {

using namespace testing;

struct FileState {
    std::string sha256;  // of the bytes read back
    dev_t device = 0;
    ino_t inode = 0;
    nlink_t links = 0;
};

std::map<std::string, FileState> statesOf(const fs::path& root) {
    std::map<std::string, FileState> states;
    for (const auto& [path, bytes] : treeOf(root)) {
        struct stat status {};
        EXPECT_EQ(::lstat((root / path).c_str(), &status), 0) << path;
        states[path] = {core::sha256(bytes), status.st_dev, status.st_ino, status.st_nlink};
    }
    return states;
}

// The files a save of the fixture workspace with its EQ writes itself: the
// window's documents, the profile, the calibration export and each take
// folder that is new. The session's measurement at the root, unchanged since
// the save before, stays that save's.
std::set<std::string> filesWrittenBySave(const std::vector<std::string>& newTakes) {
    std::set<std::string> files;
    files.insert({"qmx-calibration.json", "measurement-roster.json", "target-editor.json", "profile.json",
                  "calibration.json", "calibration.txt"});
    for (const std::string& take : newTakes) {
        files.merge(measurementFolderFiles("captures/" + take + "/"));
        files.insert("captures/" + take + "/capture-evidence.json");
    }
    return files;
}

// Every file of `saved` is either one the save wrote, a new file of its own,
// or the same bytes as the file it was copied from in `source`: the file at
// the same path, or the earlier "profile.json" for its copy in "history".
void expectSharedOrNew(const fs::path& source, const fs::path& saved, const std::set<std::string>& written,
                       bool sameFileSystem) {
    const auto before = statesOf(source);
    const std::string kept = "history/profile-" + before.at("profile.json").sha256 + ".json";
    for (const auto& [path, state] : statesOf(saved)) {
        if (written.contains(path)) {
            EXPECT_EQ(state.links, 1u) << path;
            continue;
        }
        const auto from = before.find(path != kept || before.contains(kept) ? path : "profile.json");
        ASSERT_NE(from, before.end()) << path;
        EXPECT_EQ(state.sha256, from->second.sha256) << path;
        if (sameFileSystem) EXPECT_EQ(std::pair(state.device, state.inode), std::pair(from->second.device, from->second.inode)) << path;
        else EXPECT_EQ(state.links, 1u) << path;
    }
}

// The paths of an earlier folder whose bytes or file are no longer the same.
std::vector<std::string> changedSince(const std::map<std::string, FileState>& before, const fs::path& folder) {
    const auto after = statesOf(folder);
    std::vector<std::string> changed;
    for (const auto& [path, state] : before) {
        const auto now = after.find(path);
        if (now == after.end() || now->second.sha256 != state.sha256 || now->second.inode != state.inode)
            changed.push_back(path);
    }
    for (const auto& [path, state] : after)
        if (!before.contains(path)) changed.push_back(path);
    return changed;
}

// Three saves: the first into `firstWorkspaces`, the next two into
// `workspaces`, each from the folder of the one before after a change (a new
// take, then a renamed profile). No save changes an earlier folder, and each
// archive carries exactly its folder.
void saveThreeTimes(const fs::path& firstWorkspaces, const fs::path& workspaces, bool sameFileSystem) {
    Workspace w;
    w.withEq(true);
    TempFolder scratch;
    const juce::File archive = fileAt(scratch.path() / "p.vltavuno");
    SavedProject last = saveProject(w.value, archive, fileAt(firstWorkspaces), w.writers());
    writeBytes(pathOf(last.folder) / "derived/capture-aggregates-v1/avg-1.json", "{\"aggregate_id\": \"avg-1\"}\n");

    std::vector<fs::path> folders{pathOf(last.folder)};
    for (const std::vector<std::string>& newTakes : {std::vector<std::string>{"L3"}, std::vector<std::string>{}}) {
        w.markSaved(last);
        if (!newTakes.empty()) w.value.session.captures.push_back(measuredTake("L3", core::ChannelSide::Left, 2, 1.0));
        else w.value.profile->name = "Renamed headphones";
        std::vector<std::map<std::string, FileState>> earlier;
        for (const fs::path& folder : folders) earlier.push_back(statesOf(folder));

        // The documents differ from save to save, so one written through a
        // shared file would show in the earlier folder.
        ProjectWriters writers = w.writers();
        const std::string time = "2026-12-18T09:3" + std::to_string(folders.size()) + ":00Z";
        writers.saveQmxCalibration = [time](const juce::File& f) {
            writeBytes(pathOf(f) / "qmx-calibration.json", "{\"version\": 1, \"saved\": \"" + time + "\"}");
        };
        writers.utcNow = [time] { return time; };
        last = saveProject(w.value, archive, fileAt(workspaces), writers);
        const fs::path folder = pathOf(last.folder);
        for (std::size_t i = 0; i < folders.size(); ++i)
            EXPECT_EQ(changedSince(earlier[i], folders[i]), std::vector<std::string>{}) << "the save into " << folder;
        expectSharedOrNew(folders.back(), folder, filesWrittenBySave(newTakes), sameFileSystem || folders.size() > 1);
        EXPECT_EQ(treeOf(pathOf(TavunoDocument::unpack(archive, fileAt(scratch.path() / "opened")))), treeOf(folder));
        folders.push_back(folder);
    }
}

TEST(FolderSharing, ASaveLinksTheFilesItNeverWritesAndWritesEveryOtherAsANewFile) {
    TempFolder scratch;
    saveThreeTimes(scratch.path() / "Workspaces", scratch.path() / "Workspaces", true);
}

TEST(FolderSharing, AFolderOnAnotherFileSystemIsCopied) {
    TempFolder scratch;
    const fs::path other = fs::path("/dev/shm") / scratch.path().filename();
    struct stat here {}, there {};
    std::error_code error;
    fs::create_directories(other, error);
    if (error || ::stat(other.c_str(), &there) != 0 || ::stat(scratch.path().c_str(), &here) != 0 ||
        here.st_dev == there.st_dev) {
        fs::remove_all(other, error);
        GTEST_SKIP() << "no second file system beside " << scratch.path();
    }
    saveThreeTimes(other / "Workspaces", scratch.path() / "Workspaces", false);
    fs::remove_all(other, error);
}

// The root measurement of the save before is kept only while the session's
// measurement would make the same files and they still hold the bytes that
// save wrote; otherwise the file is written anew.
TEST(FolderSharing, TheRootMeasurementIsKeptOnlyWhileItIsWhatTheLastSaveWrote) {
    Workspace w;
    w.withEq(true);
    TempFolder scratch;
    const juce::File archive = fileAt(scratch.path() / "p.vltavuno");
    const fs::path workspaces = scratch.path() / "Workspaces";
    SavedProject last = saveProject(w.value, archive, fileAt(workspaces), w.writers());
    const auto saveAgain = [&](const std::function<void()>& change) {
        w.markSaved(last);
        change();
        const auto before = statesOf(pathOf(last.folder));
        last = saveProject(w.value, archive, fileAt(workspaces), w.writers());
        return std::pair(before, statesOf(pathOf(last.folder)));
    };
    const auto wav = [&](const std::vector<float>& samples) {
        return core::sha256(core::wavBytes(samples, static_cast<unsigned>(w.value.session.measurement.sweep.sample_rate)));
    };

    // The left recording changed: its file is new, the others are the earlier ones.
    auto [before, after] = saveAgain([&] { w.value.session.measurement.left.raw_recording.front() += 0.5f; });
    EXPECT_EQ(after.at("left-raw.wav").links, 1u);
    EXPECT_EQ(after.at("left-raw.wav").sha256, wav(w.value.session.measurement.left.raw_recording));
    for (const char* name : {"right-raw.wav", "left-complete-deconvolved.csv", "metadata.json"})
        EXPECT_EQ(after.at(name).inode, before.at(name).inode) << name;

    // An earlier file changed in place, its size kept, is not taken for the one that save wrote.
    std::tie(before, after) = saveAgain([&] {
        const fs::path tampered = pathOf(last.folder) / "right-raw.wav";
        std::string bytes = readBytes(tampered);
        bytes.back() ^= 0x01;
        std::ofstream(tampered, std::ios::binary | std::ios::in | std::ios::out).write(bytes.data(), std::streamsize(bytes.size()));
    });
    EXPECT_EQ(after.at("right-raw.wav").links, 1u);
    EXPECT_EQ(after.at("right-raw.wav").sha256, wav(w.value.session.measurement.right.raw_recording));
    EXPECT_EQ(after.at("left-raw.wav").inode, before.at("left-raw.wav").inode);
    EXPECT_EQ(treeOf(pathOf(TavunoDocument::unpack(archive, fileAt(scratch.path() / "opened")))), treeOf(pathOf(last.folder)));
}

}  // namespace
}  // namespace velmora::app
