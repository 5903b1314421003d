#include "StartSequence.h"

#include "LauncherConfigurator.h"
#include "LauncherLogger.h"
#include "ReportTexts.h"
#include "Resources.h"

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

    return app.exec();
}

} // namespace Zarvek
