#pragma once

#include "platform/Notifier.h"

#include <QList>
#include <QMutex>
#include <QThread>

// Records every box instead of showing it, and installs itself as the process's
// notifier for its lifetime.
class RecordingNotifier : public Platform::Notifier
{
public:
    struct Notice
    {
        Icon icon;
        QString title;
        QString text;
        QThread *thread; // the thread that asked for the box
    };

    RecordingNotifier();
    ~RecordingNotifier() override;

    Button show(Icon icon, const QString &title, const QString &text, Buttons buttons,
                Button defaultButton) override;

    QList<Notice> notices() const;
    int count() const;
    void clear();
    // The answer given to boxes with more than one button (Ok by default).
    void setAnswer(Button answer);

private:
    mutable QMutex m_mutex;
    QList<Notice> m_notices;
    Button m_answer = Ok;
};
