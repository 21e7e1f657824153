/*
 * Turns a measurement session into the files of a folder and back. On the way out, folderFiles
 * pairs each name with one closure that makes the bytes and one that digests their inputs;
 * measurementFiles and measurementFileSources run these in parallel, and save writes the results
 * with the metadata last. On the way in, the loaders share loadStoredImpl, which checks the format
 * in the metadata before it reads audio and value files from the disk or through an
 * EvidenceReader. Writer and reader must agree on member names, escapes and the WAV layout.
 */
#include "core/evidence/MeasurementFolder.h"

#include "core/dsp/Processor.h"
#include "core/evidence/EvidenceDependencies.h"
#include "core/evidence/CaptureFiles.h"
#include "core/files/CheckedFile.h"
#include "core/evidence/NumberText.h"
#include "core/evidence/Sha256.h"
#include "core/review/EvidenceReader.h"
#include "core/parallel/ParallelTasks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string_view>

namespace velmora::core {

namespace fs = std::filesystem;

namespace {

// Compared with the declared size of a data chunk, and only for a strict reader. 67108864 bytes
// are 16777216 four-byte samples, about 349 seconds at 48000 Hz; a chunk of exactly this size
// still passes.
constexpr std::uint64_t kSealedWavBudget = 67108864;  // 64 MiB

// Shifts put the lowest byte first whatever the byte order of the machine, as WAV requires: 44100
// is 0xAC44 and becomes 44 AC 00 00.
void putU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xffu);
}
void putU16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xffu);
    out += static_cast<char>((v >> 8) & 0xffu);
}

// One number per line with no header, which is the form readVector takes back. The 24 bytes per
// value are only a reservation; the string grows if the numbers need more.
std::string vectorBytes(const std::vector<double>& values) {
    std::string out;
    out.reserve(values.size() * 24);
    for (double v : values) {
        appendEvidenceNumber(out, v);
        out += '\n';
    }
    return out;
}

// Only the quote and the backslash are escaped, the two bytes readQuoted treats specially; a line
// break goes out as it is and is read back the same way.
void appendQuoted(std::string& out, const std::string& value) {
    out += '"';
    for (char c : value) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    out += '"';
}

// The range is tested before the cast because converting a double that does not fit is undefined.
// 44100.9 gives 44100; a NaN fails both comparisons and gives 0, as do negative and oversized
// rates.
unsigned wavRate(double sampleRate) {
    const double r = std::trunc(sampleRate);
    return (r >= 0.0 && r <= 4294967295.0) ? static_cast<unsigned>(r) : 0u;
}

