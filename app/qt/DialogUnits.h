// app/qt/DialogUnits.h - dialog-template units turned into pixels of one font.
//
// A dialog template places its controls in dialog units: a quarter of the
// font's average character width across, an eighth of its height down. The
// same template therefore grows with its font, and the dialogs here are laid
// out from their templates' numbers through this conversion.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>

class DialogUnits {
public:
    // Base units of the font: the average width of the 52 Latin letters,
    // rounded, and the line height (ascent + descent).
    explicit DialogUnits(const QFont& font);
    DialogUnits(int baseWidthPixels, int baseHeightPixels);

    [[nodiscard]] int baseWidthPixels() const { return baseWidth; }
    [[nodiscard]] int baseHeightPixels() const { return baseHeight; }

    // Each rounds to the nearest pixel, halves away from zero.
    [[nodiscard]] int x(int horizontalUnits) const;
    [[nodiscard]] int y(int verticalUnits) const;
    [[nodiscard]] QSize size(int widthUnits, int heightUnits) const;
    // Each corner value is converted on its own, as a template is read.
    [[nodiscard]] QRect rect(int xUnits, int yUnits, int widthUnits, int heightUnits) const;

private:
    int baseWidth;
    int baseHeight;
};

// value * numerator / denominator, rounded to the nearest integer with halves
// away from zero, computed without intermediate overflow.
[[nodiscard]] int ScaleRounded(int value, int numerator, int denominator);

class QWidget;

// Widens the dialog's labels, check boxes and radio buttons to their texts in
// their font, moving what follows them in their rows, their group frames and
// the dialog as far as they must (app/TemplateTextFit.h). For a dialog of
// fixed size whose controls stand where its template puts them.
void MakeRoomForTexts(QWidget& dialog);
