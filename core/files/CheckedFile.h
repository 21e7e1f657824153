#pragma once

// Whole files read and written with every step checked: the plain create of
// a new file (never an existing name, never through a link, not synced: for
// files a caller publishes another way, a staging folder packed into an
// archive or a snapshot synced as a tree), and the bounded read that never
// follows a link.

#include "core/files/UniqueFd.h"

#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace velmora::core {

// How a file operation failed: the file could not be created, a write (a full
// disk, an I/O error) failed, the final close or sync failed, the new file
// could not be put at its name; or what a replace was to replace is not there
// as it was: another file stands at the name, the file's bytes were changed
// in place, or the link the name is was pointed at another file.
enum class FileStage { create, write, close, sync, rename, putThereMeanwhile, changedMeanwhile, linkRepointed };

// A file that could not be made, written or replaced, with the system's
// reason (errno, as strerror words it).
class FileError : public std::runtime_error {
public:
    // "<message>: <reason>", the reason as the system words the code.
    FileError(FileStage stage, const std::string& message, int code);
    // The same for a reason the system has no code for (code 0).
    FileError(FileStage stage, const std::string& message, const std::string& reason);
    // A sentence of the caller's own, as it stands.
    static FileError worded(FileStage stage, const std::string& sentence, int code);

    FileStage stage() const noexcept { return stage_; }
    int code() const noexcept { return code_; }
    const std::string& reason() const noexcept { return reason_; }

private:
    FileError(FileStage stage, const std::string& what, int code, const std::string& reason);

    FileStage stage_;
    int code_;
    std::string reason_;
};

// Creates a new regular file for writing: O_EXCL (an existing name, or a link
// there, fails the open instead of being written through), `mode` less the
// umask (0666: as other programs make theirs). Empty with errno set on failure.
UniqueFd createNewFile(const std::filesystem::path& path, mode_t mode = 0666) noexcept;

// Writes bytes to a new file made by createNewFile, checking every write and
// the close; on a failed write or close the partly written file is removed, so
// no truncated file is left where a complete one is expected. Throws
// FileError: "Cannot create <path>: <reason>" (or openMessage as it stands,
// when one is given), "Cannot write <path>: <reason>", "Cannot close <path>:
// <reason>".
void writeNewFileChecked(const std::filesystem::path& path, std::string_view bytes, const std::string& openMessage = {});
// The same for the file at path that `fd`, just created, holds.
void writeCreatedFile(UniqueFd fd, const std::filesystem::path& path, std::string_view bytes);

// How a checked read ended: the whole file read; nothing at the path; a folder
// there; a link there (never followed); a FIFO, device or socket there (never
// opened for reading, so nothing blocks); more bytes than the limit (whatever
// size the file reports: a growing file is caught too); a failed read.
enum class CheckedReadStatus { read, absent, folder, link, special, tooLarge, failed };

struct CheckedRead {
    CheckedReadStatus status = CheckedReadStatus::failed;
    std::string bytes;  // the whole file, only when read
};

// Reads a whole regular file, at most `byteLimit` bytes of it, without following
// a link at the last component of the path.
CheckedRead readFileChecked(const std::filesystem::path& path,
                            std::uint64_t byteLimit = std::numeric_limits<std::uint64_t>::max());

// A regular file opened for reading, never through a link (nor a device or
// pipe, whose open could block); empty when it is anything else.
UniqueFd openRegularFile(const std::filesystem::path& path) noexcept;

}  // namespace velmora::core
