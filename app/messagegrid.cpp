#include "app/messagegrid.h"

#include <QHeaderView>

namespace {

const QColor HeaderLineColor(0x1D, 0x4C, 0x99);

}  // namespace

QString MessageGrid::headerStyleSheet()
{
    // Whole rows are selected and the indicator marks the current one: no focus frame on a cell.
    return QStringLiteral(R"(
QTableView { outline: 0; }
QTableView::item:selected, QTableView::item:alternate:selected { background-color: %1; color: black; }
QHeaderView::section { background-color: %2; color: white; border: 0; border-right: 1px solid %3;
                       border-bottom: 1px solid %3; padding: 2px 4px; }
QTableCornerButton::section { background-color: %2; border: 0; border-right: 1px solid %3;
                              border-bottom: 1px solid %3; }
)")
        .arg(QColor(SelectedRowColor).name(), QColor(HeaderColor).name(), HeaderLineColor.name());
}

QFont MessageGrid::headerFont()
{
    QFont font(QStringLiteral("Tahoma"));
    font.setPixelSize(HeaderFontPixels);
    return font;
}

MessageGrid::MessageGrid(QWidget *parent) : ListGrid(parent)
{
    setObjectName(QStringLiteral("cxGrid_eMailMsg"));
    setAlternatingRowColors(true);
    // Rows are counted from 0, so the top row is an even row. Qt marks odd rows as "alternate".
    // The selection's rule comes after the rows' rules, which it overrides.
    setStyleSheet(QStringLiteral(R"(
QTableView::item { background-color: %1; }
QTableView::item:alternate { background-color: palette(base); }
)").arg(QColor(EvenRowColor).name())
                  + headerStyleSheet());
    horizontalHeader()->setFont(headerFont());
    verticalHeader()->setFont(headerFont());
    setDefaultWeights(QList<int>(std::begin(DesignedWidths), std::end(DesignedWidths)));
    setPlaceholderText(QStringLiteral("No messages stored yet. New mails appear here as they arrive."));
    setArrivalNote(QStringLiteral("\u25B2 1 new message arrived above \u2013 click to show it"),
                   QStringLiteral("\u25B2 %1 new messages arrived above \u2013 click to show them"));
}
