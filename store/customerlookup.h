#pragma once

#include "store/sqlsupport.h"

#include <QSqlDatabase>
#include <QString>

// Ties a mail to a customer of Customer_Table by the address it was sent from.
class CustomerLookup {
public:
    explicit CustomerLookup(QSqlDatabase db);

    // The key searched in ByAlarmID: the address inside the last "<...>" of the sender (to the
    // end when the ">" is missing), or the whole trimmed sender when it has no "<"; only the
    // letters a to z are upper-cased.
    static QString customerKey(const QString &sender);

    // True when a customer has the sender's key; name and bcc then receive its Customer_Name and
    // CustomerBcc, otherwise both are left as they are. An empty key finds no customer.
    // Throws DbError when the table cannot be read.
    bool FindCustomerBySender(const QString &sender, QString &name, QString &bcc) const;

private:
    // Kept prepared: every mail and every alarm body looks its sender up.
    mutable Sql::ReusedStatement m_find;
};
