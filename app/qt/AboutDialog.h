// app/qt/AboutDialog.h - the About box: the icon, the version and the notice.
//
// Laid out from its dialog template (235 x 55 units in the dialog font), with
// room made for texts that a wider stand-in font needs (MakeRoomForTexts). From
// its construction until it ends recorder.state.aboutOpen is true, so the tray
// window opens no second one and ignores Exit; one ended under a loop nested
// above its own counts no more.
#pragma once

#include <QDialog>

class AboutDialog final : public QDialog {
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);
    ~AboutDialog() override;

protected:
    void done(int result) override;

private:
    void CountAsClosed();

    bool countedAsOpen = false;
};
