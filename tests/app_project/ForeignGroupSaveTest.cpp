// A save as a user who is not in the archive's group, for real: in a user
// namespace of its own, the archive's group is none the process may give, so
// the new archive takes none of the group's bits, and the save says so.
#include "app/project/SavedText.h"

#include "tests/app_project/WorkspaceFixture.h"
#include "tests/support/PrivateMount.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace velmora::app::testing {
namespace {

TEST(ForeignGroup, ASaveGivesNoBitsToAnotherGroupAndSaysSo) {
    Workspace w;
    w.withEq(true);
    const TempFolder scratch;
    const juce::File workspaces = fileAt(scratch.path() / "Workspaces");
    const juce::File chosen = fileAt(scratch.path() / "Shared.vltavuno");
    const SavedProject first = saveProject(w.value, chosen, workspaces, w.writers());
    const fs::path archive = pathOf(first.archive);
    constexpr gid_t audio = 29;
    ASSERT_EQ(::chown(archive.c_str(), static_cast<uid_t>(-1), audio), 0) << "the tests run as root";
    ASSERT_EQ(::chmod(archive.c_str(), 02660), 0);
    w.markSaved(first);

    const std::optional<std::string> said = test::inUserNamespace([&] {
        const SavedProject second = saveProject(w.value, chosen, workspaces, w.writers(), first.source);
        return savedText(second.archive.getFileName().toStdString(), {}, second.replaced).text;
    });
    if (!said) GTEST_SKIP() << "this machine gives no user namespace";

    struct stat status {};
    ASSERT_EQ(::lstat(archive.c_str(), &status), 0);
    EXPECT_NE(status.st_gid, audio);
    EXPECT_EQ(status.st_mode & 07070, 0u) << "no bits, and no set-group-id, for a group it was never meant for";
    EXPECT_EQ(status.st_mode & 0707, 0600u);
    EXPECT_NE(said->find("could not be kept, as this user is not in it"), std::string::npos) << *said;
    const auto [tested, report] = runTool("unzip -tq '" + archive.string() + "'");
    EXPECT_EQ(tested, 0) << report;
}

}  // namespace
}  // namespace velmora::app::testing
