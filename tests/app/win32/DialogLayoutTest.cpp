// The dialogs as their templates lay them out: dialog units turned into pixels
// of the dialog font, every control in its place with its id and style, no
// caption clipped. The dialog font is mapped to IPAPGothic in the test prefix
// (wine's font replacements), so the dialog units are those of the Qt
// program's layout test and the same pixel rectangles hold for both programs.
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/win32/ResourceIds.h"
#include "app/win32/SetupControls.h"
#include "app/win32/SetupDialog.h"
#include "core/RecorderState.h"
#include "platform/scripted/ScriptedWaveInput.h"
#include "tests/app/GroupFrameCheck.h"
#include "tests/support/TestSupport.h"

namespace {

// Dialog base units of IPAPGothic at 9 points (12 pixels): 4 horizontal dialog
// units are 7 pixels, 8 vertical ones 13.
constexpr int BASE_WIDTH_PIXELS = 7;
constexpr int BASE_HEIGHT_PIXELS = 13;
// Resource number of the About template, loaded by CreateAbout from the test program's own module.
constexpr int ABOUT_TEMPLATE = 100;
// The closed field of a drop-down list, in vertical dialog units.
constexpr int DROP_DOWN_FIELD_UNITS = 13;
// Compared directly with what GetDlgCtrlID returns, so a control without an id of its own has to
// report -1.
constexpr int NO_ID = -1;

// Halves round away from zero, as the template loader's MulDiv does.
int PixelsOf(int units, int basePixels, int unitsPerBase)
{
    // Both terms are doubled so that half a divisor can be added in whole numbers before the
    // division cuts off the fraction. For 1 unit at 7 pixels per 4 units this is (14 + 4) / 8 = 2,
    // for 2 units (28 + 4) / 8 = 4. The units must not be negative, because integer division cuts
    // towards zero.
    return (2 * units * basePixels + unitsPerBase) / (2 * unitsPerBase);
}

// Width and height are converted on their own and then added to the converted corner; converting
// the far edge directly can give another pixel. With x 10 and width 50 the right edge is 18 + 88 =
// 106, while 60 units converted in one go are 105.
RECT PixelRect(int x, int y, int width, int height)
{
    // Across, a dialog unit is a quarter of the base width, and down, an eighth of the base
    // height, hence the divisors 4 and 8.
    const auto across = [](int units) { return PixelsOf(units, BASE_WIDTH_PIXELS, 4); };
    const auto down = [](int units) { return PixelsOf(units, BASE_HEIGHT_PIXELS, 8); };
    return { across(x), down(y), across(x) + across(width), down(y) + down(height) };
}

// Corner and size fix a rectangle completely, so comparing two of these strings compares the
// rectangles, and a failed expectation prints both in readable form.
std::string Describe(const RECT& rect)
{
    return "(" + std::to_string(rect.left) + ", " + std::to_string(rect.top) + ") "
        + std::to_string(rect.right - rect.left) + " x " + std::to_string(rect.bottom - rect.top);
}

std::string Utf8Of(const std::wstring& text)
{
    std::string narrow;
    // Characters from 0x80 up become a question mark, which keeps messages plain ASCII. Two texts
    // that differ only in such characters therefore compare as equal; the captions in the tables
    // below are ASCII.
    for (const wchar_t character : text)
        narrow += character < 0x80 ? static_cast<char>(character) : '?';
    return narrow;
}

std::wstring TextOf(HWND window)
{
    // Room for 255 characters and the terminator; a longer text is cut. The array starts zeroed,
    // so a window without text gives an empty string.
    std::array<wchar_t, 256> text {};
    GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    return text.data();
}

std::wstring ClassOf(HWND window)
{
    // Zeroed for the same reason as in TextOf: when the call writes nothing, the result is an
    // empty name that matches no class.
    std::array<wchar_t, 64> name {};
    GetClassNameW(window, name.data(), static_cast<int>(name.size()));
    return name.data();
}

// A control's window in the dialog's client coordinates.
RECT PlaceOf(HWND control)
{
    // The rectangle is first read in screen coordinates and then mapped as two points, its top
    // left and bottom right corners, into the client area of the control's parent. For a drop-down
    // list this is the closed field, without the list that drops from it.
    RECT place {};
    GetWindowRect(control, &place);
    MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&place), 2);
    return place;
}

