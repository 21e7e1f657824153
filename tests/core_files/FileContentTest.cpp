// The digest that tells what a file holds: the bytes alone decide it (not the
// inode), one changed byte in any block changes it, it is the same when no
// helper thread starts, and a file touched while it is read has none.

#include "core/files/FileContent.h"

#include "core/evidence/Sha256.h"
#include "tests/core_evidence/TestSupport.h"
#include "tests/core_files/ReplaceTestSupport.h"
#include "tests/support/ThreadStartLimit.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::writeBytes;

constexpr std::size_t block = std::size_t{4} << 20;

// The digest made another way: each block hashed from memory on this thread,
// the raw digests joined and hashed.
std::string blockwiseDigest(const std::string& bytes) {
    std::string joined;
    for (std::size_t at = 0; at < bytes.size(); at += block) {
        const std::string hex = sha256(std::string_view(bytes).substr(at, block));
        for (std::size_t i = 0; i < hex.size(); i += 2)
            joined.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return sha256(joined);
}

// Bytes that differ from block to block, so a block read at the wrong offset shows.
std::string varied(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 24);
    }
    return bytes;
}

TEST(FileContent, TheBytesAloneDecideTheDigestOnEveryCoreOrOne) {
    TempFolder folder;
    const std::string bytes = varied(2 * block + 1000);
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"empty", ""}, {"one block, short", "a few bytes"}, {"exactly a block", varied(block)}, {"three blocks", bytes}};
    for (const auto& c : cases) {
        const fs::path file = folder.path() / c.what;
        writeBytes(file, c.bytes);
        const std::optional<FileContent> content = contentAt(file);
        ASSERT_TRUE(content) << c.what;
        EXPECT_EQ(content->digest, blockwiseDigest(c.bytes)) << c.what;
        EXPECT_EQ(content->file.size, c.bytes.size()) << c.what;
    }

    const fs::path file = folder.path() / "three blocks";
    const fs::path copy = folder.path() / "copy";
    fs::copy_file(file, copy);
    std::string changed = bytes;
    changed[2 * block + 10] ^= 1;  // in the last block
    const fs::path other = folder.path() / "one byte changed";
    writeBytes(other, changed);
    const std::string digest = contentAt(file)->digest;
    EXPECT_EQ(contentAt(copy)->digest, digest) << "the same bytes in another inode";
    EXPECT_NE(contentAt(other)->digest, digest);
    {
        const test::ThreadStartLimit noThreads(0);
        EXPECT_EQ(contentAt(file)->digest, digest) << "on the calling thread alone";
        EXPECT_GT(noThreads.refused(), 0) << "the helpers were asked for and refused";
    }

    fs::create_symlink(file, folder.path() / "link");
    EXPECT_FALSE(contentAt(folder.path() / "link")) << "never through a link";
    EXPECT_FALSE(contentAt(folder.path())) << "a folder holds no bytes";
}

// A file another program writes into while its blocks are read (on any thread).
std::atomic<int> writtenWhileRead{-1};

TEST(FileContent, AFileWrittenWhileItIsReadHasNoDigest) {
    TempFolder folder;
    const fs::path file = folder.path() / "growing";
    writeBytes(file, varied(block + 10));
    writtenWhileRead = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(writtenWhileRead, 0);
    posix::Calls table = posix::systemCalls();
    table.pread = [](int fd, void* buffer, size_t size, off_t offset) {
        if (const int writer = writtenWhileRead.exchange(-1); writer >= 0 && ::write(writer, "more", 4) != 4)
            return ssize_t{-1};
        return posix::systemCalls().pread(fd, buffer, size, offset);
    };
    const int writer = writtenWhileRead;
    {
        const testing::ReplacedCalls calls(table);
        EXPECT_FALSE(contentAt(file));
    }
    ::close(writer);
    EXPECT_TRUE(contentAt(file)) << "once nothing writes into it";
}

}  // namespace
}  // namespace velmora::core
