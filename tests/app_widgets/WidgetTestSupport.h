#pragma once
// Shared by the widget tests: the framework started once for the suite,
// offscreen rendering, pixel probes and a scratch user data folder.

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "tests/support/Deadlines.h"
#include "tests/support/MouseEvents.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>

namespace velmora::test
{

// Paints a component (and its children) at its current size into a new image.
inline juce::Image render(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

inline juce::Image render(juce::Component& component, int width, int height)
{
    component.setSize(width, height);
    return render(component);
}

// Two colours match when every channel (alpha included) is within
// `tolerance`; a pixel read back from an image carries rounding.
inline ::testing::AssertionResult sameColour(juce::Colour actual, juce::Colour expected, int tolerance = 2)
{
    const int d[] = { actual.getAlpha() - expected.getAlpha(), actual.getRed() - expected.getRed(),
                      actual.getGreen() - expected.getGreen(), actual.getBlue() - expected.getBlue() };
    for (int v : d)
        if (std::abs(v) > tolerance)
            return ::testing::AssertionFailure()
                << actual.toDisplayString(true) << " where " << expected.toDisplayString(true) << " was expected";
    return ::testing::AssertionSuccess();
}

inline ::testing::AssertionResult pixelIs(const juce::Image& image, int x, int y, juce::Colour expected,
                                          int tolerance = 2)
{
    auto result = sameColour(image.getPixelAt(x, y), expected, tolerance);
    if (!result)
        result << " at (" << x << ", " << y << ")";
    return result;
}

// A colour painted at `alpha` over another, as an opaque result.
inline juce::Colour over(juce::Colour top, float alpha, juce::Colour bottom)
{
    return bottom.interpolatedWith(top.withAlpha(1.0f), alpha);
}

// Two pictures and their difference, 64 times brighter, saved as PNGs in the
// test's output folder for a person to look at.
inline void savePicturesAndDifference(const juce::Image& first, const juce::Image& second,
                                      const std::array<const char*, 3>& names)
{
    juce::Image difference(juce::Image::RGB, first.getWidth(), first.getHeight(), true);
    for (int y = 0; y < first.getHeight(); ++y)
        for (int x = 0; x < first.getWidth(); ++x)
        {
            const auto a = first.getPixelAt(x, y), b = second.getPixelAt(x, y);
            const auto level = [](int u, int v) { return juce::uint8(std::min(255, 64 * std::abs(u - v))); };
            difference.setPixelAt(x, y, juce::Colour(level(a.getRed(), b.getRed()), level(a.getGreen(), b.getGreen()),
                                                     level(a.getBlue(), b.getBlue())));
        }
    const auto folder = juce::File(VELMORA_TEST_OUTPUT_DIR);
    const std::array<const juce::Image*, 3> images { &first, &second, &difference };
    for (std::size_t i = 0; i < names.size(); ++i)
    {
        const auto file = folder.getChildFile(names[i]);
        file.deleteFile();
        juce::FileOutputStream out(file);
        ASSERT_TRUE(out.openedOk());
        ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(*images[i], out));
        std::cout << "saved " << file.getFullPathName() << std::endl;
    }
}

// Runs the message loop until `done` holds or the deadline passes (five
// seconds on an idle machine; tests/support/Deadlines.h).
template <typename Condition>
bool waitUntil(Condition done)
{
    return velmora::test::waitUntil(done, std::chrono::seconds(5),
                                    [] { juce::MessageManager::getInstance()->runDispatchLoopUntil(10); });
}

// Points XDG_DATA_HOME at a fresh folder for the life of the object, so the
// user data folder is never the real one.
class ScratchDataHome
{
public:
    ScratchDataHome()
    {
        auto pattern = (std::filesystem::temp_directory_path() / "velmora-widgets-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
        if (const char* old = std::getenv("XDG_DATA_HOME"))
            previous = old, hadPrevious = true;
        ::setenv("XDG_DATA_HOME", folder.c_str(), 1);
    }
    ~ScratchDataHome()
    {
        if (hadPrevious)
            ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::filesystem::path appData() const { return folder / "Velmora Tavuno"; }

private:
    std::filesystem::path folder;
    std::string previous;
    bool hadPrevious = false;
};

} // namespace velmora::test
