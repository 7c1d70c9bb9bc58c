/*
 * Lays out one message as header fields on top and, below them, a divider between the stored body
 * and its alarm rows. Everything is copied from the MessageDetails during construction, so the
 * dialog needs neither the database nor that object later. The alarm rows go into a model owned by
 * the dialog and are shown by a ListGrid with the header look of the message list.
 */
#include "app/messagedetaildialog.h"

#include "app/alarmview.h"
#include "app/listgrid.h"
#include "app/messagegrid.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFontDatabase>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QVBoxLayout>

namespace {

const QSize InitialSize(760, 620);
// Parts of a sum of 720: the first column gets 40 of 720, one eighteenth of the width, and the
// fifth 150.
constexpr int AlarmColumnWeights[] = {40, 140, 130, 85, 150, 130, 45};
// Columns of an alarm body line up at these many characters.
constexpr int BodyTabCharacters = 18;
// A body shows this much at the most: a mail of many megabytes would hold up the window.
constexpr qsizetype MostShownBody = 1'000'000;

}  // namespace

MessageDetailDialog::MessageDetailDialog(const MessageDetails &details, QWidget *parent)
    : QDialog(parent), m_alarms(new ListGrid(this)), m_body(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("frmMessageDetail"));
    // The dialog frees itself when closed, so whoever opened it must not keep a plain pointer to
    // it.
    setAttribute(Qt::WA_DeleteOnClose);
    // The subject is filled in last, so a "%1" or "%2" within it is not taken for a place to fill.
    setWindowTitle(QStringLiteral("Message %1 \u2013 %2").arg(details.number).arg(details.subject));
    setSizeGripEnabled(true);
    resize(InitialSize);

    auto *headers = new QWidget(this);
    auto *form = new QFormLayout(headers);
    form->setContentsMargins(0, 0, 0, 0);
    form->setVerticalSpacing(2);
    for (const auto &[caption, value] : details.headers) {
        auto *text = new QLabel(value, headers);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        // Header values come from a mail: without this, one that looks like HTML would be rendered
        // instead of shown as written.
        text->setTextFormat(Qt::PlainText);
        text->setWordWrap(true);
        form->addRow(caption + u':', text);
    }

    m_body->setObjectName(QStringLiteral("memBody"));
    m_body->setReadOnly(true);
    m_body->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_body->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The distance is in pixels, so the width of 18 blanks is measured, and only after the fixed
    // font is set.
    m_body->setTabStopDistance(m_body->fontMetrics().horizontalAdvance(QString(BodyTabCharacters, u' ')));
    // A body of exactly 1,000,000 characters is shown whole. One of 1,000,001 loses its last
    // character and gets a closing note with both numbers, grouped as the locale does it.
    if (details.body.size() <= MostShownBody)
        m_body->setPlainText(details.body);
    else
        m_body->setPlainText(details.body.left(MostShownBody)
                             + QStringLiteral("\n\n[\u2026 the first %L1 of %L2 characters]").arg(MostShownBody).arg(details.body.size()));

    m_alarmRows.setHorizontalHeaderLabels(MessageDetails::AlarmColumns);
    // Found by its heading, so the columns may change places. AlarmColumns must contain exactly
    // this text, because indexOf() gives -1 otherwise and the result is used below unchecked.
    const int severityColumn = int(MessageDetails::AlarmColumns.indexOf(QStringLiteral("Severity")));
    for (const QStringList &row : details.alarms) {
        // Each row needs a cell for the severity column, since that index is read from every row.
        QList<QStandardItem *> items;
        for (const QString &cell : row) {
            auto *item = new QStandardItem(cell);
            item->setEditable(false);
            items << item;
        }
        // The severity as the alarm view shows it.
        if (!row.at(severityColumn).isEmpty()) {
            // Reached only for a cell with text: toInt() would turn an empty one into 0 and give
            // it the label and icon of that number.
            const SeverityClass &severity = SeverityClass::of(row.at(severityColumn).toInt());
            items[severityColumn]->setText(severity.label());
            items[severityColumn]->setIcon(severity.icon());
        }
        // The model takes ownership of the items.
        m_alarmRows.appendRow(items);
    }
    m_alarms->setObjectName(QStringLiteral("cxGrid_MessageAlarms"));
    m_alarms->setStyleSheet(MessageGrid::headerStyleSheet());
    m_alarms->horizontalHeader()->setFont(MessageGrid::headerFont());
    m_alarms->verticalHeader()->setFont(MessageGrid::headerFont());
    m_alarms->setModel(&m_alarmRows);
    m_alarms->setDefaultWeights(QList<int>(std::begin(AlarmColumnWeights), std::end(AlarmColumnWeights)));
    m_alarms->setPlaceholderText(QStringLiteral("No alarm rows hold a line of this message."));

    auto *bodyPart = new QWidget(this);
    auto *bodyLayout = new QVBoxLayout(bodyPart);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    auto *bodyCaption = new QLabel(QStringLiteral("&Body:"), bodyPart);
    // Makes the caption's Alt+B shortcut move the focus to the body, as the alarm caption does
    // with Alt+R for its grid.
    bodyCaption->setBuddy(m_body);
    bodyLayout->addWidget(bodyCaption);
    bodyLayout->addWidget(m_body);
    auto *alarmPart = new QWidget(this);
    auto *alarmLayout = new QVBoxLayout(alarmPart);
    alarmLayout->setContentsMargins(0, 0, 0, 0);
    auto *alarmCaption = new QLabel(QStringLiteral("Alarm &rows of its lines: %1").arg(details.alarms.size()), alarmPart);
    alarmCaption->setBuddy(m_alarms);
    alarmLayout->addWidget(alarmCaption);
    alarmLayout->addWidget(m_alarms);

    auto *split = new QSplitter(Qt::Vertical, this);
    split->addWidget(bodyPart);
    split->addWidget(alarmPart);
    // Dragging the divider can shrink the body or the alarm rows but not hide them.
    split->setChildrenCollapsible(false);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    // With the delete-on-close attribute set above, reject() also frees the dialog.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(headers);
    // The stretch gives spare height to the body and the alarm rows rather than to the header
    // fields.
    layout->addWidget(split, 1);
    layout->addWidget(buttons);
}
