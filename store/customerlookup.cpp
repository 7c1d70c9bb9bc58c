/*
 * Finds the Customer_Table row whose AlarmID equals a key cut from a mail's sender text, using one
 * statement kept between lookups.
 */
#include "store/customerlookup.h"

#include "store/textutil.h"

CustomerLookup::CustomerLookup(QSqlDatabase db)
    : m_find(std::move(db), QStringLiteral(
          R"(SELECT Customer_Name, CustomerBcc FROM "Customer_Table" WHERE AlarmID = ? ORDER BY AlarmID, CustomerID LIMIT 1)"))
{
}

QString CustomerLookup::customerKey(const QString &sender)
{
    QString key;
    const qsizetype open = sender.lastIndexOf(u'<');
    if (open < 0) {
        key = Text::trimmed(sender);
    } else {
        const qsizetype close = sender.indexOf(u'>', open + 1);
        key = sender.mid(open + 1, close < 0 ? -1 : close - open - 1);
    }
    for (QChar &c : key) {
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - u'a' + u'A');
    }
    return key;
}

bool CustomerLookup::FindCustomerBySender(const QString &sender, QString &name, QString &bcc) const
{
    const QString key = customerKey(sender);
    if (key.isEmpty())
        return false;

    QSqlQuery &query = m_find.exec({key});
    const bool found = query.next();
    if (found) {
        name = query.value(0).toString();
        bcc = query.value(1).toString();
    }
    // Ends the result set once the values are copied out, so the kept statement holds no cursor
    // between lookups.
    m_find.finish();
    return found;
}
