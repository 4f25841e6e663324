// The dialogs as their templates lay them out: dialog units turned into
// pixels of the dialog font, every control in its place, no caption clipped.
// The DialogFitTest cases hold in any font: they run again with DejaVu Sans
// as the only font (dejavu-only-fonts.conf), as on a desktop without the
// dialog font, where texts need more room than the template gives them.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTest>
#include <algorithm>
#include <gtest/gtest.h>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/TemplateTextFit.h"
#include "app/qt/AboutDialog.h"
#include "app/qt/DialogFont.h"
#include "app/qt/DialogUnits.h"
#include "app/qt/SetupDialog.h"
#include "tests/app/GroupFrameCheck.h"
#include "tests/app/qt/UiTestSupport.h"

// Rectangles in failure messages as the numbers they are.
void PrintTo(const QRect& rect, std::ostream* out)
{
    *out << "(" << rect.x() << ", " << rect.y() << ") " << rect.width() << " x " << rect.height();
}

// GoogleTest finds PrintTo by the argument's own namespace, so both overloads stand at global
// scope with their types, outside the unnamed namespace below. Inside it they would not be found
// for these types, and a failed comparison would show raw bytes.
void PrintTo(const TemplateRect& rect, std::ostream* out)
{
    *out << "(" << rect.left << ", " << rect.top << ") " << rect.width << " x " << rect.height;
}

