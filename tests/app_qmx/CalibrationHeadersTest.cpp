// The pair import counts "Product ID:" and "Channel:" header lines by hand.
// The reference is the pattern the format is defined by, run with std::regex
// on inputs small enough for it.
#include <gtest/gtest.h>

#include "app/qmx/CalibrationHeaders.h"

#include <random>
#include <regex>
#include <string>

namespace {

std::size_t regexCount(const std::string& text, const std::string& key)
{
    const std::regex pattern("(?:^|\\n)[ \t]*[*#;][ \t]*" + key,
                             std::regex::ECMAScript | std::regex::icase);
    return static_cast<std::size_t>(
        std::distance(std::sregex_iterator(text.begin(), text.end(), pattern), std::sregex_iterator()));
}

} // namespace

TEST(CalibrationHeaders, AgreesWithThePatternOnRandomText)
{
    // Fragments that make near-misses likely: keys in any case, comment
    // characters, blanks, line ends of both kinds and other text.
    const std::vector<std::string> fragments {"Product ID:", "product id:", "PRODUCT ID", "Product  ID:", "Channel:",
                                              "channel:", "Chan", "*", "#", ";", " ", "\t", "\n", "\r\n", "\r", "x",
                                              "1000 -3.2", "Mic Product ID: 5", ":", "\xC3\xA9"};
    std::mt19937 random(20261217);
    std::uniform_int_distribution<std::size_t> pick(0, fragments.size() - 1);
    std::uniform_int_distribution<int> length(0, 40);
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        for (int i = length(random); i > 0; --i)
            text += fragments[pick(random)];
        for (const std::string key : {"Product ID:", "Channel:"})
            ASSERT_EQ(velmora::app::countHeaderKeys(text, key), regexCount(text, key)) << "text: " << text;
    }
}

TEST(CalibrationHeaders, CountsHeadersAroundAOneMegabyteLine)
{
    std::string text = "* Product ID: 4711\n";
    text += std::string(1024 * 1024, 'x');
    text += "\n  ;\tchannel: L\r\n* product id:7\n";
    EXPECT_EQ(velmora::app::countHeaderKeys(text, "Product ID:"), 2u);
    EXPECT_EQ(velmora::app::countHeaderKeys(text, "Channel:"), 1u);
}
