#include "app/qt/DialogGroupBox.h"

#include <QPainter>
#include <QRegion>
#include <QStyle>
#include <qdrawutil.h>

#include "app/qt/DialogUnits.h"

namespace {

// The title starts one character in; the top line stops a quarter of a
// character short of it on either side.
constexpr int TITLE_INDENT_UNITS = 4;
constexpr int TITLE_GAP_UNITS = 1;
// A dark and a light line, two pixels in all.
constexpr int FRAME_LINE_PIXELS = 1;

}

DialogGroupBox::DialogGroupBox(const QString& title, QWidget* parent)
    : QGroupBox(title, parent)
{
}

void DialogGroupBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const DialogUnits units(font());
    const QFontMetrics metrics = fontMetrics();
    const int lineHeight = metrics.height();
    const QRect titleText(units.x(TITLE_INDENT_UNITS), 0, metrics.horizontalAdvance(title()), lineHeight);
    const int gap = units.x(TITLE_GAP_UNITS);

    // An etched line, half the title's line down less a pixel, where the
    // platform's own group boxes draw it; the style's group frame would move
    // itself below the title again.
    painter.save();
    if (!title().isEmpty())
        painter.setClipRegion(QRegion(rect()).subtracted(titleText.adjusted(-gap, 0, gap, 0)));
    qDrawShadeRect(
        &painter, rect().adjusted(0, lineHeight / 2 - 1, 0, 0), palette(), true, FRAME_LINE_PIXELS);
    painter.restore();
    style()->drawItemText(&painter, titleText, Qt::AlignLeft | Qt::AlignTop, palette(), isEnabled(), title(),
        QPalette::WindowText);
}
