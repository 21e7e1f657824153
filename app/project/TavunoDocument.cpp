#include "app/project/TavunoDocument.h"

#include "app/project/FileStreams.h"
#include "app/project/JsonText.h"
#include "app/project/JsonTextReader.h"
#include "app/project/ProjectTree.h"

#include <algorithm>
#include <fcntl.h>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

const char* const manifestName = "tavuno.json";

// One distinct content of the folder: the first file met with it.
struct PackedObject {
    std::string sha256;
    fs::path path;
    juce::Time modified;
    PackedFileInputStream::Check check;
};

struct PackingPlan {
    juce::Array<juce::var> elements;
    std::vector<PackedObject> objects;
};

PackingPlan planArchive(const fs::path& root, const ArchiveLimits& limits) {
    std::vector<ProjectFile> files;
    try {
        files = listArchivableFiles(root);
    } catch (const fs::filesystem_error&) {
        fail("Could not write Tavuno project.");
    }
    PackingPlan plan;
    std::set<std::string> seen;
    std::uint64_t total = 0;
    for (const ProjectFile& file : files) {
        if (file.size > limits.maximumFileBytes) fail("Could not write Tavuno project.");
        const std::optional<FileDigest> digest = digestFile(file.path);
        if (!digest || digest->size > limits.maximumFileBytes) fail("Could not write Tavuno project.");
        total += digest->size;
        const juce::var element(new juce::DynamicObject());
        element.getDynamicObject()->setProperty("path", utf8(file.relative));
        element.getDynamicObject()->setProperty("sha256", juce::String(digest->sha256));
        element.getDynamicObject()->setProperty("size", static_cast<juce::int64>(digest->size));
        plan.elements.add(element);
        if (seen.insert(digest->sha256).second)
            plan.objects.push_back({digest->sha256, file.path, file.modified, {digest->sha256, digest->size, false}});
    }
    // Nothing is written that could not be written whole or opened again.
    if (plan.objects.size() + 1 > static_cast<std::size_t>(limits.maximumEntries) ||
        total > TavunoDocument::maximumProjectBytes)
        fail("Could not write Tavuno project.");
    return plan;
}

std::string manifestText(const juce::Array<juce::var>& elements) {
    const juce::var manifest(new juce::DynamicObject());
    manifest.getDynamicObject()->setProperty("format", "Velmora Tavuno project");
    manifest.getDynamicObject()->setProperty("version", 1);
    manifest.getDynamicObject()->setProperty("files", elements);
    return jsonDocumentText(manifest);
}

// Entry names of an archive, the first entry of a name winning as in
// juce::ZipFile's own lookup.
std::unordered_map<std::string, int> entryIndex(const juce::ZipFile& zip) {
    std::unordered_map<std::string, int> index;
    for (int i = 0; i < zip.getNumEntries(); ++i) index.emplace(zip.getEntry(i)->filename.toStdString(), i);
    return index;
}

void writeArchive(PackingPlan& plan, const std::string& manifest, const fs::path& temporary,
                  const ArchiveLimits& limits) {
    NewFileOutputStream out(temporary, limits.maximumArchiveBytes);
    if (!out.opened()) fail("Could not write Tavuno project.");
    juce::ZipFile::Builder builder;
    for (PackedObject& object : plan.objects)
        builder.addEntry(new PackedFileInputStream(object.path, object.check, out), 6,
                         "objects/" + juce::String(object.sha256), object.modified);
    builder.addEntry(new juce::MemoryInputStream(manifest.data(), manifest.size(), true), 6, manifestName,
                     juce::Time::getCurrentTime());
    const bool written = builder.writeToStream(out, nullptr);
    if (out.ioFailed()) fail("Could not finish Tavuno project.");
    const bool allMatched = std::all_of(plan.objects.begin(), plan.objects.end(),
                                        [](const PackedObject& o) { return o.check.matched; });
    if (!written || out.limitExceeded() || !allMatched) fail("Could not write Tavuno project.");
    if (!out.finish(true)) fail("Could not finish Tavuno project.");
}

void requireComplete(const fs::path& temporary, const std::vector<PackedObject>& objects) {
    const juce::ZipFile zip(fileOf(temporary));
    const auto index = entryIndex(zip);
    std::vector<std::string> digests;
    for (const PackedObject& o : objects) digests.push_back(o.sha256);
    std::sort(digests.begin(), digests.end());
    for (const std::string& digest : digests)
        if (index.count("objects/" + digest) == 0) fail("Saved project is incomplete.");
}

// ---- unpacking

// Exact or refused: a size beyond the 64-bit range (or no number) reads as
// negative, which the entry rules refuse.
std::int64_t sizeOf(const juce::var& value) {
    return jsonInteger(value, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max())
        .value_or(-1);
}

bool isLowerHexDigest(const std::string& digest) {
    return digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos;
}

