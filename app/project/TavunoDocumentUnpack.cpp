#include "app/project/TavunoDocument.h"

#include "app/project/ArchiveManifest.h"
#include "app/project/FilePaths.h"
#include "app/project/JsonText.h"
#include "app/project/ProjectTree.h"
#include "app/project/FileNotes.h"
#include "core/parallel/OwnThread.h"
#include "core/parallel/ParallelTasks.h"
#include "core/evidence/Sha256.h"
#include "core/files/CheckedFile.h"
#include "core/files/RetriedCalls.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <fcntl.h>
#include <map>
#include <set>
#include <stdexcept>
#include <sys/statvfs.h>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

const char* const notSupported = "Not a supported Tavuno project.";
const char* const invalidEntry = "Invalid project entry.";
const char* const damaged = "Missing or damaged project data.";
const char* const incomplete = "Incomplete project data.";
const char* const notWritable = "Cannot write project workspace.";

// One object to write, and every path that names it.
struct ObjectTask {
    ZipEntryData data;
    std::string sha256;
    std::vector<fs::path> destinations;
};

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

std::string joined(const std::vector<std::string>& parts, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += (i == 0 ? "" : "/") + parts[i];
    return text;
}

// Checks every element before anything is written, in manifest order, with
// the sentence the first broken rule has; gives the objects to write.
class UnpackPlan {
public:
    std::vector<ObjectTask> tasks;
    std::vector<fs::path> folders;  // to create, in order
    std::uint64_t total = 0;

    UnpackPlan(ZipArchiveReader& zip, const std::vector<ManifestElement>& elements, const fs::path& folder) {
        const auto objects = objectEntries(zip, elements);
        std::map<std::string, std::size_t> taskOf;
        for (const ManifestElement& element : elements) {
            const std::vector<std::string> parts = nonEmptyParts(element.path);
            const std::string key = joined(parts, parts.size());
            if (!isValidEntryPath(element.path) || !isLowerHexDigest(element.sha256) ||
                !keys_.insert(utf8(key).toLowerCase().toStdString()).second || element.size < 0)
                fail(invalidEntry);
            const auto size = static_cast<std::uint64_t>(element.size);
            if (size > TavunoDocument::maximumProjectBytes - total) fail("Project exceeds the supported size.");
            total += size;

            const auto object = objects.find(element.sha256);
            if (object == objects.end() || object->second.size != size) fail(damaged);
            if (!taskOf.count(element.sha256)) {
                const std::optional<ZipEntryData> data = zip.locate(object->second, objectPrefix + element.sha256);
                if (!data) fail("Cannot read project data.");
                taskOf[element.sha256] = tasks.size();
                tasks.push_back({*data, element.sha256, {}});
            }
            placeFile(parts, key);
            fs::path destination = folder;
            for (const std::string& part : parts) destination /= part;
            if (createdFolders_.insert(destination.parent_path().string()).second)
                folders.push_back(destination.parent_path());
            tasks[taskOf[element.sha256]].destinations.push_back(destination);
        }
    }

private:
    // The folder tree the files make: a file where a folder must go, or a
    // folder where a file must go, stops as writing them in order would.
    void placeFile(const std::vector<std::string>& parts, const std::string& key) {
        for (std::size_t n = 1; n < parts.size(); ++n) {
            const std::string parent = joined(parts, n);
            if (files_.count(parent)) fail("Cannot create project directory.");
            folders_.insert(parent);
        }
        if (folders_.count(key)) fail(incomplete);
        files_.insert(key);
    }

    std::set<std::string> keys_, files_, folders_, createdFolders_;
};

