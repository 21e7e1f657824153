#pragma once

// Reading a project archive's manifest "tavuno.json" and the directory
// entries of the objects it names, as an unpack reads them and as a save
// reads the archive it takes compressed objects from.

#include "app/project/ArchiveReader.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velmora::app {

// One element of the manifest's "files".
struct ManifestElement {
    std::string path;
    std::string sha256;
    std::int64_t size = 0;  // negative for a size that is no 64-bit integer
};

bool isLowerHexDigest(const std::string& digest);

// The manifest, read within 8 MiB and checked for its format and version.
// Throws runtime_error "Not a supported Tavuno project." (absent, twice,
// larger), "Cannot read Tavuno project." and "Unsupported Tavuno project version.".
juce::var readManifest(const ZipArchiveReader& zip);

std::vector<ManifestElement> elementsOf(const juce::var& manifest);

// The directory's entries of the objects the elements name (by digest), for
// those present. Throws "Not a supported Tavuno project." when the directory
// cannot be read and "Tavuno project holds two entries of the same name."
// for an object stored twice.
std::map<std::string, ZipArchiveReader::Entry, std::less<>> objectEntries(const ZipArchiveReader& zip,
                                                                         const std::vector<ManifestElement>& elements);

inline const std::string objectPrefix = "objects/";

}  // namespace velmora::app
