#pragma once

namespace Zarvek {

// Keeps the memory of a fast download's buffers in the process between uses.
// Qt's network thread reads every chunk of an answer into a new buffer of up to
// a read buffer's size and the GUI thread frees it once read. With the C
// library's default thresholds, buffers that large are mapped for themselves,
// or the heap they came from is trimmed as soon as they go, so every chunk is
// faulted in again, page by page, zeroed: at six connections that cost more
// system time than receiving and writing the bytes. Raising the thresholds
// keeps at most a few tens of MiB free for the next chunk. Once per process;
// does nothing with other C libraries.
void keepStreamingBuffersMapped();

} // namespace Zarvek
