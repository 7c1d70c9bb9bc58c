#pragma once

#include <QString>

class QWidget;

// The main window's placement between runs: six values in an INI file, by default w_main.ini in
// the current directory. A file that is missing or that does not hold six usable values is left
// alone and the window keeps the placement it was built with.
class PlacementStore {
public:
    static constexpr auto FileName = "w_main.ini";

    explicit PlacementStore(QString path = QString::fromLatin1(FileName));

    // Applies the stored placement to a window that is not yet shown; false when nothing was
    // applied.
    bool apply(QWidget &window) const;
    // Writes the window's current placement (its normal bounds when it is maximised).
    void write(const QWidget &window) const;

    QString path() const { return m_path; }

private:
    QString m_path;
};
