/*
 * Lets one process per user and folder own the running instance and has later launches hand it
 * their command lines. A file lock decides the role: the holder listens on a Unix socket beside
 * the lock, and a process that finds the lock taken connects to that socket through forward(). A
 * command line travels as a four-byte length and its bytes, is acknowledged by the listener, and
 * reaches the receiver only after the sender's final byte. The receiver runs on the listener's
 * thread, not on the thread that built the object.
 */
#include "platform/SingleInstance.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <vector>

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
// The listener answers a complete command line with `heard`; the later launch
// answers that with `commit` and only then reports success. The command line
// is delivered on `commit` alone, so a launch that gave up (and said so) is
// never acted on later.
constexpr char heard = 'A';
constexpr char commit = 'C';
// Each phase of a peer (its command line, then its commit) must end within
// this long; a stalled peer is dropped and never holds up another.
constexpr auto peerDeadline = std::chrono::milliseconds(2000);
// Peers served at once; more wait in the backlog until one ends.
constexpr std::size_t maxPeers = 32;

// Sole owner of a file descriptor, closed on destruction so that early returns leak nothing. -1
// means none; release() hands the number on without closing it, and the new holder must then close
// it.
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

// Returns an empty string when the folder can be used, otherwise the message to show. An existing
// folder is accepted by mkdir but must still pass the checks below.
std::string folderProblem(const std::filesystem::path& folder)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return "Velmora Tavuno cannot create " + folder.string() + " (" + std::strerror(errno)
               + "); later launches are not passed to this window.";
    struct stat info {};
    // lstat does not follow a symbolic link, so a link in the folder's place fails the directory
    // test even if its target would pass. The mask 07777 also covers the setuid, setgid and sticky
    // bits, so the mode must be exactly 0700.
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
    // Strictly less, because the terminating zero must fit as well: with Linux's 108-byte sun_path
    // the longest usable path is 107 bytes. When it does not fit, the address is returned with an
    // empty path and must not be used.
    fits = text.size() < sizeof(address.sun_path);
    if (fits)
        std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// The kernel records these credentials for the connection, so the other side cannot state its own.
// A failed query counts as a different user.
bool peerIsThisUser(int fd)
{
    ucred credentials {};
    socklen_t size = sizeof(credentials);
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == ::geteuid();
}

void setTimeouts(int fd, std::chrono::milliseconds limit)
{
    // At least 1 ms, because a zero timeval means no timeout at all and a spent time budget would
    // then block for ever. 1500 ms becomes 1 s and 500000 microseconds.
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
        // Zero means the other side closed, and a negative result here includes an expired receive
        // timeout; both leave the data incomplete.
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
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; otherwise SIGPIPE
        // would by default end the process.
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

// Most significant byte first, whatever the machine's byte order: 300 becomes 0, 0, 1, 44, and
// prefixLength() rebuilds it as 1 * 256 + 44.
std::array<char, 4> lengthPrefix(std::uint32_t length)
{
    return {static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
            static_cast<char>(length)};
}

std::uint32_t prefixLength(const std::array<char, 4>& bytes)
{
    std::uint32_t value = 0;
    // The cast to unsigned char matters where char is signed: a byte of 200 would otherwise widen
    // to -56 and set all the higher bits of the value.
    for (const char byte : bytes)
        value = (value << 8) | static_cast<unsigned char>(byte);
    return value;
}

// waiting means nothing more can be read for now and the call is to be repeated with the same
// count; failed covers a closed connection as well as an error.
enum class Progress { complete, waiting, failed };

// Reads without blocking until `size` bytes are in: `done` counts them across calls.
Progress readSome(int fd, char* data, std::size_t size, std::size_t& done)
{
    while (done < size) {
        const ssize_t got = ::recv(fd, data + done, size - done, MSG_DONTWAIT);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return Progress::waiting;
        return Progress::failed;
    }
    return Progress::complete;
}

// One later launch being heard: its length prefix, its command line, then its commit.
struct Peer {
    Descriptor socket;
    std::chrono::steady_clock::time_point deadline;
    std::array<char, 4> prefix {};
    std::size_t prefixDone = 0;
    std::string commandLine;
    std::size_t lineDone = 0;
    bool answered = false;

    Peer(int fd, std::chrono::steady_clock::time_point now) : socket(fd), deadline(now + peerDeadline) {}

    // Takes what the peer has sent so far. False once the peer is finished
    // with: its command line delivered, or dropped for what it sent.
    bool progress(const SingleInstance::Receiver& receiver)
    {
        // Each call starts again from the top, and the stored counts make finished steps pass at
        // once: a full prefix reads nothing more, and resizing to the same length keeps the bytes
        // already received. A length of 0 is valid and goes straight to the acknowledgement.
        if (!answered) {
            if (const auto step = readSome(socket.get(), prefix.data(), prefix.size(), prefixDone);
                step != Progress::complete)
                return step == Progress::waiting;
            const std::uint32_t length = prefixLength(prefix);
            // Checked before the resize, so a peer cannot make the listener allocate more than the
            // limit by announcing a huge length.
            if (length > SingleInstance::maxCommandLineBytes)
                return false;
            commandLine.resize(length);
            if (const auto step = readSome(socket.get(), commandLine.data(), commandLine.size(), lineDone);
                step != Progress::complete)
                return step == Progress::waiting;
            if (::send(socket.get(), &heard, 1, MSG_NOSIGNAL | MSG_DONTWAIT) != 1)
                return false;
            answered = true;
            // The commit phase gets its own full period, so time spent sending the command line
            // does not shorten it.
            deadline = std::chrono::steady_clock::now() + peerDeadline;
        }
        char answer = 0;
        // A local count is enough, since a single byte is never partly read. Any byte other than
        // the commit, or a closed connection, ends the peer without delivery.
        std::size_t got = 0;
        const auto step = readSome(socket.get(), &answer, 1, got);
        if (step == Progress::waiting)
            return true;
        if (step == Progress::complete && answer == commit && receiver)
            receiver(std::move(commandLine));
        return false;
    }
};

} // namespace

