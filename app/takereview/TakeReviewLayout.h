#pragma once
// The page form's geometry: the same three columns as the main window, and the
// width and left edge of the measure tiles in the left column.

namespace velmora::app::takereviewlayout
{

struct Columns
{
    int leftWidth = 0;   // 0.22 x width, limited to 252..284
    int rightWidth = 0;  // 0.225 x width, limited to 254..292
    int left = 0;        // the left column as placed: at most the width
    int right = 0;       // the right column: what the left one leaves, at most rightWidth
    int centre = 0;      // the graph's share, 0 when the view is too narrow
};

Columns columns(int width);

struct Tiles
{
    int width = 0;
    int x = 0;
};

Tiles tiles(int leftWidth);

} // namespace velmora::app::takereviewlayout
