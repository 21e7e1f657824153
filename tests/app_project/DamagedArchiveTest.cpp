/*
 * Archives that break a rule, or sit exactly on a limit, are handed to TavunoDocument::unpack, and
 * the tests check the sentence it refuses with and what it leaves on disk. Small archives are
 * built from manifest text and object contents by manifestOf and Archive. Others are written by
 * TavunoDocument::save or the zip tool, and some are then altered byte by byte through
 * setEntryField or withZip64Records. refusal turns the failure into its message, and a refused
 * unpack must leave no folder starting with "document-" among the workspaces.
 */
#include "app/project/TavunoDocument.h"

#include "ProjectTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace velmora::app {
namespace {

using namespace testing;

// One element of the manifest's "files" array. The size is text rather than a number so that a
// case can write "-1" or "1e30", which no integer field could carry.
struct Element {
    std::string path;
    std::string sha256;
    std::string size;  // as written in the manifest
};

// Nothing is escaped here, so a path must already be valid inside a JSON string: the C++ literal
// "a\\\\b" becomes a\\b in the manifest, which a JSON reader takes as a\b.
std::string element(const Element& e) {
    return "{\"path\": \"" + e.path + "\", \"sha256\": \"" + e.sha256 + "\", \"size\": " + e.size + "}";
}

// The head is a parameter so that a case can change the format or version while the rest stays
// well-formed. With no elements the result still holds an empty "files" array.
std::string manifestOf(const std::vector<Element>& elements, const std::string& head = "\"format\": \"Velmora Tavuno project\", \"version\": 1") {
    std::string files;
    for (const Element& e : elements) files += (files.empty() ? "" : ", ") + element(e);
    return "{" + head + ", \"files\": [" + files + "]}";
}

// The 32-bit fields of an entry that a careless or hostile writer may set
// wrong: their places in the entry's own header and in the directory.
enum class EntryField { crc, size };

// Sets a field of the named entry in the directory, and in the entry's own
// header unless directoryOnly.
void setEntryField(std::string& zip, const std::string& name, EntryField field, std::uint32_t value,
                   bool bothHeaders = true) {
    // A local header has 30 fixed bytes before its name and a directory record has 46. The
    // directory stands at the end of the archive, so the first match of the name is the entry's
    // own header and the last is its directory record. This needs a name that does not turn up
    // earlier in stored data; the two signature checks below confirm that both places were hit.
    const std::size_t local = zip.find(name) - 30;
    const std::size_t central = zip.rfind(name) - 46;
    // A fatal assertion returns from this helper only: the bytes stay unpatched and the calling
    // test goes on.
    ASSERT_EQ(zip.substr(local, 4), "PK\x03\x04");
    ASSERT_EQ(zip.substr(central, 4), "PK\x01\x02");
    // ZIP fields are little-endian, so 200 is written as C8 00 00 00.
    const std::string bytes{char(value), char(value >> 8), char(value >> 16), char(value >> 24)};
    // In the directory record the CRC is at 16 and the uncompressed size at 24; in the local
    // header they are at 14 and 22. The compressed size is left alone, so the reader still finds
    // the whole compressed stream.
    zip.replace(central + (field == EntryField::crc ? 16 : 24), 4, bytes);
    if (bothHeaders) zip.replace(local + (field == EntryField::crc ? 14 : 22), 4, bytes);
}

const std::string abc = "abc";
// Must stay below abc: globals in one source file are initialised in the order they are written.
const std::string abcDigest = core::sha256(abc);
const Element abcFile{"a.txt", abcDigest, "3"};
// Being 64 lower-case hex digits, it passes the digest's format check, so a case using it gets as
// far as looking for the object.
const std::string other = std::string(64, 'e');  // well-formed, but no such object

// An archive of the given manifest text and one object per content.
struct Archive {
    // Declared first because the two paths below are initialised from it.
    TempFolder scratch;
    fs::path file = scratch.path() / "damaged.vltavuno";
    fs::path workspaces = scratch.path() / "Workspaces";

