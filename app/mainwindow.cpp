/*
 * Builds the main window around an AppCore and passes window events on to it. Showing the window
 * starts the core and, once connected, gives the alarm view its database; closing asks the core
 * first and may have to wait for its closed signal. Status texts and message boxes pass through
 * m_status and m_notifier, which send them both to the screen and to m_runLog. Grid proportions
 * and window placement are applied at construction and written back by the destructor, which then
 * detaches the views from the core.
 */
#include "app/mainwindow.h"

#include "app/alarmview.h"
#include "app/logging.h"
#include "app/logwindow.h"
#include "app/messagedetaildialog.h"
#include "app/messagegrid.h"
#include "app/options_form.h"
#include "app/trayicon.h"

#include <QCloseEvent>
#include <QMenuBar>
#include <QMessageBox>
#include <QScopeGuard>
#include <QStatusTipEvent>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {
constexpr int MenuBarHeight = 25;
constexpr int TopStripHeight = 32;
}

// Members are initialised in the order of their declaration, and several refer to earlier ones:
// m_notifier needs m_logNotifier, m_status needs m_statusBar and m_logStatus. The core holds on to
// none of this before the body runs, where it is created from the finished m_status, m_notifier
// and m_clock.
TfrmMain::TfrmMain(const QString &configDir, Notifier *notifier, const Clock *clock, PlacementStore placement)
    : m_clock(clock ? *clock : m_systemClock), m_logNotifier([this](const QString &line) { m_runLog.append(line); }),
      m_notifier(notifier ? *notifier : m_widgetNotifier, m_logNotifier), m_placement(std::move(placement)),
      m_statusBar(new StatusBar(this)), m_logStatus(m_clock, [this](const QString &line) { m_runLog.append(line); }),
      m_status(*m_statusBar, m_logStatus), m_grid(new MessageGrid), m_alarmView(new AlarmView),
      m_views(new QTabWidget)
{
    m_runLog.captureQtMessages();
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QString::fromLatin1(Caption));
    setWindowIcon(TrayIcon::image());
    setStatusBar(m_statusBar);
    createMenus();

    auto *central = new QWidget(this);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *topStrip = new QFrame(central);
    topStrip->setObjectName(QStringLiteral("Panel1"));
    topStrip->setFixedHeight(TopStripHeight);
    topStrip->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    topStrip->setAutoFillBackground(true);
    topStrip->setPalette(QPalette(Qt::white));
    layout->addWidget(topStrip);
    m_views->setObjectName(QStringLiteral("tabViews"));
    m_views->setDocumentMode(true);
    m_views->addTab(m_grid, QStringLiteral("&Messages"));
    m_views->addTab(m_alarmView, QStringLiteral("&Alarms"));
    layout->addWidget(m_views, 1);
    setCentralWidget(central);

    m_core = std::make_unique<AppCore>(configDir, m_status, m_notifier, m_clock);
    m_grid->setModel(&m_core->messageList());
    connect(m_grid, &ListGrid::rowOpened, this, &TfrmMain::showMessageDetail);
    connect(m_core.get(), &AppCore::processingMovedOn, m_alarmView, &AlarmView::refreshWhenShown);
    connect(m_core.get(), &AppCore::closed, this, [this] {
        // Acts only after a refused close event. The flag is cleared before close() enters
        // closeEvent() again, so a further closed signal does not close the window a second time.
        if (std::exchange(m_closeWaits, false))
            close();
    });
    m_trayIcon = std::make_unique<TrayIcon>(*this);

    m_placement.apply(*this, DesignedPlacement);
    // The cast gives both list entries one type. The object name is the key of the stored
    // proportions, the same one the destructor writes under; a grid without an entry keeps its
    // default weights.
    for (ListGrid *grid : {static_cast<ListGrid *>(m_grid), &m_alarmView->grid()}) {
        const QList<int> widths = m_placement.columns(grid->objectName());
        if (!widths.isEmpty())
            grid->setWeights(widths);
    }
    FormCreate();
}

TfrmMain::~TfrmMain()
{
    // Written first, while the window and both grids are still whole.
    m_placement.write(*this, {{m_grid->objectName(), m_grid->weights()},
                              {m_alarmView->grid().objectName(), m_alarmView->grid().weights()}});
    // As a child it would otherwise be deleted by the base class, after m_runLog, which it listens
    // to, has gone. Deleting is harmless if the window was never opened.
    delete m_logWindow;
    m_trayIcon.reset();
    // The model belongs to the core, which is destroyed as a member before the grid is deleted as
    // a child widget.
    m_grid->setModel(nullptr);
    // The connection closes with the core; nothing may hold it then.
    m_alarmView->releaseDatabase();
}

