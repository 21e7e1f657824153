#pragma once

// The one way a file is replaced. Its new bytes go into a new hidden file
// beside it ("." + name + ".partial-" + 32 hex digits: never an existing
// name, never through a link, never offered as the file itself), which is
// synced, renamed over the name and followed by a sync of the folder: after a
// power cut the name holds either the old file whole or the new one whole,
// and once commit() returns the new one stays.
//
// The file replaced keeps its standing: a name that is a symbolic link keeps
// the link, and the file it names is replaced (resolved once, when the
// replacement is made); the new file takes the replaced one's permission bits
// and, where the process may set them, its owner and group. A file that was
// not there is created 0666 less the umask, as other programs make theirs.
//
// Only what stood at the name when the replacement was made (or when a person
// looked, SeenAtName) is replaced: a file another program renames over the
// name meanwhile, as a sync client does with what it downloaded, stays.

#include "core/files/CheckedFile.h"
#include "core/files/FileIdentity.h"

#include <filesystem>
#include <optional>
#include <string_view>

namespace velmora::core {

// What stood at a name when a person chose to replace it: nothing, or this file.
struct SeenAtName {
    std::optional<FileIdentity> file;
};

class FileReplacement {
public:
    // Throws FileError (FileStage::create, "Cannot create <target>...") when
    // the name cannot be replaced by a file: a folder or device there, or a
    // link that names nothing (its file or its folder gone).
    explicit FileReplacement(std::filesystem::path target);
    // As above, replacing only what was seen at the name.
    FileReplacement(std::filesystem::path target, SeenAtName seen);
    // A replacement not committed leaves nothing behind.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Where the writer creates the new file with createNewFile (nothing is
    // there yet), or write() does.
    const std::filesystem::path& path() const noexcept { return partial_; }
    // The file replaced: the name given, or the file its link names.
    const std::filesystem::path& file() const noexcept { return file_; }

    // Creates the new file holding bytes; FileError naming the target
    // ("Cannot create <target>: <reason>", "Cannot write <target>: <reason>").
    void write(std::string_view bytes);

    // Syncs the new file, renames it over the file and syncs the folder.
    // Throws FileError naming the target ("Cannot write <target>: <reason>",
    // or "Cannot replace ..." when the rename fails or another file stands at
    // the name than the one to replace): the file then is as it was, or
    // (only when the folder sync failed, renamed() true) the new one, not known
    // to be on the disk. A folder or device is never replaced.
    void commit();
    // The new file stands at the target (its folder perhaps not synced).
    bool renamed() const noexcept { return committed_; }

private:
    void takeStanding(int fd) const;

    void requireSeen() const;

    std::filesystem::path target_;  // as named, for the sentences
    std::filesystem::path file_;
    std::filesystem::path partial_;
    SeenAtName seen_;
    bool committed_ = false;
};

// The file a replacement of `target` writes: the target, or the file its link
// names. Throws FileError as FileReplacement does.
std::filesystem::path replacedFile(const std::filesystem::path& target);

// Replaces (or creates) the file at target with bytes, as FileReplacement
// does; throws its FileError.
void replaceFile(const std::filesystem::path& target, std::string_view bytes);

// replaceFile for a small file whose loss the caller only notes (a setting
// not remembered): false where replaceFile throws its FileError.
bool replaceFileIfPossible(const std::filesystem::path& target, std::string_view bytes);

}  // namespace velmora::core
