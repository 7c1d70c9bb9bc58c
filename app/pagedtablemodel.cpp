/*
 * Serves table rows to Qt views from a small page cache laid over a list of counted key slices.
 * refresh() either rebuilds everything through reload() or puts new keys on top through
 * addNewRows(), and a timer then counts the remaining slices one per turn. data() goes through
 * value() and page(), which answers from memory or calls readPage(), where sliceOf() turns a row
 * number into a key to start from. The slices must stay adjacent and ordered from high to low
 * keys, and m_counted must equal the sum of their rows, because rows are located through them.
 */
#include "app/pagedtablemodel.h"

#include "app/logging.h"

#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
#include <algorithm>
#include <numeric>

namespace {

// The first slice is small, so that the first screen of a large table is counted at once; the
// slices then grow while they take less than a quarter of the target and shrink above it.
constexpr qint64 FirstSpan = 4 * PagedTableModel::PageSize;
constexpr qint64 SmallestSpan = PagedTableModel::PageSize;
// At 2^30 the span stops doubling, so m_span * 2 in adaptSpan() stays far inside a 64-bit integer.
constexpr qint64 LargestSpan = qint64(1) << 30;
constexpr qint64 SliceTargetMs = 8;
// A refresh reads until the first page is full or this time is up; the event loop counts the rest.
constexpr qint64 RefreshBudgetMs = 25;

}  // namespace

PagedTableModel::PagedTableModel(QString table, QString key, QStringList fields, QList<Column> columns,
                                 QObject *parent)
    : QAbstractTableModel(parent), m_table(std::move(table)), m_key(std::move(key)), m_fields(std::move(fields)),
      m_columns(std::move(columns))
{
    // An interval of 0 fires once the pending events are handled, so painting and input get their
    // turn between two slices.
    m_countTimer.setInterval(0);
    connect(&m_countTimer, &QTimer::timeout, this, &PagedTableModel::countInTheEventLoop);
}

void PagedTableModel::setFilter(Filter filter)
{
    // An equal filter leaves m_filterChanged alone, so the next refresh() can still take the short
    // way through addNewRows().
    if (filter == m_filter)
        return;
    m_filter = std::move(filter);
    m_filterChanged = true;
}

void PagedTableModel::refresh(const QSqlDatabase &db)
{
    try {
        // Slices counted on another connection or under another filter cannot be extended, so
        // these cases read everything anew.
        if (!m_loaded || m_filterChanged || db.connectionName() != m_db.connectionName()) {
            beginResetModel();
            // The guard also ends the reset during unwinding, before the handler below calls
            // clear(), which starts a reset of its own; without it a failed reload() would nest
            // the two.
            const auto endReset = qScopeGuard([this] { endResetModel(); });
            m_db = db;
            m_filterChanged = false;
            reload();
        } else {
            addNewRows();
        }
    } catch (const DbError &) {
        clear();
        throw;
    }
    // This also restarts counting that an earlier failure had stopped.
    if (counting())
        m_countTimer.start();
}

void PagedTableModel::clear()
{
    beginResetModel();
    forgetRows();
    m_db = QSqlDatabase();
    endResetModel();
}

void PagedTableModel::forgetRows()
{
    m_countTimer.stop();
    m_loaded = false;
    m_top = 0;
    m_bottom = 0;
    m_slices.clear();
    m_counted = 0;
    m_countedAll = true;
    m_pages.clear();
    m_pageUse.clear();
}

