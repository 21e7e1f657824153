/*
 * Lists, copies and hashes project folders, with a few path helpers. Listing and copying both walk
 * through entriesOf and judge an entry by its own status, so a link is seen as a link. A copy runs
 * in three stages: foldersInto makes the folders and lists the files, parallel tasks link or copy
 * one file each, and noteLinkedFiles then supplies the digests of linked files, whose bytes never
 * passed through. HashingPass serves both byte copies and hashFile, so their notes agree in form.
 */
#include "app/project/ProjectTree.h"

#include "app/project/FileNotes.h"
#include "core/parallel/ParallelTasks.h"
#include "core/evidence/Sha256.h"
#include "core/files/CheckedFile.h"
#include "core/files/FileSharing.h"
#include "core/files/RetriedCalls.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <set>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;

const char* const linkRefusal = "Project contains a symbolic link.";

// A folder's entries sorted by name, each with its own (not followed) status.
std::vector<fs::directory_entry> entriesOf(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) entries.push_back(entry);
    // A directory iterator promises no order, so sorting is what keeps the listing the same from
    // run to run. Names compare by bytes: "B" comes before "a".
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.path().filename().native() < b.path().filename().native(); });
    return entries;
}

class ArchiveWalk {
public:
    explicit ArchiveWalk(const fs::path& root) { walk(root, "", false); }
    std::vector<ProjectFile> files;

private:
    // `hidden` is handed down, so ".cache/a.txt" is left out although "a.txt" is not hidden
    // itself. Hidden folders are still entered, because a link inside one must be refused too.
    void walk(const fs::path& folder, const std::string& prefix, bool hidden) {
        for (const fs::directory_entry& entry : entriesOf(folder)) {
            const fs::file_status status = entry.symlink_status();
            if (fs::is_symlink(status)) throw std::runtime_error(linkRefusal);
            const std::string name = entry.path().filename().native();
            const std::string relative = prefix + name;
            const bool hiddenHere = hidden || name.starts_with('.');
            if (fs::is_directory(status)) walk(entry.path(), relative + "/", hiddenHere);
            else if (fs::is_regular_file(status) && !hiddenHere) add(entry, relative);
        }
    }

    // Checks the whole relative path, so "~" matters only at its very start: "~a/b" is refused,
    // "a/~b" is not. The insert is tried last and fails for a path that differs only in case, such
    // as "Takes/a.wav" after "takes/A.wav".
    void add(const fs::directory_entry& entry, const std::string& relative) {
        const juce::String text = juce::String::fromUTF8(relative.data(), static_cast<int>(relative.size()));
        const bool valid = juce::CharPointer_UTF8::isValidString(relative.data(), static_cast<int>(relative.size()));
        if (!valid || relative.find_first_of("\\:") != std::string::npos || relative.starts_with('~') ||
            !lowered_.insert(text.toLowerCase().toStdString()).second)
            throw std::runtime_error("Project contains a file name that cannot be saved: " + relative);
        struct stat info {};
        ::lstat(entry.path().c_str(), &info);
        // st_mtime counts seconds and juce::Time milliseconds, hence the factor of 1000.
        files.push_back({entry.path(), relative, static_cast<std::uint64_t>(info.st_size),
                         juce::Time(static_cast<juce::int64>(info.st_mtime) * 1000)});
    }

    // Lower-case relative paths of the files added so far, over the whole walk and not per folder.
    std::set<std::string> lowered_;
};

const char* const copyRefusal = "Could not copy the existing measurement evidence.";

// SHA-256 and CRC-32 of bytes fed in blocks.
class HashingPass {
public:
    void update(const char* data, std::size_t size) {
        hash_.update(data, size);
        // The running value goes back in, so blocks of any size give the same CRC as one pass over
        // the whole file.
        crc_ = crc32_z(crc_, reinterpret_cast<const unsigned char*>(data), size);
    }
    FileHash result() { return {hash_.hexDigest(), hash_.bytesHashed(), static_cast<std::uint32_t>(crc_)}; }

private:
    core::Sha256Stream hash_;
    // With a null buffer zlib returns the starting value its CRC needs.
    uLong crc_ = crc32_z(0, nullptr, 0);
};

// A carried-over file at its new name: a link (true), or a copy hashed as
// its bytes pass and noted in `notes` when given (false).
bool shareNoted(const fs::path& from, const fs::path& to, FileNotes* notes) {
    HashingPass hash;
    core::ShareTerms terms;
    // The callback sees bytes only when a copy is made. After a link the hash has been fed
    // nothing, so it is not recorded and noteLinkedFiles reads the file later.
    if (notes) terms.copied = [&](const char* data, std::size_t size) { hash.update(data, size); };
    const core::Shared shared = core::shareFile(from, to, terms);
    if (shared == core::Shared::none) throw std::runtime_error(copyRefusal);
    if (shared == core::Shared::copied && notes) {
        FileHash bytes = hash.result();
        notes->record(to, std::move(bytes.sha256), bytes.size, bytes.crc32);
    }
    return shared == core::Shared::linked;
}