// ---- metadata scanner -------------------------------------------------------

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
// Deliberately loose: it only marks where a run of number characters ends, and convertNumber
// decides whether the run is a number.
bool isNumberChar(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E'; }

// Reads a quoted text starting at text[i] == '"'; a backslash takes the next byte
// literally, which undoes the writer's escapes. Returns false when unterminated.
bool readQuoted(const std::string& text, std::size_t& i, std::string& value) {
    // The value is built up as the scan goes, so after a false return it may hold a partial text,
    // while i still stands at the opening quote.
    value.clear();
    for (std::size_t k = i + 1; k < text.size(); ++k) {
        const char c = text[k];
        if (c == '\\' && k + 1 < text.size()) {
            value += text[++k];
        } else if (c == '"') {
            // The caller goes on just behind the closing quote; i moves only on success.
            i = k + 1;
            return true;
        } else {
            value += c;
        }
    }
    return false;
}

enum class FieldKind { text, number };

// The first place where "key" stands as a member name followed by a colon and a value
// of the wanted kind. Text values are skipped whole, so a value that itself contains
// a key-like text can never be taken for a member.
std::optional<std::string> findField(const std::string& text, const std::string& key, FieldKind kind) {
    // The scan knows no nesting: it walks from one quoted text to the next, and a member inside an
    // inner object would match as well as one at the top.
    std::size_t i = 0;
    std::string token;
    while (i < text.size()) {
        if (text[i] != '"') {
            ++i;
            continue;
        }
        std::size_t after = i;
        // With an unterminated quote there is no telling names from values in the rest, so the
        // search ends as if the field were absent.
        if (!readQuoted(text, after, token)) return std::nullopt;
        if (token == key) {
            std::size_t k = after;
            while (k < text.size() && isBlank(text[k])) ++k;
            // A text that equals the key but has no colon behind it is a value, not a member name,
            // and the search goes on.
            if (k < text.size() && text[k] == ':') {
                ++k;
                while (k < text.size() && isBlank(text[k])) ++k;
                if (kind == FieldKind::text && k < text.size() && text[k] == '"') {
                    std::size_t end = k;
                    std::string value;
                    if (readQuoted(text, end, value)) return value;
                } else if (kind == FieldKind::number) {
                    std::size_t end = k;
                    while (end < text.size() && isNumberChar(text[end])) ++end;
                    // An empty run means the value is of another kind, such as a quoted text or
                    // null; the member is then passed over, and a later one of the same name can
                    // still match.
                    if (end > k) return text.substr(k, end - k);
                }
            }
        }
        // Going on behind the whole quoted text, not one byte further, keeps quotes inside a value
        // from being read as the start of a name.
        i = after;
    }
    return std::nullopt;
}

// The matched characters as the standard conversion reads them, with its errors and
// their messages, but without the process locale.
double convertNumber(const std::string& chars) {
    const DecimalRead read = readLeadingDecimal(chars);
    // Callers see the exception types and the message of std::stod: invalid_argument when no
    // number was read, out_of_range when the read ended in any other status than a number.
    if (read.status == DecimalRead::Status::none) throw std::invalid_argument("stod");
    if (read.status != DecimalRead::Status::number) throw std::out_of_range("stod");
    return read.value;
}

// ---- file sources -----------------------------------------------------------

std::string joinRelative(const std::string& directory, const std::string& name) {
    // The generic form has forward slashes on every platform, so a reader gets the same relative
    // name everywhere: "take" and "left-raw.wav" give "take/left-raw.wav".
    return (fs::path(directory) / name).generic_string();
}

// Only a regular file is read, never through a link and never a FIFO or device
// that would block the read or never end it.
std::string readDiskFile(const fs::path& path, const std::string& openMessage) {
    CheckedRead read = readFileChecked(path);
    // A read that failed is told apart from a file that was not accepted for reading; only the
    // second case uses the caller's message.
    if (read.status == CheckedReadStatus::failed) throw std::runtime_error("Cannot read " + path.string());
    if (read.status != CheckedReadStatus::read) throw std::runtime_error(openMessage);
    // A member of a local is not moved by a plain return, so without the move the whole file
    // content would be copied.
    return std::move(read.bytes);
}

// The whole bytes of one file of the folder: through the reader (after its checkpoint)
// or from the disk.
std::string source(const fs::path& directory, const std::string& name, const EvidenceReader* reader) {
    if (reader) {
        reader->checkpoint();
        return reader->read(joinRelative(directory.generic_string(), name));
    }
    const fs::path path = directory / name;
    return readDiskFile(path, "Cannot open " + path.string());
}

// ---- value files ----------------------------------------------------------------
// A value file's numbers are read as the classic-locale stream extraction of a double
// reads them; the list ends at the first text that is not a whole number.

std::vector<double> readVector(const std::string& bytes, const EvidenceReader* reader) {
    const std::string_view text(bytes);
    std::vector<double> values;
    double v = 0.0;
    // extractStreamNumber moves i forward and reports whether it got a number, so the loop ends at
    // the end of the text or at the first thing it cannot read, without an error.
    for (std::size_t i = 0; extractStreamNumber(text, i, v);) {
        values.push_back(v);
        // A checkpoint for each value gives the reader a chance to step in during a long list, not
        // only between files.
        if (reader) reader->checkpoint();
    }
    return values;
}

// Reads rows of frequency, real part, imaginary part and decibels below one header line, whose
// content is not looked at. The last row may lack its line break.
FrequencyResponse readResponse(const std::string& bytes, const EvidenceReader* reader) {
    FrequencyResponse response;
    std::size_t start = bytes.find('\n');
    if (start == std::string::npos) return response;  // the header alone, or nothing
    ++start;
    while (start < bytes.size()) {
        std::size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        if (reader) reader->checkpoint();
        std::string line = bytes.substr(start, end - start);
        // The number extraction skips blanks but not commas, so the separators are turned into
        // blanks first: "100,1,0,0" becomes "100 1 0 0" and gives four numbers.
        for (char& c : line)
            if (c == ',') c = ' ';
        std::size_t at = 0;
        double f = 0, re = 0, im = 0, db = 0;
        // A row counts only if all four numbers were read, which keeps the three lists equally
        // long; a shorter row is dropped and reading goes on with the next. Text behind the fourth
        // number is ignored.
        if (extractStreamNumber(line, at, f) && extractStreamNumber(line, at, re) && extractStreamNumber(line, at, im) &&
            extractStreamNumber(line, at, db)) {
            response.frequency_hz.push_back(f);
            response.complex_response.emplace_back(re, im);
            response.magnitude_db.push_back(db);
        }
        start = end + 1;
    }
    return response;
}

// allowEmpty concerns the recording alone; the value files and the response may be empty in either
// case. The label set here is the side, which loadStoredImpl replaces with the output channel id.
ChannelMeasurement loadChannel(const fs::path& directory, const std::string& side, bool allowEmpty,
                               const EvidenceReader* reader) {
    ChannelMeasurement channel;
    channel.label = side;
    channel.raw_recording = wavSamples(source(directory, side + "-raw.wav", reader), allowEmpty, reader);
    channel.complete_deconvolution = readVector(source(directory, side + "-complete-deconvolved.csv", reader), reader);
    channel.linear_ir = readVector(source(directory, side + "-linear-ir.csv", reader), reader);
    channel.response = readResponse(source(directory, side + "-frequency-response.csv", reader), reader);
    return channel;
}

// An empty side loads both ears, otherwise just the named one is read and the other keeps its
// default content. Without a reader the files come from the disk.
MeasurementSession loadStoredImpl(const fs::path& directory, const std::string& side, bool allowEmptyAudio,
                                  const EvidenceReader* reader) {
    const std::string text = reader ? source(directory, "metadata.json", reader)
                                    : readDiskFile(directory / "metadata.json", "Cannot open metadata.json");

    const double formatNumber = metadataNumber(text, "format_version");
    // The fraction is cut before the comparison, so 2.5 counts as format 2 while 0.9 and 3 are
    // refused. This stands before the other reads, so an unsupported folder costs only its
    // metadata.
    const double truncated = std::trunc(formatNumber);
    if (!(truncated == 1.0 || truncated == 2.0)) throw std::runtime_error("Unsupported measurement format");
    const int format = static_cast<int>(truncated);

    MeasurementSession m;
    m.application_version = metadataString(text, "application_version");
    m.processing_version = metadataString(text, "processing_version");
    m.timestamp_utc = metadataString(text, "timestamp_utc");
    // Fields read as optional get a fixed stand-by when they are absent; those read with
    // metadataString or metadataNumber are required and end the load with an exception.
    m.plug_hardware_revision = optionalMetadataString(text, "plug_hardware_revision").value_or("unspecified");
    m.device_error_message = optionalMetadataString(text, "device_error_message").value_or("");
    m.input_device = metadataString(text, "input_device");
    m.output_device = metadataString(text, "output_device");
    m.sweep.sample_rate = metadataNumber(text, "sample_rate");
    m.left_input_channel_id = optionalMetadataString(text, "left_input_channel_id").value_or("");
    m.right_input_channel_id = optionalMetadataString(text, "right_input_channel_id").value_or("");
    m.left_output_channel_id = optionalMetadataString(text, "left_output_channel_id").value_or("left");
    m.right_output_channel_id = optionalMetadataString(text, "right_output_channel_id").value_or("right");
    m.left_qmx_id = optionalMetadataString(text, "left_qmx_id").value_or("");
    m.right_qmx_id = optionalMetadataString(text, "right_qmx_id").value_or("");
    m.acquisition_mapping =
        optionalMetadataString(text, "acquisition_mapping").value_or(format == 1 ? "legacy/unspecified" : "");
    m.sweep.start_hz = metadataNumber(text, "start_hz");
    m.sweep.end_hz = metadataNumber(text, "end_hz");
    m.sweep.duration_seconds = metadataNumber(text, "duration_seconds");
    m.sweep.peak_dbfs = metadataNumber(text, "peak_dbfs");
    m.sweep.pre_roll_seconds = metadataNumber(text, "pre_roll_seconds");
    m.sweep.post_roll_seconds = metadataNumber(text, "post_roll_seconds");

    // The excitation is read even when one side is asked for, and allowEmptyAudio covers it as
    // well as the recordings.
    m.excitation = wavSamples(source(directory, "excitation.wav", reader), allowEmptyAudio, reader);
    if (side.empty() || side == "left") m.left = loadChannel(directory, "left", allowEmptyAudio, reader);
    if (side.empty() || side == "right") m.right = loadChannel(directory, "right", allowEmptyAudio, reader);
    // Both labels are set whether or not the side was loaded, and only now, because loadChannel
    // has just filled them with the side name.
    m.left.label = m.left_output_channel_id;
    m.right.label = m.right_output_channel_id;

    // The stored alignment is taken over for format 2 only; a format 1 session leaves here without
    // one.
    if (format == 2) {
        const auto low = optionalMetadataNumber(text, "normalization_band_low_hz");
        const auto high = optionalMetadataNumber(text, "normalization_band_high_hz");
        const auto leftRef = optionalMetadataNumber(text, "left_reference_db");
        const auto rightRef = optionalMetadataNumber(text, "right_reference_db");
        const auto offset = optionalMetadataNumber(text, "common_normalization_offset_db");
        const auto difference = optionalMetadataNumber(text, "left_minus_right_reference_db");
        const bool present = low && high && leftRef && rightRef && offset && difference;
        // The alignment is all or nothing: one absent or non-finite value leaves it out without an
        // error. Responses of different lengths do too, so loading one ear with a non-empty
        // response gives no alignment.
        if (present && std::isfinite(*low) && std::isfinite(*high) && std::isfinite(*leftRef) &&
            std::isfinite(*rightRef) && std::isfinite(*offset) && std::isfinite(*difference) &&
            m.left.response.magnitude_db.size() == m.right.response.magnitude_db.size()) {
            RelativeLevelNormalization n;
            n.valid = true;
            n.band_low_hz = *low;
            n.band_high_hz = *high;
            n.left_reference_db = *leftRef;
            n.right_reference_db = *rightRef;
            n.common_offset_db = *offset;
            n.left_minus_right_db = *difference;
            n.version = optionalMetadataString(text, "relative_level_version").value_or(RelativeLevelNormalization{}.version);
            // The folder holds the plain magnitudes and the offset, not the shifted curves, so
            // these are rebuilt here. Both ears get the same offset, which keeps their difference:
            // -20 and -23 dB with an offset of 21 become 1 and -2.
            for (double v : m.left.response.magnitude_db) n.left_magnitude_db.push_back(v + *offset);
            for (double v : m.right.response.magnitude_db) n.right_magnitude_db.push_back(v + *offset);
            m.normalization = std::move(n);
        }
    }
    return m;
}

// An empty side means both ears to loadStoredImpl, so the single-ear loaders must refuse it here,
// together with misspelt names, before any file is read.
void requireSide(const std::string& side) {
    if (side != "left" && side != "right") throw std::runtime_error("Invalid capture side");
}

}  // namespace