// The Windows headers define no comparison for RECT; ExpectEveryCaptionFits needs one to tell
// whether clipping changed a rectangle.
bool operator==(const RECT& a, const RECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The dialog's own controls in template order (their window order).
std::vector<HWND> ControlsOf(HWND dialog)
{
    std::vector<HWND> controls;
    // Starts at the topmost child and goes down the window order. Grandchildren are not visited,
    // so the edit field inside a drop-down list does not count as a control of the dialog.
    for (HWND control = GetWindow(dialog, GW_CHILD); control; control = GetWindow(control, GW_HWNDNEXT))
        controls.push_back(control);
    return controls;
}

// A control's borders and scroll bars are its own business once it runs (an
// edit field turns its border into an edge, a list moves its scroll bar to the
// dropped part), so the styles compared are its kind, group and tab stop.
struct Placement {
    // NO_ID for labels, group boxes and pictures that the program does not address by id.
    int id;
    // Compared without regard to case, as window class names are.
    const wchar_t* className;
    const wchar_t* text; // nullptr: not compared (set at initialisation)
    int x, y, width, height; // dialog units
    DWORD style; // every one of these bits is set
    // How the real rectangle is judged: equal to the template, a label that may be a little wider,
    // a list whose closed and dropped parts are measured apart, or a picture that brings its own
    // size and keeps just the template's corner.
    enum Size { Template, AtLeastTemplate, DroppedList, OwnPicture } size = Template;
};

// Each window class gives these low bits its own meaning. One mask serves them all because the
// class is compared as well: for the slider it covers TBS_BOTH and TBS_NOTICKS, for a button its
// kind, for a drop-down list the difference between an editable and a fixed field.
constexpr DWORD TYPE_BITS = 0x1F; // BS_TYPEMASK, SS_TYPEMASK, CBS_DROPDOWNLIST
constexpr DWORD GROUP_LABEL = SS_LEFT | WS_GROUP;
// CBS_DROPDOWN is 2 and CBS_DROPDOWNLIST is 3, which contains the bit of the former. The
// comparison under TYPE_BITS tells the two apart; a test for set bits alone would accept either.
constexpr DWORD DROP_DOWN_LIST = CBS_DROPDOWN | WS_TABSTOP;

// Compares the real controls with the table one by one, matching them by position and not by id,
// since several share NO_ID. The table must therefore be in template order. Width and height are
// the dialog's client size in dialog units; pictureSize is in pixels and counts for OwnPicture
// rows.
void ExpectTemplatePlaces(HWND dialog, int width, int height, const std::vector<Placement>& placements,
    std::pair<int, int> pictureSize)
{
    RECT client {};
    GetClientRect(dialog, &client);
    EXPECT_EQ(Describe(client), Describe(PixelRect(0, 0, width, height))) << "the dialog itself";

    const std::vector<HWND> controls = ControlsOf(dialog);
    // A differing count ends the check here, because the loop uses one index for both lists and a
    // single extra control would shift each comparison after it.
    ASSERT_EQ(controls.size(), placements.size());
    for (std::size_t index = 0; index < placements.size(); ++index) {
        const Placement& placement = placements[index];
        HWND control = controls[index];
        // Counted from one, with the id and the caption or class, so that a failure among the many
        // NO_ID rows can still be traced to its row.
        const std::string name = "control " + std::to_string(index + 1) + " (id "
            + std::to_string(placement.id) + ", "
            + Utf8Of(placement.text ? placement.text : placement.className) + ")";
        EXPECT_EQ(GetDlgCtrlID(control), placement.id) << name;
        EXPECT_EQ(lstrcmpiW(ClassOf(control).c_str(), placement.className), 0)
            << name << " is a " << Utf8Of(ClassOf(control));
        if (placement.text) {
            EXPECT_EQ(Utf8Of(TextOf(control)), Utf8Of(placement.text)) << name;
        }
        const auto style = static_cast<DWORD>(GetWindowLongPtrW(control, GWL_STYLE));
        // The kind has to match exactly, in both directions, before the looser check below asks
        // whether the remaining wanted bits are set.
        EXPECT_EQ(style & TYPE_BITS, placement.style & TYPE_BITS) << name << " is of another kind";
        // Extra bits pass the check for wanted bits, so sorting is asked for separately. Sorted
        // entries would no longer stand at the positions by which the lists are read.
        if (placement.style == DROP_DOWN_LIST) {
            EXPECT_EQ(style & CBS_SORT, 0u) << name << " sorts its entries";
        }
        EXPECT_EQ(style & placement.style, placement.style) << name << " lacks a style";
        // The checked radio button of a group carries the group's tab stop,
        // which the button control itself moves as the choice changes.
        if ((placement.style & TYPE_BITS) != BS_AUTORADIOBUTTON) {
            // Checked both ways: a tab stop too many is an error as much as one too few, as it
            // changes the path of the Tab key.
            EXPECT_EQ((style & WS_TABSTOP) != 0, (placement.style & WS_TABSTOP) != 0)
                << name << "'s tab stop";
        }

        const RECT expected = PixelRect(placement.x, placement.y, placement.width, placement.height);
        const RECT actual = PlaceOf(control);
        switch (placement.size) {
        case Placement::Template:
            EXPECT_EQ(Describe(actual), Describe(expected)) << name;
            break;
        case Placement::AtLeastTemplate:
            // A label may grow to the right to show its whole text.
            EXPECT_EQ(actual.left, expected.left) << name;
            EXPECT_EQ(actual.top, expected.top) << name;
            EXPECT_EQ(actual.bottom, expected.bottom) << name;
            EXPECT_GE(actual.right, expected.right) << name;
            // Four units are 7 pixels, the most a label may grow. A label of 15 units is 26 pixels
            // wide in the template and may thus be up to 33.
            EXPECT_LE(actual.right, expected.right + PixelsOf(4, BASE_WIDTH_PIXELS, 4)) << name;
            break;
        case Placement::DroppedList: {
            // A list's template height includes its dropped list; the closed
            // field is as high as the font makes it (13/8 of its line), and
            // the list may be shorter than its room when its entries need less.
            RECT dropped {};
            // The list reports its dropped rectangle in screen coordinates, closed field included,
            // so it is mapped to the dialog before it can be compared with the template.
            SendMessageW(control, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&dropped));
            MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&dropped), 2);
            EXPECT_EQ(actual.left, expected.left) << name;
            EXPECT_EQ(actual.top, expected.top) << name;
            EXPECT_EQ(actual.right, expected.right) << name;
            // 13 units are (2 * 13 * 13 + 8) / 16 = 21 pixels, whatever height the template gives,
            // for that height describes the dropped state.
            EXPECT_EQ(actual.bottom - actual.top, PixelsOf(DROP_DOWN_FIELD_UNITS, BASE_HEIGHT_PIXELS, 8))
                << name << "'s closed field";
            EXPECT_EQ(dropped.left, expected.left) << name << " dropped";
            EXPECT_EQ(dropped.top, expected.top) << name << " dropped";
            EXPECT_EQ(dropped.right, expected.right) << name << " dropped";
            // The dropped part must reach below the closed field but not past the template. For
            // the Pre Rec list, with y 80 and height 71, the field ends at 130 + 21 = 151 and the
            // room at 130 + 115 = 245, so the bottom has to lie above 151 and at most at 245.
            EXPECT_GT(dropped.bottom, actual.bottom) << name << " has no room for its list";
            EXPECT_LE(dropped.bottom, expected.bottom) << name << " dropped";
            break;
        }
        case Placement::OwnPicture:
            // A picture takes its picture's size at the template's corner.
            EXPECT_EQ(actual.left, expected.left) << name;
            EXPECT_EQ(actual.top, expected.top) << name;
            // The template's own size does not enter here: the lamp's 27 by 32 units would be 47
            // by 52 pixels, while the Setup test expects a picture of 48 by 48.
            EXPECT_EQ(actual.right - actual.left, pictureSize.first) << name;
            EXPECT_EQ(actual.bottom - actual.top, pictureSize.second) << name;
            break;
        }
    }
}

