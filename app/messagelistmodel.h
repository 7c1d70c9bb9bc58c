#pragma once

#include <QAbstractTableModel>
#include <QSqlDatabase>
#include <QString>
#include <QVector>
#include <array>

// The message list: every row of eMailMsg_Table, highest eMailNum first, read page by page as
// the view scrolls, so the list never holds the whole table. Each page is one statement read to
// its end at once: no cursor stays open between events, which would keep SQLite from
// checkpointing its log and PostgreSQL from cleaning up. Read-only.
class MessageListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Num, Priority, Subject, From, EmailDate, ProcessedDate, Bytes, ColumnCount };

    // The rows the list shows, in its order; read in pages of PageSize.
    static constexpr auto Statement = R"(SELECT * FROM "eMailMsg_Table" ORDER BY eMailNum DESC)";
    static constexpr int PageSize = 256;

    explicit MessageListModel(QObject *parent = nullptr);

    // Replaces the rows with the first page read anew from the connection. Throws DbError when
    // the table cannot be read; the list is then empty.
    void refresh(const QSqlDatabase &db);
    void clear();

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool canFetchMore(const QModelIndex &parent = QModelIndex()) const override;
    void fetchMore(const QModelIndex &parent = QModelIndex()) override;

private:
    using Row = std::array<QVariant, ColumnCount>;
    // The page after the row with eMailNum below (all rows from the top when it is empty).
    QVector<Row> readPage(const QVariant &below) const;

    QSqlDatabase m_db;
    QVector<Row> m_rows;
    bool m_morePages = false;
};