// ---- public helpers ---------------------------------------------------------

std::string metadataString(const std::string& text, const std::string& key) {
    auto value = findField(text, key, FieldKind::text);
    if (!value) throw std::runtime_error("Missing metadata field: " + key);
    return *value;
}

double metadataNumber(const std::string& text, const std::string& key) {
    auto chars = findField(text, key, FieldKind::number);
    if (!chars) throw std::runtime_error("Missing metadata field: " + key);
    return convertNumber(*chars);
}

std::optional<std::string> optionalMetadataString(const std::string& text, const std::string& key) {
    return findField(text, key, FieldKind::text);
}

// Only an absent field gives no value. Number characters that do not convert still throw, as in
// metadataNumber.
std::optional<double> optionalMetadataNumber(const std::string& text, const std::string& key) {
    auto chars = findField(text, key, FieldKind::number);
    if (!chars) return std::nullopt;
    return convertNumber(*chars);
}

std::string wavBytes(const std::vector<float>& samples, unsigned sampleRate) {
    const std::uint64_t dataBytes = std::uint64_t(samples.size()) * 4u;
    // The RIFF size field is 32 bits wide and counts the data plus 36 header bytes. The sum is
    // made in 64 bits so it cannot wrap; the most that fits is 1073741814 samples.
    if (dataBytes + 36u > std::numeric_limits<std::uint32_t>::max())
        throw std::runtime_error("Audio is too long for a WAV file.");
    const auto n = static_cast<std::uint32_t>(dataBytes);
    std::string out;
    out.reserve(44 + n);
    out += "RIFF";
    // The RIFF size leaves out its own first 8 bytes, so of the 44 header bytes 36 are counted.
    // Two samples give 8 data bytes, a size of 44 here and an image of 52 bytes.
    putU32(out, n + 36u);
    out += "WAVEfmt ";
    // A 16-byte format chunk follows: tag 3 for IEEE float, one channel, the rate, the bytes per
    // second, 4 bytes per frame and 32 bits per sample. wavSamples refuses any other tag, channel
    // count or sample width.
    putU32(out, 16);
    putU16(out, 3);
    putU16(out, 1);
    putU32(out, sampleRate);
    putU32(out, sampleRate * 4u);
    putU16(out, 4);
    putU16(out, 32);
    out += "data";
    putU32(out, n);
    for (float s : samples) {
        std::uint32_t bits = 0;
        // The bits are copied, not converted, so each sample, including a NaN or a negative zero,
        // is stored exactly.
        std::memcpy(&bits, &s, 4);
        putU32(out, bits);
    }
    return out;
}