// One row per control in template order, which is also the order of the Tab key; a control moved
// in the template has to move here too. The lists, the folder field and the lamp have no text to
// compare. The two mode buttons name no tab stop, because it travels with the checked one.
const std::vector<Placement> SETUP_PLACES {
    { IDC_SETUP_PEAK, L"Button", L"Peak", 21, 21, 30, 10, BS_AUTORADIOBUTTON | WS_GROUP },
    { IDC_SETUP_SIGNAL_TO_NOISE, L"Button", L"S/N", 21, 35, 28, 10, BS_AUTORADIOBUTTON },
    { IDC_SETUP_LIMIT, TRACKBAR_CLASSW, L"", 90, 35, 130, 15,
        TBS_HORZ | TBS_BOTH | TBS_NOTICKS | WS_TABSTOP },
    { IDC_SETUP_PRE_REC, L"ComboBox", nullptr, 50, 80, 24, 71, DROP_DOWN_LIST, Placement::DroppedList },
    { IDC_SETUP_POST_REC, L"ComboBox", nullptr, 115, 80, 24, 71, DROP_DOWN_LIST, Placement::DroppedList },
    { IDC_SETUP_FILTER, L"Button", L"Filter", 160, 80, 31, 10, BS_AUTOCHECKBOX | WS_TABSTOP },
    { IDC_SETUP_FOLDER, L"Edit", nullptr, 15, 100, 175, 15, ES_AUTOHSCROLL | WS_TABSTOP },
    { IDC_SETUP_PATH, L"Button", L"Path", 200, 100, 50, 14, BS_PUSHBUTTON | WS_TABSTOP },
    { IDC_SETUP_DEVICE_LIST, L"ComboBox", nullptr, 15, 151, 175, 90, DROP_DOWN_LIST, Placement::DroppedList },
    { IDC_SETUP_DEVICE_BUTTON, L"Button", L"Open", 200, 150, 50, 14, BS_PUSHBUTTON | WS_TABSTOP },
    { IDC_SETUP_OK, L"Button", L"OK", 110, 185, 50, 14, BS_PUSHBUTTON | WS_TABSTOP },
    { IDC_SETUP_METER, PROGRESS_CLASSW, L"", 95, 15, 120, 14, PBS_SMOOTH },
    { NO_ID, L"Button", L"Mode", 10, 5, 50, 50, BS_GROUPBOX },
    { NO_ID, L"Static", L"Input", 75, 20, 15, 8, GROUP_LABEL, Placement::AtLeastTemplate },
    { NO_ID, L"Static", L"Limit", 75, 40, 15, 8, GROUP_LABEL, Placement::AtLeastTemplate },
    { NO_ID, L"Button", L"Gate", 65, 5, 195, 50, BS_GROUPBOX },
    { NO_ID, L"Static", L"Pre Rec", 20, 81, 24, 8, GROUP_LABEL, Placement::AtLeastTemplate },
    { NO_ID, L"Static", L"Post Rec", 85, 81, 28, 8, GROUP_LABEL, Placement::AtLeastTemplate },
    { NO_ID, L"Button", L"File", 10, 65, 250, 60, BS_GROUPBOX },
    { NO_ID, L"Button", L"Device", 10, 135, 250, 40, BS_GROUPBOX },
    { IDC_SETUP_LAMP, L"Static", nullptr, 225, 15, 27, 32, SS_BITMAP, Placement::OwnPicture },
    { IDC_SETUP_HIGH_QUALITY, L"Button", L"High Quality", 205, 80, 52, 10, BS_AUTOCHECKBOX | WS_TABSTOP },
};

