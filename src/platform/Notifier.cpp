/*
 * Picks the notifier that shows a notice and provides one that only prints. Two process-wide
 * pointers are read on each lookup, the override before the default, with a built-in stderr
 * notifier when both are null. Posting from another thread queues the notice to the application's
 * thread.
 */
#include "platform/Notifier.h"

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <cstdio>

namespace Platform {

namespace {

// Atomic, so setting and looking up may happen on different threads; a notifier must stay alive
// while it is set.
std::atomic<Notifier *> g_override{nullptr};
std::atomic<Notifier *> g_default{nullptr};

Notifier &fallbackNotifier()
{
    static StderrNotifier headless;
    return headless;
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
    if (Notifier *notifier = g_override.load())
        return *notifier;
    if (Notifier *notifier = g_default.load())
        return *notifier;
    return fallbackNotifier();
}

void Notifier::setCurrent(Notifier *notifier)
{
    g_override.store(notifier);
}

void Notifier::setDefault(Notifier *notifier)
{
    g_default.store(notifier);
}

void Notifier::post(Icon icon, const QString &title, const QString &text)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        current().show(icon, title, text);
        return;
    }
    // The notifier is looked up when the queued call runs, so one set in the meantime gets the
    // notice. The button it returns is dropped.
    QMetaObject::invokeMethod(app, [icon, title, text] { current().show(icon, title, text); },
                              Qt::QueuedConnection);
}

Notifier::Button StderrNotifier::show(Icon icon, const QString &title, const QString &text, Buttons buttons,
                                      Button defaultButton)
{
    std::fprintf(stderr, "notice %s [%s] %s\n", iconName(icon), title.toUtf8().constData(),
                 text.toUtf8().constData());
    std::fflush(stderr);
    if (defaultButton != NoButton)
        return defaultButton;
    // Ok wins over Yes; a box offering only No answers NoButton.
    for (Button button : {Ok, Yes})
        if (buttons.testFlag(button))
            return button;
    return NoButton;
}

} // namespace Platform
