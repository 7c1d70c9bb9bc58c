#include "app/trayicon.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

namespace {

const QColor IconBlue(0x29, 0x63, 0xC2);
const QColor AlarmRed(0xD9, 0x30, 0x25);

QPixmap drawImage(int size)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 32.0, size / 32.0);

    // A white envelope on a blue tile, with a red alarm dot in the corner.
    painter.setPen(Qt::NoPen);
    painter.setBrush(IconBlue);
    painter.drawRoundedRect(QRectF(1, 1, 30, 30), 6, 6);
    const QRectF envelope(5, 9, 22, 15);
    painter.setBrush(Qt::white);
    painter.drawRect(envelope);
    QPainterPath flap;
    flap.moveTo(envelope.topLeft());
    flap.lineTo(envelope.center().x(), envelope.top() + 9);
    flap.lineTo(envelope.topRight());
    painter.setPen(QPen(IconBlue, 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(flap);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.setBrush(AlarmRed);
    painter.drawEllipse(QPointF(25, 8), 5, 5);
    return pixmap;
}

}  // namespace

TrayIcon::TrayIcon(QWidget &window, TrayCheck trayAvailable)
    : m_window(window), m_trayAvailable(trayAvailable),
      m_close(m_menu.addAction(QStringLiteral("&Close"))), m_restore(m_menu.addAction(QStringLiteral("&Restore")))
{
    // Ends the loop without closing the window: no close step; the window is still destroyed
    // afterwards, which writes its placement.
    connect(m_close, &QAction::triggered, this, [] { QCoreApplication::exit(0); });
    connect(m_restore, &QAction::triggered, this, [this] { Restore(); });
    connect(&m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick)
            Restore();
    });

    m_icon.setIcon(image());
    m_icon.setToolTip(QString::fromLatin1(ToolTip));
    m_icon.setContextMenu(&m_menu);
    m_window.installEventFilter(this);
    m_icon.show();
}

TrayIcon::~TrayIcon()
{
    m_window.removeEventFilter(this);
    m_icon.hide();
}

QIcon TrayIcon::image()
{
    QIcon icon;
    for (int size : {16, 22, 32, 48, 64})
        icon.addPixmap(drawImage(size));
    return icon;
}

void TrayIcon::Restore()
{
    m_window.show();
    m_window.raise();
    m_window.activateWindow();
}

bool TrayIcon::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == &m_window && event->type() == QEvent::WindowStateChange && m_window.isMinimized()
        && m_trayAvailable()) {
        // Changing the state from inside its own change notification is not safe on every
        // platform: hide once the event has been handled.
        QMetaObject::invokeMethod(this, &TrayIcon::hideToTray, Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
}

void TrayIcon::hideToTray()
{
    if (!m_window.isMinimized())
        return;
    m_window.setWindowState(m_window.windowState() & ~Qt::WindowMinimized);
    m_window.hide();
}
