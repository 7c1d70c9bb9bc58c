#pragma once

#include "store/services.h"

class QWidget;

// Message boxes as modal dialogs; their own event loop keeps the timers running.
class WidgetNotifier final : public Notifier {
public:
    void showMessageBox(MessageBoxKind kind, const QString &caption, const QString &text) override;
};
