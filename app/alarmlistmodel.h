#pragma once

#include "app/pagedtablemodel.h"

#include <QSqlDatabase>
#include <optional>

// The alarm view's list: the rows of eMailAlarmsTable, highest AlarmNum (newest) first, of one
// customer or all, of one severity or all, and with a text in the alarm name or the position.
// Read-only.
class AlarmListModel final : public PagedTableModel {
    Q_OBJECT

public:
    enum Column { Num, DateTime, Name, Position, Customer, Severity, Status, ColumnCount };
    // The severity of a row as a number, for every column.
    static constexpr int SeverityRole = Qt::UserRole + 1;

    struct Criteria {
        std::optional<QString> customerBcc;  // "" for the alarms without a customer
        std::optional<int> severity;
        QString text;  // found in the name or the position, letter case aside
        bool operator==(const Criteria &) const = default;
    };

    explicit AlarmListModel(QObject *parent = nullptr);

    // Takes effect at the next refresh.
    void setCriteria(const Criteria &criteria);
    const Criteria &criteria() const { return m_criteria; }

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

protected:
    QVector<QVariant> cellsOf(const QVariantList &values) const override;

private:
    Criteria m_criteria;
};

// A customer to filter by: its name and key.
struct CustomerChoice {
    QString name;
    QString bcc;
};
// The customers of Customer_Table by name, then the placeholder for alarms without one (empty
// key). Throws DbError.
QList<CustomerChoice> customerChoices(const QSqlDatabase &db);