void TfrmMain::createMenus()
{
    QMenuBar *bar = menuBar();
    bar->setObjectName(QStringLiteral("Main Menu"));
    bar->setFixedHeight(MenuBarHeight);

    // One entry of a menu; a hint shows as the entry's tooltip and in the status bar.
    const auto addEntry = [this](QMenu *menu, const char *text, const char *name, const char *hint,
                                 void (TfrmMain::*handler)()) {
        QAction *entry = menu->addAction(QString::fromLatin1(text));
        entry->setObjectName(QLatin1String(name));
        if (hint) {
            entry->setStatusTip(QString::fromLatin1(hint));
            entry->setToolTip(QString::fromLatin1(hint));
        }
        // Menus do not show the tooltips of their entries unless told to.
        menu->setToolTipsVisible(true);
        connect(entry, &QAction::triggered, this, handler);
        // Returned so that the caller can add to the entry, as Exit does with its icon.
        return entry;
    };
    QAction *exit = addEntry(bar->addMenu(QStringLiteral("&File")), "&Exit", "mnuFile_Exit", nullptr,
                             &TfrmMain::mnuFile_ExitClick);
    exit->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    addEntry(bar->addMenu(QStringLiteral("&Settings")), "eMail Account Settings", "mnuSettings_Accounts",
             "eMail Account Settings", &TfrmMain::mnuSettings_AccountsClick);
    addEntry(bar->addMenu(QStringLiteral("&View")), "&Log window", "mnuView_Log", "The log lines of this run",
             &TfrmMain::mnuView_LogClick);
    addEntry(bar->addMenu(QStringLiteral("&Help")), "About...", "mnuHelp_About", "About", &TfrmMain::mnuHelp_AboutClick);
}

void TfrmMain::FormCreate()
{
    m_core->prepare();
}

void TfrmMain::FormShow()
{
    m_core->start();
    // Without a connection the alarm view gets no database here and is not refreshed; a later show
    // tries again.
    if (!m_core->connected())
        return;
    // The database is handed over once; further shows only refresh the view.
    if (!m_alarmView->hasDatabase() && m_core->dataModule())
        m_alarmView->setDatabase(m_core->dataModule()->database());
    m_alarmView->refreshWhenShown();
}

bool TfrmMain::FormClose()
{
    return m_core->requestClose();
}

void TfrmMain::mnuFile_ExitClick()
{
    close();
}

void TfrmMain::mnuSettings_AccountsClick()
{
    // Runs on every way out, so frmOptions() gives nullptr again once the dialog is done.
    const auto release = qScopeGuard([this] { m_frmOptions.reset(); });
    // Without a data module the accounts get a default, invalid database object.
    const QSqlDatabase db = m_core->dataModule() ? m_core->dataModule()->database() : QSqlDatabase();
    MailAccounts accounts(db, m_core->AppOptions().PopConfigID);
    m_frmOptions = std::make_unique<TfrmOptions>(accounts, m_core->AppOptions(), m_notifier,
                                                 QString::fromLatin1(AppCore::ApplicationTitle), this);
    m_frmOptions->exec();
}

void TfrmMain::mnuView_LogClick()
{
    // Made on first use and kept, since closing it only hides it. The QPointer turns null if the
    // window is deleted elsewhere.
    if (!m_logWindow)
        m_logWindow = new LogWindow(m_runLog, this);
    m_logWindow->show();
    // show() alone does not bring forward a window that is already open but covered.
    m_logWindow->raise();
    m_logWindow->activateWindow();
}

void TfrmMain::mnuHelp_AboutClick()
{
    QMessageBox::about(this, QStringLiteral("About"),
                       QStringLiteral("%1\nVersion %2").arg(QLatin1String(AppCore::ApplicationTitle),
                                                            QLatin1String(AppCore::Version)));
}

void TfrmMain::showMessageDetail(int row)
{
    const QVariant number = m_core->messageList().keyAt(row);
    // A row without a key, or a missing data module, ends this without a message.
    if (number.isNull() || !m_core->dataModule())
        return;
    // Stays empty both when the read throws and when it finds nothing, so the two cases share one
    // warning box; only the exception adds a log line with its reason.
    std::optional<MessageDetails> details;
    try {
        details = readMessageDetails(m_core->dataModule()->database(), number.toLongLong());
    } catch (const DbError &failure) {
        qCWarning(lcApp) << "message" << number.toLongLong() << "not read:" << failure.what();
    }
    if (!details) {
        m_notifier.showMessageBox(MessageBoxKind::Warning, QStringLiteral("Warning"),
                                  QStringLiteral("Message %1 could not be read.").arg(number.toLongLong()));
        return;
    }
    // No pointer is kept: the dialog deletes itself when closed, or goes with this window if still
    // open.
    auto *dialog = new MessageDetailDialog(*details, this);
    dialog->show();
}

bool TfrmMain::event(QEvent *event)
{
    // A menu entry's hint goes to panel 0 alone; the other panels stay readable.
    if (event->type() == QEvent::StatusTip) {
        m_statusBar->showHint(static_cast<QStatusTipEvent *>(event)->tip());
        // Handled here, so that QMainWindow does not show the hint across the whole status bar.
        return true;
    }
    return QMainWindow::event(event);
}

void TfrmMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. A show() after a hide() is not spontaneous and runs FormShow() again.
    if (!event->spontaneous())
        FormShow();
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    // Asked to close from inside a step (a POP3 wait serves the window): the window closes once
    // the core has, after that step, so the connection ends with QUIT and the messages stored on
    // it are not stored again.
    if (FormClose()) {
        event->accept();
        return;
    }
    // The closed handler set up in the constructor reads this flag and calls close() again, which
    // comes back here and asks the core anew.
    m_closeWaits = true;
    event->ignore();
}
