// A save takes the compressed objects of the archive its workspace came from
// as they stand, and only while that archive is still the file recorded.
#include "app/project/SourceArchive.h"
#include "app/project/TavunoDocument.h"
#include "app/project/FileNotes.h"
#include "core/evidence/Sha256.h"

#include "ProjectTestSupport.h"
#include "tests/support/HashedBytes.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <sys/stat.h>

namespace velmora::app {
namespace {

using namespace testing;

// Text a level-1 deflate and a level-6 deflate compress to different bytes.
std::string textOf(const std::string& word, int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i) text += word + " " + std::to_string(i * 7919 % 1000) + ", " + std::to_string(i) + "\n";
    return text;
}

// A project folder, its archive as this writer makes it (level 6), and the
// same project written at level 1 by the framework's builder: the source a
// save may take objects from, whose bytes no level-6 deflate makes.
struct ReuseProject {
    TempFolder scratch;
    fs::path folder = scratch.path() / "project";
    fs::path plain = scratch.path() / "plain.vltavuno";
    fs::path source = scratch.path() / "source.vltavuno";
    fs::path archive = scratch.path() / "saved.vltavuno";

    ReuseProject() {
        writeBytes(folder / "metadata.json", textOf("metadata", 300));
        writeBytes(folder / "captures/left-attempt-1/left-raw.csv", textOf("sample", 2000));
        writeBytes(folder / "history/profile-a.json", textOf("revision", 900));
        writeBytes(folder / "profile.json", textOf("profile", 600));
        TavunoDocument::save(fileAt(folder), fileAt(plain));
        writeZip(source, zipEntries(plain), 1);
    }

    std::optional<SourceArchive> save(const std::optional<SourceArchive>& from, const fs::path& to) const {
        return TavunoDocument::save(fileAt(folder), fileAt(to), FileNotes{}, from).source;
    }
};

std::map<std::string, std::string> rawObjects(const fs::path& archive) {
    std::map<std::string, std::string> objects;
    for (auto& [name, raw] : rawZipEntries(archive))
        if (name.starts_with("objects/")) objects[name] = raw;
    return objects;
}

// The objects of `saved` that hold the source's bytes; every other one must
// hold what a fresh level-6 deflate makes.
std::size_t copiedObjects(const fs::path& saved, const ReuseProject& p) {
    const auto fresh = rawObjects(p.plain), source = rawObjects(p.source);
    std::size_t copied = 0;
    for (const auto& [name, raw] : rawObjects(saved)) {
        const bool fromSource = source.count(name) && raw == source.at(name);
        EXPECT_TRUE(fromSource || (fresh.count(name) && raw == fresh.at(name))) << name;
        copied += fromSource;
    }
    return copied;
}

void expectWholeProject(const ReuseProject& p, const fs::path& saved) {
    const auto [tested, report] = runTool("unzip -t '" + saved.string() + "'");
    EXPECT_EQ(tested, 0) << report;
    EXPECT_EQ(treeOf(pathOf(TavunoDocument::unpack(fileAt(saved), fileAt(p.scratch.path() / "Workspaces")))),
              treeOf(p.folder));
}

TEST(ArchiveReuse, ObjectsTheSourceHoldsAreItsBytesBitForBitAndOnlyNewOnesAreDeflated) {
    ReuseProject p;
    const std::size_t objects = rawObjects(p.plain).size();
    for (const auto& [name, raw] : rawObjects(p.source)) ASSERT_NE(raw, rawObjects(p.plain).at(name)) << name;
    const std::optional<SourceArchive> source = sourceArchiveAt(p.source);
    ASSERT_TRUE(source);

    const std::string changed = textOf("changed profile", 700);
    writeBytes(p.folder / "profile.json", changed);
    TavunoDocument::save(fileAt(p.folder), fileAt(p.plain));  // what a fresh deflate makes of each object now
    std::uint64_t planned = 0;
    for (const auto& [path, bytes] : treeOf(p.folder)) planned += bytes.size();
    std::optional<SourceArchive> saved;
    const std::uint64_t hashed = velmora::test::bytesHashedBy([&] { saved = p.save(source, p.archive); });
    // The archive written is read once (and the digests of its 4 MiB blocks hashed), so that the next save tells its bytes.
    const std::uint64_t archiveDigest = fs::file_size(p.archive) + 32 * ((fs::file_size(p.archive) >> 22) + 1);
    EXPECT_EQ(hashed, planned + changed.size() + archiveDigest)
        << "every file is hashed to plan it, only the new content to pack it, and the archive written once";
    EXPECT_EQ(copiedObjects(p.archive, p), objects - 1);
    expectWholeProject(p, p.archive);

    // The archive a save wrote is the next one's source, also when it goes over that same file.
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->path, p.archive);
    const auto before = rawObjects(p.archive);
    EXPECT_TRUE(p.save(saved, p.archive));
    EXPECT_EQ(rawObjects(p.archive), before);
    expectWholeProject(p, p.archive);
}

