#include "app/mainwindow.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QTableView>
#include <QVBoxLayout>

namespace {
const QRect DesignedPlacement(153, 10, 879, 512);
constexpr int TopStripHeight = 32;
}

TfrmMain::TfrmMain(const QString &configDir, Notifier *notifier, const Clock *clock)
    : m_statusBar(new StatusBar(this)), m_grid(new QTableView)
{
    setWindowTitle(QString::fromLatin1(Caption));
    setGeometry(DesignedPlacement);
    setStatusBar(m_statusBar);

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

    m_core = std::make_unique<AppCore>(configDir, *m_statusBar, notifier ? *notifier : m_widgetNotifier,
                                       clock ? *clock : m_systemClock);
    m_grid->setModel(&m_core->messageList());
    m_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);

    FormCreate();
}

TfrmMain::~TfrmMain()
{
    m_grid->setModel(nullptr);
}

void TfrmMain::FormCreate()
{
    m_core->FormCreate();
}

void TfrmMain::FormShow()
{
    m_core->FormShow();
}

void TfrmMain::FormClose()
{
    m_core->FormClose();
}

void TfrmMain::mnuFile_ExitClick()
{
    close();
}

void TfrmMain::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    if (!event->spontaneous())
        FormShow();
}

void TfrmMain::closeEvent(QCloseEvent *event)
{
    FormClose();
    event->accept();
}
