/*
 * Checks where the app looks for its recovery, workspaces and documents folders when environment
 * variables point it into a temporary folder. A ScopedVariable sets or clears one variable and
 * puts the old state back when it leaves scope, so each step reads just the environment it needs.
 * Variables belong to the whole process, so nothing else may change them meanwhile.
 */
#include "app/project/ProjectLocations.h"

#include "ProjectTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace velmora::app {
namespace {

using namespace testing;

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied before setenv runs, since that call can make getenv's pointer
        // stale. An unset variable leaves saved_ empty, and the destructor then unsets it again
        // instead of leaving an empty string.
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    ~ScopedVariable() {
        if (saved_) ::setenv(name_, saved_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(ProjectLocations, TheRecoveryRootMovesOnlyToAnAbsolutePath) {
    TempFolder scratch;
    const ScopedVariable data("XDG_DATA_HOME", scratch.path().string());
    {
        const ScopedVariable root("VELMORA_TEST_RECOVERY_ROOT", std::nullopt);
        EXPECT_EQ(pathOf(recoveryRootFolder()), scratch.path() / "Velmora Tavuno" / "Recovery");
    }
    const ScopedVariable root("VELMORA_TEST_RECOVERY_ROOT", (scratch.path() / "R").string());
    EXPECT_EQ(pathOf(recoveryRootFolder()), scratch.path() / "R");
    // Workspaces sits beside the recovery root, not inside it: scratch/R gives scratch/Workspaces.
    EXPECT_EQ(pathOf(workspacesFolder(recoveryRootFolder())), scratch.path() / "Workspaces");
    // A variable set to an empty string is refused like a relative path, not taken as unset.
    for (const char* relative : {"Recovery", "./R", "~/R", ""}) {
        const ScopedVariable bad("VELMORA_TEST_RECOVERY_ROOT", std::string(relative));
        EXPECT_EQ(refusal([] { recoveryRootFolder(); }), "Test recovery root must be absolute.") << relative;
    }
    EXPECT_TRUE(namesStartingWith(scratch.path(), "").empty());  // nothing is created
}

TEST(ProjectLocations, DocumentsComeFromTheUserDirsFileElseAnExistingDocumentsFolderElseHome) {
    TempFolder scratch;
    const ScopedVariable home("HOME", scratch.path().string());
    const ScopedVariable config("XDG_CONFIG_HOME", (scratch.path() / "cfg").string());
    // A fresh home without ~/Documents: the proposal is a folder that exists.
    EXPECT_EQ(pathOf(documentsFolder()), scratch.path());
    fs::create_directories(scratch.path() / "Documents");
    EXPECT_EQ(pathOf(documentsFolder()), scratch.path() / "Documents");

    fs::create_directories(scratch.path() / "Dokumente");
    writeBytes(scratch.path() / "cfg" / "user-dirs.dirs",
               "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    EXPECT_EQ(pathOf(documentsFolder()), scratch.path() / "Dokumente");

    // The named folder does not exist yet, so the answer falls back to Documents until it is
    // created below.
    writeBytes(scratch.path() / "cfg" / "user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"" + (scratch.path() / "abs").string() + "\"\n");
    EXPECT_EQ(pathOf(documentsFolder()), scratch.path() / "Documents");  // not an existing folder
    fs::create_directories(scratch.path() / "abs");
    EXPECT_EQ(pathOf(documentsFolder()), scratch.path() / "abs");
}

}  // namespace
}  // namespace velmora::app
