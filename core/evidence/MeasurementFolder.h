#pragma once

#include "core/model/Measurement.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <vector>
#include <string>
#include <string_view>

namespace velmora::core {

class EvidenceReader;

// The measurement folder: "metadata.json" (format_version 2), "excitation.wav" and,
// per side ("left", "right"), "-raw.wav", "-complete-deconvolved.csv", "-linear-ir.csv"
// and "-frequency-response.csv". Files are exact byte forms, so their digests bind a take.
class Persistence {
public:
    // Creates the folder (and parents) and its ten files, each a new file: a name
    // already taken (perhaps a link another folder shares) fails instead of being
    // written through. Every open,
    // write and close is checked: "Cannot create <path>" / "Cannot create metadata.json"
    // when a file cannot be opened, "Cannot write <path>: <reason>" or
    // "Cannot close <path>: <reason>" when bytes could not be stored (the partial file is
    // removed). A response whose lists differ in length fails with "fr-dimensions-invalid"
    // before any file is touched.
    static void save(const MeasurementSession& measurement, const std::filesystem::path& directory);
    // As above, but the files named in `inPlace` are left as they are: the caller has
    // put them there with the very bytes save would write (measurementFileSources).
    static void save(const MeasurementSession& measurement, const std::filesystem::path& directory,
                     const std::set<std::string>& inPlace);
    // As above, handing each file's path and bytes to `written` once the file is
    // complete, so the caller may note what it wrote. The files are written on
    // every core: `written` is called from several threads at once; a failure
    // is the one of the first file in the folder's order that fails.
    using FileWritten = std::function<void(const std::filesystem::path&, std::string_view)>;
    static void save(const MeasurementSession& measurement, const std::filesystem::path& directory,
                     const std::set<std::string>& inPlace, const FileWritten& written);

    // Both ears as stored, empty WAV data refused.
    static MeasurementSession loadStored(const std::filesystem::path& directory);
    // Both ears through a reader; directory is relative to the reader's project folder.
    static MeasurementSession loadStored(const EvidenceReader& reader, const std::string& directory);
    // Both ears as stored, an ear without audio allowed: a workspace saved with
    // one ear measured holds the other ear empty, and it reads back pending.
    static MeasurementSession loadStoredEars(const std::filesystem::path& directory);
    // One ear ("left" or "right", else "Invalid capture side" before anything is read).
    static MeasurementSession loadStoredCapture(const std::filesystem::path& directory, const std::string& side,
                                                bool allowEmptyAudio);
    static MeasurementSession loadStoredCapture(const EvidenceReader& reader, const std::string& directory,
                                                const std::string& side, bool allowEmptyAudio);
    // Both ears from the disk; recordings of a known processing version are processed
    // again with the current processor, and the level alignment is derived afresh.
    static MeasurementSession load(const std::filesystem::path& directory);
};

// One file of a measurement folder with a digest of everything its bytes are made
// from: two files of one name and one digest hold the same bytes, which is known
// without making them.
struct MeasurementFileSource {
    std::string name;
    std::string digest;
};

// The files save() writes for a session, in its order ("metadata.json" last).
std::vector<MeasurementFileSource> measurementFileSources(const MeasurementSession& measurement);

// One file of a measurement folder with the bytes save() writes for it.
struct MeasurementFile {
    std::string name;
    std::string bytes;
};
// Those files but for the ones named in `leftOut`, in save()'s order, their
// bytes made on every core. A malformed response throws as save() does.
std::vector<MeasurementFile> measurementFiles(const MeasurementSession& measurement,
                                              const std::set<std::string>& leftOut);
// Their names alone, the same for every session.
std::set<std::string> measurementFileNames();

// The metadata text of a session with the given level alignment (31 lines). Text
// values escape backslash and double quote only.
std::string measurementMetadataText(const MeasurementSession& measurement,
                                    const RelativeLevelNormalization& alignment);

// A mono 32-bit float WAV file image (44-byte header, then the samples).
std::string wavBytes(const std::vector<float>& samples, unsigned sampleRate);

// Reads the samples of a mono 32-bit float WAV image. Through a strict reader a data
// chunk above 64 MiB is refused; a data chunk shorter than its declared size is
// refused ("WAV data is shorter than its header declares."), never padded.
std::vector<float> wavSamples(const std::string& bytes, bool allowEmpty, const EvidenceReader* reader);

// The metadata field scanner: finds "key": <value> outside other text values.
// jsonString/jsonNumber throw "Missing metadata field: <key>" when absent.
std::string metadataString(const std::string& text, const std::string& key);
double metadataNumber(const std::string& text, const std::string& key);
std::optional<std::string> optionalMetadataString(const std::string& text, const std::string& key);
std::optional<double> optionalMetadataNumber(const std::string& text, const std::string& key);

}  // namespace velmora::core