void PagedTableModel::reload()
{
    forgetRows();
    // Both extremes are taken over the whole table, without the filter, so the slices span the
    // full key range and the filter only decides how many rows a slice holds.
    const std::optional<qint64> top = extremeKey("MAX");
    const std::optional<qint64> lowest = extremeKey("MIN");
    // An empty table counts as loaded too: m_top stays 0, and a later refresh() with the same
    // filter and connection finds keys above 0 through addNewRows().
    m_loaded = true;
    if (!top || !lowest)
        return;
    m_top = *top;
    // A slice leaves out its lower bound, so the bottom lies one below the lowest key: with a
    // lowest key of 1 it is 0, and key 1 is still counted.
    m_bottom = *lowest - 1;
    m_span = FirstSpan;
    m_countedAll = false;
    QElapsedTimer spent;
    spent.start();
    QVector<Row> first;
    do
        readNextSlice(first);
    while (!m_countedAll && first.size() < PageSize && spent.elapsed() < RefreshBudgetMs);
    // The rows just read become page 0 without a second query. If time ran out before the page was
    // full, addSlices() drops it as soon as more rows are counted.
    if (!first.isEmpty()) {
        m_pages.insert(0, std::move(first));
        m_pageUse = {0};
    }
}

// With keys 1 to 5000 without gaps and no filter, the first call has upper 5000 and lower 3976 and
// asks for 256 rows. It gets keys 5000 down to 4745, so the slice is stored as (4744, 5000] and
// the next one starts at 4744.
void PagedTableModel::readNextSlice(QVector<Row> &rows)
{
    const qint64 upper = m_slices.isEmpty() ? m_top : m_slices.constLast().lower;
    const qint64 lower = std::max(m_bottom, upper - m_span);
    // reload() stops calling once the page is full, so at least one row is wanted here and
    // constLast() below has a row to look at.
    const int wanted = PageSize - int(rows.size());
    QVariantList values;
    values << lower << upper << m_filter.values << wanted;
    QElapsedTimer took;
    took.start();
    const QVector<Row> read = readRows(
        selectFields() + where(QStringLiteral("%1 > ? AND %1 <= ?").arg(m_key)) + newestFirst(), values);
    adaptSpan(took.elapsed());
    // The rows that fill the page end the slice at the last of them: the rows below it are
    // counted afterwards.
    addSlice({upper, read.size() == wanted ? read.constLast().key - 1 : lower, int(read.size()), m_counted});
    rows.append(read);
}

void PagedTableModel::readFirstPage()
{
    if (m_counted == 0)
        return;
    m_pages.insert(0, readPage(0));
    m_pageUse = {0};
}

void PagedTableModel::addNewRows()
{
    const std::optional<qint64> top = extremeKey("MAX");
    // What was read before may have changed since (a processed date): every page is read again.
    m_pages.clear();
    m_pageUse.clear();
    // Counting comes before beginInsertRows() because countKeys() can throw, and views must not be
    // left between the begin and end calls.
    const int arrived = top && *top > m_top ? countKeys(m_top, *top) : 0;
    if (arrived > 0) {
        // The old rows move down by the number arrived: with 10 new rows, a slice that began at
        // row 256 now begins at 266. Cached pages are numbered by position, so they could not have
        // been kept either.
        beginInsertRows(QModelIndex(), 0, arrived - 1);
        for (Slice &slice : m_slices)
            slice.firstRow += arrived;
        m_slices.prepend({*top, m_top, arrived, 0});
        m_counted += arrived;
    } else if (top && *top > m_top) {
        // New keys that all fail the filter still get an empty slice, so the slices stay adjacent
        // and the next refresh() does not count these keys again.
        m_slices.prepend({*top, m_top, 0, 0});
    }
    // m_top does not go down here when the newest rows were deleted, so it still matches the upper
    // end of the first slice.
    if (top)
        m_top = std::max(m_top, *top);
    if (arrived > 0)
        endInsertRows();
    readFirstPage();
    if (m_counted > 0) {
        Q_EMIT dataChanged(index(0, 0), index(m_counted - 1, columnCount() - 1));
    }
    if (arrived > 0)
        Q_EMIT rowsArrived(arrived);
}

QString PagedTableModel::where(const QString &keyCondition) const
{
    // The parentheses keep a condition containing OR from escaping the key range. Its placeholders
    // follow those of the key, so callers bind the key values first, then the filter's values,
    // then limit and offset.
    return QStringLiteral(" WHERE ") + keyCondition
        + (m_filter.condition.isEmpty() ? QString() : QStringLiteral(" AND (") + m_filter.condition + u')');
}

