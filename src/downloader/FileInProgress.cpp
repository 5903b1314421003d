/*
 * Keeps the task, size and range support of one file and sets up the shared writer for it. begin()
 * resets the state, take() accepts a probe's outcome and prepares the writer, and release() closes
 * it again. adoptSize() prepares it anew when the answers contradict the probe.
 */
#include "FileInProgress.h"

#include "MultithreadedDownloaderWriter.h"

#include <QDebug>

namespace Zarvek {

FileInProgress::FileInProgress(MultithreadedDownloaderWriter *writer)
    : m_writer(writer)
{
}

void FileInProgress::begin(const DownloadTask &task)
{
    m_task = task;
    m_size = -1;
    m_sizeDecided = false;
    m_servesRanges = false;
}

bool FileInProgress::take(const FileProbe::Outcome &outcome, bool askedByGet)
{
    // A HEAD must state a length; a GET may omit it.
    if (outcome.name.isEmpty() || (!askedByGet && outcome.statedLength < 0))
        return false;
    m_servesRanges = outcome.servesRanges;
    m_sizeDecided = m_task.size > 0;
    const bool sizeInDoubt = m_sizeDecided && outcome.statedLength >= 0 && outcome.statedLength != m_task.size;
    if (sizeInDoubt)
        qWarning() << "the probe gives" << m_task.url << outcome.statedLength << "bytes, the package list" << m_task.size;
    // The list's size wins: with 100 listed and 90 stated, the size stays 100, but the file isn't
    // grown on opening.
    prepare(m_sizeDecided ? m_task.size : outcome.statedLength, !sizeInDoubt);
    return true;
}

void FileInProgress::adoptSize(qint64 size)
{
    qWarning() << "the answers give" << m_task.url << size << "bytes, the probe" << m_size;
    m_sizeDecided = true;
    prepare(size, true);
}

// The writer opens the file on its start, grown to the size at once unless
// the size is in doubt.
void FileInProgress::prepare(qint64 size, bool grow)
{
    m_writer->close();
    m_writer->setFileName(m_task.filePath);
    m_writer->setSize(size);
    m_writer->setGrowOnOpen(grow);
    m_size = size;
}

void FileInProgress::release()
{
    m_writer->close();
    m_writer->setFileName(QString());
    m_writer->setSize(0);
    m_size = -1;
}

bool FileInProgress::isPrepared() const
{
    // Zero is a valid size, so an empty file counts as prepared; -1 means unknown.
    return !m_writer->fileName().isEmpty() && m_size >= 0;
}

} // namespace Zarvek
