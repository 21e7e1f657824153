// Archives past the 32-bit limits of ZIP, written by the project's writer as
// a save writes them (files deflated in parts, objects copied still
// compressed from the archive before) and read back by the standard zip
// tool, by zipdetails (whose report shows each entry's own header, where a
// reader that streams an archive takes its sizes), by the framework's reader
// and by the project's own: an entry of more than 4 GiB, and entries that
// lie past 4 GiB in the file.
#include "app/project/ArchiveReader.h"
#include "app/project/ArchiveWriter.h"
#include "app/project/TavunoDocument.h"
#include "app/project/FileNotes.h"
#include "core/files/CheckedFile.h"
#include "core/files/RetriedCalls.h"
#include "core/parallel/ParallelTasks.h"

#include "tests/app_project/ProjectTestSupport.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>
#include <zlib.h>

#include <fcntl.h>
#include <future>
#include <optional>
#include <regex>
#include <sstream>
#include <sys/statvfs.h>

namespace velmora::app {
namespace {

using namespace testing;
using ::testing::AnyOf;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
constexpr std::uint64_t MiB = std::uint64_t{1} << 20;
// A 32-bit field holding this says its value stands in the Zip64 extra field.
constexpr std::uint64_t marker = 0xFFFFFFFFu;

std::uint32_t crcOf(const std::string& bytes) {
    return static_cast<std::uint32_t>(crc32_z(0, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
}

// The CRC-32 of `length` zero bytes, built from runs of doubling length.
std::uint32_t zerosCrc(std::uint64_t length) {
    const unsigned char zero = 0;
    std::uint32_t crc = 0;
    auto run = static_cast<std::uint32_t>(crc32_z(0, &zero, 1));
    for (std::uint64_t runLength = 1; length > 0; length >>= 1, runLength <<= 1) {
        if (length & 1) crc = static_cast<std::uint32_t>(crc32_combine64(crc, run, static_cast<z_off64_t>(runLength)));
        run = static_cast<std::uint32_t>(crc32_combine64(run, run, static_cast<z_off64_t>(runLength)));
    }
    return crc;
}

// The large entry's content: an island of pseudo-random bytes every 64 MiB,
// the last one ending the file, and zeros between them, which the file keeps
// as holes. More than 4 GiB on a few MiB of disk, deflated quickly.
class SparsePattern {
public:
    static constexpr std::uint64_t size = 4 * GiB + 5 * MiB + 123;

    SparsePattern() {
        for (std::uint64_t at = 0; at + islandBytes < size - islandBytes; at += spacing) starts_.push_back(at);
        starts_.push_back(size - islandBytes);
    }

    void write(const fs::path& file) const {
        const core::UniqueFd fd = core::createNewFile(file);
        ASSERT_TRUE(fd && ::ftruncate(fd.get(), static_cast<off_t>(size)) == 0) << file;
        for (std::size_t k = 0; k < starts_.size(); ++k) {
            const std::string bytes = island(k);
            ASSERT_TRUE(::lseek(fd.get(), static_cast<off_t>(starts_[k]), SEEK_SET) >= 0 &&
                        core::writeAll(fd.get(), bytes.data(), bytes.size()));
        }
    }

    // The CRC-32 of the first `length` bytes, from the islands and the zero
    // runs between them rather than from the file.
    std::uint32_t crcOfFirst(std::uint64_t length) const {
        std::uint32_t crc = 0;
        std::uint64_t at = 0;
        const auto zeros = [&](std::uint64_t until) {
            const std::uint64_t n = std::min(until, length) - std::min(at, length);
            crc = static_cast<std::uint32_t>(crc32_combine64(crc, zerosCrc(n), static_cast<z_off64_t>(n)));
            at = until;
        };
        for (std::size_t k = 0; k < starts_.size() && at < length; ++k) {
            zeros(starts_[k]);
            const std::string bytes = island(k).substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(islandBytes, length - std::min(at, length))));
            crc = static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(bytes.data()), bytes.size()));
            at += islandBytes;
        }
        return crc;
    }

    // The island that ends the content, past 4 GiB.
    std::uint64_t lastIslandStart() const { return starts_.back(); }
    std::string lastIsland() const { return island(starts_.size() - 1); }

private:
    static constexpr std::uint64_t spacing = 64 * MiB;
    static constexpr std::size_t islandBytes = 64 << 10;
    static std::string island(std::size_t k) { return noiseBytes(islandBytes, 1000 + static_cast<unsigned>(k)); }