// One file on its way through the copy: foldersInto fills in the paths and `noted`, the file's
// parallel task the rest.
struct FileCopy {
    fs::path from;
    fs::path to;
    bool noted = true;
    bool linked = false;
    std::optional<FileNote> known;  // the note of the save that wrote it, while still true before linking
};

// Makes the folders of the copy and lists its files, in the walk's order.
void foldersInto(const fs::path& source, const fs::path& destination, std::vector<FileCopy>& files,
                 const std::set<std::string>& rewritten) {
    for (const fs::directory_entry& entry : entriesOf(source)) {
        const fs::file_status status = entry.symlink_status();
        if (fs::is_symlink(status)) throw std::runtime_error(linkRefusal);
        const fs::path target = destination / entry.path().filename();
        if (fs::is_directory(status)) {
            fs::create_directory(target);
            // The empty set confines `rewritten` to the top folder: a file of the same name deeper
            // down is noted as usual.
            foldersInto(entry.path(), target, files, {});
        } else if (fs::is_regular_file(status)) {
            files.push_back({entry.path(), target, !rewritten.contains(entry.path().filename().string()), false, {}});
        }
    }
}

// Notes every linked file with the digest of its bytes, read once per inode
// (a folder may hold one file under two names) on one thread per core, once
// every link is made. A file that cannot be read is left out of the notes.
void noteLinkedFiles(const std::vector<FileCopy>& files, FileNotes& notes) {
    std::map<std::pair<std::uint64_t, std::uint64_t>, std::vector<const fs::path*>> inodes;
    for (const FileCopy& file : files) {
        // Copied files were noted while their bytes passed, so only links get an identity here and
        // the rest are skipped.
        const std::optional<core::FileIdentity> now = file.linked ? core::regularFileAt(file.to) : std::nullopt;
        if (!now) continue;
        // The earlier digest is taken over only if the new name still has the content that note
        // describes; that saves reading the file.
        if (file.known && core::sameContent(file.known->file, *now))
            notes.record(file.to, file.known->sha256, file.known->size, file.known->crc32);
        else if (file.noted)
            inodes[{now->device, now->inode}].push_back(&file.to);
    }
    // Gives the parallel tasks an index into the map's groups. The pointers stay valid because the
    // map is not changed any more.
    std::vector<const std::vector<const fs::path*>*> names;
    for (const auto& [inode, paths] : inodes) names.push_back(&paths);
    core::runInParallel(names.size(), [&](std::size_t i) {
        const std::optional<FileHash> bytes = hashFile(*names[i]->front());
        if (!bytes) return;
        // Two names of one inode cost one read and get two notes. Tasks record at the same time
        // here and in shareNoted, so FileNotes::record has to accept concurrent calls.
        for (const fs::path* path : *names[i]) notes.record(*path, bytes->sha256, bytes->size, bytes->crc32);
    });
}

}  // namespace

std::vector<ProjectFile> listArchivableFiles(const fs::path& root) { return ArchiveWalk(root).files; }

void copyProjectTree(const fs::path& source, const fs::path& destination, FileNotes* notes,
                     const std::set<std::string>& rewritten, const FileNotes* previous) {
    std::vector<FileCopy> files;
    try {
        fs::create_directories(destination);
        foldersInto(source, destination, files, rewritten);
    } catch (const fs::filesystem_error&) {
        // Only file system errors are reworded. The refusal of a link is a plain runtime_error and
        // passes through with its own sentence.
        throw std::runtime_error(copyRefusal);
    }
    // Starts once every folder exists, so tasks can run in any order; each one changes only its
    // own FileCopy.
    core::runInParallel(files.size(), [&](std::size_t i) {
        FileCopy& file = files[i];
        // Looked up before the link is made, since a new hard link changes the inode's link count
        // and change time.
        if (previous) file.known = previous->find(file.from);
        file.linked = shareNoted(file.from, file.to, file.noted ? notes : nullptr);
    });
    if (notes) noteLinkedFiles(files, *notes);
}

std::optional<FileHash> hashFile(const fs::path& path) {
    const core::UniqueFd in = core::openRegularFile(path);
    if (!in) return std::nullopt;
    HashingPass hash;
    if (!core::readToEnd(in.get(), [&](const char* data, std::size_t size) {
            hash.update(data, size);
            return true;
        }))
        return std::nullopt;
    return hash.result();
}

bool isPlainFolderName(std::string_view name) noexcept {
    // The length 3 is spelled out because the NUL would otherwise end the set early. Only the
    // exact names "." and ".." are refused; "a..b" passes.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

fs::path resolvedPath(const fs::path& path) {
    std::error_code ignored;
    const fs::path result = fs::weakly_canonical(path, ignored);
    // On an error weakly_canonical returns an empty path, and the purely textual form stands in
    // for it.
    return result.empty() ? path.lexically_normal() : result;
}

bool liesInside(const fs::path& inner, const fs::path& outer) {
    // Compares whole components, not characters: "/a/b/c" lies inside "/a/b", "/a/bc" does not,
    // and "/a/b" does not lie inside itself. An `outer` with a trailing slash ends in an empty
    // component and would not match "/a/b/c".
    const auto [o, i] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return o == outer.end() && i != inner.end();
}

void removeFolder(const fs::path& folder) noexcept {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

}  // namespace velmora::app
