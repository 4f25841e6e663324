#include "app/qt/DialogFont.h"

#include <QStringList>

namespace {

const QString TEMPLATE_FAMILY = QStringLiteral("ＭＳ Ｐゴシック");
const QString TEMPLATE_FAMILY_LATIN = QStringLiteral("MS PGothic");

void InstallSubstitutes()
{
    const QStringList substitutes {
        QStringLiteral("IPAPGothic"),
        QStringLiteral("VL PGothic"),
        QStringLiteral("Noto Sans CJK JP"),
    };
    QFont::insertSubstitutions(TEMPLATE_FAMILY, substitutes);
    QFont::insertSubstitutions(TEMPLATE_FAMILY_LATIN, substitutes);
}

}

QFont DialogFont()
{
    // A static initialiser runs once, so later calls do not append the same substitutes again.
    static const bool installed = (InstallSubstitutes(), true);
    static_cast<void>(installed);
    QFont font(TEMPLATE_FAMILY, DIALOG_FONT_POINTS);
    font.setStyleHint(QFont::SansSerif);
    return font;
}