    std::vector<std::uint64_t> starts_;
};

// A folder that is removed however the test ends: a shell waits for this
// process to close the pipe to it (on return, or when the process dies of a
// crash or a kill) and then removes the folder.
class ScratchFolder {
public:
    ScratchFolder()
        : guard_(::popen(("cat >/dev/null; rm -rf -- '" + folder_.path().string() + "'").c_str(), "we")) {}
    ~ScratchFolder() {
        if (guard_) ::pclose(guard_);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    bool guarded() const { return guard_ != nullptr; }
    fs::path operator/(const std::string& name) const { return folder_.path() / name; }

private:
    TempFolder folder_;
    FILE* guard_;
};

// An entry as its source holds it: the truth each reader is held to.
struct Expected {
    std::string name;
    std::uint64_t size = 0;
    std::uint32_t crc = 0;
};

// One record of zipdetails' report ("LOCAL HEADER #3", "CENTRAL HEADER #3",
// "ZIP64 END CENTRAL DIR RECORD", ...), where it starts and its fields.
struct DetailRecord {
    struct Field {
        std::uint64_t offset = 0;
        std::string label;  // without the indent of a field inside an extra field
        std::string value;
    };
    std::string title;
    std::uint64_t offset = 0;
    std::string signature;
    std::vector<Field> fields;

    const Field* field(const std::string& label) const {
        for (const Field& f : fields)
            if (f.label == label) return &f;
        return nullptr;
    }
    // The field's value read as hexadecimal, or the marker when it is missing.
    std::uint64_t hex(const std::string& label) const {
        const Field* f = field(label);
        return f ? std::stoull(f->value, nullptr, 16) : marker;
    }
    // A 32-bit field, or its Zip64 value when it holds the marker.
    std::uint64_t value(const std::string& narrow, const std::string& zip64) const {
        const std::uint64_t v = hex(narrow);
        return v == marker ? hex(zip64) : v;
    }
    std::string name() const {
        const Field* f = field("Filename");
        return f && f->value.size() >= 2 ? f->value.substr(1, f->value.size() - 2) : "";
    }
};

// The records of the report in file order. Each starts after an empty line;
// a line holds an offset, a label in a column 22 wide and a value, and a
// line without an offset goes on the one above and is left out.
std::vector<DetailRecord> detailsOf(const std::string& report) {
    static const std::regex line(R"(^([0-9A-F]+) (.*)$)");
    constexpr std::size_t labelWidth = 22;
    const auto trimmed = [](const std::string& text) {
        const std::size_t first = text.find_first_not_of(' ');
        return first == std::string::npos ? std::string() : text.substr(first, text.find_last_not_of(' ') + 1 - first);
    };
    std::vector<DetailRecord> records;
    bool starts = true;
    std::istringstream in(report);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        if (text.empty()) starts = true;
        if (text.empty() || !std::regex_match(text, m, line)) continue;
        const std::string rest = m[2].str();
        const DetailRecord::Field f{std::stoull(m[1].str(), nullptr, 16), trimmed(rest.substr(0, labelWidth)),
                                    rest.size() > labelWidth ? trimmed(rest.substr(labelWidth)) : ""};
        if (starts) records.push_back({f.label, f.offset, f.value, {}});
        else if (!records.empty()) records.back().fields.push_back(f);
        starts = false;
    }
    return records;
}