void setModified(const fs::path& file, std::int64_t nanoseconds) {
    const timespec time{static_cast<time_t>(nanoseconds / 1000000000), static_cast<long>(nanoseconds % 1000000000)};
    const timespec times[2] = {time, time};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

void flipByteAt(const fs::path& file, std::uint64_t offset) {
    std::string bytes = readBytes(file);
    bytes[offset] = static_cast<char>(bytes[offset] ^ 0x20);
    std::fstream out(file, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out.put(bytes[offset]);
}

TEST(ArchiveReuse, ASourceThatIsNoLongerTheArchiveRecordedIsNotReadAndTheSaveSucceeds) {
    using Change = std::function<std::optional<SourceArchive>(const ReuseProject&, const SourceArchive&)>;
    struct Case {
        const char* name;
        Change change;
        std::size_t copied;  // of the four objects
    };
    const Case cases[] = {
        {"touched: the same bytes, another modification time",
         [](const ReuseProject& p, const SourceArchive& read) {
             setModified(p.source, read.file.modifiedNs + 1000000000);
             return read;
         },
         0},
        {"rewritten with the same size, its modification time set back",
         [](const ReuseProject& p, const SourceArchive& read) {
             flipByteAt(p.source, read.file.size / 2);
             setModified(p.source, read.file.modifiedNs);
             return read;
         },
         0},
        {"truncated",
         [](const ReuseProject& p, const SourceArchive& read) {
             fs::resize_file(p.source, read.file.size - 1);
             return read;
         },
         0},
        {"swapped for a copy of the same size and time",
         [](const ReuseProject& p, const SourceArchive& read) {
             const fs::path copy = p.scratch.path() / "copy.vltavuno";
             fs::copy_file(p.source, copy);
             setModified(copy, read.file.modifiedNs);
             fs::rename(copy, p.source);
             return read;
         },
         0},
        {"reached through a link to the very file recorded",
         [](const ReuseProject& p, const SourceArchive& read) {
             const fs::path real = p.scratch.path() / "real.vltavuno";
             fs::rename(p.source, real);
             fs::create_symlink(real, p.source);
             EXPECT_FALSE(sourceArchiveAt(p.source)) << "a link is no source";
             return read;
         },
         0},
        {"read with an entry whose own header names another file",
         [](const ReuseProject& p, const SourceArchive&) {
             flipByteAt(p.source, 30 + 8);  // the first entry's own name, past "objects/"
             return *sourceArchiveAt(p.source);
         },
         3},
    };
    for (const Case& c : cases) {
        ReuseProject p;
        const std::optional<SourceArchive> read = sourceArchiveAt(p.source);
        ASSERT_TRUE(read);
        ASSERT_EQ(copiedObjects(p.source, p), 4u);
        const std::optional<SourceArchive> given = c.change(p, *read);
        EXPECT_NO_THROW(p.save(given, p.archive)) << c.name;
        EXPECT_EQ(copiedObjects(p.archive, p), c.copied) << c.name;
        expectWholeProject(p, p.archive);
    }
}

}  // namespace
}  // namespace velmora::app
