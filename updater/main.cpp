/*
 * Checks the command line, then either exits with a refusal code or shows the updater window,
 * requests the version and enters the event loop.
 */
#include "HandOverArguments.h"
#include "Upvane.h"
#include "UpdaterLog.h"

#include <QApplication>
#include <QDebug>

namespace {

// A command line that was refused: nothing was started and nothing changed.
const int kArgumentsRefused = 2;

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    UpdaterLog::removeFile();
    qInstallMessageHandler(logMessageHandler);

    const QStringList arguments = QCoreApplication::arguments();
    // Checked before the window exists, so a refused command line reaches no updater code. An
    // empty string means accepted.
    const QString refusal = HandOverArguments::refusal(arguments, QCoreApplication::applicationDirPath());
    if (!refusal.isEmpty()) {
        for (const QString &arg : arguments)
            qDebug() << arg;
        qDebug() << "arguments refused: " << refusal;
        return kArgumentsRefused;
    }

    Upvane window(arguments);
    window.show();
    // Blocks before the event loop starts; the result can be ignored because a failed request
    // restarts the launcher itself.
    window.checkVersion();
    return app.exec();
}