// zipdetails walks the file from header to header, stepping over each
// entry's data by the directory's compressed size. Every entry's own header
// must state the CRC-32 and sizes of its source, in its Zip64 extra field
// where they do not fit the header's own, and each header and the data
// after it must lie where the directory says.
void expectHeadersAgree(const std::string& report, const std::vector<Expected>& entries) {
    const std::vector<DetailRecord> records = detailsOf(report);
    std::vector<const DetailRecord*> local, central;
    for (const DetailRecord& r : records) {
        if (r.title.starts_with("LOCAL HEADER #")) local.push_back(&r);
        if (r.title.starts_with("CENTRAL HEADER #")) central.push_back(&r);
    }
    ASSERT_EQ(local.size(), entries.size()) << report.substr(0, 4000);
    ASSERT_EQ(central.size(), entries.size()) << report.substr(0, 4000);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Expected& e = entries[i];
        const DetailRecord& own = *local[i];
        const DetailRecord& listed = *central[i];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(own.name(), e.name);
        EXPECT_EQ(listed.name(), e.name);
        EXPECT_EQ(own.hex("CRC"), e.crc);
        EXPECT_EQ(own.value("Uncompressed Length", "Uncompressed Size"), e.size) << "the entry's own header";
        EXPECT_EQ(listed.value("Uncompressed Length", "Uncompressed Size"), e.size) << "the directory";
        const std::uint64_t compressed = listed.value("Compressed Length", "Compressed Size");
        EXPECT_EQ(own.value("Compressed Length", "Compressed Size"), compressed);
        if (e.size >= marker) {
            EXPECT_EQ(own.hex("Uncompressed Length"), marker) << "a size that needs Zip64 in the header";
        }
        EXPECT_EQ(listed.value("Local Header Offset", "Offset to Local Dir"), own.offset);
        const DetailRecord::Field* payload = own.field("PAYLOAD");
        ASSERT_NE(payload, nullptr);
        const auto next = std::find_if(records.begin(), records.end(), [&](const DetailRecord& r) { return r.offset > own.offset; });
        ASSERT_NE(next, records.end());
        EXPECT_EQ(payload->offset + compressed, next->offset) << "the data ends where the next record starts";
    }
    EXPECT_THAT(report, Not(HasSubstr("WARNING")));
    EXPECT_THAT(report, Not(HasSubstr("Error")));
}

// An entry as the project's reader lists it.
struct Listed {
    std::string name;
    ZipArchiveReader::Entry entry;
};

std::vector<Listed> listingOf(const ZipArchiveReader& zip) {
    std::vector<Listed> listed;
    EXPECT_TRUE(zip.forEachEntry([&](std::string_view name, const ZipArchiveReader::Entry& entry) {
        listed.push_back({std::string(name), entry});
    }));
    return listed;
}

// The project's reader lists every entry with its source's size and CRC-32,
// finds its data through its own header and inflates all of it on several
// threads at once, the CRC-32 proved; of the large entry, the bytes that end
// it past 4 GiB are compared too.
void expectOurReaderReads(const ZipArchiveReader& zip, const std::vector<Expected>& entries, const SparsePattern& pattern) {
    const std::vector<Listed> listed = listingOf(zip);
    ASSERT_EQ(listed.size(), entries.size());
    std::vector<std::optional<ZipEntryData>> data;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        EXPECT_EQ(listed[i].name, entries[i].name);
        EXPECT_EQ(listed[i].entry.size, entries[i].size);
        EXPECT_EQ(listed[i].entry.crc, entries[i].crc);
        data.push_back(zip.locate(listed[i].entry, listed[i].name));
        ASSERT_TRUE(data.back()) << "its own header agrees with the directory";
    }
    std::vector<ZipReadResult> reads(entries.size());
    std::vector<std::string> tails(entries.size());
    core::runInParallel(entries.size(), [&](std::size_t i) {
        const std::uint64_t tailFrom = entries[i].size == SparsePattern::size ? pattern.lastIslandStart() : entries[i].size;
        std::uint64_t at = 0;
        reads[i] = zip.read(*data[i], entries[i].size, [&](const unsigned char* bytes, std::size_t n) {
            if (at + n > tailFrom) {
                const std::size_t from = static_cast<std::size_t>(std::max(at, tailFrom) - at);
                tails[i].append(reinterpret_cast<const char*>(bytes) + from, n - from);
            }
            at += n;
            return true;
        });
    });
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        EXPECT_EQ(reads[i].end, ZipReadEnd::complete);
        EXPECT_EQ(reads[i].delivered, entries[i].size);
        EXPECT_EQ(reads[i].crc, entries[i].crc);
        if (entries[i].size == SparsePattern::size) {
            EXPECT_TRUE(tails[i] == pattern.lastIsland()) << "the bytes past 4 GiB";
        }
    }
}