    // Each object is named by the digest of its real content, so a wrong digest or size can only
    // come from the manifest text. The manifest goes in last, after the objects.
    explicit Archive(const std::string& manifest, const std::vector<std::string>& contents = {abc}) {
        std::vector<std::pair<std::string, std::string>> entries;
        for (const std::string& c : contents) entries.emplace_back("objects/" + core::sha256(c), c);
        entries.emplace_back("tavuno.json", manifest);
        writeZip(file, entries);
    }
    fs::path unpack() const { return pathOf(TavunoDocument::unpack(fileAt(file), fileAt(workspaces))); }
    std::string failure() const { return refusal([&] { unpack(); }); }
    bool leftNoDocumentFolder() const { return namesStartingWith(workspaces, "document-").empty(); }
};

TEST(DamagedArchive, EachBrokenRuleHasItsSentenceAndLeavesNoDocumentFolder) {
    const std::string invalid = "Invalid project entry.";
    const std::string damaged = "Missing or damaged project data.";
    const std::string version = "Unsupported Tavuno project version.";
    struct Case {
        const char* name;
        std::string manifest;
        std::string message;
    };
    // Most cases start from a valid element and change one thing. The two totals bracket the
    // limit: 17179869184 is exactly 16 GiB, so it passes the size check and fails on its missing
    // object, while 3 + 17179869182 is one byte over and gets the size sentence. In the twin, a//b
    // and file-as-folder cases the first element is acceptable and the second is refused, so a
    // file may already have been written when the unpack gives up.
    const Case cases[] = {
        {"version 2", manifestOf({abcFile}, "\"format\": \"Velmora Tavuno project\", \"version\": 2"), version},
        {"format with a trailing blank", manifestOf({abcFile}, "\"format\": \"Velmora Tavuno project \", \"version\": 1"), version},
        {"files not an array", "{\"format\": \"Velmora Tavuno project\", \"version\": 1, \"files\": {}}", version},
        {"not JSON", "format: Velmora Tavuno project", version},
        {"nested a million deep", std::string(1000000, '['), version},
        {"empty path", manifestOf({{"", abcDigest, "3"}}), invalid},
        {"absolute path", manifestOf({{"/etc/a.txt", abcDigest, "3"}}), invalid},
        {"home path", manifestOf({{"~/a.txt", abcDigest, "3"}}), invalid},
        {"backslash", manifestOf({{"a\\\\b", abcDigest, "3"}}), invalid},
        {"colon", manifestOf({{"c:a.txt", abcDigest, "3"}}), invalid},
        {"dot dot part", manifestOf({{"x/../../a.txt", abcDigest, "3"}}), invalid},
        {"dot part", manifestOf({{"./a.txt", abcDigest, "3"}}), invalid},
        {"lone dot dot", manifestOf({{"..", abcDigest, "3"}}), invalid},
        {"element not an object", "{\"format\": \"Velmora Tavuno project\", \"version\": 1, \"files\": [5]}", invalid},
        {"upper-case digest", manifestOf({{"a.txt", juce::String(abcDigest).toUpperCase().toStdString(), "3"}}), invalid},
        {"digest one short", manifestOf({{"a.txt", abcDigest.substr(1), "3"}}), invalid},
        {"digest one long", manifestOf({{"a.txt", abcDigest + "0", "3"}}), invalid},
        {"digest not hex", manifestOf({{"a.txt", std::string(64, 'g'), "3"}}), invalid},
        {"negative size", manifestOf({{"a.txt", abcDigest, "-1"}}), invalid},
        {"size beyond 64 bits", manifestOf({{"a.txt", abcDigest, "1e30"}}), invalid},
        {"case twin after a written file", manifestOf({{"Dir/A.txt", abcDigest, "3"}, {"dir/a.TXT", abcDigest, "3"}}), invalid},
        {"a//b after a/b", manifestOf({{"dir/a.txt", abcDigest, "3"}, {"dir//a.txt", abcDigest, "3"}}), invalid},
        {"object of another size", manifestOf({{"a.txt", abcDigest, "4"}}), damaged},
        {"missing object", manifestOf({{"a.txt", other, "3"}}), damaged},
        {"sizes totalling 16 GiB", manifestOf({{"big", other, "17179869184"}}), damaged},
        {"sizes totalling 16 GiB and a byte", manifestOf({abcFile, {"big", other, "17179869182"}}),
         "Project exceeds the supported size."},
        {"a file where a folder must go", manifestOf({abcFile, {"a.txt/b", abcDigest, "3"}}), "Cannot create project directory."},
    };
    for (const Case& c : cases) {
        // A fresh archive with its own temporary folder for each case, so that a folder left by
        // one case cannot be blamed on another.
        const Archive archive(c.manifest);
        EXPECT_EQ(archive.failure(), c.message) << c.name;
        EXPECT_TRUE(archive.leftNoDocumentFolder()) << c.name;
    }
}

TEST(DamagedArchive, EmptyPathPartsAreAllowedAndEntriesNotNamedAreIgnored) {
    // "dir//a.txt/" has an empty part in the middle and one at the end; both are dropped, giving
    // dir/a.txt. Both elements name the same object, which therefore has to serve two files, and
    // the object holding "unnamed" must not show up in the tree.
    const Archive archive(manifestOf({{"dir//a.txt/", abcDigest, "3"}, {"b.txt", abcDigest, "3"}}), {abc, "unnamed"});
    const fs::path folder = archive.unpack();
    EXPECT_EQ(treeOf(folder), (std::map<std::string, std::string>{{"dir/a.txt", abc}, {"b.txt", abc}}));
}

TEST(DamagedArchive, TheManifestMayHoldEightMebibytesAndNotOneByteMore) {
    const std::size_t limit = 8u * 1024u * 1024u;
    std::string manifest = manifestOf({abcFile});
    // The blanks go in right after the opening brace, where JSON ignores them, so the manifest
    // keeps its meaning while its length becomes exactly 8388608 bytes.
    manifest.insert(1, limit - manifest.size(), ' ');
    // The temporary Archive lives until the end of the full expression, so its scratch folder is
    // still there while treeOf reads the unpacked files.
    EXPECT_EQ(treeOf(Archive(manifest).unpack()), (std::map<std::string, std::string>{{"a.txt", abc}}));

    manifest.insert(1, " ");
    const Archive tooLarge(manifest);
    EXPECT_EQ(tooLarge.failure(), "Not a supported Tavuno project.");

    // A directory that understates the manifest's size disagrees with the
    // entry's own header; when both understate it, the read still stops at the limit.
    const std::string bytes = readBytes(tooLarge.file);
    std::string directoryOnly = bytes;
    // The last argument keeps the entry's own header at 8388609 bytes while the directory claims
    // 100.
    setEntryField(directoryOnly, "tavuno.json", EntryField::size, 100, false);
    writeBytes(tooLarge.file, directoryOnly);
    EXPECT_EQ(tooLarge.failure(), "Cannot read Tavuno project.");
    // Starts again from the untouched bytes, so that this patch does not build on the one before.
    std::string both = bytes;
    setEntryField(both, "tavuno.json", EntryField::size, 100);
    writeBytes(tooLarge.file, both);
    EXPECT_EQ(tooLarge.failure(), "Not a supported Tavuno project.");
    EXPECT_TRUE(tooLarge.leftNoDocumentFolder());
}

// Damage to a saved archive's bytes, found by the reader's own checks.
TEST(DamagedArchive, DamagedBytesAreCaughtWhileUnpacking) {
    TempFolder scratch;
    const std::string noise = noiseBytes(20000, 7);  // stored as it is by deflate
    const std::string text(30000, 'x');              // really compressed
    writeBytes(scratch.path() / "p" / "noise.bin", noise);
    writeBytes(scratch.path() / "p" / "text.txt", text);
    const fs::path saved = scratch.path() / "saved.vltavuno";
    TavunoDocument::save(fileAt(scratch.path() / "p"), fileAt(saved));
    const std::string good = readBytes(saved);
    const fs::path workspaces = scratch.path() / "Workspaces";
    // Overwrites the saved archive with the given bytes and returns the refusal's sentence. The
    // callers alter copies of good, so the damage does not add up from one call to the next.
    auto unpackWith = [&](const std::string& bytes) {
        writeBytes(saved, bytes);
        const std::string message = refusal([&] { TavunoDocument::unpack(fileAt(saved), fileAt(workspaces)); });
        EXPECT_TRUE(namesStartingWith(workspaces, "document-").empty()) << message;
        return message;
    };

    std::string flipped = good;
    // The noise can be searched for in the archive because deflate stored it unchanged. The
    // flipped bit lies about halfway through its 20000 bytes, so the data still reads to its end
    // and only a check of the content can tell.
    const std::size_t stored = flipped.find(noise.substr(0, 64));
    ASSERT_NE(stored, std::string::npos);
    flipped[stored + 10000] ^= 0x01;
    EXPECT_EQ(unpackWith(flipped), "Missing or damaged project data.");

    std::string broken = good;
    const std::string name = "objects/" + core::sha256(text);
    const std::size_t data = broken.find(name) + name.size();  // the local header has no extra field
    // The lowest bit of a deflate block marks the last block and the next two give its type.
    // Setting both with 0x06 yields type 3 whichever type was there, so decompression itself fails
    // rather than a later checksum.
    broken[data] |= 0x06;                                       // a reserved deflate block type
    EXPECT_EQ(unpackWith(broken), "Incomplete project data.");

    // Cutting off the second half removes the directory and its end record, without which the file
    // cannot be recognised as an archive.
    EXPECT_EQ(unpackWith(good.substr(0, good.size() / 2)), "Not a supported Tavuno project.");
    EXPECT_EQ(unpackWith("PK\x03\x04 is not enough"), "Not a supported Tavuno project.");
    EXPECT_EQ(refusal([&] { TavunoDocument::unpack(fileAt(scratch.path() / "absent.vltavuno"), fileAt(workspaces)); }),
              "Not a supported Tavuno project.");
}

// Archives built to make an unpack fill the disk or the memory, or read what
// another ZIP tool would read differently: each is refused with its sentence
// before it writes more than it may, or unpacks within its bounds.
TEST(DamagedArchive, HostileArchivesAreRefusedOrUnpackedWithinBounds) {
    // The object has to be much larger than the memory bounds below, so that holding it whole
    // would show up in the measured growth.
    const std::string zeros(48u << 20, '\0');  // deflates to some 50 KiB
    const std::string zerosDigest = core::sha256(zeros);
    const std::string zerosName = "objects/" + zerosDigest;
    const std::uint64_t margin = TavunoDocument::freeSpaceMarginBytes;
    // The entries are captured by value because the returned function runs later, in the loop,
    // when the lists written in the table's initialisers are gone.
    const auto plain = [](const std::vector<std::pair<std::string, std::string>>& entries) {
        return [entries](const fs::path& file) { writeZip(file, entries); };
    };
    // Builds a proper archive first and then overwrites one field in both headers, so that they
    // agree with each other and only the data contradicts them.
    const auto patched = [](std::vector<std::pair<std::string, std::string>> entries, std::string name, EntryField field,
                            std::uint32_t value) {
        return [=](const fs::path& file) {
            writeZip(file, entries);
            std::string bytes = readBytes(file);
            setEntryField(bytes, name, field, value);
            writeBytes(file, bytes);
        };
    };
    const std::string manifest = manifestOf({abcFile});
    const std::string abcObject = "objects/" + abcDigest;
    // One stored object of 48 MiB is named by two paths, so the unpacked project needs 96 MiB:
    // free space has to be counted per file and not per object.
    const std::string twice = manifestOf({{"a.bin", zerosDigest, std::to_string(zeros.size())},
                                          {"copy/a.bin", zerosDigest, std::to_string(zeros.size())}});
    // At 64 MiB this is far beyond the 8 MiB a manifest may have, and its headers are patched to
    // claim 200 bytes. The case's 40 MiB memory bound would not hold if the whole text were
    // decompressed.
    std::string padded = manifest;
    padded.insert(1, std::string(64u << 20, ' '));  // 64 MiB of blanks, deflated to some 64 KiB
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> write;
        // Handed to the unpack through UnpackLimits, which makes the free-space cases independent
        // of the disk the test runs on.
        std::optional<std::uint64_t> freeBytes;
        std::string message;        // empty: unpacks
        std::uint64_t maximumWrite;  // bytes the unpack may hand to write()
        std::uint64_t maximumPeak;   // growth of the resident memory
    };
    // A write bound of 0 means the refusal must come before any file data is written; the two
    // damaged objects may write up to 1 KiB before the damage is known. The last two cases meet at
    // the boundary: margin plus both copies, less one byte, is refused, and one byte more unpacks.
    // That last unpack may write 96 MiB plus 64 KiB but grow by only 24 MiB, half of one object.
    const Case cases[] = {
        {"two manifests", plain({{abcObject, abc}, {"tavuno.json", manifest}, {"tavuno.json", manifestOf({})}}),
         std::nullopt, "Tavuno project holds two entries of the same name.", 0, 16u << 20},
        {"one object stored twice", plain({{abcObject, abc}, {abcObject, "abd"}, {"tavuno.json", manifest}}),
         std::nullopt, "Tavuno project holds two entries of the same name.", 0, 16u << 20},
        {"manifest with a wrong CRC", patched({{abcObject, abc}, {"tavuno.json", manifest}}, "tavuno.json", EntryField::crc, 7),
         std::nullopt, "Cannot read Tavuno project.", 0, 16u << 20},
        {"object with a wrong CRC", patched({{abcObject, abc}, {"tavuno.json", manifest}}, abcObject, EntryField::crc, 7),
         std::nullopt, "Missing or damaged project data.", 1u << 10, 16u << 20},
        {"manifest far larger than its headers say",
         patched({{abcObject, abc}, {"tavuno.json", padded}}, "tavuno.json", EntryField::size, 200), std::nullopt,
         "Not a supported Tavuno project.", 0, 40u << 20},
        {"object far larger than its headers and manifest say",
         patched({{zerosName, zeros}, {"tavuno.json", manifestOf({{"a.bin", zerosDigest, "1000"}})}}, zerosName,
                 EntryField::size, 1000),
         std::nullopt, "Missing or damaged project data.", 1u << 10, 16u << 20},
        {"one object named twice, past the free space", plain({{zerosName, zeros}, {"tavuno.json", twice}}),
         margin + 2 * zeros.size() - 1, "Not enough free disk space to open this project.", 0, 16u << 20},
        {"one object named twice, with room", plain({{zerosName, zeros}, {"tavuno.json", twice}}),
         margin + 2 * zeros.size(), "", 2 * zeros.size() + (1u << 16), 24u << 20},
    };
    for (const Case& c : cases) {
        TempFolder scratch;
        const fs::path file = scratch.path() / "hostile.vltavuno";
        const fs::path workspaces = scratch.path() / "Workspaces";
        c.write(file);
        // Created after the archive has been written, so that building it does not count against
        // the unpack's bounds.
        const ResourceWatch watch;
        const std::string message =
            refusal([&] { TavunoDocument::unpack(fileAt(file), fileAt(workspaces), UnpackLimits{c.freeBytes}); });
        EXPECT_EQ(message, c.message) << c.name;
        // Both measurements are taken before the unpacked files are read back below, since loading
        // 48 MiB at a time would raise the peak.
        EXPECT_LE(watch.bytesWritten(), c.maximumWrite) << c.name;
        EXPECT_LE(watch.peakGrowth(), c.maximumPeak) << c.name;
        if (c.message.empty()) {
            const auto folders = namesStartingWith(workspaces, "document-");
            // Fatal because folders[0] is used next.
            ASSERT_EQ(folders.size(), 1u) << c.name;
            EXPECT_EQ(readBytes(workspaces / folders[0] / "copy/a.bin"), zeros) << c.name;
            EXPECT_EQ(readBytes(workspaces / folders[0] / "a.bin"), zeros) << c.name;
        } else {
            EXPECT_TRUE(namesStartingWith(workspaces, "document-").empty()) << c.name;
        }
    }
}

