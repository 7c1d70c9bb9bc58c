/*
 * A read-only table view that fits its columns to the width, keeps the operator's place when rows
 * arrive at the top, and copies selected rows as text. Before an insertion at row 0 it records the
 * scroll position and whether the selected row is in sight; rowsArrive() uses both to place the
 * view, then counts unseen rows in a note that goes once the list is at the top. Column drags
 * become weights, which applyWeights() turns back into pixels. The arrival handling works only
 * with a PagedTableModel.
 */
#include "app/listgrid.h"

#include "app/pagedtablemodel.h"

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <algorithm>
#include <numeric>

namespace {

constexpr int IndicatorWidth = 14;
constexpr int RowPadding = 6;
const QColor PlaceholderGrey(0x80, 0x80, 0x80);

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
        // The mark has to vanish from the old row as well as appear on the new one, so the whole
        // indicator is repainted.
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
        // A triangle pointing right, 5 wide and 8 high. Around a centre of (7, 12) its corners are
        // (4.5, 8), (9.5, 12) and (4.5, 16).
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

// Cells paint as usual; a cell too narrow for its text shows the whole text as its tooltip.
class CutCellToolTips final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        if (event->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        QStyleOptionViewItem item = option;
        initStyleOption(&item, index);
        const QWidget *widget = item.widget;
        QStyle *style = widget ? widget->style() : QApplication::style();
        const QRect textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &item, widget);
        // Qt's styles leave this margin on both sides of an item's text. With a margin of 3, a
        // text 50 pixels wide needs 56 to be shown whole.
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        if (item.text.isEmpty() || item.fontMetrics.horizontalAdvance(item.text) + 2 * margin <= textRect.width()) {
            // Takes away a tip left from another cell; returning true marks the event as handled.
            QToolTip::hideText();
            return true;
        }
        // The cell's rectangle makes the tip disappear once the mouse leaves the cell.
        QToolTip::showText(event->globalPos(), item.text, view->viewport(), option.rect);
        return true;
    }
};

}  // namespace

ListGrid::ListGrid(QWidget *parent) : QTableView(parent), m_note(nullptr)
{
    setVerticalHeader(new RowIndicator(this));
    setItemDelegate(new CutCellToolTips(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSortingEnabled(false);
    setWordWrap(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    QHeaderView *header = horizontalHeader();
    header->setDefaultAlignment(Qt::AlignCenter);
    header->setSectionsClickable(false);
    header->setSectionsMovable(false);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setHighlightSections(false);
    header->setMinimumSectionSize(8);
    // Has to follow setVerticalHeader(), or the height would go to the header that was replaced.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + RowPadding);
    // The operator's proportions: the columns as dragged, scaled to the width from then on.
    connect(header, &QHeaderView::sectionResized, this, [this] {
        // resizeSection() in applyWeights() emits this signal too. Without the flag, its
        // half-applied widths would replace the weights while it is still reading them.
        if (m_applyingWeights)
            return;
        // Pixel widths serve directly as weights, since only their ratios matter.
        QList<int> sizes;
        for (int column = 0; column < horizontalHeader()->count(); ++column)
            sizes << horizontalHeader()->sectionSize(column);
        m_weights = sizes;
    });

    // A child of the grid and not of the viewport, so scrolling the rows does not move it. It
    // takes no focus, which leaves the keyboard with the table.
    auto *note = new QPushButton(this);
    note->setObjectName(QStringLiteral("arrivalNote"));
    note->setFocusPolicy(Qt::NoFocus);
    note->setCursor(Qt::PointingHandCursor);
    note->setStyleSheet(QStringLiteral("QPushButton { background-color: #FFF4C2; color: black; border: 0; "
                                       "border-bottom: 1px solid #C8B560; padding: 3px; }"));
    note->hide();
    // Scrolling to the top brings the scroll bar to 0, and the handler below then hides the note.
    connect(note, &QPushButton::clicked, this, [this] { scrollToTop(); });
    m_note = note;
    connect(this, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex &index) { Q_EMIT rowOpened(index.row()); });
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value == 0)
            hideArrivalNote();
    });
}

