/*
 * Shows the stored alarms under three filters and keeps database reads to the times the list is
 * needed. A changed filter leads through filtersChanged to new criteria in the model and then to
 * refresh; typing in the search gets there after a short delay. A stale flag carries work over: a
 * hidden view is only marked, and showEvent reads the list later. Nothing is read until
 * setDatabase has supplied a valid connection. One list of severity classes feeds the row colours,
 * the filter and the legend, so these agree.
 */
#include "app/alarmview.h"

#include "app/listgrid.h"
#include "app/logging.h"
#include "app/messagegrid.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QShowEvent>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

// One width for each column, in the order of AlarmListModel::Column; the grid takes them as
// weights.
constexpr int DesignedWidths[] = {45, 150, 150, 95, 170, 150, 50};
const QString AllCustomers = QStringLiteral("All customers");
const QString AllSeverities = QStringLiteral("All severities");

// Cells in the tint of the row's severity; the severity cell with the class's shape and name.
class SeverityDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override
    {
        // The base class fills the option from the model first; run later, it would overwrite the
        // text and icon set below.
        QStyledItemDelegate::initStyleOption(option, index);
        const QVariant severity = index.data(AlarmListModel::SeverityRole);
        if (severity.isNull())
            return;
        const SeverityClass &severityClass = SeverityClass::of(severity.toInt());
        option->backgroundBrush = severityClass.tint;
        if (index.column() != AlarmListModel::Severity)
            return;
        // The number is the stored one, not the class's: a severity of 7 shows as "7 Not in the
        // table".
        option->text = severity.toString() + u' ' + QString::fromLatin1(severityClass.name);
        option->icon = severityClass.icon();
        // Without this flag the style leaves the icon out.
        option->features |= QStyleOptionViewItem::HasDecoration;
        option->decorationSize = QSize(12, 12);
    }
};

}  // namespace

// The last entry is also what of() returns for an unknown number, so a new class belongs before
// it. The list is built on the first call and then stays, which lets of() hand out references into
// it.
const QList<SeverityClass> &SeverityClass::all()
{
    // Colours of a palette that stays apart for the common kinds of colour blindness; the
    // shapes and names tell the classes apart without colour.
    static const QList<SeverityClass> classes = {
        {0, "Trunk and line", QColor(0xD5, 0x5E, 0x00), QColor(0xFA, 0xDF, 0xCE), Triangle},
        {1, "Power and sync", QColor(0xE6, 0x9F, 0x00), QColor(0xFC, 0xEE, 0xCC), Diamond},
        {2, "Fans and heat", QColor(0x56, 0xB4, 0xE9), QColor(0xDD, 0xF0, 0xFB), Circle},
        {3, "Restarts and cards", QColor(0x00, 0x9E, 0x73), QColor(0xD4, 0xEF, 0xE6), Square},
        {9, "Not in the table", QColor(0x80, 0x80, 0x80), QColor(0xEC, 0xEC, 0xEC), Ring},
    };
    return classes;
}

const SeverityClass &SeverityClass::of(int severity)
{
    for (const SeverityClass &severityClass : all()) {
        if (severityClass.severity == severity)
            return severityClass;
    }
    // Severity 5, for example, matches no entry and gets the grey ring of class 9.
    return all().constLast();
}

QString SeverityClass::label() const
{
    return QString::number(severity) + u' ' + QString::fromLatin1(name);
}

QIcon SeverityClass::icon(int size) const
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // One pixel is left free on each side for the outline: at size 12 the box runs from 1 to 11.
    const QRectF box(1, 1, size - 2, size - 2);
    QPainterPath path;
    switch (shape) {
    case Triangle:
        path.moveTo(box.center().x(), box.top());
        path.lineTo(box.bottomRight());
        path.lineTo(box.bottomLeft());
        path.closeSubpath();
        break;
    case Diamond:
        path.moveTo(box.center().x(), box.top());
        path.lineTo(box.right(), box.center().y());
        path.lineTo(box.center().x(), box.bottom());
        path.lineTo(box.left(), box.center().y());
        path.closeSubpath();
        break;
    case Circle:
    case Ring:
        path.addEllipse(box);
        break;
    case Square:
        path.addRect(box.adjusted(1, 1, -1, -1));
        break;
    }
    painter.setPen(QPen(colour.darker(140), 1));
    // Ring shares the ellipse with Circle and differs only here: no filling, and a thicker pen in
    // the full colour instead of the thin darker outline.
    painter.setBrush(shape == Ring ? QBrush(Qt::NoBrush) : QBrush(colour));
    if (shape == Ring)
        painter.setPen(QPen(colour, 2));
    painter.drawPath(path);
    return QIcon(pixmap);
}

