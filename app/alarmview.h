#pragma once

#include "app/alarmlistmodel.h"

#include <QColor>
#include <QIcon>
#include <QSqlDatabase>
#include <QTimer>
#include <QWidget>

class ListGrid;
class QComboBox;
class QLineEdit;

// How a severity of the alarm severity table shows: a colour, and for those who do not tell
// colours apart a shape and a name as well.
struct SeverityClass {
    int severity;
    const char *name;
    QColor colour;  // of the shape
    QColor tint;    // of the row
    enum Shape { Triangle, Diamond, Circle, Square, Ring } shape;

    // The class of a severity; an unknown number falls into the class of names not in the table.
    static const SeverityClass &of(int severity);
    static const QList<SeverityClass> &all();
    QIcon icon(int size = 12) const;
    // "0 Trunk and line" as the list and the legend show it.
    QString label() const;
};

// The second view of the main window: the stored alarms, newest first, each row in the colour,
// shape and name of its severity, with a legend, filters by customer and by severity, and a
// search in the alarm name and position.
class AlarmView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int SearchDelayMs = 300;

    explicit AlarmView(QWidget *parent = nullptr);

    // The connection to read from; the customers for the filter are read now.
    void setDatabase(const QSqlDatabase &db);
    // Empties the list and lets go of the connection, which is about to close.
    void releaseDatabase();
    bool hasDatabase() const { return m_db.isValid(); }
    // Reads the list again now when the view is shown, else once it is shown.
    void refreshWhenShown();

    ListGrid &grid() { return *m_grid; }
    QComboBox &customerFilter() { return *m_customer; }
    QComboBox &severityFilter() { return *m_severity; }
    QLineEdit &search() { return *m_search; }

    // Reads the list with the filters as they are; a failure is logged and shown in the list.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void filtersChanged();

    QSqlDatabase m_db;
    AlarmListModel m_model;
    ListGrid *m_grid;
    QComboBox *m_customer;
    QComboBox *m_severity;
    QLineEdit *m_search;
    QTimer m_searchDelay;
    bool m_stale = true;
};
