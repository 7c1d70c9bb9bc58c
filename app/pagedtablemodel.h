#pragma once

#include "store/sqlsupport.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QTimer>
#include <QVariant>
#include <QVector>
#include <optional>

// A read-only list of the rows of one table, highest key first, that never holds the whole
// table: the number of rows is known from the start, so the scroll bar spans them all, but only
// the pages in sight are read (at most CachedPages of them are kept).
//
// The rows are counted in slices of the key range, newest first. A refresh reads the rows of the
// newest slices until they fill the first page (or its time is up): those slices are counted by
// being read, the last one ending at the page's last row. The rest is counted in the event loop,
// a slice per turn, each slice sized to take a few milliseconds, so that neither a million rows
// nor a filter that needs every row read holds up the window. A page is read by its slice: at
// most a slice of rows is skipped to reach it, and a page that follows one in memory is read from
// the key where that one ends.
// Every statement is read to its end at once, so no cursor stays open between events.
//
// A refresh that finds new rows (keys above the highest one seen) adds them at the top
// (rowsInserted, rowsArrived), so that views keep their selection; rows already counted are not
// counted again, as the tables only ever grow. When the rows turn out to be fewer than counted,
// the list is read again from scratch.
class PagedTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    static constexpr int PageSize = 256;
    static constexpr int CachedPages = 16;

    // The part of the table listed: an SQL condition with "?" placeholders and their values;
    // an empty condition lists every row.
    struct Filter {
        QString condition;
        QVariantList values;
        bool operator==(const Filter &) const = default;
    };

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Reads the list anew from the connection: the rows stored since the last refresh are added at
    // the top, and the first page is read. A new connection or filter starts from scratch. Throws
    // DbError; the list is then empty.
    void refresh(const QSqlDatabase &db);
    // Empties the list and lets go of the connection.
    void clear();

    // Whether rows are still being counted in the event loop; finishCounting() counts them now.
    // Throws DbError.
    bool counting() const { return m_loaded && !m_countedAll; }
    void finishCounting();

    // The key of a row, reading its page when needed; null when it cannot be read.
    QVariant keyAt(int row) const;
    // The cell's value as read, reading its page when needed.
    QVariant value(int row, int column) const;

Q_SIGNALS:
    // A refresh added this many new rows at the top.
    void rowsArrived(int count);

protected:
    struct Column {
        const char *caption;
        Qt::Alignment alignment;
    };

    // table: the quoted table name; key: an integer field, higher for newer rows; fields: what a
    // page reads besides the key.
    PagedTableModel(QString table, QString key, QStringList fields, QList<Column> columns, QObject *parent);

    // The cells of one row, in column order, from the values read: the key, then the fields.
    virtual QVector<QVariant> cellsOf(const QVariantList &values) const = 0;

    // Lists only the rows that meet the filter; takes effect at the next refresh.
    void setFilter(Filter filter);
    const Filter &filter() const { return m_filter; }

private:
    struct Row {
        qint64 key = 0;
        QVector<QVariant> cells;
    };
    // The keys in (lower, upper] and how many rows of the filter they hold; rows before it in the
    // list: firstRow.
    struct Slice {
        qint64 upper = 0;
        qint64 lower = 0;
        int rows = 0;
        int firstRow = 0;
    };

    void forgetRows();
    void reload();
    void addNewRows();
    QString where(const QString &keyCondition) const;
    std::optional<qint64> extremeKey(const char *aggregate) const;
    int countKeys(qint64 lower, qint64 upper) const;
    // Counts the slice that ends at upper (included), sized to take a few milliseconds.
    Slice countSlice(qint64 upper, int firstRow);
    // Doubles the span of the next slice after a quick one, halves it after a slow one.
    void adaptSpan(qint64 ms);
    // The slice below the counted ones.
    Slice countNextSlice();
    void addSlice(const Slice &slice);
    // Adds them as rows at the end of the list.
    void addSlices(const QVector<Slice> &slices);
    // Reads the rows of the slice below the counted ones onto the end of rows, up to a page in
    // all, and adds the slice: when they fill the page, the slice ends at the last of them.
    void readNextSlice(QVector<Row> &rows);
    void readFirstPage();
    void countInTheEventLoop();
    // The page from memory, read when it is not there; nullptr when it cannot be read.
    const QVector<Row> *page(int number) const;
    QVector<Row> readPage(int number) const;
    // The rows of a statement of selectFields() and newestFirst(), with its values bound.
    QVector<Row> readRows(const QString &statement, const QVariantList &values) const;
    QString selectFields() const;
    QString newestFirst() const;
    const Slice &sliceOf(int row) const;
    void countsWentWrong() const;

    const QString m_table;
    const QString m_key;
    const QStringList m_fields;
    const QList<Column> m_columns;
    Filter m_filter;

    QSqlDatabase m_db;
    bool m_loaded = false;
    bool m_filterChanged = false;
    qint64 m_top = 0;     // the highest key of the list
    qint64 m_bottom = 0;  // below the lowest key of the table
    QVector<Slice> m_slices;  // newest first
    int m_counted = 0;    // rows in the slices: the rows of the list
    bool m_countedAll = true;
    qint64 m_span = 0;    // keys of the next slice
    QTimer m_countTimer;
    mutable QHash<int, QVector<Row>> m_pages;
    mutable QList<int> m_pageUse;  // least recently used first
    mutable bool m_readFailureLogged = false;
    mutable bool m_reloadQueued = false;
};