// The icon's text is not compared, and its size comes from the system's icon metrics. The other
// rows must match the template to the pixel.
const std::vector<Placement> ABOUT_PLACES {
    { NO_ID, L"Static", nullptr, 11, 17, 20, 20, SS_ICON, Placement::OwnPicture },
    { NO_ID, L"Static", L"Vosgrave Version 1.00", 40, 11, 119, 8, SS_LEFT | SS_NOPREFIX },
    { NO_ID, L"Static", L"(C) The Vosgrave developers", 40, 30, 119, 8, SS_LEFT },
    { IDOK, L"Button", L"OK", 178, 7, 50, 14, BS_DEFPUSHBUTTON | WS_TABSTOP },
};

INT_PTR CALLBACK TemplateOnly(HWND, UINT message, WPARAM, LPARAM)
{
    // TRUE for WM_INITDIALOG lets the dialog manager set the first focus; FALSE for the rest
    // leaves each message to its default handling. Nothing here changes a control, so the About
    // dialog stays exactly as its template made it.
    return message == WM_INITDIALOG ? TRUE : FALSE;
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
        // The window may have gone already, for instance with its owner, and the handle may be
        // null after a failed creation; IsWindow is false in both cases.
        if (IsWindow(handle))
            DestroyWindow(handle);
    }
    // A copy would destroy the same window a second time, when its handle may already belong to
    // another one.
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    // Lets a Window stand wherever a Win32 call takes a handle. Comparisons in the expectations
    // need an explicit cast, since their templates do not apply the conversion.
    operator HWND() const { return handle; }

