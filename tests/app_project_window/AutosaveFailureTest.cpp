// An autosave that cannot write is said in the guide of whatever page is in
// view until an autosave succeeds again, and leaves no folder behind; the next
// autosave that succeeds also clears what a crash left half written.
#include "tests/app_project_window/ProjectWindowFixture.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace velmora::app::testing
{
namespace
{

using workspacepresentation::WorkspaceItem;

const std::string failedLine = "Autosave failed. Save the project to keep your work.";

// Marks a folder immutable or clears the mark: while it is set no entry can be
// made in the folder or removed from it, by root as by anyone. False when the
// file system or the process's rights do not allow it.
bool setImmutable(const fs::path& folder, bool on)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

// Visible within `root`: the component and every parent up to `root`.
bool visibleIn(const juce::Component& c, const juce::Component& root)
{
    for (const juce::Component* at = &c; at != nullptr && at != &root; at = at->getParentComponent())
        if (!at->isVisible())
            return false;
    return true;
}

// The texts of the guides the user sees: every visible guide body in the window.
std::vector<std::string> guidesInView(juce::Component& window)
{
    std::vector<std::string> texts;
    std::function<void(juce::Component&)> visit = [&](juce::Component& c) {
        if (auto* editor = dynamic_cast<juce::TextEditor*>(&c);
            editor != nullptr && c.getComponentID() == "guideBody" && visibleIn(c, window))
            texts.push_back(editor->getText().toStdString());
        for (auto* child : c.getChildren())
            visit(*child);
    };
    visit(window);
    return texts;
}

// The snapshot folders of the root, by name.
std::set<fs::path> snapshots(const fs::path& root)
{
    const auto folders = foldersStartingWith(root, "session-");
    return { folders.begin(), folders.end() };
}

// The snapshot folders of the root that are not complete.
std::vector<fs::path> incompleteSnapshots(const fs::path& root)
{
    std::vector<fs::path> incomplete;
    for (const auto& folder : foldersStartingWith(root, "session-"))
        if (!fs::is_regular_file(folder / "recovery.json"))
            incomplete.push_back(folder);
    return incomplete;
}

class AutosaveFailureInWindow : public ProjectWindowTest
{
protected:
    struct Page
    {
        const char* name;
        std::function<void()> open;
    };

    std::vector<Page> pages()
    {
        const auto sheet = [this](WorkspaceItem item) {
            return [this, item] {
                w().closeToolSheet();
                w().activateWorkspaceItem(item);
            };
        };
        return {
            { "workspace", [this] { w().closeToolSheet(); } },
            { "eq", sheet(WorkspaceItem::eq) },
            { "audio", sheet(WorkspaceItem::audio) },
            { "projects", sheet(WorkspaceItem::profile) },
            { "measurements",
              [this] {
                  w().closeToolSheet();
                  w().activateWorkspaceItem(WorkspaceItem::measurements);
                  ASSERT_TRUE(waitFor([this] {
                      return Access::page(w()) != nullptr && Access::page(w())->sessionDisplayed();
                  }));
              } },
            // The sheet that covers the window when measuring needs the user
            // first: another microphone setup no longer counts as checked.
            { "before-measuring",
              [this] {
                  w().closeToolSheet();
                  Access::qmxSetup(w()).setSelectedId(3, juce::sendNotificationSync);
                  w().requestMeasurement(core::ChannelSide::Left, false);
                  ASSERT_NE(Access::captureSetup(w()), nullptr);
              } },
        };
    }

    // Opens every page in turn; each shows one guide, which holds the failure
    // exactly when `failed`. Each page's picture is saved as `prefix`-page.png.
    void checkEveryPage(bool failed, const std::string& prefix)
    {
        for (const auto& page : pages())
        {
            SCOPED_TRACE(page.name);
            page.open();
            tick();
            const auto guides = guidesInView(w());
            ASSERT_EQ(guides.size(), 1u);
            EXPECT_EQ(guides.front().find(failedLine) != std::string::npos, failed) << guides.front();
            screenshot((prefix + "-" + page.name + ".png").c_str());
        }
        w().closeToolSheet();
    }

    // A change that makes an autosave due, and the autosave.
    void autosaveAChange(const std::string& title)
    {
        w().pageRosterChanged(rosterWithTitle(title));
        writeDueAutosave();
    }
};

TEST_F(AutosaveFailureInWindow, TheFailureStaysOnEveryPageUntilAnAutosaveSucceedsAndLeavesNoFolder)
{
    measuredWithRepeat();
    updateEqUntilReady();
    autosaveAChange("published");
    ASSERT_EQ(Access::autosaveNotice(w()), "");
    const std::string published = readBytes(recoveryRoot() / "latest");

    // Two disks that refuse the snapshot for root as for anyone: a recovery
    // root marked immutable (read-only: no folder can be made in it, so the
    // attempt fails on its first file), and a disk on which no file may
    // grow past 16 KiB (the attempt's folder and microphone file are made,
    // its measurement files and prior profile are the last snapshot's own,
    // and its job fails on "recovery.json", some 45 KiB).
    struct Disk
    {
        const char* name;
        std::function<bool()> refuse;
        std::function<void()> mend;
        std::string reason;
    };
    std::optional<FileSizeLimit> limit;
    const std::vector<Disk> disks {
        { "read-only", [this] { return setImmutable(recoveryRoot(), true); },
          [this] { setImmutable(recoveryRoot(), false); }, "Could not save QMX calibration attachments." },
        { "full",
          [&] {
              limit.emplace(16 * 1024);
              return true;
          },
          [&] { limit.reset(); }, "Could not write recovery snapshot." },
    };
    for (const auto& disk : disks)
    {
        SCOPED_TRACE(disk.name);
        const auto before = snapshots(recoveryRoot());
        if (!disk.refuse())
        {
            ADD_FAILURE() << "this file system cannot make the recovery root read-only";
            continue;
        }
        {
            // The disk mends however the autosave ends: the pictures below are
            // written by this process too, and the scratch folder must go.
            const struct Mended
            {
                const Disk& disk;
                ~Mended() { disk.mend(); }
            } mended { disk };
            autosaveAChange(std::string("refused by a ") + disk.name + " disk");
        }
        EXPECT_EQ(Access::autosaveNotice(w()), failedLine + "\n" + disk.reason);
        EXPECT_EQ(snapshots(recoveryRoot()), before) << "the attempt's folder is gone";
        EXPECT_EQ(readBytes(recoveryRoot() / "latest"), published);

        // The EQ page's own status gives way to it as well.
        Access::eqStatus(w()) = "This EQ is playing.";
        checkEveryPage(true, std::string("autosave-failed-") + disk.name);
    }

    autosaveAChange("published again");
    EXPECT_EQ(Access::autosaveNotice(w()), "");
    EXPECT_NE(readBytes(recoveryRoot() / "latest"), published);
    EXPECT_TRUE(incompleteSnapshots(recoveryRoot()).empty());
    checkEveryPage(false, "autosave-succeeded");
}

TEST_F(AutosaveFailureInWindow, WhatACrashLeftHalfWrittenGoesWithTheNextAutosave)
{
    autosaveAChange("before the crash");
    const std::string published = readBytes(recoveryRoot() / "latest");
    // A crash while the next snapshot was written: its microphone file and one
    // take's folder, no "recovery.json".
    const fs::path crashed = recoveryRoot() / ("session-" + juce::Uuid().toString().toStdString());
    fs::create_directories(crashed);
    fs::copy_file(recoveryRoot() / published / "qmx-calibration.json", crashed / "qmx-calibration.json",
                  fs::copy_options::none);
    writeBytes(crashed / "takes" / "left-attempt-1" / "metadata.json", "{");
    ASSERT_EQ(incompleteSnapshots(recoveryRoot()), std::vector<fs::path> { crashed });

    autosaveAChange("after the crash");
    EXPECT_EQ(Access::autosaveNotice(w()), "");
    EXPECT_FALSE(fs::exists(crashed));
    EXPECT_TRUE(incompleteSnapshots(recoveryRoot()).empty());
    EXPECT_EQ(snapshots(recoveryRoot()).size(), 2u) << "both published snapshots stay";
}

} // namespace
} // namespace velmora::app::testing
