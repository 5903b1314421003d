#pragma once

#include "DownloadTask.h"
#include "FileProbe.h"

namespace Zarvek {

class MultithreadedDownloaderWriter;

// The file in progress as the download takes it to be: its task, the size it
// is written at and whether that size is decided, whether its server serves
// ranges; and the writer set up for it. Where the package list gives a size,
// that size decides: the file is never made larger, and a probe that states
// another puts it in doubt, so the file is not grown to it before an answer
// agrees (a list that says 5 GiB for a file of 256 KiB would leave 5 GiB
// behind, or fill the disk).
class FileInProgress
{
public:
    // writer is not owned.
    explicit FileInProgress(MultithreadedDownloaderWriter *writer);

    // The next file: nothing of it is known yet.
    void begin(const DownloadTask &task);
    // What the probe's answer says of the file, the writer set up for it;
    // false, the writer untouched, when it gives no name or, asked by HEAD,
    // no length (a file of zero bytes is a file too; a GET's length is its
    // range's, and the package list gives the size).
    bool take(const FileProbe::Outcome &outcome, bool askedByGet);
    // The answers give the size the probe did not: the file starts again at it.
    void adoptSize(qint64 size);
    // The server's ranges are not to be relied on: the file comes whole.
    void fetchWhole() { m_servesRanges = false; }
    // The writer lets go of the file (it closes behind its queued blocks).
    void release();

    // The writer is set up for the file, at a size.
    bool isPrepared() const;
    const DownloadTask &task() const { return m_task; }
    qint64 size() const { return m_size; }
    bool sizeDecided() const { return m_sizeDecided; }
    bool servesRanges() const { return m_servesRanges; }

private:
    void prepare(qint64 size, bool grow);

    MultithreadedDownloaderWriter *m_writer;
    DownloadTask m_task;
    qint64 m_size = -1; // -1: none
    bool m_sizeDecided = false;
    bool m_servesRanges = false;
};

} // namespace Zarvek
