/*
 * Turns each status bitmap into the label's pixmap, registering the compiled-in pictures first so
 * that their paths resolve.
 */
#include "app/qt/LabelStatusLamp.h"

#include <QLabel>
#include <QPixmap>

#include "app/qt/RecorderResources.h"

LabelStatusLamp::LabelStatusLamp(QLabel& label)
    : label(label)
{
    LoadRecorderResources();
}

void LabelStatusLamp::SetStatusBitmap(const StatusBitmap& bitmap)
{
    label.setPixmap(QPixmap(QString::fromLatin1(bitmap.resourcePath)));
    shownResource = bitmap.resourceId;
}