private:
    HWND handle;
};

class DialogLayoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The device has to be in place before a dialog is created, because the Setup dialog lists
        // the inputs it finds.
        UseWaveInput(&input);
        LoadDefaults();
        // Put in after LoadDefaults, which would otherwise overwrite it.
        recorder.settings.baseFolder = Utf8Path(folder.path());
    }
    // The scriptable input is a member and is destroyed after this call, so the program must let
    // go of it first.
    void TearDown() override { UseWaveInput(nullptr); }

    // Creates the dialog without a modal loop and without an owner. The caller destroys it, here
    // through Window.
    static HWND CreateAbout()
    {
        return CreateDialogParamW(
            GetModuleHandleW(nullptr), MAKEINTRESOURCEW(ABOUT_TEMPLATE), nullptr, TemplateOnly, 0);
    }

    TemporaryDirectory folder;
    RecordingMessageSink messages;
    ScriptedWaveInput input { { { "Line In", true }, { "USB Microphone", true } } };
};

TEST_F(DialogLayoutTest, DialogUnitsAreThoseOfTheProportionalGothicAtNinePoints)
{
    // Both dialogs exist before the first pass begins, and each is destroyed at the end of its own
    // pass by the Window that takes it over.
    for (const auto& [name, dialog] :
        { std::pair { "Setup", CreateSetupDialog(nullptr) }, std::pair { "About", CreateAbout() } }) {
        SCOPED_TRACE(name);
        const Window window(dialog);
        ASSERT_NE(dialog, nullptr);
        // A rectangle of 4 by 8 units comes back from MapDialogRect as exactly one base unit each
        // way. If these numbers are off, the pixel expectations of the other tests are off with
        // them, so this failure is the one to look at first.
        RECT base { 0, 0, 4, 8 };
        MapDialogRect(dialog, &base);
        EXPECT_EQ(base.right, BASE_WIDTH_PIXELS) << "map the dialog font to IPAPGothic in the wine prefix "
                                                    "(HKCU\\Software\\Wine\\Fonts\\Replacements)";
        EXPECT_EQ(base.bottom, BASE_HEIGHT_PIXELS);

        auto* font = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
        ASSERT_NE(font, nullptr);
        LOGFONTW requested {};
        GetObjectW(font, sizeof requested, &requested);
        // 9 points * 96 / 72 = 12 pixels. The minus sign marks the height as that of the
        // characters, without the extra space above them.
        EXPECT_EQ(requested.lfHeight, -12) << "9 points at 96 dots per inch";
        HDC context = GetDC(dialog);
        HGDIOBJ previous = SelectObject(context, font);
        // The name the font was asked for stays the template's; the font's
        // own metrics name the font really used.
        std::vector<std::uint8_t> metrics(GetOutlineTextMetricsW(context, 0, nullptr));
        auto* outline = reinterpret_cast<OUTLINETEXTMETRICW*>(metrics.data());
        // The call without a buffer gives the size needed, or zero for a font that is not an
        // outline font; the vector is then empty and the second call is skipped.
        const bool outlined = !metrics.empty()
            && GetOutlineTextMetricsW(context, static_cast<UINT>(metrics.size()), outline) != 0;
        // The device context is restored and released before the assertion, so a failure does not
        // leave it behind.
        SelectObject(context, previous);
        ReleaseDC(dialog, context);
        ASSERT_TRUE(outlined);
        // The field is declared as a pointer but holds the distance in bytes from the start of the
        // structure to the name, so it has to be added to the buffer's address.
        const auto* face = reinterpret_cast<const wchar_t*>(
            metrics.data() + reinterpret_cast<std::uintptr_t>(outline->otmpFaceName));
        EXPECT_EQ(Utf8Of(face), "IPAPGothic");
    }
}

