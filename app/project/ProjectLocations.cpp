/*
 * Works out where recovery data, project workspaces and the user's documents live, and what file
 * name a project archive gets. The recovery root comes from a test variable or the app data
 * folder, and the workspaces folder is derived from it. The documents folder is looked up in the
 * XDG user-dirs file, with fallbacks that end at the home folder.
 */
#include "app/project/ProjectLocations.h"

#include "platform/UserDataFolder.h"

#include <cstdlib>
#include <stdexcept>

namespace velmora::app {
namespace {

juce::File homeFolder() { return juce::File::getSpecialLocation(juce::File::userHomeDirectory); }

juce::File userDirsFile() {
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // Relative values are ignored, as the XDG rules say.
    const juce::File folder = config != nullptr && config[0] == '/' ? juce::File(juce::String::fromUTF8(config))
                                                                     : homeFolder().getChildFile(".config");
    return folder.getChildFile("user-dirs.dirs");
}

// A value of the user-dirs file: "$HOME/yyy" or "/yyy", in double quotes.
juce::File userDirValue(const juce::String& line) {
    const juce::String value = line.fromFirstOccurrenceOf("=", false, false).trim().unquoted();
    if (value.startsWith("$HOME/") || value == "$HOME")
        return homeFolder().getChildFile(value.fromFirstOccurrenceOf("$HOME", false, false).trimCharactersAtStart("/"));
    return juce::File::isAbsolutePath(value) ? juce::File(value) : juce::File();
}

}  // namespace

juce::File recoveryRootFolder() {
    if (const char* test = std::getenv("VELMORA_TEST_RECOVERY_ROOT")) {
        // A variable set but empty throws too, rather than falling back to the app data folder.
        const juce::String path = juce::String::fromUTF8(test);
        if (!path.startsWithChar('/'))
            throw std::runtime_error("Test recovery root must be absolute.");
        return juce::File(path);
    }
    return juce::File(juce::String::fromUTF8(platform::userAppDataFolder().c_str())).getChildFile("Recovery");
}

// A sibling, so "/tmp/t/Recovery" gives "/tmp/t/Workspaces" and the test override moves both.
juce::File workspacesFolder(const juce::File& recoveryRoot) { return recoveryRoot.getSiblingFile("Workspaces"); }

juce::File documentsFolder() {
    juce::StringArray lines;
    userDirsFile().readLines(lines);
    for (const juce::String& line : lines) {
        if (!line.trimStart().startsWith("XDG_DOCUMENTS_DIR=")) continue;
        const juce::File folder = userDirValue(line.trimStart());
        // An entry whose folder does not exist is passed over, and a later one may still match.
        if (folder != juce::File() && folder.isDirectory()) return folder;
    }
    return existingFolderOrHome(homeFolder().getChildFile("Documents"));
}

juce::File projectArchiveFor(const juce::File& chosen) {
    // Appended, not replaced: "hall.v2" becomes "hall.v2.vltavuno".
    return chosen.hasFileExtension("vltavuno") ? chosen : chosen.getSiblingFile(chosen.getFileName() + ".vltavuno");
}

juce::File existingFolderOrHome(const juce::File& preferred) {
    return preferred.isDirectory() ? preferred : homeFolder();
}

}  // namespace velmora::app