std::optional<qint64> PagedTableModel::extremeKey(const char *aggregate) const
{
    QSqlQuery query = Sql::execDirect(
        m_db, QStringLiteral("SELECT %1(%2) FROM %3").arg(QLatin1String(aggregate), m_key, m_table));
    const auto finish = qScopeGuard([&] { query.finish(); });
    if (!query.next()) {
        // next() returns false after a failure as well as at the end, so the error has to be asked
        // for.
        if (query.lastError().isValid())
            throw DbError(query.lastError().text().toStdString());
        return std::nullopt;
    }
    // MAX or MIN over an empty table gives one row holding null, which is returned as nullopt.
    return query.isNull(0) ? std::nullopt : std::optional<qint64>(query.value(0).toLongLong());
}

int PagedTableModel::countKeys(qint64 lower, qint64 upper) const
{
    QSqlQuery query = Sql::prepare(m_db, QStringLiteral("SELECT COUNT(*) FROM ") + m_table
                                             + where(QStringLiteral("%1 > ? AND %1 <= ?").arg(m_key)));
    query.addBindValue(lower);
    query.addBindValue(upper);
    for (const QVariant &value : m_filter.values)
        query.addBindValue(value);
    Sql::exec(query);
    const auto finish = qScopeGuard([&] { query.finish(); });
    if (!query.next())
        throw DbError(query.lastError().text().toStdString());
    return query.value(0).toInt();
}

PagedTableModel::Slice PagedTableModel::countSlice(qint64 upper, int firstRow)
{
    const qint64 lower = std::max(m_bottom, upper - m_span);
    QElapsedTimer took;
    took.start();
    const int rows = countKeys(lower, upper);
    adaptSpan(took.elapsed());
    return {upper, lower, rows, firstRow};
}

// With the target of 8 ms, a slice that took 0 or 1 ms doubles the span, 2 to 8 ms keep it, and 9
// ms or more halve it. From the initial 1024 keys it can move between 256 and 2^30.
void PagedTableModel::adaptSpan(qint64 ms)
{
    if (ms * 4 < SliceTargetMs)
        m_span = std::min(LargestSpan, m_span * 2);
    else if (ms > SliceTargetMs)
        m_span = std::max(SmallestSpan, m_span / 2);
}

PagedTableModel::Slice PagedTableModel::countNextSlice()
{
    return countSlice(m_slices.isEmpty() ? m_top : m_slices.constLast().lower, m_counted);
}

void PagedTableModel::addSlice(const Slice &slice)
{
    m_slices.append(slice);
    m_counted += slice.rows;
    // A slice without rows adds nothing to m_counted but still brings the end nearer, so a filter
    // that matches little cannot keep the counting going forever.
    m_countedAll = slice.lower <= m_bottom;
}

void PagedTableModel::addSlices(const QVector<Slice> &slices)
{
    const int rows = std::accumulate(slices.cbegin(), slices.cend(), 0,
                                     [](int sum, const Slice &slice) { return sum + slice.rows; });
    // Slices without rows are stored without telling the views. With 300 rows counted, page 1
    // holds only rows 256 to 299 and is dropped here; with 512 the last page is full and stays.
    if (rows > 0) {
        // The last page, read while it was short of these rows, is read again when it is needed.
        if (m_counted % PageSize != 0 && m_pages.remove(m_counted / PageSize))
            m_pageUse.removeOne(m_counted / PageSize);
        beginInsertRows(QModelIndex(), m_counted, m_counted + rows - 1);
    }
    for (const Slice &slice : slices)
        addSlice(slice);
    if (rows > 0)
        endInsertRows();
}

