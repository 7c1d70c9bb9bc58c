#pragma once

#include "app/pagedtablemodel.h"

// The message list: every row of eMailMsg_Table, highest eMailNum first. Read-only.
class MessageListModel final : public PagedTableModel {
    Q_OBJECT

public:
    enum Column { Num, Priority, Subject, From, EmailDate, ProcessedDate, Bytes, ColumnCount };

    explicit MessageListModel(QObject *parent = nullptr);

protected:
    QVector<QVariant> cellsOf(const QVariantList &values) const override;
};
