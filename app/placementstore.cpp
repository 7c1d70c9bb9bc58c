#include "app/placementstore.h"

#include "app/logging.h"

#include <QSettings>
#include <QWidget>
#include <optional>

namespace {

constexpr auto Section = "frmMain";
constexpr auto HeightKey = "Height";
constexpr auto LeftKey = "Left";
constexpr auto PositionKey = "Position";
constexpr auto TopKey = "Top";
constexpr auto WidthKey = "Width";
constexpr auto WindowStateKey = "WindowState";

// The window is placed where Left and Top say; no other policy is stored.
constexpr auto DesignedPosition = "poDesigned";
constexpr auto NormalState = "wsNormal";
constexpr auto MaximizedState = "wsMaximized";

QString key(const char *name)
{
    return QLatin1String(Section) + u'/' + QLatin1String(name);
}

std::optional<int> intValue(const QSettings &ini, const char *name)
{
    bool ok = false;
    const int value = ini.value(key(name)).toString().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

PlacementStore::PlacementStore(QString path) : m_path(std::move(path)) {}

bool PlacementStore::apply(QWidget &window) const
{
    const QSettings ini(m_path, QSettings::IniFormat);
    const auto left = intValue(ini, LeftKey);
    const auto top = intValue(ini, TopKey);
    const auto width = intValue(ini, WidthKey);
    const auto height = intValue(ini, HeightKey);
    const QString position = ini.value(key(PositionKey)).toString();
    const QString state = ini.value(key(WindowStateKey)).toString();
    const bool usable = ini.status() == QSettings::NoError && left && top && width && height && *width > 0
        && *height > 0 && position == QLatin1String(DesignedPosition)
        && (state == QLatin1String(NormalState) || state == QLatin1String(MaximizedState));
    if (!usable) {
        qCDebug(lcApp) << "no usable window placement in" << m_path;
        return false;
    }
    window.setGeometry(*left, *top, *width, *height);
    if (state == QLatin1String(MaximizedState))
        window.setWindowState(window.windowState() | Qt::WindowMaximized);
    return true;
}

void PlacementStore::write(const QWidget &window) const
{
    // A minimised window is stored as normal, so that the next run does not start out of sight.
    const QRect normal = window.normalGeometry().isValid() ? window.normalGeometry() : window.geometry();
    QSettings ini(m_path, QSettings::IniFormat);
    ini.clear();
    ini.setValue(key(HeightKey), normal.height());
    ini.setValue(key(LeftKey), normal.x());
    ini.setValue(key(PositionKey), QLatin1String(DesignedPosition));
    ini.setValue(key(TopKey), normal.y());
    ini.setValue(key(WidthKey), normal.width());
    ini.setValue(key(WindowStateKey),
                 QLatin1String(window.isMaximized() ? MaximizedState : NormalState));
    ini.sync();
    if (ini.status() != QSettings::NoError)
        qCWarning(lcApp) << "window placement not written to" << m_path;
}
