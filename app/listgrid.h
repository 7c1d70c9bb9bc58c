#pragma once

#include <QList>
#include <QString>
#include <QTableView>

class QPushButton;

// A read-only list on a paged table model: whole rows are selected, a row indicator stands at
// the left edge, the columns fill the width in proportions that the operator can change by
// dragging a header divider, a cut cell shows its whole text as a tooltip, an empty list shows a
// placeholder, Ctrl+C copies the selected rows as tab-separated text, and Enter or a double click
// opens a row (rowOpened()).
//
// New rows at the top do not move the operator's view: at the top of the list they come into
// sight, a selected row stays selected where it was, and a view scrolled down stays on its rows
// with a note above them that says how many new rows arrived.
class ListGrid : public QTableView {
    Q_OBJECT

public:
    // Rows copied at once at the most; a larger selection copies its first rows.
    static constexpr int MostCopiedRows = 10000;

    explicit ListGrid(QWidget *parent = nullptr);

    void setModel(QAbstractItemModel *model) override;

    // The proportions of the columns at first; only their ratios matter.
    void setDefaultWeights(const QList<int> &weights);
    QList<int> weights() const { return m_weights; }
    // Proportions as stored; a list that does not fit the columns is ignored.
    void setWeights(const QList<int> &weights);

    // Shown in the middle of an empty list.
    void setPlaceholderText(const QString &text);
    QString placeholderText() const { return m_placeholder; }
    // The note for new rows out of sight; "%1" stands for their number. Two forms: one row, more.
    void setArrivalNote(const QString &one, const QString &more);
    // The note's text while it is shown, else empty.
    QString arrivalNote() const;

    // The selected rows as tab-separated lines, at most MostCopiedRows of them.
    QString selectedRowsText() const;
    void copySelection() const;

Q_SIGNALS:
    void rowOpened(int row);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void applyWeights();
    void rowsArrive(int count);
    void showArrivalNote();
    void hideArrivalNote();

    QList<int> m_defaultWeights;
    QList<int> m_weights;
    bool m_applyingWeights = false;
    QString m_placeholder;
    QString m_noteOne;
    QString m_noteMore;
    QPushButton *m_note;
    int m_unseenRows = 0;
    int m_scrollBeforeArrival = 0;
    bool m_currentInSight = false;
};