TEST_F(DialogLayoutTest, PixelRectanglesAreThoseOfTheQtProgram)
{
    // Rows the Qt program's layout test spells out in pixels.
    EXPECT_EQ(Describe(PixelRect(10, 5, 50, 50)), "(18, 8) 88 x 81");
    // 271 units are 474.25 pixels and 210 units 341.25, so both round down. This is the client
    // size of the Setup dialog, used again in its own test.
    EXPECT_EQ(Describe(PixelRect(0, 0, 271, 210)), "(0, 0) 474 x 341");
    EXPECT_EQ(PixelsOf(1, 7, 4), 2) << "1.75 pixels round up";
    EXPECT_EQ(PixelsOf(2, 7, 4), 4) << "3.5 pixels round half up";
    EXPECT_EQ(PixelsOf(5, 13, 8), 8) << "8.125 pixels round down";
    EXPECT_EQ(PixelsOf(DROP_DOWN_FIELD_UNITS, BASE_HEIGHT_PIXELS, 8), 21) << "a closed drop-down list";
}

TEST_F(DialogLayoutTest, SetupControlsSitWhereTheTemplatePutsThem)
{
    // Owned by a hidden tool window, as by the tray window: an owned window
    // has a taskbar button only when it asks for one.
    const Window owner(CreateWindowExW(WS_EX_TOOLWINDOW, L"Static", L"owner", WS_POPUP, 0, 0, 0, 0, nullptr,
        nullptr, GetModuleHandleW(nullptr), nullptr));
    const Window setup(CreateSetupDialog(owner));
    ASSERT_NE(static_cast<HWND>(setup), nullptr);
    // The owner is declared before the dialog, so the dialog is destroyed first; destroying an
    // owner takes the windows it owns along.
    EXPECT_EQ(GetWindow(setup, GW_OWNER), static_cast<HWND>(owner));
    EXPECT_EQ(Utf8Of(TextOf(setup)), "Setup");
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(setup, GWL_STYLE));
    const DWORD templateStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
    EXPECT_EQ(style & templateStyle, templateStyle);
    const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(setup, GWL_EXSTYLE));
    EXPECT_NE(exStyle & WS_EX_APPWINDOW, 0u) << "no taskbar button of its own";
    EXPECT_EQ(exStyle & WS_EX_TOOLWINDOW, 0u) << "no taskbar button of its own";
    const auto taskbarIcon = reinterpret_cast<HICON>(SendMessageW(setup, WM_GETICON, ICON_BIG, 0));
    // LoadIconW hands out a shared icon, so loading the same resource twice gives the same handle
    // and comparing handles is enough.
    EXPECT_EQ(taskbarIcon, LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_APPLICATION_ICON)))
        << "the taskbar button shows the program's icon";
    EXPECT_NE(SendMessageW(setup, WM_GETICON, ICON_SMALL, 0), 0) << "the caption shows the program's icon";
    ExpectTemplatePlaces(setup, 271, 210, SETUP_PLACES, { 48, 48 });
}

TEST_F(DialogLayoutTest, AboutControlsSitWhereTheTemplatePutsThem)
{
    const Window about(CreateAbout());
    ASSERT_NE(static_cast<HWND>(about), nullptr);
    EXPECT_EQ(Utf8Of(TextOf(about)), "About Vosgrave");
    // The pair of system metrics is the size the icon control is expected to take.
    ExpectTemplatePlaces(
        about, 235, 55, ABOUT_PLACES, { GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON) });
}

