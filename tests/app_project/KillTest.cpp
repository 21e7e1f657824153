#include "app/project/TavunoDocument.h"

#include "RecoveryFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace velmora::app {
namespace {

using namespace testing;
using Clock = std::chrono::steady_clock;

// Runs work in a child process and kills it (SIGKILL) after the delay; the
// child ends by itself when the work is done first.
void killDuring(const std::function<void()>& work, Clock::duration delay) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        try {
            work();
        } catch (...) {
        }
        ::_exit(0);
    }
    std::this_thread::sleep_for(delay);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}

// The kill points: evenly spread over twice the length of one uninterrupted
// run of the work, so that most fall inside it and some after its end.
std::vector<Clock::duration> killPoints(const std::function<void()>& work, int count) {
    const auto start = Clock::now();
    work();
    const auto length = Clock::now() - start;
    std::vector<Clock::duration> points;
    for (int i = 0; i < count; ++i) points.push_back(length * 2 * i / (count - 1));
    return points;
}

TEST(KillTest, AnArchiveIsEitherItsOldBytesOrACompleteNewProject) {
    TempFolder scratch;
    const fs::path folder = scratch.path() / "project";
    for (int i = 0; i < 4; ++i) {
        writeBytes(folder / "captures" / ("take-" + std::to_string(i)) / "left-raw.wav", noiseBytes(300000, unsigned(i)));
        writeBytes(folder / "captures" / ("take-" + std::to_string(i)) / "left-linear-ir.csv", std::string(200000, char('0' + i)));
    }
    writeBytes(folder / "profile.json", "{\"profile\": 1}");
    const auto files = treeOf(folder);
    const fs::path archive = scratch.path() / "out" / "p.vltavuno";
    fs::create_directories(archive.parent_path());
    writeBytes(archive, "the archive before any save");
    const auto save = [&] { TavunoDocument::save(fileAt(folder), fileAt(archive)); };
    const fs::path workspaces = scratch.path() / "Workspaces";

    std::string before = readBytes(archive);
    const auto points = killPoints([&] { TavunoDocument::save(fileAt(folder), fileAt(scratch.path() / "timing.vltavuno")); }, 16);
    int replaced = 0;
    for (const auto delay : points) {
        killDuring(save, delay);
        const std::string after = readBytes(archive);
        if (after == before) continue;
        ++replaced;
        const fs::path unpacked = pathOf(TavunoDocument::unpack(fileAt(archive), fileAt(workspaces)));
        EXPECT_EQ(treeOf(unpacked), files);
        fs::remove_all(unpacked);
        before = after;
    }
    std::cout << "archive replaced after " << replaced << " of " << points.size() << " kills\n";
    // What a kill leaves of an unfinished archive is never another project beside it.
    for (const auto& entry : fs::directory_iterator(archive.parent_path())) {
        if (entry.path() != archive) {
            EXPECT_NE(entry.path().extension(), ".vltavuno") << entry.path();
        }
    }
}

TEST(KillTest, LatestAlwaysNamesASnapshotThatReadsBackWhole) {
    TempFolder scratch;
    const juce::File root = fileAt(scratch.path() / "Recovery");
    // Every killed writer shares the files of the first snapshot, and removes
    // older snapshots once it has published its own.
    SnapshotBase last;
    ASSERT_EQ(writeRecoverySnapshot(fullSnapshot(root), last), "");
    const auto write = [&] {
        SnapshotBase shared = last;
        writeRecoverySnapshot(fullSnapshot(root), shared);
    };

    std::string before = readBytes(pathOf(root) / "latest");
    const auto points = killPoints(write, 16);
    int moved = 0;
    for (const auto delay : points) {
        killDuring(write, delay);
        const std::string latest = readBytes(pathOf(root) / "latest");
        const auto folder = latestRecoverySnapshot(root);
        ASSERT_TRUE(folder) << latest;
        const RecoveredWorkspace r = readRecoverySnapshot(*folder);
        EXPECT_EQ(r.session.captures.size(), 3u);
        EXPECT_TRUE(r.selectedAverage);
        EXPECT_FALSE(r.targetChangedSinceEq);
        if (latest != before) ++moved;
        before = latest;
    }
    std::cout << "latest moved after " << moved << " of " << points.size() << " kills\n";

    // The next autosave that completes leaves its own snapshot and the two
    // newest before it; what the kills left unfinished is gone.
    const RecoverySnapshot next = fullSnapshot(root);
    ASSERT_EQ(writeRecoverySnapshot(next, last), "");
    const auto kept = namesStartingWith(pathOf(root), "session-");
    EXPECT_EQ(kept.size(), 3u);
    for (const auto& name : kept) {
        EXPECT_TRUE(fs::is_regular_file(pathOf(root) / name / "recovery.json")) << name;
        EXPECT_EQ(readRecoverySnapshot(fileAt(pathOf(root) / name)).session.captures.size(), 3u) << name;
    }
    EXPECT_EQ(latestRecoverySnapshot(root), std::optional<juce::File>(next.folder));
}

}  // namespace
}  // namespace velmora::app
