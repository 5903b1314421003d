#pragma once

#include <QByteArray>

#include <cstdint>

namespace Platform {

// The one MD5 of both programs: the download's digest as its bytes stream in,
// whole files on the disk (FileDigest.h) and the request signatures. Qt's own
// is about a fifth slower, and the digest of a large file is what a download
// on a fast network waits for.
class Md5
{
public:
    Md5() { reset(); }

    void reset();
    void addData(const char *data, qint64 length);
    void addData(const QByteArray &data) { addData(data.constData(), data.size()); }
    // The 16 bytes of the digest of everything added; more may be added after.
    QByteArray result() const;

private:
    std::uint32_t m_state[4];
    std::uint64_t m_length; // bytes added
    unsigned char m_pending[64];
};

// The MD5 digest of data as 32 lower-case hexadecimal digits.
QByteArray md5Hex(const QByteArray &data);

} // namespace Platform
