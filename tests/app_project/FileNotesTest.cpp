// A file's CRC-32 as the archive records it, however its text is split over
// the cores, against a plain byte-by-byte CRC-32.
#include "app/project/FileNotes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>

namespace velmora::app {
namespace {

std::uint32_t referenceCrc32(const std::string& bytes) {
    static const std::array<std::uint32_t, 256> table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char byte : bytes) crc = table[(crc ^ static_cast<unsigned char>(byte)) & 0xFF] ^ (crc >> 8);
    return crc ^ 0xFFFFFFFFu;
}

TEST(FileNotes, Crc32IsTheSameForEverySize) {
    constexpr std::size_t mib = std::size_t{1} << 20;
    std::mt19937 random(7);
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, 8 * mib - 1, 8 * mib, 68 * mib + 3}) {
        std::string bytes(size, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random());
        EXPECT_EQ(crc32Of(bytes), referenceCrc32(bytes)) << size;
    }
}

}  // namespace
}  // namespace velmora::app
