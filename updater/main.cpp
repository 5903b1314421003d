#include "UpdaterLog.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    UpdaterLog::removeFile();
    qInstallMessageHandler(logMessageHandler);
    return 0;
}