// The framework's reader takes no Zip64 field: it lists an entry of 4 GiB or
// more with the field's marker as its size (or, one day, its size), and it
// cannot find a directory that lies past 4 GiB, so it is given the archive
// whose directory lies below. It reads each entry's data from the entry's own
// header: every entry below 4 GiB whole, the large one through its first two
// islands.
void expectFrameworkReads(const fs::path& archive, const std::vector<Expected>& entries, const SparsePattern& pattern) {
    juce::ZipFile zip(fileAt(archive));
    ASSERT_EQ(zip.getNumEntries(), static_cast<int>(entries.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Expected& e = entries[i];
        SCOPED_TRACE(e.name);
        const juce::ZipFile::ZipEntry* listed = zip.getEntry(static_cast<int>(i));
        ASSERT_NE(listed, nullptr);
        EXPECT_EQ(listed->filename.toStdString(), e.name);
        const auto size = static_cast<std::uint64_t>(listed->uncompressedSize);
        const bool large = e.size >= marker;
        if (large) {
            EXPECT_THAT(size, AnyOf(e.size, marker));
        } else {
            EXPECT_EQ(size, e.size);
        }
        const std::uint64_t wanted = large ? 64 * MiB + (64 << 10) : e.size;
        std::unique_ptr<juce::InputStream> in(zip.createStreamForEntry(static_cast<int>(i)));
        ASSERT_NE(in, nullptr);
        std::vector<char> block(1 << 20);
        std::uint32_t crc = 0;
        std::uint64_t read = 0;
        while (read < wanted) {
            const int n = in->read(block.data(), static_cast<int>(std::min<std::uint64_t>(block.size(), wanted - read)));
            if (n <= 0) break;
            crc = static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<std::size_t>(n)));
            read += static_cast<std::uint64_t>(n);
        }
        EXPECT_EQ(read, wanted);
        EXPECT_EQ(crc, large ? pattern.crcOfFirst(wanted) : e.crc);
    }
}

std::uint64_t freeBytesAt(const fs::path& folder) {
    struct statvfs volume {};
    if (::statvfs(folder.c_str(), &volume) != 0) return 0;
    return std::uint64_t{volume.f_bavail} * volume.f_frsize;
}

using ToolRun = std::future<std::pair<int, std::string>>;

// The tools run beside this process's own readers.
ToolRun runInBackground(const std::string& command) { return std::async(std::launch::async, runTool, command); }

