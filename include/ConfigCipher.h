#pragma once

#include <QString>

// The configuration file's cipher: AES-256-CBC with PKCS #7 padding, written as
// upper-case hexadecimal text. The key and vector are texts whose characters are
// the key bytes (padded with "0" characters, cut at 32 and 16 bytes).
namespace Zarvek::ConfigCipher {

// The hexadecimal cipher text, or an empty text when the cipher failed (the
// library's message then goes to *error).
QString encrypt(const QString &plain, const QString &key, const QString &iv, QString *error = nullptr);

// The plaintext, or an empty text when the input does not decipher (not whole
// blocks, bad padding). Characters other than hexadecimal digits are skipped.
QString decrypt(const QString &hex, const QString &key, const QString &iv);

} // namespace Zarvek::ConfigCipher
