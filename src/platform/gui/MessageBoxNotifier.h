#pragma once

#include "platform/Notifier.h"

namespace Platform {

// The real modal QMessageBox without a parent.
class MessageBoxNotifier : public Notifier
{
public:
    Button show(Icon icon, const QString &title, const QString &text, Buttons buttons,
                Button defaultButton) override;

    // Makes message boxes the program's default notifier.
    static void installAsDefault();
};

} // namespace Platform
