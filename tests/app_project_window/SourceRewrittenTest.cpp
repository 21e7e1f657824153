// A save over an archive that another program rewrites in place as the save
// starts writing, as a sync client or `rsync --inplace` does: the window
// either says "Project saved." over an archive every reader takes, or says why
// it failed and leaves the file as the other program left it. Never a broken
// archive called saved.
#include "tests/app_project_window/ProjectWindowFixture.h"

#include "app/project/TavunoDocument.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <poll.h>

#include <atomic>
#include <random>
#include <thread>

namespace velmora::app::testing
{
namespace
{

// Watches the archive's folder; when the save creates its new file there, it
// rewrites blocks of the old archive in place and keeps what it left.
class InPlaceRewriter
{
public:
    InPlaceRewriter(fs::path archive, unsigned seed) : archive_(std::move(archive)), seed_(seed)
    {
        inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (inotify_ >= 0)
            ::inotify_add_watch(inotify_, archive_.parent_path().c_str(), IN_CREATE);
        thread_ = std::thread([this] { watch(); });
    }
    ~InPlaceRewriter()
    {
        stop_ = true;
        thread_.join();
        if (inotify_ >= 0)
            ::close(inotify_);
    }
    bool watching() const { return inotify_ >= 0; }
    bool rewrote() const { return rewrote_; }
    // The old archive's bytes once rewritten (valid once rewrote()).
    const std::string& left() const { return left_; }

private:
    void watch()
    {
        const std::string partial = "." + archive_.filename().string() + ".partial-";
        alignas(inotify_event) char events[4096];
        while (!stop_ && !rewrote_)
        {
            pollfd ready { inotify_, POLLIN, 0 };
            if (::poll(&ready, 1, 20) <= 0)
                continue;
            const ssize_t n = ::read(inotify_, events, sizeof events);
            for (ssize_t at = 0; at < n;)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->len > 0 && std::string(event->name).starts_with(partial))
                    rewrite();
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

    // 39 blocks of 4 KiB spread over the file, written where they stand.
    void rewrite()
    {
        const int fd = ::open(archive_.c_str(), O_WRONLY | O_CLOEXEC);
        if (fd < 0)
            return;
        const auto size = static_cast<std::uint64_t>(::lseek(fd, 0, SEEK_END));
        std::mt19937 random(seed_);
        std::vector<char> block(4096);
        for (int k = 1; k <= 39 && size > block.size(); ++k)
        {
            for (char& c : block)
                c = static_cast<char>(random());
            const std::uint64_t at = (size - block.size()) * static_cast<std::uint64_t>(k) / 40;
            if (::pwrite(fd, block.data(), block.size(), static_cast<off_t>(at)) != static_cast<ssize_t>(block.size()))
                break;
        }
        ::close(fd);
        left_ = readBytes(archive_);
        rewrote_ = true;
    }

    fs::path archive_;
    unsigned seed_;
    int inotify_ = -1;
    std::thread thread_;
    std::atomic<bool> stop_ { false };
    std::atomic<bool> rewrote_ { false };
    std::string left_;
};

class SourceRewritten : public ProjectWindowTest
{
};

TEST_F(SourceRewritten, ASaveEitherHoldsASoundArchiveOrLeavesTheFileAsTheOtherProgramLeftIt)
{
    measuredWithRepeat();
    updateEqUntilReady();
    const fs::path archive = scratch / "Rewritten.vltavuno";
    saveInto("Rewritten");
    int saved = 0;
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        // A change, so the save copies every take's object from the archive before.
        w().pageRosterChanged(rosterWithTitle("round " + std::to_string(round)));
        std::string left;
        {
            const InPlaceRewriter rewriter(archive, 1000u + static_cast<unsigned>(round));
            ASSERT_TRUE(rewriter.watching());
            choose(archive);
            w().saveMeasurement();
            ASSERT_TRUE(rewriter.rewrote()) << "the other program wrote while the save ran";
            left = rewriter.left();
        }
        if (Access::shown(w()).contains("Project saved."))
        {
            ++saved;
            const auto [tested, report] = runTool("unzip -tq '" + archive.string() + "'");
            EXPECT_EQ(tested, 0) << report;
            const fs::path unpacked = scratch / ("check-" + std::to_string(round));
            fs::create_directories(unpacked);
            EXPECT_NO_THROW(TavunoDocument::unpack(fileOf(archive), fileOf(unpacked)));
            fs::remove_all(unpacked);
        }
        else
        {
            EXPECT_EQ(readBytes(archive), left) << "a failed save leaves the file as it was";
        }
    }
    EXPECT_GT(saved, 0);

    // The last archive opens in the window as the project it holds.
    openArchive(archive);
    EXPECT_TRUE(shows("Project opened."));
    screenshot("source-rewritten-opened.png");
}

} // namespace
} // namespace velmora::app::testing
