#pragma once

#include <QtGlobal>

namespace Zarvek {

// The bytes of a queue the player is shown: what came before the queue and
// the files done, plus the part of the file in progress. It never goes back
// (a file fetched again does not take back what was shown) and never passes
// the total.
class ProgressCount
{
public:
    // A new queue, of which received bytes were there before it.
    void begin(qint64 received, qint64 total);
    qint64 received() const { return m_received; }
    qint64 total() const { return m_total; }
    // A file of size bytes is done, or (its digest failed) is to come again.
    void fileDone(qint64 size) { m_received += size; }
    void fileUndone(qint64 size) { m_received -= size; }
    // What to show now, with written bytes of the file in progress (of
    // fileSize, -1 unknown); none when no file is in progress.
    qint64 shown(qint64 written = 0, qint64 fileSize = -1);

private:
    qint64 m_received = 0;
    qint64 m_total = 0;
    qint64 m_shown = 0;
};

} // namespace Zarvek
