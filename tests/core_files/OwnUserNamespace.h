#pragma once
// A process that may not give a file its group, for real, even when the tests
// run as root: the body runs in a forked child with a user namespace of its
// own in which only this process's uid and gid are mapped, so every other
// group is, to it, one it is not in (and is seen as the overflow gid). The
// body's text comes back (or why the child failed); empty optional when this
// machine gives no such namespace (the test skips then).

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace velmora::core::testing {

inline std::optional<std::string> inOwnUserNamespace(const std::function<std::string()>& body) {
    constexpr int noNamespace = 2;
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) return std::nullopt;
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeEnds[0]);
        if (::unshare(CLONE_NEWUSER) != 0) ::_exit(noNamespace);
        std::ofstream("/proc/self/setgroups") << "deny";
        std::ofstream("/proc/self/uid_map") << uid << ' ' << uid << " 1";
        std::ofstream("/proc/self/gid_map") << gid << ' ' << gid << " 1";
        std::string said;
        try {
            said = body();
        } catch (const std::exception& e) {
            said = std::string("the body threw: ") + e.what();
        }
        (void)!::write(pipeEnds[1], said.data(), said.size());
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::string said;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, std::size_t(n));
    ::close(pipeEnds[0]);
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child) return "the child could not be started";
    if (WIFEXITED(status) && WEXITSTATUS(status) == noNamespace) return std::nullopt;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child ended with status " + std::to_string(status);
    return said;
}

}  // namespace velmora::core::testing
