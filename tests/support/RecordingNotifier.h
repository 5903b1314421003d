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

    QMessageBox::StandardButton show(Icon icon, const QString &title, const QString &text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton defaultButton) override;

    QList<Notice> notices() const;
    int count() const;
    void clear();
    // The answer given to boxes with more than one button (Ok by default).
    void setAnswer(QMessageBox::StandardButton answer);

private:
    mutable QMutex m_mutex;
    QList<Notice> m_notices;
    QMessageBox::StandardButton m_answer = QMessageBox::Ok;
};