std::vector<float> wavSamples(const std::string& bytes, bool allowEmpty, const EvidenceReader* reader) {
    std::size_t pos = 0;
    // pos never passes the end of the bytes, so the subtraction cannot wrap. When too few bytes
    // are left, neither pos nor value changes.
    auto take = [&](std::size_t count, std::uint64_t& value) {
        if (bytes.size() - pos < count) return false;
        value = 0;
        for (std::size_t i = 0; i < count; ++i) value |= std::uint64_t(static_cast<unsigned char>(bytes[pos + i])) << (8 * i);
        pos += count;
        return true;
    };
    // The count comes from the file and may be far too large, so it is compared with what is left
    // before it is added; an oversized chunk puts pos at the end, where the loop then finds no
    // audio.
    auto skip = [&](std::uint64_t count) { pos = count >= bytes.size() - pos ? bytes.size() : pos + std::size_t(count); };

    if (bytes.size() < 12 || bytes.compare(8, 4, "WAVE") != 0) throw std::runtime_error("Invalid WAV");
    pos = 12;
    // The zeros match no accepted format, so a data chunk that comes before its format chunk is
    // refused.
    std::uint64_t tag = 0, channels = 0, bits = 0;
    for (;;) {
        // Each turn uses at least the 8 bytes of a chunk header, so the loop ends even when chunks
        // declare a size of zero.
        if (bytes.size() - pos < 4) throw std::runtime_error("WAV contains no audio");
        const std::string id = bytes.substr(pos, 4);
        pos += 4;
        if (reader) reader->checkpoint();
        std::uint64_t size = 0;
        if (!take(4, size)) throw std::runtime_error("WAV contains no audio");
        if (id == "fmt ") {
            std::uint64_t ignored = 0;
            if (!take(2, tag) || !take(2, channels)) throw std::runtime_error("WAV contains no audio");
            // Passes over the sample rate, the bytes per second and the frame size (4 + 4 + 2
            // bytes); the rate a session uses comes from the metadata, not from here.
            skip(10);
            if (!take(2, bits)) throw std::runtime_error("WAV contains no audio");
            (void)ignored;
            // Sixteen bytes of the chunk are used by now; a longer form, such as one of 18 bytes,
            // has its remaining 2 skipped so the next chunk header is met.
            if (size > 16) skip(size - 16);
        } else if (id == "data") {
            if (tag != 3 || channels != 1 || bits != 32) throw std::runtime_error("Expected mono 32-bit float WAV");
            if (size % 4 != 0) throw std::runtime_error("Invalid WAV data size");
            if (reader && reader->strict() && size > kSealedWavBudget)
                throw std::runtime_error("WAV data exceeds sealed reader budget");
            // The declared size is never trusted beyond the bytes really present: a
            // short file is refused instead of being padded with silence.
            if (size > bytes.size() - pos) throw std::runtime_error("WAV data is shorter than its header declares.");
            // The size is known to be a multiple of four and to lie within the bytes, so neither
            // the allocation nor the copy can exceed the file. Chunks behind the data are not
            // read.
            std::vector<float> samples(static_cast<std::size_t>(size / 4));
            if (!samples.empty()) std::memcpy(samples.data(), bytes.data() + pos, static_cast<std::size_t>(size));
            if (!allowEmpty && samples.empty()) throw std::runtime_error("WAV contains no audio");
            return samples;
        } else {
            skip(size);
        }
    }
}

