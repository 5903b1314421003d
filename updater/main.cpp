#include "Upvane.h"
#include "UpdaterLog.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    UpdaterLog::removeFile();
    qInstallMessageHandler(logMessageHandler);

    Upvane window(QCoreApplication::arguments());
    window.show();
    window.checkVersion();
    return app.exec();
}
