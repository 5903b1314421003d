#include "DiagnosticLog.h"
#include "StartSequence.h"

#include "platform/CopyJournal.h"
#include "platform/Notifier.h"
#include "platform/SingleInstanceGuard.h"
#include "platform/gui/MessageBoxNotifier.h"

#include <QApplication>
#include <QObject>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    Platform::MessageBoxNotifier::installAsDefault();
    qSetMessagePattern(QStringLiteral("[%{type}] %{time yyyy-MM-dd hh:mm:ss.zzz}  %{function}:%{line} %{message}"));

    Platform::SingleInstanceGuard guard(QStringLiteral("20230418"));
    if (!guard.tryAcquire()) {
        if (guard.isHeldElsewhere())
            Platform::Notifier::current().show(Platform::Notifier::Icon::Warning, QObject::tr("Notice"),
                                               QObject::tr("Launcher is running"));
        return 0;
    }

    Zarvek::DiagnosticLog::reset();
    qInstallMessageHandler(Zarvek::DiagnosticLog::logMessageHandler);
    // An update of the launcher's own files that was cut short is settled
    // before anything reads them; holding the guard, no updater runs now.
    Platform::recoverInterruptedCopy(QCoreApplication::applicationDirPath());

    return Zarvek::runStartSequence(app);
}
