#include "StartSequence.h"

#include "DiagnosticLog.h"
#include "LauncherConfigurator.h"
#include "LauncherLogger.h"
#include "LauncherNotice.h"
#include "ReportTexts.h"
#include "Resources.h"
#include "ZarvekLauncher.h"
#include "platform/CopyJournal.h"
#include "platform/HandOver.h"
#include "platform/Notifier.h"
#include "platform/SingleInstanceGuard.h"

#include <QApplication>
#include <QIcon>
#include <QObject>

namespace Zarvek {

QStringList launcherArguments(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    return arguments;
}

int runStartSequence(QApplication &app, const QStringList &arguments, Platform::SingleInstanceGuard &guard)
{
    LauncherConfigurator &config = LauncherConfigurator::GetInstance();
    // The guard is held: whatever lock or half-written file of the store exists
    // was left by a launcher that is gone.
    config.RemoveLeftovers();

    // Loaded once, before the version is applied: a store that does not load
    // takes no version (and shows its box once).
    if (config.Init() != ErrorCode::Success) {
        LauncherLogger::error(ErrorCode::OpenFailed, QString::fromLatin1(ReportText::kInitConfiguratorFailed),
                              QString());
        return -1;
    }
    if (arguments.size() > 1 && arguments.at(1) != QLatin1String(Platform::HandOver::kFailedUpdateArgument))
        config.UpdateConfigureJson(arguments);

    initResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Resource/icon/default_icon.png")));
    QCoreApplication::setApplicationName(kApplicationName);

    ZarvekLauncher window;
    window.setInstanceGuard(&guard);
    window.onChangeLanguage();
    window.show();

    const ErrorCode initResult = window.Init();
    if (initResult != ErrorCode::Success) {
        config.logErrorStep(LaunchStep::ServerConfigLoaded, initResult,
                            QString::fromLatin1(ReportText::kGetPhpDataError), QString(), QString());
        window.tellServerDataFailure();
    }
    if (window.CheckGameVersion() != ErrorCode::Success)
        config.logErrorStep(LaunchStep::CheckAndUpdateGame, ErrorCode::UpdateCheckFailed,
                            QString::fromLatin1(ReportText::kCheckAndUpdateGameFailed), QString(), QString());
    window.CheckAndUpdateLauncher();

    return app.exec();
}

int launcherMain(int argc, char *argv[])
{
    // Qt WebEngine reads the application's arguments as Chromium switches: the
    // application object sees the program name only, and the launcher's own
    // argument is read here.
    const QStringList arguments = launcherArguments(argc, argv);
    int applicationArgc = 1;
    // The web view shares OpenGL contexts with Qt Quick; set before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(applicationArgc, argv);
    qSetMessagePattern(QStringLiteral("[%{type}] %{time yyyy-MM-dd hh:mm:ss.zzz}  %{function}:%{line} %{message}"));

    Platform::SingleInstanceGuard guard(QString::fromLatin1(Platform::kLauncherInstanceKey));
    if (!guard.tryAcquire()) {
        if (guard.isHeldElsewhere())
            Platform::Notifier::current().show(Platform::Notifier::Icon::Warning, LauncherNotice::alreadyRunningTitle(),
                                               LauncherNotice::alreadyRunning());
        return 0;
    }

    DiagnosticLog::reset();
    qInstallMessageHandler(DiagnosticLog::logMessageHandler);
    // An update of the launcher's own files that was cut short is settled
    // before anything reads them; holding the guard, no updater runs now.
    Platform::recoverInterruptedCopy(QCoreApplication::applicationDirPath());

    return runStartSequence(app, arguments, guard);
}

} // namespace Zarvek
