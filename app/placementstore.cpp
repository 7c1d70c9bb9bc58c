/*
 * Keeps a window's frame rectangle, its maximised state and the column widths of lists in an INI
 * file. apply() reads the placement, has onScreen() correct a place that is out of reach, sets the
 * geometry before the window is shown, and leaves a FrameSizer behind to take the frame off the
 * size afterwards. write() stores a rectangle that includes the frame as well; if the two
 * disagreed on that, the window would grow or shrink from run to run.
 */
#include "app/placementstore.h"

#include "app/logging.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <optional>

namespace {

constexpr auto Section = "frmMain";
constexpr auto HeightKey = "Height";
constexpr auto LeftKey = "Left";
constexpr auto PositionKey = "Position";
constexpr auto TopKey = "Top";
constexpr auto WidthKey = "Width";
constexpr auto WindowStateKey = "WindowState";
constexpr auto ColumnsSection = "Columns";

// The window is placed where Left and Top say; no other policy is stored.
constexpr auto DesignedPosition = "poDesigned";
constexpr auto NormalState = "wsNormal";
constexpr auto MaximizedState = "wsMaximized";

// How much of the frame's top (the title bar) a screen must show for the operator to reach it.
constexpr int GripHeight = 24;
constexpr int GripWidth = 100;
// The window manager frames a window a little after it is shown; later frames are not waited for.
constexpr int FrameWaitMs = 3000;

QString key(const char *section, const char *name)
{
    return QLatin1String(section) + u'/' + QLatin1String(name);
}

// A missing key reads as an empty string, which toInt() rejects, so absent and malformed numbers
// both come back as nullopt.
std::optional<int> intValue(const QSettings &ini, const char *name)
{
    bool ok = false;
    const int value = ini.value(key(Section, name)).toString().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Gives the window the frame size it was meant to have once the window manager has put a frame
// around it: until then the window's size is its frame's.
class FrameSizer final : public QObject {
public:
    FrameSizer(QWidget &window, QSize frameSize) : QObject(&window), m_window(window), m_frameSize(frameSize)
    {
        window.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Show:
            // The timer is tied to this object, so nothing runs if the sizer is already gone. A
            // window that stays maximised all this time is given up here.
            QTimer::singleShot(FrameWaitMs, this, [this] { stop(); });
            fit();
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::WindowStateChange:
            fit();
            break;
        default:
            break;
        }
        // Returning false passes the event on, so the window still handles it.
        return false;
    }

private:
    void fit()
    {
        // A maximised or minimised window has no normal size to correct yet; a later change of
        // state calls fit() again.
        if (!m_window.isVisible() || m_window.windowState() != Qt::WindowNoState)
            return;
        // Sized anew since it was placed: nothing to make right.
        if (m_window.size() != m_frameSize) {
            stop();
            return;
        }
        const QSize frame = m_window.frameGeometry().size() - m_window.geometry().size();
        if (frame.width() <= 0 && frame.height() <= 0)
            return;
        // Stopping comes first because resize() causes a Resize event that would lead back into
        // fit(). For a frame of 800 by 600 with a 30 pixel title bar and 1 pixel borders on the
        // other sides, the frame takes 2 by 31 and the inside becomes 798 by 569.
        stop();
        m_window.resize(m_frameSize - frame);
    }
    void stop()
    {
        m_window.removeEventFilter(this);
        // stop() can run inside this object's own eventFilter(), so deletion has to wait for the
        // event loop.
        deleteLater();
    }

    QWidget &m_window;
    QSize m_frameSize;
};

}  // namespace

PlacementStore::PlacementStore(QString path) : m_path(std::move(path)) {}

QRect PlacementStore::onScreen(const QRect &frame)
{
    const QList<QScreen *> screens = QGuiApplication::screens();
    if (screens.isEmpty())
        return frame;
    const QRect grip(frame.left(), frame.top(), frame.width(), GripHeight);
    for (const QScreen *screen : screens) {
        const QRect shown = screen->availableGeometry().intersected(grip);
        // A single screen has to show 100 by 24 pixels of the strip, or the full width of a
        // narrower frame; 60 pixels on each of two screens are not enough.
        if (shown.width() >= std::min(GripWidth, frame.width()) && shown.height() >= std::min(GripHeight, frame.height()))
            return frame;
    }
    // The screen nearest to the frame's centre.
    const QPoint centre = frame.center();
    const QScreen *nearest = screens.constFirst();
    qint64 nearestDistance = -1;
    for (const QScreen *screen : screens) {
        const QRect area = screen->availableGeometry();
        // This is the distance to the nearer edge, or 0 when the centre lies between the edges:
        // for a screen from 0 to 1919, a centre at 2100 gives 181.
        const qint64 dx = std::max({area.left() - centre.x(), 0, centre.x() - area.right()});
        const qint64 dy = std::max({area.top() - centre.y(), 0, centre.y() - area.bottom()});
        const qint64 distance = dx * dx + dy * dy;
        // The strict comparison keeps the earlier screen when two are equally near.
        if (nearestDistance < 0 || distance < nearestDistance) {
            nearest = screen;
            nearestDistance = distance;
        }
    }
    const QRect area = nearest->availableGeometry();
    // The size is cut down first; otherwise the upper limit passed to std::clamp could fall below
    // the lower one, which is undefined behaviour.
    QRect moved(frame.topLeft(), frame.size().boundedTo(area.size()));
    // QRect::right() is left + width - 1, hence the + 1: a frame 800 wide on a screen from 0 to
    // 1919 starts at 1120 at the most.
    moved.moveLeft(std::clamp(moved.left(), area.left(), area.right() + 1 - moved.width()));
    moved.moveTop(std::clamp(moved.top(), area.top(), area.bottom() + 1 - moved.height()));
    return moved;
}

