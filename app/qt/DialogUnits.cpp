/*
 * Converts template units to pixels from two base sizes, measured from a font or given directly.
 * Both directions go through ScaleRounded, so across and down round alike.
 */
#include "app/qt/DialogUnits.h"

#include <QFontMetrics>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr const char* AVERAGE_WIDTH_SAMPLE = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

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