// The text depends only on its two arguments, in a fixed member order, so equal sessions give
// equal bytes. A renamed key must be renamed in loadStoredImpl too, or the field is no longer
// found.
std::string measurementMetadataText(const MeasurementSession& m, const RelativeLevelNormalization& a) {
    std::string out = "{\n";
    bool first = true;
    // The comma is written before each member but the first, so no call needs to know whether it
    // is the last.
    auto member = [&](const char* key) {
        if (!first) out += ",\n";
        first = false;
        out += "  \"";
        out += key;
        out += "\": ";
    };
    auto text = [&](const char* key, const std::string& value) {
        member(key);
        appendQuoted(out, value);
    };
    auto number = [&](const char* key, double value) {
        member(key);
        appendEvidenceNumber(out, value);
    };
    number("format_version", 2);
    text("application_version", m.application_version);
    text("processing_version", m.processing_version);
    text("timestamp_utc", m.timestamp_utc);
    text("input_device", m.input_device);
    text("output_device", m.output_device);
    text("device_error_message", m.device_error_message);
    text("plug_hardware_revision", m.plug_hardware_revision);
    text("left_input_channel_id", m.left_input_channel_id);
    text("right_input_channel_id", m.right_input_channel_id);
    text("left_output_channel_id", m.left_output_channel_id);
    text("right_output_channel_id", m.right_output_channel_id);
    text("left_qmx_id", m.left_qmx_id);
    text("right_qmx_id", m.right_qmx_id);
    text("acquisition_mapping", m.acquisition_mapping);
    number("sample_rate", m.sweep.sample_rate);
    number("start_hz", m.sweep.start_hz);
    number("end_hz", m.sweep.end_hz);
    number("duration_seconds", m.sweep.duration_seconds);
    number("peak_dbfs", m.sweep.peak_dbfs);
    number("pre_roll_seconds", m.sweep.pre_roll_seconds);
    number("post_roll_seconds", m.sweep.post_roll_seconds);
    // These values come from the alignment passed in, not from the session's own normalization,
    // which is not written.
    text("relative_level_version", a.version);
    number("normalization_band_low_hz", a.band_low_hz);
    number("normalization_band_high_hz", a.band_high_hz);
    number("left_reference_db", a.left_reference_db);
    number("right_reference_db", a.right_reference_db);
    number("common_normalization_offset_db", a.common_offset_db);
    number("left_minus_right_reference_db", a.left_minus_right_db);
    out += "\n}\n";
    return out;
}

