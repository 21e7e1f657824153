// A save from an archive that another program rewrites in place as the save
// starts writing, as a sync client or `rsync --inplace` does: saved under
// another name, the new archive is sound, every object the rewritten one
// held deflated afresh; saved over the rewritten archive itself, the other
// program's bytes are kept as it left them. Never a broken archive called
// saved, never another program's bytes lost.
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

// Watches the archive's folder; when a save creates its new hidden file there,
// it rewrites blocks of the archive in place and keeps what it left.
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
        const std::string partial = ".partial-";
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
                if (event->len > 0 && std::string(event->name).find(partial) != std::string::npos)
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

TEST_F(SourceRewritten, ASaveIsSoundAndTheRewrittenArchiveKeepsTheOtherProgramsBytes)
{
    measuredWithRepeat();
    updateEqUntilReady();
    fs::path last;
    for (int round = 0; round < 8; ++round)
    {
        const std::string n = std::to_string(round);
        SCOPED_TRACE("round " + n);
        const fs::path source = scratch / ("Source " + n + ".vltavuno");
        w().pageRosterChanged(rosterWithTitle("round " + n));
        choose(source);
        ASSERT_TRUE(w().saveMeasurement());
        // A change, so the save copies every take's object from the archive before.
        w().pageRosterChanged(rosterWithTitle("round " + n + " again"));
        const bool over = round % 2 == 1;
        const fs::path target = over ? source : scratch / ("Aside " + n + ".vltavuno");
        std::string left;
        bool saved = false;
        {
            const InPlaceRewriter rewriter(source, 1000u + static_cast<unsigned>(round));
            ASSERT_TRUE(rewriter.watching());
            choose(target);
            saved = w().saveMeasurement();
            ASSERT_TRUE(rewriter.rewrote()) << "the other program wrote while the save ran";
            left = rewriter.left();
        }
        EXPECT_EQ(readBytes(source), left) << "the rewritten archive, as the other program left it";
        EXPECT_EQ(saved, !over);
        if (!saved)
            continue;
        last = target;
        const auto [tested, report] = runTool("unzip -tq '" + target.string() + "'");
        EXPECT_EQ(tested, 0) << report;
        const fs::path unpacked = scratch / ("check-" + n);
        fs::create_directories(unpacked);
        EXPECT_NO_THROW(TavunoDocument::unpack(fileOf(target), fileOf(unpacked)));
        fs::remove_all(unpacked);
    }

    // The last archive saved opens in the window as the project it holds
    // (the workspace's last change is not in it, and is discarded).
    threeWayAnswer = 2;
    openArchive(last);
    EXPECT_TRUE(shows("Project opened."));
    EXPECT_EQ(titleIn(Access::roster(w()), "left-attempt-1"), "round 6 again");
    screenshot("source-rewritten-opened.png");
}

} // namespace
} // namespace velmora::app::testing
