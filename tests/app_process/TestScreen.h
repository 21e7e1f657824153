#pragma once
// The pointer and the picture of the test display, as a person uses them, and
// where the window's tiles sit at its first size.

#include <juce_graphics/juce_graphics.h>

#include <chrono>
#include <iostream>
#include <string>
#include <thread>

// Xlib's macros last: nothing after it may use their names.
#include "tests/app_process/RunningApplication.h"

#include <X11/extensions/XTest.h>

namespace velmora::app::testing
{

// The window at its first size, 1440 wide: the tool dock's tiles on a
// 107-pixel grid from x 31, rows 134 apart below the brand tile; a tool
// sheet's "Back" tile at the top left and its tiles in rows 134 apart below.
constexpr int tileX(int column) { return 31 + 107 * column + 107 / 2; }
constexpr int dockTileY(int row) { return 102 + 134 * row + 120 / 2; }
constexpr int sheetTileY(int row) { return 186 + 134 * row; }
constexpr int backTileY = 52;
// The colour of the "Back" tile, which shows that a sheet is open.
constexpr unsigned long backTile = 0x252b32;

class Screen
{
public:
    bool open() const { return connection.open(); }

    // A click of the first button at (x, y) of the window; the pointer then
    // leaves the window, so nothing stays hovered.
    void click(Window window, int x, int y)
    {
        moveTo(window, x, y);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        leave();
    }

    // The first button pressed at (x, y), moved to (x, toY) in steps a hand
    // would make, and released there.
    void drag(Window window, int x, int y, int toY)
    {
        moveTo(window, x, y);
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
        XSync(display, False);
        for (int step = 1; step <= 10; ++step)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            moveTo(window, x, y + (toY - y) * step / 10);
        }
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
        leave();
    }

    // The window as it shows, saved as a PNG in the test's output folder.
    void save(Window window, const std::string& name)
    {
        XWindowAttributes attributes {};
        if (XGetWindowAttributes(display, window, &attributes) == 0)
            return;
        XImage* shot = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                                 AllPlanes, ZPixmap);
        if (shot == nullptr)
            return;
        juce::Image picture(juce::Image::RGB, attributes.width, attributes.height, false);
        for (int y = 0; y < attributes.height; ++y)
            for (int x = 0; x < attributes.width; ++x)
                picture.setPixelAt(x, y, juce::Colour(juce::uint32(0xff000000u | (XGetPixel(shot, x, y) & 0xffffffu))));
        XDestroyImage(shot);
        const auto file = juce::File(VELMORA_TEST_OUTPUT_DIR).getChildFile(name);
        file.deleteFile();
        juce::FileOutputStream out(file);
        if (out.openedOk() && juce::PNGImageFormat().writeImageToStream(picture, out))
            std::cout << "saved " << file.getFullPathName() << std::endl;
    }

private:
    void moveTo(Window window, int x, int y)
    {
        int rootX = 0, rootY = 0;
        Window child = 0;
        XTranslateCoordinates(display, window, DefaultRootWindow(display), x, y, &rootX, &rootY, &child);
        XTestFakeMotionEvent(display, -1, rootX, rootY, CurrentTime);
        XSync(display, False);
    }

    void leave()
    {
        XTestFakeMotionEvent(display, -1, 0, 0, CurrentTime);
        XSync(display, False);
    }

    velmora::testing::TestDisplay connection;
    ::Display* const display = connection.get();
};

} // namespace velmora::app::testing
