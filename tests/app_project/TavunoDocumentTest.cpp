#include "app/project/ArchiveWriter.h"
#include "app/project/JsonText.h"
#include "app/project/JsonTextReader.h"
#include "app/project/TavunoDocument.h"
#include "app/project/FileNotes.h"
#include "core/evidence/Sha256.h"

#include "ProjectTestSupport.h"
#include "core/parallel/ParallelTasks.h"
#include "tests/support/HashedBytes.h"
#include "tests/support/ThreadStartLimit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>
#include <fcntl.h>
#include <regex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace velmora::app {
namespace {

using namespace testing;

// A project folder with nested, shared, empty, binary and hidden content.
struct SampleProject {
    TempFolder scratch;
    fs::path folder = scratch.path() / "project";
    fs::path archive = scratch.path() / "out" / "My headphones.vltavuno";
    fs::path workspaces = scratch.path() / "Workspaces";

    SampleProject() {
        writeBytes(folder / "metadata.json", "{\"format_version\":2}\n");
        writeBytes(folder / "captures/left-attempt-1/left-raw.wav", std::string("RIFF\0\0\x01\xff", 8) + noiseBytes(5000, 1));
        writeBytes(folder / "captures/left-attempt-1/capture-evidence.json", "same bytes");
        writeBytes(folder / "history/profile-copy.json", "same bytes");
        writeBytes(folder / "empty.txt", "");
        writeBytes(folder / "v1.2/notes.d.txt", "dots elsewhere are saved");
        writeBytes(folder / ".DS_Store", "hidden");
        writeBytes(folder / "captures/.cache/deep/x.bin", "inside a hidden folder");
        writeBytes(folder / "captures/left-attempt-1/.lock", "hidden in a subfolder");
        fs::create_directories(archive.parent_path());
    }
    void save() const { TavunoDocument::save(fileAt(folder), fileAt(archive)); }
    fs::path unpack() const { return pathOf(TavunoDocument::unpack(fileAt(archive), fileAt(workspaces))); }
    std::map<std::string, std::string> savedFiles() const {
        auto files = treeOf(folder);
        for (auto it = files.begin(); it != files.end();)
            it = it->first.starts_with('.') || it->first.find("/.") != std::string::npos ? files.erase(it) : std::next(it);
        return files;
    }
};

TEST(TavunoDocument, PacksDistinctContentsOnceAndUnpacksEveryFileByteForByte) {
    const SampleProject p;
    p.save();

    const auto entries = zipEntries(p.archive);
    const auto files = p.savedFiles();
    ASSERT_EQ(entries.size(), files.size());  // six files, two of them alike, plus the manifest
    for (std::size_t i = 0; i + 1 < entries.size(); ++i) {
        EXPECT_EQ(entries[i].first, "objects/" + core::sha256(entries[i].second));
    }
    EXPECT_EQ(entries.back().first, "tavuno.json");

    const juce::var manifest = readJsonText(entries.back().second).value;
    EXPECT_EQ(manifest["format"].toString(), "Velmora Tavuno project");
    EXPECT_TRUE(manifest["version"].isInt());
    EXPECT_EQ(static_cast<int>(manifest["version"]), 1);
    std::map<std::string, std::string> listed;
    for (const juce::var& element : *manifest["files"].getArray()) {
        const std::string path = element["path"].toString().toStdString();
        const std::string& bytes = files.at(path);
        EXPECT_EQ(element["sha256"].toString().toStdString(), core::sha256(bytes)) << path;
        EXPECT_EQ(static_cast<juce::int64>(element["size"]), static_cast<juce::int64>(bytes.size())) << path;
        listed[path] = bytes;
    }
    EXPECT_EQ(listed, files);
    EXPECT_NE(entries.back().second.find("\r\n"), std::string::npos);

    const fs::path unpacked = p.unpack();
    EXPECT_TRUE(std::regex_match(unpacked.filename().string(), std::regex("document-[0-9a-f]{32}")));
    EXPECT_EQ(unpacked.parent_path(), p.workspaces);
    EXPECT_EQ(treeOf(unpacked), files);
}

TEST(TavunoDocument, AFolderOpensInPlaceAndAFileIsUnpacked) {
    const SampleProject p;
    p.save();
    EXPECT_EQ(pathOf(projectFolderToOpen(fileAt(p.folder), fileAt(p.workspaces))), p.folder);
    EXPECT_FALSE(fs::exists(p.workspaces));
    const fs::path opened = pathOf(projectFolderToOpen(fileAt(p.archive), fileAt(p.workspaces)));
    EXPECT_EQ(opened.parent_path(), p.workspaces);
    EXPECT_EQ(treeOf(opened), p.savedFiles());
    EXPECT_EQ(refusal([&] { projectFolderToOpen(fileAt(p.folder / "metadata.json"), fileAt(p.workspaces)); }),
              "Not a supported Tavuno project.");
}

TEST(TavunoDocument, AFolderOfHiddenFilesGivesAnEmptyProject) {
    TempFolder scratch;
    writeBytes(scratch.path() / "p" / ".hidden", "x");
    writeBytes(scratch.path() / "p" / ".git" / "config", "y");
    TavunoDocument::save(fileAt(scratch.path() / "p"), fileAt(scratch.path() / "a.vltavuno"));
    const auto entries = zipEntries(scratch.path() / "a.vltavuno");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(readJsonText(entries[0].second).value["files"].size(), 0);
    const fs::path unpacked = pathOf(TavunoDocument::unpack(fileAt(scratch.path() / "a.vltavuno"), fileAt(scratch.path() / "w")));
    EXPECT_TRUE(fs::is_empty(unpacked));
}

// Refused saves leave the previous archive byte for byte and no temporary file beside it.
TEST(TavunoDocument, LinksAndNamesTheReaderWouldRefuseStopTheSave) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> add;
        std::string message;
    };
    const std::string link = "Project contains a symbolic link.";
    const std::string name = "Project contains a file name that cannot be saved: ";
    const Case cases[] = {
        {"link to a file", [](const fs::path& f) { fs::create_symlink(f / "metadata.json", f / "alias.json"); }, link},
        {"hidden link", [](const fs::path& f) { fs::create_symlink("/etc/hostname", f / ".alias"); }, link},
        {"link to a folder", [](const fs::path& f) { fs::create_directory_symlink(f / "history", f / "old"); }, link},
        {"link inside a hidden folder",
         [](const fs::path& f) { fs::create_symlink("/etc/passwd", f / "captures/.cache/deep/passwd"); }, link},
        {"backslash", [](const fs::path& f) { writeBytes(f / "captures/a\\b.csv", "x"); }, name + "captures/a\\b.csv"},
        {"colon", [](const fs::path& f) { writeBytes(f / "take:1.wav", "x"); }, name + "take:1.wav"},
        {"leading tilde", [](const fs::path& f) { writeBytes(f / "~draft", "x"); }, name + "~draft"},
        {"case twin", [](const fs::path& f) { writeBytes(f / "History/Profile-Copy.json", "x"); }, name + "history/profile-copy.json"},
        {"not UTF-8", [](const fs::path& f) { writeBytes(f / "take\xff.wav", "x"); }, name + "take\xff.wav"},
    };
    for (const Case& c : cases) {
        SampleProject p;
        writeBytes(p.archive, "previous archive");
        c.add(p.folder);
        EXPECT_EQ(refusal([&] { p.save(); }), c.message) << c.name;
        EXPECT_EQ(readBytes(p.archive), "previous archive") << c.name;
        EXPECT_EQ(namesStartingWith(p.archive.parent_path(), "").size(), 1u) << c.name;
    }
}

