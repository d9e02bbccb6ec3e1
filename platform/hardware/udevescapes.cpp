// SPDX-License-Identifier: GPL-2.0-or-later
// Decoding of udev's "\xHH" escapes, the form in which udev stores names with unsafe characters.
#include "udevescapes.h"

#include <QByteArray>

namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

QString UdevEscapes::decode(const QString &encoded)
{
    const QByteArray in = encoded.toUtf8();
    QByteArray out;
    out.reserve(in.size());
    for (int i = 0; i < in.size(); ++i) {
        // Exactly two digits: a number parser would also take a sign or white space, and turn
        // "\x-1" into 0xFF or "\x 0" into a NUL that ends the name.
        if (in.at(i) == '\\' && i + 3 < in.size() && in.at(i + 1) == 'x') {
            const int high = hexDigit(in.at(i + 2));
            const int low = hexDigit(in.at(i + 3));
            if (high >= 0 && low >= 0) {
                out.append(char(high * 16 + low));
                i += 3;
                continue;
            }
        }
        out.append(in.at(i));
    }
    // udev's values are C strings: a NUL, written or encoded, ends the text (and a name on the bus
    // may not hold one).
    return QString::fromUtf8(out.constData(), int(qstrnlen(out.constData(), uint(out.size()))));
}
