#include "app/project/SourceArchive.h"

#include "app/project/ArchiveManifest.h"
#include "app/project/FileStreams.h"
#include "core/parallel/OwnThread.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>

namespace velmora::app {
namespace {

std::int64_t nanoseconds(const timespec& time) { return std::int64_t{time.tv_sec} * 1000000000 + time.tv_nsec; }

SourceArchive archiveOf(const std::filesystem::path& path, const struct stat& status) {
    return {path,
            static_cast<std::uint64_t>(status.st_dev),
            static_cast<std::uint64_t>(status.st_ino),
            static_cast<std::uint64_t>(status.st_size),
            nanoseconds(status.st_mtim),
            nanoseconds(status.st_ctim)};
}

bool sameFile(const SourceArchive& a, const SourceArchive& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modifiedNs == b.modifiedNs &&
           a.changedNs == b.changedNs;
}

// Every element's object present with the element's size, as an open requires.
bool wholeProject(const std::vector<ManifestElement>& elements,
                  const std::map<std::string, ZipArchiveReader::Entry, std::less<>>& objects) {
    for (const ManifestElement& element : elements) {
        const auto object = objects.find(element.sha256);
        if (object == objects.end() || element.size < 0 || object->second.size != static_cast<std::uint64_t>(element.size))
            return false;
    }
    return true;
}

}  // namespace

std::optional<SourceArchive> sourceArchiveOf(const std::filesystem::path& path, int fd) {
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return archiveOf(path, status);
}

std::optional<SourceArchive> sourceArchiveAt(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    return archiveOf(path, status);
}

ReusableObjects::ReusableObjects(const std::optional<SourceArchive>& source) {
    if (!source) return;
    UniqueFd fd = openRegularFile(source->path);
    if (!fd) return;
    const std::optional<SourceArchive> now = sourceArchiveOf(source->path, fd.get());
    if (!now || !sameFile(*now, *source)) return;
    held_ = UniqueFd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    if (!held_) return;
    recorded_ = source;
    zip_.emplace(std::move(fd));
    try {
        if (!zip_->opened()) throw std::runtime_error("not an archive");
        const std::vector<ManifestElement> elements = elementsOf(readManifest(*zip_));
        auto objects = objectEntries(*zip_, elements);
        if (wholeProject(elements, objects)) objects_ = std::move(objects);
    } catch (const std::exception&) {  // not a project as it was read: nothing is taken from it
        objects_.clear();
    }
}

bool ReusableObjects::unchanged() const {
    if (!recorded_) return true;  // nothing offered, nothing copied
    const std::optional<SourceArchive> now = sourceArchiveOf(recorded_->path, held_.get());
    return now && sameFile(*now, *recorded_);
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
    if (entry.size != size || entry.method != Z_DEFLATED || (crc32 && *crc32 != entry.crc)) return std::nullopt;
    const std::optional<ZipEntryData> data = zip_->locate(entry, objectPrefix + sha256);
    if (!data || !data->headerStated) return std::nullopt;
    return CopiedEntry{&*zip_, *data};
}

}  // namespace velmora::app
