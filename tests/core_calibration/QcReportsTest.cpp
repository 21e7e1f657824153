/*
 * Pins the exact text of the quality reports: JSON for a pair assignment and a finished product, a
 * CSV table for a fixture, and a plain report saved to disk. Most checks compare the whole output,
 * so a change in key order, spacing or number format shows up. Some JSON is also parsed back, to
 * show that escaping survives a round trip. The tests that save files work in a temporary folder
 * that is removed afterwards.
 */
#include "core/calibration/QcReports.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "core/profile/Json.h"

using namespace velmora::core;
using namespace velmora::core::qmx;
namespace fs = std::filesystem;

namespace {

PairEvaluation pair(const std::string& l, const std::string& r, double mismatch, double rms, double p95, Status s) {
    PairEvaluation e;
    e.leftCapsuleId = l;
    e.rightCapsuleId = r;
    e.metrics.sensitivityMismatchDb = mismatch;
    e.metrics.shapeRmsDb = rms;
    e.metrics.shapeP95Db = p95;
    e.metrics.cost = mismatch + rms + p95;
    e.status = s;
    return e;
}

PairAssignment sample() {
    PairAssignment a;
    // The quotes here and in the first capsule id have to be escaped in JSON but stay bare in the
    // plain report.
    a.policyVersion = "qc \"2026\"";
    a.status = Status::Pass;
    // In binary this sum is slightly more than 0.3, so the expected 0.3 shows that the manifest
    // rounds its numbers.
    a.totalCost = 0.1 + 0.2;
    // The large mismatch separates the two number formats: the manifest keeps 1234567, the plain
    // report shortens it to 1.23457e+06.
    a.pairs = {pair("K\"1", "K2", 0.25, 0.000012345, 0.5, Status::Pass), pair("K3", "K4", 1234567.0, 0, 0, Status::Pass)};
    a.unpairedCapsuleIds = {"K5", "K6"};
    return a;
}

// Binary mode leaves line endings untranslated, so they are compared as stored. A file that cannot
// be opened reads as empty text.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Owns a folder for the length of one test and deletes it with its contents at scope exit, also
// when a fatal assertion returns early.
class TempFolder {
public:
    TempFolder() {
        // The test name keeps the folders of different tests apart. current_test_info() is null
        // outside a running test, so an object of this class has to be created inside one.
        path_ = fs::temp_directory_path() / ("velmora-qc-report-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                             "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an interrupted earlier run may have left under the same name; a missing
        // folder is no error here.
        fs::remove_all(path_);
        fs::create_directories(path_);
    }
    ~TempFolder() { fs::remove_all(path_); }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

TEST(QcReports, PairManifestText) {
    EXPECT_EQ(assignmentJson(sample()),
              "{\n"
              "  \"schema\": \"velmora-qmx-pair-manifest-v1\",\n"
              "  \"policy_version\": \"qc \\\"2026\\\"\",\n"
              "  \"status\": \"PASS\",\n"
              "  \"total_cost\": 0.3,\n"
              "  \"pairs\": [\n"
              "    {\"left_capsule_id\":\"K\\\"1\",\"right_capsule_id\":\"K2\",\"sensitivity_mismatch_db\":0.25,"
              "\"shape_rms_db\":1.2345e-05,\"shape_p95_db\":0.5,\"cost\":0.750012345,\"status\":\"PASS\"},\n"
              "    {\"left_capsule_id\":\"K3\",\"right_capsule_id\":\"K4\",\"sensitivity_mismatch_db\":1234567,"
              "\"shape_rms_db\":0,\"shape_p95_db\":0,\"cost\":1234567,\"status\":\"PASS\"}\n"
              "  ],\n"
              "  \"unpaired_capsule_ids\": [\"K5\",\"K6\"]\n"
              "}\n");
    // A default assignment is under review, not passed. Its empty pair list still takes two lines,
    // while the empty id list closes on one.
    EXPECT_EQ(assignmentJson(PairAssignment{}),
              "{\n  \"schema\": \"velmora-qmx-pair-manifest-v1\",\n  \"policy_version\": \"\",\n"
              "  \"status\": \"REVIEW / UNQUALIFIED\",\n  \"total_cost\": 0,\n  \"pairs\": [\n  ],\n"
              "  \"unpaired_capsule_ids\": []\n}\n");
    // Valid JSON for an independent reader, even with hostile ids.
    auto hostile = sample();
    hostile.unpairedCapsuleIds = {"tab\there", "new\nline", "back\\slash"};
    const std::string text = assignmentJson(hostile);
    const Json doc = Parser(text).parse();
    EXPECT_EQ(texts(doc, "unpaired_capsule_ids"), hostile.unpairedCapsuleIds);
    hostile.unpairedCapsuleIds = {std::string("bell\x07", 5)};
    EXPECT_NE(assignmentJson(hostile).find("\"bell\\u0007\""), std::string::npos);
}

TEST(QcReports, FinishedRecordText) {
    FinishedRecord r;
    // Left and right get different ids throughout, so a swap anywhere in the text is visible.
    r.productSerial = "SN-1";
    r.productLeftCapsuleId = "K1";
    r.productRightCapsuleId = "K2";
    r.productLeftCaptureId = "cL";
    r.productRightCaptureId = "cR";
    r.channelMapping = describePathProductMapping(Orientation::Inverted);
    r.orientation = Orientation::Inverted;
    r.output1ProductSide = ChannelSide::Right;
    r.output2ProductSide = ChannelSide::Left;
    // Crossed over to match the inverted orientation: output 1 carries the right capture.
    r.output1CaptureId = "cR";
    r.output2CaptureId = "cL";
    r.policyVersion = "v";
    r.status = Status::Fail;
    r.metrics.sensitivityMismatchDb = 1.5;
    r.reasons = {"channel_mismatch"};
    EXPECT_EQ(finishedJson(r),
              "{\n"
              "  \"schema\": \"velmora-qmx-finished-qc-v1\",\n"
              "  \"product_serial\": \"SN-1\",\n"
              "  \"product_left_capsule_id\": \"K1\",\n"
              "  \"product_right_capsule_id\": \"K2\",\n"
              "  \"left_capsule_id\": \"K1\",\n"
              "  \"right_capsule_id\": \"K2\",\n"
              "  \"product_left_capture_id\": \"cL\",\n"
              "  \"product_right_capture_id\": \"cR\",\n"
              "  \"left_capture_id\": \"cL\",\n"
              "  \"right_capture_id\": \"cR\",\n"
              "  \"orientation\": \"inverted\",\n"
              "  \"path_mapping\": {\n"
              "    \"output1\": {\"device_output_index\": 0, \"product_side\": \"R\", \"capture_id\": \"cR\"},\n"
              "    \"output2\": {\"device_output_index\": 1, \"product_side\": \"L\", \"capture_id\": \"cL\"}\n"
              "  },\n"
              "  \"channel_mapping\": \"" + r.channelMapping + "\",\n"
              "  \"policy_version\": \"v\",\n"
              "  \"status\": \"FAIL\",\n"
              "  \"metrics\": {\"sensitivity_mismatch_db\": 1.5, \"shape_rms_db\": 0, \"shape_p95_db\": 0},\n"
              "  \"reason_codes\": [\"channel_mismatch\"]\n"
              "}\n");
    r.reasons.clear();
    const std::string text = finishedJson(r);
    EXPECT_NE(text.find("  \"reason_codes\": []\n}\n"), std::string::npos);
    EXPECT_EQ(textField(Parser(text).parse(), "orientation"), "inverted");
}

TEST(QcReports, FixtureTable) {
    FixtureRepeatability r;
    // An empty result still gets its header row.
    EXPECT_EQ(fixtureCsv(r), "frequency_hz,median_db,envelope_min_db,envelope_max_db\n");
    // The table prints six significant digits: 12345.678 becomes 12345.7 and one third becomes
    // 0.333333.
    r.frequenciesHz = {1000.0, 12345.678};
    r.medianDb = {94.2, 1.0 / 3.0};
    r.envelopeMinDb = {-0.3, 0.0};
    r.envelopeMaxDb = {0.25, 1234567.0};
    // Neither the verdict nor its reasons appear in the table.
    r.status = Status::Fail;
    r.reasons = {"repeatability_limit_exceeded"};
    EXPECT_EQ(fixtureCsv(r),
              "frequency_hz,median_db,envelope_min_db,envelope_max_db\n"
              "1000,94.2,-0.3,0.25\n"
              "12345.7,0.333333,0,1.23457e+06\n");
}

TEST(QcReports, PlainReportIsWrittenAndReadBack) {
    TempFolder folder;
    const fs::path path = folder.path() / "pairs.txt";
    { std::ofstream(path) << "older and much longer content that must disappear\n"; }
    // The stream above is closed at the end of its statement, so the old text is on disk before
    // the report replaces it.
    saveReport(path, sample());
    EXPECT_EQ(readFile(path),
              "Velmora QMX pair assignment\n"
              "Status: PASS\n"
              "Policy: qc \"2026\"\n"
              "\n"
              "K\"1 + K2: sensitivity 0.25 dB, shape RMS 1.2345e-05 dB, p95 0.5 dB [PASS]\n"
              "K3 + K4: sensitivity 1.23457e+06 dB, shape RMS 0 dB, p95 0 dB [PASS]\n"
              "Unpaired: K5 K6\n");
    // A second save to the same path, with shorter text. The empty policy leaves a space after its
    // colon, the empty id list does not.
    saveReport(path, PairAssignment{});
    EXPECT_EQ(readFile(path), "Velmora QMX pair assignment\nStatus: REVIEW / UNQUALIFIED\nPolicy: \n\nUnpaired:\n");
}

TEST(QcReports, PlainReportFailuresAreErrors) {
    TempFolder folder;
    // Another exception type is not caught here and fails the test through the framework.
    auto expectFailure = [](const fs::path& p) {
        try {
            saveReport(p, sample());
            FAIL() << "expected an error for " << p;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "cannot write QMX report");
        }
    };
    expectFailure(folder.path() / "missing" / "pairs.txt");
    expectFailure(folder.path());  // a folder is not a file
    // The failed save must not have created the parent folder on its way.
    EXPECT_FALSE(fs::exists(folder.path() / "missing"));
    // A device that accepts the open but refuses the bytes (a full disk).
    if (fs::exists("/dev/full")) expectFailure("/dev/full");
}
