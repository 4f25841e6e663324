#include "app/qt/MessageBoxSink.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>

QString ApplicationTitle()
{
    return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName();
}

void MessageBoxSink::Show(std::string_view text, MessageIcon icon)
{
    // No parent: a box raised from a block may outlive whichever window was
    // active when it opened.
    QMessageBox box(icon == MessageIcon::Error ? QMessageBox::Critical : QMessageBox::Warning,
        ApplicationTitle(), QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
        QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
