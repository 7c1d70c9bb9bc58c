#pragma once

#include <QTableView>

// The read-only list of captured messages: whole-row selection, a row indicator at the left,
// the columns scaled to fill the width in their designed proportions, and the list's colours.
class MessageGrid final : public QTableView {
    Q_OBJECT

public:
    // Designed widths; only their proportions matter.
    static constexpr int DesignedWidths[] = {40, 51, 137, 169, 180, 180, 64};

    static constexpr QRgb EvenRowColor = 0xFFCFE7FE;
    static constexpr QRgb SelectedRowColor = 0xFFFFFFB3;
    static constexpr QRgb HeaderColor = 0xFF2963C2;
    static constexpr int HeaderFontPixels = 12;

    explicit MessageGrid(QWidget *parent = nullptr);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyColumnProportions();
};