bool PlacementStore::apply(QWidget &window, const QRect &designed) const
{
    const QSettings ini(m_path, QSettings::IniFormat);
    const auto left = intValue(ini, LeftKey);
    const auto top = intValue(ini, TopKey);
    const auto width = intValue(ini, WidthKey);
    const auto height = intValue(ini, HeightKey);
    const QString position = ini.value(key(Section, PositionKey)).toString();
    const QString state = ini.value(key(Section, WindowStateKey)).toString();
    // One bad value rejects the whole placement, so stored and designed numbers are never mixed.
    const bool usable = ini.status() == QSettings::NoError && left && top && width && height && *width > 0
        && *height > 0 && position == QLatin1String(DesignedPosition)
        && (state == QLatin1String(NormalState) || state == QLatin1String(MaximizedState));
    if (!usable)
        qCDebug(lcApp) << "no usable window placement in" << m_path;
    const QRect stored = usable ? QRect(*left, *top, *width, *height) : designed;
    const QRect frame = onScreen(stored);
    if (frame != stored)
        qCInfo(lcApp) << "window placement" << stored << "lies off every screen; placed at" << frame;
    // Moved before it is shown, a window is placed by its frame; its size is its inside's.
    window.move(frame.topLeft());
    window.resize(frame.size());
    // The window owns the sizer as its parent, and the sizer deletes itself once its work is done,
    // so no pointer is kept.
    new FrameSizer(window, frame.size());
    // The state comes after the normal bounds, so that the window has them to go back to when it
    // is restored.
    if (usable && state == QLatin1String(MaximizedState))
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
    return usable;
}

void PlacementStore::write(const QWidget &window, const QMap<QString, QList<int>> &columns) const
{
    // A minimised window is stored as normal, so that the next run does not start out of sight.
    QRect normal = window.normalGeometry().isValid() ? window.normalGeometry() : window.geometry();
    // The geometry taken above leaves out the frame, while apply() reads a size that includes it.
    // A window without a handle has no margins to add.
    if (window.windowHandle())
        normal = normal.marginsAdded(window.windowHandle()->frameMargins());
    QSettings ini(m_path, QSettings::IniFormat);
    // This empties the whole file, column widths included, so a list missing from columns loses
    // the widths stored for it.
    ini.clear();
    ini.setValue(key(Section, HeightKey), normal.height());
    ini.setValue(key(Section, LeftKey), normal.x());
    ini.setValue(key(Section, PositionKey), QLatin1String(DesignedPosition));
    ini.setValue(key(Section, TopKey), normal.y());
    ini.setValue(key(Section, WidthKey), normal.width());
    ini.setValue(key(Section, WindowStateKey), QLatin1String(window.isMaximized() ? MaximizedState : NormalState));
    for (auto list = columns.cbegin(); list != columns.cend(); ++list) {
        QStringList widths;
        for (int width : list.value())
            widths << QString::number(width);
        ini.setValue(QLatin1String(ColumnsSection) + u'/' + list.key(), widths.join(u' '));
    }
    // The values are written out now, so that status() can report a failure to write them.
    ini.sync();
    if (ini.status() != QSettings::NoError)
        qCWarning(lcApp) << "window placement not written to" << m_path;
}

QList<int> PlacementStore::columns(const QString &list) const
{
    const QSettings ini(m_path, QSettings::IniFormat);
    QList<int> widths;
    for (const QString &text : ini.value(QLatin1String(ColumnsSection) + u'/' + list).toString().split(u' ', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int width = text.toInt(&ok);
        // Widths belong to columns by position, so one bad entry discards them all: "120 0 60"
        // gives an empty list.
        if (!ok || width <= 0)
            return {};
        widths << width;
    }
    return widths;
}
