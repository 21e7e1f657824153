// "qmx-calibration.json" on disk: the exact bytes written, a tricky text that
// comes back byte for byte, and outside input refused before it reaches the
// JSON parser. Each test writes into its own scratch folder.
#include <gtest/gtest.h>

#include "app/qmx/QmxCalibrationDocument.h"
#include "core/evidence/Sha256.h"

#include <string>

namespace {

using velmora::app::QmxCalibrationDocument;

// Members are built in declaration order, so temporary has picked an unused path before folder
// takes it and the constructor makes it a directory. The destructor body runs before temporary is
// destroyed, while the path is still held.
struct ScratchFolder {
    juce::TemporaryFile temporary;
    juce::File folder = temporary.getFile();
    ScratchFolder() { folder.createDirectory(); }
    ~ScratchFolder() { folder.deleteRecursively(); }
};

// The rows mix a tab and a space as separators and the last one ends in a blank, so a save or load
// that tidied the text would fail the comparisons.
const std::string leftText = "* Product ID: 0417\r\n* Channel: L\r\n20\t1.5\r\n20000 -2 \r\n";

std::string fileBytes(const juce::File& file)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData(bytes);
    return bytes.toString().toStdString();
}

void writeBytes(const juce::File& folder, const std::string& bytes)
{
    folder.getChildFile(QmxCalibrationDocument::fileName).replaceWithData(bytes.data(), bytes.size());
}

// "no error" means just that read returned; a folder without the document gives the same answer.
std::string readError(const juce::File& folder)
{
    try {
        QmxCalibrationDocument::read(folder);
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

} // namespace

TEST(QmxCalibrationDocument, WritesTheDocumentByteForByte)
{
    ScratchFolder scratch;
    QmxCalibrationDocument document;
    document.setup = 3;
    document.leftId = "0417";
    document.left = velmora::core::MicrophoneCalibration::parse(leftText, "qmx_0417_L.txt");
    document.save(scratch.folder);

    // A \r\n is a real line end in the file, while \\r\\n is the escaped form inside the JSON
    // string. The digest is taken over leftText before escaping. The unset right side is written
    // as null with an empty right_id, and nothing follows the last brace.
    const std::string expected = "{\r\n"
                                 "  \"version\": 1,\r\n"
                                 "  \"setup\": 3,\r\n"
                                 "  \"left_id\": \"0417\",\r\n"
                                 "  \"right_id\": \"\",\r\n"
                                 "  \"left\": {\r\n"
                                 "    \"name\": \"qmx_0417_L.txt\",\r\n"
                                 "    \"text\": \"* Product ID: 0417\\r\\n* Channel: L\\r\\n20\\t1.5\\r\\n20000 -2 \\r\\n\",\r\n"
                                 "    \"sha256\": \""
                                 + velmora::core::sha256(leftText)
                                 + "\"\r\n"
                                   "  },\r\n"
                                   "  \"right\": null\r\n"
                                   "}";
    EXPECT_EQ(fileBytes(scratch.folder.getChildFile("qmx-calibration.json")), expected);
}

TEST(QmxCalibrationDocument, ReadsBackWhatItWroteWithQuotesTabsAndForeignLetters)
{
    ScratchFolder scratch;
    // Has both kinds of line end and none at its end, plus characters of two and four UTF-8 bytes.
    const std::string rightText = "; \"Quoted\" \\ back\tslash \xC3\xA9 \xF0\x9F\x8E\xA7\r\n# Product ID: 99\n20 0\n20000 0";
    QmxCalibrationDocument document;
    document.setup = 2;
    document.leftId = "abc";
    document.rightId = "99";
    document.left = velmora::core::MicrophoneCalibration::parse(leftText, "qmx_0417_L.txt");
    document.right = velmora::core::MicrophoneCalibration::parse(rightText, "Right \xC3\xA9.cal");
    document.save(scratch.folder);

    const auto back = QmxCalibrationDocument::read(scratch.folder);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->setup, 2);
    // The header in leftText says 0417, yet "abc" comes back: the stored ID is independent of the
    // calibration text.
    EXPECT_EQ(back->leftId, "abc");
    EXPECT_EQ(back->rightId, "99");
    ASSERT_TRUE(back->left && back->right);
    EXPECT_EQ(back->left->text, leftText);
    EXPECT_EQ(back->right->text, rightText);
    EXPECT_EQ(back->right->fileName, "Right \xC3\xA9.cal");
    EXPECT_EQ(back->right->productId, "99");
}

TEST(QmxCalibrationDocument, AFolderWithoutTheDocumentReadsAsAbsent)
{
    ScratchFolder scratch;
    EXPECT_FALSE(QmxCalibrationDocument::read(scratch.folder).has_value());
}

TEST(QmxCalibrationDocument, OversizedOrDeeplyNestedDocumentsNeverReachTheParser)
{
    ScratchFolder scratch;
    const std::string valid = "{\"version\": 1, \"setup\": 1, \"left_id\": \"\", \"right_id\": \"\"";
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    // The outer object is a level too: 256 arrays make 257 and are refused, 255 make 256 and pass.
    // In the string case a scan that took the escaped quote for the end of the string would count
    // 300 braces. For the sizes, the text before the filler adds 8 bytes and the closing quote and
    // brace 2, so subtracting 10 gives 8388608 bytes in total, or one more.
    const std::vector<Case> cases {
        {"257 levels of arrays", valid + ", \"x\": " + std::string(256, '[') + std::string(256, ']') + "}",
         "Invalid QMX calibration attachment."},
        {"256 levels in all", valid + ", \"x\": " + std::string(255, '[') + std::string(255, ']') + "}", "no error"},
        {"brackets inside a string do not count",
         valid + ", \"x\": \"" + std::string(300, '[') + "\\\"" + std::string(300, '{') + "\"}", "no error"},
        {"exactly 8 MiB", valid + ", \"x\": \"" + std::string(8 * 1024 * 1024 - valid.size() - 10, 'a') + "\"}",
         "no error"},
        {"one byte over 8 MiB", valid + ", \"x\": \"" + std::string(8 * 1024 * 1024 + 1 - valid.size() - 10, 'a') + "\"}",
         "Invalid QMX calibration attachment."},
    };
    for (const auto& c : cases) {
        writeBytes(scratch.folder, c.bytes);
        EXPECT_EQ(readError(scratch.folder), c.expected) << c.name;
    }
}
