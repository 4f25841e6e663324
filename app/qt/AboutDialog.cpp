#include "app/qt/AboutDialog.h"

#include <QLabel>
#include <QPushButton>

#include "app/qt/DialogFont.h"
#include "app/qt/DialogUnits.h"
#include "app/qt/RecorderResources.h"
#include "core/RecorderState.h"

namespace {

constexpr int ICON_PIXELS = 32;

QLabel* AddText(QDialog& dialog, const char* name, const QString& text)
{
    auto* label = new QLabel(text, &dialog);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

}

AboutDialog::AboutDialog(QWidget* parent)
    : QDialog(parent)
{
    setFont(DialogFont());
    setWindowTitle(QStringLiteral("About Vosgrave"));
    // Modal to its parent only, and it has none: the tray icon, its menu and
    // the other dialog stay usable while it runs, as the commands' guards expect.
    setWindowModality(Qt::WindowModal);
    setWindowIcon(ApplicationIcon());
    const DialogUnits units(font());

    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    icon->setPixmap(ApplicationIcon().pixmap(ICON_PIXELS, ICON_PIXELS));
    // An icon picture takes the icon's own size at the template's corner.
    icon->setGeometry(QRect(units.rect(11, 17, 0, 0).topLeft(), QSize(ICON_PIXELS, ICON_PIXELS)));

    AddText(*this, "version", QStringLiteral("Vosgrave Version 1.00"))
        ->setGeometry(units.rect(40, 11, 119, 8));
    AddText(*this, "notice", QStringLiteral("(C) The Vosgrave developers"))
        ->setGeometry(units.rect(40, 30, 119, 8));

    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("ok"));
    ok->setDefault(true);
    ok->setGeometry(units.rect(178, 7, 50, 14));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    setFixedSize(units.size(235, 55));
    MakeRoomForTexts(*this);
    recorder.state.aboutOpen = true;
    countedAsOpen = true;
}

AboutDialog::~AboutDialog()
{
    CountAsClosed();
}

void AboutDialog::done(int result)
{
    CountAsClosed();
    QDialog::done(result);
}

// The box is open for the recorder until it ends, not until it is destroyed:
// an exec() ended under a loop nested above its own (Setup opened over it)
// returns only once that loop has, and another box may be opened meanwhile.
void AboutDialog::CountAsClosed()
{
    if (!countedAsOpen)
        return;
    countedAsOpen = false;
    recorder.state.aboutOpen = false;
}
