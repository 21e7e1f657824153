/*
 * Checks how a calibration text and its file name become an identity and a table of rows, and how
 * that table corrects a response. Header lines outrank the file name, which fills in what they
 * leave open; the rows must be well formed and span 20 Hz to 20 kHz. The tests take parse first
 * with accepted and rejected texts, then mismatch and numericId, then apply. The last two run the
 * text matchers on very long input and against standard regular expressions.
 */
#include "core/calibration/MicrophoneCalibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

using velmora::core::FrequencyResponse;
using velmora::core::MicrophoneCalibration;

namespace {

// The expected texts are kept apart so that a test can tell a malformed row from well-formed rows
// that cover too little.
const std::string kColumns =
    "Calibration must contain two columns: increasing frequency and finite microphone response in dB.";
const std::string kCoverage = "Calibration must cover 20 Hz to 20 kHz.";

// Rows 10, 100, 1000, 10000 and 24000 Hz with dB values 1.5, 0.5, 0, -1, -3.
std::string rows(const std::string& sep = " ", const std::string& eol = "\n", const std::string& indent = "") {
    // The rows reach past 20 Hz and 20 kHz, so the coverage check passes and a test can vary the
    // header, name or separators alone. A further row has to start above 24000 Hz.
    return indent + "10" + sep + "1.5" + eol + indent + "100" + sep + "0.5" + eol + indent + "1000" + sep + "0" +
           eol + indent + "10000" + sep + "-1" + eol + indent + "24000" + sep + "-3" + eol;
}

// An accepted text gives an empty string. Only runtime errors are caught; any other exception type
// escapes and fails the test.
std::string parseError(const std::string& text, const std::string& name = "mic.cal") {
    try {
        MicrophoneCalibration::parse(text, name);
    } catch (const std::runtime_error& e) {
        return e.what();
    }
    return "";
}

// One table row: label names the case in a failure, name and text are the input, and the rest is
// the expected identity, with '?' for no known channel.
struct Accepted {
    const char* label;
    std::string name;
    std::string text;
    std::string productId;
    std::string filenameId;
    char channel;
};

}  // namespace

