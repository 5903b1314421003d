/*
 * Answers message boxes without showing them: show() appends the request and its calling thread to
 * a list and returns a preset answer. One mutex guards list and answer, so threads may ask while a
 * test reads, clears or sets them.
 */
#include "RecordingNotifier.h"

RecordingNotifier::RecordingNotifier()
{
    Platform::Notifier::setCurrent(this);
}

RecordingNotifier::~RecordingNotifier()
{
    Platform::Notifier::setCurrent(nullptr);
}

RecordingNotifier::Button RecordingNotifier::show(Icon icon, const QString &title, const QString &text,
                                                  Buttons buttons, Button)
{
    QMutexLocker lock(&m_mutex);
    m_notices.append({icon, title, text, QThread::currentThread()});
    // A box without the preset answer gets Ok if offered, else NoButton.
    if (buttons.testFlag(m_answer))
        return m_answer;
    return buttons.testFlag(Ok) ? Ok : NoButton;
}

QList<RecordingNotifier::Notice> RecordingNotifier::notices() const
{
    QMutexLocker lock(&m_mutex);
    return m_notices;
}

int RecordingNotifier::count() const
{
    QMutexLocker lock(&m_mutex);
    return m_notices.size();
}

void RecordingNotifier::clear()
{
    QMutexLocker lock(&m_mutex);
    m_notices.clear();
}

void RecordingNotifier::setAnswer(Button answer)
{
    QMutexLocker lock(&m_mutex);
    m_answer = answer;
}
