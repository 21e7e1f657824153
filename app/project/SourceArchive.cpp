/*
 * Decides which compressed objects of an earlier archive a save may copy. The constructor checks
 * the recorded file's identity, then reads its manifest and directory into a table that find
 * answers from. The writer copies those entries, and unchanged must be asked afterwards, since a
 * write during copying could spoil them.
 */
#include "app/project/SourceArchive.h"

#include "app/project/ArchiveManifest.h"
#include "core/files/CheckedFile.h"
#include "core/parallel/OwnThread.h"

#include <zlib.h>

#include <fcntl.h>

namespace velmora::app {
namespace {

// Every element's object present with the element's size, as an open requires.
bool wholeProject(const std::vector<ManifestElement>& elements,
                  const std::map<std::string, ZipArchiveReader::Entry, std::less<>>& objects) {
    for (const ManifestElement& element : elements) {
        const auto object = objects.find(element.sha256);
        // The sign is tested before the cast: a size of -1 would otherwise become 2^64 - 1 and be
        // compared as a real size.
        if (object == objects.end() || element.size < 0 || object->second.size != static_cast<std::uint64_t>(element.size))
            return false;
    }
    return true;
}

}  // namespace

// The identity comes from the descriptor and the path is stored as given, so a save can record its
// new file under its final name before the rename.
std::optional<SourceArchive> sourceArchiveOf(const std::filesystem::path& path, int fd) {
    const std::optional<core::FileIdentity> file = core::regularFileOf(fd);
    if (!file) return std::nullopt;
    return SourceArchive{path, *file};
}

std::optional<SourceArchive> sourceArchiveAt(const std::filesystem::path& path) {
    const std::optional<core::FileIdentity> file = core::regularFileAt(path);
    if (!file) return std::nullopt;
    return SourceArchive{path, *file};
}

ReusableObjects::ReusableObjects(const std::optional<SourceArchive>& source) {
    if (!source) return;
    core::UniqueFd fd = core::openRegularFile(source->path);
    if (!fd) return;
    // The open descriptor is checked, not the path again, so the file that passes is the one read
    // below.
    const std::optional<core::FileIdentity> now = core::regularFileOf(fd.get());
    if (!now || !core::untouched(*now, source->file)) return;
    // The reader takes fd over, so a duplicate is made first for unchanged to query later.
    held_ = core::UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!held_) return;
    // Set only once held_ is valid, which unchanged relies on.
    recorded_ = source;
    zip_.emplace(std::move(fd));
    try {
        if (!zip_->opened()) throw std::runtime_error("not an archive");
        const std::vector<ManifestElement> elements = elementsOf(readManifest(*zip_));
        auto objects = objectEntries(*zip_, elements);
        // All or nothing: one missing or wrongly sized object leaves the table empty, and every
        // find then fails.
        if (wholeProject(elements, objects)) objects_ = std::move(objects);
    } catch (const std::exception&) {  // not a project as it was read: nothing is taken from it
        objects_.clear();
    }
}

bool ReusableObjects::unchanged() const {
    if (!recorded_) return true;  // nothing offered, nothing copied
    const std::optional<core::FileIdentity> now = core::regularFileOf(held_.get());
    return now && core::untouched(*now, recorded_->file);
}

void closeInBackground(std::unique_ptr<ReusableObjects> objects) noexcept {
    // With no thread to be had, closed here, as the job goes unrun.
    core::startDetached([objects = std::move(objects)]() mutable { objects.reset(); });
}

std::optional<CopiedEntry> ReusableObjects::find(const std::string& sha256, std::uint64_t size,
                                                 std::optional<std::uint32_t> crc32) const {
    const auto object = objects_.find(sha256);
    if (object == objects_.end()) return std::nullopt;
    const ZipArchiveReader::Entry& entry = object->second;
    // Without a CRC-32 from the caller, size and method alone decide here; stored entries are
    // refused.
    if (entry.size != size || entry.method != Z_DEFLATED || (crc32 && *crc32 != entry.crc)) return std::nullopt;
    const std::optional<ZipEntryData> data = zip_->locate(entry, objectPrefix + sha256);
    if (!data || !data->headerStated) return std::nullopt;
    // The pointer leads into this object's own reader, so moving or destroying this object
    // invalidates it.
    return CopiedEntry{&*zip_, *data};
}

}  // namespace velmora::app
