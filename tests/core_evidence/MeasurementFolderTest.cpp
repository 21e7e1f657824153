/*
 * Checks that a stereo measurement session survives the trip from memory to a folder of WAV, CSV
 * and JSON files and back. The fixture functions build one deterministic session,
 * `Persistence::save` writes it, and the `loadStored`, `loadStoredCapture` and `load` calls read
 * it again from disk or through a `MemoryReader`. Further tests feed hand-made bytes to the
 * metadata, WAV and number-list readers, where an empty refusal text means the input was accepted.
 * The disk fault tests run the writer inside a private mount, or in a forked child when no mount
 * can be made. Each test builds its own session and temporary folder, so no test depends on
 * another having run.
 */
#include "core/evidence/ArtifactBinding.h"
#include "core/evidence/CaptureFiles.h"
#include "core/files/CheckedFile.h"
#include "core/evidence/MeasurementFolder.h"
#include "core/evidence/Sha256.h"
#include "core/dsp/CanonicalGrid.h"
#include "core/dsp/Ess.h"
#include "core/dsp/RelativeLevelNormalizer.h"

#include "TestSupport.h"
#include "tests/support/PrivateMount.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using testing::MemoryReader;
using testing::readBytes;
using testing::refusal;
using testing::TempFolder;
using testing::writeBytes;

// Builds one ear from formulas, so repeated calls give identical data and a test can compare
// against a second copy. The sine is zero at index 0, which leaves the first sample as the
// subnormal 1e-40f; a reader or writer that flushed such values to zero would fail the bit
// comparison.
ChannelMeasurement makeChannel(double level, std::size_t rawCount) {
    ChannelMeasurement c;
    for (std::size_t i = 0; i < rawCount; ++i) c.raw_recording.push_back(std::sin(0.01f * float(i)) * 0.3f + 1e-40f);
    // These values strain the decimal text form: 1e-310 is a subnormal double, and one third in
    // the next list has no finite decimal expansion, so the writer needs enough digits to restore
    // the same double.
    c.complete_deconvolution = {0.1, -2.5e-9, 1e-310, 3.0};
    c.linear_ir = {1.0 / 3.0, -0.0, 12345.678901234567};
    const auto grid = makeCanonicalLogFrequencyGrid(4096, 20, 20000);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        // Level and complex value describe the same point: the amplitude is 10^(db/20) and the
        // phase is i * 0.1. With level -3 and i = 0, db is -3, the amplitude is about 0.708, the
        // real part is 0.708 and the imaginary part is 0.
        const double db = level + 3.0 * std::sin(double(i) / 300.0);
        c.response.frequency_hz.push_back(grid[i]);
        c.response.complex_response.emplace_back(std::pow(10.0, db / 20.0) * std::cos(i * 0.1),
                                                 std::pow(10.0, db / 20.0) * std::sin(i * 0.1));
        c.response.magnitude_db.push_back(db);
    }
    return c;
}

// The ears differ in level and in recording length (2500 against 2400 samples), and the ids differ
// too, so a reader that swapped left and right could not pass. `normalization` is left unset here.
MeasurementSession makeSession() {
    MeasurementSession m;
    m.sweep.peak_dbfs = -14.5;
    m.sweep.post_roll_seconds = 0.1;
    for (int i = 0; i < 3000; ++i) m.excitation.push_back(std::sin(0.02f * float(i)) * 0.25f);
    m.left = makeChannel(-3.0, 2500);
    m.right = makeChannel(1.5, 2400);
    // Quotes and backslashes in the device names force the metadata writer to escape them and the
    // scanner to undo it.
    m.input_device = "A\"B\\C";
    m.output_device = "Out \"quoted\" \\\\share";
    m.left_input_channel_id = "in-1";
    m.right_input_channel_id = "in-2";
    m.left_output_channel_id = "out-L";
    m.right_output_channel_id = "out-R";
    m.left_qmx_id = "7001";
    m.right_qmx_id = "7002";
    m.acquisition_mapping = "pair:fixed";
    m.device_error_message = "none";
    m.timestamp_utc = "2026-12-17T10:00:00Z";
    m.application_version = "1.2.3";
    m.plug_hardware_revision = "rev-b";
    return m;
}

// The complete content of a saved folder: one excitation, four value files per ear and the
// metadata. Used to check that the files exist and to copy a folder into a `MemoryReader`, so a
// new file in the format has to be added here.
const char* kFiles[] = {"excitation.wav",
                        "left-raw.wav",
                        "left-complete-deconvolved.csv",
                        "left-linear-ir.csv",
                        "left-frequency-response.csv",
                        "right-raw.wav",
                        "right-complete-deconvolved.csv",
                        "right-linear-ir.csv",
                        "right-frequency-response.csv",
                        "metadata.json"};

// Compares bit patterns, which keeps 0.0 and -0.0 apart. The size check must come first and must
// be an ASSERT, since `memcmp` would otherwise read past the end of the shorter vector. A failed
// ASSERT leaves this helper but not the calling test.
void expectSameBits(const std::vector<float>& a, const std::vector<float>& b) {
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(float)), 0);
}

// Covers the stored measurement values. The label is left out because the loader fills it from the
// metadata, so it differs from the fixture's.
void expectSameChannel(const ChannelMeasurement& a, const ChannelMeasurement& b) {
    expectSameBits(a.raw_recording, b.raw_recording);
    EXPECT_EQ(a.complete_deconvolution, b.complete_deconvolution);
    EXPECT_EQ(a.linear_ir, b.linear_ir);
    EXPECT_EQ(a.response.frequency_hz, b.response.frequency_hz);
    EXPECT_EQ(a.response.complex_response, b.response.complex_response);
    EXPECT_EQ(a.response.magnitude_db, b.response.magnitude_db);
}

