/*
 * Reads the manifest of a project archive and finds the directory entries of the objects it names.
 * The calls build on one another: readManifest yields a checked document, elementsOf lists its
 * files, and objectEntries matches their digests against the directory. elementsOf relies on
 * readManifest having made sure that "files" is an array, as it dereferences the array without a
 * check. Failures leave as runtime_error.
 */
#include "app/project/ArchiveManifest.h"

#include "app/project/JsonText.h"
#include "app/project/JsonTextReader.h"
#include "app/project/TavunoDocument.h"

#include <limits>
#include <set>
#include <stdexcept>

namespace velmora::app {
namespace {

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

const char* const notSupported = "Not a supported Tavuno project.";
const char* const twoOfOneName = "Tavuno project holds two entries of the same name.";
const char* const manifestName = "tavuno.json";

// Exact or refused: a size beyond the 64-bit range (or no number) reads as
// negative, which the entry rules refuse.
std::int64_t sizeOf(const juce::var& value) {
    return jsonInteger(value, std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max())
        .value_or(-1);
}

// The one entry named "tavuno.json"; its absence or a second one stops here.
ZipArchiveReader::Entry findManifest(const ZipArchiveReader& zip) {
    std::vector<ZipArchiveReader::Entry> found;
    // The walk cannot be stopped from inside the callback, so matches are collected and judged
    // afterwards, once it is known that the whole directory could be read.
    const bool listed = zip.forEachEntry([&](std::string_view name, const ZipArchiveReader::Entry& entry) {
        if (name == manifestName) found.push_back(entry);
    });
    if (!listed || found.empty()) fail(notSupported);
    if (found.size() > 1) fail(twoOfOneName);
    return found.front();
}

}  // namespace

bool isLowerHexDigest(const std::string& digest) {
    // Sixty-four hex digits are the 256 bits of a SHA-256. Capitals are refused, which leaves one
    // spelling per digest for the exact match with object names.
    return digest.size() == 64 && digest.find_first_not_of("0123456789abcdef") == std::string::npos;
}

juce::var readManifest(const ZipArchiveReader& zip) {
    const ZipArchiveReader::Entry entry = findManifest(zip);
    // Refuses an oversized manifest by its stated size before anything is read.
    if (entry.size > TavunoDocument::maximumManifestBytes) fail(notSupported);
    const std::optional<ZipEntryData> data = zip.locate(entry, manifestName);
    if (!data) fail("Cannot read Tavuno project.");
    // The directory's size is not trusted: the read itself stops at the limit.
    std::string text;
    const ZipReadResult read = zip.read(*data, TavunoDocument::maximumManifestBytes, [&](const unsigned char* bytes, std::size_t n) {
        text.append(reinterpret_cast<const char*>(bytes), n);
        return true;
    });
    if (read.end == ZipReadEnd::longer) fail(notSupported);
    // A stream that ends properly can still hold the wrong bytes, so its length and CRC must also
    // match what the directory states.
    if (read.end != ZipReadEnd::complete || read.delivered != data->size || read.crc != data->crc)
        fail("Cannot read Tavuno project.");
    // Text that is no JSON document (trailing text, an integer beyond 64 bits, broken UTF-8) is no manifest.
    JsonTextResult document = readJsonText(text, {TavunoDocument::maximumManifestBytes});
    const juce::var& manifest = document.value;
    if (!document.ok || !isJsonObject(manifest) || manifest["format"].toString() != "Velmora Tavuno project" ||
        jsonInt(manifest["version"]) != 1 || !manifest["files"].isArray())
        fail("Unsupported Tavuno project version.");
    // The reference `manifest` points into this value, so it must not be used after the move.
    return std::move(document.value);
}

std::vector<ManifestElement> elementsOf(const juce::var& manifest) {
    std::vector<ManifestElement> elements;
    for (const juce::var& element : *manifest["files"].getArray())
        elements.push_back({element["path"].toString().toStdString(), element["sha256"].toString().toStdString(),
                            sizeOf(element["size"])});
    return elements;
}

std::map<std::string, ZipArchiveReader::Entry, std::less<>> objectEntries(const ZipArchiveReader& zip,
                                                                         const std::vector<ManifestElement>& elements) {
    std::map<std::string, ZipArchiveReader::Entry, std::less<>> objects;
    // Seeds the map with the digests wanted. Files with equal content share one key, and an
    // element with a malformed digest gets none, so it is missing from the result.
    for (const ManifestElement& element : elements)
        if (isLowerHexDigest(element.sha256)) objects.emplace(element.sha256, ZipArchiveReader::Entry{});
    std::set<std::string, std::less<>> met;
    bool twice = false;
    const bool listed = zip.forEachEntry([&](std::string_view name, const ZipArchiveReader::Entry& entry) {
        if (!name.starts_with(objectPrefix)) return;
        const auto object = objects.find(name.substr(objectPrefix.size()));
        if (object == objects.end()) return;
        // A seeded Entry looks like any other value, so `met` records which digests the directory
        // really held; a failed insertion means a second entry for the same one.
        twice = twice || !met.emplace(object->first).second;
        object->second = entry;
    });
    if (!listed) fail(notSupported);
    if (twice) fail(twoOfOneName);
    // Drops the seeds that no directory entry filled. erase returns the next iterator, so the loop
    // never advances an erased one.
    for (auto it = objects.begin(); it != objects.end();) it = met.count(it->first) ? std::next(it) : objects.erase(it);
    return objects;
}

}  // namespace velmora::app
