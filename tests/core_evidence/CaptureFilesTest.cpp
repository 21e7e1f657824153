/*
 * Tests how project files are read, how numbers and responses are turned into text, and how line
 * ends are normalised. The file tests lay out a temporary project with links, folders or a pipe
 * and check the returned bytes or the error code. The text tests compare whole strings, because
 * captureResponseBytes writes its values in the form of evidenceNumber and any change of form
 * would change the digest of a response.
 */
#include "core/evidence/CaptureFiles.h"
#include "core/evidence/NumberText.h"
#include "core/review/EvidenceReader.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace velmora::core {
namespace {

using testing::TempFolder;
using testing::writeBytes;

// Returns the error text, or "read" on success, so that one table can hold both outcomes. A
// std::filesystem::filesystem_error is a runtime_error too, so a raw library error would show up
// here as a text that matches none of the codes.
std::string failureOf(const std::filesystem::path& root, const std::string& relative) {
    try {
        readCaptureFile(root, relative);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "read";
}

TEST(ReadCaptureFile, RefusesEveryPathThatCouldLeaveTheProject) {
    TempFolder project;
    TempFolder outside;
    writeBytes(project.path() / "captures/a/b.wav", "inside");
    writeBytes(project.path() / "captures/b.wav", "sibling");
    writeBytes(outside.path() / "secret.txt", "outside");
    // The end of a link decides its outcome: outside the project is an escape, a target that does
    // not exist is missing, and a regular file inside is read.
    std::filesystem::create_symlink(outside.path() / "secret.txt", project.path() / "captures/leak.wav");
    std::filesystem::create_symlink(project.path() / "captures/gone.wav", project.path() / "captures/dangling.wav");
    std::filesystem::create_symlink(project.path() / "captures/a/b.wav", project.path() / "captures/alias.wav");

    // "captures/a/../b.wav" is refused although it would lead to the existing captures/b.wav, so
    // ".." is judged by the path's text and not by where it ends. Folders share the escape code,
    // even the project root itself.
    const struct {
        std::string path;
        std::string outcome;
    } cases[] = {
        {"", "artifact-path-invalid"},
        {"/tmp/x.wav", "artifact-path-invalid"},
        {"C:/captures/a/b.wav", "artifact-path-invalid"},
        {"captures\\a\\b.wav", "artifact-path-invalid"},
        {"captures/a/../b.wav", "artifact-path-traversal"},
        {"captures/missing.wav", "artifact-missing"},
        {"captures/dangling.wav", "artifact-missing"},
        {"captures/leak.wav", "artifact-path-escape"},
        {"captures/a", "artifact-path-escape"},
        {".", "artifact-path-escape"},
        {"captures/a/b.wav", "read"},
        {"./captures/a/b.wav", "read"},
        {"captures/alias.wav", "read"},
    };
    for (const auto& c : cases) EXPECT_EQ(failureOf(project.path(), c.path), c.outcome) << c.path;
    EXPECT_EQ(readCaptureFile(project.path(), "./captures/a/b.wav"), "inside");
    EXPECT_EQ(readCaptureFile(project.path(), "captures/alias.wav"), "inside");
}

TEST(ReadCaptureFile, ReturnsRawBytesWithoutTranslation) {
    TempFolder project;
    // The length is passed because a plain C string would end at the NUL; the seven bytes are a,
    // CR, LF, b, NUL, c and CR.
    const std::string bytes("a\r\nb\0c\r", 7);
    writeBytes(project.path() / "f.csv", bytes);
    EXPECT_EQ(readCaptureFile(project.path(), "f.csv"), bytes);
}

TEST(ReadCaptureFile, PipeInsideTheProjectIsRefusedWithoutBlocking) {
    TempFolder project;
    // Opening a pipe for reading normally waits for a writer, so a reader that opened the file
    // before looking at its type would hang here.
    ASSERT_EQ(::mkfifo((project.path() / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(failureOf(project.path(), "pipe"), "artifact-path-escape");
}

TEST(FilesystemEvidenceReader, ReadsContainedAndAnswersOnlyForTheProfile) {
    TempFolder project;
    writeBytes(project.path() / "captures/t/x.csv", "x");
    const FilesystemEvidenceReader reader(project.path());
    // The resolver reports failures as a status for a reader that is not strict, and throws them
    // for a strict one.
    EXPECT_FALSE(reader.strict());
    EXPECT_NO_THROW(reader.checkpoint());
    EXPECT_NO_THROW(reader.fitCheckpoint());
    EXPECT_EQ(reader.read("captures/t/x.csv"), "x");
    EXPECT_THROW(reader.read("../x.csv"), std::runtime_error);

    EXPECT_FALSE(reader.exists("profile.json"));
    std::filesystem::create_directory(project.path() / "profile.json");
    EXPECT_TRUE(reader.exists("profile.json"));  // anything of that name counts
    try {
        // This file is present, yet the query throws instead of returning true.
        reader.exists("captures/t/x.csv");
        FAIL() << "presence of other files is not answered";
    } catch (const EvidenceDependencyError& e) {
        EXPECT_STREQ(e.what(), "Unsupported legacy presence query");
    }
    EXPECT_STREQ(ReviewCancelled().what(), "Review cancelled");
}

TEST(EvidenceNumber, WritesTheOneSeventeenDigitForm) {
    // Seventeen significant digits bring every finite double back exactly. That is why 0.1 shows
    // its binary error, while 0.5, which is exact in binary, stays short.
    EXPECT_EQ(evidenceNumber(20), "20");
    EXPECT_EQ(evidenceNumber(0.5), "0.5");
    EXPECT_EQ(evidenceNumber(0.1), "0.10000000000000001");
    EXPECT_EQ(evidenceNumber(0.00001), "1.0000000000000001e-05");
    EXPECT_EQ(evidenceNumber(-3.25), "-3.25");
    // The sign of zero is kept, so 0.0 and -0.0 give different text and therefore different
    // digests.
    EXPECT_EQ(evidenceNumber(-0.0), "-0");
    EXPECT_EQ(evidenceNumber(1e17), "1e+17");
    // Reads back values at the edges of the format: the next double after 1, a subnormal and the
    // largest finite one.
    for (double v : {std::nextafter(1.0, 2.0), 1e-310, -123456.78901234567, std::numeric_limits<double>::max()})
        EXPECT_EQ(std::strtod(evidenceNumber(v).c_str(), nullptr), v) << evidenceNumber(v);
}

TEST(CaptureResponseBytes, WritesHeaderAndOneRowPerBin) {
    FrequencyResponse empty;
    EXPECT_EQ(captureResponseBytes(empty), "frequency_hz,real,imaginary,magnitude_db\n");

    FrequencyResponse r;
    r.frequency_hz = {20, 0.1};
    r.complex_response = {{1, -0.0}, {0.5, 2}};
    r.magnitude_db = {-3.25, 1e-5};
    EXPECT_EQ(captureResponseBytes(r),
              "frequency_hz,real,imaginary,magnitude_db\n20,1,-0,-3.25\n0.10000000000000001,0.5,2,1.0000000000000001e-05\n");

    FrequencyResponse big;
    for (int i = 0; i < 4096; ++i) {
        big.frequency_hz.push_back(20 + i);
        big.complex_response.emplace_back(i, -i);
        big.magnitude_db.push_back(i * 0.25);
    }
    const std::string text = captureResponseBytes(big);
    // 4096 rows and the header, each closed by its own line feed, including the last row.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4097);
    EXPECT_EQ(text.find('\n'), 40u);  // 41-byte header including its line feed
    EXPECT_EQ(text.back(), '\n');
}

TEST(CaptureResponseBytes, RefusesListsOfUnequalLength) {
    FrequencyResponse r;
    r.frequency_hz = {20, 30};
    r.magnitude_db = {1, 2};
    r.complex_response = {{1, 0}};
    EXPECT_THROW(
        {
            try {
                captureResponseBytes(r);
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "fr-dimensions-invalid");
                // Rethrown so that EXPECT_THROW still sees the exception; the inner catch only
                // adds the check of its text.
                throw;
            }
        },
        std::runtime_error);
}

TEST(NormalizeResponseLineEnds, DropsOnlyCarriageReturnsBeforeLineFeeds) {
    // In CR CR LF only the second CR goes, which leaves a new CR LF pair, so the function makes a
    // single pass and running it again would change the text once more.
    EXPECT_EQ(normalizeResponseLineEnds("a\r\nb\rc\r\r\n\r"), "a\nb\rc\r\n\r");
}

}  // namespace
}  // namespace velmora::core
