// Saving a long session: eight full-size takes and twenty-four target changes,
// each one an "Update EQ" with its revision, so that "profile.json" has
// continued once and its earlier document stands in history/. In one run:
// the first save; one more target change saved over the same file; `cp` of
// that archive; a save with no change; and, after opening the archive as the
// window does (timed too), one more change, its autosave and its save. References in the
// same run: `tar | pigz -6` of the first save's folder, once more with its
// output synced, and the `cp`; for the autosave, the bytes of its files that
// the opened folder holds nowhere.

#include "app/project/FilePaths.h"
#include "app/project/ProjectFolderWriter.h"
#include "app/project/ProjectOpen.h"
#include "app/project/ProjectTree.h"
#include "app/project/RecoverySnapshot.h"
#include "app/workflow/EqRevision.h"
#include "app/workflow/ProfileAssembly.h"
#include "core/evidence/Sha256.h"
#include "core/files/CheckedFile.h"
#include "tests/app_workflow/WorkflowFixtures.h"

#include "PlainArchiveTools.h"
#include "SyncClock.h"
#include "TwentyTakeWorkspace.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace velmora;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The window's state that a save copies and an update changes.
struct Session {
    core::CalibrationWorkflow workflow;
    core::TargetDefinition target;
    std::optional<core::ContinuousCorrection> correction;
    std::optional<core::PeqFitResult> fit;
    std::optional<core::CalibrationProfile> profile;
    app::ProfileHistory history;
    std::optional<app::LastProjectFolder> savedFolder;
    fs::path parking;  // where earlier documents wait out of memory, as the window's recovery root
    bool saved = false;
    int round = 0;

    // One target change and its "Update EQ", the refined fit taken as final.
    void update() {
        ++round;
        target.version = "round-" + std::to_string(round);
        for (double& db : target.db) db += 0.01;
        const auto preview = app::testing::previewFor(workflow.session(), target);
        auto refined = preview.fit;
        refined.version = "tavuno-ready-v2";
        const app::RevisionInputs inputs{target, preview.correction, refined, {}, "eq-revision-" + std::to_string(round),
                                         "2026-12-19T10:00:00Z"};
        auto applied = app::appliedUpdate(workflow, profile, saved, inputs);
        workflow = std::move(applied.revision.workflow);
        profile = std::move(applied.revision.profile);
        correction = preview.correction;
        fit = std::move(applied.fit);
        // Parked out of memory as the window parks it.
        if (applied.archived) history.push_back(app::parkedArchive(std::move(*applied.archived), parking));
        saved = false;
    }

    // What the window's autosave copies of the session.
    app::RecoverySnapshot snapshot(const fs::path& root) const {
        app::RecoverySnapshot r;
        r.root = app::fileOf(root);
        r.folder = app::newSnapshotFolder(r.root);
        r.session = workflow.session();
        if (profile) r.session.priorProfile = std::make_shared<core::CalibrationProfile>(*profile);
        r.profileHistory = history;
        r.target = target;
        return r;
    }

    app::ProjectWorkspace workspace() const {
        app::ProjectWorkspace w;
        w.session = workflow.session();
        w.target = target;
        w.correction = correction;
        w.fit = fit;
        w.profile = profile;
        w.profileHistory = history;
        w.lastFolder = savedFolder;
        w.eqReady = true;
        return w;
    }

    // What the window takes over from a successful save.
    void adopt(const app::SavedProject& result) {
        workflow.session() = result.workspace.session;
        profile = result.workspace.profile;
        saved = result.workspace.profileSaved;
        savedFolder = result.workspace.lastFolder;
        history.clear();  // the saved folder holds them now
    }
};

// Eight takes, four per ear, measured as the road measures them, then the first update and 24 more.
Session longSession(const fs::path& parking) {
    app::testing::SessionBuilder builder;
    const core::SweepSpec sweep;
    const std::vector<float> ess = core::generateEss(sweep);
    for (unsigned i = 0; i < 8; ++i)
        builder.capture(i % 2 == 0 ? core::ChannelSide::Left : core::ChannelSide::Right, bench::processedEar(ess, sweep, i));
    // The sweep played, which the road keeps with the session and each take.
    builder.workflow.session().measurement.excitation = ess;
    for (core::CaptureEvidence& take : builder.workflow.session().captures) take.excitation = ess;
    Session s;
    s.parking = parking;
    s.workflow = builder.workflow;
    s.target = app::testing::referenceTarget();
    for (int i = 0; i <= 24; ++i) s.update();
    return s;
}

