#pragma once

#include "platform/Notifier.h"

namespace Platform {

// The real modal QMessageBox without a parent.
class MessageBoxNotifier : public Notifier
{
public:
    Button show(Icon icon, const QString &title, const QString &text, Buttons buttons,
                Button defaultButton) override;

    // Makes message boxes the program's default notifier, unless
    // ZARVEK_HEADLESS_NOTICES is set in the environment (unattended runs keep
    // the lines on standard error).
    static void installAsDefault();
};

} // namespace Platform