void PagedTableModel::countInTheEventLoop()
{
    if (!counting()) {
        m_countTimer.stop();
        return;
    }
    // The timer calls this from the event loop, through which no exception may pass, so a failure
    // has to end here.
    try {
        addSlices({countNextSlice()});
    } catch (const DbError &failure) {
        // The rows counted so far stay listed; the next refresh counts on.
        qCWarning(lcApp).noquote() << "list of" << m_table << "stopped counting:" << failure.what();
        m_countTimer.stop();
        return;
    }
    if (!counting())
        m_countTimer.stop();
}

// Gathers the slices in a local list and adds them together, so views see a single insertion and a
// DbError leaves the listed rows as they were. After such an error the timer is stopped while
// counting() is still true; the next refresh() starts it again.
void PagedTableModel::finishCounting()
{
    m_countTimer.stop();
    QVector<Slice> slices;
    qint64 upper = m_slices.isEmpty() ? m_top : m_slices.constLast().lower;
    int firstRow = m_counted;
    bool done = !counting();
    while (!done) {
        const Slice slice = countSlice(upper, firstRow);
        slices.append(slice);
        upper = slice.lower;
        firstRow += slice.rows;
        done = slice.lower <= m_bottom;
    }
    addSlices(slices);
}

// Needs a row from 0 to m_counted - 1: the first slice starts at row 0, so there is a slice before
// the one upper_bound finds. With starts at 0, 256, 256 and 400, row 256 gives the second slice
// that starts at 256, the one that has rows.
const PagedTableModel::Slice &PagedTableModel::sliceOf(int row) const
{
    // The last slice that starts at or before the row; an empty slice starts where the next one
    // does, so this is never an empty one.
    const auto after = std::upper_bound(m_slices.cbegin(), m_slices.cend(), row,
                                        [](int wanted, const Slice &slice) { return wanted < slice.firstRow; });
    return *(after - 1);
}

QString PagedTableModel::selectFields() const
{
    return QStringLiteral("SELECT %1, %2 FROM %3").arg(m_key, m_fields.join(QStringLiteral(", ")), m_table);
}

QString PagedTableModel::newestFirst() const
{
    return QStringLiteral(" ORDER BY %1 DESC LIMIT ?").arg(m_key);
}

QVector<PagedTableModel::Row> PagedTableModel::readPage(int number) const
{
    const int first = number * PageSize;
    // Only counted rows are asked for: with 800 counted, page 3 starts at row 768 and expects 32.
    const int expected = std::min(PageSize, m_counted - first);
    if (expected <= 0)
        return {};
    QString statement;
    QVariantList values;
    // The shortcut needs a full page before this one, since the last key of a shorter page does
    // not mark where this page starts. It avoids OFFSET, which makes the database step over the
    // skipped rows.
    const auto previous = m_pages.constFind(number - 1);
    if (number > 0 && previous != m_pages.cend() && previous->size() == PageSize) {
        // Straight on from the page before.
        statement = selectFields() + where(m_key + QStringLiteral(" < ?")) + newestFirst();
        values << previous->constLast().key << m_filter.values << expected;
    } else {
        // If the slice holding row 768 starts at row 700, the read begins at the slice's upper key
        // and skips 68 rows. There is no lower bound, so a page may run on into the slices below.
        const Slice &slice = sliceOf(first);
        statement = selectFields() + where(m_key + QStringLiteral(" <= ?")) + newestFirst() + QStringLiteral(" OFFSET ?");
        values << slice.upper << m_filter.values << expected << first - slice.firstRow;
    }
    QVector<Row> rows = readRows(statement, values);
    // The short result is still returned; value() and keyAt() give null for the missing rows until
    // the queued reload has run.
    if (rows.size() < expected)
        countsWentWrong();
    return rows;
}