std::vector<std::string> nonEmptyParts(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool isValidEntryPath(const std::string& path) {
    if (path.empty() || path.starts_with('/') || path.starts_with('~')) return false;
    if (path.find_first_of("\\:") != std::string::npos) return false;
    for (const std::string& part : nonEmptyParts(path))
        if (part == "." || part == "..") return false;
    return true;
}

// The uniqueness key: the path without empty parts, in lower case.
std::string uniquenessKey(const std::string& path) {
    std::string joined;
    for (const std::string& part : nonEmptyParts(path)) joined += (joined.empty() ? "" : "/") + part;
    return utf8(joined).toLowerCase().toStdString();
}

juce::var readManifest(juce::ZipFile& zip, const std::unordered_map<std::string, int>& index) {
    const auto found = index.find(manifestName);
    if (found == index.end() ||
        static_cast<std::uint64_t>(zip.getEntry(found->second)->uncompressedSize) > TavunoDocument::maximumManifestBytes)
        fail("Not a supported Tavuno project.");
    const std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(found->second));
    if (!stream) fail("Cannot read Tavuno project.");
    // The directory's size is not trusted: the read itself stops one byte past the limit.
    std::string text;
    std::vector<char> block(1 << 16);
    while (text.size() <= TavunoDocument::maximumManifestBytes) {
        const int n = stream->read(block.data(), static_cast<int>(block.size()));
        if (n <= 0) break;
        text.append(block.data(), static_cast<std::size_t>(n));
    }
    if (text.size() > TavunoDocument::maximumManifestBytes) fail("Not a supported Tavuno project.");
    // Text that is no JSON document (trailing text, an integer beyond 64 bits, broken UTF-8) is no manifest.
    JsonTextResult read = readJsonText(text, {TavunoDocument::maximumManifestBytes});
    const juce::var& manifest = read.value;
    if (!read.ok || !isJsonObject(manifest) || manifest["format"].toString() != "Velmora Tavuno project" ||
        jsonInt(manifest["version"]) != 1 || !manifest["files"].isArray())
        fail("Unsupported Tavuno project version.");
    return std::move(read.value);
}

// Copies exactly `size` bytes of an object into a new file, hashing them on the way.
void copyObject(juce::InputStream& in, const fs::path& destination, std::uint64_t size, const std::string& digest) {
    NewFileOutputStream out(destination);
    if (!out.opened()) fail("Incomplete project data.");
    core::Sha256Stream hash;
    std::vector<char> block(1 << 16);
    for (std::uint64_t remaining = size; remaining > 0;) {
        const int n = in.read(block.data(), static_cast<int>(std::min<std::uint64_t>(remaining, block.size())));
        if (n <= 0) fail("Incomplete project data.");
        hash.update(block.data(), static_cast<std::size_t>(n));
        if (!out.write(block.data(), static_cast<std::size_t>(n))) fail("Cannot write project workspace.");
        remaining -= static_cast<std::uint64_t>(n);
    }
    if (!out.finish(false)) fail("Cannot write project workspace.");
    if (hash.hexDigest() != digest) fail("Missing or damaged project data.");
}

void unpackElements(juce::ZipFile& zip, const std::unordered_map<std::string, int>& index, const juce::var& files,
                    const fs::path& folder) {
    std::set<std::string> keys;
    std::uint64_t total = 0;
    for (const juce::var& element : *files.getArray()) {
        const std::string path = element["path"].toString().toStdString();
        const std::string digest = element["sha256"].toString().toStdString();
        const std::int64_t size = sizeOf(element["size"]);
        if (!isValidEntryPath(path) || !isLowerHexDigest(digest) || !keys.insert(uniquenessKey(path)).second || size < 0)
            fail("Invalid project entry.");
        if (static_cast<std::uint64_t>(size) > TavunoDocument::maximumProjectBytes - total)
            fail("Project exceeds the supported size.");
        total += static_cast<std::uint64_t>(size);

        const auto object = index.find("objects/" + digest);
        if (object == index.end() || zip.getEntry(object->second)->uncompressedSize != size)
            fail("Missing or damaged project data.");
        const std::unique_ptr<juce::InputStream> stream(zip.createStreamForEntry(object->second));
        if (!stream) fail("Cannot read project data.");

        fs::path destination = folder;
        for (const std::string& part : nonEmptyParts(path)) destination /= part;
        std::error_code error;
        fs::create_directories(destination.parent_path(), error);
        if (error || !fs::is_directory(destination.parent_path())) fail("Cannot create project directory.");
        copyObject(*stream, destination, static_cast<std::uint64_t>(size), digest);
    }
}

}  // namespace

void TavunoDocument::save(const juce::File& folder, const juce::File& archive, const ArchiveLimits& limits) {
    const fs::path target = pathOf(archive);
    const char* const notReplaced = "Could not replace Tavuno project; original is unchanged.";
    if (!isReplaceableFile(target)) fail(notReplaced);

    PackingPlan plan = planArchive(pathOf(folder), limits);
    const std::string manifest = manifestText(plan.elements);
    if (manifest.size() > maximumManifestBytes) fail("Could not write Tavuno project.");

    // Hidden and without the project extension: an archive cut short by a
    // crash is never offered or opened as a project.
    const juce::TemporaryFile temporary(
        archive, archive.getSiblingFile("." + archive.getFileName() + ".partial-" + juce::Uuid().toString()));
    const fs::path temporaryPath = pathOf(temporary.getFile());
    writeArchive(plan, manifest, temporaryPath, limits);
    requireComplete(temporaryPath, plan.objects);
    // The check is repeated at the last moment: a device or folder is never replaced by a file.
    if (!isReplaceableFile(target) || ::rename(temporaryPath.c_str(), target.c_str()) != 0) fail(notReplaced);
}

juce::File TavunoDocument::unpack(const juce::File& archive, const juce::File& workspaces) {
    juce::ZipFile zip(archive);
    const auto index = entryIndex(zip);
    const juce::var manifest = readManifest(zip, index);

    const juce::File folder = workspaces.getChildFile("document-" + juce::Uuid().toString());
    if (!folder.createDirectory().wasOk() || !folder.isDirectory()) fail("Cannot create project workspace.");
    try {
        unpackElements(zip, index, manifest["files"], pathOf(folder));
    } catch (...) {
        removeFolder(pathOf(folder));
        throw;
    }
    return folder;
}

juce::File projectFolderToOpen(const juce::File& chosen, const juce::File& workspaces) {
    return chosen.isDirectory() ? chosen : TavunoDocument::unpack(chosen, workspaces);
}

}  // namespace velmora::app
