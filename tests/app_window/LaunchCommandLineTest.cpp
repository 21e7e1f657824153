// What the first launch and every later one take from a command line.
#include <gtest/gtest.h>

#include "app/window/LaunchCommandLine.h"

namespace velmora::app::launch
{

TEST(LaunchCommandLine, TheFirstExistingProjectPathIsOpenedAndNothingElse)
{
    // createTempFile only picks an unused name, so the folder still has to be created.
    const auto folder = juce::File::createTempFile("velmora-launch");
    folder.createDirectory();
    const auto spaced = folder.getChildFile("My Mix.vltavuno");
    const auto capitals = folder.getChildFile("LOUD.VLTAVUNO");
    const auto other = folder.getChildFile("second.vltavuno");
    const auto text = folder.getChildFile("notes.txt");
    // A folder with the project extension shows that the name alone is not enough.
    const auto projectFolder = folder.getChildFile("folder.vltavuno");
    for (const auto& file : { spaced, capitals, other, text })
        ASSERT_TRUE(file.replaceWithText("x"));
    ASSERT_TRUE(projectFolder.createDirectory());
    // Quotes keep a path with a space together as one argument.
    const auto quoted = [](const juce::File& file) { return file.getFullPathName().quoted(); };

    struct Row
    {
        const char* name;
        juce::String commandLine;
        std::optional<juce::File> opened;
    };
    // The unquoted rows count on a temporary folder whose path has no spaces. Paths that must not
    // open stand alone or before a valid one, which shows that the search goes on past them.
    const std::vector<Row> rows {
        { "a quoted path with a space", "--presentation-preview " + quoted(spaced), spaced },
        { "an extension in capitals", capitals.getFullPathName(), capitals },
        { "two projects: the first", other.getFullPathName() + " " + quoted(spaced), other },
        { "a relative path", "second.vltavuno", std::nullopt },
        { "a folder, another extension, a missing file",
          quoted(projectFolder) + " " + quoted(text) + " " + quoted(folder.getChildFile("gone.vltavuno")),
          std::nullopt },
        { "what does not qualify is passed over", quoted(text) + " " + other.getFullPathName(), other },
        { "nothing", "", std::nullopt },
    };
    for (const auto& row : rows)
        EXPECT_EQ(projectToOpen(row.commandLine), row.opened) << row.name;

    // The switch counts only as a whole, unquoted argument in exactly this spelling: quotes,
    // capitals or a longer word turn it into something else.
    EXPECT_TRUE(presentationPreviewRequested("--presentation-preview " + quoted(spaced)));
    EXPECT_FALSE(presentationPreviewRequested("\"--presentation-preview\""));
    EXPECT_FALSE(presentationPreviewRequested("--Presentation-Preview"));
    EXPECT_FALSE(presentationPreviewRequested("--presentation-preview-now"));
    // The EXPECT checks above do not end the test when they fail, so the folder is still removed.
    folder.deleteRecursively();
}

} // namespace velmora::app::launch
