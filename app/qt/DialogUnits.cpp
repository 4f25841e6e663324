#include "app/qt/DialogUnits.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/TemplateTextFit.h"

namespace {

constexpr const char* AVERAGE_WIDTH_SAMPLE = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// Half a character: of the template's room after a text, a grown text leaves
// up to this much free before the next control or its frame's edge.
constexpr int TEXT_GAP_UNITS = 2;

// The width that shows the control's text whole in its font: its text and
// whatever the control draws beside it. 0 for a control without a text.
int WidthForText(QWidget& control)
{
    const QFontMetrics metrics(control.font());
    if (auto* label = qobject_cast<QLabel*>(&control); label && label->pixmap().isNull())
        return control.width() - control.contentsRect().width() + metrics.horizontalAdvance(label->text());
    QStyleOptionButton option;
    option.initFrom(&control);
    QStyle::SubElement contents = QStyle::SE_CheckBoxContents;
    QString text;
    if (auto* box = qobject_cast<QCheckBox*>(&control)) {
        text = box->text();
    } else if (auto* radio = qobject_cast<QRadioButton*>(&control)) {
        contents = QStyle::SE_RadioButtonContents;
        text = radio->text();
    } else {
        return 0;
    }
    const int textRoom = control.style()->subElementRect(contents, &option, &control).width();
    return control.width() - textRoom + metrics.horizontalAdvance(text);
}

}

int ScaleRounded(int value, int numerator, int denominator)
{
    const std::int64_t product = static_cast<std::int64_t>(value) * numerator;
    const std::int64_t halfDenominator = std::abs(denominator) / 2;
    // The sign is set aside so that halves round by magnitude: 7 units at base width 6 give (42 +
    // 2) / 4 = 11, and -7 units give -11.
    const bool negative = (product < 0) != (denominator < 0);
    const std::int64_t magnitude = (std::abs(product) + halfDenominator) / std::abs(denominator);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

DialogUnits::DialogUnits(const QFont& font)
{
    const QFontMetrics metrics(font);
    // The sum of 52 widths over 26, halved with rounding: the mean of the
    // letters, rounded to the nearest pixel.
    baseWidth = (metrics.horizontalAdvance(QString::fromLatin1(AVERAGE_WIDTH_SAMPLE)) / 26 + 1) / 2;
    baseHeight = metrics.height();
}

DialogUnits::DialogUnits(int baseWidthPixels, int baseHeightPixels)
    : baseWidth(baseWidthPixels)
    , baseHeight(baseHeightPixels)
{
}

int DialogUnits::x(int horizontalUnits) const
{
    return ScaleRounded(horizontalUnits, baseWidth, 4);
}

int DialogUnits::y(int verticalUnits) const
{
    return ScaleRounded(verticalUnits, baseHeight, 8);
}

QSize DialogUnits::size(int widthUnits, int heightUnits) const
{
    return { x(widthUnits), y(heightUnits) };
}

QRect DialogUnits::rect(int xUnits, int yUnits, int widthUnits, int heightUnits) const
{
    // Position and size round separately: at base width 6, x 1 and width 1 give 2 + 2, while x(2)
    // is 3.
    return { x(xUnits), y(yUnits), x(widthUnits), y(heightUnits) };
}

void MakeRoomForTexts(QWidget& dialog)
{
    const QList<QWidget*> children = dialog.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    std::vector<TemplateControl> controls;
    for (QWidget* child : children) {
        const QRect place = child->geometry();
        controls.push_back({ { place.x(), place.y(), place.width(), place.height() }, WidthForText(*child),
            qobject_cast<QGroupBox*>(child) != nullptr });
    }
    const FittedTemplate fitted
        = FitTemplateToTexts(controls, dialog.width(), DialogUnits(dialog.font()).x(TEXT_GAP_UNITS));
    for (qsizetype index = 0; index < children.size(); ++index) {
        const TemplateRect& place = fitted.places[static_cast<std::size_t>(index)];
        children[index]->setGeometry(place.left, place.top, place.width, place.height);
    }
    dialog.setFixedSize(fitted.dialogWidth, dialog.height());
}
