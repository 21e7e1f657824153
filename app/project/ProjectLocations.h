#pragma once

// Where projects, recovery snapshots and save work live on this machine.
// Nothing here creates a folder.

#include <juce_core/juce_core.h>

namespace velmora::app {

// "Recovery" in the user application-data folder, or the path in
// VELMORA_TEST_RECOVERY_ROOT when that variable is set; a value that is not an
// absolute path throws runtime_error "Test recovery root must be absolute.".
juce::File recoveryRootFolder();

// "Workspaces", the recovery root's sibling: save staging folders ("save-")
// and unpacked archives ("document-").
juce::File workspacesFolder(const juce::File& recoveryRoot);

// The folder the project and export choosers propose: XDG_DOCUMENTS_DIR of the
// XDG user-dirs file ($XDG_CONFIG_HOME/user-dirs.dirs, else
// ~/.config/user-dirs.dirs) when it names an existing folder, else ~/Documents
// when it exists, else the home folder. A fresh account or a minimal desktop
// may have no documents folder; a save to the proposed file must still work.
juce::File documentsFolder();

// The archive a save writes for the name chosen: the name itself when it ends
// in ".vltavuno", else the name with ".vltavuno" added (a dot in a typed name
// is part of the name, not an extension to replace).
juce::File projectArchiveFor(const juce::File& chosen);

// `preferred` when it is an existing folder, else the home folder.
juce::File existingFolderOrHome(const juce::File& preferred);

}  // namespace velmora::app
