// The Setup dialog's lamp at the display's DPI and after a change of DPI: the
// lamp drawn for the size of its box, square at the box's corner, the lamp
// shown kept across a change and the bitmaps of the old size freed. The
// prefix's DPI is 96 in the plain run; lamp_at_each_dpi.sh runs the first test
// again in prefixes at 144 and 192 dpi, and names the DPI it set in
// VOSGRAVE_EXPECTED_DPI so that a setting the prefix ignored fails here.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/win32/SetupControls.h"
#include "app/win32/SetupDialog.h"
#include "core/RecorderState.h"
#include "platform/StatusTarget.h"
#include "platform/scripted/ScriptedWaveInput.h"
#include "tests/app/win32/Win32TestSupport.h"
#include "tests/support/TestSupport.h"

namespace {

// The lamp's box in the template, in dialog units.
constexpr RECT LAMP_BOX_UNITS { 225, 15, 225 + 27, 15 + 32 };
// The lamp's frame is a 24th of its side at every size it is drawn at.
constexpr int LAMP_SIDES_PER_FRAME = 24;

constexpr COLORREF BLACK = RGB(0, 0, 0);
constexpr COLORREF BLUE = RGB(0, 0, 255);
constexpr COLORREF RED = RGB(255, 0, 0);

// The bitmap the lamp shows, its size and the colours of its pixels.
struct ShownLamp {
    HBITMAP bitmap = nullptr;
    int width = 0;
    int height = 0;
    std::vector<COLORREF> pixels; // row by row, top down

    [[nodiscard]] COLORREF at(int x, int y) const
    {
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)
            + static_cast<std::size_t>(x)];
    }
};

ShownLamp LampOf(HWND dialog)
{
    ShownLamp lamp;
    lamp.bitmap = reinterpret_cast<HBITMAP>(
        SendDlgItemMessageW(dialog, IDC_SETUP_LAMP, STM_GETIMAGE, IMAGE_BITMAP, 0));
    BITMAP size {};
    if (!lamp.bitmap || !GetObjectW(lamp.bitmap, sizeof size, &size))
        return lamp;
    lamp.width = size.bmWidth;
    lamp.height = size.bmHeight;
    BITMAPINFO format {};
    format.bmiHeader = { sizeof(BITMAPINFOHEADER), lamp.width, -lamp.height, 1, 32, BI_RGB, 0, 0, 0, 0, 0 };
    std::vector<std::uint32_t> bits(
        static_cast<std::size_t>(lamp.width) * static_cast<std::size_t>(lamp.height));
    HDC screen = GetDC(nullptr);
    GetDIBits(screen, lamp.bitmap, 0, static_cast<UINT>(lamp.height), bits.data(), &format, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    for (const std::uint32_t pixel : bits)
        lamp.pixels.push_back(RGB((pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF));
    return lamp;
}

// The picture control in the dialog's client coordinates.
RECT PlaceOf(HWND dialog)
{
    RECT place {};
    GetWindowRect(GetDlgItem(dialog, IDC_SETUP_LAMP), &place);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&place), 2);
    return place;
}

std::string Describe(COLORREF colour)
{
    return "(" + std::to_string(GetRValue(colour)) + "," + std::to_string(GetGValue(colour)) + ","
        + std::to_string(GetBValue(colour)) + ")";
}

// A window that is destroyed with the test.
class Window {
public:
    explicit Window(HWND handle)
        : handle(handle)
    {
    }
    ~Window()
    {
        if (IsWindow(handle))
            DestroyWindow(handle);
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    operator HWND() const { return handle; }

private:
    HWND handle;
};

class SetupLampTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        UseWaveInput(&input);
        LoadDefaults();
        recorder.settings.baseFolder = Utf8Path(folder.path());
    }
    void TearDown() override { UseWaveInput(nullptr); }

    TemporaryDirectory folder;
    RecordingMessageSink messages;
    ScriptedWaveInput input { { { "Line In", true } } };
};