// A take whose five artifacts live in the folder written by the measurement writer.
CaptureRecord recordFor(const std::string& folder, const MeasurementSession& m) {
    // Paths are relative to the project root, the form in which `bindCaptureArtifacts` gets them
    // together with that root.
    CaptureRecord r;
    r.capture_id = "take-1";
    r.artifacts.excitation = folder + "/excitation.wav";
    r.artifacts.raw_recording = folder + "/left-raw.wav";
    r.artifacts.complete_deconvolution = folder + "/left-complete-deconvolved.csv";
    r.artifacts.linear_ir = folder + "/left-linear-ir.csv";
    r.artifacts.canonical_frequency_response = folder + "/left-frequency-response.csv";
    CaptureProvenance p;
    // The response digest is taken from the session in memory, not from the written file. Binding
    // can therefore succeed only while the response file holds exactly `captureResponseBytes`. The
    // artifact digests stay empty until the first binding fills them.
    p.responseSha256 = sha256(captureResponseBytes(m.left.response));
    r.provenance = p;
    return r;
}

TEST(MeasurementFolder, WrittenFolderReadsBackValueForValueAndBindsItsDigests) {
    TempFolder project;
    const MeasurementSession m = makeSession();
    // Neither `captures` nor `take-1` exists yet, so the save has to create the whole path.
    const fs::path folder = project.path() / "captures/take-1";
    Persistence::save(m, folder);
    for (const char* name : kFiles) EXPECT_TRUE(fs::is_regular_file(folder / name)) << name;

    const MeasurementSession back = Persistence::loadStored(folder);
    EXPECT_EQ(back.input_device, m.input_device);
    EXPECT_EQ(back.output_device, m.output_device);
    // Pointers to members let one loop compare the plain string fields. A new string field of the
    // session is not covered until it is added to this list.
    for (auto member : {&MeasurementSession::left_input_channel_id, &MeasurementSession::right_input_channel_id,
                        &MeasurementSession::left_output_channel_id, &MeasurementSession::right_output_channel_id,
                        &MeasurementSession::left_qmx_id, &MeasurementSession::right_qmx_id,
                        &MeasurementSession::acquisition_mapping, &MeasurementSession::device_error_message,
                        &MeasurementSession::timestamp_utc, &MeasurementSession::application_version,
                        &MeasurementSession::plug_hardware_revision, &MeasurementSession::processing_version})
        EXPECT_EQ(back.*member, m.*member);
    EXPECT_TRUE(sameSweep(back.sweep, m.sweep));
    expectSameBits(back.excitation, m.excitation);
    expectSameChannel(back.left, m.left);
    expectSameChannel(back.right, m.right);
    // The fixture sets no labels; the loader takes them from the output channel ids.
    EXPECT_EQ(back.left.label, "out-L");
    EXPECT_EQ(back.right.label, "out-R");
    EXPECT_EQ(back.left.qc.message, "");
    // The recording reaches about 0.3, yet the peak reads back as 0. `loadStored` restores what
    // the files hold and does not measure the samples again.
    EXPECT_EQ(back.left.raw_peak, 0.0);

    // The alignment is the one derived afresh at save time, restored as valid.
    const RelativeLevelNormalization derived =
        RelativeLevelNormalizer::derive(m.left.response, m.right.response, RelativeLevelConfig{});
    // Stops the test if the fresh derivation fails, because the comparisons below would then say
    // nothing. The two curves share the same 3 dB ripple and lie 4.5 dB apart (-3.0 against 1.5),
    // which gives the alignment a real difference to store.
    ASSERT_TRUE(derived.valid);
    EXPECT_TRUE(back.normalization.valid);
    EXPECT_EQ(back.normalization.left_reference_db, derived.left_reference_db);
    EXPECT_EQ(back.normalization.common_offset_db, derived.common_offset_db);
    EXPECT_EQ(back.normalization.left_minus_right_db, derived.left_minus_right_db);
    EXPECT_EQ(back.normalization.left_magnitude_db, derived.left_magnitude_db);
    EXPECT_EQ(back.normalization.right_magnitude_db, derived.right_magnitude_db);

    // The through-a-reader path gives the same session.
    const FilesystemEvidenceReader reader(project.path());
    const MeasurementSession viaReader = Persistence::loadStored(reader, "captures/take-1");
    expectSameChannel(viaReader.left, m.left);
    EXPECT_EQ(viaReader.input_device, m.input_device);

    // The response file is exactly the response CSV, so the digest binds.
    EXPECT_EQ(readBytes(folder / "left-frequency-response.csv"), captureResponseBytes(m.left.response));
    CaptureRecord record = recordFor("captures/take-1", m);
    // With false the call records a digest for each of the five artifacts; with true, as below, it
    // compares the files against the recorded digests.
    bindCaptureArtifacts(project.path(), record, false);
    // An empty map would let the loop below pass without checking anything, so the count is
    // asserted first.
    ASSERT_EQ(record.provenance->artifactSha256.size(), 5u);
    for (const auto& [path, digest] : record.provenance->artifactSha256)
        EXPECT_EQ(digest, sha256(readBytes(project.path() / path))) << path;
    EXPECT_NO_THROW(bindCaptureArtifacts(project.path(), record, true));

    // One byte of one file changed: verification names that file and refuses it.
    const fs::path changed = folder / "left-linear-ir.csv";
    std::string bytes = readBytes(changed);
    // Picks a digit that is sure to differ from the present one and keeps the file length, so a
    // check of file sizes could not notice the change.
    bytes[0] = bytes[0] == '1' ? '2' : '1';
    writeBytes(changed, bytes);
    // Copy for the check after the refusal: a failed verification must leave the recorded digests
    // as they were and not adopt those of the changed file.
    const auto before = record;
    try {
        bindCaptureArtifacts(project.path(), record, true);
        FAIL() << "a changed artifact must be refused";
    } catch (const ArtifactChecksumError& e) {
        EXPECT_STREQ(e.what(), "immutable-artifact-checksum-mismatch");
        // The reported path is the relative one from the record, not the absolute path on disk.
        EXPECT_EQ(e.path(), "captures/take-1/left-linear-ir.csv");
    }
    EXPECT_EQ(record.provenance->artifactSha256, before.provenance->artifactSha256);
}

