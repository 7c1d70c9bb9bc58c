#pragma once

#include <QDialog>

class QPlainTextEdit;
class RunLog;

// View > Log window: the log lines of this run, newest last, as they come. Keeps no more lines
// than the run log does.
class LogWindow final : public QDialog {
    Q_OBJECT

public:
    explicit LogWindow(const RunLog &log, QWidget *parent = nullptr);

    QPlainTextEdit &text() { return *m_text; }

private:
    void addLine(const QString &line);

    QPlainTextEdit *m_text;
};
