#pragma once
// What the file layer's tests share: a file's mode, the umask, a folder's
// entries, another program's doings (tests/support/OtherPrograms.h), the file layer's calls replaced
// for a test, and another program acting at the last instant before a
// replace's rename.

#include "core/files/FileContent.h"
#include "core/files/FileReplacement.h"
#include "core/files/PosixCalls.h"
#include "tests/support/OtherPrograms.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <iterator>
#include <string>
#include <utility>

namespace velmora::core::testing {

inline mode_t modeOf(const std::filesystem::path& file) {
    struct stat status {};
    ::lstat(file.c_str(), &status);
    return status.st_mode & 07777;
}

inline struct stat statusOf(const std::filesystem::path& file) {
    struct stat status {};
    EXPECT_EQ(::lstat(file.c_str(), &status), 0) << file;
    return status;
}

inline std::size_t entriesIn(const std::filesystem::path& folder) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()));
}

using test::renameOver;
using test::writeInPlace;

// What a person saw at the name: the file there now, with the digest of its bytes.
inline SeenAtName seenWithDigest(const std::filesystem::path& file) {
    const std::optional<FileContent> content = contentAt(file);
    EXPECT_TRUE(content) << file;
    return content ? SeenAtName{.file = content->file, .digest = content->digest} : SeenAtName{};
}

// The umask of the process while it lives.
class Umask {
public:
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t saved_;
};

// The file layer's calls, as the test changed them, while it lives.
class ReplacedCalls {
public:
    explicit ReplacedCalls(const posix::Calls& table) : table_(table) { posix::replaceCallsForTesting(&table_); }
    ~ReplacedCalls() { posix::replaceCallsForTesting(nullptr); }
    ReplacedCalls(const ReplacedCalls&) = delete;
    ReplacedCalls& operator=(const ReplacedCalls&) = delete;

private:
    posix::Calls table_;
};

// Another program at the last instant: while it lives, the file layer's next
// renameat2 first runs `act`, then the system's call.
class AtTheRename {
public:
    explicit AtTheRename(std::function<void()> act) : calls_(withAct()) { pending() = std::move(act); }
    ~AtTheRename() { pending() = nullptr; }

private:
    static std::function<void()>& pending() {
        static std::function<void()> act;
        return act;
    }
    static posix::Calls withAct() {
        posix::Calls table = posix::systemCalls();
        table.renameat2 = [](int fromDirectory, const char* from, int toDirectory, const char* to, unsigned flags) {
            if (const std::function<void()> act = std::exchange(pending(), nullptr)) act();
            return posix::systemCalls().renameat2(fromDirectory, from, toDirectory, to, flags);
        };
        return table;
    }

    ReplacedCalls calls_;
};

}  // namespace velmora::core::testing