TEST_F(SetupLampTest, TheLampFillsItsBoxAtTheDisplaysDpi)
{
    const UINT dpi = GetDpiForSystem();
    if (const char* expected = std::getenv("VOSGRAVE_EXPECTED_DPI")) {
        ASSERT_EQ(dpi, static_cast<UINT>(std::atoi(expected))) << "the prefix's LogPixels did not take";
    }
    const Window dialog(CreateSetupDialog(nullptr));
    ASSERT_NE(static_cast<HWND>(dialog), nullptr);
    EXPECT_EQ(GetDpiForWindow(dialog), dpi);

    RECT box = LAMP_BOX_UNITS;
    MapDialogRect(dialog, &box);
    const ShownLamp lamp = LampOf(dialog);
    ASSERT_NE(lamp.bitmap, nullptr);
    const std::string where = "at " + std::to_string(dpi) + " dpi, box "
        + std::to_string(box.right - box.left) + " x " + std::to_string(box.bottom - box.top) + ", lamp "
        + std::to_string(lamp.width) + " x " + std::to_string(lamp.height);
    EXPECT_EQ(lamp.width, lamp.height) << where;
    EXPECT_LT(std::abs(lamp.width - (box.right - box.left)) * LAMP_SIDES_PER_FRAME, lamp.width)
        << where << ": off the box's width by its frame or more";
    EXPECT_LE(lamp.height, box.bottom - box.top) << where;
    const RECT place = PlaceOf(dialog);
    EXPECT_EQ(place.left, box.left) << where;
    EXPECT_EQ(place.top, box.top) << where;
    EXPECT_EQ(place.right - place.left, lamp.width) << where << ": the picture is not the lamp's size";
    EXPECT_EQ(place.bottom - place.top, lamp.height) << where << ": the picture is not the lamp's size";

    // At 100, 150 and 200 % the lamp is the one drawn for it, its frame a
    // 24th of its side, not another stretched.
    if (dpi % 48 == 0 && dpi >= 96 && dpi <= 192) {
        const int side = static_cast<int>(48 * dpi / 96);
        EXPECT_EQ(lamp.width, side) << where;
        const int frame = side / LAMP_SIDES_PER_FRAME;
        const int middle = side / 2;
        for (int inset = 0; inset < frame; ++inset)
            EXPECT_EQ(Describe(lamp.at(inset, middle)), Describe(BLACK))
                << where << ", frame column " << inset;
        // Blue: the device is closed.
        EXPECT_EQ(Describe(lamp.at(frame, middle)), Describe(BLUE)) << where << ", just inside the frame";
        EXPECT_EQ(Describe(lamp.at(middle, side - frame)), Describe(BLACK))
            << where << ", frame at the bottom";
    }
}

TEST_F(SetupLampTest, ADpiChangeDrawsTheShownLampAgainForTheBoxItsPictureCameTo)
{
    const Window dialog(CreateSetupDialog(nullptr));
    ASSERT_NE(static_cast<HWND>(dialog), nullptr);
    recorder.state.statusTarget->SetStatusBitmap(STATUS_BITMAP_RED);
    struct Row {
        const char* name;
        UINT dpi;
        int boxPixels; // the picture's width after the system scaled the dialog
        int lampPixels;
    };
    const std::vector<Row> rows {
        { "to 150 %", 144, 72, 72 },
        { "to 200 %", 192, 96, 96 },
        { "to 125 %, between two drawn sizes", 120, 60, 60 },
        { "back to 100 %", 96, 48, 48 },
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const HBITMAP before = LampOf(dialog).bitmap;
        // What the system does on a move to a monitor of another DPI: the
        // dialog's controls scaled, then WM_DPICHANGED with the window's
        // new place.
        SetWindowPos(GetDlgItem(dialog, IDC_SETUP_LAMP), nullptr, 0, 0, row.boxPixels, row.boxPixels,
            SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT suggested {};
        GetWindowRect(dialog, &suggested);
        SendMessageW(
            dialog, WM_DPICHANGED, MAKEWPARAM(row.dpi, row.dpi), reinterpret_cast<LPARAM>(&suggested));
        DispatchPendingMessages();

        const ShownLamp lamp = LampOf(dialog);
        ASSERT_NE(lamp.bitmap, nullptr);
        EXPECT_EQ(lamp.width, row.lampPixels);
        EXPECT_EQ(lamp.height, row.lampPixels);
        EXPECT_EQ(Describe(lamp.at(row.lampPixels / 2, row.lampPixels / 2)), Describe(RED))
            << "the lamp shown before the change";
        EXPECT_EQ(GetObjectType(before), 0u) << "the bitmap of the old size was not freed";
        const RECT place = PlaceOf(dialog);
        EXPECT_EQ(place.right - place.left, row.lampPixels);
    }
}

}
