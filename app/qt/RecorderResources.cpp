#include "app/qt/RecorderResources.h"

#include <QDir>

// The resource's initialiser sits in a static library, where nothing else
// would pull it into the program; outside any namespace, as Qt asks.
static void RegisterCompiledResources()
{
    Q_INIT_RESOURCE(vosgrave);
}

void LoadRecorderResources()
{
    static const bool registered = (RegisterCompiledResources(), true);
    static_cast<void>(registered);
}

QString IconPath(int iconNumber)
{
    LoadRecorderResources();
    return QStringLiteral(":/icons/%1.png").arg(iconNumber);
}

QIcon ApplicationIcon()
{
    QIcon icon(IconPath(APPLICATION_ICON));
    icon.addFile(QStringLiteral(":/icons/%1-16.png").arg(APPLICATION_ICON));
    return icon;
}
