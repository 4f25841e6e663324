// The dialogs as their templates lay them out: dialog units turned into
// pixels of the dialog font, every control in its place, no caption clipped.
#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QTest>
#include <gtest/gtest.h>

#include "app/qt/AboutDialog.h"
#include "app/qt/DialogFont.h"
#include "app/qt/DialogUnits.h"
#include "app/qt/SetupDialog.h"
#include "tests/app/qt/UiTestSupport.h"

namespace {

TEST(DialogLayoutTest, DialogUnitsRoundAsTheTemplateLoaderDoes)
{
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
    EXPECT_EQ(units.rect(10, 5, 50, 50), QRect(18, 8, 88, 81));
}

TEST(DialogLayoutTest, DialogFontIsTheProportionalGothicAtNinePoints)
{
    const QFontInfo used(DialogFont());
    EXPECT_EQ(used.family(), "IPAPGothic") << "install fonts-ipafont-gothic";
    EXPECT_EQ(used.pixelSize(), 12);
    const DialogUnits units(DialogFont());
    EXPECT_EQ(units.baseWidthPixels(), 7);
    EXPECT_EQ(units.baseHeightPixels(), 13);
}

struct Placement {
    const char* name;
    int x, y, width, height;
    enum Size { Template, AtLeastTemplate, FieldHeight, OwnPicture } size = Template;
};

void ExpectTemplatePlaces(QWidget& dialog, int width, int height, std::initializer_list<Placement> placements)
{
    const DialogUnits units(dialog.font());
    EXPECT_EQ(dialog.size(), units.size(width, height)) << "the dialog itself";
    for (const Placement& placement : placements) {
        auto* control = dialog.findChild<QWidget*>(QString::fromLatin1(placement.name));
        ASSERT_NE(control, nullptr) << placement.name;
        const QRect expected = units.rect(placement.x, placement.y, placement.width, placement.height);
        switch (placement.size) {
        case Placement::Template:
            EXPECT_EQ(control->geometry(), expected) << placement.name;
            break;
        case Placement::AtLeastTemplate:
            // A label may grow to the right to show its whole text.
            EXPECT_EQ(control->pos(), expected.topLeft()) << placement.name;
            EXPECT_EQ(control->height(), expected.height()) << placement.name;
            EXPECT_GE(control->width(), expected.width()) << placement.name;
            EXPECT_LE(control->width(), expected.width() + units.x(4)) << placement.name;
            break;
        case Placement::FieldHeight:
            // A list's template height includes its dropped list.
            EXPECT_EQ(control->pos(), expected.topLeft()) << placement.name;
            EXPECT_EQ(control->width(), expected.width()) << placement.name;
            break;
        case Placement::OwnPicture:
            EXPECT_EQ(control->pos(), expected.topLeft()) << placement.name;
            break;
        }
    }
}

TEST(DialogLayoutTest, SetupControlsSitWhereTheTemplatePutsThem)
{
    RecorderFixture recorderFixture;
    SetupDialog setup;
    ExpectTemplatePlaces(setup, 271, 210,
        {
            { "peak", 21, 21, 30, 10 },
            { "signalToNoise", 21, 35, 28, 10 },
            { "limit", 90, 35, 130, 15 },
            { "preRec", 50, 80, 24, 71, Placement::FieldHeight },
            { "postRec", 115, 80, 24, 71, Placement::FieldHeight },
            { "filter", 160, 80, 31, 10 },
            { "folder", 15, 100, 175, 15 },
            { "path", 200, 100, 50, 14 },
            { "deviceList", 15, 151, 175, 90, Placement::FieldHeight },
            { "device", 200, 150, 50, 14 },
            { "ok", 110, 185, 50, 14 },
            { "meter", 95, 15, 120, 14 },
            { "modeGroup", 10, 5, 50, 50 },
            { "inputLabel", 75, 20, 15, 8, Placement::AtLeastTemplate },
            { "limitLabel", 75, 40, 15, 8, Placement::AtLeastTemplate },
            { "gateGroup", 65, 5, 195, 50 },
            { "preRecLabel", 20, 81, 24, 8, Placement::AtLeastTemplate },
            { "postRecLabel", 85, 81, 28, 8, Placement::AtLeastTemplate },
            { "fileGroup", 10, 65, 250, 60 },
            { "deviceGroup", 10, 135, 250, 40 },
            { "lamp", 225, 15, 27, 32, Placement::OwnPicture },
            { "highQuality", 205, 80, 52, 10 },
        });
    EXPECT_EQ(setup.findChild<QLabel*>(QStringLiteral("lamp"))->size(), QSize(48, 48));
}

TEST(DialogLayoutTest, AboutControlsSitWhereTheTemplatePutsThem)
{
    RecorderFixture recorderFixture;
    AboutDialog about;
    ExpectTemplatePlaces(about, 235, 55,
        {
            { "icon", 11, 17, 20, 20, Placement::OwnPicture },
            { "version", 40, 11, 119, 8 },
            { "notice", 40, 30, 119, 8 },
            { "ok", 178, 7, 50, 14 },
        });
    EXPECT_TRUE(about.findChild<QPushButton*>(QStringLiteral("ok"))->isDefault());
}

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
    QStyleOptionButton option;
    option.initFrom(&control);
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
    return { 0, control.width() };
}

void ExpectEveryCaptionFits(QWidget& dialog)
{
    dialog.show();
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

TEST(DialogLayoutTest, NoCaptionIsClippedAndNoControlOverlapsAnother)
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
        ExpectEveryCaptionFits(*recorderFixture.tray);
    }
}

}
