#include "app/messagelistmodel.h"

#include "app/logging.h"
#include "store/sqlsupport.h"

#include <QSqlError>
#include <QScopeGuard>
#include <QSqlRecord>

namespace {

struct ColumnInfo {
    const char *caption;
    const char *field;  // nullptr: computed
    Qt::Alignment alignment;
};

constexpr ColumnInfo Columns[MessageListModel::ColumnCount] = {
    {"Num", "eMailNum", Qt::AlignCenter},
    {"Priority", "Msg_Priority", Qt::AlignCenter},
    {"Subject ", "Msg_Subject", Qt::AlignLeft | Qt::AlignVCenter},
    {"From", "Msg_From", Qt::AlignCenter},
    {"eMail Date", "Msg_DateStr", Qt::AlignCenter},
    {"eMail Processed Date", "MsgProcessStr", Qt::AlignCenter},
    {"Bytes", nullptr, Qt::AlignLeft | Qt::AlignVCenter},
};

constexpr auto BodyField = "Msg_Body";

}  // namespace

MessageListModel::MessageListModel(QObject *parent) : QAbstractTableModel(parent) {}

void MessageListModel::setQuery(const QSqlDatabase &db, const QString &statement)
{
    beginResetModel();
    const auto endReset = qScopeGuard([this] { endResetModel(); });
    m_statement = statement;
    m_query.reset();
    m_rows.clear();
    m_query.emplace(Sql::execDirect(db, statement));
    const QSqlRecord record = m_query->record();
    for (int column = 0; column < ColumnCount; ++column) {
        // Field names are looked up without regard to letter case (PostgreSQL folds them).
        const char *field = Columns[column].field ? Columns[column].field : BodyField;
        m_fieldOf[column] = record.indexOf(QLatin1String(field));
        if (m_fieldOf[column] < 0) {
            m_query.reset();
            throw DbError(std::string("the message table has no field ") + field);
        }
    }
    m_rows = readBatch();
}

void MessageListModel::clear()
{
    beginResetModel();
    m_query.reset();
    m_rows.clear();
    endResetModel();
}

QVector<MessageListModel::Row> MessageListModel::readBatch()
{
    QVector<Row> rows;
    while (m_query && rows.size() < BatchSize) {
        if (!m_query->next()) {
            if (m_query->lastError().isValid())
                qCWarning(lcApp) << "message list stopped reading:" << m_query->lastError().text();
            m_query.reset();  // nothing more to read: release the cursor
            break;
        }
        Row row;
        for (int column = 0; column < ColumnCount; ++column) {
            const QVariant value = m_query->value(m_fieldOf[column]);
            row[column] = column == Bytes ? QVariant(value.toString().toUtf8().size()) : value;
        }
        rows.append(std::move(row));
    }
    return rows;
}

int MessageListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int MessageListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant MessageListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return {};
    if (role == Qt::DisplayRole)
        return m_rows[index.row()][index.column()].toString();
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Columns[index.column()].alignment);
    return {};
}

QVariant MessageListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && section >= 0 && section < ColumnCount) {
        if (role == Qt::DisplayRole)
            return QString::fromLatin1(Columns[section].caption);
        if (role == Qt::TextAlignmentRole)
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    }
    return QAbstractTableModel::headerData(section, orientation, role);
}

Qt::ItemFlags MessageListModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

bool MessageListModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && m_query.has_value();
}

void MessageListModel::fetchMore(const QModelIndex &parent)
{
    if (parent.isValid())
        return;
    QVector<Row> rows = readBatch();
    if (rows.isEmpty())
        return;
    const int first = int(m_rows.size());
    beginInsertRows(QModelIndex(), first, first + int(rows.size()) - 1);
    m_rows.append(std::move(rows));
    endInsertRows();
}
