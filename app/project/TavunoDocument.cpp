#include "app/project/TavunoDocument.h"

#include "app/project/ArchiveReader.h"
#include "app/project/ArchiveWriter.h"
#include "app/project/FilePaths.h"
#include "app/project/JsonText.h"
#include "app/project/ProjectTree.h"
#include "app/project/FileNotes.h"
#include "core/parallel/ParallelTasks.h"
#include "core/files/FileContent.h"
#include "core/files/FileReplacement.h"
#include "core/parallel/OwnThread.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void fail(const char* message) { throw std::runtime_error(message); }

const char* const notWritten = "Could not write Tavuno project.";

struct PackingPlan {
    juce::Array<juce::var> elements;
    std::vector<ArchiveEntrySource> objects;  // each distinct content once, with the first file met with it
};

struct PlannedDigest {
    FileHash digest;
    std::optional<FileNote> note;  // the save's own note, which the packer proves
};

// Every file's digest: the one noted when this save wrote a file still as
// written, else hashed, on one thread per core; a file that cannot be read stops the save.
std::vector<PlannedDigest> digestsOf(const std::vector<ProjectFile>& files, const FileNotes* notes) {
    std::vector<std::optional<PlannedDigest>> digests(files.size());
    core::runInParallel(files.size(), [&](std::size_t i) {
        if (std::optional<FileNote> noted = notes ? notes->find(files[i].path) : std::nullopt)
            digests[i] = PlannedDigest{{noted->sha256, noted->size, noted->crc32}, std::move(noted)};
        else if (std::optional<FileHash> digest = hashFile(files[i].path))
            digests[i] = PlannedDigest{std::move(*digest), std::nullopt};
    });
    std::vector<PlannedDigest> known;
    for (std::optional<PlannedDigest>& digest : digests) {
        if (!digest) fail(notWritten);
        known.push_back(std::move(*digest));
    }
    return known;
}

std::uint64_t totalSize(const std::vector<ProjectFile>& files) {
    std::uint64_t total = 0;
    for (const ProjectFile& file : files) total += file.size;
    return total;
}

PackingPlan planArchive(const fs::path& root, const FileNotes* notes) {
    std::vector<ProjectFile> files;
    try {
        files = listArchivableFiles(root);
    } catch (const fs::filesystem_error&) {
        fail(notWritten);
    }
    // Nothing is written that could not be opened again; the listed sizes tell before any file is read.
    if (totalSize(files) > TavunoDocument::maximumProjectBytes) fail(notWritten);
    const std::vector<PlannedDigest> planned = digestsOf(files, notes);
    PackingPlan plan;
    std::set<std::string> seen;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        const FileHash& digest = planned[i].digest;
        total += digest.size;
        const juce::var element(new juce::DynamicObject());
        element.getDynamicObject()->setProperty("path", utf8(files[i].relative));
        element.getDynamicObject()->setProperty("sha256", juce::String(digest.sha256));
        element.getDynamicObject()->setProperty("size", static_cast<juce::int64>(digest.size));
        plan.elements.add(element);
        if (seen.insert(digest.sha256).second)
            plan.objects.push_back(
                {.name = "objects/" + digest.sha256,
                 .file = files[i].path,
                 .sha256 = digest.sha256,
                 .size = digest.size,
                 .modified = static_cast<std::time_t>(files[i].modified.toMilliseconds() / 1000),
                 .note = planned[i].note,
                 .deflated = planned[i].note ? notes->deflatedAhead(files[i].path) : std::nullopt});
    }
    if (total > TavunoDocument::maximumProjectBytes) fail(notWritten);
    return plan;
}

std::string manifestText(const juce::Array<juce::var>& elements) {
    const juce::var manifest(new juce::DynamicObject());
    manifest.getDynamicObject()->setProperty("format", "Velmora Tavuno project");
    manifest.getDynamicObject()->setProperty("version", 1);
    manifest.getDynamicObject()->setProperty("files", elements);
    return jsonDocumentText(manifest);
}

// The archive read back by the unpacker's own reader must name every object.
void requireComplete(const fs::path& temporary, const std::vector<ArchiveEntrySource>& objects) {
    ZipArchiveReader zip(temporary);
    std::set<std::string, std::less<>> names;
    if (!zip.opened() || !zip.forEachEntry([&](std::string_view name, const auto&) { names.emplace(name); }))
        fail("Saved project is incomplete.");
    std::vector<std::string> sorted;
    for (const ArchiveEntrySource& object : objects) sorted.push_back(object.name);
    std::sort(sorted.begin(), sorted.end());
    for (const std::string& name : sorted)
        if (names.count(name) == 0) fail("Saved project is incomplete.");
}

