// app/qt/LabelStatusLamp.h - a QLabel as the recorder's status lamp.
#pragma once

#include "platform/StatusTarget.h"

class QLabel;

class LabelStatusLamp final : public StatusTarget {
public:
    // The label must outlive the lamp.
    explicit LabelStatusLamp(QLabel& label);
    // Shows the compiled-in picture at bitmap.resourcePath.
    void SetStatusBitmap(const StatusBitmap& bitmap) override;
    // The resource number of the picture shown; 0 before the first.
    [[nodiscard]] int shownResourceId() const { return shownResource; }

private:
    QLabel& label;
    int shownResource = 0;
};