app::ProjectWriters writers() {
    return {[](const juce::File& f) { core::writeNewFileChecked(app::pathOf(f.getChildFile("qmx-calibration.json")), "{\r\n  \"version\": 1\r\n}"); },
            [](const juce::File& f) {
                core::writeNewFileChecked(app::pathOf(f.getChildFile("measurement-roster.json")), "{\r\n  \"version\": 2\r\n}");
                core::writeNewFileChecked(app::pathOf(f.getChildFile("target-editor.json")), "{\r\n  \"active\": \"\"\r\n}");
            },
            app::makeProfile, [] { return std::string("2026-12-19T10:30:00Z"); }};
}

// The bytes of the files of `folder` that `previous` does not hold as they are (same path, same bytes).
std::uint64_t changedBytes(const fs::path& previous, const fs::path& folder) {
    std::uint64_t changed = 0;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        const fs::path before = previous / fs::relative(entry.path(), folder);
        const auto now = app::hashFile(entry.path());
        const auto then = app::hashFile(before);
        if (!now || !then || now->sha256 != then->sha256) changed += entry.file_size();
    }
    return changed;
}

// The bytes of the files of `snapshot` (each inode once) whose content no file of `opened` holds:
// what an autosave has to write at the least.
std::uint64_t newContentBytes(const fs::path& opened, const fs::path& snapshot) {
    std::set<std::string> held;
    for (const auto& entry : fs::recursive_directory_iterator(opened))
        if (entry.is_regular_file())
            if (const auto digest = app::hashFile(entry.path())) held.insert(digest->sha256);
    std::set<std::pair<dev_t, ino_t>> seen;
    std::uint64_t bytes = 0;
    for (const auto& entry : fs::recursive_directory_iterator(snapshot)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if (!seen.insert({info.st_dev, info.st_ino}).second) continue;
        const auto digest = app::hashFile(entry.path());
        if (!digest || !held.contains(digest->sha256)) bytes += static_cast<std::uint64_t>(info.st_size);
    }
    return bytes;
}

struct Scratch {
    fs::path root = fs::temp_directory_path() / ("velmora-long-session-bench-" + std::to_string(::getpid()));
    fs::path archive = root / "long session.vltavuno";
    fs::path workspaces = root / "Workspaces";
    fs::path recovery = root / "Recovery";
    Scratch() { app::removeFolder(root); }
    ~Scratch() { app::removeFolder(root); }
};

