#pragma once

// The project archive ".vltavuno": a ZIP of content-addressed objects
// ("objects/" + the SHA-256 of each distinct file) and the manifest
// "tavuno.json", which names every file by path, digest and size.

#include "app/project/SourceArchive.h"
#include "core/files/FileReplacement.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace velmora::app {

class FileNotes;

// How a save may use memory; tests set small bounds.
struct ArchiveLimits {
    // Compressed entries waiting to be written keep at most this much memory
    // together; beyond it they wait in unnamed files beside the archive.
    std::uint64_t bufferedBytes = 32u * 1024u * 1024u;
};

// What an unpack may assume of the disk; tests set the free space.
struct UnpackLimits {
    // The free bytes of the workspaces folder's volume; read from the volume when empty.
    std::optional<std::uint64_t> freeBytes;
};

// A saved archive: the file written, as it stands in place (empty when it
// cannot be told), and what the replace could not keep of the file before it.
struct SavedArchive {
    std::optional<SourceArchive> source;
    core::ReplacementReport replaced;
};

// The archive took its name, but the folder holding it could not be synced:
// the file there is this save's own, perhaps not yet on the disk.
class ArchiveNotSynced : public std::runtime_error {
public:
    ArchiveNotSynced(const std::string& sentence, std::optional<SourceArchive> written);
    std::optional<SourceArchive> written;
};

class TavunoDocument {
public:
    TavunoDocument() = delete;

    static constexpr std::uint64_t maximumManifestBytes = 8u * 1024u * 1024u;
    static constexpr std::uint64_t maximumProjectBytes = 16ull * 1024u * 1024u * 1024u;
    // Room an unpack leaves free on the volume beyond the project's own bytes.
    static constexpr std::uint64_t freeSpaceMarginBytes = 256u * 1024u * 1024u;

    // Packs every file of the folder (hidden ones left out) into the archive,
    // replacing an existing archive in one step and only once the new one is
    // complete. The files are hashed, and then deflated, on one thread per
    // core; the call returns when the archive is in place. Refuses links and
    // names unpack would refuse (see listArchivableFiles), and a project that
    // could not be written or opened again ("Could not write Tavuno
    // project.": a manifest above 8 MiB, sizes above 16 GiB, a file changed
    // while packed). Throws runtime_error with a sentence; an existing archive
    // is then untouched.
    static void save(const juce::File& folder, const juce::File& archive, const ArchiveLimits& limits = {});
    // As above for a folder this save has just written: a file still as noted in
    // `notes` is planned with its noted digest, and packed proving its noted
    // CRC-32 and that it stayed the file written, instead of being hashed twice.
    static void save(const juce::File& folder, const juce::File& archive, const FileNotes& notes,
                     const ArchiveLimits& limits = {});
    // As above, each object whose content the source archive holds copied
    // from there as it stands, still compressed (see SourceArchive.h); the
    // others are deflated. Through a link, the file the link names is
    // replaced and the link stays. Only what the person saw at the name
    // (`seen`; else what stood there when the save started) is replaced, as
    // core::FileReplacement checks it at the instant of the rename: another
    // copy renamed over it or written into it meanwhile stays, with a
    // sentence of its own ("Another copy of the project was put in its place
    // while saving; it was kept.", "Another program wrote into "<name>" while
    // saving; its copy was kept.", each asking for another name), as does a
    // link pointed elsewhere meanwhile; a link that names nothing is refused
    // with "<name> is a link to <file>, which is not there.", every other
    // failure of the file in the system's words after its name. Returns the
    // archive written, as it stands in place, for a later save to take its
    // objects from, and what the replace could not keep of the old file.
    // Throws ArchiveNotSynced once the archive has its name but its folder
    // could not be synced.
    static SavedArchive save(const juce::File& folder, const juce::File& archive, const FileNotes& notes,
                             const std::optional<SourceArchive>& source,
                             const std::optional<core::SeenAtName>& seen = std::nullopt,
                             const ArchiveLimits& limits = {});

    // Unpacks the archive into a new folder "document-" + UUID inside the
    // workspaces folder and returns it. The whole manifest is checked before
    // anything is written, and the bytes it names must fit the volume's free
    // space with a margin; then the objects are inflated on one thread per
    // core, each once however many paths name it, and each must prove its
    // CRC and digest. Throws runtime_error with a sentence; after a failure
    // no "document-" folder is left.
    static juce::File unpack(const juce::File& archive, const juce::File& workspaces, const UnpackLimits& limits = {});
    // As above, noting in `notes` every file written with the digest, size and
    // CRC-32 it was proved to hold, so that a save of the folder reads none of
    // them again while they stay as written; and the archive as it was read
    // in `read` (the file a link names), empty when it changed while read.
    static juce::File unpack(const juce::File& archive, const juce::File& workspaces, FileNotes& notes,
                             std::optional<SourceArchive>& read, const UnpackLimits& limits = {});
};

// The native project folder an open reads: a chosen folder as it is (opened in
// place), a chosen file unpacked into a new "document-" folder of the
// workspaces folder (TavunoDocument::unpack and its sentences).
juce::File projectFolderToOpen(const juce::File& chosen, const juce::File& workspaces);
// As above, an unpacked archive's files noted in `notes` and the archive as
// it was read in `read`; a folder opened in place is the user's own, so
// nothing of it is noted.
juce::File projectFolderToOpen(const juce::File& chosen, const juce::File& workspaces, FileNotes& notes,
                               std::optional<SourceArchive>& read);

}  // namespace velmora::app
