// platform/StatusTarget.h - the Setup dialog's status lamp, as the core sees it.
#pragma once

// A lamp picture, named so that the core needs no image library: the user
// interface loads the picture from its compiled-in resources by this path.
struct StatusBitmap {
    int resourceId = 0;
    const char* resourcePath = "";
};

inline constexpr StatusBitmap STATUS_BITMAP_GREEN { 135, ":/bitmaps/135.png" };
inline constexpr StatusBitmap STATUS_BITMAP_RED { 136, ":/bitmaps/136.png" };
inline constexpr StatusBitmap STATUS_BITMAP_BLUE { 137, ":/bitmaps/137.png" };

class StatusTarget {
public:
    virtual ~StatusTarget() = default;
    // Shows the picture; called on the processing thread only.
    virtual void SetStatusBitmap(const StatusBitmap& bitmap) = 0;
};
