/*
 * Starts the program with or without a window and returns the exit code of the chosen mode. The
 * mode decides which application object is made, so it is settled before the options are parsed.
 * GMime is set up after parsing and shut down once the runner or the window is gone.
 */
#include "app/appcore.h"
#include "app/headless.h"
#include "app/mainwindow.h"

#include <gmime/gmime.h>

#include <QApplication>
#include <QCommandLineParser>
#include <cstring>
#include <memory>

namespace {

constexpr auto HeadlessFlag = "--headless";

int runWindow(const QString &configDir)
{
    TfrmMain frmMain(configDir);
    // Queued, because exit() does nothing before exec() runs: a termination requested by the calls
    // below waits for the event loop. That is also why the connection comes first.
    QObject::connect(&frmMain.core(), &AppCore::terminationRequested, qApp,
                     [](int code) { QCoreApplication::exit(code); }, Qt::QueuedConnection);
    frmMain.core().createDataModule();
    frmMain.show();
    return QApplication::exec();
}

}  // namespace

int main(int argc, char *argv[])
{
    // Without a window there is no need for a display: a plain core application then.
    const bool headless = std::any_of(argv + 1, argv + argc, [](const char *arg) { return std::strcmp(arg, HeadlessFlag) == 0; });
    std::unique_ptr<QCoreApplication> app =
        headless ? std::make_unique<QCoreApplication>(argc, argv) : std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnex-email-tool"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(AppCore::Version));

    QCommandLineParser options;
    options.setApplicationDescription(QString::fromLatin1(AppCore::ApplicationTitle));
    options.addHelpOption();
    options.addVersionOption();
    const QCommandLineOption configDir(
        QStringLiteral("config-dir"),
        QStringLiteral("Folder of server_info.ini and installation.ini (default: the program's folder)."),
        QStringLiteral("DIR"), QCoreApplication::applicationDirPath());
    options.addOption(configDir);
    // The parser wants names without dashes, so + 2 turns "--headless" into "headless".
    options.addOption(QCommandLineOption(QString::fromLatin1(HeadlessFlag + 2),
                                         QStringLiteral("Run without a window; status texts go to standard error.")));
    const QCommandLineOption metrics(
        QStringLiteral("metrics"),
        QStringLiteral("With --headless: serve /metrics and /healthz on ADDRESS:PORT (default: [Metrics] Listen of installation.ini, else not at all)."),
        QStringLiteral("ADDRESS:PORT"));
    options.addOption(metrics);
    // Ends the program here for --help, --version or an unknown option.
    options.process(*app);

    g_mime_init();
    int exitCode = 0;
    if (headless) {
        // Local to this block, so the runner is destroyed before g_mime_shutdown().
        HeadlessRunner runner(options.value(configDir), options.value(metrics));
        exitCode = runner.exec();
    } else {
        exitCode = runWindow(options.value(configDir));
    }
    g_mime_shutdown();
    return exitCode;
}