// The standard zip tool inflates the entries and proves their CRC-32;
// zipdetails shows every header.
void expectToolsRead(ToolRun& tested, ToolRun& detailed, const std::vector<Expected>& entries) {
    const auto [testStatus, test] = tested.get();
    EXPECT_EQ(testStatus, 0) << test;
    EXPECT_THAT(test, HasSubstr("No errors detected"));
    const auto [detailStatus, details] = detailed.get();
    ASSERT_EQ(detailStatus, 0) << details.substr(0, 4000);
    expectHeadersAgree(details, entries);
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// What the save of a project over 4 GiB writes: the large entry and one of
// noise, files deflated in parts; and what the next save writes from that
// archive: every object copied still compressed, so many copies that the
// last ones, the large entry among them, and the manifest lie past 4 GiB.
TEST(Zip64Archive, AnEntryOver4GiBAndEntriesPast4GiBReadBackWithEveryReader) {
    const fs::path temporary = fs::temp_directory_path();
    const std::uint64_t free = freeBytesAt(temporary);
    if (free < 12 * GiB) {
        GTEST_SKIP() << "Needs 12 GiB free on the disk of " << temporary << " for archives past 4 GiB; it has "
                     << free / MiB << " MiB.";
    }
    const ScratchFolder scratch;
    ASSERT_TRUE(scratch.guarded());

    const SparsePattern pattern;
    const fs::path patternFile = scratch / "pattern";
    pattern.write(patternFile);
    ASSERT_FALSE(HasFatalFailure());
    const std::uint32_t patternCrc = pattern.crcOfFirst(SparsePattern::size);
    // Noted as a file the save has just written: its CRC-32 is proved while
    // it is deflated, instead of a digest of all of it.
    FileNotes notes;
    notes.record(patternFile, "", SparsePattern::size, patternCrc);
    ASSERT_TRUE(notes.find(patternFile));
    const std::string noise = noiseBytes(64 * MiB, 41);
    const fs::path noiseFile = scratch / "noise";
    writeBytes(noiseFile, noise);
    const std::string manifest = "{\"version\": 1, \"note\": \"past 4 GiB\"}";
    const std::time_t now = std::time(nullptr);
    const std::uint64_t buffered = ArchiveLimits{}.bufferedBytes;

    const fs::path large = scratch / "large.vltavuno";
    writeArchive(large,
                 {{.name = "objects/noise", .file = noiseFile, .sha256 = core::sha256(noise), .size = noise.size(), .modified = now},
                  {.name = "objects/pattern", .file = patternFile, .size = SparsePattern::size, .modified = now,
                   .note = notes.find(patternFile)},
                  {.name = "tavuno.json", .bytes = manifest, .modified = now}},
                 buffered);
    const std::vector<Expected> largeEntries{{"objects/noise", noise.size(), crcOf(noise)},
                                             {"objects/pattern", SparsePattern::size, patternCrc},
                                             {"tavuno.json", manifest.size(), crcOf(manifest)}};
    const ZipArchiveReader largeZip(large);
    ASSERT_TRUE(largeZip.opened());
    const std::vector<Listed> sources = listingOf(largeZip);
    ASSERT_EQ(sources.size(), 3u);
    const std::optional<ZipEntryData> noiseData = largeZip.locate(sources[0].entry, sources[0].name);
    const std::optional<ZipEntryData> patternData = largeZip.locate(sources[1].entry, sources[1].name);
    ASSERT_TRUE(noiseData && patternData);

    // The first archive is read while the second is written, which mostly waits for the disk.
    ToolRun testedLarge = runInBackground("unzip -t " + quoted(large));
    ToolRun detailedLarge = runInBackground("zipdetails " + quoted(large));
    std::future<void> readLarge = std::async(std::launch::async, [&] {
        {
            SCOPED_TRACE("the framework's reader");
            expectFrameworkReads(large, largeEntries, pattern);
        }
        SCOPED_TRACE("the project's reader");
        expectOurReaderReads(largeZip, largeEntries, pattern);
    });

    std::vector<ArchiveEntrySource> copies;
    std::vector<Expected> farEntries;
    // Copy k starts at k times the compressed size or later: the last one past 4 GiB.
    const std::uint64_t noiseCopies = 4 * GiB / noiseData->compressedSize + 2;
    for (std::uint64_t k = 0; k < noiseCopies; ++k) {
        const std::string name = "objects/noise-" + std::to_string(k);
        copies.push_back({.name = name, .modified = now, .copied = CopiedEntry{&largeZip, *noiseData}});
        farEntries.push_back({name, noise.size(), crcOf(noise)});
    }
    copies.push_back({.name = "objects/pattern", .modified = now, .copied = CopiedEntry{&largeZip, *patternData}});
    farEntries.push_back(largeEntries[1]);
    copies.push_back({.name = "tavuno.json", .bytes = manifest, .modified = now});
    farEntries.push_back(largeEntries[2]);
    const fs::path far = scratch / "far.vltavuno";
    writeArchive(far, copies, buffered);

    const ZipArchiveReader farZip(far);
    ASSERT_TRUE(farZip.opened());
    const std::vector<Listed> farListed = listingOf(farZip);
    ASSERT_EQ(farListed.size(), farEntries.size());
    // The copies below these are of the noise the tool has tested in the first
    // archive; testing them again would take it most of a minute.
    std::string pastLimit;
    for (std::size_t i = farListed.size() - 3; i < farListed.size(); ++i) {
        EXPECT_GT(farListed[i].entry.localHeader, 4 * GiB) << farListed[i].name;
        pastLimit += " " + quoted(farListed[i].name);
    }
    ToolRun testedFar = runInBackground("unzip -t " + quoted(far) + pastLimit);
    ToolRun detailedFar = runInBackground("zipdetails " + quoted(far));
    {
        SCOPED_TRACE("the project's reader, " + far.filename().string());
        expectOurReaderReads(farZip, farEntries, pattern);
    }
    readLarge.get();
    {
        SCOPED_TRACE("the standard tools, " + large.filename().string());
        expectToolsRead(testedLarge, detailedLarge, largeEntries);
    }
    {
        SCOPED_TRACE("the standard tools, " + far.filename().string());
        expectToolsRead(testedFar, detailedFar, farEntries);
    }
}

}  // namespace
}  // namespace velmora::app