// A ZIP of more entries than its plain directory end can count, written by
// the standard zip tool with the Zip64 end it needs, opens whole.
TEST(DamagedArchive, AnArchiveOfMoreThanSixtyFiveThousandEntriesOpens) {
    TempFolder scratch;
    const fs::path packed = scratch.path() / "packed";
    // A plain directory end counts entries in 16 bits, up to 65535. Each file has its own number
    // as content, hence its own digest and object; repeated contents would collapse into fewer
    // entries.
    const int files = 65600;
    std::string elements;
    for (int i = 0; i < files; ++i) {
        const std::string content = std::to_string(i);
        const std::string digest = core::sha256(content);
        writeBytes(packed / "objects" / digest, content);
        // Spreads the files over folders of a thousand: 65599 / 1000 is 65, so the last one is
        // d65/65599.
        elements += std::string(elements.empty() ? "" : ",") + "{\"path\":\"d" + std::to_string(i / 1000) + "/" +
                    content + "\",\"sha256\":\"" + digest + "\",\"size\":" + std::to_string(content.size()) + "}";
    }
    writeBytes(packed / "tavuno.json", "{\"format\":\"Velmora Tavuno project\",\"version\":1,\"files\":[" + elements + "]}");
    const fs::path archive = scratch.path() / "many.vltavuno";
    // Running inside the packed folder makes the entry names start at "objects/" and not at the
    // scratch path. -D leaves out entries for folders and -X leaves out extra file attributes.
    const auto [zipped, output] = runTool("cd '" + packed.string() + "' && zip -q -r -D -X '" + archive.string() + "' objects tavuno.json");
    ASSERT_EQ(zipped, 0) << output;

    const fs::path unpacked = pathOf(TavunoDocument::unpack(fileAt(archive), fileAt(scratch.path() / "Workspaces")));
    std::size_t count = 0;
    // The iterator also visits the folders d0 to d65, which must not be counted.
    for (const auto& entry : fs::recursive_directory_iterator(unpacked)) count += entry.is_regular_file();
    EXPECT_EQ(count, static_cast<std::size_t>(files));
    EXPECT_EQ(readBytes(unpacked / "d65" / "65599"), "65599");
}