TEST(MeasurementFolder, MetadataHasItsFixedLinesAndEscapesRoundTrip) {
    TempFolder project;
    MeasurementSession m = makeSession();
    // A value that looks like members of its own must stay one value.
    m.input_device = "mic\", \"sample_rate\": 1, \"format_version\": 9, \"x\": \"";
    Persistence::save(m, project.path());
    const std::string text = readBytes(project.path() / "metadata.json");
    // The line count is part of the format. The input device contains quotes and commas that look
    // like further members, but no line break, so it adds no line.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 31);
    // Searching backwards from position 0 can match only at the start of the text, so this is a
    // prefix test.
    EXPECT_EQ(text.rfind("{\n  \"format_version\": 2,\n  \"application_version\": \"1.2.3\",\n", 0), 0u);
    // The session holds two backslashes before `share`; each is doubled in the file, giving four,
    // and each quote gains one backslash.
    EXPECT_NE(text.find("  \"output_device\": \"Out \\\"quoted\\\" \\\\\\\\share\",\n"), std::string::npos);
    // 0.1 is written with 17 significant digits, enough to bring back the identical double.
    EXPECT_NE(text.find("  \"post_roll_seconds\": 0.10000000000000001,\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 3), "\n}\n");

    const MeasurementSession back = Persistence::loadStored(project.path());
    EXPECT_EQ(back.input_device, m.input_device);
    // The text `"sample_rate": 1` sits inside the device name. Getting 48000 shows that the
    // scanner does not look for keys inside string values.
    EXPECT_EQ(back.sweep.sample_rate, 48000);
}

TEST(MeasurementFolder, WavFilesHaveTheFixedFloatLayout) {
    TempFolder folder;
    MeasurementSession m = makeSession();
    m.right = ChannelMeasurement{};  // a take folder whose other ear is empty
    Persistence::save(m, folder.path());
    const std::string wav = readBytes(folder.path() / "excitation.wav");
    // A 44-byte header and four bytes per sample: 3000 samples give 12044 bytes. The ASSERT also
    // keeps the fixed offsets read below inside the string.
    ASSERT_EQ(wav.size(), 44u + 4u * m.excitation.size());
    // Reads a little-endian 32-bit number by starting at its highest byte. The bytes 80 BB 00 00
    // give 0x0000BB80, which is 48000.
    auto u32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(wav[at + std::size_t(i)]);
        return v;
    };
    EXPECT_EQ(wav.substr(0, 4), "RIFF");
    // The RIFF size leaves out its own first eight bytes: 12044 - 8 = 12036.
    EXPECT_EQ(u32(4), 4u * m.excitation.size() + 36u);
    EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(u32(16), 16u);
    // Two 16-bit fields read as one number: format tag 3 (IEEE float) in the low half and one
    // channel in the high half.
    EXPECT_EQ(u32(20), 3u | (1u << 16));
    EXPECT_EQ(u32(24), 48000u);
    // Bytes per second: 48000 frames of 4 bytes. The next field again packs two values, a block
    // size of 4 and 32 bits per sample.
    EXPECT_EQ(u32(28), 192000u);
    EXPECT_EQ(u32(32), 4u | (32u << 16));
    EXPECT_EQ(wav.substr(36, 4), "data");
    EXPECT_EQ(u32(40), 4u * m.excitation.size());

    // An empty ear still gets its files: a WAV of header alone, an empty number list and a
    // response CSV with just its column line.
    EXPECT_EQ(fs::file_size(folder.path() / "right-raw.wav"), 44u);
    EXPECT_EQ(fs::file_size(folder.path() / "right-linear-ir.csv"), 0u);
    EXPECT_EQ(readBytes(folder.path() / "right-frequency-response.csv"), "frequency_hz,real,imaginary,magnitude_db\n");

    // Loading the full session insists on audio in both ears. Loading one capture tolerates the
    // empty other ear, and with true as the last argument it accepts an empty recording on the
    // chosen side as well.
    EXPECT_EQ(refusal([&] { Persistence::loadStored(folder.path()); }), "WAV contains no audio");
    const MeasurementSession left = Persistence::loadStoredCapture(folder.path(), "left", false);
    expectSameChannel(left.left, m.left);
    EXPECT_TRUE(left.right.raw_recording.empty());
    EXPECT_EQ(left.right.label, "out-R");
    EXPECT_FALSE(left.normalization.valid);  // the ears' responses differ in length
    const MeasurementSession both = Persistence::loadStoredCapture(folder.path(), "right", true);
    EXPECT_TRUE(both.right.raw_recording.empty());
}

// The folder does not exist, so getting the side message rather than a file error proves that the
// side is checked first. "Left" shows that the comparison respects case. For the reader overload,
// a checkpoint count of 0 shows the same.
TEST(MeasurementFolder, RefusesAnInvalidSideBeforeReadingAnything) {
    for (const char* side : {"Left", "", "both"}) {
        EXPECT_EQ(refusal([&] { Persistence::loadStoredCapture("/nonexistent/velmora", side, false); }),
                  "Invalid capture side");
        MemoryReader reader;
        EXPECT_EQ(refusal([&] { Persistence::loadStoredCapture(reader, "captures/x", side, true); }),
                  "Invalid capture side");
        EXPECT_EQ(reader.checkpoints, 0);
    }
}

