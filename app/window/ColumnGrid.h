#pragma once
// The geometry of the main window's three columns and of the two-column tile
// grid of the left column, shared by the window, its tool sheets and the
// "Before measuring" sheet.

#include <algorithm>
#include <cmath>

namespace velmora::app::columns
{

// Rounds the single-precision product to the nearest integer, halves to even.
inline int roundedShare(float share, int width)
{
    return static_cast<int>(std::nearbyint(share * static_cast<float>(width)));
}

// The left column: 22 % of the width within 252 ... 284.
inline int leftWidth(int width)
{
    return std::clamp(roundedShare(0.22f, width), 252, 284);
}

// The right column (the guide rail): 22.5 % of the width within 254 ... 292.
inline int rightWidth(int width)
{
    return std::clamp(roundedShare(0.225f, width), 254, 292);
}

// Tiles 120 high on a row pitch of 134, two columns 8 apart.
struct TileGrid
{
    static constexpr int tileHeight = 120;
    static constexpr int rowPitch = 134;

    int tileWidth = 1;
    int left = 0;

    static TileGrid forWidth(int w)
    {
        const int a = std::max(w, 17);
        const int c = std::max(static_cast<int>(std::lround(std::max((a - 8) * 0.5 - 68.0, 0.0) * 0.67)), 18);
        const int s = std::min(2 * c + 128, a - 16);
        TileGrid grid;
        grid.tileWidth = std::max((s - 8) / 2, 1);
        grid.left = (w - 8 - 2 * grid.tileWidth) / 2;
        return grid;
    }

    int x(int index) const { return left + (tileWidth + 8) * (index % 2); }
    int y(int index) const { return (index / 2) * rowPitch; }

    // Height of `count` tiles in rows of two, without the gap after the last row.
    static int contentHeight(int count) { return count == 0 ? 0 : ((count + 1) / 2) * rowPitch - 14; }
};

} // namespace velmora::app::columns