TEST(TavunoDocument, AProjectPastSixteenGibibytesIsRefusedFromItsSizesBeforeAnyFileIsRead) {
    SampleProject p;
    writeBytes(p.archive, "previous archive");
    const int fd = ::open((p.folder / "huge.bin").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::ftruncate(fd, off_t(16) << 30), 0);  // sparse: with the other files, past the limit
    ::close(fd);
    const ResourceWatch watch;
    EXPECT_EQ(refusal([&] { p.save(); }), "Could not write Tavuno project.");
    EXPECT_LT(watch.bytesWritten(), 1u << 20);
    EXPECT_EQ(readBytes(p.archive), "previous archive");
    EXPECT_EQ(namesStartingWith(p.archive.parent_path(), "").size(), 1u);
}

// Each entry holds the bytes the framework's own ZIP writer produces for the
// same file at level 6, and standard tools read the archive without a
// complaint, with the files' times (seconds halved, as DOS times keep them).
TEST(TavunoDocument, EntriesAreTheFrameworkWritersBytesAndStandardToolsAgree) {
    SampleProject p;
    // Within one part, as most of a project's files are.
    writeBytes(p.folder / "text.csv",
               std::string(deflatePartBytes / 2, 'x') + noiseBytes(3000, 4) + std::string(deflatePartBytes / 4, ';'));
    const std::time_t odd = 1614834367;  // 2021-03-04 05:06:07 UTC: an odd second in any time zone
    for (const auto& entry : fs::recursive_directory_iterator(p.folder)) {
        if (!entry.is_regular_file()) continue;
        const timespec times[2] = {{odd, 0}, {odd, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, entry.path().c_str(), times, 0), 0);
    }
    p.save();

    const auto raw = rawZipEntries(p.archive);
    const auto entries = zipEntries(p.archive);  // through the framework's reader
    ASSERT_EQ(raw.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const auto& [name, bytes] = entries[i];
        ASSERT_EQ(raw[i].first, name);
        if (name != "tavuno.json") {
            EXPECT_EQ(name, "objects/" + core::sha256(bytes));
        }
        const fs::path alone = p.scratch.path() / "framework.zip";
        writeZip(alone, {{name, bytes}});
        EXPECT_EQ(raw[i].second, rawZipEntries(alone).at(0).second) << name;
    }
    EXPECT_EQ(treeOf(p.unpack()), p.savedFiles());

    const auto [tested, report] = runTool("unzip -t '" + p.archive.string() + "'");
    EXPECT_EQ(tested, 0) << report;
    EXPECT_NE(report.find("No errors detected"), std::string::npos) << report;
    // Sortable times, yyyymmdd.hhmmss, of the DOS fields as stored: the
    // files' local time, its odd second halved to the even one below.
    const auto [listed, info] = runTool("zipinfo -T '" + p.archive.string() + "'");
    EXPECT_EQ(listed, 0) << info;
    const std::time_t even = odd - 1;
    std::tm local{};
    ::localtime_r(&even, &local);
    char expected[32];
    std::strftime(expected, sizeof expected, "%Y%m%d.%H%M%S", &local);
    const std::regex objectLine(R"((\d{8}\.\d{6}) objects/[0-9a-f]{64})");
    int objects = 0;
    for (auto it = std::sregex_iterator(info.begin(), info.end(), objectLine); it != std::sregex_iterator(); ++it) {
        EXPECT_EQ((*it)[1].str(), expected);
        ++objects;
    }
    EXPECT_EQ(objects, static_cast<int>(entries.size()) - 1) << info;
}

