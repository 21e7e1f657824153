#include "platform/UserDataFolder.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace velmora::platform {

namespace {

std::filesystem::path homeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    // No usable HOME: fall back to the account's own entry.
    if (const passwd* entry = getpwuid(getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return entry->pw_dir;
    return "/";
}

} // namespace

std::filesystem::path userAppDataFolder()
{
    // Relative values are ignored, as the XDG rules say.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/')
        return std::filesystem::path(data) / "Velmora Tavuno";
    return homeFolder() / ".local" / "share" / "Velmora Tavuno";
}

} // namespace velmora::platform
