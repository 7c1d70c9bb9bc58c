/*
 * Turns the chosen criteria into one SQL condition with bound values and hands it to the paged
 * base model for its next refresh. The constructor's columns, its headings and the Column enum
 * share one order, with AlarmNum first, so a change to one needs the same change in the others. A
 * separate query lists the customers to filter by.
 */
#include "app/alarmlistmodel.h"

#include "alarms/alarmparser.h"

#include <QScopeGuard>
#include <QSqlError>
#include <QSqlQuery>

namespace {

// The ESCAPE '!' clauses in setCriteria spell out the same character; change them together.
constexpr QChar LikeEscape = u'!';

// The text as a LIKE pattern that finds it anywhere, its own wildcards taken literally.
QString containing(const QString &text)
{
    QString pattern;
    for (const QChar c : text.toLower()) {
        // The escape character is escaped too, or a typed one would swallow the character after
        // it: "5%!" becomes "%5!%!!%".
        if (c == u'%' || c == u'_' || c == LikeEscape)
            pattern += LikeEscape;
        pattern += c;
    }
    return u'%' + pattern + u'%';
}

}  // namespace

AlarmListModel::AlarmListModel(QObject *parent)
    : PagedTableModel(QStringLiteral(R"("eMailAlarmsTable")"), QStringLiteral("AlarmNum"),
                      {QStringLiteral("Alarm_DateTime"), QStringLiteral("AlarmName"), QStringLiteral("AlarmPos"),
                       QStringLiteral("CustomerName"), QStringLiteral("MinMarAlarm"), QStringLiteral("StatusStr")},
                      {{"Num", Qt::AlignCenter},
                       {"Date / Time", Qt::AlignCenter},
                       {"Alarm", Qt::AlignLeft | Qt::AlignVCenter},
                       {"Position", Qt::AlignCenter},
                       {"Customer", Qt::AlignLeft | Qt::AlignVCenter},
                       {"Severity", Qt::AlignLeft | Qt::AlignVCenter},
                       {"Status", Qt::AlignCenter}},
                      parent)
{
}

void AlarmListModel::setCriteria(const Criteria &criteria)
{
    m_criteria = criteria;
    Filter filter;
    QStringList conditions;
    // A set but empty key still makes a condition, for the alarms without a customer; only an
    // unset one leaves all customers in. Values are appended in the order of their question marks.
    if (criteria.customerBcc) {
        conditions << QStringLiteral("CustomerBcc = ?");
        filter.values << Sql::text(*criteria.customerBcc);
    }
    if (criteria.severity) {
        conditions << QStringLiteral("MinMarAlarm = ?");
        filter.values << *criteria.severity;
    }
    if (!criteria.text.isEmpty()) {
        conditions << QStringLiteral("LOWER(AlarmName) LIKE ? ESCAPE '!' OR LOWER(AlarmPos) LIKE ? ESCAPE '!'");
        filter.values << containing(criteria.text) << containing(criteria.text);
    }
    // AND binds tighter than OR: without the brackets, a match in AlarmPos would bring in rows of
    // other customers and severities.
    for (QString &condition : conditions)
        condition = u'(' + condition + u')';
    filter.condition = conditions.join(QStringLiteral(" AND "));
    setFilter(filter);
}

QVector<QVariant> AlarmListModel::cellsOf(const QVariantList &values) const
{
    return values;
}

QVariant AlarmListModel::data(const QModelIndex &index, int role) const
{
    if (role == SeverityRole)
        return index.isValid() ? value(index.row(), Severity) : QVariant();
    return PagedTableModel::data(index, role);
}

QList<CustomerChoice> customerChoices(const QSqlDatabase &db)
{
    QSqlQuery query = Sql::execDirect(
        db, QStringLiteral(R"(SELECT Customer_Name, CustomerBcc FROM "Customer_Table" ORDER BY Customer_Name, CustomerBcc)"));
    const auto finish = qScopeGuard([&] { query.finish(); });
    QList<CustomerChoice> choices;
    while (query.next())
        choices.append({query.value(0).toString(), query.value(1).toString()});
    // next() returns false on an error as well as at the end, so without this test a list cut
    // short would pass as complete.
    if (query.lastError().isValid())
        throw DbError(query.lastError().text().toStdString());
    choices.append({AlarmParser::UnallocatedCustomer, QString()});
    return choices;
}