QVector<PagedTableModel::Row> PagedTableModel::readRows(const QString &statement, const QVariantList &values) const
{
    QSqlQuery query = Sql::prepare(m_db, statement);
    for (const QVariant &value : values)
        query.addBindValue(value);
    Sql::exec(query);
    const auto finish = qScopeGuard([&] { query.finish(); });

    QVector<Row> rows;
    rows.reserve(PageSize);
    // selectFields() puts the key ahead of m_fields, so there is one value more than there are
    // fields, and cellsOf() finds the key at index 0.
    const int fieldCount = int(m_fields.size()) + 1;
    while (query.next()) {
        QVariantList fields;
        fields.reserve(fieldCount);
        for (int field = 0; field < fieldCount; ++field)
            fields.append(query.value(field));
        const qint64 key = fields.constFirst().toLongLong();
        rows.append({key, cellsOf(fields)});
    }
    if (query.lastError().isValid())
        throw DbError(query.lastError().text().toStdString());
    return rows;
}

void PagedTableModel::countsWentWrong() const
{
    // Rows have been deleted since they were counted: the list is counted again from scratch.
    if (m_reloadQueued)
        return;
    m_reloadQueued = true;
    qCWarning(lcApp).noquote() << "rows of" << m_table << "are gone since they were counted; the list is read again";
    auto *self = const_cast<PagedTableModel *>(this);
    // A page can be read from inside data() while a view is painting, when the model must not be
    // reset. The call is therefore queued, and Qt drops it if the model is destroyed first.
    QMetaObject::invokeMethod(
        self,
        [self] {
            self->m_reloadQueued = false;
            // Forces the branch of refresh() that starts from scratch; addNewRows() would keep the
            // wrong counts.
            self->m_filterChanged = true;
            try {
                self->refresh(self->m_db);
            } catch (const DbError &failure) {
                qCWarning(lcApp).noquote() << "list of" << self->m_table << "not read again:" << failure.what();
            }
        },
        Qt::QueuedConnection);
}

// The pointer leads into m_pages and holds only until another page is stored or dropped, so
// callers take what they need from it at once.
const QVector<PagedTableModel::Row> *PagedTableModel::page(int number) const
{
    const auto found = m_pages.constFind(number);
    if (found != m_pages.cend()) {
        m_pageUse.removeOne(number);
        m_pageUse.append(number);
        return &*found;
    }
    QVector<Row> rows;
    try {
        rows = readPage(number);
    } catch (const DbError &failure) {
        // Shown as empty rows; logged once until a page is read again.
        if (!m_readFailureLogged)
            qCWarning(lcApp).noquote() << "list of" << m_table << "could not read a page:" << failure.what();
        m_readFailureLogged = true;
        // Nothing is cached for a failed page, so the next request for it runs the query again.
        return nullptr;
    }
    m_readFailureLogged = false;
    // Making room first keeps at most 16 pages, or 4096 rows, in memory. m_pageUse must list the
    // same page numbers as m_pages, or pages would stay beyond that limit.
    while (m_pageUse.size() >= CachedPages)
        m_pages.remove(m_pageUse.takeFirst());
    m_pageUse.append(number);
    return &*m_pages.insert(number, std::move(rows));
}

int PagedTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_counted;
}

int PagedTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant PagedTableModel::value(int row, int column) const
{
    if (row < 0 || row >= m_counted || column < 0 || column >= m_columns.size())
        return {};
    // Row 600, for example, is element 88 of page 2.
    const QVector<Row> *rows = page(row / PageSize);
    const int at = row % PageSize;
    return rows && at < rows->size() ? rows->at(at).cells.value(column) : QVariant();
}

QVariant PagedTableModel::keyAt(int row) const
{
    if (row < 0 || row >= m_counted)
        return {};
    const QVector<Row> *rows = page(row / PageSize);
    const int at = row % PageSize;
    return rows && at < rows->size() ? QVariant(rows->at(at).key) : QVariant();
}

QVariant PagedTableModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    if (role == Qt::DisplayRole)
        return value(index.row(), index.column()).toString();
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(m_columns.at(index.column()).alignment);
    return {};
}

QVariant PagedTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section >= 0 && section < m_columns.size()) {
        if (role == Qt::DisplayRole)
            return QString::fromLatin1(m_columns.at(section).caption);
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags PagedTableModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}