// The archive with every directory record carrying its sizes and offset in a
// Zip64 extra field, the 32-bit fields set to 0xFFFFFFFF as a Zip64 writer
// sets them for large entries (the values stay small here).
std::string withZip64Records(const std::string& zip) {
    // Goes through uint8_t because char may be signed: a byte such as 0xFF would otherwise widen
    // to a negative number and spoil the upper bits.
    const auto u16 = [&](std::size_t at) { return std::uint32_t(std::uint8_t(zip[at])) | std::uint32_t(std::uint8_t(zip[at + 1])) << 8; };
    const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    const auto le = [](std::uint64_t value, int bytes) {
        std::string out;
        for (int i = 0; i < bytes; ++i) out += char(value >> (8 * i));
        return out;
    };
    // The end record is 22 bytes long when the archive has no comment, which this function relies
    // on. Its offset 16 holds the start of the directory.
    const std::size_t end = zip.size() - 22;
    const std::size_t directory = u32(end + 16);
    std::string records;
    for (std::size_t at = directory; at < end;) {
        // A record is 46 fixed bytes followed by name, extra field and comment, whose lengths
        // stand at 28, 30 and 32. Their sum leads to the next record.
        const std::size_t name = u16(at + 28), extra = u16(at + 30), comment = u16(at + 32);
        std::string record = zip.substr(at, 46 + name + extra + comment);
        // Tag 1, a length of 24, then three 64-bit values: 28 bytes in all. The uncompressed size
        // comes first, as the Zip64 field demands, although the record itself keeps the compressed
        // size (at 20) before it (at 24). The values are read from the original archive, so
        // overwriting the copy below does not affect them.
        const std::string zip64 = le(1, 2) + le(24, 2) + le(u32(at + 24), 8) + le(u32(at + 20), 8) + le(u32(at + 42), 8);
        // Version 4.5 is the one a reader needs for Zip64.
        record.replace(6, 2, le(45, 2));
        record.replace(20, 8, le(0xFFFFFFFFu, 4) + le(0xFFFFFFFFu, 4));
        record.replace(42, 4, le(0xFFFFFFFFu, 4));
        record.replace(30, 2, le(extra + zip64.size(), 2));
        // Goes after any existing extra data and before the comment, in step with the extra length
        // raised by 28 just above.
        record.insert(46 + name + extra, zip64);
        records += record;
        // Advances by the old lengths, because the walk is over the original archive and not the
        // enlarged records.
        at += 46 + name + extra + comment;
    }
    std::string eocd = zip.substr(end);
    // Only the directory's size changes, by 28 bytes per record. Its start and the entry count
    // stay valid, since everything before it is copied unchanged and no record is added.
    eocd.replace(12, 4, le(records.size(), 4));
    return zip.substr(0, directory) + records + eocd;
}

// Sizes and offsets that a directory keeps in Zip64 fields are read from them.
TEST(DamagedArchive, DirectoryRecordsWithZip64FieldsAreReadFromThem) {
    TempFolder scratch;
    writeBytes(scratch.path() / "p" / "noise.bin", noiseBytes(20000, 3));
    writeBytes(scratch.path() / "p" / "text.txt", std::string(30000, 'x'));
    const fs::path archive = scratch.path() / "zip64.vltavuno";
    TavunoDocument::save(fileAt(scratch.path() / "p"), fileAt(archive));
    writeBytes(archive, withZip64Records(readBytes(archive)));
    // An independent tool confirms first that the rewritten archive is well-formed, so that a
    // failure further down points to the project's own reader.
    const auto [tested, report] = runTool("unzip -t '" + archive.string() + "'");
    EXPECT_EQ(tested, 0) << report;
    const fs::path unpacked = pathOf(TavunoDocument::unpack(fileAt(archive), fileAt(scratch.path() / "Workspaces")));
    EXPECT_EQ(treeOf(unpacked), treeOf(scratch.path() / "p"));
}

}  // namespace
}  // namespace velmora::app
