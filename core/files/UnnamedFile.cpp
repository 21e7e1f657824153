#include "core/files/UnnamedFile.h"

#include <cerrno>
#include <fcntl.h>
#include <stdlib.h>
#include <string>

namespace velmora::core {

UniqueFd unnamedFileIn(const std::filesystem::path& folder, Naming naming) noexcept {
    // O_EXCL makes an unnamed file that can never be linked; without it a
    // link can name it, and its mode (0444) keeps that name from writing it.
    const int flags = O_TMPFILE | O_RDWR | O_CLOEXEC | (naming == Naming::never ? O_EXCL : 0);
    UniqueFd fd(::open(folder.c_str(), flags, naming == Naming::never ? 0600 : 0444));
    if (fd || naming == Naming::allowed) return fd;
    try {
        std::string name = (folder / ".tavuno-scratch-XXXXXX").string();
        fd = UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
        if (fd) ::unlink(name.c_str());
    } catch (...) {  // no memory for the name
        errno = ENOMEM;
    }
    return fd;
}

}  // namespace velmora::core
