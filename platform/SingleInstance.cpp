#include "platform/SingleInstance.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace velmora::platform {

namespace {

constexpr const char* lockName = "instance.lock";
constexpr const char* socketName = "instance.sock";
constexpr char acknowledgement = 'A';
// A peer that stalls half-way is dropped after this long, so one bad
// connection cannot hold the listener.
constexpr int peerTimeoutMs = 2000;

class Descriptor {
public:
    explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const noexcept { return fd_; }
    int release() noexcept { const int fd = fd_; fd_ = -1; return fd; }
    void reset(int fd = -1) noexcept
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = fd;
    }

private:
    int fd_;
};

std::string folderProblem(const std::filesystem::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return "Velmora Tavuno cannot create " + folder.string() + " (" + std::strerror(errno)
               + "); later launches are not passed to this window.";
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()
        || (info.st_mode & 07777) != 0700)
        return "Velmora Tavuno does not use " + folder.string()
               + ": it is not a private folder (mode 0700) of this user; later launches are not passed to this window.";
    return {};
}

sockaddr_un socketAddress(const std::filesystem::path& path, bool& fits)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    fits = text.size() < sizeof(address.sun_path);
    if (fits)
        std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

bool peerIsThisUser(int fd)
{
    ucred credentials {};
    socklen_t size = sizeof(credentials);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::geteuid();
}

void setTimeouts(int fd, std::chrono::milliseconds limit)
{
    const auto ms = std::max<std::int64_t>(limit.count(), 1);
    timeval value {};
    value.tv_sec = static_cast<time_t>(ms / 1000);
    value.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof(value));
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &value, sizeof(value));
}

bool readExactly(int fd, char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t got = ::recv(fd, data, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool writeExactly(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

std::array<char, 4> lengthPrefix(std::uint32_t length)
{
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
}

std::uint32_t prefixLength(const std::array<char, 4>& bytes)
{
    std::uint32_t value = 0;
    for (const char byte : bytes)
        value = (value << 8) | static_cast<unsigned char>(byte);
    return value;
}

} // namespace

// Accepts later launches one at a time on its own thread until stopped.
struct SingleInstance::Listener {
    Descriptor socket;
    std::array<int, 2> wake {-1, -1};
    Receiver receiver;
    std::thread thread;

    Listener(int listening, Receiver deliver) : socket(listening), receiver(std::move(deliver))
    {
        if (::pipe2(wake.data(), O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        thread = std::thread([this] { run(); });
    }

    ~Listener()
    {
        const char stop = 1;
        [[maybe_unused]] const auto written = ::write(wake[1], &stop, 1);
        thread.join();
        ::close(wake[0]);
        ::close(wake[1]);
    }

    void run()
    {
        for (;;) {
            std::array<pollfd, 2> watched {pollfd {socket.get(), POLLIN, 0}, pollfd {wake[0], POLLIN, 0}};
            if (::poll(watched.data(), watched.size(), -1) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (watched[1].revents != 0)
                return;
            if ((watched[0].revents & POLLIN) != 0)
                serve(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
        }
    }

    void serve(int fd)
    {
        const Descriptor peer(fd);
        if (peer.get() < 0 || !peerIsThisUser(peer.get()))
            return;
        setTimeouts(peer.get(), std::chrono::milliseconds(peerTimeoutMs));
        std::array<char, 4> prefix {};
        if (!readExactly(peer.get(), prefix.data(), prefix.size()))
            return;
        const std::uint32_t length = prefixLength(prefix);
        if (length > maxCommandLineBytes)
            return;
        std::string commandLine(length, '\0');
        if (!readExactly(peer.get(), commandLine.data(), commandLine.size()))
            return;
        // Delivered before the acknowledgement, so a launch that has ended has
        // always been heard.
        if (receiver)
            receiver(std::move(commandLine));
        writeExactly(peer.get(), &acknowledgement, 1);
    }
};

std::filesystem::path SingleInstance::defaultFolder()
{
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
        return std::filesystem::path(runtime) / "velmora-tavuno";
    return std::filesystem::path("/tmp") / ("velmora-tavuno-" + std::to_string(::geteuid()));
}

SingleInstance::SingleInstance(std::filesystem::path folder, Receiver receiver)
    : folder_(std::move(folder)), socketPath_(folder_ / socketName)
{
    problem_ = folderProblem(folder_);
    if (!problem_.empty())
        return;

    bool fits = false;
    const sockaddr_un address = socketAddress(socketPath_, fits);
    if (!fits) {
        problem_ = "Velmora Tavuno cannot listen in " + folder_.string()
                   + ": the path is too long; later launches are not passed to this window.";
        return;
    }

    Descriptor lock(::open((folder_ / lockName).c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.get() < 0) {
        problem_ = "Velmora Tavuno cannot open its instance lock in " + folder_.string() + " ("
                   + std::strerror(errno) + "); later launches are not passed to this window.";
        return;
    }
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            role_ = Role::secondary;
            return;
        }
        problem_ = "Velmora Tavuno cannot take its instance lock in " + folder_.string() + " ("
                   + std::strerror(errno) + "); later launches are not passed to this window.";
        return;
    }

    // The lock is free, so whatever socket file is left belongs to an instance
    // that has ended.
    ::unlink(socketPath_.c_str());
    Descriptor listening(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (listening.get() < 0
        || ::bind(listening.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0
        || ::listen(listening.get(), 8) != 0) {
        problem_ = "Velmora Tavuno cannot listen in " + folder_.string() + " (" + std::strerror(errno)
                   + "); later launches are not passed to this window.";
        ::unlink(socketPath_.c_str());
        return;
    }
    listener_ = std::make_unique<Listener>(listening.release(), std::move(receiver));
    lockFd_ = lock.release();
    role_ = Role::primary;
}

SingleInstance::~SingleInstance()
{
    if (role_ == Role::primary) {
        listener_.reset();
        ::unlink(socketPath_.c_str());
    }
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

SingleInstance::Role SingleInstance::role() const noexcept { return role_; }

const std::string& SingleInstance::problem() const noexcept { return problem_; }

std::string SingleInstance::forward(const std::string& commandLine, std::chrono::milliseconds patience) const
{
    if (role_ != Role::secondary)
        return "This process is not a later launch of Velmora Tavuno.";
    if (commandLine.size() > maxCommandLineBytes)
        return "The command line is longer than 64 KiB and was not passed to the running Velmora Tavuno.";

    bool fits = false;
    const sockaddr_un address = socketAddress(socketPath_, fits);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    Descriptor peer;
    // The lock holder may still be between taking the lock and listening.
    for (;;) {
        peer.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (peer.get() >= 0 && fits
            && ::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            return "Velmora Tavuno is already running but could not be reached.";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!peerIsThisUser(peer.get()))
        return "The running Velmora Tavuno belongs to another user.";

    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    setTimeouts(peer.get(), left);
    const auto prefix = lengthPrefix(static_cast<std::uint32_t>(commandLine.size()));
    char answer = 0;
    if (!writeExactly(peer.get(), prefix.data(), prefix.size())
        || !writeExactly(peer.get(), commandLine.data(), commandLine.size()) || !readExactly(peer.get(), &answer, 1)
        || answer != acknowledgement)
        return "Velmora Tavuno is already running but did not confirm the launch.";
    return {};
}

} // namespace velmora::platform
