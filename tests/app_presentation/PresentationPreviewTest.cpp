/*
 * Feeds CSV texts to loadCsvText and checks either the columns it returns or the message it
 * throws. Failing texts go through errorOf, which turns the exception into a string that a table
 * of cases can compare. Good texts are compared column by column with expected numbers, once for
 * unusual number forms and once for a long generated text. The tests share the header line but
 * build their own rows, so they can run in any order.
 */
#include "app/presentation/PresentationPreview.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace pp = velmora::app::presentationpreview;

namespace {

// Must match the header the reader demands letter for letter, because the good texts here and the
// row-level failure cases start with it.
const std::string header = "Frequency_Hz,Left_Measured_dB,Right_Measured_dB\n";

// Catches std::runtime_error alone, so an exception of an unrelated type escapes and fails the
// test. A text that loads gives "no error", which matches no expected message.
std::string errorOf(std::string_view text)
{
    try {
        pp::loadCsvText(text, "label");
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "no error";
}

// A text laid out like the embedded preview: 957 rows on a 1/96-octave grid
// from 20 Hz, four decimals, every line ended by a line feed.
std::string previewLikeText()
{
    std::string text = header;
    // The longest row, such as "19896.9742,-10.0000,-8.0000" with its line feed, needs under 30
    // characters, so snprintf never cuts one short.
    char row[96];
    for (int k = 0; k < 957; ++k) {
        // Each step multiplies the frequency by 2^(1/96), so row 96 is exactly 40 Hz and the last,
        // row 956, is about 19897 Hz. Neighbouring rows differ by at least 0.14 Hz, so rounding to
        // four decimals keeps them strictly ascending.
        const double f = 20 * std::pow(2.0, k / 96.0);
        std::snprintf(row, sizeof row, "%.4f,%.4f,%.4f\n", f, std::sin(k / 50.0) * 10, std::cos(k / 70.0) * 8);
        text += row;
    }
    return text;
}

}  // namespace

TEST(PresentationPreviewReader, ReportsTheFirstProblemInCheckOrder)
{
    const std::string columns = "Presentation preview line 2 must contain exactly three columns.";
    const struct {
        const char* what;
        // A std::string rather than a C string, so that the case with an embedded NUL keeps its
        // full length. That case passes the length 8 explicitly, which ends the text after the
        // last digit, without a line feed.
        std::string text;
        std::string message;
    } cases[] = {
        {"empty text", "", "Presentation preview CSV is empty."},
        {"header with a trailing space", "Frequency_Hz,Left_Measured_dB,Right_Measured_dB \n100,1,2\n",
         "Presentation preview CSV must use the header Frequency_Hz,Left_Measured_dB,Right_Measured_dB."},
        {"other column order", "Frequency_Hz,Right_Measured_dB,Left_Measured_dB\n100,1,2\n",
         "Presentation preview CSV must use the header Frequency_Hz,Left_Measured_dB,Right_Measured_dB."},
        {"other letter case", "frequency_hz,left_measured_db,right_measured_db\n100,1,2\n",
         "Presentation preview CSV must use the header Frequency_Hz,Left_Measured_dB,Right_Measured_dB."},
        {"byte-order mark", "\xEF\xBB\xBF" + header + "100,1,2\n",
         "Presentation preview CSV must use the header Frequency_Hz,Left_Measured_dB,Right_Measured_dB."},
        {"a line feed only", "\n",
         "Presentation preview CSV must use the header Frequency_Hz,Left_Measured_dB,Right_Measured_dB."},
        {"header only", header, "Presentation preview CSV has no response rows."},
        {"header only, no line feed", header.substr(0, header.size() - 1),
         "Presentation preview CSV has no response rows."},
        {"four fields", header + "100,-1,2,3\n", columns},
        {"two fields", header + "100,-1\n", columns},
        {"one field and a comma", header + "100,\n", columns},
        {"blank line after the rows", header + "100,1,2\n\n",
         "Presentation preview line 3 must contain exactly three columns."},
        {"blank CRLF line", header + "100,1,2\r\n\r\n",
         "Presentation preview line 3 must contain exactly three columns."},
        {"empty frequency", header + " \t,1,2\n", "Presentation preview line 2 has an empty frequency field."},
        {"empty middle field", header + "100,,2\n", "Presentation preview line 2 has an empty Left level field."},
        {"ends in a comma", header + "100,-1,\n", "Presentation preview line 2 has an empty Right level field."},
        {"a unit", header + "100 Hz,1,2\n", "Presentation preview line 2 has an invalid frequency value."},
        {"overflow", header + "1e999,1,2\n", "Presentation preview line 2 has an invalid frequency value."},
        {"infinity", header + "inf,1,2\n", "Presentation preview line 2 has an invalid frequency value."},
        {"NaN", header + "nan,1,2\n", "Presentation preview line 2 has an invalid frequency value."},
        {"trailing byte", header + "100x,1,2\n", "Presentation preview line 2 has an invalid frequency value."},
        {"embedded NUL", header + std::string("10\0" "0,1,2\n", 8),
         "Presentation preview line 2 has an invalid frequency value."},
        {"two signs", header + "100,--1,2\n", "Presentation preview line 2 has an invalid Left level value."},
        {"sign after hex prefix", header + "100,0x-1,2\n",
         "Presentation preview line 2 has an invalid Left level value."},
        {"decimal comma", header + "100,1,2;5\n", "Presentation preview line 2 has an invalid Right level value."},
        {"non-ASCII digit", header + "100,1,\xD9\xA3\n",
         "Presentation preview line 2 has an invalid Right level value."},
        {"carriage return inside", header + "100,1\r,2\n",
         "Presentation preview line 2 has an invalid Left level value."},
        {"zero frequency", header + "0,1,2\n", "Presentation preview line 2 has a non-positive frequency."},
        {"negative frequency", header + "100,1,2\n-5,1,2\n", "Presentation preview line 3 has a non-positive frequency."},
        {"repeated frequency", header + "100,1,2\n100,1,2\n",
         "Presentation preview frequencies must be strictly ascending."},
        {"falling frequency", header + "100,1,2\n200,1,2\n150,1,2\n",
         "Presentation preview frequencies must be strictly ascending."},
        // The first problem wins: a bad value is reported before the frequency order.
        {"invalid before order", header + "100,1,2\n50,x,2\n",
         "Presentation preview line 3 has an invalid Left level value."},
    };
    // The loop goes on after a mismatch, and the case's description in the output tells which text
    // failed.
    for (const auto& c : cases)
        EXPECT_EQ(errorOf(c.text), c.message) << c.what;
}

TEST(PresentationPreviewReader, ReadsRowsWithTheirNumberForms)
{
    // The second row has blanks and tabs around its fields, a plus sign with an exponent (+2.5e1
    // is 25) and a hexadecimal float (-0x1p2 is -1 times 2 squared, so -4). The third has a
    // capital E and numbers with no digit before or after the point. The last row has no line feed
    // and must still be read.
    const std::string text = header + "20.0000,-1.5362,-1.6395\n" + " \t100 ,\t+2.5e1, -0x1p2 \n" + "1E3,.5,5.\n" +
                             "19896.9742,-34.0842,8.8065";
    const auto response = pp::loadCsvText(text, "Built-in");
    EXPECT_EQ(response.sourceLabel, "Built-in");
    // Exact comparison is meant: the expected literals are the same decimal values, so a correctly
    // rounded reader gives identical doubles.
    EXPECT_EQ(response.frequencies, (std::vector<double>{20, 100, 1000, 19896.9742}));
    EXPECT_EQ(response.leftDb, (std::vector<double>{-1.5362, 25, 0.5, -34.0842}));
    EXPECT_EQ(response.rightDb, (std::vector<double>{-1.6395, -4, 5, 8.8065}));

    // CRLF text reads exactly like LF text.
    std::string crlf;
    // Puts a carriage return before each line feed. The last row has no line ending, so it is the
    // same in both texts.
    for (char c : text) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    const auto fromCrlf = pp::loadCsvText(crlf, "Built-in");
    EXPECT_EQ(fromCrlf.frequencies, response.frequencies);
    EXPECT_EQ(fromCrlf.leftDb, response.leftDb);
    EXPECT_EQ(fromCrlf.rightDb, response.rightDb);
}

TEST(PresentationPreviewReader, ReadsAPreviewLaidOutLikeTheEmbeddedOne)
{
    const auto response = pp::loadCsvText(previewLikeText(), "preview");
    // The sizes are asserted, not just expected, because the checks below call front and back and
    // index up to row 950.
    ASSERT_EQ(response.frequencies.size(), 957u);
    ASSERT_EQ(response.leftDb.size(), 957u);
    ASSERT_EQ(response.rightDb.size(), 957u);
    EXPECT_EQ(response.frequencies.front(), 20.0);
    // 20 * 2^(956/96) rounded to the four decimals that the text holds.
    EXPECT_EQ(response.frequencies.back(), 19896.9742);
    // Samples every 95th row, from 0 to 950. The tolerance is half a unit in the fourth decimal,
    // the most that rounding to four decimals can move a value.
    for (int k = 0; k < 957; k += 95)
        EXPECT_NEAR(response.frequencies[k], 20 * std::pow(2.0, k / 96.0), 0.00005) << k;
}
