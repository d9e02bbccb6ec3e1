// SPDX-License-Identifier: GPL-2.0-or-later
// udev's encoded properties (ID_MODEL_ENC, ID_VENDOR_ENC and the like) decoded back to text.
//
// Promises: every "\x" followed by two hexadecimal digits (either case) stands for the byte they
// name; every other character, a lone backslash included, stands for itself. The bytes are read
// as UTF-8, an invalid sequence becoming U+FFFD, and end at the first NUL, as udev's strings do.
// Left to the caller: trimming, white space and what the text names.
#pragma once

#include <QString>

namespace UdevEscapes {
QString decode(const QString &encoded);
}