namespace {

// One file of the folder: how its bytes are made, and a digest of everything
// they are made from (a tag, the lengths and the values' own bytes), which
// costs a fraction of making them.
struct FolderFile {
    // bytes and source may hold references into the session they were made for, so they must be
    // called while that session lives and is unchanged.
    std::string name;
    std::function<std::string()> bytes;
    std::function<std::string()> source;
};

template <typename T>
void hashValues(Sha256Stream& hash, const std::vector<T>& values) {
    // The count goes in ahead of the values so that neighbouring lists cannot run together: 1
    // followed by 2, 3 and 1, 2 followed by 3 have the same value bytes but different digests.
    const std::uint64_t count = values.size();
    hash.update(&count, sizeof count);
    hash.update(values.data(), values.size() * sizeof(T));
}

std::string wavSource(const std::vector<float>& samples, unsigned rate) {
    Sha256Stream hash;
    hash.update("wav");
    // The rate is part of the WAV header, so two equal recordings at different rates must not
    // share a digest.
    hash.update(&rate, sizeof rate);
    hashValues(hash, samples);
    return hash.hexDigest();
}

std::string csvSource(const std::vector<double>& values) {
    Sha256Stream hash;
    hash.update("csv");
    hashValues(hash, values);
    return hash.hexDigest();
}

// Each list is hashed with its own count, so a response with lists of unequal length still gets a
// digest; only making its bytes can refuse it.
std::string responseSource(const FrequencyResponse& response) {
    Sha256Stream hash;
    hash.update("response");
    hashValues(hash, response.frequency_hz);
    hashValues(hash, response.complex_response);
    hashValues(hash, response.magnitude_db);
    return hash.hexDigest();
}

// The folder's files in the order save() writes them: the metadata, which
// marks a complete folder, last.
std::vector<FolderFile> folderFiles(const MeasurementSession& m) {
    const unsigned rate = wavRate(m.sweep.sample_rate);
    std::vector<FolderFile> files;
    // The rate is captured by value because it is a local here, the session by reference because
    // its samples are large.
    files.push_back({"excitation.wav", [&m, rate] { return wavBytes(m.excitation, rate); },
                     [&m, rate] { return wavSource(m.excitation, rate); }});
    for (const auto& [side, channel] : {std::pair<std::string, const ChannelMeasurement*>{"left", &m.left},
                                        std::pair<std::string, const ChannelMeasurement*>{"right", &m.right}}) {
        // The closures must refer to the channel inside the session, not to the pair of this loop,
        // which is gone when they are called.
        const ChannelMeasurement& c = *channel;
        files.push_back({side + "-raw.wav", [&c, rate] { return wavBytes(c.raw_recording, rate); },
                         [&c, rate] { return wavSource(c.raw_recording, rate); }});
        files.push_back({side + "-complete-deconvolved.csv", [&c] { return vectorBytes(c.complete_deconvolution); },
                         [&c] { return csvSource(c.complete_deconvolution); }});
        files.push_back({side + "-linear-ir.csv", [&c] { return vectorBytes(c.linear_ir); },
                         [&c] { return csvSource(c.linear_ir); }});
        files.push_back({side + "-frequency-response.csv", [&c] { return captureResponseBytes(c.response); },
                         [&c] { return responseSource(c.response); }});
    }
    // The alignment is derived from the two responses whenever the text is made, so a
    // normalization already in the session has no influence on the file.
    const auto metadata = [&m] {
        return measurementMetadataText(m, deriveLevelAlignment(m.left.response, m.right.response));
    };
    // The metadata is short, so its digest is taken from the finished text, and a change to any
    // member changes it without a separate list of inputs. The closure is copied so it can serve
    // as both functions.
    files.push_back({"metadata.json", metadata, [metadata] { return sha256(metadata()); }});
    return files;
}

}  // namespace

