#pragma once

// The project archive ".vltavuno": a ZIP of content-addressed objects
// ("objects/" + the SHA-256 of each distinct file) and the manifest
// "tavuno.json", which names every file by path, digest and size.

#include <juce_core/juce_core.h>

#include <cstdint>

namespace velmora::app {

// What the framework's ZIP writer can express: 32-bit sizes and offsets and a
// 16-bit entry count, with no Zip64 form.
struct ArchiveLimits {
    std::uint64_t maximumFileBytes = 0xFFFFFFFFu;     // a file of 4 GiB or more cannot be stored
    std::uint64_t maximumArchiveBytes = 0xFFFFFFFFu;  // nor an archive passing 4 GiB
    int maximumEntries = 65535;                       // objects plus the manifest
};

class TavunoDocument {
public:
    TavunoDocument() = delete;

    static constexpr std::uint64_t maximumManifestBytes = 8u * 1024u * 1024u;
    static constexpr std::uint64_t maximumProjectBytes = 16ull * 1024u * 1024u * 1024u;

    // Packs every file of the folder (hidden ones left out) into the archive,
    // replacing an existing archive in one step and only once the new one is
    // complete. Refuses links and names unpack would refuse (see
    // listArchivableFiles), and a project that could not be written or opened
    // again ("Could not write Tavuno project.": a limit above passed, a
    // manifest above 8 MiB, sizes above 16 GiB, a file changed while packed).
    // Throws runtime_error with a sentence; an existing archive is then untouched.
    static void save(const juce::File& folder, const juce::File& archive, const ArchiveLimits& limits = {});

    // Unpacks the archive into a new folder "document-" + UUID inside the
    // workspaces folder and returns it. Every object is hashed while it is
    // copied and must prove its digest. Throws runtime_error with a sentence;
    // after a failure no "document-" folder is left.
    static juce::File unpack(const juce::File& archive, const juce::File& workspaces);
};

// The native project folder an open reads: a chosen folder as it is (opened in
// place), a chosen file unpacked into a new "document-" folder of the
// workspaces folder (TavunoDocument::unpack and its sentences).
juce::File projectFolderToOpen(const juce::File& chosen, const juce::File& workspaces);

}  // namespace velmora::app
