#include "app/messagegrid.h"

#include <QHeaderView>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <numeric>

namespace {

constexpr int IndicatorWidth = 14;
constexpr int RowPadding = 6;

const QColor HeaderLineColor(0x1D, 0x4C, 0x99);

// Rows are counted from 0, so the top row is an even row. Qt marks odd rows as "alternate".
// Whole rows are selected and the indicator marks the current one: no focus frame on a cell.
QString gridStyleSheet()
{
    return QStringLiteral(R"(
QTableView { outline: 0; }
QTableView::item { background-color: %1; }
QTableView::item:alternate { background-color: palette(base); }
QTableView::item:selected { background-color: %2; color: black; }
QHeaderView::section { background-color: %3; color: white; border: 0; border-right: 1px solid %4;
                       border-bottom: 1px solid %4; padding: 2px 4px; }
QTableCornerButton::section { background-color: %3; border: 0; border-right: 1px solid %4;
                              border-bottom: 1px solid %4; }
)")
        .arg(QColor(MessageGrid::EvenRowColor).name(), QColor(MessageGrid::SelectedRowColor).name(),
             QColor(MessageGrid::HeaderColor).name(), HeaderLineColor.name());
}

// The row indicator: the header's colours without row numbers, and a mark on the current row.
class RowIndicator final : public QHeaderView {
public:
    explicit RowIndicator(QWidget *parent) : QHeaderView(Qt::Vertical, parent)
    {
        setSectionsClickable(true);
        setSectionResizeMode(QHeaderView::Fixed);
        setFixedWidth(IndicatorWidth);
    }

    void setSelectionModel(QItemSelectionModel *selectionModel) override
    {
        QHeaderView::setSelectionModel(selectionModel);
        connect(selectionModel, &QItemSelectionModel::currentRowChanged, viewport(),
                qOverload<>(&QWidget::update));
    }

protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override
    {
        QStyleOptionHeader option;
        initStyleOptionForIndex(&option, logicalIndex);
        option.rect = rect;
        option.text.clear();
        // The style sheet's drawing leaves a clip of its own behind.
        painter->save();
        style()->drawControl(QStyle::CE_Header, &option, painter, this);
        painter->restore();
        if (!selectionModel() || selectionModel()->currentIndex().row() != logicalIndex)
            return;
        const QPointF centre = QRectF(rect).center();
        QPainterPath mark;
        mark.moveTo(centre.x() - 2.5, centre.y() - 4);
        mark.lineTo(centre.x() + 2.5, centre.y());
        mark.lineTo(centre.x() - 2.5, centre.y() + 4);
        mark.closeSubpath();
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->fillPath(mark, Qt::white);
        painter->restore();
    }
};

}  // namespace

MessageGrid::MessageGrid(QWidget *parent) : QTableView(parent)
{
    setObjectName(QStringLiteral("cxGrid_eMailMsg"));
    setVerticalHeader(new RowIndicator(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSortingEnabled(false);
    setWordWrap(false);
    setAlternatingRowColors(true);
    setStyleSheet(gridStyleSheet());
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    QFont headerFont(QStringLiteral("Tahoma"));
    headerFont.setPixelSize(HeaderFontPixels);
    QHeaderView *header = horizontalHeader();
    header->setFont(headerFont);
    header->setDefaultAlignment(Qt::AlignCenter);
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setHighlightSections(false);
    header->setMinimumSectionSize(1);
    verticalHeader()->setFont(headerFont);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + RowPadding);
}

void MessageGrid::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    applyColumnProportions();
}

void MessageGrid::applyColumnProportions()
{
    QHeaderView *header = horizontalHeader();
    const int columns = std::min<int>(header->count(), std::size(DesignedWidths));
    if (columns == 0)
        return;
    const int available = viewport()->width();
    const int designedTotal = std::accumulate(DesignedWidths, DesignedWidths + columns, 0);
    // Each column ends where its share of the width so far ends, so the widths add up exactly.
    int designedSoFar = 0;
    int start = 0;
    for (int column = 0; column < columns; ++column) {
        designedSoFar += DesignedWidths[column];
        const int end = int(qint64(available) * designedSoFar / designedTotal);
        header->resizeSection(column, end - start);
        start = end;
    }
}