namespace {

// Each row puts a conversion next to the pixels worked out by hand, with both signs and both sides
// of the half covered. No widget or font is needed, because the character size is given directly.
TEST(DialogLayoutTest, DialogUnitsRoundAsTheTemplateLoaderDoes)
{
    // With a character 7 wide and 13 high, one horizontal unit is 7/4 = 1.75 pixels and one
    // vertical unit is 13/8 = 1.625. The last row calls ScaleRounded directly: 2^30 * 12 does not
    // fit in 32 bits although the result, 1.5 * 2^30, does, so the product has to be formed in a
    // wider type.
    const DialogUnits units(7, 13);
    const struct {
        const char* name;
        int pixels;
        int expected;
    } rows[] = {
        { "4 across is one character", units.x(4), 7 },
        { "1.75 pixels round up", units.x(1), 2 },
        { "3.5 pixels round half up", units.x(2), 4 },
        { "8 down is one line", units.y(8), 13 },
        { "6.5 pixels round half up", units.y(4), 7 },
        { "1.625 pixels round up", units.y(1), 2 },
        { "8.125 pixels round down", units.y(5), 8 },
        { "negative halves round away from zero", units.y(-4), -7 },
        { "no overflow on the way", ScaleRounded(1 << 30, 12, 8), (1 << 30) / 2 * 3 },
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.pixels, row.expected) << row.name;
    // Width and height are scaled on their own, not taken as the distance between two rounded
    // edges. Left is 17.5, rounded to 18, and the width 87.5 becomes 88, so the right edge is at
    // 106; unit 60 scaled directly would give 105. That one pixel is why the room checks further
    // down allow for rounding.
    EXPECT_EQ(units.rect(10, 5, 50, 50), QRect(18, 8, 88, 81));
}

// Runs the fitting step on plain rectangles, so the expected places do not depend on a font or a
// style. The numbers are pixels, and the row's needs value stands for the measured width of a
// text.
TEST(DialogLayoutTest, TextsGetTheirRoomAndWhatFollowsInTheirRowMovesAlong)
{
    // The most space that is kept in front of something pushed to the right. A smaller template
    // space is kept less one pixel: 3 gives 2, 1 gives 0, and 10 gives the full gap of 3.
    constexpr int GAP = 3;
    // A control with a text (needing `needs` pixels), a control after it in
    // its row, one in the next row, and optionally frames around them.
    struct Row {
        const char* name;
        // The order matters: the expected places are compared index by index with the controls
        // given here.
        std::vector<TemplateControl> controls;
        int dialogWidth;
        std::vector<TemplateRect> expected;
        int expectedDialogWidth;
    };
    // Zero needed pixels, as in the two helpers below, marks something without a text, which moves
    // but has no reason to grow. The last value tells a frame from an ordinary control.
    const auto text = [](int left, int top, int width, int needs) {
        return TemplateControl { { left, top, width, 10 }, needs, false };
    };
    const auto field = [](int left, int top, int width) {
        return TemplateControl { { left, top, width, 10 }, 0, false };
    };
    const auto frame = [](int left, int top, int width, int height) {
        return TemplateControl { { left, top, width, height }, 0, true };
    };
    // In the row with a control across two rows, the upper neighbour ends at 42 and asks for 44,
    // the lower text ends at 45 and asks for 48, so it lands on 48. In the growing dialog the
    // field ends at 42 and the margin of 7 shrinks to the gap, giving 45. In the first frame row
    // the text ends at 45, the frame at 48, the second frame starts at 51, and its field moves by
    // the same 6 pixels from 50 to 56.
    const Row rows[] = {
        { "a text that fits changes nothing", { text(0, 0, 20, 20), field(24, 0, 10), field(20, 20, 10) }, 40,
            { { 0, 0, 20, 10 }, { 24, 0, 10, 10 }, { 20, 20, 10, 10 } }, 40 },
        { "a wider text grows into its space before the next control moves",
            { text(0, 0, 20, 21), field(30, 0, 10) }, 50, { { 0, 0, 21, 10 }, { 30, 0, 10, 10 } }, 50 },
        { "the next control keeps the template's space, less the rounding pixel",
            { text(0, 0, 20, 30), field(23, 0, 10), field(20, 20, 10) }, 60,
            { { 0, 0, 30, 10 }, { 32, 0, 10, 10 }, { 20, 20, 10, 10 } }, 60 },
        { "of a wide space only the gap is kept", { text(0, 0, 20, 30), field(30, 0, 10) }, 60,
            { { 0, 0, 30, 10 }, { 33, 0, 10, 10 } }, 60 },
        { "controls that meet in the template may meet again", { text(0, 0, 20, 25), field(21, 0, 10) }, 60,
            { { 0, 0, 25, 10 }, { 25, 0, 10, 10 } }, 60 },
        { "a row moves along, and a control across two rows follows the one that moved further",
            { text(0, 0, 20, 30), field(23, 0, 10), text(0, 12, 20, 45),
                TemplateControl { { 36, 0, 10, 22 }, 0, false } },
            100, { { 0, 0, 30, 10 }, { 32, 0, 10, 10 }, { 0, 12, 45, 10 }, { 48, 0, 10, 22 } }, 100 },
        { "the dialog grows, keeping its margin", { text(0, 0, 20, 30), field(23, 0, 10) }, 40,
            { { 0, 0, 30, 10 }, { 32, 0, 10, 10 } }, 45 },
        { "a frame grows around its contents and moves the frame after it with its contents",
            { frame(0, 0, 40, 30), text(5, 10, 30, 40), frame(45, 0, 30, 30), field(50, 10, 10) }, 90,
            { { 0, 0, 48, 30 }, { 5, 10, 40, 10 }, { 51, 0, 30, 30 }, { 56, 10, 10, 10 } }, 90 },
        { "frames stacked in a column keep one width",
            { frame(0, 0, 40, 30), text(5, 10, 30, 40), frame(0, 40, 40, 30) }, 90,
            { { 0, 0, 48, 30 }, { 5, 10, 40, 10 }, { 0, 40, 48, 30 } }, 90 },
        { "nothing moves across a frame that kept its width",
            { frame(0, 0, 60, 30), text(5, 10, 20, 30), field(70, 10, 10) }, 90,
            { { 0, 0, 60, 30 }, { 5, 10, 30, 10 }, { 70, 10, 10, 10 } }, 90 },
    };
    for (const Row& row : rows) {
        // The function gets the template's rectangles and returns new ones, so both the moved and
        // the unmoved controls are checked in the same comparison.
        const FittedTemplate fitted = FitTemplateToTexts(row.controls, row.dialogWidth, GAP);
        EXPECT_EQ(fitted.places, row.expected) << row.name;
        EXPECT_EQ(fitted.dialogWidth, row.expectedDialogWidth) << row.name;
    }
}

// A run with a font configuration of its own names the family it offers in
// DIALOG_FONT_FAMILY; otherwise the dialog font's package is installed.
TEST(DialogFitTest, DialogFontIsTheFamilyOfThisRunAtNinePoints)
{
    const QString expected = qEnvironmentVariable("DIALOG_FONT_FAMILY", QStringLiteral("IPAPGothic"));
    // QFontInfo tells which font was really matched, while QFont would only repeat the family that
    // was asked for. A missing font and its silent substitute therefore show up here, before the
    // layout tests fail for less obvious reasons.
    const QFontInfo used(DialogFont());
    EXPECT_EQ(used.family().toStdString(), expected.toStdString())
        << "the font this run offers; by default fonts-ipafont-gothic";
    // Nine points at 96 dots per inch are 9 * 96 / 72 = 12 pixels.
    EXPECT_EQ(used.pixelSize(), 12);
}

// The closed field of a drop-down list, in vertical dialog units: 13/8 of the
// font's line, as the platform's lists make it.
constexpr int DROP_DOWN_FIELD_UNITS = 13;

// One control of a template, in dialog units. The name is the widget's object name, by which
// Control looks it up. Rows that leave out the size get Template, an exact match; the other values
// say which part of the rectangle does not come straight from the template.
struct Placement {
    const char* name;
    const char* text; // nullptr: a field or picture, no text of its own
    int x, y, width, height;
    enum Size { Template, AtLeastTemplate, DropDownList, OwnPicture } size = Template;
};

// The text a control shows: a button's or label's text, a group box's title.
std::optional<QString> VisibleText(const QWidget& control)
{
    // An empty result means that the control has no text of its own, which differs from an empty
    // text. A label holding a picture falls through to it, as do sliders, lists and edit fields,
    // so a template row with a null text can demand exactly that.
    if (const auto* button = qobject_cast<const QAbstractButton*>(&control))
        return button->text();
    if (const auto* group = qobject_cast<const QGroupBox*>(&control))
        return group->title();
    if (const auto* label = qobject_cast<const QLabel*>(&control); label && label->pixmap().isNull())
        return label->text();
    return std::nullopt;
}

// Where the dialog's template puts each control, in pixels of its font.
QRect TemplatePlace(const DialogUnits& units, const Placement& placement, const QWidget& control)
{
    // The DropDownList case ignores the row's height: preRec has 71 units there, but its closed
    // field is 13 units, or 13 * 13 / 8 = 21 pixels in the dialog font.
    switch (placement.size) {
    case Placement::DropDownList:
        // A list's template height includes its dropped list.
        return units.rect(placement.x, placement.y, placement.width, DROP_DOWN_FIELD_UNITS);
    case Placement::OwnPicture:
        // A picture takes its own size at the template's corner.
        return { units.rect(placement.x, placement.y, 0, 0).topLeft(), control.size() };
    case Placement::Template:
    case Placement::AtLeastTemplate:
        break;
    }
    return units.rect(placement.x, placement.y, placement.width, placement.height);
}

// Throws instead of returning null, so callers can use the reference at once. GoogleTest turns the
// exception into a failure of the running test, with the missing name in its text.
QWidget& Control(QWidget& dialog, const Placement& placement)
{
    auto* control = dialog.findChild<QWidget*>(QString::fromLatin1(placement.name));
    if (!control)
        throw std::runtime_error(std::string("no control ") + placement.name);
    return *control;
}

// Positions and sizes are in dialog units and relative to the dialog, for controls inside a group
// frame too. In the dialog font, "peak" at (21, 21), 30 x 10, comes to pixel (37, 34), 53 x 16.
// The captions are compared exactly.
const std::vector<Placement> SETUP_TEMPLATE = {
    { "peak", "Peak", 21, 21, 30, 10 },
    { "signalToNoise", "S/N", 21, 35, 28, 10 },
    { "limit", nullptr, 90, 35, 130, 15 },
    { "preRec", nullptr, 50, 80, 24, 71, Placement::DropDownList },
    { "postRec", nullptr, 115, 80, 24, 71, Placement::DropDownList },
    { "filter", "Filter", 160, 80, 31, 10 },
    { "folder", nullptr, 15, 100, 175, 15 },
    { "path", "Path", 200, 100, 50, 14 },
    { "deviceList", nullptr, 15, 151, 175, 90, Placement::DropDownList },
    { "device", "Open", 200, 150, 50, 14 },
    { "ok", "OK", 110, 185, 50, 14 },
    { "meter", nullptr, 95, 15, 120, 14 },
    { "modeGroup", "Mode", 10, 5, 50, 50 },
    { "inputLabel", "Input", 75, 20, 15, 8, Placement::AtLeastTemplate },
    { "limitLabel", "Limit", 75, 40, 15, 8, Placement::AtLeastTemplate },
    { "gateGroup", "Gate", 65, 5, 195, 50 },
    { "preRecLabel", "Pre Rec", 20, 81, 24, 8, Placement::AtLeastTemplate },
    { "postRecLabel", "Post Rec", 85, 81, 28, 8, Placement::AtLeastTemplate },
    { "fileGroup", "File", 10, 65, 250, 60 },
    { "deviceGroup", "Device", 10, 135, 250, 40 },
    { "lamp", nullptr, 225, 15, 27, 32, Placement::OwnPicture },
    { "highQuality", "High Quality", 205, 80, 52, 10 },
};

const std::vector<Placement> ABOUT_TEMPLATE = {
    { "icon", nullptr, 11, 17, 20, 20, Placement::OwnPicture },
    { "version", "Vosgrave Version 1.00", 40, 11, 119, 8 },
    { "notice", "(C) The Vosgrave developers", 40, 30, 119, 8 },
    { "ok", "OK", 178, 7, 50, 14 },
};

// In the dialog font every control stands exactly where the template puts it.
void ExpectTemplatePlaces(
    QWidget& dialog, const char* caption, int width, int height, const std::vector<Placement>& placements)
{
    // The units come from the dialog's own font, so the same tables serve whatever font is in use.
    const DialogUnits units(dialog.font());
    EXPECT_EQ(dialog.windowTitle().toStdString(), caption) << "the caption";
    EXPECT_EQ(dialog.size(), units.size(width, height)) << "the dialog itself";
    for (const Placement& placement : placements) {
        QWidget& control = Control(dialog, placement);
        // A control that should show a text but has none becomes an empty string here and fails
        // the comparison, instead of throwing on an empty optional.
        const std::optional<QString> text = VisibleText(control);
        if (placement.text) {
            EXPECT_EQ(text.value_or(QString()).toStdString(), placement.text) << placement.name;
        } else {
            EXPECT_FALSE(text.has_value()) << placement.name << " shows a text";
        }
        const QRect expected = TemplatePlace(units, placement, control);
        // The label's corner and height stay exact; the width may exceed the template's by at most
        // one average character, units.x(4), which is 7 pixels in the dialog font.
        if (placement.size == Placement::AtLeastTemplate) {
            // A label grows to the right to show its whole text.
            EXPECT_EQ(control.pos(), expected.topLeft()) << placement.name;
            EXPECT_EQ(control.height(), expected.height()) << placement.name;
            EXPECT_GE(control.width(), expected.width()) << placement.name;
            EXPECT_LE(control.width(), expected.width() + units.x(4)) << placement.name;
        } else {
            EXPECT_EQ(control.geometry(), expected) << placement.name;
        }
    }
}

// The fixture is declared before the dialog, so the dialog is destroyed first and can still use
// the recorder state while it goes.
TEST(DialogLayoutTest, SetupControlsSitWhereTheTemplatePutsThem)
{
    RecorderFixture recorderFixture;
    SetupDialog setup;
    const DialogUnits units(setup.font());
    // These two values anchor the rest: if the character were not 7 x 13, the template comparison
    // would still scale with it and could pass at the wrong size. With them the dialog is 474 x
    // 341 pixels.
    EXPECT_EQ(units.baseWidthPixels(), 7);
    EXPECT_EQ(units.baseHeightPixels(), 13);
    ExpectTemplatePlaces(setup, "Setup", 271, 210, SETUP_TEMPLATE);
    // The template's 27 x 32 units would be 47 x 52 pixels; the lamp keeps its picture's square
    // size, which TemplatePlace by itself cannot prove.
    EXPECT_EQ(setup.findChild<QLabel*>(QStringLiteral("lamp"))->size(), QSize(48, 48));
    EXPECT_EQ(setup.findChild<QComboBox*>(QStringLiteral("preRec"))->height(), 21)
        << "the Win32 program's field under wine";
}

TEST(DialogLayoutTest, AboutControlsSitWhereTheTemplatePutsThem)
{
    RecorderFixture recorderFixture;
    AboutDialog about;
    ExpectTemplatePlaces(about, "About Vosgrave", 235, 55, ABOUT_TEMPLATE);
    // Here Enter may press OK from anywhere, unlike in Setup, whose buttons must not be default.
    EXPECT_TRUE(about.findChild<QPushButton*>(QStringLiteral("ok"))->isDefault());
}

// In any font each control stays in its template row, moved and grown to the
// right only, and a text keeps the template's room before the next control in
// its row: up to half a character of it, less the pixel that rounding each
// edge on its own may add.
void ExpectRowsAndRoomOfTheTemplate(QWidget& dialog, int height, const std::vector<Placement>& placements)
{
    // Width is left out on purpose of the dialog check that follows: a wide font may widen the
    // dialog but must not change its height.
    const DialogUnits units(dialog.font());
    EXPECT_EQ(dialog.height(), units.y(height)) << "the dialog's height";
    const int roomPixels = units.x(2);
    for (const Placement& placement : placements) {
        const QWidget& control = Control(dialog, placement);
        const QRect place = TemplatePlace(units, placement, control);
        const QRect now = control.geometry();
        EXPECT_EQ(now.y(), place.y()) << placement.name << " left its row";
        EXPECT_EQ(now.height(), place.height()) << placement.name;
        EXPECT_GE(now.x(), place.x()) << placement.name << " moved left";
        EXPECT_GE(now.width(), place.width()) << placement.name << " shrank";
        // What follows concerns the space after a text, so fields and pictures stop here after
        // their place was checked.
        if (!placement.text)
            continue;
        for (const Placement& next : placements) {
            const QWidget& nextControl = Control(dialog, next);
            const QRect nextPlace = TemplatePlace(units, next, nextControl);
            // QRect::bottom() is the last row inside the rectangle, so the comparisons include
            // equality: two controls share a row as soon as one line of pixels is common to both.
            const bool sameRow = place.top() <= nextPlace.bottom() && nextPlace.top() <= place.bottom();
            // Negative for anything that begins before this control ends, which also drops the
            // control itself and a group's contents. The right edge is x plus width, since
            // QRect::right() would be one pixel short.
            const int templateRoom = nextPlace.x() - (place.x() + place.width());
            if (!sameRow || templateRoom < 0)
                continue;
            const int room = nextControl.x() - (now.x() + now.width());
            // With 4 pixels as half a character, a template room of 20 demands 4, a room of 3
            // demands 2, and a room of 1 or 0 allows the controls to touch but not to overlap.
            EXPECT_GE(room, std::clamp(templateRoom - 1, 0, roomPixels))
                << placement.name << " runs into " << next.name;
        }
    }
}

// Checks places only, without showing the dialogs; clipped texts and overlaps on the shown window
// are left to the last test here.
TEST(DialogFitTest, TextsKeepTheirRowsAndTheirRoomBeforeTheNextControl)
{
    RecorderFixture recorderFixture({ { "Line In", true } }, NotificationArea::Absent);
    {
        SCOPED_TRACE("Setup");
        SetupDialog setup;
        ExpectRowsAndRoomOfTheTemplate(setup, 210, SETUP_TEMPLATE);
    }
    {
        SCOPED_TRACE("About");
        AboutDialog about;
        ExpectRowsAndRoomOfTheTemplate(about, 55, ABOUT_TEMPLATE);
    }
}

PixelBox PixelBoxOf(const QRect& rect)
{
    // PixelBox ends one past its last pixel, whereas QRect::right() and bottom() name the last
    // pixel itself, hence the sums.
    return { rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height() };
}

TEST(DialogFitTest, GroupFramesRunThroughTheirTitlesAndNoControlCrossesOne)
{
    RecorderFixture recorderFixture({ { "Line In", true } }, NotificationArea::Absent);
    SetupDialog setup;
    setup.show();
    // A fatal check, because pixels taken from a window that never appeared would prove nothing
    // about the drawing.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&setup));
    const QImage pixels = setup.grab().toImage();
    // The corner pixel stands for the bare background, so no control or frame may reach (0, 0).
    // Image pixels are also used as widget coordinates, which holds at a device pixel ratio of 1.
    const QRgb background = pixels.pixel(0, 0);
    std::vector<NamedBox> groups;
    std::vector<NamedBox> controls;
    // With direct children only, each geometry is relative to the dialog, as the image is, and the
    // inner widgets of a list or field are not taken for controls.
    for (QWidget* control : setup.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        NamedBox named { control->objectName().toStdString(), PixelBoxOf(control->geometry()) };
        (qobject_cast<QGroupBox*>(control) ? groups : controls).push_back(named);
    }
    // Guards the check below from passing with nothing to look at, should the frames stop being
    // QGroupBox widgets.
    ASSERT_EQ(groups.size(), 4u);
    ExpectFramesAroundTheirControls([&](int x, int y) { return pixels.pixel(x, y) == background; },
        setup.fontMetrics().height(), groups, controls);
}

// Measures line by line because horizontalAdvance does not break at a newline and would add the
// lines up. An empty text is one empty line and gives 0.
int WidestLine(const QFontMetrics& metrics, const QString& text)
{
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

// The width the control's text needs, and the width it has for it.
std::pair<int, int> TextWidths(QWidget& control)
{
    const QFontMetrics metrics(control.font());
    // The style needs the control's rectangle and state to work out its parts; initFrom copies
    // them from the widget.
    QStyleOptionButton option;
    option.initFrom(&control);
    // For check boxes and radio buttons the space for the text is what the style leaves beside the
    // indicator, less than the widget's width. Comparing with the full width would miss a caption
    // cut off by just the indicator.
    if (auto* box = qobject_cast<QCheckBox*>(&control))
        return { metrics.horizontalAdvance(box->text()),
            control.style()->subElementRect(QStyle::SE_CheckBoxContents, &option, &control).width() };
    if (auto* radio = qobject_cast<QRadioButton*>(&control))
        return { metrics.horizontalAdvance(radio->text()),
            control.style()->subElementRect(QStyle::SE_RadioButtonContents, &option, &control).width() };
    if (auto* button = qobject_cast<QPushButton*>(&control))
        return { metrics.horizontalAdvance(button->text())
                + 2 * control.style()->pixelMetric(QStyle::PM_ButtonMargin, &option, &control),
            control.width() };
    if (auto* group = qobject_cast<QGroupBox*>(&control))
        return { metrics.horizontalAdvance(group->title()), control.width() };
    if (auto* label = qobject_cast<QLabel*>(&control))
        return { label->pixmap().isNull() ? WidestLine(metrics, label->text()) : label->pixmap().width(),
            control.contentsRect().width() };
    // Anything else needs no width, so fields, sliders and lists pass the width check.
    return { 0, control.width() };
}

void ExpectEveryCaptionFits(QWidget& dialog)
{
    dialog.show();
    // The fatal check leaves this helper only; the calling test carries on with its next dialog.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    const QList<QWidget*> controls = dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    for (QWidget* control : controls) {
        if (!control->isVisible())
            continue;
        const std::string name = control->objectName().toStdString();
        const auto [needed, available] = TextWidths(*control);
        EXPECT_LE(needed, available) << name << " clips its text";
        if (qobject_cast<QLabel*>(control) || qobject_cast<QAbstractButton*>(control)) {
            EXPECT_GE(control->height(), control->fontMetrics().height()) << name << " clips its text";
        }
        EXPECT_TRUE(dialog.rect().contains(control->geometry())) << name << " leaves the dialog";
        // Frames enclose other controls by design, so they take no part in the overlap check,
        // neither here nor as the other control below.
        if (qobject_cast<QGroupBox*>(control))
            continue;
        for (QWidget* other : controls) {
            if (other == control || !other->isVisible() || qobject_cast<QGroupBox*>(other))
                continue;
            EXPECT_FALSE(control->geometry().intersects(other->geometry()))
                << name << " overlaps " << other->objectName().toStdString();
        }
    }
}

TEST(DialogFitTest, NoCaptionIsClippedAndNoControlOverlapsAnother)
{
    RecorderFixture recorderFixture({ { "Line In", true } }, NotificationArea::Absent);
    {
        SCOPED_TRACE("Setup");
        SetupDialog setup;
        ExpectEveryCaptionFits(setup);
    }
    {
        SCOPED_TRACE("About");
        AboutDialog about;
        ExpectEveryCaptionFits(about);
    }
    {
        SCOPED_TRACE("the window shown without a notification area");
        // This window is the fixture's own and exists for the whole test, unlike the two dialogs
        // made in their blocks.
        ExpectEveryCaptionFits(*recorderFixture.tray);
    }
}

}
