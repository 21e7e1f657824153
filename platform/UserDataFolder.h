#pragma once
// Where the program keeps what belongs to the user rather than to a project:
// the recovery root and its siblings, and small preference files.

#include <filesystem>

namespace velmora::platform {

// "$XDG_DATA_HOME/Velmora Tavuno" when that variable holds an absolute path,
// else "~/.local/share/Velmora Tavuno". Nothing is created.
std::filesystem::path userAppDataFolder();

} // namespace velmora::platform
