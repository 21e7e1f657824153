/*
 * Opens folders one component at a time, each relative to the descriptor of its parent, so the
 * path is never resolved as a whole.
 */
#include "core/review/DescriptorWalk.h"

#include "core/files/FileIdentity.h"
#include "core/files/PosixCalls.h"

#include <fcntl.h>
#include <stdexcept>

namespace velmora::core::walk {

// O_NOFOLLOW guards only the last component of a path, so name has to be a single component.
UniqueFd openDirectoryAt(int directory, const std::string& name) {
    return UniqueFd(posix::calls().openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

UniqueFd openFolderChain(const std::filesystem::path& root, const std::filesystem::path& below,
                   const std::function<void()>& tick, const char* componentFailure) {
    UniqueFd current(posix::calls().open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current) throw std::runtime_error("Cannot open filesystem root");
    auto descend = [&](const std::filesystem::path& components) {
        for (const auto& component : components) {
            if (component.empty()) continue;  // a run of slashes
            tick();
            UniqueFd next = openDirectoryAt(current.get(), component.string());
            if (!next) throw std::runtime_error(componentFailure);
            current = std::move(next);
        }
    };
    // relative_path drops the leading slash: "/a/b" is walked as "a", then "b". The second call
    // continues from the folder reached, and an empty below adds no step.
    descend(root.relative_path());
    descend(below);
    return current;
}

bool sameFileState(const struct stat& a, const struct stat& b) {
    return core::untouched(core::FileIdentity::of(a), core::FileIdentity::of(b));
}

}  // namespace velmora::core::walk
