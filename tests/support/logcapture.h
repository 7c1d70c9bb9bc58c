#pragma once

#include <QLoggingCategory>
#include <QStringList>

// Collects the messages of the program's logging categories while it lives, every level
// included whatever the environment's logging rules say. One at a time.
class LogCapture {
public:
    LogCapture()
    {
        lines().clear();
        rulesFilter() = QLoggingCategory::installFilter(nullptr);
        QLoggingCategory::installFilter([](QLoggingCategory *category) {
            rulesFilter()(category);
            if (qstrncmp(category->categoryName(), "varnex.", 7) == 0) {
                for (QtMsgType type : {QtDebugMsg, QtInfoMsg, QtWarningMsg})
                    category->setEnabled(type, true);
            }
        });
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext &, const QString &message) { lines() << message; });
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        QLoggingCategory::installFilter(rulesFilter());
    }
    LogCapture(const LogCapture &) = delete;
    LogCapture &operator=(const LogCapture &) = delete;

    QStringList all() const { return lines(); }
    // The messages that contain the text.
    QStringList containing(const QString &text) const { return lines().filter(text); }
    void clear() { lines().clear(); }

private:
    static QStringList &lines()
    {
        static QStringList captured;
        return captured;
    }
    static QLoggingCategory::CategoryFilter &rulesFilter()
    {
        static QLoggingCategory::CategoryFilter filter = nullptr;
        return filter;
    }

    QtMessageHandler m_previous = nullptr;
};
