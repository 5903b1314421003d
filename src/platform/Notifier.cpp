#include "platform/Notifier.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstdio>

namespace Platform {

namespace {

std::atomic<Notifier *> g_override{nullptr};

Notifier &defaultNotifier()
{
    static MessageBoxNotifier messageBoxes;
    static StderrNotifier headless;
    if (qEnvironmentVariableIsSet("ZARVEK_HEADLESS_NOTICES"))
        return headless;
    return messageBoxes;
}

const char *iconName(Notifier::Icon icon)
{
    switch (icon) {
    case Notifier::Icon::Information: return "information";
    case Notifier::Icon::Warning: return "warning";
    case Notifier::Icon::Critical: return "critical";
    case Notifier::Icon::Question: return "question";
    }
    return "";
}

} // namespace

Notifier::~Notifier() = default;

Notifier &Notifier::current()
{
    Notifier *notifier = g_override.load();
    return notifier ? *notifier : defaultNotifier();
}

void Notifier::setCurrent(Notifier *notifier)
{
    g_override.store(notifier);
}

void Notifier::post(Icon icon, const QString &title, const QString &text)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        current().show(icon, title, text);
        return;
    }
    QMetaObject::invokeMethod(app, [icon, title, text] { current().show(icon, title, text); },
                              Qt::QueuedConnection);
}

QMessageBox::StandardButton MessageBoxNotifier::show(Icon icon, const QString &title, const QString &text,
                                                     QMessageBox::StandardButtons buttons,
                                                     QMessageBox::StandardButton defaultButton)
{
    switch (icon) {
    case Icon::Information: return QMessageBox::information(nullptr, title, text, buttons, defaultButton);
    case Icon::Warning: return QMessageBox::warning(nullptr, title, text, buttons, defaultButton);
    case Icon::Critical: return QMessageBox::critical(nullptr, title, text, buttons, defaultButton);
    case Icon::Question: return QMessageBox::question(nullptr, title, text, buttons, defaultButton);
    }
    return QMessageBox::NoButton;
}

QMessageBox::StandardButton StderrNotifier::show(Icon icon, const QString &title, const QString &text,
                                                 QMessageBox::StandardButtons buttons,
                                                 QMessageBox::StandardButton defaultButton)
{
    std::fprintf(stderr, "notice %s [%s] %s\n", iconName(icon), title.toUtf8().constData(),
                 text.toUtf8().constData());
    std::fflush(stderr);
    if (defaultButton != QMessageBox::NoButton)
        return defaultButton;
    for (QMessageBox::StandardButton button : {QMessageBox::Ok, QMessageBox::Yes})
        if (buttons.testFlag(button))
            return button;
    return QMessageBox::NoButton;
}

} // namespace Platform
