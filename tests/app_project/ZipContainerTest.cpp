// The archive container read back by the standard zip tool and by the
// project's own reader: entries with and without Zip64 sizes, more entries
// than a plain directory end can count, an entry too large for the fields it
// was given, and entry headers whose sizes disagree with the directory.
#include "app/project/ArchiveReader.h"
#include "app/project/ArchiveWriter.h"
#include "app/project/ZipContainer.h"

#include "ProjectTestSupport.h"

#include <gtest/gtest.h>
#include <zlib.h>

namespace velmora::app {
namespace {

using namespace testing;

// A raw deflate stream of `bytes`, as an archive entry holds it.
std::string deflated(const std::string& bytes) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, bytes.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bool add(ZipContainer& zip, const std::string& name, const std::string& bytes, bool zip64) {
    const std::string raw = deflated(bytes);
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
    return zip.open(name, dosDateTime(1766000000), zip64) &&
           zip.write(reinterpret_cast<const unsigned char*>(raw.data()), raw.size()) && zip.finish(bytes.size(), crc);
}

// An integer's little-endian bytes, as a ZIP field holds it.
std::string littleEndian(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
    return out;
}

// Whether the project's reader finds the data of the entry the directory lists as `name`.
bool locates(const fs::path& archive, const std::string& name) {
    ZipArchiveReader zip(archive);
    bool found = false;
    EXPECT_TRUE(zip.forEachEntry([&](std::string_view listed, const ZipArchiveReader::Entry& entry) {
        if (listed == name) found = zip.locate(entry, listed).has_value();
    }));
    return found;
}

// Every entry inflated by the project's reader, proved by its CRC.
std::map<std::string, std::string> readBack(const fs::path& archive) {
    std::map<std::string, std::string> entries;
    ZipArchiveReader zip(archive);
    EXPECT_TRUE(zip.opened());
    EXPECT_TRUE(zip.forEachEntry([&](std::string_view name, const ZipArchiveReader::Entry& entry) {
        const auto data = zip.locate(entry, name);
        ASSERT_TRUE(data) << name;
        std::string bytes;
        const ZipReadResult read = zip.read(*data, data->size, [&](const unsigned char* b, std::size_t n) {
            bytes.append(reinterpret_cast<const char*>(b), n);
            return true;
        });
        EXPECT_EQ(read.end, ZipReadEnd::complete) << name;
        EXPECT_EQ(read.crc, data->crc) << name;
        entries[std::string(name)] = bytes;
    }));
    return entries;
}

TEST(ZipContainer, EntriesWithAndWithoutZip64SizesReadBackWhole) {
    TempFolder scratch;
    const fs::path archive = scratch.path() / "a.zip";
    const std::map<std::string, std::string> files{{"objects/empty", ""},
                                                   {"objects/small", "{\"version\": 1}"},
                                                   {"objects/noise", noiseBytes(3 << 20, 7)},
                                                   {"tavuno.json", std::string(200000, 'x')}};
    {
        ZipContainer zip(archive);
        ASSERT_TRUE(zip.opened());
        bool zip64 = false;
        for (const auto& [name, bytes] : files) ASSERT_TRUE(add(zip, name, bytes, zip64 = !zip64)) << name;
        ASSERT_TRUE(zip.close());
    }
    const auto [tested, report] = runTool("unzip -t '" + archive.string() + "'");
    EXPECT_EQ(tested, 0) << report;
    EXPECT_EQ(readBack(archive), files);
    const std::vector<std::pair<std::string, std::string>> inOrder(files.begin(), files.end());
    EXPECT_EQ(zipEntries(archive), inOrder) << "as the framework's reader reads them";
}

// Past 65,534 entries the directory's end is a Zip64 one.
TEST(ZipContainer, MoreEntriesThanAPlainDirectoryEndCountsAreAllListed) {
    TempFolder scratch;
    const fs::path archive = scratch.path() / "many.zip";
    constexpr int count = 70000;
    {
        ZipContainer zip(archive);
        for (int i = 0; i < count; ++i) ASSERT_TRUE(add(zip, "objects/" + std::to_string(i), std::to_string(i), false));
        ASSERT_TRUE(zip.close());
    }
    const auto [tested, report] = runTool("unzip -tq '" + archive.string() + "'");
    EXPECT_EQ(tested, 0) << report.substr(0, 2000);
    const auto entries = readBack(archive);
    ASSERT_EQ(entries.size(), std::size_t(count));
    EXPECT_EQ(entries.at("objects/69999"), "69999");
}

TEST(ZipContainer, AnEntryTooLargeForItsFieldsOrOutOfOrderIsRefused) {
    TempFolder scratch;
    ZipContainer zip(scratch.path() / "refused.zip");
    EXPECT_FALSE(zip.write(reinterpret_cast<const unsigned char*>("x"), 1)) << "no entry open";
    ASSERT_TRUE(zip.open("big", 0, false));
    EXPECT_FALSE(zip.open("second", 0, false)) << "one entry at a time";
    EXPECT_FALSE(zip.finish(std::uint64_t{5} << 30, 0)) << "4 GiB and more needs Zip64 sizes";
    EXPECT_FALSE(zip.close());
    EXPECT_FALSE(ZipContainer(scratch.path() / "refused.zip").opened()) << "never over an existing file";
}

// A reader that streams an archive takes each entry's sizes from the entry's
// own header, a Zip64 one from its extra field: a header that disagrees with
// the directory there is refused.
TEST(ZipContainer, AnEntryHeaderWhoseSizesDisagreeWithTheDirectoryIsRefused) {
    TempFolder scratch;
    const fs::path good = scratch.path() / "good.zip";
    const std::string wide(5000, 'w'), narrow = "narrow";
    {
        ZipContainer zip(good);
        ASSERT_TRUE(add(zip, "wide", wide, true) && add(zip, "narrow", narrow, false) && zip.close());
    }
    ASSERT_TRUE(locates(good, "wide") && locates(good, "narrow")) << "the Zip64 sizes written at finish agree";
    const std::size_t zip64Field = 30 + 4;  // the first header's extra field, after the name "wide"
    const std::size_t compressed = deflated(wide).size();
    const std::size_t narrowHeader = zip64Field + 20 + compressed;
    struct Tampered {
        const char* what;
        std::string entry;
        std::size_t at;
        std::string bytes;
    };
    const std::vector<Tampered> cases{
        {"a Zip64 size one too large", "wide", zip64Field + 4, littleEndian(wide.size() + 1, 8)},
        {"a Zip64 compressed size one too small", "wide", zip64Field + 12, littleEndian(compressed - 1, 8)},
        {"sizes marked as Zip64 with no Zip64 field", "wide", zip64Field, littleEndian(0x5455, 2)},
        {"a Zip64 field too short for both sizes", "wide", zip64Field + 2, littleEndian(8, 2)},
        {"a stated size one too large", "narrow", narrowHeader + 22, littleEndian(narrow.size() + 1, 4)},
    };
    const std::string bytes = readBytes(good);
    for (const Tampered& c : cases) {
        std::string changed = bytes;
        changed.replace(c.at, c.bytes.size(), c.bytes);
        const fs::path archive = scratch.path() / "tampered.zip";
        writeBytes(archive, changed);
        EXPECT_FALSE(locates(archive, c.entry)) << c.what;
        EXPECT_TRUE(locates(archive, c.entry == "wide" ? "narrow" : "wide")) << c.what << ": the other entry is sound";
    }
}

}  // namespace
}  // namespace velmora::app
