/*
 * Turns a text into the upper-case hex of its AES-CBC ciphertext and back, using Crypto++ filter
 * chains. Both directions build key and IV through the same helper, so a change for one must hold
 * for the other. No state is kept between calls. A Crypto++ exception ends here, and the function
 * then returns a null string.
 */
#include "ConfigCipher.h"

#include <QDebug>

#include <cryptopp/aes.h>
#include <cryptopp/filters.h>
#include <cryptopp/hex.h>
#include <cryptopp/modes.h>

#include <string>

namespace Zarvek::ConfigCipher {

namespace {

// A buffer of '0' characters with the text's bytes copied over its start.
std::string keyMaterial(const QString &text, std::size_t size)
{
    // The filler is the character '0' (0x30), not a zero byte: "abc" at size 5 gives "abc00".
    // Bytes beyond size are ignored. With another filler, text encrypted under a short key could
    // no longer be decrypted.
    std::string buffer(size, '0');
    const QByteArray bytes = text.toUtf8();
    const std::size_t count = std::min<std::size_t>(size, static_cast<std::size_t>(bytes.size()));
    std::copy(bytes.constData(), bytes.constData() + count, buffer.begin());
    return buffer;
}

// The bytes up to the first zero byte, which the cipher never takes.
std::string untilZero(const QByteArray &bytes)
{
    return std::string(bytes.constData(), qstrnlen(bytes.constData(), static_cast<uint>(bytes.size())));
}

const CryptoPP::byte *asBytes(const std::string &text)
{
    return reinterpret_cast<const CryptoPP::byte *>(text.data());
}

} // namespace

QString encrypt(const QString &plain, const QString &key, const QString &iv, QString *error)
{
    const std::string keyBytes = keyMaterial(key, CryptoPP::AES::MAX_KEYLENGTH);
    const std::string ivBytes = keyMaterial(iv, CryptoPP::AES::BLOCKSIZE);
    std::string cipherHex;
    try {
        CryptoPP::CBC_Mode<CryptoPP::AES>::Encryption encryption(asBytes(keyBytes), keyBytes.size(),
                                                                 asBytes(ivBytes));
        // Passing true pumps the whole text through inside the constructor, so cipherHex is
        // complete before the next statement. Each filter owns the one attached to it, hence the
        // bare new. Padding is always added: 5 bytes become one 16-byte block, 32 hex digits; 16
        // bytes become two blocks, 64 digits.
        CryptoPP::StringSource source(
            untilZero(plain.toUtf8()), true,
            new CryptoPP::StreamTransformationFilter(
                encryption, new CryptoPP::HexEncoder(new CryptoPP::StringSink(cipherHex), true),
                CryptoPP::StreamTransformationFilter::PKCS_PADDING));
    } catch (const CryptoPP::Exception &e) {
        if (error)
            *error = QString::fromStdString(e.what());
        return QString();
    }
    return QString::fromLatin1(cipherHex.data(), static_cast<int>(cipherHex.size()));
}

QString decrypt(const QString &hex, const QString &key, const QString &iv)
{
    const std::string keyBytes = keyMaterial(key, CryptoPP::AES::MAX_KEYLENGTH);
    const std::string ivBytes = keyMaterial(iv, CryptoPP::AES::BLOCKSIZE);
    std::string plain;
    try {
        CryptoPP::CBC_Mode<CryptoPP::AES>::Decryption decryption(asBytes(keyBytes), keyBytes.size(),
                                                                 asBytes(ivBytes));
        // A ciphertext that is no whole number of blocks throws, as does bad padding, the usual
        // sign of a wrong key.
        CryptoPP::StringSource source(
            untilZero(hex.toUtf8()), true,
            new CryptoPP::HexDecoder(new CryptoPP::StreamTransformationFilter(
                decryption, new CryptoPP::StringSink(plain),
                CryptoPP::StreamTransformationFilter::PKCS_PADDING)));
    } catch (const CryptoPP::Exception &e) {
        qDebug() << "error:" << e.what();
        return QString();
    }
    return QString::fromUtf8(plain.data(), static_cast<int>(plain.size()));
}

} // namespace Zarvek::ConfigCipher
