#include "app/appcore.h"
#include "app/mainwindow.h"

#include <gmime/gmime.h>

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnex-email-tool"));
    QCoreApplication::setApplicationVersion(QStringLiteral("R2016.02-1"));

    QCommandLineParser options;
    options.setApplicationDescription(QString::fromLatin1(AppCore::ApplicationTitle));
    options.addHelpOption();
    options.addVersionOption();
    const QCommandLineOption configDir(QStringLiteral("config-dir"),
                                       QStringLiteral("Folder of server_info.ini and installation.ini (default: the program's folder)."),
                                       QStringLiteral("DIR"), QCoreApplication::applicationDirPath());
    options.addOption(configDir);
    options.process(app);

    g_mime_init();
    int exitCode = 0;
    {
        TfrmMain frmMain(options.value(configDir));
        QObject::connect(&frmMain.core(), &AppCore::terminationRequested, &app,
                         [](int code) { QCoreApplication::exit(code); }, Qt::QueuedConnection);
        frmMain.core().createDataModule();
        frmMain.show();
        exitCode = app.exec();
    }
    g_mime_shutdown();
    return exitCode;
}