TEST(MeasurementFolder, ResponseOfUnequalListsIsRefusedBeforeAnyFileIsWritten) {
    TempFolder folder;
    MeasurementSession m = makeSession();
    // Leaves 4095 complex values against 4096 frequencies. The writer has to notice this before it
    // creates the excitation file, or a partial folder would remain.
    m.left.response.complex_response.pop_back();
    EXPECT_EQ(refusal([&] { Persistence::save(m, folder.path()); }), "fr-dimensions-invalid");
    EXPECT_TRUE(fs::is_empty(folder.path()));
}

// ---- metadata scanner --------------------------------------------------------

std::string metadataWith(const std::string& replaceKey, const std::string& replacement) {
    // Starts from valid metadata and swaps one whole line, so a case differs from a good file in a
    // single member. An empty key returns the text unchanged.
    std::string text = measurementMetadataText(makeSession(), RelativeLevelNormalization{});
    if (!replaceKey.empty()) {
        // The key has to be present: if it is not found, `replace` gets an invalid position and
        // throws.
        const auto at = text.find("  \"" + replaceKey + "\"");
        const auto end = text.find('\n', at);
        // The line break stays in place, so the replacement brings its own indentation and
        // trailing comma but no newline.
        text.replace(at, end - at, replacement);
    }
    return text;
}

// Builds a folder in memory in which the metadata is the one variable part; the other nine files
// are valid and small. The WAV headers say 48000 whatever rate the metadata gives, and the 44100
// case below still loads.
MeasurementSession loadMetadata(const std::string& metadata) {
    MemoryReader reader;
    const MeasurementSession m = makeSession();
    reader.files["t/metadata.json"] = metadata;
    reader.files["t/excitation.wav"] = wavBytes(m.excitation, 48000);
    for (const std::string side : {"left", "right"}) {
        const ChannelMeasurement& c = side == "left" ? m.left : m.right;
        reader.files["t/" + side + "-raw.wav"] = wavBytes(c.raw_recording, 48000);
        reader.files["t/" + side + "-complete-deconvolved.csv"] = "1\n2\n";
        reader.files["t/" + side + "-linear-ir.csv"] = "3\n";
        reader.files["t/" + side + "-frequency-response.csv"] = captureResponseBytes(c.response);
    }
    return Persistence::loadStored(reader, "t");
}

TEST(MetadataScanner, ToleratesLayoutAndReportsMissingFields) {
    // Other order, indentation, extra members, CR LF line ends, a repeated key.
    const std::string relaxed =
        "{\r\n\"extra\": [1, 2],\r\n    \"output_device\" :\t\"o\",\r\n\"input_device\":\"i\", \"input_device\": \"late\",\r\n"
        "\"timestamp_utc\": \"t\", \"processing_version\": \"p\", \"application_version\": \"a\",\r\n"
        "\"sample_rate\": 44100, \"start_hz\": 20, \"end_hz\": 20000, \"duration_seconds\": 3,\r\n"
        "\"peak_dbfs\": -12, \"pre_roll_seconds\": 0.5, \"post_roll_seconds\": 1, \"format_version\": 1}\r\n";
    const MeasurementSession m = loadMetadata(relaxed);
    // The first of two equal keys wins; "late" is ignored.
    EXPECT_EQ(m.input_device, "i");
    EXPECT_EQ(m.output_device, "o");
    EXPECT_EQ(m.sweep.sample_rate, 44100);
    EXPECT_EQ(m.acquisition_mapping, "legacy/unspecified");  // format 1 default
    // With no channel ids in the metadata, the labels fall back to the names of the sides.
    EXPECT_EQ(m.left.label, "left");
    EXPECT_EQ(m.right.label, "right");
    EXPECT_EQ(m.plug_hardware_revision, "unspecified");
    EXPECT_EQ(m.left.complete_deconvolution, (std::vector<double>{1, 2}));
    EXPECT_FALSE(m.normalization.valid);  // never restored from format 1

    // Each row replaces one line; an empty error means that the load succeeds. A version of 2.9
    // counts as 2, so the number is cut and not rounded, since 3 is refused. A quoted number does
    // not satisfy a numeric field, nor a bare number a text field. A lone `e` gets as far as the
    // conversion, and the text of the `std::stod` exception comes through.
    const struct {
        std::string key;
        std::string line;
        std::string error;
    } cases[] = {
        {"format_version", "  \"format_version\": 2.9,", ""},
        {"format_version", "  \"format_version\": 3,", "Unsupported measurement format"},
        {"format_version", "  \"format_version\": 0,", "Unsupported measurement format"},
        {"format_version", "  \"version\": 2,", "Missing metadata field: format_version"},
        {"sample_rate", "  \"sample_rate\": \"48000\",", "Missing metadata field: sample_rate"},
        {"input_device", "  \"input_device\": 5,", "Missing metadata field: input_device"},
        {"acquisition_mapping", "  \"unrelated\": 1,", ""},
        {"peak_dbfs", "  \"peak_dbfs\": e,", "stod"},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal([&] { loadMetadata(metadataWith(c.key, c.line)); }), c.error) << c.line;
    // In format 2 a missing mapping reads as empty text; the "legacy/unspecified" default belongs
    // to format 1.
    EXPECT_EQ(loadMetadata(metadataWith("acquisition_mapping", "  \"unrelated\": 1,")).acquisition_mapping, "");
}

// ---- WAV reader --------------------------------------------------------------

