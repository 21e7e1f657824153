#pragma once
// A small file system of the test's own, for faults a plain folder cannot
// give: a disk that is full, or mounted read-only (inPrivateMount). The body
// runs in a child process with a user and mount namespace of its own, a tmpfs
// mounted over `folder` (which must exist), so nothing is mounted for anyone
// else and nothing is left when the child ends. And a user who is not in a
// file's group (inUserNamespace): in a user namespace of its own, no group
// but the test's own is known. The body's text comes back (or why the child
// failed); empty optional when this machine gives no such namespace (the test
// skips then).

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace velmora::test
{

struct MountOptions
{
    std::string size = "64k";
    bool readOnly = false;
};

inline constexpr int noNamespace = 2;

// The body in a child process with a user namespace of its own, where only
// the test's own user and group are known, as themselves (every other group
// is, to it, one it is not in, seen as the overflow gid; it holds every
// capability in its namespace, so it may mount there),
// together with the namespaces in `alsoUnshare` (CLONE_NEWNS for a mount of
// its own). `prepare` runs first in the child, inside them; false from it, or
// no such namespace, gives an empty optional (the test skips then). The
// body's text comes back, or why the child failed.
inline std::optional<std::string> inUserNamespace(const std::function<std::string()>& body, int alsoUnshare = 0,
                                                   const std::function<bool()>& prepare = {})
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        return std::nullopt;
    const pid_t child = ::fork();
    if (child == 0)
    {
        ::close(pipeEnds[0]);
        const auto say = [&](const std::string& text) {
            (void) !::write(pipeEnds[1], text.data(), text.size());
            ::_exit(0);
        };
        const uid_t uid = ::getuid();
        const gid_t gid = ::getgid();
        if (::unshare(CLONE_NEWUSER | alsoUnshare) != 0)
            ::_exit(noNamespace);
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << uid << ' ' << uid << " 1";
        std::ofstream("/proc/self/gid_map") << gid << ' ' << gid << " 1";
        if (prepare && !prepare())
            ::_exit(noNamespace);
        try
        {
            say(body());
        }
        catch (...)
        {
            say("the body threw");
        }
    }
    ::close(pipeEnds[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        said.append(buffer, std::size_t(n));
    ::close(pipeEnds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child)
        return "the child could not be started";
    if (WIFEXITED(status) && WEXITSTATUS(status) == noNamespace)
        return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the child ended with status " + std::to_string(status);
    return said;
}

inline std::optional<std::string> inPrivateMount(const std::filesystem::path& folder, const MountOptions& options,
                                                  const std::function<std::string()>& body)
{
    const std::string data = "size=" + options.size;
    return inUserNamespace(body, CLONE_NEWNS, [&] {
        return ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0
               && ::mount("tmpfs", folder.c_str(), "tmpfs", options.readOnly ? MS_RDONLY : 0, data.c_str()) == 0;
    });
}

// Fills the file system holding `folder` to its last byte.
inline void fillUp(const std::filesystem::path& folder)
{
    std::FILE* filler = std::fopen((folder / "filler").c_str(), "wb");
    const std::string block(4096, 'f');
    while (filler != nullptr && std::fwrite(block.data(), 1, block.size(), filler) == block.size())
    {
    }
    if (filler != nullptr)
        std::fclose(filler);
}

} // namespace velmora::test
