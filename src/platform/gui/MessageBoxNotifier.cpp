/*
 * Shows notices as modal Qt message boxes, translating the notifier's buttons to Qt's on the way
 * in and the pressed one back on the way out. Once installed as the default, it serves whenever no
 * override is set. Its boxes need a QApplication and the GUI thread.
 */
#include "platform/gui/MessageBoxNotifier.h"

#include <QMessageBox>

namespace Platform {

namespace {

QMessageBox::StandardButtons toQt(Notifier::Buttons buttons)
{
    QMessageBox::StandardButtons result;
    if (buttons.testFlag(Notifier::Ok))
        result |= QMessageBox::Ok;
    if (buttons.testFlag(Notifier::Yes))
        result |= QMessageBox::Yes;
    if (buttons.testFlag(Notifier::No))
        result |= QMessageBox::No;
    return result;
}

// Goes through the flag mapping, so the two conversions cannot drift apart: Yes gives
// QMessageBox::Yes, and NoButton gives 0, which is QMessageBox::NoButton and leaves the default to
// Qt.
QMessageBox::StandardButton toQt(Notifier::Button button)
{
    return QMessageBox::StandardButton(int(toQt(Notifier::Buttons(button))));
}

Notifier::Button fromQt(QMessageBox::StandardButton button)
{
    switch (button) {
    case QMessageBox::Ok: return Notifier::Ok;
    case QMessageBox::Yes: return Notifier::Yes;
    case QMessageBox::No: return Notifier::No;
    default: return Notifier::NoButton;
    }
}

} // namespace

Notifier::Button MessageBoxNotifier::show(Icon icon, const QString &title, const QString &text,
                                          Buttons buttons, Button defaultButton)
{
    const QMessageBox::StandardButtons qtButtons = toQt(buttons);
    const QMessageBox::StandardButton qtDefault = toQt(defaultButton);
    switch (icon) {
    case Icon::Information: return fromQt(QMessageBox::information(nullptr, title, text, qtButtons, qtDefault));
    case Icon::Warning: return fromQt(QMessageBox::warning(nullptr, title, text, qtButtons, qtDefault));
    case Icon::Critical: return fromQt(QMessageBox::critical(nullptr, title, text, qtButtons, qtDefault));
    case Icon::Question: return fromQt(QMessageBox::question(nullptr, title, text, qtButtons, qtDefault));
    }
    return NoButton;
}

void MessageBoxNotifier::installAsDefault()
{
    // Static, because setDefault keeps only the pointer and the object must outlive this call.
    static MessageBoxNotifier messageBoxes;
    Notifier::setDefault(&messageBoxes);
}

} // namespace Platform
