#pragma once

// The one way a file is replaced. Its new bytes go into a new hidden file
// beside it ("." + name + ".partial-" + 32 hex digits, the name part cut at a
// character boundary where the folder's name limit asks: never an existing
// name, never through a link, never offered as the file itself), which is
// synced, put at the name and followed by a sync of the folder: after a power
// cut the name holds either the old file whole or the new one whole, and once
// commit() returns the new one stays.
//
// The new file is never more open than the one it replaces: it is made with
// the replaced file's owner bits only, and at commit takes the standing of the
// file that then stands at the name (FileStanding.h), so a person's latest
// chmod wins. A name that is a symbolic link keeps the link, and the file it
// names is replaced. A file that was not there is made 0666 less the umask, as
// other programs make theirs.
//
// Only what holds the bytes seen is replaced (SeenAtName; without one, what
// stood at the name when the replacement was made), checked at the instant of
// the rename: the new file is exchanged with what stands at the name, and what
// comes out must be the file just checked, else it is exchanged back, byte for
// byte as it was. The earlier file is then removed from the hidden name; a
// crash between the exchange and the removal leaves it there, which loses
// nothing: it is the earlier copy. Where the file system cannot exchange, the
// check is made again right before a plain rename.

#include "core/files/CheckedFile.h"
#include "core/files/FileIdentity.h"
#include "core/files/ReplacementReport.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::core {

// What stood at a name when a person chose to replace it: nothing, or this
// file, with the digest of its bytes (FileContent.h) when it is known.
// Without a digest, a file of the same inode, size and modification time
// holds the bytes seen; with one, any file holding them does (a chmod, an
// attribute, a new hard link or the same bytes renamed over the name are no
// newer copy).
struct SeenAtName {
    std::optional<FileIdentity> file;
    std::optional<std::string> digest{};
};

class FileReplacement {
public:
    // Throws FileError (FileStage::create, "Cannot create <target>...") when
    // the name cannot be replaced by a file: a folder or device there, or a
    // link that cannot be resolved, with the system's reason (its file or its
    // folder gone, a loop).
    explicit FileReplacement(std::filesystem::path target);
    // As above, replacing only what holds the bytes seen at the name.
    FileReplacement(std::filesystem::path target, SeenAtName seen);
    // A replacement not committed leaves nothing behind.
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    // Where the new file is made: create() makes it there (a writer that makes
    // it itself, with createNewFile, leaves it 0666 less the umask while it
    // is written).
    const std::filesystem::path& path() const noexcept { return partial_; }
    // The file replaced: the name given, or the file its link names.
    const std::filesystem::path& file() const noexcept { return file_; }

    // Creates the new file at path() for writing, with the owner bits of the
    // file it will replace (mode & 0600) or, when nothing stands there, 0666
    // less the umask; empty with errno set on failure. Once only.
    UniqueFd create();
    // Creates the new file holding bytes; FileError naming the target
    // ("Cannot create <target>: <reason>", "Cannot write <target>: <reason>").
    void write(std::string_view bytes);

    // Gives the new file its standing, syncs it, puts it at the name and syncs
    // the folder. Throws FileError naming the target: "Cannot write <target>:
    // <reason>", or "Cannot replace <target>: <reason>" when the rename fails
    // (FileStage::rename) or the name no longer holds what was seen:
    // putThereMeanwhile ("another file was put there meanwhile", "a file was
    // put there meanwhile"), changedMeanwhile ("its bytes were changed
    // meanwhile"), linkRepointed ("the link was pointed at another file
    // meanwhile"). The file then is as it was, or (only when the folder sync
    // failed, renamed() true) the new one, not known to be on the disk. A
    // folder or device is never replaced.
    void commit();
    // The new file stands at the target (its folder perhaps not synced).
    bool renamed() const noexcept { return committed_; }
    // Valid once commit() returned or renamed() is true.
    const ReplacementReport& report() const noexcept { return report_; }

private:
    UniqueFd newFile() const;
    std::optional<FileIdentity> readied(int made);
    std::optional<FileIdentity> takeStanding(int made);
    std::optional<FileIdentity> stillAsSeen() const;
    void requireLinkUnmoved() const;
    bool linkUnmoved() const;
    void putAtName(const std::optional<FileIdentity>& checked);
    void exchange(const FileIdentity& checked);
    void placeAtFreeName();
    void replaceByRename();
    [[noreturn]] void exchangeBack(FileStage stage, const std::string& reason);

    std::filesystem::path target_;  // as named, for the sentences
    std::filesystem::path file_;
    std::filesystem::path partial_;
    SeenAtName seen_;
    UniqueFd created_;  // the new file as create() made it
    ReplacementReport report_;
    bool committed_ = false;
    bool keepPartial_ = false;  // another program's file came out at the hidden name and could not go back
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
