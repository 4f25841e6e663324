// tests/app/GroupFrameCheck.h - where a dialog's group frames are drawn, read
// from the dialog's own pixels, and whether a control crosses one; for the Qt
// and the Win32 program alike.
//
// A group box of the templates is its title's line at the top of its
// rectangle, with the frame's top line through the middle of that line and the
// other three lines on the rectangle's edges. A control belongs either wholly
// inside the frame and below the title, or wholly outside the rectangle.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

// A rectangle in pixels of the dialog's client area; right and bottom are
// the first pixels past it.
struct PixelBox {
    int left = -1, top = -1, right = -1, bottom = -1;
};

struct NamedBox {
    std::string name;
    PixelBox box;
};

// Whether the dialog's pixel at (x, y) shows its bare background.
using BackgroundTest = std::function<bool(int x, int y)>;

// The dark and the light line of an etched frame.
inline constexpr int FRAME_LINE_PIXELS = 2;

// The first position from start towards end (which is not looked at) that is
// not background, or -1.
inline int FirstDrawn(int start, int end, const std::function<bool(int)>& isBackgroundAt)
{
    const int step = start < end ? 1 : -1;
    for (int position = start; position != end; position += step)
        if (!isBackgroundAt(position))
            return position;
    return -1;
}

// The outline drawn for the group box at box: going inwards from each edge
// of its rectangle, the first pixel that is not background, -1 for a side
// where there is none. The top is looked for a quarter of the width in from
// the right, clear of the title; the sides halfway down.
inline PixelBox FindDrawnFrame(const BackgroundTest& isBackground, const PixelBox& box)
{
    const int column = box.right - 1 - (box.right - box.left) / 4;
    const int row = (box.top + box.bottom) / 2;
    const auto down = [&](int y) { return isBackground(column, y); };
    const auto across = [&](int x) { return isBackground(x, row); };
    const auto pastLast = [](int last) { return last < 0 ? -1 : last + 1; };
    return { FirstDrawn(box.left, box.right, across), FirstDrawn(box.top, box.bottom, down),
        pastLast(FirstDrawn(box.right - 1, box.left - 1, across)),
        pastLast(FirstDrawn(box.bottom - 1, box.top - 1, down)) };
}

inline bool Overlap(const PixelBox& a, const PixelBox& b)
{
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

inline bool Within(const PixelBox& inner, const PixelBox& outer)
{
    return inner.left >= outer.left && inner.top >= outer.top && inner.right <= outer.right
        && inner.bottom <= outer.bottom;
}

// Each group's frame lies on its rectangle with its top line through the
// title's line (titleLinePixels high), the title is drawn above that line,
// and no control crosses a frame or a title.
inline void ExpectFramesAroundTheirControls(const BackgroundTest& isBackground, int titleLinePixels,
    const std::vector<NamedBox>& groups, const std::vector<NamedBox>& controls)
{
    for (const NamedBox& group : groups) {
        const PixelBox& box = group.box;
        const PixelBox drawn = FindDrawnFrame(isBackground, box);
        EXPECT_EQ(drawn.left, box.left) << group.name << "'s left line";
        EXPECT_EQ(drawn.right, box.right) << group.name << "'s right line";
        EXPECT_EQ(drawn.bottom, box.bottom) << group.name << "'s bottom line";
        EXPECT_GT(drawn.top, box.top) << group.name << "'s top line lies above its title";
        EXPECT_LT(drawn.top, box.top + titleLinePixels) << group.name << "'s top line lies below its title";

        bool titleShown = false;
        const int titleEnd = box.right - 1 - (box.right - box.left) / 4;
        for (int y = box.top; y < std::max(drawn.top, box.top); ++y)
            for (int x = box.left; x < titleEnd; ++x)
                titleShown = titleShown || !isBackground(x, y);
        EXPECT_TRUE(titleShown) << group.name << "'s title is not drawn in its line";

        const PixelBox inside { drawn.left + FRAME_LINE_PIXELS,
            std::max(drawn.top + FRAME_LINE_PIXELS, box.top + titleLinePixels),
            drawn.right - FRAME_LINE_PIXELS, drawn.bottom - FRAME_LINE_PIXELS };
        for (const NamedBox& control : controls) {
            EXPECT_TRUE(!Overlap(control.box, box) || Within(control.box, inside))
                << control.name << " crosses the frame or the title of " << group.name;
        }
    }
}