void BM_LongSessionSaves(benchmark::State& state) {
    const Scratch scratch;
    Session session = longSession(scratch.recovery);
    const app::ProjectWriters write = writers();
    double syncSeconds = 0;  // of the save timed last: its syncs to the disk
    const auto save = [&](const std::optional<app::SourceArchive>& source, double& seconds) {
        const double syncedBefore = bench::syncTimeSoFar().seconds;
        const auto start = Clock::now();
        app::SavedProject result =
            app::saveProject(session.workspace(), app::fileOf(scratch.archive), app::fileOf(scratch.workspaces), write, source);
        seconds = secondsSince(start);
        syncSeconds = bench::syncTimeSoFar().seconds - syncedBefore;
        session.adopt(result);
        return result;
    };
    for (auto _ : state) {
        double first = 0, change = 0, unchanged = 0, opened = 0;
        app::SavedProject saved = save(std::nullopt, first);
        const double firstSync = syncSeconds;
        const fs::path firstFolder = app::pathOf(saved.folder);
        // The plain reference, and the durable one: its output file synced (a save
        // syncs its folder as well, which this reference leaves out).
        const fs::path plain = scratch.root / "plain.tar.gz";
        auto start = Clock::now();
        if (!bench::runCommand("tar c -C '" + firstFolder.string() + "' . | pigz -6 > '" + plain.string() + "' && sync '" +
                               plain.string() + "'"))
            state.SkipWithError("tar | pigz failed");
        const double tarPigzSynced = secondsSince(start);
        fs::remove(plain);
        start = Clock::now();
        if (!bench::runCommand("tar c -C '" + firstFolder.string() + "' . | pigz -6 > '" + plain.string() + "'"))
            state.SkipWithError("tar | pigz failed");
        const double tarPigz = secondsSince(start);
        const double firstArchive = static_cast<double>(fs::file_size(scratch.archive));

        session.update();
        const std::uint64_t diskBefore = bench::diskBytes(scratch.workspaces);
        saved = save(saved.source, change);
        const double changeSync = syncSeconds;
        const double gained = static_cast<double>(bench::diskBytes(scratch.workspaces) - diskBefore);
        const double changed = static_cast<double>(changedBytes(firstFolder, app::pathOf(saved.folder)));

        start = Clock::now();
        if (!bench::runCommand("cp '" + scratch.archive.string() + "' '" + (scratch.root / "copy.vltavuno").string() + "'"))
            state.SkipWithError("cp failed");
        const double copy = secondsSince(start);

        saved = save(saved.source, unchanged);

        // Opened as the window opens it, one more change, its autosave sharing
        // with the opened folder, and its save over the same file.
        std::optional<app::LastProjectFolder> unpacked;
        std::optional<app::SourceArchive> read;
        start = Clock::now();
        app::ReopenedProject reopened = app::reopenNativeProject(
            app::openProject(app::fileOf(scratch.archive), app::fileOf(scratch.workspaces), unpacked, read));
        const double open = secondsSince(start);
        session.workflow = std::move(reopened.workflow);
        session.profile = std::move(reopened.profile);
        if (reopened.target) session.target = *reopened.target;
        session.correction = std::move(reopened.correction);
        session.fit = std::move(reopened.fit);
        session.saved = reopened.profileSaved;
        session.history.clear();
        session.savedFolder = unpacked;
        session.update();

        const app::RecoverySnapshot autosave = session.snapshot(scratch.recovery);
        app::SnapshotBase last{
            .folder = unpacked->folder, .measurements = {}, .kind = app::SnapshotKind::openedProject};
        const std::vector<fs::path> home{scratch.workspaces, scratch.recovery};
        const std::uint64_t homeBefore = bench::diskBytes(home);
        if (const std::string failure = app::writeRecoverySnapshot(autosave, last); !failure.empty())
            state.SkipWithError(failure.c_str());
        const double recoveryGain = static_cast<double>(bench::diskBytes(home) - homeBefore);
        const double snapshotBytes = static_cast<double>(bench::diskBytes(app::pathOf(autosave.folder)));
        const double newContent = static_cast<double>(newContentBytes(unpacked->folder, app::pathOf(autosave.folder)));

        save(read, opened);
        const double openedSync = syncSeconds;

        state.counters["first_save_s"] = first;
        state.counters["change_save_s"] = change;
        state.counters["unchanged_save_s"] = unchanged;
        state.counters["opened_change_save_s"] = opened;
        state.counters["open_s"] = open;
        state.counters["cp_s"] = copy;
        state.counters["tar_pigz_s"] = tarPigz;
        state.counters["archive_MB"] = firstArchive / 1e6;
        state.counters["change_vs_first"] = change / first;
        state.counters["opened_change_vs_first"] = opened / first;
        state.counters["first_vs_tar_pigz"] = first / tarPigz;
        state.counters["tar_pigz_sync_s"] = tarPigzSynced;
        state.counters["first_vs_tar_pigz_sync"] = first / tarPigzSynced;
        state.counters["workspaces_gain_MB"] = gained / 1e6;
        state.counters["changed_MB"] = changed / 1e6;
        state.counters["gain_vs_changed"] = gained / changed;
        state.counters["first_sync_s"] = firstSync;
        state.counters["change_sync_s"] = changeSync;
        state.counters["opened_change_sync_s"] = openedSync;
        state.counters["autosave_snapshot_MB"] = snapshotBytes / 1e6;
        state.counters["autosave_recovery_gain_MB"] = recoveryGain / 1e6;
        state.counters["autosave_new_content_MB"] = newContent / 1e6;
        state.counters["autosave_gain_vs_new_content"] = recoveryGain / newContent;
        state.SetIterationTime(first + change + unchanged + opened);
    }
}
BENCHMARK(BM_LongSessionSaves)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1);

}  // namespace