AlarmView::AlarmView(QWidget *parent)
    : QWidget(parent), m_grid(new ListGrid(this)), m_customer(new QComboBox(this)), m_severity(new QComboBox(this)),
      m_search(new QLineEdit(this))
{
    setObjectName(QStringLiteral("AlarmView"));
    m_grid->setObjectName(QStringLiteral("cxGrid_eMailAlarms"));
    m_grid->setItemDelegate(new SeverityDelegate(m_grid));
    m_grid->setStyleSheet(MessageGrid::headerStyleSheet());
    m_grid->horizontalHeader()->setFont(MessageGrid::headerFont());
    m_grid->verticalHeader()->setFont(MessageGrid::headerFont());
    m_grid->setModel(&m_model);
    m_grid->setDefaultWeights(QList<int>(std::begin(DesignedWidths), std::end(DesignedWidths)));
    m_grid->setArrivalNote(QStringLiteral("\u25B2 1 new alarm arrived above \u2013 click to show it"),
                           QStringLiteral("\u25B2 %1 new alarms arrived above \u2013 click to show them"));

    m_customer->setObjectName(QStringLiteral("cboAlarmCustomer"));
    // Entry 0 means no restriction and carries no key. filtersChanged tests for an index above 0,
    // and setDatabase keeps this entry when it replaces the others.
    m_customer->addItem(AllCustomers);
    // Narrow enough for a small window; the open list shows the whole names.
    m_customer->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_customer->setMinimumContentsLength(16);
    m_severity->setObjectName(QStringLiteral("cboAlarmSeverity"));
    m_severity->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_severity->setMinimumContentsLength(14);
    m_severity->addItem(AllSeverities);
    // The severity number travels as the item's data, which filtersChanged reads back; the label
    // is for display alone.
    for (const SeverityClass &severityClass : SeverityClass::all())
        m_severity->addItem(severityClass.icon(), severityClass.label(), severityClass.severity);
    m_search->setObjectName(QStringLiteral("edtAlarmSearch"));
    m_search->setPlaceholderText(QStringLiteral("Alarm name or position"));
    m_search->setClearButtonEnabled(true);

    auto *filters = new QHBoxLayout;
    filters->setContentsMargins(6, 4, 6, 2);
    const auto addLabelled = [&](const char *text, QWidget *control, int stretch) {
        auto *label = new QLabel(QString::fromLatin1(text), this);
        // The buddy receives the focus when the letter marked with & is pressed together with Alt.
        label->setBuddy(control);
        filters->addWidget(label);
        filters->addWidget(control, stretch);
    };
    addLabelled("C&ustomer:", m_customer, 0);
    filters->addSpacing(8);
    addLabelled("Severit&y:", m_severity, 0);
    filters->addSpacing(8);
    addLabelled("Sea&rch:", m_search, 1);

    // The legend is cut in a narrow window rather than holding it wide.
    auto *legendStrip = new QWidget(this);
    legendStrip->setObjectName(QStringLiteral("AlarmLegend"));
    legendStrip->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    auto *legend = new QHBoxLayout(legendStrip);
    legend->setContentsMargins(6, 0, 6, 4);
    legend->setSpacing(4);
    legend->addWidget(new QLabel(QStringLiteral("Severity:"), this));
    for (const SeverityClass &severityClass : SeverityClass::all()) {
        auto *shape = new QLabel(this);
        shape->setPixmap(severityClass.icon().pixmap(12, 12));
        auto *name = new QLabel(severityClass.label(), this);
        name->setObjectName(QStringLiteral("legend%1").arg(severityClass.severity));
        // A label leaves its background unpainted by default; this makes the tint from the palette
        // visible.
        name->setAutoFillBackground(true);
        name->setPalette(QPalette(severityClass.tint));
        name->setContentsMargins(4, 1, 4, 1);
        legend->addSpacing(6);
        legend->addWidget(shape);
        legend->addWidget(name);
    }
    legend->addStretch(1);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(filters);
    layout->addWidget(legendStrip);
    layout->addWidget(m_grid, 1);

    // Each change of the text restarts the timer, so changes at 0, 200 and 400 ms lead to a single
    // run at 700 ms.
    m_searchDelay.setSingleShot(true);
    m_searchDelay.setInterval(SearchDelayMs);
    connect(&m_searchDelay, &QTimer::timeout, this, &AlarmView::filtersChanged);
    connect(m_search, &QLineEdit::textChanged, &m_searchDelay, qOverload<>(&QTimer::start));
    // Connected after the boxes have been filled: adding the first entry changes the current index
    // and would already call filtersChanged.
    connect(m_customer, &QComboBox::currentIndexChanged, this, &AlarmView::filtersChanged);
    connect(m_severity, &QComboBox::currentIndexChanged, this, &AlarmView::filtersChanged);
}