// The dialog's client area as it is drawn on the display, one 0x00RRGGBB
// value per pixel, row by row.
class ClientPixels {
public:
    explicit ClientPixels(HWND dialog)
    {
        // Paints the dialog and its children before the call returns; otherwise the copy below
        // could catch controls not drawn yet.
        RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
        RECT client {};
        GetClientRect(dialog, &client);
        // A client rectangle starts at zero, so its right and bottom edges are its width and
        // height.
        width = client.right;
        height = client.bottom;
        BITMAPINFO format {};
        // A negative height: the rows top down.
        format.bmiHeader = { sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0 };
        HDC window = GetDC(dialog);
        HDC memory = CreateCompatibleDC(window);
        void* bits = nullptr;
        // On failure bits stays null, pixels stays empty, and the test stops at its check of
        // empty().
        HBITMAP bitmap = CreateDIBSection(window, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
        HGDIOBJ previous = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width, height, window, 0, 0, SRCCOPY);
        // GDI may hold drawing calls back in a batch; the copy must be finished before the
        // bitmap's memory is read directly.
        GdiFlush();
        const auto* first = static_cast<const std::uint32_t*>(bits);
        // At 32 bits per pixel the rows have no padding, so the picture is one unbroken run of
        // width times height values.
        if (first)
            pixels.assign(first, first + static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
        // A bitmap still selected into a device context cannot be deleted, hence this order.
        SelectObject(memory, previous);
        DeleteObject(bitmap);
        DeleteDC(memory);
        ReleaseDC(dialog, window);
    }

    [[nodiscard]] bool empty() const { return pixels.empty(); }
    [[nodiscard]] std::uint32_t at(int x, int y) const
    {
        // Inside, values are masked to 24 bits, so this value equals no real pixel. A point beyond
        // the edge is thus never taken for background.
        if (x < 0 || y < 0 || x >= width || y >= height)
            return 0xFFFFFFFF;
        return pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width)
                   + static_cast<std::size_t>(x)]
            & 0xFFFFFF;
    }

private:
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
};