// Serves later launches on its own thread until stopped: every peer at once,
// each within its own deadline, so a peer that stalls delays nobody else.
struct SingleInstance::Listener {
    Descriptor socket;
    std::array<int, 2> wake {-1, -1};
    Receiver receiver;
    std::thread thread;

    Listener(int listening, Receiver deliver) : socket(listening), receiver(std::move(deliver))
    {
        // The listening socket must not block: acceptWaiting() accepts until nothing is left, and
        // a blocking accept would then hold the thread and stall every connected peer.
        if (::fcntl(socket.get(), F_SETFL, ::fcntl(socket.get(), F_GETFL) | O_NONBLOCK) != 0
            || ::pipe2(wake.data(), O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        // Started last, when the socket, the pipe and the receiver that run() uses are all in
        // place.
        thread = std::thread([this] { run(); });
    }

    // The byte in the pipe wakes poll even when it waits without limit. The pipe is closed only
    // after the join because run() still polls it. The join also waits for a receiver call in
    // progress, so the receiver must not destroy the listener.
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
        std::list<Peer> peers;
        std::vector<pollfd> watched;
        for (;;) {
            // Slot 0 is the stop pipe, slot 1 the listening socket, and peers follow in list
            // order. With maxPeers connected, slot 1 asks for no events; otherwise a waiting
            // connection would make poll return at once, over and over.
            watched.assign({pollfd {wake[0], POLLIN, 0},
                            pollfd {socket.get(), static_cast<short>(peers.size() < maxPeers ? POLLIN : 0), 0}});
            for (const Peer& peer : peers)
                watched.push_back(pollfd {peer.socket.get(), POLLIN, 0});
            if (::poll(watched.data(), watched.size(), pollTimeout(peers)) < 0) {
                if (errno == EINTR)
                    continue;
                return;
            }
            if (watched[0].revents != 0)
                return;

            const auto now = std::chrono::steady_clock::now();
            auto polled = watched.begin() + 2;
            for (auto peer = peers.begin(); peer != peers.end(); ++polled) {
                // The deadline comes first, so a late peer is dropped even if its data has just
                // arrived. Any event, including a hang-up, leads to progress(), whose read then
                // notices the closed connection.
                const bool open = now < peer->deadline && (polled->revents == 0 || peer->progress(receiver));
                peer = open ? std::next(peer) : peers.erase(peer);
            }
            // New peers are added only after the loop above, which relies on the list and the
            // polled entries matching one to one.
            if ((watched[1].revents & POLLIN) != 0)
                acceptWaiting(peers, now);
        }
    }

    void acceptWaiting(std::list<Peer>& peers, std::chrono::steady_clock::time_point now)
    {
        while (peers.size() < maxPeers) {
            Descriptor peer(::accept4(socket.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
            if (peer.get() < 0) {
                // These errors concern one attempt only, so the next connection is tried. Any
                // other error, including an empty backlog, goes back to poll.
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return;
            }
            // A connection from another user is closed when this Descriptor goes out of scope and
            // takes up no peer slot.
            if (peerIsThisUser(peer.get()))
                peers.emplace_back(peer.release(), now);
        }
    }

    // Until the nearest deadline, rounded up; for ever without peers.
    static int pollTimeout(const std::list<Peer>& peers)
    {
        if (peers.empty())
            return -1;
        auto nearest = peers.front().deadline;
        for (const Peer& peer : peers)
            nearest = std::min(nearest, peer.deadline);
        // Rounding up avoids spinning: 0.4 ms left would truncate to 0 and poll would return at
        // once until the deadline passed. A deadline already gone gives 0 through the clamp.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(nearest - std::chrono::steady_clock::now());
        return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, peerDeadline.count()));
    }
};

std::filesystem::path SingleInstance::defaultFolder()
{
    // An unset, empty or relative value is passed over; user 1000 then gets
    // /tmp/velmora-tavuno-1000.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/')
        return std::filesystem::path(runtime) / "velmora-tavuno";
    return std::filesystem::path("/tmp") / ("velmora-tavuno-" + std::to_string(::geteuid()));
}

// Ends in one of three ways: primary with a running listener, secondary because the lock is held,
// or a text in problem_ with role_ left at its initial value. The socket path is set first because
// forward() needs it in a secondary.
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
    // The kernel drops this lock when its holder's descriptor is closed, even by a crash, so a
    // lock file left on disk does not block the next launch. LOCK_NB makes a held lock an
    // immediate answer instead of a wait.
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
        || ::listen(listening.get(), static_cast<int>(maxPeers)) != 0) {
        problem_ = "Velmora Tavuno cannot listen in " + folder_.string() + " (" + std::strerror(errno)
                   + "); later launches are not passed to this window.";
        ::unlink(socketPath_.c_str());
        return;
    }
    listener_ = std::make_unique<Listener>(listening.release(), std::move(receiver));
    // Keeps the descriptor open for the object's lifetime. Letting the local Descriptor close it
    // would release the lock and allow a second primary.
    lockFd_ = lock.release();
    role_ = Role::primary;
}