std::string chunk(const std::string& id, const std::string& body, std::uint32_t declared) {
    // The declared size is separate from the body so that a test can state a false length. It is
    // written lowest byte first: 8 becomes 08 00 00 00. RIFF wants a pad byte after an odd body
    // and none is added here, so bodies need an even length.
    std::string out = id;
    for (int i = 0; i < 4; ++i) out += static_cast<char>((declared >> (8 * i)) & 0xff);
    return out + body;
}
// The usual form, in which the declared size is the true one.
std::string chunk(const std::string& id, const std::string& body) {
    return chunk(id, body, static_cast<std::uint32_t>(body.size()));
}
// Gives the 16-byte fmt body, plus `extra` zero bytes for longer variants. Channels and bits are
// written as one byte and a zero, so they must stay below 256.
std::string fmtBody(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits, std::size_t extra = 0) {
    std::string b;
    b += static_cast<char>(tag & 0xff);
    b += static_cast<char>(tag >> 8);
    b += static_cast<char>(channels);
    b += '\0';
    // Ten zero bytes fill the sample rate (4), byte rate (4) and block size (2). The accepted case
    // below carries these zeros, so the reader does not depend on those fields.
    b += std::string(10, '\0');
    b += static_cast<char>(bits);
    b += '\0';
    return b + std::string(extra, '\0');
}
// The form name WAVE belongs to the RIFF body, so its four bytes count towards the declared size.
std::string riff(const std::string& chunks) { return chunk("RIFF", "WAVE" + chunks); }
// Copies the floats as they lie in memory, which matches the WAV byte order on a little-endian
// machine.
std::string floats(std::initializer_list<float> values) {
    std::string b(values.size() * 4, '\0');
    std::memcpy(b.data(), values.begin(), b.size());
    return b;
}

TEST(WavReader, AcceptsItsLayoutAndRefusesEverythingElseWithItsMessage) {
    const std::string samples = floats({0.5f, -0.25f});
    // The rows are valid except for one trait each. Data placed before fmt gets the format
    // message, because no format is known when the samples are met. Six bytes are not a whole
    // number of 4-byte samples. The last row declares 4000000000 bytes, a multiple of four, so it
    // passes the size rule and fails on the 8 bytes really there.
    const struct {
        const char* name;
        std::string bytes;
        std::string error;
    } cases[] = {
        {"list chunk and 18-byte fmt", riff(chunk("LIST", "abc ") + chunk("fmt ", fmtBody(3, 1, 32, 2)) + chunk("data", samples)), ""},
        {"pcm", riff(chunk("fmt ", fmtBody(1, 1, 32)) + chunk("data", samples)), "Expected mono 32-bit float WAV"},
        {"stereo", riff(chunk("fmt ", fmtBody(3, 2, 32)) + chunk("data", samples)), "Expected mono 32-bit float WAV"},
        {"data before fmt", riff(chunk("data", samples) + chunk("fmt ", fmtBody(3, 1, 32))), "Expected mono 32-bit float WAV"},
        {"odd size", riff(chunk("fmt ", fmtBody(3, 1, 32)) + chunk("data", std::string(6, '\0'))), "Invalid WAV data size"},
        {"no data", riff(chunk("fmt ", fmtBody(3, 1, 32))), "WAV contains no audio"},
        {"not wave", chunk("RIFF", "WAVX"), "Invalid WAV"},
        {"too short", "RIFF", "Invalid WAV"},
        {"declared longer than file", riff(chunk("fmt ", fmtBody(3, 1, 32)) + chunk("data", samples, 4000000000u)),
         "WAV data is shorter than its header declares."},
    };
    for (const auto& c : cases) {
        std::vector<float> out;
        EXPECT_EQ(refusal([&] { out = wavSamples(c.bytes, false, nullptr); }), c.error) << c.name;
        if (c.error.empty()) {
            EXPECT_EQ(out, (std::vector<float>{0.5f, -0.25f})) << c.name;
        }
    }
    // A data chunk of length zero is refused or accepted according to the second argument; the
    // loader needs the accepting form for an empty ear.
    EXPECT_EQ(refusal([] { wavSamples(wavBytes({}, 48000), false, nullptr); }), "WAV contains no audio");
    EXPECT_TRUE(wavSamples(wavBytes({}, 48000), true, nullptr).empty());
}

TEST(WavReader, StrictReaderBudgetIsCheckedBeforeAllocation) {
    const MemoryReader strict(true);
    const MemoryReader lenient(false);
    // The RIFF size is fixed here, before a data chunk is appended, so it covers just WAVE and the
    // fmt chunk. The reader still takes the data that follows, which means it does not limit
    // itself to that size.
    const std::string header = riff(chunk("fmt ", fmtBody(3, 1, 32)));
    // 67108864 bytes are 64 MiB. The chunk declares four more but has no body, so the strict
    // reader's refusal must come from the declared number alone, while the lenient reader goes on
    // to find the data missing.
    const std::string over = header + chunk("data", "", 67108864u + 4u);
    EXPECT_EQ(refusal([&] { wavSamples(over, false, &strict); }), "WAV data exceeds sealed reader budget");
    EXPECT_EQ(refusal([&] { wavSamples(over, false, &lenient); }), "WAV data is shorter than its header declares.");
    // The budget includes its limit: exactly 64 MiB, or 16777216 floats of 4 bytes, still loads.
    const std::string exact = header + chunk("data", std::string(67108864u, '\0'));
    EXPECT_EQ(wavSamples(exact, false, &strict).size(), 16777216u);
}

