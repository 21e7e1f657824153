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

// The user's documents folder: XDG_DOCUMENTS_DIR of the XDG user-dirs file
// ($XDG_CONFIG_HOME/user-dirs.dirs, else ~/.config/user-dirs.dirs) when it
// names an existing folder, else ~/Documents.
juce::File documentsFolder();

}  // namespace velmora::app
