#pragma once
// One running instance per user. The first launch takes a lock and listens on
// a Unix-domain socket beside it; a later launch hands its command line to the
// first one and ends. JUCE's own mechanism cannot be used here: on Linux it
// stops a second process but drops the command line it should pass on.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace velmora::platform {

class SingleInstance {
public:
    enum class Role {
        primary,    // this process holds the lock and receives later launches
        secondary,  // another process holds it: forward() and end
        unguarded,  // the folder cannot be trusted; nothing is forwarded (problem() says why)
    };

    // Called on the listener thread with each command line a later launch sent
    // and committed to. The listener serves every later launch at once, each
    // within a deadline of its own, so a stalled one holds up no other.
    using Receiver = std::function<void(std::string commandLine)>;

    static constexpr std::size_t maxCommandLineBytes = 64 * 1024;

    // "$XDG_RUNTIME_DIR/velmora-tavuno" when that variable holds an absolute
    // path, else "/tmp/velmora-tavuno-<uid>". Nothing is created.
    static std::filesystem::path defaultFolder();

    // Creates the folder (mode 0700) when it is missing and uses it only when it
    // is a real directory owned by this user with mode 0700. Takes the lock
    // "instance.lock" in it; the holder replaces a stale "instance.sock" and
    // listens on it.
    SingleInstance(std::filesystem::path folder, Receiver receiver);
    // Stops listening, removes the socket and releases the lock.
    ~SingleInstance();

    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    Role role() const noexcept;
    const std::string& problem() const noexcept;

    // For a secondary: sends the command line (length-prefixed) to the lock
    // holder, waits for its one-byte answer that it was heard and commits to it
    // with one byte. Empty on success, otherwise the reason as a sentence; a
    // command line that was not committed is never delivered.
    std::string forward(const std::string& commandLine,
                        std::chrono::milliseconds patience = std::chrono::seconds(5)) const;

private:
    struct Listener;

    std::filesystem::path folder_;
    std::filesystem::path socketPath_;
    Role role_ = Role::unguarded;
    std::string problem_;
    int lockFd_ = -1;
    std::unique_ptr<Listener> listener_;
};

} // namespace velmora::platform