TEST(VectorAndResponseFiles, ReadLeniently) {
    TempFolder folder;
    const MeasurementSession m = makeSession();
    Persistence::save(m, folder.path());
    // The number list ends at the first field that is no number, so the 4 after it is lost. The
    // response file below behaves differently: a bad row is skipped and reading goes on.
    writeBytes(folder.path() / "left-complete-deconvolved.csv", "1.5\n-2\nnot-a-number\n4\n");
    writeBytes(folder.path() / "left-frequency-response.csv",
               "anything\n20,1,0,3\n\n30,1,2\n40,1,1,5,text\nx,1,1,1\n50,2,2,6\n");
    const MeasurementSession back = Persistence::loadStoredCapture(folder.path(), "left", false);
    EXPECT_EQ(back.left.complete_deconvolution, (std::vector<double>{1.5, -2}));
    // The first line is dropped whatever it says. The empty row, the row of three fields and the
    // row starting with x are skipped, and a fifth field is ignored, which leaves 20, 40 and 50.
    EXPECT_EQ(back.left.response.frequency_hz, (std::vector<double>{20, 40, 50}));
    EXPECT_EQ(back.left.response.magnitude_db, (std::vector<double>{3, 5, 6}));
    EXPECT_EQ(back.left.response.complex_response[2], std::complex<double>(2, 2));
}

// The value files hold one number per line; every field is read the way the stream
// extraction of a double in the classic locale reads it: whitespace skipped, then the
// longest run of sign, digits, one point and one exponent with its sign; the list ends
// at the first run that is not a whole number or is too large for a double, and a
// number too small for one is zero. Expected values are the compiler's own conversions.
TEST(VectorFiles, ReadEveryFieldLikeClassicStreamExtractionBitForBit) {
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<double> values;  // all that is read, up to where reading ends
    };
    // Moves the decimal point far beyond the range of a double, so digits and exponent must be
    // weighed together. A 1 with 500 zeros and e-100 is 1e400 and overflows; 0. with 500 zeros, 1
    // and e100 is 1e-401 and becomes zero; the same with e510 is 1e9.
    const std::string zeros500(500, '0');
    // Overflow ends the list, while underflow yields a zero that keeps its sign and lets reading
    // go on. Strings with an embedded NUL pass their length explicitly, as the literal would
    // otherwise stop there. 9007199254740993 is 2^53 + 1, halfway between two doubles, and rounds
    // to the even one, ...992; with a tiny fraction behind it the value lies above the middle and
    // must become ...994. A reader that dropped late digits or rounded twice would miss this.
    const Case cases[] = {
        {"one per line", "1.5\n-2\n0.1\n", {1.5, -2, 0.1}},
        {"CRLF line ends", "1.5\r\n-2\r\n", {1.5, -2}},
        {"no last line end", "1\n7", {1, 7}},
        {"nothing", "", {}},
        {"empty lines", "\n1\n\n\n2\n\n", {1, 2}},
        {"spaces, tabs, vertical tabs and form feeds", "  1\t\n\t 2  \v3\f4 \r", {1, 2, 3, 4}},
        {"leading plus", "+1.5\n+.25\n+0\n", {1.5, 0.25, 0}},
        {"point forms", ".5\n5.\n-.5\n00.50\n", {0.5, 5, -0.5, 0.5}},
        {"exponent forms", "1e3 1E3 1e+3 1e-3 -1.5E-2 .5e1 5.e1 1e0003", {1e3, 1e3, 1e3, 1e-3, -1.5e-2, 5, 50, 1e3}},
        {"exponent without digits", "2\n1e\n3", {2}},
        {"exponent sign without digits", "2\n1e+\n3", {2}},
        {"second exponent starts a field that is no number", "1e5e6\n3", {1e5}},
        {"second point starts a new number", "1.5.25\n", {1.5, 0.25}},
        {"sign inside starts a new number", "1-2\n1e5-3+4", {1, -2, 1e5, -3, 4}},
        {"point after the exponent starts a new number", "1e5.5", {1e5, 0.5}},
        {"lone sign", "4\n+\n1", {4}},
        {"lone minus", "-\n1", {}},
        {"lone point", ".\n1", {}},
        {"point and exponent without digits", "-.e1\n1", {}},
        {"two signs", "+-1\n2", {}},
        {"comma ends the list", "1,2\n3\n", {1}},
        {"empty field between commas", ",1", {}},
        {"trailing letters end the list", "1.5abc\n2", {1.5}},
        {"nan", "1\nnan\n2", {1}},
        {"NAN", "NAN", {}},
        {"inf", "1\ninf\n2", {1}},
        {"minus infinity", "-infinity\n2", {}},
        {"hexadecimal reads its zero and ends", "0x1p3\n5", {0}},
        {"hexadecimal without zero", "x10", {}},
        {"embedded NUL ends the list", std::string("1\0 2\n3", 6), {1}},
        {"NUL after a line end", std::string("1\n\0\n2", 5), {1}},
        {"no-break space ends the list", "1\xc2\xa0\n2", {1}},
        {"negative zero", "-0\n-0.0e5\n-000", {-0.0, -0.0, -0.0}},
        {"zero with any exponent", "0e999999999999\n0e-99999999999999999999\n-0e400", {0.0, 0.0, -0.0}},
        {"largest double", "1.7976931348623157e308", {0x1.fffffffffffffp+1023}},
        {"just below the overflow rounding edge", "1.7976931348623158e308", {0x1.fffffffffffffp+1023}},
        {"just above the overflow rounding edge", "1\n1.797693134862315808e308\n2", {1}},
        {"overflow", "1\n1e309\n2", {1}},
        {"negative overflow", "1\n-1e309\n2", {1}},
        {"overflow with a negative exponent", "1" + zeros500 + "e-100\n2", {}},
        {"huge exponent", "1e99999999999999999999\n2", {}},
        {"smallest normal", "2.2250738585072014e-308", {0x1p-1022}},
        {"subnormals", "1e-310\n4.9e-324\n2.4703282292062328e-324\n-4.9e-324",
         {1e-310, 0x1p-1074, 0x1p-1074, -0x1p-1074}},
        {"underflow to zero", "1e-400\n-1e-400\n2.4703282292062327e-324\n5",
         {0.0, -0.0, 0.0, 5}},
        {"underflow with a huge exponent", "1e-99999999999999999999\n-2e-99999999999999999999",
         {0.0, -0.0}},
        {"underflow with a positive exponent", "0." + zeros500 + "1e100\n3", {0.0, 3}},
        {"many digits are rounded once", "0.1000000000000000055511151231257827021181583404541015625\n"
                                         "9007199254740993\n9007199254740993.000000000000000000001",
         {0.1, 9007199254740992.0, 9007199254740994.0}},
        {"long run of zeros then a digit", "0." + zeros500 + "1e510", {1e9}},
    };
    // Comparing doubles with == would treat 0.0 and -0.0 as equal, so the bit patterns are
    // compared instead.
    const auto bits = [](const std::vector<double>& values) {
        std::vector<std::uint64_t> out;
        for (double v : values) out.push_back(std::bit_cast<std::uint64_t>(v));
        return out;
    };
    TempFolder folder;
    Persistence::save(makeSession(), folder.path());
    // Without response rows, the repeated loads below do not parse 4096 lines for every case.
    writeBytes(folder.path() / "left-frequency-response.csv", "header only\n");
    // Both number files get the same bytes, so the two lists are held to the same reading rules.
    for (const auto& c : cases) {
        writeBytes(folder.path() / "left-complete-deconvolved.csv", c.bytes);
        writeBytes(folder.path() / "left-linear-ir.csv", c.bytes);
        const MeasurementSession back = Persistence::loadStoredCapture(folder.path(), "left", false);
        EXPECT_EQ(bits(back.left.complete_deconvolution), bits(c.values)) << c.name;
        EXPECT_EQ(bits(back.left.linear_ir), bits(c.values)) << c.name;
    }
}