void Persistence::save(const MeasurementSession& measurement, const fs::path& directory) {
    save(measurement, directory, {});
}

void Persistence::save(const MeasurementSession& measurement, const fs::path& directory,
                       const std::set<std::string>& inPlace) {
    save(measurement, directory, inPlace, {});
}

void Persistence::save(const MeasurementSession& measurement, const fs::path& directory,
                       const std::set<std::string>& inPlace, const FileWritten& written) {
    fs::create_directories(directory);
    // Every byte form is made before the first file is opened, so a malformed
    // response refuses the save without touching the folder.
    const std::vector<MeasurementFile> files = measurementFiles(measurement, inPlace);
    const auto write = [&](const MeasurementFile& file) {
        const fs::path path = directory / file.name;
        // The metadata file reports a fixed message without its path; the other files name theirs.
        const bool metadata = file.name == "metadata.json";
        writeNewFileChecked(path, file.bytes, metadata ? "Cannot create metadata.json" : "Cannot create " + path.string());
        if (written) written(path, file.bytes);
    };
    // The files are independent, each hashed as it is noted: written on every
    // core. "metadata.json" comes last, so a folder that has it is complete.
    const auto last = std::find_if(files.begin(), files.end(), [](const auto& f) { return f.name == "metadata.json"; });
    // The index of the metadata, or the number of files when the caller left it out, in which case
    // the comparison below matches no file and all are written in parallel.
    const auto before = static_cast<std::size_t>(last - files.begin());
    runInParallel(files.size(), [&](std::size_t i) {
        if (i != before) write(files[i]);
    });
    // Reached only when the parallel writes have returned without throwing, so after a failed
    // write no new metadata is added to the folder.
    if (last != files.end()) write(*last);
}