// The height of one line of the dialog's font, in pixels.
int LinePixels(HWND dialog)
{
    // A fresh device context has the system font selected, so the dialog's own font must be
    // selected before measuring.
    HDC context = GetDC(dialog);
    HGDIOBJ previous
        = SelectObject(context, reinterpret_cast<HGDIOBJ>(SendMessageW(dialog, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics {};
    GetTextMetricsW(context, &metrics);
    SelectObject(context, previous);
    ReleaseDC(dialog, context);
    return metrics.tmHeight;
}

TEST_F(DialogLayoutTest, GroupFramesRunThroughTheirTitlesAndNoControlCrossesOne)
{
    const Window setup(CreateSetupDialog(nullptr));
    ASSERT_NE(static_cast<HWND>(setup), nullptr);
    const ClientPixels pixels(setup);
    ASSERT_FALSE(pixels.empty());
    // The corner pixel lies outside the controls, the nearest group starting at (18, 8), so it
    // shows the plain dialog colour against which frames and titles stand out.
    const std::uint32_t background = pixels.at(0, 0);
    std::vector<NamedBox> groups;
    std::vector<NamedBox> controls;
    for (HWND control : ControlsOf(setup)) {
        const RECT place = PlaceOf(control);
        const NamedBox named { Utf8Of(ClassOf(control)) + " \"" + Utf8Of(TextOf(control)) + "\"",
            { place.left, place.top, place.right, place.bottom } };
        // A group box is a window of class Button and is told from the real buttons by its kind
        // alone.
        const bool groupBox = lstrcmpiW(ClassOf(control).c_str(), L"Button") == 0
            && (GetWindowLongPtrW(control, GWL_STYLE) & TYPE_BITS) == BS_GROUPBOX;
        (groupBox ? groups : controls).push_back(named);
    }
    // Mode, Gate, File and Device; a smaller number would mean that a frame went unchecked.
    ASSERT_EQ(groups.size(), 4u);
    ExpectFramesAroundTheirControls(
        [&](int x, int y) { return pixels.at(x, y) == background; }, LinePixels(setup), groups, controls);
}

// The width a control's caption needs, and the width it has for it.
std::pair<int, int> TextWidths(HWND control)
{
    // Returns the width needed first and the width available second. The text is measured in the
    // control's own font, and what each kind of control spends on marks or margins is taken into
    // account.
    const std::wstring text = TextOf(control);
    HDC context = GetDC(control);
    HGDIOBJ previous
        = SelectObject(context, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE needed {};
    GetTextExtentPoint32W(context, text.c_str(), static_cast<int>(text.size()), &needed);
    SelectObject(context, previous);
    ReleaseDC(control, context);

    RECT client {};
    GetClientRect(control, &client);
    const auto style = static_cast<DWORD>(GetWindowLongPtrW(control, GWL_STYLE));
    const DWORD kind = style & TYPE_BITS;
    if (lstrcmpiW(ClassOf(control).c_str(), L"Button") == 0) {
        if (kind == BS_AUTOCHECKBOX || kind == BS_AUTORADIOBUTTON) {
            // The box or circle, and the gap before the caption.
            const int mark = GetSystemMetrics(SM_CXMENUCHECK) + 4;
            return { needed.cx, client.right - mark };
        }
        if (kind == BS_GROUPBOX)
            return { needed.cx, client.right };
        // A push button's edges and padding are added to the need instead of being taken from the
        // room. With an edge of 2 pixels that is 2 * 2 + 4 = 8 pixels on top of the text.
        const int margins = 2 * GetSystemMetrics(SM_CXEDGE) + 4;
        return { needed.cx + margins, client.right };
    }
    return { needed.cx, client.right };
}

bool Intersect(const RECT& a, const RECT& b)
{
    RECT overlap {};
    // Right and bottom edges do not belong to a rectangle, so controls that merely touch give an
    // empty intersection and do not count as overlapping.
    return IntersectRect(&overlap, &a, &b) != FALSE;
}

// Three checks per control: its caption fits, it lies within the dialog, and it overlaps no other
// control. Sizes come from the running windows, so this holds apart from the tables above.
void ExpectEveryCaptionFits(HWND dialog)
{
    RECT client {};
    GetClientRect(dialog, &client);
    // Eight units are one line of text, 13 pixels here; a lower control would cut its letters.
    const int lineHeight = PixelsOf(8, BASE_HEIGHT_PIXELS, 8);
    const std::vector<HWND> controls = ControlsOf(dialog);
    const auto isGroupBox = [](HWND control) {
        return lstrcmpiW(ClassOf(control).c_str(), L"Button") == 0
            && (GetWindowLongPtrW(control, GWL_STYLE) & TYPE_BITS) == BS_GROUPBOX;
    };
    for (HWND control : controls) {
        const std::string name = Utf8Of(ClassOf(control)) + " \"" + Utf8Of(TextOf(control)) + "\"";
        const RECT place = PlaceOf(control);
        // Fields scroll their text; captions must fit.
        const bool caption = lstrcmpiW(ClassOf(control).c_str(), L"Button") == 0
            || lstrcmpiW(ClassOf(control).c_str(), L"Static") == 0;
        // Pictures have no text and thus nothing to clip.
        if (caption && !TextOf(control).empty()) {
            const auto [needed, available] = TextWidths(control);
            EXPECT_LE(needed, available) << name << " clips its text";
            EXPECT_GE(place.bottom - place.top, lineHeight) << name << " clips its text";
        }
        RECT inside {};
        // Clipping to the client area leaves the rectangle unchanged exactly when no part of it
        // sticks out.
        EXPECT_TRUE(IntersectRect(&inside, &place, &client) && inside == place)
            << name << " leaves the dialog";
        // Group boxes enclose other controls by design, so they take no part in the overlap check
        // on either side; their frames have a test of their own.
        if (isGroupBox(control))
            continue;
        for (HWND other : controls) {
            if (other == control || isGroupBox(other))
                continue;
            EXPECT_FALSE(Intersect(place, PlaceOf(other)))
                << name << " overlaps " << Utf8Of(ClassOf(other)) << " \"" << Utf8Of(TextOf(other)) << "\"";
        }
    }
}

TEST_F(DialogLayoutTest, NoCaptionIsClippedAndNoControlOverlapsAnother)
{
    {
        SCOPED_TRACE("Setup");
        // Each block destroys its dialog at its end, so the two are never open together.
        const Window setup(CreateSetupDialog(nullptr));
        ASSERT_NE(static_cast<HWND>(setup), nullptr);
        ExpectEveryCaptionFits(setup);
    }
    {
        SCOPED_TRACE("About");
        const Window about(CreateAbout());
        ASSERT_NE(static_cast<HWND>(about), nullptr);
        ExpectEveryCaptionFits(about);
    }
}

}