TEST(MeasurementFolder, ReadsThroughAReaderWithCheckpointsAndCancellation) {
    TempFolder project;
    const MeasurementSession m = makeSession();
    Persistence::save(m, project.path() / "captures/t");
    MemoryReader reader;
    for (const char* name : kFiles) reader.files[std::string("captures/t/") + name] = readBytes(project.path() / "captures/t" / name);
    const MeasurementSession back = Persistence::loadStored(reader, "captures/t");
    expectSameChannel(back.right, m.right);
    // One response alone has 4096 rows, so a count above that cannot come from checks made once
    // per file.
    EXPECT_GT(reader.checkpoints, 4096);  // every response line is a cancellation point

    // The earlier load has already driven the count past 100, so it is set back to make the limit
    // apply to the next load. That load then stops partway, and the exception must reach the
    // caller.
    reader.checkpoints = 0;
    reader.cancelAfter = 100;
    EXPECT_THROW(Persistence::loadStored(reader, "captures/t"), ReviewCancelled);
}

// ---- disk faults ---------------------------------------------------------------

// Runs an action in a child process and returns its exception text ("" when none).
std::string inChild(const std::function<void()>& setup, const std::function<void()>& action) {
    // The action runs in a fork because `setup` changes limits or the user id of its process,
    // which the test process could not undo. The refusal text comes back through a pipe.
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return "pipe failed";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipeFds[0]);
        // From here the child works on its own copy of the test's memory. It leaves through
        // `_exit`, so no destructor runs and the parent's temporary folder is not deleted by the
        // child.
        setup();
        const std::string error = refusal(action);
        (void)!::write(pipeFds[1], error.data(), error.size());
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    // The parent has closed its copy of the write end; otherwise the loop below would wait for an
    // end of file that could not come.
    std::string out;
    char buffer[512];
    // The pipe is emptied before waiting for the child, so a text longer than the pipe can hold
    // does not block both processes.
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) out.append(buffer, std::size_t(n));
    ::close(pipeFds[0]);
    // `waitpid` collects the ended child. Its status is not examined; the result is the text
    // alone.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return out;
}

TEST(MeasurementFolderDiskFaults, FullDiskIsAnErrorAndLeavesNoTruncatedFile) {
    TempFolder base;
    const MeasurementSession m = makeSession();
    // `disk` must exist as the mount point, while `take` is left for the save to create inside it.
    const fs::path folder = base.path() / "disk/take";
    fs::create_directories(base.path() / "disk");
    // A small disk of the test's own where one can be made; otherwise the
    // file-size limit of a child process stands in for a full disk.
    std::optional<std::string> fault = test::inPrivateMount(base.path() / "disk", {.size = "96k"}, [&] {
        // The excitation takes 12044 bytes and fits. A response of 4096 rows would have to stay
        // within 24 bytes per row to fit in 96 KiB, and a row holds four numbers, so the space
        // runs out among the value files.
        const std::string error = refusal([&] { Persistence::save(m, folder); });
        // "Cannot write " is 13 characters long, so the path starts at index 13 and runs to the
        // colon that introduces the reason.
        const fs::path failed = error.substr(13, error.find(": ") - 13);
        // What the child saw of the folder, since its mount ends with it.
        return error + "|" + std::to_string(fs::exists(failed)) + std::to_string(fs::exists(folder / "metadata.json")) +
               "|" + (readBytes(folder / "excitation.wav") == wavBytes(m.excitation, 48000) ? "whole" : "not whole");
    });
    std::string error;
    if (fault) {
        error = fault->substr(0, fault->find('|'));
        // The two zeros mean that neither the file that failed nor metadata.json exists. Without
        // metadata, an interrupted save cannot be loaded as a finished one, so the metadata must
        // not be written before the value files.
        EXPECT_EQ(fault->substr(fault->find('|')), "|00|whole") << *fault;
    } else {
        error = inChild(
            [] {
                // By default SIGXFSZ ends the process when a file passes its size limit. Ignoring
                // it makes the write fail with an error that the save can report.
                std::signal(SIGXFSZ, SIG_IGN);
                // Unlike the small disk, this limit counts for each file by itself, so it takes a
                // single file above 96 KiB, such as a response CSV, to trigger the failure.
                rlimit limit{96 * 1024, 96 * 1024};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            },
            [&] { Persistence::save(m, folder); });
        const fs::path failed = error.substr(13, error.find(": ") - 13);
        EXPECT_FALSE(fs::exists(failed)) << "a truncated file was left at " << failed;
        EXPECT_FALSE(fs::exists(folder / "metadata.json"));
        // What was written before the failure is complete.
        ASSERT_TRUE(fs::exists(folder / "excitation.wav"));
        EXPECT_EQ(readBytes(folder / "excitation.wav"), wavBytes(m.excitation, 48000));
    }
    // Shared by both paths: whichever way the fault was made, the message must name a failed
    // write.
    ASSERT_EQ(error.rfind("Cannot write ", 0), 0u) << error;
}

