/*
 * Shows a modal box and returns once it is closed; kinds other than Warning appear as critical.
 */
#include "app/widgetnotifier.h"

#include <QMessageBox>

void WidgetNotifier::showMessageBox(MessageBoxKind kind, const QString &caption, const QString &text)
{
    QMessageBox box(kind == MessageBoxKind::Warning ? QMessageBox::Warning : QMessageBox::Critical, caption, text,
                    QMessageBox::Ok);
    box.exec();
}
