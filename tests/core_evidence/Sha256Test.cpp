/*
 * Checks SHA-256 hashing against three references: fixed digests, the system's sha256sum tool, and
 * the one-shot function compared with the stream. The stream tests follow one life cycle: update
 * any number of times, read the byte count, then take the digest once, after which the stream
 * refuses further use. The work counter in the last test is shared by all threads, so that test
 * switches counting off and resets the total before it ends.
 */
#include "core/evidence/Sha256.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace velmora::core {
namespace {

TEST(Sha256, MatchesTheStandardExamples) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) EXPECT_EQ(sha256(c.input), c.digest) << c.input.size() << " bytes";
}

TEST(Sha256, HashesEmbeddedZeroBytesOverTheFullLength) {
    // The explicit length 3 keeps the bytes after the zero; built from the literal alone, the
    // string would stop at "a" and the comparison below would fail.
    const std::string withZeros("a\0b", 3);
    EXPECT_NE(sha256(withZeros), sha256("a"));
    EXPECT_EQ(sha256(std::string(1, '\0')), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
}

// Lengths around the padding boundaries (55, 56, 63, 64, 65 bytes) against the
// system's own sha256sum over a real file.
TEST(Sha256, AgreesWithSha256sumOnRealFiles) {
    const auto dir = std::filesystem::temp_directory_path() / ("velmora-sha-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // Padding adds one marker byte and an 8-byte length, so 55 bytes just fill a 64-byte block (55
    // + 1 + 8), while 56 bytes need a second one.
    for (std::size_t length : {55u, 56u, 63u, 64u, 65u, 1000u, 70001u}) {
        std::string bytes;
        for (std::size_t i = 0; i < length; ++i) bytes += static_cast<char>((i * 131 + 7) & 0xff);
        const auto file = dir / ("blob-" + std::to_string(length));
        // The unnamed stream closes at the end of this statement, so all bytes are in the file
        // before sha256sum opens it.
        std::ofstream(file, std::ios::binary) << bytes;
        std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(("sha256sum '" + file.string() + "'").c_str(), "r"), ::pclose);
        ASSERT_TRUE(pipe);
        // sha256sum prints 64 hex digits and then the file name; reading stops after the digits.
        std::array<char, 65> out{};
        ASSERT_EQ(std::fread(out.data(), 1, 64, pipe.get()), 64u);
        EXPECT_EQ(sha256(bytes), std::string(out.data(), 64)) << length;
    }
    std::filesystem::remove_all(dir);
}

// Fed in uneven pieces (across block edges, empty pieces included), the stream
// gives the one-shot digest.
TEST(Sha256, StreamInPiecesMatchesOneShot) {
    std::string bytes;
    for (std::size_t i = 0; i < 70001; ++i) bytes += static_cast<char>((i * 37 + 11) & 0xff);
    for (std::size_t length : {0u, 1u, 55u, 56u, 64u, 65u, 128u, 70001u}) {
        const std::string_view whole(bytes.data(), length);
        for (std::size_t piece : {1u, 3u, 63u, 64u, 65u, 1024u}) {
            Sha256Stream stream;
            stream.update("", 0);
            // substr shortens the last piece, so 65 bytes in pieces of 64 go in as 64 and 1.
            // Length 0 skips the loop and leaves just the empty update above.
            for (std::size_t at = 0; at < length; at += piece) stream.update(whole.substr(at, piece));
            EXPECT_EQ(stream.bytesHashed(), length);
            EXPECT_EQ(stream.hexDigest(), sha256(whole)) << length << " bytes in pieces of " << piece;
        }
    }
    Sha256Stream finished;
    finished.hexDigest();
    EXPECT_THROW(finished.update("x"), std::logic_error);
    EXPECT_THROW(finished.hexDigest(), std::logic_error);
}

// A copy taken mid-stream continues on its own; a moved stream carries its state and
// leaves nothing to finish behind.
TEST(Sha256, CopiedAndMovedStreamsContinueApart) {
    // 100 bytes are one whole block and 36 bytes of the next, so a copy must take over the
    // unfinished block as well as the state so far.
    const std::string head(100, 'h');
    Sha256Stream original;
    original.update(head);
    Sha256Stream copy(original);
    original.update("one");
    copy.update("two");
    EXPECT_EQ(original.hexDigest(), sha256(head + "one"));
    EXPECT_EQ(copy.bytesHashed(), head.size() + 3);
    Sha256Stream moved(std::move(copy));
    EXPECT_THROW(copy.update("x"), std::logic_error);
    moved.update("!");
    EXPECT_EQ(moved.hexDigest(), sha256(head + "two!"));
}

// Hashing work is added up across threads only while counting is on.
TEST(Sha256, HashWorkIsCountedAcrossThreadsOnlyWhileOn) {
    detail::resetHashWork();
    sha256(std::string(4096, 'x'));
    EXPECT_EQ(detail::hashWork().bytes, 0u);
    detail::countHashWork(true);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            Sha256Stream stream;
            stream.update(std::string(1 << 20, 'y'));
            stream.hexDigest();
        });
    // All threads must finish before the total is read, or part of the expected 4 * 1048576 + 1000
    // = 4195304 bytes could be absent.
    for (auto& thread : threads) thread.join();
    sha256(std::string(1000, 'z'));
    detail::countHashWork(false);
    const detail::HashWork work = detail::hashWork();
    EXPECT_EQ(work.bytes, 4u * (1u << 20) + 1000u);
    EXPECT_GT(work.cpuNanoseconds, 0u);
    detail::resetHashWork();
    EXPECT_EQ(detail::hashWork().bytes, 0u);
}

}  // namespace
}  // namespace velmora::core
