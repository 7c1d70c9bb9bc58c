#include "app/mainwindow.h"

#include "app/messagegrid.h"
#include "app/trayicon.h"
#include "store/options_form.h"

#include <QCloseEvent>
#include <QTimer>
#include <QMenuBar>
#include <QMessageBox>
#include <QScopeGuard>
#include <QVBoxLayout>

namespace {
const QRect DesignedPlacement(153, 10, 879, 512);
constexpr int MenuBarHeight = 25;
constexpr int TopStripHeight = 32;
}

TfrmMain::TfrmMain(const QString &configDir, Notifier *notifier, const Clock *clock, PlacementStore placement)
    : m_notifier(notifier ? *notifier : m_widgetNotifier), m_placement(std::move(placement)),
      m_statusBar(new StatusBar(this)), m_grid(new MessageGrid)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QString::fromLatin1(Caption));
    setWindowIcon(TrayIcon::image());
    setGeometry(DesignedPlacement);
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
    layout->addWidget(m_grid, 1);
    setCentralWidget(central);

    m_core = std::make_unique<AppCore>(configDir, *m_statusBar, m_notifier, clock ? *clock : m_systemClock);
    m_grid->setModel(&m_core->messageList());
    m_trayIcon = std::make_unique<TrayIcon>(*this);

    m_placement.apply(*this);
    FormCreate();
}

TfrmMain::~TfrmMain()
{
    m_placement.write(*this);
    m_trayIcon.reset();
    m_grid->setModel(nullptr);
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
        menu->setToolTipsVisible(true);
        connect(entry, &QAction::triggered, this, handler);
        return entry;
    };
    QAction *exit = addEntry(bar->addMenu(QStringLiteral("&File")), "&Exit", "mnuFile_Exit", nullptr,
                             &TfrmMain::mnuFile_ExitClick);
    exit->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
    addEntry(bar->addMenu(QStringLiteral("Settings")), "eMail Account Settings", "mnuSettings_Accounts",
             "eMail Account Settings", &TfrmMain::mnuSettings_AccountsClick);
    addEntry(bar->addMenu(QStringLiteral("&Help")), "About...", "mnuHelp_About", "About", &TfrmMain::mnuHelp_AboutClick);
}

void TfrmMain::FormCreate()
{
    m_core->FormCreate();
}

void TfrmMain::FormShow()
{
    m_core->FormShow();
}

bool TfrmMain::FormClose()
{
    return m_core->FormCloseWhenIdle();
}

void TfrmMain::mnuFile_ExitClick()
{
    close();
}

void TfrmMain::mnuSettings_AccountsClick()
{
    const auto release = qScopeGuard([this] { m_frmOptions.reset(); });
    const QSqlDatabase db = m_core->dataModule() ? m_core->dataModule()->database() : QSqlDatabase();
    m_frmOptions = std::make_unique<TfrmOptions>(db, m_core->AppOptions, m_notifier,
                                                 QString::fromLatin1(AppCore::ApplicationTitle), this);
    m_frmOptions->exec();
}

void TfrmMain::mnuHelp_AboutClick()
{
    QMessageBox::about(this, QStringLiteral("About"),
                       QStringLiteral("%1\nVersion %2").arg(QLatin1String(AppCore::ApplicationTitle),
                                                            QLatin1String(AppCore::Version)));
}

void TfrmMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    // Asked to close from inside a POP3 wait: the window closes once that step has finished,
    // so the connection ends with QUIT and the messages stored on it are not stored again.
    if (!FormClose()) {
        event->ignore();
        QTimer::singleShot(AppCore::CloseRetryMs, this, &QWidget::close);
        return;
    }
    event->accept();
}
