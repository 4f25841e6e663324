// app/qt/DialogGroupBox.h - a group box drawn the way the dialog templates mean theirs.
//
// A template's group box rectangle starts at the top of its title: the title
// is one line of the dialog font a character in from the left edge, and the
// frame's top line runs through the middle of that line, broken off around
// the title's text. Controls may therefore start just below the title. Qt's
// styles put the title above the frame instead, and so draw the top line a
// line lower, across the controls the template places there.
//
// The box only paints; the controls it surrounds are its siblings, placed by
// the dialog.
#pragma once

#include <QGroupBox>

class DialogGroupBox final : public QGroupBox {
public:
    DialogGroupBox(const QString& title, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;
};
