// SPDX-License-Identifier: GPL-2.0-or-later
// Fuzzes the decoding of udev's "\xHH" escapes against a second decoder and udev's own encoding.
//
// The input is taken as UTF-8, the way the hardware layer reads a property. Checked:
// - the result equals that of a decoder written differently (a regular expression for exactly
//   "\x" and two hexadecimal digits; everything else is literal; the text ends at a NUL);
// - udev's encoding of any text (every byte outside the safe set, and the backslash, as "\xHH";
//   valid multi-byte UTF-8 kept) decodes back to that text exactly.
#include "fuzzcheck.h"

#include <udevescapes.h>

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace {

QString referenceDecode(const QString &encoded)
{
    static const QRegularExpression escape(QStringLiteral("\\\\x([0-9A-Fa-f]{2})"));
    QByteArray bytes;
    int from = 0;
    QRegularExpressionMatchIterator it = escape.globalMatch(encoded);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        bytes += encoded.mid(from, match.capturedStart() - from).toUtf8();
        bytes += char(match.captured(1).toUInt(nullptr, 16));
        from = match.capturedEnd();
    }
    bytes += encoded.mid(from).toUtf8();
    const int end = bytes.indexOf('\0'); // like udev's C strings
    return QString::fromUtf8(end < 0 ? bytes : bytes.left(end));
}

// What udev writes into ID_MODEL_ENC: safe ASCII as is, valid UTF-8 sequences as is, the rest escaped.
QByteArray udevEncode(const QByteArray &utf8)
{
    static const QByteArray safe("#+-.:=@_");
    QByteArray out;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        const bool ascii = byte < 0x80;
        const bool plain = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z')
            || (byte >= 'a' && byte <= 'z') || (c != '\0' && safe.contains(c));
        if (!ascii || plain) {
            out += c; // the input is valid UTF-8 (it went through QString), so every multi-byte one is
        } else {
            out += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0');
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), int(size));

    const QString decoded = UdevEscapes::decode(input);
    FUZZ_CHECK(decoded == referenceDecode(input), input, decoded);

    // udev encodes C strings, which hold no NUL.
    const QString text = QString(input).remove(QChar(0));
    const QString encoded = QString::fromUtf8(udevEncode(text.toUtf8()));
    const QString roundTrip = UdevEscapes::decode(encoded);
    FUZZ_CHECK(roundTrip == text, encoded, roundTrip);
    return 0;
}
