#pragma once

#include "app/listgrid.h"

// The list of captured messages in its colours: even rows light blue, the selected row yellow
// with black text, headers and the row indicator dark blue with white Tahoma.
class MessageGrid final : public ListGrid {
    Q_OBJECT

public:
    // Designed widths; only their proportions matter.
    static constexpr int DesignedWidths[] = {40, 51, 137, 169, 180, 180, 64};

    static constexpr QRgb EvenRowColor = 0xFFCFE7FE;
    static constexpr QRgb SelectedRowColor = 0xFFFFFFB3;
    static constexpr QRgb HeaderColor = 0xFF2963C2;
    static constexpr int HeaderFontPixels = 12;

    explicit MessageGrid(QWidget *parent = nullptr);

    // The headers' and the selection's part of the style sheet, shared with the other lists.
    static QString headerStyleSheet();
    static QFont headerFont();
};
