#pragma once

#include "app/messagedetails.h"

#include <QDialog>
#include <QStandardItemModel>

class ListGrid;
class QPlainTextEdit;

// One message in a window of its own: its header fields, its stored body and the alarm rows
// stored from it. Everything can be selected and copied; the alarm rows copy as tab-separated
// lines (Ctrl+C). Not modal: several can be open beside the main window.
class MessageDetailDialog final : public QDialog {
    Q_OBJECT

public:
    explicit MessageDetailDialog(const MessageDetails &details, QWidget *parent = nullptr);

    ListGrid &alarms() { return *m_alarms; }
    QPlainTextEdit &body() { return *m_body; }

private:
    QStandardItemModel m_alarmRows;
    ListGrid *m_alarms;
    QPlainTextEdit *m_body;
};
