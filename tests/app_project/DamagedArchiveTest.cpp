#include "app/project/TavunoDocument.h"

#include "ProjectTestSupport.h"

#include <gtest/gtest.h>

namespace velmora::app {
namespace {

using namespace testing;

struct Element {
    std::string path;
    std::string sha256;
    std::string size;  // as written in the manifest
};

std::string element(const Element& e) {
    return "{\"path\": \"" + e.path + "\", \"sha256\": \"" + e.sha256 + "\", \"size\": " + e.size + "}";
}

std::string manifestOf(const std::vector<Element>& elements, const std::string& head = "\"format\": \"Velmora Tavuno project\", \"version\": 1") {
    std::string files;
    for (const Element& e : elements) files += (files.empty() ? "" : ", ") + element(e);
    return "{" + head + ", \"files\": [" + files + "]}";
}

const std::string abc = "abc";
const std::string abcDigest = core::sha256(abc);
const Element abcFile{"a.txt", abcDigest, "3"};
const std::string other = std::string(64, 'e');  // well-formed, but no such object

// An archive of the given manifest text and one object per content.
struct Archive {
    TempFolder scratch;
    fs::path file = scratch.path() / "damaged.vltavuno";
    fs::path workspaces = scratch.path() / "Workspaces";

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
        const Archive archive(c.manifest);
        EXPECT_EQ(archive.failure(), c.message) << c.name;
        EXPECT_TRUE(archive.leftNoDocumentFolder()) << c.name;
    }
}

TEST(DamagedArchive, EmptyPathPartsAreAllowedAndEntriesNotNamedAreIgnored) {
    const Archive archive(manifestOf({{"dir//a.txt/", abcDigest, "3"}, {"b.txt", abcDigest, "3"}}), {abc, "unnamed"});
    const fs::path folder = archive.unpack();
    EXPECT_EQ(treeOf(folder), (std::map<std::string, std::string>{{"dir/a.txt", abc}, {"b.txt", abc}}));
}

TEST(DamagedArchive, TheManifestMayHoldEightMebibytesAndNotOneByteMore) {
    const std::size_t limit = 8u * 1024u * 1024u;
    std::string manifest = manifestOf({abcFile});
    manifest.insert(1, limit - manifest.size(), ' ');
    EXPECT_EQ(treeOf(Archive(manifest).unpack()), (std::map<std::string, std::string>{{"a.txt", abc}}));

    manifest.insert(1, " ");
    const Archive tooLarge(manifest);
    EXPECT_EQ(tooLarge.failure(), "Not a supported Tavuno project.");

    // A directory that understates the manifest's size does not widen the read.
    std::string bytes = readBytes(tooLarge.file);
    const std::size_t central = bytes.rfind("tavuno.json") - 46;
    ASSERT_EQ(bytes.substr(central, 4), "PK\x01\x02");
    bytes.replace(central + 24, 4, std::string("\x64\0\0\0", 4));
    writeBytes(tooLarge.file, bytes);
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
    auto unpackWith = [&](const std::string& bytes) {
        writeBytes(saved, bytes);
        const std::string message = refusal([&] { TavunoDocument::unpack(fileAt(saved), fileAt(workspaces)); });
        EXPECT_TRUE(namesStartingWith(workspaces, "document-").empty()) << message;
        return message;
    };

    std::string flipped = good;
    const std::size_t stored = flipped.find(noise.substr(0, 64));
    ASSERT_NE(stored, std::string::npos);
    flipped[stored + 10000] ^= 0x01;
    EXPECT_EQ(unpackWith(flipped), "Missing or damaged project data.");

    std::string broken = good;
    const std::string name = "objects/" + core::sha256(text);
    const std::size_t data = broken.find(name) + name.size();  // the local header has no extra field
    broken[data] |= 0x06;                                       // a reserved deflate block type
    EXPECT_EQ(unpackWith(broken), "Incomplete project data.");

    EXPECT_EQ(unpackWith(good.substr(0, good.size() / 2)), "Not a supported Tavuno project.");
    EXPECT_EQ(unpackWith("PK\x03\x04 is not enough"), "Not a supported Tavuno project.");
    EXPECT_EQ(refusal([&] { TavunoDocument::unpack(fileAt(scratch.path() / "absent.vltavuno"), fileAt(workspaces)); }),
              "Not a supported Tavuno project.");
}

}  // namespace
}  // namespace velmora::app