TEST(MeasurementFolderDiskFaults, ReadOnlyFolderReportsWhichFileCouldNotBeCreated) {
    TempFolder base;
    const MeasurementSession m = makeSession();
    const fs::path folder = base.path() / "ro";
    fs::create_directories(folder);
    // Checks for leftover files inside the mount, as its content cannot be seen from outside. The
    // extra text would spoil the exact comparison at the end.
    std::optional<std::string> fault = test::inPrivateMount(folder, {.size = "16k", .readOnly = true}, [&] {
        return refusal([&] { Persistence::save(m, folder); }) + (fs::is_empty(folder) ? "" : " and left files");
    });
    std::string error;
    if (fault) {
        error = *fault;
    } else {
        // Takes away write permission but leaves reading and entering for the owner and for
        // others. The owner bits count when the test runs as an ordinary user, the bits for others
        // once the child has changed its user id.
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        // Root is not bound by permission bits, so the child gives up that identity first. For an
        // ordinary user `setuid` fails, which does no harm, since the folder's mode already blocks
        // writing.
        error = inChild([] { (void)!::setuid(65534); }, [&] { Persistence::save(m, folder); });
    }
    // The excitation is the first file to be created, so it is the one named, and nothing may have
    // been written before it.
    EXPECT_EQ(error, "Cannot create " + (folder / "excitation.wav").string());
    EXPECT_TRUE(fs::is_empty(folder));
}

TEST(CheckedWrite, NeverReplacesWhenAskedForANewFile) {
    TempFolder folder;
    writeBytes(folder.path() / "x", "first");
    // The third argument is the error text used when the target already exists. Reading the file
    // again shows that the refusal left its first content untouched.
    EXPECT_EQ(refusal([&] { writeNewFileChecked(folder.path() / "x", "second", "exists"); }), "exists");
    EXPECT_EQ(readBytes(folder.path() / "x"), "first");
}

}  // namespace
}  // namespace velmora::core

namespace velmora::core {
namespace {

// Unlike `loadStored`, `load` may compute the results anew from the raw recordings. The stored
// processing version decides: a known one is processed again and restamped, an unknown one is
// returned as saved.
TEST(MeasurementFolder, LoadProcessesKnownVersionsAgainAndKeepsOthers) {
    TempFolder folder;
    MeasurementSession m = makeSession();
    // Replaces the fixture's altered sweep and its plain sine excitation, because real processing
    // needs an excitation that matches the sweep description.
    m.sweep = SweepSpec{};
    m.excitation = generateEss(m.sweep);
    for (ChannelMeasurement* c : {&m.left, &m.right}) {
        // Imitates a recording of a perfect system at half amplitude, about -6 dB: half a second
        // of silence at 48000 samples per second, the scaled sweep, then one second of silence for
        // the tail.
        c->raw_recording.assign(24000, 0.0f);
        for (float x : m.excitation) c->raw_recording.push_back(0.5f * x);
        c->raw_recording.resize(c->raw_recording.size() + 48000, 0.0f);
    }
    // An older version that the loader knows, so the results must be derived again and carry the
    // newer name.
    m.processing_version = "ess-band-limited-v2";
    Persistence::save(m, folder.path());
    const MeasurementSession processed = Persistence::load(folder.path());
    EXPECT_EQ(processed.processing_version, "ess-harmonic-isolation-v4");
    EXPECT_EQ(processed.left.qc.message, "");
    EXPECT_TRUE(isCanonicalLogFrequencyGrid(processed.left.response.frequency_hz));
    // The saved response was three invented numbers, so a different one proves that it was
    // recomputed from the recording.
    EXPECT_NE(processed.left.linear_ir, m.left.linear_ir);
    EXPECT_EQ(processed.left.label, "out-L");
    EXPECT_TRUE(processed.normalization.valid);

    // Results from a version that the loader does not know must come back exactly as stored,
    // including the invented impulse response, and keep their version name.
    m.processing_version = "lab-special";
    const fs::path other = folder.path() / "lab-special";
    Persistence::save(m, other);
    const MeasurementSession kept = Persistence::load(other);
    EXPECT_EQ(kept.processing_version, "lab-special");
    EXPECT_EQ(kept.left.linear_ir, m.left.linear_ir);
    EXPECT_EQ(kept.left.response.magnitude_db, m.left.response.magnitude_db);
}

}  // namespace
}  // namespace velmora::core