// The free bytes of the volume that holds (or will hold) the folder.
std::uint64_t freeBytesFor(fs::path folder) {
    struct statvfs volume {};
    while (::statvfs(folder.c_str(), &volume) != 0) {
        if (!folder.has_relative_path()) return 0;
        folder = folder.parent_path();
    }
    return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

void requireFreeSpace(std::uint64_t total, const fs::path& workspaces, const UnpackLimits& limits) {
    const std::uint64_t free = limits.freeBytes ? *limits.freeBytes : freeBytesFor(workspaces);
    if (free < TavunoDocument::freeSpaceMarginBytes || free - TavunoDocument::freeSpaceMarginBytes < total)
        fail("Not enough free disk space to open this project.");
}

// Every file a task writes, open at once: the object is inflated once and
// each block goes to all of them.
class Destinations {
public:
    explicit Destinations(const std::vector<fs::path>& paths) {
        for (const fs::path& path : paths) {
            files_.push_back(core::createNewFile(path));
            if (!files_.back()) fail(incomplete);
        }
    }
    bool write(const unsigned char* data, std::size_t size) {
        return std::all_of(files_.begin(), files_.end(),
                           [&](const core::UniqueFd& f) { return core::writeAll(f.get(), data, size); });
    }
    bool close() {
        bool closed = true;
        for (core::UniqueFd& file : files_) closed = file.close() && closed;
        return closed;
    }

private:
    std::vector<core::UniqueFd> files_;
};

// Writes one object's files; stops early once an object before it in the
// manifest failed, whose sentence is then the one reported. Each file proved
// to hold the object's bytes is noted as it now stands.
void writeObject(const ZipArchiveReader& zip, const ObjectTask& task, std::size_t index,
                 const std::atomic<std::size_t>& firstFailed, FileNotes* notes) {
    Destinations out(task.destinations);
    core::Sha256Stream hash;
    bool writeFailed = false;
    const ZipReadResult read = zip.read(task.data, task.data.size, [&](const unsigned char* data, std::size_t size) {
        hash.update(data, size);
        writeFailed = !out.write(data, size);
        return !writeFailed && index < firstFailed;
    });
    if (writeFailed) fail(notWritable);
    if (read.end == ZipReadEnd::refused) fail(incomplete);
    if (read.end == ZipReadEnd::longer) fail(damaged);
    if (read.end == ZipReadEnd::broken || read.delivered != task.data.size) fail(incomplete);
    if (!out.close()) fail(notWritable);
    if (read.crc != task.data.crc || hash.hexDigest() != task.sha256) fail(damaged);
    if (notes)
        for (const fs::path& file : task.destinations) notes->record(file, task.sha256, task.data.size, read.crc);
}

void writeObjects(const ZipArchiveReader& zip, const UnpackPlan& plan, FileNotes* notes) {
    for (const fs::path& parent : plan.folders) {
        std::error_code error;
        fs::create_directories(parent, error);
        if (error || !fs::is_directory(parent)) fail("Cannot create project directory.");
    }
    std::atomic<std::size_t> firstFailed{plan.tasks.size()};
    core::runInParallel(plan.tasks.size(), [&](std::size_t i) {
        try {
            writeObject(zip, plan.tasks[i], i, firstFailed, notes);
        } catch (...) {
            for (std::size_t seen = firstFailed; i < seen && !firstFailed.compare_exchange_weak(seen, i);) {}
            throw;
        }
    });
}

juce::File unpackArchive(const juce::File& archive, const juce::File& workspaces, FileNotes* notes,
                         std::optional<SourceArchive>* read, const UnpackLimits& limits) {
    ZipArchiveReader zip(pathOf(archive));
    if (!zip.opened()) fail(notSupported);
    const std::optional<core::FileIdentity>& before = zip.openedAs();
    const juce::var manifest = readManifest(zip);

    const juce::File folder = workspaces.getChildFile("document-" + juce::Uuid().toString());
    const UnpackPlan plan(zip, elementsOf(manifest), pathOf(folder));
    requireFreeSpace(plan.total, pathOf(workspaces), limits);
    if (!folder.createDirectory().wasOk() || !folder.isDirectory()) fail("Cannot create project workspace.");
    // The archive as it was read, if nothing wrote into it meanwhile, is the
    // one a later save may copy from and replace without asking, its bytes
    // told by their digest so that a later change of metadata alone asks
    // nothing: read on a thread of its own while the objects are inflated.
    std::future<std::optional<core::FileContent>> digest;
    if (read) digest = core::startOnOwnThread([&zip] { return zip.content(1); });
    try {
        writeObjects(zip, plan, notes);
    } catch (...) {
        removeFolder(pathOf(folder));
        throw;
    }
    if (!read) return folder;
    const std::optional<core::FileContent> content = digest.valid() ? digest.get() : zip.content();
    const std::optional<core::FileIdentity> after = zip.file();
    if (before && after && core::untouched(*before, *after))
        *read = SourceArchive{resolvedPath(pathOf(archive)), *before,
                              content ? std::optional(content->digest) : std::nullopt};
    return folder;
}

}  // namespace

juce::File TavunoDocument::unpack(const juce::File& archive, const juce::File& workspaces, const UnpackLimits& limits) {
    return unpackArchive(archive, workspaces, nullptr, nullptr, limits);
}

juce::File TavunoDocument::unpack(const juce::File& archive, const juce::File& workspaces, FileNotes& notes,
                                  std::optional<SourceArchive>& read, const UnpackLimits& limits) {
    return unpackArchive(archive, workspaces, &notes, &read, limits);
}

}  // namespace velmora::app