// The objects the source archive holds are copied from there.
void takeFrom(const ReusableObjects& source, std::vector<ArchiveEntrySource>& objects) {
    for (ArchiveEntrySource& object : objects) {
        const std::optional<std::uint32_t> crc = object.note ? std::optional(object.note->crc32) : std::nullopt;
        object.copied = source.find(object.sha256, object.size, crc);
    }
}

bool copiesAny(const std::vector<ArchiveEntrySource>& entries) {
    return std::any_of(entries.begin(), entries.end(), [](const auto& entry) { return entry.copied.has_value(); });
}

// The file the save replaces: the archive, or the file its link names. A link
// that names nothing is said so, one that cannot be followed (a loop) in the
// system's words; any other refusal in the system's words after the file's name.
fs::path replacedArchive(const juce::File& archive) {
    const fs::path named = pathOf(archive);
    try {
        return core::replacedFile(named);
    } catch (const core::FileError& e) {
        std::error_code notALink;
        const fs::path linked = fs::read_symlink(named, notALink);
        if (notALink) throw std::runtime_error(e.what());
        const std::string link = archive.getFileName().toStdString() + " is a link to " + linked.string();
        if (e.code() == ENOENT || e.code() == ENOTDIR) throw std::runtime_error(link + ", which is not there.");
        throw std::runtime_error(link + ": " + e.reason() + ".");
    }
}

std::unique_ptr<core::FileReplacement> replacementOf(const fs::path& target, const core::SeenAtName& seen) {
    try {
        return std::make_unique<core::FileReplacement>(target, seen);
    } catch (const core::FileError& e) {  // no longer a file that may be replaced
        throw std::runtime_error(e.what());
    }
}

// The archive written into the replacement's new file, never more open than
// the file it replaces; a file that cannot be made says why in the system's words.
void writeInto(core::FileReplacement& replacement, const std::vector<ArchiveEntrySource>& entries,
               const ArchiveLimits& limits) {
    core::UniqueFd file = replacement.create();
    if (!file) throw std::runtime_error("Cannot create " + replacement.file().string() + ": " + std::strerror(errno));
    try {
        writeArchive(std::move(file), replacement.path().parent_path(), entries, limits.bufferedBytes);
    } catch (const core::FileError& e) {  // told of the archive, not its hidden new file
        throw std::runtime_error("Cannot write " + replacement.file().string() + ": " + e.reason());
    }
}

// A copy another program put at the name stays; the workspace is saved under another name.
[[noreturn]] void kept(const std::string& sentence) {
    throw std::runtime_error(sentence + " This workspace is not saved yet: save it under another name.");
}

std::string quoted(const juce::File& archive) { return "\"" + archive.getFileName().toStdString() + "\""; }

// Saved means on the disk: the rename too, by the sync of its folder. What
// stood in the way at the instant of the rename is kept, each in its sentence.
void publish(core::FileReplacement& replacement, const juce::File& archive) {
    try {
        replacement.commit();
    } catch (const core::FileError& e) {
        switch (e.stage()) {
        case core::FileStage::putThereMeanwhile:
            kept("Another copy of the project was put in its place while saving; it was kept.");
        case core::FileStage::changedMeanwhile:
            kept("Another program wrote into " + quoted(archive) + " while saving; its copy was kept.");
        case core::FileStage::linkRepointed:
            throw std::runtime_error(quoted(archive) +
                                     " was pointed at another file while saving; nothing was replaced.");
        default:
            if (replacement.renamed()) throw;  // the caller knows the file it wrote
            throw std::runtime_error(std::string(e.what()) + ". The original is unchanged.");
        }
    }
}

// The entries packed into the replacement's new file. Objects copied from
// the source count only while the source is still the file checked once all
// are copied: another program writing into it in place meanwhile (a sync
// client, rsync --inplace) would leave bytes of neither version. Then every
// object is deflated afresh from the folder into a new file instead.
std::unique_ptr<core::FileReplacement> packed(const fs::path& target, const core::SeenAtName& seen,
                                              std::vector<ArchiveEntrySource>& entries, const ReusableObjects& source,
                                              const ArchiveLimits& limits) {
    auto replacement = replacementOf(target, seen);
    if (!copiesAny(entries)) {
        writeInto(*replacement, entries, limits);
        return replacement;
    }
    try {
        writeInto(*replacement, entries, limits);
        if (source.unchanged()) return replacement;
    } catch (const std::runtime_error&) {
        if (source.unchanged()) throw;  // not the source's doing
    }
    for (ArchiveEntrySource& entry : entries) entry.copied.reset();
    replacement = replacementOf(target, seen);
    writeInto(*replacement, entries, limits);
    return replacement;
}

