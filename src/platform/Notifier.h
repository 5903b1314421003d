#pragma once

#include <QFlags>
#include <QString>

namespace Platform {

// Every modal message box of the programs goes through the current notifier, so
// that tests can record a box's title and text instead of blocking on it. The
// interface needs no widgets: code below the window (the downloader, the store)
// links only Qt Core and Network.
class Notifier
{
public:
    enum class Icon { Information, Warning, Critical, Question };
    enum Button { NoButton = 0x0, Ok = 0x1, Yes = 0x2, No = 0x4 };
    Q_DECLARE_FLAGS(Buttons, Button)

    virtual ~Notifier();

    // Shows a modal box and returns the button that closed it.
    virtual Button show(Icon icon, const QString &title, const QString &text, Buttons buttons = Ok,
                        Button defaultButton = NoButton) = 0;

    // The process-wide notifier: the one a test set, else the program's default
    // (message boxes, see MessageBoxNotifier), else lines on standard error.
    static Notifier &current();
    // Replaces the process-wide notifier (not owned); nullptr restores the default.
    static void setCurrent(Notifier *notifier);
    // The program's own notifier (not owned), used whenever no other is set.
    static void setDefault(Notifier *notifier);

    // Shows the box on the GUI thread: at once when called there, otherwise
    // queued to the GUI thread without waiting (widgets live on one thread only).
    static void post(Icon icon, const QString &title, const QString &text);
};

// Writes "notice [title] text" to standard error and answers with the default
// button (or the first of Ok, Yes).
class StderrNotifier : public Notifier
{
public:
    Button show(Icon icon, const QString &title, const QString &text, Buttons buttons,
                Button defaultButton) override;
};

} // namespace Platform

Q_DECLARE_OPERATORS_FOR_FLAGS(Platform::Notifier::Buttons)
