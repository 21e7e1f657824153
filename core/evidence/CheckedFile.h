#pragma once

#include <cstdint>
#include <filesystem>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmora::core {

// How a checked write failed: the file could not be created, a write (a full disk,
// an I/O error) failed, or the final close failed.
enum class CheckedWriteStage { open, write, close };

class CheckedWriteError : public std::runtime_error {
public:
    CheckedWriteError(CheckedWriteStage stage, const std::string& message) : std::runtime_error(message), stage_(stage) {}
    CheckedWriteStage stage() const noexcept { return stage_; }

private:
    CheckedWriteStage stage_;
};

// Writes bytes to a new file, checking the open, every write and the close; an
// existing name (a file, or a link to one) fails the open instead of being
// written through. On a failed write or close the partly written file is
// removed, so no truncated file is left where a complete one is expected. The
// messages are "<openMessage>", "Cannot write <path>: <reason>" and "Cannot
// close <path>: <reason>".
void writeNewFileChecked(const std::filesystem::path& path, std::string_view bytes, const std::string& openMessage);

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

}  // namespace velmora::core