void ListGrid::setModel(QAbstractItemModel *model)
{
    // The replaced model may live on, and its arrivals must no longer move this view.
    if (auto *previous = qobject_cast<PagedTableModel *>(this->model()))
        disconnect(previous, nullptr, this, nullptr);
    QTableView::setModel(model);
    hideArrivalNote();
    applyWeights();
    auto *paged = qobject_cast<PagedTableModel *>(model);
    if (!paged)
        return;
    // Connected after the view's own handlers, so these see the rows already in the view.
    connect(paged, &QAbstractItemModel::rowsAboutToBeInserted, this, [this](const QModelIndex &, int first, int) {
        // Rows inserted further down do not push the first rows away, so the values recorded here
        // are left alone.
        if (first != 0)
            return;
        m_scrollBeforeArrival = verticalScrollBar()->value();
        const QModelIndex current = currentIndex();
        // A row only partly in sight counts too. A current row that is not selected does not, and
        // may be pushed out of view.
        m_currentInSight = current.isValid() && selectionModel()->isSelected(current)
            && viewport()->rect().intersects(visualRect(current));
    });
    connect(paged, &PagedTableModel::rowsArrived, this, &ListGrid::rowsArrive);
    connect(paged, &QAbstractItemModel::modelReset, this, &ListGrid::hideArrivalNote);
}

// Runs after the insertion, with the values recorded just before it. The scroll bar counts rows
// here, so a position of 40 becomes 43 when 3 rows arrive.
void ListGrid::rowsArrive(int count)
{
    // Brings the scroll bar's range up to date at once; setValue() would otherwise be cut off at
    // the old maximum.
    updateGeometries();
    if (m_scrollBeforeArrival > 0) {
        // Scrolled down: the same rows stay in sight, below the new ones.
        verticalScrollBar()->setValue(m_scrollBeforeArrival + count);
    } else if (m_currentInSight) {
        // At the top: the new rows come into sight, but not at the cost of the selected row.
        const QModelIndex current = currentIndex();
        if (!viewport()->rect().contains(visualRect(current)))
            scrollTo(current, QAbstractItemView::EnsureVisible);
    }
    // At the top the new rows are in sight and need no note. Elsewhere they add up over several
    // arrivals until hideArrivalNote() resets the count.
    if (verticalScrollBar()->value() == 0)
        return;
    m_unseenRows += count;
    showArrivalNote();
}

void ListGrid::setArrivalNote(const QString &one, const QString &more)
{
    m_noteOne = one;
    m_noteMore = more;
}

QString ListGrid::arrivalNote() const
{
    // isVisible() is false while the grid's window is hidden, so the count also tells that a note
    // is due.
    return m_note->isVisible() || m_unseenRows > 0 ? m_note->text() : QString();
}

void ListGrid::showArrivalNote()
{
    // An empty singular text turns the note off, though unseen rows are still counted.
    if (m_noteOne.isEmpty())
        return;
    m_note->setText((m_unseenRows == 1 ? m_noteOne : m_noteMore).arg(m_unseenRows));
    // The viewport's geometry is in the grid's coordinates, as the note's is, which puts the note
    // just below the column header.
    const QRect area = viewport()->geometry();
    m_note->setGeometry(area.left(), area.top(), area.width(), m_note->sizeHint().height());
    m_note->show();
    m_note->raise();
}

void ListGrid::hideArrivalNote()
{
    m_unseenRows = 0;
    m_note->hide();
}

// To be called before setWeights(), which checks its list against these weights and falls back on
// them.
void ListGrid::setDefaultWeights(const QList<int> &weights)
{
    m_defaultWeights = weights;
    m_weights = weights;
    applyWeights();
}

void ListGrid::setWeights(const QList<int> &weights)
{
    // A list saved for another number of columns is refused, as is one with a zero or negative
    // entry such as 3, 0, 5. Positive entries keep the total that applyWeights() divides by above
    // zero.
    const bool usable = weights.size() == m_defaultWeights.size()
        && std::all_of(weights.cbegin(), weights.cend(), [](int weight) { return weight > 0; });
    m_weights = usable ? weights : m_defaultWeights;
    applyWeights();
}

void ListGrid::resizeEvent(QResizeEvent *event)
{
    QTableView::resizeEvent(event);
    applyWeights();
    // Lays the note out again at the new width; its count stays.
    if (m_note->isVisible())
        showArrivalNote();
}