TEST(MicrophoneCalibration, AcceptedFilesGiveTheirIdentityAndRows) {
    // Headers win where they yield a value. "Mono" is neither L nor R, so the channel from the
    // name stays. An id header without digits clears the earlier id, and the name's id then steps
    // in. In a name the letter must follow '_' or '-' and be followed by the end or by a single
    // extension, which rules out "-left.txt" and "_L.cal.bak".
    const std::vector<Accepted> cases = {
        {"header beats file-name channel", "QMX-4711_L.txt", "* Product ID: 4711\n* Channel: R\n" + rows(), "4711",
         "4711", 'R'},
        {"no header: id from file name", "qmx 0815.cal", rows(), "0815", "0815", '?'},
        {"semicolon lower-case header", "mic.cal", "; product id: SN-12 / 7\n" + rows(), "12", "", '?'},
        {"Channel: Left", "mic.cal", "# Channel: Left\n" + rows(), "", "", 'L'},
        {"channel: l", "mic.cal", "# channel: l\n" + rows(), "", "", 'L'},
        {"Channel: Mono keeps file-name channel", "x_R.cal", "* Channel: Mono\n" + rows(), "", "", 'R'},
        {"later Channel in the same line", "x.cal", "* Channel: Mono, Channel: r\n" + rows(), "", "", 'R'},
        {"file name _l.cal", "qmx_00417_l.cal", rows(), "00417", "00417", 'L'},
        {"file name -left.txt names no channel", "qmx-9-left.txt", rows(), "9", "9", '?'},
        {"file name _L.cal.bak names no channel", "qmx-9_L.cal.bak", rows(), "9", "9", '?'},
        {"file name ending _R without extension", "QMX_77_R", rows(), "77", "77", 'R'},
        {"later Product ID replaces earlier", "QMX-1.cal", "* Product ID: 1\n* Product ID: 002\n" + rows(), "002", "1",
         '?'},
        {"Product ID without digits empties, file id fills", "QMX-5.cal", "* Product ID: 1\n* Product ID: none\n" + rows(),
         "5", "5", '?'},
        {"CRLF, tabs and indentation", "QMX-3_R.txt",
         "\t* Product ID:\t3\r\n  * Channel: L\r\n" + rows("\t", "\r\n", " \t"), "3", "3", 'L'},
        {"Product ID after a carriage return in the line", "mic.cal", "* Product ID:\r42\n" + rows(), "42", "", '?'},
        {"blank lines and a last line without newline", "mic.cal", "\n\r\n" + rows() + "30000 -4", "", "", '?'},
        {"comment lines without ids", "mic.cal", "# Sensitivity: -38 dBFS\n* made by hand\n" + rows(), "", "", '?'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto cal = MicrophoneCalibration::parse(c.text, c.name);
        EXPECT_EQ(cal.text, c.text);
        EXPECT_EQ(cal.fileName, c.name);
        EXPECT_EQ(cal.productId, c.productId);
        EXPECT_EQ(cal.filenameId, c.filenameId);
        EXPECT_EQ(cal.channel, c.channel);
        // Guards the reads of index 4 below. It asks for at least five because one case adds a
        // sixth row at 30000 Hz.
        ASSERT_GE(cal.frequencyHz.size(), 5u);
        ASSERT_EQ(cal.frequencyHz.size(), cal.responseDb.size());
        EXPECT_EQ(cal.frequencyHz[0], 10.0);
        EXPECT_EQ(cal.responseDb[0], 1.5);
        EXPECT_EQ(cal.frequencyHz[4], 24000.0);
        EXPECT_EQ(cal.responseDb[4], -3.0);
    }
}

TEST(MicrophoneCalibration, RejectedFilesGiveTheirMessage) {
    struct Rejected {
        const char* label;
        std::string text;
        std::string message;
    };
    // Most bad-row cases still start at or below 20 Hz and end at 24000 Hz, so the message can
    // only come from the row itself. A bad row is reported before coverage is judged: the case
    // ending in "5 y" gives the column message. The coverage cases have valid rows or none, and
    // miss one end or both.
    const std::vector<Rejected> cases = {
        {"comma between the numbers", rows(","), kColumns},
        {"comma and space", rows(", "), kColumns},
        {"trailing word", "10 1\n1000 -3.2 dB\n24000 0\n", kColumns},
        {"column titles", "Frequency dB\n" + rows(), kColumns},
        {"one column", "10\n24000 0\n", kColumns},
        {"non-increasing frequencies", "10 0\n1000 0\n1000 1\n24000 0\n", kColumns},
        {"decreasing frequencies", "10 0\n1000 0\n900 1\n24000 0\n", kColumns},
        {"zero frequency", "0 0\n24000 0\n", kColumns},
        {"negative frequency", "-5 0\n24000 0\n", kColumns},
        {"nan value", "10 nan\n24000 0\n", kColumns},
        {"inf value", "10 inf\n24000 0\n", kColumns},
        {"overflowing value", "10 1e999\n24000 0\n", kColumns},
        {"bad row stops at the first error", "10 0\n20000 x\n5 y\n", kColumns},
        {"starts at 20.5 Hz", "20.5 0\n1000 0\n20000 0\n", kCoverage},
        {"ends at 19999 Hz", "20 0\n1000 0\n19999 0\n", kCoverage},
        {"only headers", "* Product ID: 1\n* Channel: L\n", kCoverage},
        {"empty text", "", kCoverage},
        {"one row", "20 0\n", kCoverage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(parseError(c.text), c.message);
    }
    EXPECT_EQ(parseError("20 0\n20000 0\n"), "");  // exact ends pass
}

TEST(MicrophoneCalibration, StereoPairFilesCarryTheirChannels) {
    const std::string left = "* Velmora QMX relative microphone calibration\n* Product ID: 00417\n* Channel: L\n" + rows();
    const std::string right = "* Velmora QMX relative microphone calibration\n* Product ID: 00417\n* Channel: R\n" + rows();
    const auto l = MicrophoneCalibration::parse(left, "QMX_00417_L.cal");
    const auto r = MicrophoneCalibration::parse(right, "QMX_00417_R.cal");
    EXPECT_EQ(l.channel, 'L');
    EXPECT_EQ(r.channel, 'R');
    EXPECT_EQ(l.productId, "00417");
    // The id is kept as text, so its leading zeros count and "00417" is not "417". A file with an
    // id also disagrees with an empty selection.
    EXPECT_FALSE(l.mismatch("00417"));
    EXPECT_TRUE(l.mismatch("417"));  // byte-exact comparison
    EXPECT_TRUE(l.mismatch(""));
}

TEST(MicrophoneCalibration, MismatchComparesHeaderFileNameAndSelection) {
    const std::string text = "* Product ID: 4711\n* Channel: R\n" + rows();
    // The name says L and the header R, yet this is no mismatch: ids are compared, channels are
    // not.
    EXPECT_FALSE(MicrophoneCalibration::parse(text, "QMX-4711_L.txt").mismatch("4711"));
    const auto other = MicrophoneCalibration::parse(text, "QMX-4712_L.txt");
    EXPECT_TRUE(other.mismatch("4711"));  // name and header disagree
    EXPECT_TRUE(other.mismatch("4712"));  // header disagrees with the selection
    // With no id in the header or the name there is nothing to contradict, so whatever is selected
    // here is accepted.
    const auto anonymous = MicrophoneCalibration::parse(rows(), "mic.cal");
    EXPECT_FALSE(anonymous.mismatch(""));
    EXPECT_FALSE(anonymous.mismatch("123"));
}

TEST(MicrophoneCalibration, NumericIdTakesTheFirstDigitRun) {
    // Digits after the first run are ignored, so "rev 2" adds nothing, and the leading zeros stay.
    EXPECT_EQ(MicrophoneCalibration::numericId("QMX-000123 rev 2"), "000123");
    EXPECT_EQ(MicrophoneCalibration::numericId(""), "");
    EXPECT_EQ(MicrophoneCalibration::numericId("none"), "");
    // The space also ends the hex escape; a 7 directly after it would be read as part of the
    // escape.
    EXPECT_EQ(MicrophoneCalibration::numericId("\xd9\xa3 7"), "7");  // only ASCII digits count
}

TEST(MicrophoneCalibration, ApplyInterpolatesInLogFrequencyAndHoldsBothEnds) {
    // The calibration is subtracted: a microphone that reads 2 dB high at 20 Hz turns 10 dB into
    // 8. At 15 Hz and 30000 Hz the end rows are held, giving 10 - 2 = 8 and 10 - 4 = 6.
    const auto cal = MicrophoneCalibration::parse("20 2\n1000 -1\n20000 4\n", "");
    FrequencyResponse r;
    r.frequency_hz = {15.0, 20.0, 200.0, 1000.0, 5000.0, 20000.0, 30000.0};
    r.magnitude_db = {10, 10, 10, 10, 10, 10, 10};
    r.complex_response = {{1, 1}, {2, 0}, {0, -1}};  // shorter than the grid
    const auto out = cal.apply(r);

    // Hand-interpolated: 200 Hz lies at ln(10)/ln(50) of the way from 20 to 1000 Hz.
    const double at200 = 2.0 + (-1.0 - 2.0) * std::log(10.0) / std::log(50.0);
    // at200 comes to about 0.234 and at5000 to about 1.686, so the corrected levels are near 9.766
    // and 8.314.
    const double at5000 = -1.0 + (4.0 + 1.0) * std::log(5.0) / std::log(20.0);
    const std::vector<double> expected = {8.0, 8.0, 10.0 - at200, 11.0, 10.0 - at5000, 6.0, 6.0};
    ASSERT_EQ(out.magnitude_db.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(out.magnitude_db[i], expected[i], 1e-12) << i;
    EXPECT_EQ(out.magnitude_db[3], 11.0);  // a calibration row is used exactly

    // The complex list is corrected for the entries it has and is not padded to the grid length.
    ASSERT_EQ(out.complex_response.size(), 3u);
    const double g0 = std::pow(10.0, -2.0 / 20.0);
    // The factor 10^(-dB/20) is real, so both parts scale alike and the phase is kept: 2 dB gives
    // about 0.794.
    EXPECT_NEAR(out.complex_response[0].real(), g0, 1e-15);
    EXPECT_NEAR(out.complex_response[0].imag(), g0, 1e-15);
    EXPECT_NEAR(out.complex_response[2].imag(), -std::pow(10.0, -at200 / 20.0), 1e-15);
    EXPECT_EQ(r.magnitude_db[0], 10.0);  // argument unchanged

    FrequencyResponse magnitudesOnly;
    // A response without complex values is accepted; 0 - (-1) gives 1 dB.
    magnitudesOnly.frequency_hz = {1000.0};
    magnitudesOnly.magnitude_db = {0.0};
    EXPECT_EQ(cal.apply(magnitudesOnly).magnitude_db[0], 1.0);
}

TEST(MicrophoneCalibration, ApplyRefusesMismatchedListsAndEmptyTables) {
    const auto cal = MicrophoneCalibration::parse(rows(), "");
    FrequencyResponse r;
    r.frequency_hz = {100.0, 200.0};
    // Two frequencies but one level: applying the table would read past the shorter list, so the
    // call has to refuse.
    r.magnitude_db = {0.0};
    try {
        cal.apply(r);
        // Reached only if apply returns normally, which would mean the bad lists were accepted.
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Invalid response dimensions for microphone calibration.");
    }
    r.magnitude_db = {0.0, 0.0};
    // The lists match now, so the error can only come from the calibration, which has no rows when
    // default-constructed.
    EXPECT_THROW(MicrophoneCalibration{}.apply(r), std::runtime_error);
}

TEST(MicrophoneCalibration, ApplyKeepsANanFrequencyInsideTheTable) {
    const auto cal = MicrophoneCalibration::parse(rows(), "");
    FrequencyResponse r;
    // NaN compares false with any frequency, so the row search must still end on valid rows. The
    // result is NaN for this point alone, and the next one is corrected as usual with the 0 dB
    // row.
    r.frequency_hz = {std::nan(""), 1000.0};
    r.magnitude_db = {0.0, 0.0};
    const auto out = cal.apply(r);
    EXPECT_TRUE(std::isnan(out.magnitude_db[0]));
    EXPECT_EQ(out.magnitude_db[1], 0.0);
}

TEST(MicrophoneCalibration, MegabyteLinesParseInLinearTime) {
    const std::string filler(1 << 20, '-');
    // A header line of a megabyte: many "Channel:" near-misses, then a real one.
    std::string nearMisses;
    while (nearMisses.size() < (1u << 20)) nearMisses += "Channel:    x ";
    // Each near-miss matches the word and the spaces and fails at x, so the matcher has to move on
    // without going back over earlier text. Restarting a full scan from each position of a
    // megabyte would take about 10^12 steps.
    const std::string text = "* Product ID: " + filler + "77\n* " + nearMisses + "Channel: R\n" + rows();
    // Long runs stand both between QMX and its digit and before the channel ending. The name says
    // L, so the expected R also shows that the header was read to its end.
    const std::string name = "QMX" + std::string(1 << 20, '_') + "9" + std::string(1 << 20, 'L') + "_L.cal";
    const auto cal = MicrophoneCalibration::parse(text, name);
    EXPECT_EQ(cal.productId, "77");
    EXPECT_EQ(cal.filenameId, "9");
    EXPECT_EQ(cal.channel, 'R');

    std::string names;
    while (names.size() < (1u << 20)) names += "_L_R.";
    // "_R." looks like a channel with an extension, but another dot follows in each case, even
    // after the last one because of "x.y". The matcher may accept only one extension at the very
    // end.
    EXPECT_EQ(MicrophoneCalibration::parse(rows(), names + "x.y").channel, '?');
    // The row begins with two good numbers; the long run after them must still be refused as extra
    // text.
    EXPECT_EQ(parseError("20 0 " + filler + "\n20000 0\n"), kColumns);
}

// The hand-written matchers must mean exactly what the ECMAScript patterns mean;
// on short texts the standard regex engine is a safe independent reference.
TEST(MicrophoneCalibration, HandMatchersAgreeWithTheRegexPatterns) {
    // The parser ignores case in both names and headers, so the reference patterns do too.
    const auto icase = std::regex::ECMAScript | std::regex::icase;
    const std::regex fileId("QMX[-_ ]*([0-9]+)", icase);
    // [^.]+ allows no second dot, so at most one extension may stand between the letter and the
    // end of the name.
    const std::regex fileChannel("[_-]([LR])(?:\\.[^.]+)?$", icase);
    // \s* may step over a carriage return, but the dot stops at one. "Product ID:\r42" therefore
    // gives 42, while "Product ID: x\r42" gives no digits.
    const std::regex productHeader("Product ID:\\s*(.*)", icase);
    // The search goes on after a failed attempt, so a later "Channel: R" in the line is found
    // behind "Channel: Mono".
    const std::regex channelHeader("Channel:\\s*([LR])", icase);

    // Whole fragments rather than single random characters make matches and near-matches frequent;
    // the odd white space among the line parts tests what \s accepts.
    const std::vector<std::string> nameParts = {"q", "M", "x", "QMX", "qmx", "-", "_", " ", "0", "17", "l", "L",
                                                "r", "R", ".", "..", "a", "cal"};
    const std::vector<std::string> lineParts = {"Product ID:", "product id:", "PRODUCT ID: ", "Channel:", "channel: ",
                                                "\r", "\t", " ", "\v", "\f", "l", "R", "Left", "Mono", "0", "42",
                                                "x", ":", "SN-", "\xc2\xa0"};
    // The fixed seed repeats the same texts on each run. The engine's output is set by the
    // standard and is reduced with %, so it does not depend on the library as a distribution
    // would.
    std::mt19937 rng(20261217);
    auto randomText = [&](const std::vector<std::string>& parts, std::size_t maxParts) {
        std::string out;
        // Zero parts are possible, which also covers an empty name and a header of just the star.
        const std::size_t n = rng() % (maxParts + 1);
        for (std::size_t i = 0; i < n; ++i) out += parts[rng() % parts.size()];
        return out;
    };
    for (int iteration = 0; iteration < 8000; ++iteration) {
        const std::string name = randomText(nameParts, 7);
        // The star marks the line as a header; otherwise it would be read as a row and rejected.
        // No part contains a line feed, so it stays one line.
        const std::string header = "*" + randomText(lineParts, 6);
        SCOPED_TRACE("name [" + name + "] header [" + header + "]");

        std::string filenameId;
        char channel = '?';
        std::string productId;
        std::smatch m;
        // The steps follow the parser's precedence: the name sets the channel first, a header
        // match overwrites it, and the name's id is used only when the header gave none. For
        // "QMX17_l.cal" with "*Channel: R" this yields id 17 and channel R.
        if (std::regex_search(name, m, fileId)) filenameId = m[1].str();
        if (std::regex_search(name, m, fileChannel)) channel = m[1].str() == "l" || m[1].str() == "L" ? 'L' : 'R';
        // The digits are picked by the class's own numericId, so this compares the header
        // matching; the digit rule has its own test above.
        if (std::regex_search(header, m, productHeader)) productId = MicrophoneCalibration::numericId(m[1].str());
        if (std::regex_search(header, m, channelHeader)) channel = m[1].str() == "l" || m[1].str() == "L" ? 'L' : 'R';
        if (productId.empty()) productId = filenameId;

        // Valid rows are appended because parse would otherwise throw for lack of coverage before
        // the identity could be compared.
        const auto cal = MicrophoneCalibration::parse(header + "\n" + rows(), name);
        // ASSERT ends the test at the first disagreement, and the trace names the two texts that
        // caused it.
        ASSERT_EQ(cal.filenameId, filenameId);
        ASSERT_EQ(cal.productId, productId);
        ASSERT_EQ(cal.channel, channel);
    }
}