std::vector<MeasurementFile> measurementFiles(const MeasurementSession& measurement,
                                              const std::set<std::string>& leftOut) {
    std::vector<FolderFile> made;
    // Files are left out before their bytes are made, so a file already in place costs nothing
    // here; its response is not checked either.
    for (FolderFile& file : folderFiles(measurement))
        if (!leftOut.contains(file.name)) made.push_back(std::move(file));
    // The text forms of a response are megabytes each: they are made on every core.
    std::vector<MeasurementFile> files(made.size());
    // Each task fills only its own slot of a vector sized beforehand, so no lock is needed and the
    // order of folderFiles is kept.
    runInParallel(made.size(), [&](std::size_t i) { files[i] = {made[i].name, made[i].bytes()}; });
    return files;
}

std::vector<MeasurementFileSource> measurementFileSources(const MeasurementSession& measurement) {
    // Each digest reads megabytes of samples: they are made on every core.
    const std::vector<FolderFile> files = folderFiles(measurement);
    std::vector<MeasurementFileSource> sources(files.size());
    // Only the digests are made, not the WAV or value texts; each task again writes only its own
    // slot.
    runInParallel(files.size(), [&](std::size_t i) { sources[i] = {files[i].name, files[i].source()}; });
    return sources;
}

std::set<std::string> measurementFileNames() {
    std::set<std::string> names;
    // Only the names may be used: the closures refer to a temporary session that may already be
    // gone inside the loop.
    for (const FolderFile& file : folderFiles(MeasurementSession{})) names.insert(file.name);
    return names;
}

MeasurementSession Persistence::loadStored(const fs::path& directory) {
    return loadStoredImpl(directory, "", false, nullptr);
}

MeasurementSession Persistence::loadStored(const EvidenceReader& reader, const std::string& directory) {
    return loadStoredImpl(fs::path(directory), "", false, &reader);
}

// Differs from loadStored in accepting WAV files without samples, for the excitation as well as
// for either ear.
MeasurementSession Persistence::loadStoredEars(const fs::path& directory) {
    return loadStoredImpl(directory, "", true, nullptr);
}

MeasurementSession Persistence::loadStoredCapture(const fs::path& directory, const std::string& side,
                                                  bool allowEmptyAudio) {
    requireSide(side);
    return loadStoredImpl(directory, side, allowEmptyAudio, nullptr);
}

// The side is checked before the reader is touched, so a wrong name causes neither a checkpoint
// nor a read.
MeasurementSession Persistence::loadStoredCapture(const EvidenceReader& reader, const std::string& directory,
                                                  const std::string& side, bool allowEmptyAudio) {
    requireSide(side);
    return loadStoredImpl(fs::path(directory), side, allowEmptyAudio, &reader);
}

}  // namespace velmora::core

namespace velmora::core {

MeasurementSession Persistence::load(const fs::path& directory) {
    // Everything stored is read first, including value files that may be replaced below; both ears
    // and the excitation must have audio.
    MeasurementSession m = loadStoredImpl(directory, "", false, nullptr);
    const std::string& version = m.processing_version;
    // For the listed versions the stored results are discarded and made again from the recordings,
    // even for the last one, which is also the name given to the outcome. A session of any other
    // version keeps its stored responses and its version.
    if (version == "ess-frequency-division-v1" || version == "ess-band-limited-v2" ||
        version == "ess-correlated-alignment-v3" || version == "ess-harmonic-isolation-v4") {
        QCConfig config;
        config.enabled = true;
        const Processor processor(config);
        // Each ear is rebuilt from its own recording and the shared excitation and sweep, and the
        // output channel id is handed along.
        m.left = processor.process(m.left.raw_recording, m.excitation, m.sweep, m.left_output_channel_id);
        m.right = processor.process(m.right.raw_recording, m.excitation, m.sweep, m.right_output_channel_id);
        m.processing_version = "ess-harmonic-isolation-v4";
    }
    // Must come after the processing, since it reads the final responses; it replaces the
    // alignment that loadStoredImpl may have taken from the metadata.
    m.normalization = deriveLevelAlignment(m.left.response, m.right.response);
    return m;
}

}  // namespace velmora::core
