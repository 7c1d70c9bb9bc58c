#pragma once

#include <QList>
#include <QMap>
#include <QRect>
#include <QString>

class QWidget;

// The main window's placement between runs, and the column widths of its lists: by default in
// w_main.ini in the current directory. The placement is six values: Left, Top, Width and Height
// of the window's frame (title bar and borders included), the position policy and the window
// state; a file that is missing or does not hold six usable values is left alone.
class PlacementStore {
public:
    static constexpr auto FileName = "w_main.ini";

    explicit PlacementStore(QString path = QString::fromLatin1(FileName));

    // Places the frame of a window that is not yet shown where the file says, or at designed
    // when it says nothing usable; a place that no screen shows enough of is moved onto the
    // nearest screen. The frame's size is made right once the window manager has framed the
    // window. Returns whether the stored placement was used.
    bool apply(QWidget &window, const QRect &designed) const;
    // Writes the window's current placement (its normal bounds when it is maximised) and the
    // column widths by list name.
    void write(const QWidget &window, const QMap<QString, QList<int>> &columns = {}) const;
    // The stored column widths of a list; empty when there are none.
    QList<int> columns(const QString &list) const;

    QString path() const { return m_path; }

    // The frame moved onto the screen nearest to it when too little of it shows on any screen;
    // no larger than that screen.
    static QRect onScreen(const QRect &frame);

private:
    QString m_path;
};
