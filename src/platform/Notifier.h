#pragma once

#include <QMessageBox>
#include <QString>

namespace Platform {

// Every modal message box of the programs goes through the current notifier, so
// that tests can record a box's title and text instead of blocking on it.
class Notifier
{
public:
    enum class Icon { Information, Warning, Critical, Question };

    virtual ~Notifier();

    // Shows a modal box and returns the button that closed it.
    virtual QMessageBox::StandardButton show(Icon icon, const QString &title, const QString &text,
                                             QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                             QMessageBox::StandardButton defaultButton = QMessageBox::NoButton) = 0;

    // The process-wide notifier: a message box, or, when ZARVEK_HEADLESS_NOTICES
    // is set in the environment, a line on standard error (for unattended runs).
    static Notifier &current();
    // Replaces the process-wide notifier (not owned); nullptr restores the default.
    static void setCurrent(Notifier *notifier);

    // Shows the box on the GUI thread: at once when called there, otherwise
    // queued to the GUI thread without waiting (widgets live on one thread only).
    static void post(Icon icon, const QString &title, const QString &text);
};

// The real modal QMessageBox without a parent.
class MessageBoxNotifier : public Notifier
{
public:
    QMessageBox::StandardButton show(Icon icon, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton) override;
};

// Writes "notice [title] text" to standard error and answers with the default
// button (or the first of Ok, Yes).
class StderrNotifier : public Notifier
{
public:
    QMessageBox::StandardButton show(Icon icon, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton) override;
};

} // namespace Platform
