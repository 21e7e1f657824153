/*
 * Checks that numbers are written and read with a full stop while the C library itself uses a
 * decimal comma. CommaDecimalLocale switches the process locale on construction and puts it back
 * on destruction, so the formatters and the CSV reader must run while that object is alive. Where
 * no such locale can be had, the test skips.
 */
#include "app/presentation/GraphInteraction.h"
#include "app/presentation/GraphPresentation.h"
#include "app/presentation/PresentationPreview.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// Switches the C library to a locale whose decimal separator is a comma, as a
// German desktop would; builds one into a scratch folder when the system has
// none installed. Restores the "C" locale afterwards.
class CommaDecimalLocale {
public:
    CommaDecimalLocale()
    {
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
            if (use(name))
                return;
        // Building a locale needs the localedef tool. Without it the object stays inactive and the
        // test skips rather than fails.
        if (std::system("command -v localedef >/dev/null 2>&1") != 0)
            return;
        // The test seed and this object's address go into the name, to keep runs that share the
        // temporary folder apart.
        folder_ = std::filesystem::temp_directory_path() /
                  ("velmora-locale-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                   std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(folder_);
        const std::string command =
            "localedef -i de_DE -f UTF-8 '" + (folder_ / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        // localedef can return non-zero for mere warnings after writing its output, so the attempt
        // is given up only if the folder is missing too.
        if (std::system(command.c_str()) != 0 && !std::filesystem::exists(folder_ / "de_DE.UTF-8"))
            return;
        ::setenv("LOCPATH", folder_.c_str(), 1);
        // LOCPATH has to be set before this call, because glibc looks there when setlocale loads a
        // locale.
        use("de_DE.UTF-8");
    }

    ~CommaDecimalLocale()
    {
        std::setlocale(LC_ALL, "C");
        if (!folder_.empty()) {
            ::unsetenv("LOCPATH");
            // The error_code overload keeps a failed removal from throwing out of the destructor.
            std::error_code ignored;
            std::filesystem::remove_all(folder_, ignored);
        }
    }

    bool active() const { return active_; }

private:
    bool use(const char* name)
    {
        if (!std::setlocale(LC_ALL, name))
            return false;
        char text[16];
        std::snprintf(text, sizeof text, "%.1f", 1.5);
        // A successful setlocale is not enough: 1.5 must really print as "1,5" before the locale
        // counts as active.
        active_ = std::string(text) == "1,5";
        return active_;
    }

    std::filesystem::path folder_;
    bool active_ = false;
};

}  // namespace

TEST(LocaleIndependence, NumbersReadAndWriteWithAFullStopInAnyLocale)
{
    CommaDecimalLocale locale;
    if (!locale.active())
        GTEST_SKIP() << "no comma-decimal locale can be made here";

    namespace gp = velmora::app::graphpresentation;
    namespace gi = velmora::app::graphinteraction;
    EXPECT_EQ(gp::formatFrequency(1500), "1.5 k");
    EXPECT_EQ(gp::compactNumber(2.25), "2.25");
    EXPECT_EQ(gi::formatReadout({"l", "Left measured", 1000, -3.21, true}), "Left measured\n1000 Hz\n-3.2 dB (interp.)");

    const auto response = velmora::app::presentationpreview::loadCsvText(
        "Frequency_Hz,Left_Measured_dB,Right_Measured_dB\n20.5,-1.25,2.5e-1\n", "preview");
    // A reader that followed the locale would stop at the full stop and see 20 here. The exponent
    // form 2.5e-1 is tried in the last column.
    EXPECT_EQ(response.frequencies.at(0), 20.5);
    EXPECT_EQ(response.leftDb.at(0), -1.25);
    EXPECT_EQ(response.rightDb.at(0), 0.25);
}
