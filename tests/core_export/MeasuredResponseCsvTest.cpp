/*
 * Checks the CSV text made from a two-ear measurement by comparing whole strings. Each case builds
 * a session from four plain lists, its expected rows are added to the one shared header, and the
 * result must match to the byte, CRLF line ends and twelve decimals included. A second test passes
 * sessions without one finite pair of frequency and level and expects a refusal message.
 */
#include "core/export/MeasuredResponseCsv.h"

#include "ExportFixtures.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmora::core {
namespace {

// Frequencies and levels pair up by index. The lengths are not checked here, so a case can pass
// three frequencies with one level.
MeasurementSession twoEars(std::vector<double> leftHz, std::vector<double> leftDb, std::vector<double> rightHz,
                           std::vector<double> rightDb) {
    MeasurementSession m;
    m.left.response.frequency_hz = std::move(leftHz);
    m.left.response.magnitude_db = std::move(leftDb);
    m.right.response.frequency_hz = std::move(rightHz);
    m.right.response.magnitude_db = std::move(rightDb);
    return m;
}

const std::string header = "frequency_hz,left_measured_db,right_measured_db\r\n";

TEST(MeasuredResponseCsv, RowsFollowTheUnionOfBothEarsInAscendingFrequency) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        MeasurementSession measurement;
        std::string rows;
    };
    // An ear without a point leaves its field empty but keeps its comma. In the last case Left
    // lists 1000 Hz twice, with 1.0 and then 3.0, and the one row for it holds 3.0: the later
    // point wins.
    const Case cases[] = {
        {"only Left", twoEars({20.0, 1000.0}, {-1.5, 2.0}, {}, {}),
         "20.000000000000,-1.500000000000,\r\n1000.000000000000,2.000000000000,\r\n"},
        {"only Right", twoEars({}, {}, {20.0}, {0.1}), "20.000000000000,,0.100000000000\r\n"},
        {"one grid", twoEars({20.0, 20000.0}, {1.0, 2.0}, {20.0, 20000.0}, {-1.0, 1.0 / 3.0}),
         "20.000000000000,1.000000000000,-1.000000000000\r\n20000.000000000000,2.000000000000,0.333333333333\r\n"},
        {"non-finite values drop their point",
         twoEars({20.0, 50.0, 100.0, inf}, {nan, 1.0, inf, 0.0}, {20.0, 50.0}, {3.0, 4.0}),
         "20.000000000000,,3.000000000000\r\n50.000000000000,1.000000000000,4.000000000000\r\n"},
        {"lists of different lengths", twoEars({20.0, 30.0, 40.0}, {1.0}, {30.0}, {2.0, 9.0}),
         "20.000000000000,1.000000000000,\r\n30.000000000000,,2.000000000000\r\n"},
        {"unsorted, interleaved, a repeated frequency",
         twoEars({1000.0, 20.0, 1000.0}, {1.0, 2.0, 3.0}, {500.0, 10.0}, {5.0, 6.0}),
         "10.000000000000,,6.000000000000\r\n20.000000000000,2.000000000000,\r\n500.000000000000,,5.000000000000\r\n"
         "1000.000000000000,3.000000000000,\r\n"},
    };
    for (const Case& c : cases) EXPECT_EQ(measuredResponseCsv(c.measurement), header + c.rows) << c.name;
}

TEST(MeasuredResponseCsv, NoFinitePointIsRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // No points at all, then a NaN on either side of the pair, then a frequency with no level at
    // its index.
    for (const MeasurementSession& m : {MeasurementSession{}, twoEars({20.0}, {nan}, {nan}, {1.0}), twoEars({20.0}, {}, {}, {})})
        EXPECT_EQ(testing::refusal([&] { measuredResponseCsv(m); }), "No measured response is available.");
}

}  // namespace
}  // namespace velmora::core
