// Stored numbers read the same whatever the process locale. The interface
// toolkit switches the C library's locale to the user's around key presses while
// other threads read project files; under a comma-decimal locale the C library
// reads "0.5" as 0, so every reader of stored numbers must do without it.
#include "core/calibration/MicrophoneCalibration.h"
#include "core/evidence/CaptureResolver.h"
#include "core/evidence/MeasurementFolder.h"
#include "core/profile/TargetLoader.h"

#include "EvidenceProjectFixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace velmora::core {
namespace {

namespace fs = std::filesystem;
using testing::EvidenceProject;
using testing::goodProvenance;
using testing::targetFor;

constexpr const char* commaLocale = "de_DE.UTF-8";

// The locale's files, generated once per test process with localedef when the
// system has no such locale, and removed when the process ends.
class GeneratedLocales {
public:
    GeneratedLocales() {
        folder_ = fs::temp_directory_path() / ("velmora-locales-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    ~GeneratedLocales() {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
    const fs::path& folder() const { return folder_; }

private:
    fs::path folder_;
};

// Why the comma-decimal locale cannot be used here; empty when it can.
std::string commaLocaleUnavailable() {
    static const std::string reason = [] () -> std::string {
        if (std::setlocale(LC_ALL, commaLocale) == nullptr) {
            static GeneratedLocales generated;
            const fs::path target = generated.folder() / commaLocale;
            const std::string command =
                "localedef -i de_DE -f UTF-8 '" + target.string() + "' >/dev/null 2>&1";
            // localedef reports warnings through its exit status; the files decide.
            (void)std::system(command.c_str());
            if (!fs::exists(target / "LC_NUMERIC"))
                return "localedef could not generate de_DE.UTF-8 (Debian's locales package provides its sources)";
            ::setenv("LOCPATH", generated.folder().c_str(), 1);
            if (std::setlocale(LC_ALL, commaLocale) == nullptr) return "de_DE.UTF-8 does not load";
        }
        const bool comma = std::strcmp(std::localeconv()->decimal_point, ",") == 0;
        std::setlocale(LC_ALL, "C");
        return comma ? "" : "de_DE.UTF-8 does not use a decimal comma here";
    }();
    return reason;
}

// The comma-decimal locale for the whole process while it lives.
class CommaLocale {
public:
    CommaLocale() { std::setlocale(LC_ALL, commaLocale); }
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;
};

// A take whose stored numbers all have fractions, read back through the
// measurement folder reader and the capture resolution.
class LocaleFreeReading : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string reason = commaLocaleUnavailable(); !reason.empty()) GTEST_SKIP() << reason;
        CaptureProvenance p = goodProvenance("take-1", "left");
        p.sweep.peak_dbfs = -12.5;
        p.sweep.pre_roll_seconds = 0.5;
        p.sweep.post_roll_seconds = 1.25;
        p.sweep.start_hz = 19.5;
        record_ = project_.addTake("take-1", "left", 0.375, p);
        folder_ = project_.root() / "captures/take-1";
        expected_ = read();
        ASSERT_EQ(expected_.resolution.status, "verified-compatible");
    }

    struct Reading {
        MeasurementSession session;
        CaptureResolution resolution;
    };

    Reading read() const {
        const FilesystemEvidenceReader reader(project_.root());
        return {Persistence::loadStoredCapture(folder_, "left", false),
                resolveCaptureImpl(reader, record_, targetFor(*record_.provenance), *record_.provenance, false, false)};
    }

    // Bit for bit the values read in the "C" locale.
    void expectAsInTheCLocale(const Reading& r) const {
        const SweepSpec& a = r.session.sweep;
        const SweepSpec& b = expected_.session.sweep;
        EXPECT_EQ(a.peak_dbfs, -12.5);
        EXPECT_EQ(a.pre_roll_seconds, 0.5);
        EXPECT_EQ(std::vector<double>({a.sample_rate, a.start_hz, a.end_hz, a.duration_seconds, a.peak_dbfs,
                                       a.pre_roll_seconds, a.post_roll_seconds}),
                  std::vector<double>({b.sample_rate, b.start_hz, b.end_hz, b.duration_seconds, b.peak_dbfs,
                                       b.pre_roll_seconds, b.post_roll_seconds}));
        EXPECT_EQ(r.session.left.complete_deconvolution, expected_.session.left.complete_deconvolution);
        EXPECT_EQ(r.session.left.linear_ir, expected_.session.left.linear_ir);
        EXPECT_EQ(r.session.left.response.magnitude_db, expected_.session.left.response.magnitude_db);
        EXPECT_EQ(r.session.left.response.complex_response, expected_.session.left.response.complex_response);
        EXPECT_EQ(r.resolution.status, "verified-compatible");
        EXPECT_TRUE(r.resolution.responseRead);
        EXPECT_EQ(r.resolution.response.magnitude_db, expected_.resolution.response.magnitude_db);
    }

    EvidenceProject project_;
    CaptureRecord record_;
    fs::path folder_;
    Reading expected_;
};

TEST_F(LocaleFreeReading, StoredNumbersReadBackEqualUnderACommaDecimalLocale) {
    const CommaLocale comma;
    ASSERT_EQ(std::strtod("0.5", nullptr), 0.0) << "the C library reads by the locale now";
    expectAsInTheCLocale(read());

    // The other readers of stored numbers: a microphone calibration and a target.
    const auto calibration = MicrophoneCalibration::parse("20 0.5\n1000 -1.25\n20000 2.75\n", "7001.txt");
    EXPECT_EQ(calibration.responseDb, (std::vector<double>{0.5, -1.25, 2.75}));
    const TargetDefinition target =
        TargetLoader::loadCsvText("Hz,dB\n19.5,0.5\n20000,-1.25\n", "dB", "t", "t", "1", "p", "s", "t.csv", "n");
    EXPECT_EQ(target.hz, (std::vector<double>{19.5, 20000}));
    EXPECT_EQ(target.db, (std::vector<double>{0.5, -1.25}));
}

// The locale changes under a reading thread: no value read differs, and the
// readers touch nothing the switch writes (clean under ThreadSanitizer).
TEST_F(LocaleFreeReading, AReaderIsRightWhileAnotherThreadSwitchesTheLocale) {
    std::atomic<bool> stop{false};
    std::atomic<int> switches{0};
    std::thread switcher([&] {
        while (!stop.load()) {
            std::setlocale(LC_ALL, (switches.fetch_add(1) % 2 == 0) ? commaLocale : "C");
            std::this_thread::yield();
        }
        std::setlocale(LC_ALL, "C");
    });
    std::thread reader([&] {
        for (int i = 0; i < 25; ++i) expectAsInTheCLocale(read());
    });
    reader.join();
    stop = true;
    switcher.join();
    EXPECT_GT(switches.load(), 1);
}

}  // namespace
}  // namespace velmora::core