SingleInstance::~SingleInstance()
{
    if (role_ == Role::primary) {
        // The order matters: the listener stops, the socket file goes, and the lock is released
        // last. If the lock went first, a new instance could bind its own socket and have that
        // file removed here.
        listener_.reset();
        ::unlink(socketPath_.c_str());
    }
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

SingleInstance::Role SingleInstance::role() const noexcept { return role_; }

const std::string& SingleInstance::problem() const noexcept { return problem_; }

// Returns an empty string on success, otherwise the message to show. It blocks the calling thread
// while connecting and waiting for the answer.
std::string SingleInstance::forward(const std::string& commandLine, std::chrono::milliseconds patience) const
{
    if (role_ != Role::secondary)
        return "This process is not a later launch of Velmora Tavuno.";
    if (commandLine.size() > maxCommandLineBytes)
        return "The command line is longer than 64 KiB and was not passed to the running Velmora Tavuno.";

    bool fits = false;
    const sockaddr_un address = socketAddress(socketPath_, fits);
    const auto deadline = std::chrono::steady_clock::now() + patience;
    // Recomputed at each use, so time spent on earlier attempts counts against the patience.
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    };
    Descriptor peer;
    // The lock holder may still be between taking the lock and listening.
    for (;;) {
        // Each attempt uses a new socket, and reset() closes the one from the failed attempt. The
        // deadline is tested only after connecting, so even a patience of zero gets one try.
        peer.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // Also bounds a connect that waits for room in a full backlog.
        if (peer.get() >= 0)
            setTimeouts(peer.get(), left());
        if (peer.get() >= 0 && fits
            && ::connect(peer.get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0)
            break;
        if (std::chrono::steady_clock::now() >= deadline)
            return "Velmora Tavuno is already running but could not be reached.";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!peerIsThisUser(peer.get()))
        return "The running Velmora Tavuno belongs to another user.";

    setTimeouts(peer.get(), left());
    const auto prefix = lengthPrefix(static_cast<std::uint32_t>(commandLine.size()));
    char answer = 0;
    // Without the commit the running instance drops the command line, so a
    // launch that reports failure here is never acted on later.
    if (!writeExactly(peer.get(), prefix.data(), prefix.size())
        || !writeExactly(peer.get(), commandLine.data(), commandLine.size()) || !readExactly(peer.get(), &answer, 1)
        || answer != heard || !writeExactly(peer.get(), &commit, 1))
        return "Velmora Tavuno is already running but did not confirm the launch.";
    return {};
}

} // namespace velmora::platform
