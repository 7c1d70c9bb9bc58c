#include "app/messagelistmodel.h"

#include "app/logging.h"
#include "store/sqlsupport.h"

#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>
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

// Bytes the text takes in UTF-8, without making the UTF-8 copy.
qsizetype utf8Length(QStringView text)
{
    qsizetype bytes = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80)
            bytes += 1;
        else if (c < 0x800)
            bytes += 2;
        else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            bytes += 4;
            ++i;
        } else
            bytes += 3;
    }
    return bytes;
}

}  // namespace

MessageListModel::MessageListModel(QObject *parent) : QAbstractTableModel(parent) {}

void MessageListModel::refresh(const QSqlDatabase &db)
{
    beginResetModel();
    const auto endReset = qScopeGuard([this] { endResetModel(); });
    m_db = db;
    m_rows.clear();
    m_morePages = false;
    m_rows = readPage(QVariant());
    m_morePages = m_rows.size() == PageSize;
}

void MessageListModel::clear()
{
    beginResetModel();
    m_rows.clear();
    m_morePages = false;
    m_db = QSqlDatabase();
    endResetModel();
}

QVector<MessageListModel::Row> MessageListModel::readPage(const QVariant &below) const
{
    QSqlQuery page = Sql::prepare(
        m_db, below.isNull() ? QStringLiteral(R"(SELECT * FROM "eMailMsg_Table" ORDER BY eMailNum DESC LIMIT %1)").arg(PageSize)
                             : QStringLiteral(R"(SELECT * FROM "eMailMsg_Table" WHERE eMailNum < ? ORDER BY eMailNum DESC LIMIT %1)")
                                   .arg(PageSize));
    if (!below.isNull())
        page.addBindValue(below);
    Sql::exec(page);

    const QSqlRecord record = page.record();
    std::array<int, ColumnCount> fieldOf{};
    for (int column = 0; column < ColumnCount; ++column) {
        // Field names are looked up without regard to letter case (PostgreSQL folds them).
        const char *field = Columns[column].field ? Columns[column].field : BodyField;
        fieldOf[column] = record.indexOf(QLatin1String(field));
        if (fieldOf[column] < 0)
            throw DbError(std::string("the message table has no field ") + field);
    }
    QVector<Row> rows;
    rows.reserve(PageSize);
    while (page.next()) {
        Row row;
        for (int column = 0; column < ColumnCount; ++column) {
            const QVariant value = page.value(fieldOf[column]);
            row[column] = column == Bytes ? QVariant(utf8Length(value.toString())) : value;
        }
        rows.append(std::move(row));
    }
    if (page.lastError().isValid())
        throw DbError(page.lastError().text().toStdString());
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
    return !parent.isValid() && m_morePages;
}

void MessageListModel::fetchMore(const QModelIndex &parent)
{
    if (parent.isValid() || !m_morePages)
        return;
    QVector<Row> rows;
    try {
        rows = readPage(m_rows.constLast()[Num]);
    } catch (const DbError &failure) {
        // The rows read so far stay; the next refresh tries again.
        qCWarning(lcApp) << "message list stopped reading:" << failure.what();
    }
    m_morePages = rows.size() == PageSize;
    if (rows.isEmpty())
        return;
    const int first = int(m_rows.size());
    beginInsertRows(QModelIndex(), first, first + int(rows.size()) - 1);
    m_rows.append(std::move(rows));
    endInsertRows();
}