void AlarmView::setDatabase(const QSqlDatabase &db)
{
    m_db = db;
    QList<CustomerChoice> choices;
    // A failure here is not passed on: the filter then offers just "All customers", and the
    // connection is kept for reading the alarms.
    try {
        choices = customerChoices(db);
    } catch (const DbError &failure) {
        qCWarning(lcApp) << "customers for the alarm filter not read:" << failure.what();
    }
    // Removing the chosen entry moves the current index, which would start a query while the box
    // is half rebuilt.
    const QSignalBlocker quiet(m_customer);
    while (m_customer->count() > 1)
        m_customer->removeItem(1);
    for (const CustomerChoice &choice : std::as_const(choices))
        m_customer->addItem(choice.name, choice.bcc);
    // The alarms themselves are not read here; that waits for showEvent or a call of refresh.
    m_stale = true;
}

void AlarmView::releaseDatabase()
{
    m_model.clear();
    // Copies of a QSqlDatabase share one connection, so this handle has to go before the
    // connection can be removed. Until setDatabase is called again, refresh returns at once.
    m_db = QSqlDatabase();
    m_stale = true;
}

void AlarmView::filtersChanged()
{
    // A customer or severity chosen during the search delay takes the typed text along, so the
    // pending run is no longer needed.
    m_searchDelay.stop();
    AlarmListModel::Criteria criteria;
    // The choice for alarms without a customer has an index above 0 and an empty key; it gives a
    // set but empty criterion, unlike "All customers".
    if (m_customer->currentIndex() > 0)
        criteria.customerBcc = m_customer->currentData().toString();
    if (m_severity->currentIndex() > 0)
        criteria.severity = m_severity->currentData().toInt();
    criteria.text = m_search->text().trimmed();
    // A blank typed after a word, for instance, is trimmed away and costs no query.
    if (criteria == m_model.criteria())
        return;
    m_model.setCriteria(criteria);
    refresh();
}

void AlarmView::refreshWhenShown()
{
    m_stale = true;
    if (isVisible())
        refresh();
}

void AlarmView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_stale)
        refresh();
}

void AlarmView::refresh()
{
    if (!m_db.isValid())
        return;
    // Cleared before the read, so after a failure showing the view again does not repeat it; a
    // changed filter or refreshWhenShown does.
    m_stale = false;
    try {
        m_model.refresh(m_db);
        // Default criteria mean that no filter is set, so an empty list then means an empty table
        // rather than a filter without matches.
        m_grid->setPlaceholderText(m_model.criteria() == AlarmListModel::Criteria()
                                       ? QStringLiteral("No alarms stored yet.")
                                       : QStringLiteral("No alarm matches the filter."));
    } catch (const DbError &failure) {
        qCWarning(lcApp) << "alarm list not read:" << failure.what();
        m_grid->setPlaceholderText(QStringLiteral("The alarms could not be read (View \u203A Log window tells why)."));
    }
}
