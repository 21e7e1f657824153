// Recovery snapshots share the measurement files an earlier one already
// holds byte for byte, keep only the newest few, and a failed one never
// moves "latest" or removes anything but its own folder.
#include "app/project/SnapshotRetention.h"

#include "RecoveryFixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <set>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::app {
namespace {

using namespace testing;

using Inode = std::pair<dev_t, ino_t>;

Inode inodeOf(const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
    return {info.st_dev, info.st_ino};
}

// The files of `later` that are the very files (same inode) of `earlier`.
std::set<std::string> sharedFiles(const fs::path& earlier, const fs::path& later) {
    std::set<std::string> shared;
    for (const auto& [name, bytes] : treeOf(later))
        if (fs::exists(earlier / name) && inodeOf(earlier / name) == inodeOf(later / name)) shared.insert(name);
    return shared;
}

std::set<std::string> allFiles(const fs::path& folder) { return namesIn(treeOf(folder)); }

std::set<std::string> without(std::set<std::string> names, const std::set<std::string>& removed) {
    for (const auto& name : removed) names.erase(name);
    return names;
}

std::vector<std::string> snapshotNames(const fs::path& root) {
    auto names = namesStartingWith(root, "session-");
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> namesOf(std::vector<fs::path> folders) {
    std::vector<std::string> names;
    for (const auto& folder : folders) names.push_back(folder.filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// The measurement folder of a session, as the writer makes it, by file name.
std::map<std::string, std::string> savedFiles(const core::MeasurementSession& m, const fs::path& folder) {
    core::Persistence::save(m, folder);
    return treeOf(folder);
}

std::map<std::string, std::string> digestsOf(const core::MeasurementSession& m) {
    std::map<std::string, std::string> digests;
    for (const auto& file : core::measurementFileSources(m)) digests[file.name] = file.digest;
    return digests;
}

// A recovery root and the record of its last snapshot, as the window keeps them.
class SnapshotRoot : public ::testing::Test {
protected:
    TempFolder scratch;
    fs::path rootPath = scratch.path() / "Recovery";
    juce::File root = fileAt(rootPath);
    SnapshotBase last;
};
using SnapshotSharing = SnapshotRoot;
using SnapshotRetention = SnapshotRoot;

TEST(MeasurementFileSources, ADigestChangesExactlyWhenTheBytesTheWriterMakesChange) {
    const Workspace w;
    core::MeasurementSession base = w.value.session.measurement;
    base.timestamp_utc = "2026-12-18T08:00:00Z";
    struct Case {
        const char* name;
        std::function<void(core::MeasurementSession&)> change;
    };
    const Case cases[] = {
        {"nothing", [](core::MeasurementSession&) {}},
        {"one excitation sample", [](core::MeasurementSession& m) { m.excitation[1] = 0.125f; }},
        {"one Left raw sample", [](core::MeasurementSession& m) { m.left.raw_recording[3] += 1e-6f; }},
        {"one Right deconvolution value", [](core::MeasurementSession& m) { m.right.complete_deconvolution[1] += 1e-12; }},
        {"one more Left linear IR value", [](core::MeasurementSession& m) { m.left.linear_ir.push_back(0.0); }},
        {"one Right response phase", [](core::MeasurementSession& m) { m.right.response.complex_response[7] *= -1.0; }},
        {"one Left response level", [](core::MeasurementSession& m) { m.left.response.magnitude_db[900] += 0.5; }},
        {"the sample rate", [](core::MeasurementSession& m) { m.sweep.sample_rate = 44100.0; }},
        {"the time stamp", [](core::MeasurementSession& m) { m.timestamp_utc = "2026-12-18T09:00:00Z"; }},
        {"the Right microphone", [](core::MeasurementSession& m) { m.right_qmx_id = "7003"; }},
    };
    TempFolder scratch;
    const auto before = savedFiles(base, scratch.path() / "before");
    const auto beforeDigests = digestsOf(base);
    ASSERT_EQ(namesIn(before), measurementFolderFiles(""));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        core::MeasurementSession m = base;
        c.change(m);
        const fs::path folder = scratch.path() / c.name;
        const auto after = savedFiles(m, folder);
        const auto afterDigests = digestsOf(m);
        for (const auto& [name, bytes] : before)
            EXPECT_EQ(afterDigests.at(name) != beforeDigests.at(name), after.at(name) != bytes) << name;
    }
}

TEST_F(SnapshotSharing, UnchangedFilesAreTheEarlierSnapshotsOwnAndChangedOnesAreWrittenAnew) {
    const RecoverySnapshot first = fullSnapshot(root);
    ASSERT_EQ(writeRecoverySnapshot(first, last), "");
    EXPECT_EQ(last.folder, pathOf(first.folder));
    const fs::path a = pathOf(first.folder);
    const auto firstTree = treeOf(a);

    // A target edit, one take's recording changed, and a new time stamp,
    // which every measurement folder's metadata carries.
    RecoverySnapshot second = fullSnapshot(root);
    second.target->db[1] = 0.5;
    second.session.captures[1].measurement.raw_recording[5] += 0.25f;
    second.session.measurement.timestamp_utc = "2026-12-18T10:00:00Z";
    ASSERT_EQ(writeRecoverySnapshot(second, last), "");
    const fs::path b = pathOf(second.folder);
    EXPECT_EQ(last.folder, b);
    // "recovery.json" is written whole every time; the prior profile and the
    // selected average, unchanged, are the earlier snapshot's.
    const std::set<std::string> documents{"recovery.json"};
    std::set<std::string> writtenAgain{"metadata.json", "takes/L1/metadata.json", "takes/L2/metadata.json",
                                       "takes/R1/metadata.json", "takes/L2/left-raw.wav"};
    writtenAgain.insert(documents.begin(), documents.end());
    EXPECT_EQ(sharedFiles(a, b), without(allFiles(b), writtenAgain));
    EXPECT_EQ(treeOf(a), firstTree) << "an earlier snapshot never changes";

    const RecoveredWorkspace r = readRecoverySnapshot(second.folder);
    ASSERT_EQ(r.session.captures.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(r.session.captures[i].measurement.raw_recording, second.session.captures[i].measurement.raw_recording);
    EXPECT_EQ(r.target->db, second.target->db);

    // Nothing changed but the prior profile's headphone name: only the documents
    // are new, and a take's files stay the first snapshot's through every later one.
    RecoverySnapshot third = second;
    third.folder = newSnapshotFolder(root);
    auto renamed = std::make_shared<core::CalibrationProfile>(*second.session.priorProfile);
    renamed->headphone_identity += " (refitted)";
    third.session.priorProfile = renamed;
    ASSERT_EQ(writeRecoverySnapshot(third, last), "");
    const fs::path c = pathOf(third.folder);
    std::set<std::string> newInThird = writtenAgain;
    newInThird.insert(priorProfileFileName);
    EXPECT_EQ(sharedFiles(b, c), without(allFiles(c), {"recovery.json", priorProfileFileName}));
    EXPECT_EQ(sharedFiles(a, c), without(allFiles(c), newInThird));
    EXPECT_EQ(readBytes(c / priorProfileFileName), core::ProfilePersistence::json(*renamed));

    // A snapshot written without the earlier one's record shares nothing.
    RecoverySnapshot alone = second;
    alone.folder = newSnapshotFolder(root);
    ASSERT_EQ(writeRecoverySnapshot(alone), "");
    EXPECT_TRUE(sharedFiles(c, pathOf(alone.folder)).empty());
}

// Sets or clears the immutable flag of every file below a folder; false when
// the file system or the process's rights do not allow it.
bool setImmutable(const fs::path& folder, bool on) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_NONBLOCK);
        int flags = 0;
        const bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                          ::ioctl(fd, FS_IOC_SETFLAGS, &(flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL)) == 0;
        if (fd >= 0) ::close(fd);
        if (!done) return false;
    }
    return true;
}

TEST_F(SnapshotSharing, WhereLinksAreRefusedTheFilesAreCopied) {
    const RecoverySnapshot first = fullSnapshot(root);
    ASSERT_EQ(writeRecoverySnapshot(first, last), "");
    const fs::path a = pathOf(first.folder);
    // The kernel refuses a hard link to an immutable file.
    struct Mutable {
        fs::path folder;
        ~Mutable() { setImmutable(folder, false); }
    } restore{a};
    if (!setImmutable(a, true)) GTEST_SKIP() << "this file system cannot mark files immutable";
    ASSERT_NE(::link((a / "recovery.json").c_str(), (scratch.path() / "probe").c_str()), 0);

    RecoverySnapshot second = fullSnapshot(root);
    second.target->db[1] = 0.5;
    ASSERT_EQ(writeRecoverySnapshot(second, last), "");
    const fs::path b = pathOf(second.folder);
    EXPECT_TRUE(sharedFiles(a, b).empty());
    const auto firstTree = treeOf(a), secondTree = treeOf(b);
    for (const auto& [name, bytes] : secondTree) {
        if (name != "recovery.json") {
            EXPECT_EQ(bytes, firstTree.at(name)) << name;
        }
    }
    EXPECT_EQ(readRecoverySnapshot(second.folder).session.captures.size(), 3u);
}

TEST_F(SnapshotRetention, TheThreeNewestCompleteSnapshotsStayAndEveryOtherOneGoes) {
    std::vector<std::string> published;
    const auto autosave = [&](double edit) {
        RecoverySnapshot s = fullSnapshot(root);
        s.target->db[1] = edit;
        const std::string result = writeRecoverySnapshot(s, last);
        if (result.empty()) published.push_back(s.folder.getFileName().toStdString());
        return result;
    };
    const auto newest = [&](std::size_t n) {
        std::vector<std::string> names(published.end() - static_cast<std::ptrdiff_t>(std::min(n, published.size())),
                                       published.end());
        std::sort(names.begin(), names.end());
        return names;
    };
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(autosave(i), "");
        EXPECT_EQ(snapshotNames(rootPath), newest(3)) << i;
        EXPECT_EQ(readBytes(rootPath / "latest"), published.back());
    }

