#pragma once

#include <QAbstractTableModel>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QVector>
#include <array>
#include <optional>

// The message list: the rows of one open query, read from the database only as far as the view
// has scrolled, so the list never holds the whole table. Read-only.
class MessageListModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { Num, Priority, Subject, From, EmailDate, ProcessedDate, Bytes, ColumnCount };

    explicit MessageListModel(QObject *parent = nullptr);

    // Replaces the rows with those of a new query on the connection (closing the open one first)
    // and reads the first batch. Throws DbError when the query cannot be opened; the list is
    // then empty.
    void setQuery(const QSqlDatabase &db, const QString &statement);
    // Closes the open query; the list becomes empty.
    void clear();
    QString statement() const { return m_statement; }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool canFetchMore(const QModelIndex &parent = QModelIndex()) const override;
    void fetchMore(const QModelIndex &parent = QModelIndex()) override;

    static constexpr int BatchSize = 256;

private:
    using Row = std::array<QVariant, ColumnCount>;
    QVector<Row> readBatch();  // reads up to BatchSize rows; closes the query at its end

    QString m_statement;
    std::optional<QSqlQuery> m_query;
    std::array<int, ColumnCount> m_fieldOf{};
    QVector<Row> m_rows;
};
