#pragma once

// Walking and copying a native project folder. Neither ever follows a
// symbolic link: a project that holds one is refused, so nothing outside the
// folder can be packed or carried into a save.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::app {

// One file an archive will carry.
struct ProjectFile {
    std::filesystem::path path;
    std::string relative;  // "/"-separated, from the project folder
    std::uint64_t size = 0;
    juce::Time modified;
};

// The files of a project folder for its archive, in a fixed order (each
// folder's entries by name). Hidden files and everything inside hidden
// folders are left out; special files (pipes, devices) hold no project data
// and are passed over. Throws runtime_error "Project contains a symbolic
// link." for a link anywhere below the folder (hidden ones included), and
// "Project contains a file name that cannot be saved: " + relative path for a
// name the archive reader would refuse: one holding "\" or ":", beginning with
// "~", not valid UTF-8, or differing from an earlier one only in letter case.
std::vector<ProjectFile> listArchivableFiles(const std::filesystem::path& root);

class FileNotes;

// Copies everything below source (hidden files too) into destination, which
// is created. A carried-over project's files are written once and never
// again, so each file is a hard link to the source's where the file system
// allows one, else a byte copy; the files are shared on one thread per core.
// When `notes` is given every file is noted with its digest, but for the
// files of the top folder named in `rewritten` (the caller puts them aside
// and writes new ones): a copy hashed as its bytes pass, a link read once all
// links are made (once for the names of one inode). Throws "Project contains
// a symbolic link." for a link below source, else "Could not copy the
// existing measurement evidence." when any folder or file cannot be made.
// With `previous`, the notes of the save that wrote source, a file still as
// noted there is noted without reading it again.
void copyProjectTree(const std::filesystem::path& source, const std::filesystem::path& destination,
                     FileNotes* notes = nullptr, const std::set<std::string>& rewritten = {},
                     const FileNotes* previous = nullptr);

// SHA-256, size and CRC-32 of a file's bytes.
struct FileHash {
    std::string sha256;
    std::uint64_t size = 0;
    std::uint32_t crc32 = 0;
};

// The hash of a regular file read in blocks, never through a link; empty when
// it cannot be read.
std::optional<FileHash> hashFile(const std::filesystem::path& path);

// A text usable as one folder name inside a project or snapshot folder: not
// empty, not "." or "..", and holding no "/", "\" or NUL.
bool isPlainFolderName(std::string_view name) noexcept;

// The path with its links, "." and ".." resolved as far as it exists, the
// rest taken lexically.
std::filesystem::path resolvedPath(const std::filesystem::path& path);

// True when `inner` lies below `outer`, not `outer` itself (both resolved).
bool liesInside(const std::filesystem::path& inner, const std::filesystem::path& outer);

// Removes a folder and everything in it without following links; errors are ignored.
void removeFolder(const std::filesystem::path& folder) noexcept;

}  // namespace velmora::app
