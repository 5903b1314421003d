/*
 * Computes MD5 digests over data that arrives in pieces of any size. Adding data compresses whole
 * 64-byte blocks at once and keeps the remainder for the next call; the byte count modulo 64 tells
 * how many kept bytes are valid. Asking for the digest pads and finishes a copy, so the running
 * state stays untouched. Unrelated data needs a reset first.
 */
#include "platform/Md5.h"

#include <cstring>

namespace Platform {

namespace {

// bits must be 1 to 31, since 0 or 32 would shift a 32-bit value by its full width, which is
// undefined; the rounds pass 4 to 23.
inline std::uint32_t rotate(std::uint32_t x, int bits)
{
    return (x << bits) | (x >> (32 - bits));
}

// Built byte by byte, so neither the host's byte order nor the alignment of p matters: 01 02 03 04
// gives 0x04030201.
inline std::uint32_t littleEndianWord(const unsigned char *p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The rounds of RFC 1321. The word and the constant are added before the
// round's function, which leaves the function alone on the critical path; in
// the second round the two halves of the selection share no bit, so they are
// added rather than or-ed, which lets them join the sum separately.
#define ZARVEK_MD5_F(a, b, c, d, k, s, t) a += x[k] + t + (((c ^ d) & b) ^ d); a = rotate(a, s) + b;
#define ZARVEK_MD5_G(a, b, c, d, k, s, t) a += x[k] + t + (~d & c) + (d & b); a = rotate(a, s) + b;
#define ZARVEK_MD5_H(a, b, c, d, k, s, t) a += x[k] + t + (b ^ c ^ d); a = rotate(a, s) + b;
#define ZARVEK_MD5_I(a, b, c, d, k, s, t) a += x[k] + t + (c ^ (b | ~d)); a = rotate(a, s) + b;

void compress(std::uint32_t *state, const unsigned char *blocks, std::size_t count)
{
    std::uint32_t a0 = state[0], b0 = state[1], c0 = state[2], d0 = state[3];
    for (; count > 0; --count, blocks += 64) {
        std::uint32_t x[16];
        for (int i = 0; i < 16; ++i)
            x[i] = littleEndianWord(blocks + 4 * i);
        // The steps work on copies, because a0 to d0 must keep the values from before this block
        // to be added back afterwards.
        std::uint32_t a = a0, b = b0, c = c0, d = d0;

        // The registers trade places in the argument lists instead of being moved: a, d, c and b
        // take the new value in turn, then the order starts again.
        ZARVEK_MD5_F(a, b, c, d, 0, 7, 0xd76aa478u) ZARVEK_MD5_F(d, a, b, c, 1, 12, 0xe8c7b756u)
        ZARVEK_MD5_F(c, d, a, b, 2, 17, 0x242070dbu) ZARVEK_MD5_F(b, c, d, a, 3, 22, 0xc1bdceeeu)
        ZARVEK_MD5_F(a, b, c, d, 4, 7, 0xf57c0fafu) ZARVEK_MD5_F(d, a, b, c, 5, 12, 0x4787c62au)
        ZARVEK_MD5_F(c, d, a, b, 6, 17, 0xa8304613u) ZARVEK_MD5_F(b, c, d, a, 7, 22, 0xfd469501u)
        ZARVEK_MD5_F(a, b, c, d, 8, 7, 0x698098d8u) ZARVEK_MD5_F(d, a, b, c, 9, 12, 0x8b44f7afu)
        ZARVEK_MD5_F(c, d, a, b, 10, 17, 0xffff5bb1u) ZARVEK_MD5_F(b, c, d, a, 11, 22, 0x895cd7beu)
        ZARVEK_MD5_F(a, b, c, d, 12, 7, 0x6b901122u) ZARVEK_MD5_F(d, a, b, c, 13, 12, 0xfd987193u)
        ZARVEK_MD5_F(c, d, a, b, 14, 17, 0xa679438eu) ZARVEK_MD5_F(b, c, d, a, 15, 22, 0x49b40821u)

        ZARVEK_MD5_G(a, b, c, d, 1, 5, 0xf61e2562u) ZARVEK_MD5_G(d, a, b, c, 6, 9, 0xc040b340u)
        ZARVEK_MD5_G(c, d, a, b, 11, 14, 0x265e5a51u) ZARVEK_MD5_G(b, c, d, a, 0, 20, 0xe9b6c7aau)
        ZARVEK_MD5_G(a, b, c, d, 5, 5, 0xd62f105du) ZARVEK_MD5_G(d, a, b, c, 10, 9, 0x02441453u)
        ZARVEK_MD5_G(c, d, a, b, 15, 14, 0xd8a1e681u) ZARVEK_MD5_G(b, c, d, a, 4, 20, 0xe7d3fbc8u)
        ZARVEK_MD5_G(a, b, c, d, 9, 5, 0x21e1cde6u) ZARVEK_MD5_G(d, a, b, c, 14, 9, 0xc33707d6u)
        ZARVEK_MD5_G(c, d, a, b, 3, 14, 0xf4d50d87u) ZARVEK_MD5_G(b, c, d, a, 8, 20, 0x455a14edu)
        ZARVEK_MD5_G(a, b, c, d, 13, 5, 0xa9e3e905u) ZARVEK_MD5_G(d, a, b, c, 2, 9, 0xfcefa3f8u)
        ZARVEK_MD5_G(c, d, a, b, 7, 14, 0x676f02d9u) ZARVEK_MD5_G(b, c, d, a, 12, 20, 0x8d2a4c8au)

        ZARVEK_MD5_H(a, b, c, d, 5, 4, 0xfffa3942u) ZARVEK_MD5_H(d, a, b, c, 8, 11, 0x8771f681u)
        ZARVEK_MD5_H(c, d, a, b, 11, 16, 0x6d9d6122u) ZARVEK_MD5_H(b, c, d, a, 14, 23, 0xfde5380cu)
        ZARVEK_MD5_H(a, b, c, d, 1, 4, 0xa4beea44u) ZARVEK_MD5_H(d, a, b, c, 4, 11, 0x4bdecfa9u)
        ZARVEK_MD5_H(c, d, a, b, 7, 16, 0xf6bb4b60u) ZARVEK_MD5_H(b, c, d, a, 10, 23, 0xbebfbc70u)
        ZARVEK_MD5_H(a, b, c, d, 13, 4, 0x289b7ec6u) ZARVEK_MD5_H(d, a, b, c, 0, 11, 0xeaa127fau)
        ZARVEK_MD5_H(c, d, a, b, 3, 16, 0xd4ef3085u) ZARVEK_MD5_H(b, c, d, a, 6, 23, 0x04881d05u)
        ZARVEK_MD5_H(a, b, c, d, 9, 4, 0xd9d4d039u) ZARVEK_MD5_H(d, a, b, c, 12, 11, 0xe6db99e5u)
        ZARVEK_MD5_H(c, d, a, b, 15, 16, 0x1fa27cf8u) ZARVEK_MD5_H(b, c, d, a, 2, 23, 0xc4ac5665u)

        ZARVEK_MD5_I(a, b, c, d, 0, 6, 0xf4292244u) ZARVEK_MD5_I(d, a, b, c, 7, 10, 0x432aff97u)
        ZARVEK_MD5_I(c, d, a, b, 14, 15, 0xab9423a7u) ZARVEK_MD5_I(b, c, d, a, 5, 21, 0xfc93a039u)
        ZARVEK_MD5_I(a, b, c, d, 12, 6, 0x655b59c3u) ZARVEK_MD5_I(d, a, b, c, 3, 10, 0x8f0ccc92u)
        ZARVEK_MD5_I(c, d, a, b, 10, 15, 0xffeff47du) ZARVEK_MD5_I(b, c, d, a, 1, 21, 0x85845dd1u)
        ZARVEK_MD5_I(a, b, c, d, 8, 6, 0x6fa87e4fu) ZARVEK_MD5_I(d, a, b, c, 15, 10, 0xfe2ce6e0u)
        ZARVEK_MD5_I(c, d, a, b, 6, 15, 0xa3014314u) ZARVEK_MD5_I(b, c, d, a, 13, 21, 0x4e0811a1u)
        ZARVEK_MD5_I(a, b, c, d, 4, 6, 0xf7537e82u) ZARVEK_MD5_I(d, a, b, c, 11, 10, 0xbd3af235u)
        ZARVEK_MD5_I(c, d, a, b, 2, 15, 0x2ad7d2bbu) ZARVEK_MD5_I(b, c, d, a, 9, 21, 0xeb86d391u)

        a0 += a;
        b0 += b;
        c0 += c;
        d0 += d;
    }
    state[0] = a0;
    state[1] = b0;
    state[2] = c0;
    state[3] = d0;
}

#undef ZARVEK_MD5_F
#undef ZARVEK_MD5_G
#undef ZARVEK_MD5_H
#undef ZARVEK_MD5_I

} // namespace

void Md5::reset()
{
    m_state[0] = 0x67452301u;
    m_state[1] = 0xefcdab89u;
    m_state[2] = 0x98badcfeu;
    m_state[3] = 0x10325476u;
    m_length = 0;
}

void Md5::addData(const char *data, qint64 length)
{
    if (length <= 0)
        return;
    auto *bytes = reinterpret_cast<const unsigned char *>(data);
    std::size_t left = std::size_t(length);
    std::size_t pending = std::size_t(m_length % 64);
    m_length += left;
    // Older bytes come first, so a partial block is filled before the input is compressed
    // directly. With 60 bytes pending and 100 added, 4 complete the block, 64 more are compressed
    // from the input and 32 are kept.
    if (pending > 0) {
        const std::size_t take = qMin<std::size_t>(64 - pending, left);
        std::memcpy(m_pending + pending, bytes, take);
        bytes += take;
        left -= take;
        // Still short of a block, so the input is used up; going on would compress a block whose
        // end is not filled.
        if (pending + take < 64)
            return;
        compress(m_state, m_pending, 1);
    }
    compress(m_state, bytes, left / 64);
    std::memcpy(m_pending, bytes + left / 64 * 64, left % 64);
}

QByteArray Md5::result() const
{
    Md5 end = *this;
    // Taken from this object, since the padding adds to the copy's own length.
    const std::uint64_t bits = m_length * 8;
    // One 0x80 byte and then zeros, up to 8 bytes short of a block's end: 3 pending bytes get 53,
    // while 60 get 60 and run into a second block. The longest run is 64, for 56 pending.
    unsigned char padding[72] = {0x80};
    const std::size_t pending = std::size_t(m_length % 64);
    end.addData(reinterpret_cast<const char *>(padding), qint64((pending < 56 ? 56 : 120) - pending));
    // The bit count goes in low byte first: 3 bytes of data are 24 bits, stored as 0x18 and seven
    // zeros.
    unsigned char length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<unsigned char>(bits >> (8 * i));
    end.addData(reinterpret_cast<const char *>(length), 8);
    QByteArray digest(16, Qt::Uninitialized);
    // Each state word is written low byte first, so 0x67452301 would come out as 01 23 45 67.
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j)
            digest[4 * i + j] = char(end.m_state[i] >> (8 * j));
    }
    return digest;
}

QByteArray md5Hex(const QByteArray &data)
{
    Md5 md5;
    md5.addData(data);
    return md5.result().toHex();
}

} // namespace Platform