// The weights themselves are not changed here, so rounding does not build up over many resizes.
void ListGrid::applyWeights()
{
    QHeaderView *header = horizontalHeader();
    const int columns = header->count();
    // Without a model, or with weights for another number of columns, nothing is done. The setters
    // and setModel() each call this, so the model and the weights may come in either order.
    if (columns == 0 || columns != m_weights.size())
        return;
    m_applyingWeights = true;
    const int available = viewport()->width();
    const qint64 total = std::accumulate(m_weights.cbegin(), m_weights.cend(), qint64(0));
    // Each column ends where its share of the width so far ends, so the widths add up exactly.
    qint64 soFar = 0;
    int start = 0;
    for (int column = 0; column < columns; ++column) {
        soFar += m_weights.at(column);
        // For a width of 100 and weights 1, 1, 1 the ends are 33, 66 and 100, giving widths of 33,
        // 33 and 34. Rounding each share down by itself would leave a pixel over.
        const int end = int(available * soFar / total);
        header->resizeSection(column, end - start);
        start = end;
    }
    m_applyingWeights = false;
}

void ListGrid::setPlaceholderText(const QString &text)
{
    m_placeholder = text;
    viewport()->update();
}

void ListGrid::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    if (m_placeholder.isEmpty() || !model() || model()->rowCount() > 0)
        return;
    // The paint event of a scroll area belongs to its viewport, so the painter must be opened on
    // that and not on the grid.
    QPainter painter(viewport());
    painter.setPen(PlaceholderGrey);
    painter.drawText(viewport()->rect().adjusted(8, 8, -8, -8), Qt::AlignCenter | Qt::TextWordWrap, m_placeholder);
}

void ListGrid::keyPressEvent(QKeyEvent *event)
{
    // Taken before the base class, whose own copy takes just the current cell.
    if (event->matches(QKeySequence::Copy)) {
        copySelection();
        event->accept();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier
        && currentIndex().isValid()) {
        Q_EMIT rowOpened(currentIndex().row());
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
    // Ctrl+Home and Ctrl+End select the first or last row and bring it into sight, also when it
    // is the current row already; with Shift they extend the selection as usual.
    if ((event->key() == Qt::Key_Home || event->key() == Qt::Key_End) && event->modifiers() == Qt::ControlModifier
        && currentIndex().isValid()) {
        // The base class has already moved the current index, but with Ctrl held it leaves the
        // selection as it was.
        selectionModel()->select(currentIndex(), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scrollTo(currentIndex());
    }
}

QString ListGrid::selectedRowsText() const
{
    if (!model() || !selectionModel())
        return {};
    // Row ranges, not one index per selected row: a selection may span a million rows.
    QList<QPair<int, int>> ranges;
    for (const QItemSelectionRange &range : selectionModel()->selection())
        ranges.append({range.top(), range.bottom()});
    // Ranges may come in any order and may overlap. Sorted by top row, with next as the first row
    // not yet covered, 0–4 and 3–6 give rows 0 to 4 and then 5 and 6, none twice.
    std::sort(ranges.begin(), ranges.end());
    QStringList lines;
    int next = 0;
    for (const auto &[top, bottom] : std::as_const(ranges)) {
        // Rows beyond MostCopiedRows are left out without a message.
        for (int row = std::max(top, next); row <= bottom && lines.size() < MostCopiedRows; ++row) {
            QStringList cells;
            for (int column = 0; column < model()->columnCount(); ++column) {
                QString text = model()->index(row, column).data().toString();
                // A cell's own tabs and line breaks would split it.
                text.replace(u'\t', u' ').replace(u'\r', u' ').replace(u'\n', u' ');
                cells << text;
            }
            lines << cells.join(u'\t');
        }
        next = std::max(next, bottom + 1);
    }
    // Each row ends in a line break, the last one too. No rows give an empty string, on which
    // copySelection() leaves the clipboard as it is.
    return lines.isEmpty() ? QString() : lines.join(u'\n') + u'\n';
}

void ListGrid::copySelection() const
{
    const QString text = selectedRowsText();
    if (!text.isEmpty())
        QGuiApplication::clipboard()->setText(text);
}
