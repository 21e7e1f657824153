#pragma once

// Descriptor walks of the evidence readers: every folder from "/" down is
// opened directory-only without following a link, so a link anywhere on the way
// fails the walk instead of redirecting it. Internal to the review library.

#include <filesystem>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace velmora::core::walk {

// Owns one descriptor and closes it on every way out.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset();

private:
    int fd_ = -1;
};

// Opens name below an open folder: directory-only, no link followed, close-on-exec.
Fd openDirectoryAt(int directory, const std::string& name);

// Opens "/" ("Cannot open filesystem root" when it fails) and then every
// component of root below it and every component of below, calling tick before
// each component. A component that cannot be opened as a folder without following
// a link throws runtime_error(componentFailure).
Fd openFolderChain(const std::filesystem::path& root, const std::filesystem::path& below,
                   const std::function<void()>& tick, const char* componentFailure);

// Device, inode, size, modification and status-change time all equal.
bool sameFileState(const struct stat& a, const struct stat& b);

}  // namespace velmora::core::walk
