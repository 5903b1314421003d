// The launcher built from the same libraries as the product, for tests that run
// it as a child process with no one at the screen: its message boxes become
// lines on standard error ("notice <icon> [title] text"), answered with their
// default button or the first of Ok and Yes.
//
// A test may also ask, through the environment, for what a player at the
// screen or a failing machine would do:
//   ZARVEK_TEST_STATUS_LINES   "status N" on standard error at every change of the
//                              game status
//   ZARVEK_TEST_PRESS_MAIN     the main button pressed whenever it offers the
//                              download or the update
//   ZARVEK_TEST_KILL_AT_SAVE   "key=value[,key=value...]": the process kills
//                              itself (SIGKILL) at the first save of the
//                              configuration that would write all these
//                              values, before it is written
#include "ConfigCipher.h"
#include "GameInstaller.h"
#include "LauncherConfigurator.h"
#include "StartSequence.h"
#include "ZarvekLauncher.h"

#include "platform/Notifier.h"

#include <QCoreApplication>
#include <QEvent>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

#ifndef Q_OS_WIN
#include <csignal>
#include <unistd.h>
#endif

namespace {

void line(const QByteArray &text)
{
    std::fputs((text + '\n').constData(), stderr);
    std::fflush(stderr);
}

// Watches for the main window's first showing, then follows its installer.
class TestHooks : public QObject
{
public:
    explicit TestHooks(QObject *parent)
        : QObject(parent)
        , m_statusLines(qEnvironmentVariableIsSet("ZARVEK_TEST_STATUS_LINES"))
        , m_press(qEnvironmentVariableIsSet("ZARVEK_TEST_PRESS_MAIN"))
    {
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && !m_window) {
            if (auto *window = qobject_cast<Zarvek::ZarvekLauncher *>(watched))
                follow(window);
        }
        return false;
    }

private:
    void follow(Zarvek::ZarvekLauncher *window)
    {
        m_window = window;
        connect(window->gameInstaller(), &Zarvek::GameInstaller::gameStatusChange, this,
                [this](Zarvek::GameStatus status) {
                    if (m_statusLines)
                        line("status " + QByteArray::number(Zarvek::toInt(status)));
                });
        if (!m_press)
            return;
        // As a player would: whenever the button offers it, at any moment.
        auto *tick = new QTimer(this);
        connect(tick, &QTimer::timeout, this, [this] {
            if (!m_window)
                return;
            const Zarvek::GameStatus status = m_window->gameInstaller()->GetGameStatus();
            QPushButton *button = m_window->form().showButton;
            if (button->isEnabled()
                && (status == Zarvek::GameStatus::NotInstalled || status == Zarvek::GameStatus::UpdateAvailable))
                button->click();
        });
        tick->start(10);
    }

    const bool m_statusLines;
    const bool m_press;
    QPointer<Zarvek::ZarvekLauncher> m_window;
};

void killAtSave(const QList<QPair<QString, QString>> &values, const QByteArray &description)
{
    Zarvek::LauncherConfigurator::GetInstance().setEncipher([values, description](const QString &plain, QString *error) {
        const QJsonObject saved = QJsonDocument::fromJson(plain.toUtf8()).object();
        bool all = true;
        for (const auto &value : values)
            all = all && saved.value(value.first).toString() == value.second;
        if (all) {
            line("killed at the save of " + description);
#ifndef Q_OS_WIN
            ::kill(::getpid(), SIGKILL);
#endif
        }
        return Zarvek::ConfigCipher::encrypt(plain, Zarvek::kConfigAesKey, Zarvek::kConfigAesIv, error);
    });
}

void installTestHooks()
{
    qApp->installEventFilter(new TestHooks(qApp));
    const QString save = qEnvironmentVariable("ZARVEK_TEST_KILL_AT_SAVE");
    QList<QPair<QString, QString>> values;
    for (const QString &pair : save.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        const int equals = pair.indexOf(QLatin1Char('='));
        if (equals > 0)
            values.append({pair.left(equals), pair.mid(equals + 1)});
    }
    if (!values.isEmpty())
        killAtSave(values, save.toUtf8());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installTestHooks)

int main(int argc, char *argv[])
{
    static Platform::StderrNotifier lines;
    Platform::Notifier::setDefault(&lines);
    return Zarvek::launcherMain(argc, argv);
}