TEST(TavunoDocument, EntryTimesAreValidDosTimesForAnyFileTime) {
    struct Case {
        const char* name;
        std::time_t moment;
        std::uint32_t dos;
    };
    const Case cases[] = {
        {"odd second halved", 1614834367, (41u << 9 | 3u << 5 | 4u) << 16 | (5u << 11 | 6u << 5 | 3u)},
        {"last second of a day", 1614902399, (41u << 9 | 3u << 5 | 4u) << 16 | (23u << 11 | 59u << 5 | 29u)},
        {"before 1980", 0, (0u << 9 | 1u << 5 | 1u) << 16},
        {"after 2107", 4354819200, (127u << 9 | 12u << 5 | 31u) << 16 | (23u << 11 | 59u << 5 | 29u)},
    };
    const char* zone = std::getenv("TZ");
    const std::string saved = zone ? zone : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    for (const Case& c : cases) EXPECT_EQ(dosDateTime(c.moment), c.dos) << c.name;
    if (zone) ::setenv("TZ", saved.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
}

// However little memory compressed entries may wait in, the archive is the
// same, and what waited in unnamed files beside it leaves nothing behind.
TEST(TavunoDocument, EntriesBeyondTheMemoryBoundWaitInFilesThatLeaveNothingBehind) {
    SampleProject p;
    for (int i = 0; i < 12; ++i) writeBytes(p.folder / "captures" / ("t" + std::to_string(i)) / "raw.wav", noiseBytes(700000, unsigned(i + 10)));
    p.save();
    const auto inMemory = rawZipEntries(p.archive);
    for (const std::uint64_t bound : {std::uint64_t{0}, std::uint64_t{1} << 20}) {
        TavunoDocument::save(fileAt(p.folder), fileAt(p.archive), ArchiveLimits{bound});
        const auto bounded = rawZipEntries(p.archive);
        ASSERT_EQ(bounded.size(), inMemory.size());
        for (std::size_t i = 0; i + 1 < bounded.size(); ++i) {
            EXPECT_EQ(bounded[i], inMemory[i]) << bound;
        }
        EXPECT_EQ(namesStartingWith(p.archive.parent_path(), "").size(), 1u) << bound;
        EXPECT_EQ(treeOf(p.unpack()), p.savedFiles()) << bound;
    }
}

std::uint32_t crcOf(const std::string& bytes) {
    return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// A file the save wrote and noted is planned with its noted digest and packed
// proving its CRC-32, never hashed again; a note the bytes no longer answer
// fails the save, and a file that is no longer the one noted is hashed as any other.
TEST(TavunoDocument, AFileTheSaveNotedIsHashedNoMoreAndIsStillProvedWhilePacked) {
    SampleProject p;
    const std::string rawName = "captures/left-attempt-1/left-raw.wav";
    const fs::path raw = p.folder / rawName;
    const std::string bytes = readBytes(raw);
    p.save();
    const auto plain = zipEntries(p.archive);
    std::uint64_t planned = 0, packed = 0;
    std::set<std::string> distinct;
    for (const auto& [path, content] : p.savedFiles()) {
        if (path == rawName) continue;
        planned += content.size();
        if (distinct.insert(content).second) packed += content.size();
    }

    FileNotes written;
    written.record(raw, bytes);
    const std::uint64_t hashed = velmora::test::bytesHashedBy([&] { TavunoDocument::save(fileAt(p.folder), fileAt(p.archive), written); });
    EXPECT_EQ(hashed, planned + packed) << "every other file is hashed to plan it and each content again to pack it";
    EXPECT_EQ(zipEntries(p.archive), plain);
    EXPECT_EQ(treeOf(p.unpack()), p.savedFiles());

    const std::string before = readBytes(p.archive);
    FileNotes wrongCrc;
    wrongCrc.record(raw, core::sha256(bytes), bytes.size(), crcOf(bytes) ^ 1u);
    EXPECT_EQ(refusal([&] { TavunoDocument::save(fileAt(p.folder), fileAt(p.archive), wrongCrc); }),
              "Could not write Tavuno project.");
    EXPECT_EQ(readBytes(p.archive), before);
    EXPECT_EQ(namesStartingWith(p.archive.parent_path(), "").size(), 1u);

    // Rewritten after its note with other bytes of the same size: no longer the file noted.
    std::string changed = bytes;
    changed.back() = static_cast<char>(changed.back() ^ 0x5a);
    writeBytes(raw, changed);
    fs::last_write_time(raw, fs::last_write_time(raw) - std::chrono::hours(1));
    EXPECT_FALSE(written.find(raw));
    TavunoDocument::save(fileAt(p.folder), fileAt(p.archive), written);
    EXPECT_EQ(readBytes(p.unpack() / rawName), changed);
}

// Text like a long session's "profile.json": revisions of curves on a log
// grid, written by the interface's own JSON writer.
std::string profileLikeJson(std::size_t atLeast) {
    juce::Array<juce::var> revisions;
    std::size_t estimate = 0;
    for (int r = 0; estimate < atLeast; ++r) {
        juce::Array<juce::var> frequency, magnitude;
        for (int i = 0; i < 4096; ++i) {
            const double f = 20.0 * std::pow(1000.0, i / 4095.0);
            frequency.add(f);
            magnitude.add(4.0 / (1.0 + f * f / 14400.0) + 0.01 * r + 1e-3 * std::sin(i * 0.37 + r));
        }
        const juce::var revision(new juce::DynamicObject());
        revision.getDynamicObject()->setProperty("revision_id", "revision-" + juce::String(r));
        revision.getDynamicObject()->setProperty("frequency_hz", frequency);
        revision.getDynamicObject()->setProperty("magnitude_db", magnitude);
        revisions.add(revision);
        estimate += 4096 * 2 * 24;
    }
    const juce::var document(new juce::DynamicObject());
    document.getDynamicObject()->setProperty("revisions", revisions);
    return jsonDocumentText(document);
}

std::string inflatedRaw(const std::string& raw) {
    z_stream z{};
    inflateInit2(&z, -MAX_WBITS);
    std::string out, block(1 << 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
    z.avail_in = static_cast<uInt>(raw.size());
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(block.data());
        z.avail_out = static_cast<uInt>(block.size());
        result = inflate(&z, Z_NO_FLUSH);
        out.append(block.data(), block.size() - z.avail_out);
    }
    const bool whole = result == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole ? out : "(no complete deflate stream)";
}

std::size_t oneStreamSize(const std::string& bytes) {
    uLongf size = compressBound(static_cast<uLong>(bytes.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
              static_cast<uLong>(bytes.size()), 6);
    return size - 6;  // less the zlib header and trailer a raw stream has not
}

// An entry larger than one part is deflated in parts on several threads and
// joined into one stream: zlib inflates it to the file's bytes, unzip agrees,
// and it is within 2 % of one level-6 stream of the same bytes.
TEST(TavunoDocument, ALargeEntryIsDeflatedInPartsAsOneStandardStreamAsSmallAsOneDeflate) {
    SampleProject p;
    const std::string json = profileLikeJson(6 * deflatePartBytes + 12345);
    const std::map<std::string, std::string> files = {
        {"one-part.json", json.substr(0, deflatePartBytes)},
        {"one-byte-more.json", json.substr(0, deflatePartBytes + 1)},
        {"three-parts.json", json.substr(0, 3 * deflatePartBytes)},
        {"profile.json", json},
    };
    for (const auto& [name, bytes] : files) writeBytes(p.folder / name, bytes);
    p.save();

    std::map<std::string, std::string> raw;
    for (auto& [name, bytes] : rawZipEntries(p.archive)) raw[name] = bytes;
    for (const auto& [name, bytes] : files) {
        const std::string& stream = raw["objects/" + core::sha256(bytes)];
        EXPECT_EQ(inflatedRaw(stream), bytes) << name;
        EXPECT_LE(static_cast<double>(stream.size()), 1.02 * static_cast<double>(oneStreamSize(bytes))) << name;
    }
    const auto [tested, report] = runTool("unzip -t '" + p.archive.string() + "'");
    EXPECT_EQ(tested, 0) << report;
    EXPECT_EQ(treeOf(p.unpack()), p.savedFiles());

    // Noted by the save that wrote them, the parts are proved by their joined CRC-32.
    FileNotes written;
    for (const auto& [name, bytes] : files) written.record(p.folder / name, bytes);
    TavunoDocument::save(fileAt(p.folder), fileAt(p.archive), written);
    EXPECT_EQ(rawZipEntries(p.archive).size(), raw.size());
    for (auto& [name, bytes] : rawZipEntries(p.archive)) {
        if (name != "tavuno.json") {
            EXPECT_EQ(bytes, raw[name]) << name;
        }
    }
    FileNotes wrongCrc;
    wrongCrc.record(p.folder / "profile.json", core::sha256(json), json.size(), crcOf(json) ^ 1u);
    EXPECT_EQ(refusal([&] { TavunoDocument::save(fileAt(p.folder), fileAt(p.archive), wrongCrc); }),
              "Could not write Tavuno project.");
}

// A file the save deflated from its bytes while writing them: the packer takes
// that stream, the very bytes it would make itself, but only while it holds
// the noted file; otherwise the file is deflated as it stands.
TEST(TavunoDocument, AStreamDeflatedAsTheFileWasWrittenIsPackedOnlyWhileItHoldsTheNotedFile) {
    SampleProject p;
    const fs::path file = p.folder / "profile.json";
    const std::string json = profileLikeJson(3 * deflatePartBytes + 777);
    const auto entriesOf = [&] {
        std::map<std::string, std::string> raw;
        for (auto& [name, bytes] : rawZipEntries(p.archive)) raw[name] = bytes;
        return raw;
    };
    writeBytes(file, json);
    p.save();
    const std::string packersOwn = entriesOf()["objects/" + core::sha256(json)];

    const auto streamOf = [](const std::string& bytes) {
        const DeflatingAhead ahead = deflateAhead(std::make_shared<const std::string>(bytes));
        EXPECT_TRUE(ahead.valid() && ahead.get());
        return ahead;
    };
    const DeflatingAhead ahead = streamOf(json);
    EXPECT_EQ(ahead.get()->stream, packersOwn);
    EXPECT_EQ(ahead.get()->crc32, crcOf(json));

    std::string other = json;
    other[json.size() / 2] = other[json.size() / 2] == '1' ? '2' : '1';
    struct Case {
        const char* what;
        std::string stream;  // of these bytes, deflated ahead
        bool rewritten;      // the file rewritten with other bytes after its note
    };
    for (const Case& c : {Case{"the stream of the noted bytes", json, false},
                          Case{"a stream of other bytes", other, false},
                          Case{"a file rewritten since its note", json, true}}) {
        writeBytes(file, json);
        FileNotes written(true);
        written.record(file, json);
        written.deflatedAhead(file, c.stream == json ? ahead : streamOf(c.stream));
        if (c.rewritten) {
            writeBytes(file, other);
            fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
        }
        TavunoDocument::save(fileAt(p.folder), fileAt(p.archive), written);
        const std::string& now = c.rewritten ? other : json;
        auto entries = entriesOf();
        EXPECT_EQ(inflatedRaw(entries["objects/" + core::sha256(now)]), now) << c.what;
        EXPECT_EQ(readBytes(p.unpack() / "profile.json"), now) << c.what;
        const auto [tested, report] = runTool("unzip -t '" + p.archive.string() + "'");
        EXPECT_EQ(tested, 0) << c.what << report;
    }
}

// Thread starts refused from the start of the save (after none, one or three)
// or from the archive's own file on, after its first maker and half of its
// helpers: the archive is the same, byte for byte, and a stream deflated
// ahead is made on its own thread's alone, or not at all without one.
TEST(TavunoDocument, AnArchiveIsTheSameWhicheverThreadsStart) {
    SampleProject p;
    const std::string json = profileLikeJson(5 * deflatePartBytes + 99);
    writeBytes(p.folder / "profile.json", json);
    for (int i = 0; i < 6; ++i) writeBytes(p.folder / "captures" / ("t" + std::to_string(i)) / "raw.wav", noiseBytes(300000, unsigned(i + 30)));
    p.save();
    const auto unlimited = rawZipEntries(p.archive);
    // The new archive is written as a hidden file beside the old one.
    const std::string hidden = "." + p.archive.filename().string();
    const auto archiveBegun = [&] { return !namesStartingWith(p.archive.parent_path(), hidden).empty(); };
    struct Case {
        const char* when;
        int allowed;
        bool fromTheArchive;
    };
    const int half = static_cast<int>(core::parallelThreads() / 2);
    for (const Case& c : {Case{"none", 0, false}, Case{"one", 1, false}, Case{"three", 3, false},
                          Case{"the archive's maker and half its helpers", 1 + half, true}}) {
        {
            const velmora::test::ThreadStartLimit limit(c.allowed, c.fromTheArchive ? std::function<bool()>(archiveBegun) : nullptr);
            p.save();
            EXPECT_GT(limit.refused(), 0) << c.when;
        }
        const auto limited = rawZipEntries(p.archive);
        ASSERT_EQ(limited.size(), unlimited.size()) << c.when;
        for (std::size_t i = 0; i + 1 < limited.size(); ++i) EXPECT_EQ(limited[i], unlimited[i]) << c.when;
        const auto [tested, report] = runTool("unzip -t '" + p.archive.string() + "'");
        EXPECT_EQ(tested, 0) << c.when << report;
    }

    const std::string packersOwn = [&] {
        for (const auto& [name, bytes] : unlimited)
            if (name == "objects/" + core::sha256(json)) return bytes;
        return std::string();
    }();
    for (const int allowed : {0, 1}) {
        const velmora::test::ThreadStartLimit limit(allowed);
        const DeflatingAhead ahead = deflateAhead(std::make_shared<const std::string>(json));
        ASSERT_EQ(ahead.valid(), allowed > 0) << allowed;
        if (ahead.valid()) {
            ASSERT_TRUE(ahead.get());
            EXPECT_EQ(ahead.get()->stream, packersOwn);
        }
    }
}

// SHA-256 over the raw SHA-256 of each 4 MiB block, computed here from the
// file's whole bytes.
std::string blockTreeDigest(const std::string& bytes) {
    constexpr std::size_t block = std::size_t{4} << 20;
    std::string raw;
    for (std::size_t at = 0; at < bytes.size(); at += block) {
        const std::string hex = core::sha256(std::string_view(bytes).substr(at, block));
        for (std::size_t i = 0; i < hex.size(); i += 2) raw.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return core::sha256(raw);
}

// The archive a save or an open hands on is known by the digest of its bytes,
// read on a thread of its own or, where none starts, by the save itself.
TEST(TavunoDocument, TheArchiveSavedOrOpenedIsKnownByTheDigestOfItsBytes) {
    SampleProject p;
    writeBytes(p.folder / "captures/long.wav", noiseBytes(9'000'000, 7));  // three blocks, as noise does not deflate
    for (const int allowed : {-1, 0}) {
        std::optional<velmora::test::ThreadStartLimit> limit;
        if (allowed >= 0) limit.emplace(allowed);
        const SavedArchive saved = TavunoDocument::save(fileAt(p.folder), fileAt(p.archive), FileNotes{}, std::nullopt);
        ASSERT_TRUE(saved.source) << allowed;
        EXPECT_EQ(saved.source->digest.value(), blockTreeDigest(readBytes(p.archive))) << allowed;
    }
    FileNotes notes;
    std::optional<SourceArchive> read;
    TavunoDocument::unpack(fileAt(p.archive), fileAt(p.workspaces), notes, read);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->digest.value(), blockTreeDigest(readBytes(p.archive)));
}

// Each refusal names the file and the system's reason.
TEST(TavunoDocument, ATargetThatIsNoRegularFileOrAFullDiskKeepsWhatWasThere) {
    SampleProject p;
    fs::create_directories(p.archive);
    writeBytes(p.archive / "inside", "kept");
    EXPECT_EQ(refusal([&] { p.save(); }), "Cannot create " + p.archive.string() + ": Is a directory");
    EXPECT_EQ(readBytes(p.archive / "inside"), "kept");

    EXPECT_EQ(refusal([&] { TavunoDocument::save(fileAt(p.folder), fileAt("/dev/full")); }),
              "Cannot create /dev/full: it is not a regular file");
    struct stat info {};
    ASSERT_EQ(::stat("/dev/full", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode));

    fs::remove_all(p.archive);
    writeBytes(p.archive, "previous archive");
    {
        const FileSizeLimit disk(4096);  // the noise file cannot be stored in 4 KiB
        EXPECT_EQ(refusal([&] { p.save(); }), "Cannot write " + p.archive.string() + ": File too large");
    }
    EXPECT_EQ(readBytes(p.archive), "previous archive");
    EXPECT_EQ(namesStartingWith(p.archive.parent_path(), "").size(), 1u);
}

}  // namespace
}  // namespace velmora::app
