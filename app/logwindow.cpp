/*
 * Shows the run's log in a read-only text box. The constructor copies the lines the RunLog already
 * holds, and its lineAdded signal then brings each further one to addLine(). Closing only hides
 * the window, so it goes on collecting lines while out of sight.
 */
#include "app/logwindow.h"

#include "app/runlog.h"

#include <QDialogButtonBox>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
const QSize InitialSize(820, 420);
}

LogWindow::LogWindow(const RunLog &log, QWidget *parent) : QDialog(parent), m_text(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("frmLog"));
    setWindowTitle(QStringLiteral("Log of this run"));
    setSizeGripEnabled(true);
    resize(InitialSize);
    m_text->setObjectName(QStringLiteral("memLog"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // Once the limit is reached, each appended line pushes out the oldest one.
    m_text->setMaximumBlockCount(RunLog::MostLines);
    m_text->setPlaceholderText(QStringLiteral("Nothing logged yet."));
    m_text->setPlainText(log.lines().join(u'\n'));
    m_text->verticalScrollBar()->setValue(m_text->verticalScrollBar()->maximum());
    connect(&log, &RunLog::lineAdded, this, &LogWindow::addLine);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    QPushButton *copy = buttons->addButton(QStringLiteral("&Copy all"), QDialogButtonBox::ActionRole);
    connect(copy, &QPushButton::clicked, this, [this] {
        // copy() takes only what is selected, so the whole text is selected first and stays
        // selected afterwards.
        m_text->selectAll();
        m_text->copy();
    });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::hide);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text, 1);
    layout->addWidget(buttons);
}

void LogWindow::addLine(const QString &line)
{
    // Follows the newest line unless the operator has scrolled up to read.
    QScrollBar *scroll = m_text->verticalScrollBar();
    // Must be read before the append, which can raise the maximum and make a view at the end look
    // scrolled up.
    const bool atEnd = scroll->value() == scroll->maximum();
    m_text->appendPlainText(line);
    if (atEnd)
        scroll->setValue(scroll->maximum());
}
