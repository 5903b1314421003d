#include "StartSequence.h"

#include "LauncherConfigurator.h"
#include "LauncherLogger.h"
#include "ReportTexts.h"
#include "Resources.h"
#include "ZarvekLauncher.h"
#include "platform/Notifier.h"

#include <QApplication>
#include <QIcon>

namespace Zarvek {

int runStartSequence(QApplication &app)
{
    LauncherConfigurator &config = LauncherConfigurator::GetInstance();
    const QStringList args = QCoreApplication::arguments();
    if (args.size() > 1 && args.at(1) != QLatin1String("-1"))
        config.UpdateConfigureJson(args);

    if (config.Init() != ErrorCode::Success) {
        LauncherLogger::error(ErrorCode::OpenFailed, QString::fromLatin1(ReportText::kInitConfiguratorFailed),
                              QString());
        return -1;
    }

    initResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/Resource/icon/default_icon.png")));
    QCoreApplication::setApplicationName(kApplicationName);

    ZarvekLauncher window;
    window.onChangeLanguage();
    window.show();

    const ErrorCode initResult = window.Init();
    if (initResult != ErrorCode::Success) {
        config.logErrorStep(LaunchStep::ServerConfigLoaded, initResult,
                            QString::fromLatin1(ReportText::kGetPhpDataError), QString(), QString());
        Platform::Notifier::current().show(Platform::Notifier::Icon::Critical, QObject::tr("警告"),
                                           QObject::tr("网络异常：无法连接网络及更新程序，请检查网络情况"),
                                           Platform::Notifier::Ok);
    }
    if (window.CheckGameVersion() != ErrorCode::Success)
        config.logErrorStep(LaunchStep::CheckAndUpdateGame, ErrorCode::UpdateCheckFailed,
                            QString::fromLatin1(ReportText::kCheckAndUpdateGameFailed), QString(), QString());
    window.CheckAndUpdateLauncher();

    return app.exec();
}

} // namespace Zarvek