    // A failed snapshot's folder goes at once and nothing else with it; one
    // that never became complete (a crash while writing it) stays until the
    // next autosave succeeds.
    core::Persistence::save(Workspace().value.session.measurement, rootPath / "session-crashed" / "takes" / "L1");
    RecoverySnapshot failed = fullSnapshot(root);
    failed.session.captures[0].id = "..";
    ASSERT_TRUE(fs::is_directory(pathOf(failed.folder)));
    EXPECT_EQ(writeRecoverySnapshot(failed, last), "Could not write recovery snapshot.");
    std::vector<std::string> expected = newest(3);
    expected.push_back("session-crashed");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(snapshotNames(rootPath), expected);
    EXPECT_EQ(readBytes(rootPath / "latest"), published.back());
    ASSERT_EQ(autosave(9), "");
    EXPECT_EQ(snapshotNames(rootPath), newest(3));

    // What a removed snapshot shared stays whole in those that still use it.
    for (const auto& name : snapshotNames(rootPath))
        EXPECT_EQ(readRecoverySnapshot(fileAt(rootPath / name)).session.captures.size(), 3u) << name;
    EXPECT_EQ(namesOf(completeRecoverySnapshots(rootPath)), newest(3));
}

TEST_F(SnapshotRetention, TheSnapshotLatestNamesIsNeverRemoved) {
    const RecoverySnapshot named = fullSnapshot(root);
    ASSERT_EQ(writeRecoverySnapshot(named, last), "");

    // Three newer snapshots are complete but could not be published.
    fs::rename(rootPath / "latest", scratch.path() / "kept");
    writeBytes(rootPath / "latest" / "occupied", "x");
    std::vector<std::string> unpublished;
    for (int i = 0; i < 3; ++i) {
        const RecoverySnapshot s = fullSnapshot(root);
        EXPECT_EQ(writeRecoverySnapshot(s, last), "Could not publish recovery snapshot.");
        unpublished.push_back(s.folder.getFileName().toStdString());
    }
    fs::remove_all(rootPath / "latest");
    fs::rename(scratch.path() / "kept", rootPath / "latest");
    EXPECT_EQ(namesOf(completeRecoverySnapshots(rootPath)).size(), 4u);

    pruneRecoverySnapshots(root);
    EXPECT_EQ(snapshotNames(rootPath).size(), 4u) << "the three newest and the one recovery would offer";
    EXPECT_EQ(latestRecoverySnapshot(root), std::optional<juce::File>(named.folder));

    const RecoverySnapshot next = fullSnapshot(root);
    ASSERT_EQ(writeRecoverySnapshot(next, last), "");
    std::vector<std::string> expected{unpublished[1], unpublished[2], next.folder.getFileName().toStdString()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(snapshotNames(rootPath), expected);
}

TEST_F(SnapshotRetention, AFullDiskFailsTheAutosaveAndLeavesTheLastSnapshotToRecover) {
    const RecoverySnapshot first = fullSnapshot(root);
    ASSERT_EQ(writeRecoverySnapshot(first, last), "");

    // A new recording must be written, and no file may grow past 64 bytes.
    RecoverySnapshot full = fullSnapshot(root);
    full.session.captures[2].measurement.raw_recording[0] = 0.5f;
    std::string result;
    {
        const FileSizeLimit limit(64);
        result = writeRecoverySnapshot(full, last);
    }
    EXPECT_TRUE(result.starts_with("Cannot write ")) << result;
    EXPECT_EQ(last.folder, pathOf(first.folder));
    EXPECT_EQ(latestRecoverySnapshot(root), std::optional<juce::File>(first.folder));
    EXPECT_EQ(readRecoverySnapshot(first.folder).session.captures.size(), 3u);
    EXPECT_FALSE(fs::exists(pathOf(full.folder))) << "what the failed one wrote goes with it";
    EXPECT_EQ(snapshotNames(rootPath), std::vector<std::string>{first.folder.getFileName().toStdString()});

    // Room again: the next autosave shares with the last complete snapshot.
    RecoverySnapshot next = full;
    next.folder = newSnapshotFolder(root);
    ASSERT_EQ(writeRecoverySnapshot(next, last), "");
    EXPECT_TRUE(sharedFiles(pathOf(first.folder), pathOf(next.folder)).count("takes/R1/right-linear-ir.csv"));
    EXPECT_EQ(readRecoverySnapshot(next.folder).session.captures[2].measurement.raw_recording[0], 0.5f);
}

}  // namespace
}  // namespace velmora::app
