#include "core/review/DescriptorWalk.h"

#include "core/review/PosixCalls.h"

#include <fcntl.h>
#include <stdexcept>

namespace velmora::core::walk {

void Fd::reset() {
    if (fd_ >= 0) posix::calls().close(fd_);
    fd_ = -1;
}

Fd openDirectoryAt(int directory, const std::string& name) {
    return Fd(posix::calls().openat(directory, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

Fd openFolderChain(const std::filesystem::path& root, const std::filesystem::path& below,
                   const std::function<void()>& tick, const char* componentFailure) {
    Fd current(posix::calls().open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!current.valid()) throw std::runtime_error("Cannot open filesystem root");
    auto descend = [&](const std::filesystem::path& components) {
        for (const auto& component : components) {
            if (component.empty()) continue;  // a run of slashes
            tick();
            Fd next = openDirectoryAt(current.get(), component.string());
            if (!next.valid()) throw std::runtime_error(componentFailure);
            current = std::move(next);
        }
    };
    descend(root.relative_path());
    descend(below);
    return current;
}

bool sameFileState(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace velmora::core::walk