// The archive just written, known by the name it took and by its bytes; the
// digest is read on a thread of its own from before the new file is synced
// and renamed, and the save does not wait for it.
class WrittenArchive {
public:
    // Nothing is read for a save whose caller keeps no source.
    WrittenArchive(const fs::path& file, const fs::path& target, bool kept) : target_(target) {
        if (kept) fd_ = std::make_shared<core::UniqueFd>(core::openRegularFile(file));
        if (fd_ && *fd_) reading_ = core::startOnOwnThread([fd = fd_] { return core::contentOfOwnNewFile(fd->get()); });
    }

    std::optional<SourceArchive> source() {
        if (!fd_ || !*fd_) return std::nullopt;
        std::optional<SourceArchive> written = sourceArchiveOf(target_, fd_->get());
        if (!written) return written;
        // Where no thread could be had, the bytes are read here.
        if (!reading_.valid()) reading_ = readyContent(core::contentOfOwnNewFile(fd_->get()));
        written->digest = ArchiveDigest(reading_, written->file);
        return written;
    }

private:
    static std::shared_future<std::optional<core::FileContent>> readyContent(std::optional<core::FileContent> content) {
        std::promise<std::optional<core::FileContent>> read;
        read.set_value(std::move(content));
        return read.get_future().share();
    }

    fs::path target_;
    std::shared_ptr<core::UniqueFd> fd_;  // the reading thread's too
    std::shared_future<std::optional<core::FileContent>> reading_;
};

SavedArchive saveArchive(const juce::File& folder, const juce::File& archive, const FileNotes* notes,
                         const std::optional<SourceArchive>& source, const std::optional<core::SeenAtName>& seenByPerson,
                         const ArchiveLimits& limits, bool keepSource) {
    // Refused before any work when nothing may be written there. The
    // replacement resolves a link itself, and checks at the rename that it
    // still names that file.
    const fs::path named = pathOf(archive);
    const fs::path target = replacedArchive(archive);
    // What the save may replace: what the person saw there, else what stands there now.
    const core::SeenAtName seen = seenByPerson ? *seenByPerson : core::SeenAtName{core::regularFileAt(target)};

    PackingPlan plan = planArchive(pathOf(folder), notes);
    std::string manifest = manifestText(plan.elements);
    if (manifest.size() > TavunoDocument::maximumManifestBytes) fail(notWritten);
    auto reusable = std::make_unique<ReusableObjects>(source);
    takeFrom(*reusable, plan.objects);
    std::vector<ArchiveEntrySource> entries = plan.objects;
    entries.push_back({.name = "tavuno.json", .bytes = std::move(manifest), .modified = std::time(nullptr)});

    // Hidden and without the project extension: an archive cut short by a
    // crash is never offered or opened as a project.
    const std::unique_ptr<core::FileReplacement> replacement = packed(named, seen, entries, *reusable, limits);
    requireComplete(replacement->path(), plan.objects);
    WrittenArchive written(replacement->path(), replacement->file(), keepSource);
    try {
        publish(*replacement, archive);
    } catch (const core::FileError& e) {  // renamed, its folder not synced
        throw ArchiveNotSynced(quoted(archive) + " was written, but its folder could not be synced (" + e.reason() +
                                   "): it may not be on the disk yet. Save again to be sure.",
                               written.source());
    }
    closeInBackground(std::move(reusable));
    return {written.source(), replacement->report()};
}

}  // namespace

ArchiveNotSynced::ArchiveNotSynced(const std::string& sentence, std::optional<SourceArchive> written)
    : std::runtime_error(sentence), written(std::move(written)) {}

void TavunoDocument::save(const juce::File& folder, const juce::File& archive, const ArchiveLimits& limits) {
    saveArchive(folder, archive, nullptr, std::nullopt, std::nullopt, limits, false);
}

void TavunoDocument::save(const juce::File& folder, const juce::File& archive, const FileNotes& notes,
                          const ArchiveLimits& limits) {
    saveArchive(folder, archive, &notes, std::nullopt, std::nullopt, limits, false);
}

SavedArchive TavunoDocument::save(const juce::File& folder, const juce::File& archive, const FileNotes& notes,
                                  const std::optional<SourceArchive>& source,
                                  const std::optional<core::SeenAtName>& seen, const ArchiveLimits& limits) {
    return saveArchive(folder, archive, &notes, source, seen, limits, true);
}

juce::File projectFolderToOpen(const juce::File& chosen, const juce::File& workspaces) {
    return chosen.isDirectory() ? chosen : TavunoDocument::unpack(chosen, workspaces);
}

juce::File projectFolderToOpen(const juce::File& chosen, const juce::File& workspaces, FileNotes& notes,
                               std::optional<SourceArchive>& read) {
    read.reset();
    return chosen.isDirectory() ? chosen : TavunoDocument::unpack(chosen, workspaces, notes, read);
}

}  // namespace velmora::app
