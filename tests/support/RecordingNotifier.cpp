#include "RecordingNotifier.h"

RecordingNotifier::RecordingNotifier()
{
    Platform::Notifier::setCurrent(this);
}

RecordingNotifier::~RecordingNotifier()
{
    Platform::Notifier::setCurrent(nullptr);
}

QMessageBox::StandardButton RecordingNotifier::show(Icon icon, const QString &title, const QString &text,
                                                    QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton)
{
    QMutexLocker lock(&m_mutex);
    m_notices.append({icon, title, text, QThread::currentThread()});
    if (buttons.testFlag(m_answer))
        return m_answer;
    return buttons.testFlag(QMessageBox::Ok) ? QMessageBox::Ok : QMessageBox::NoButton;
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

void RecordingNotifier::setAnswer(QMessageBox::StandardButton answer)
{
    QMutexLocker lock(&m_mutex);
    m_answer = answer;
}
