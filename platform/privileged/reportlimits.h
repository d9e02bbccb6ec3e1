// SPDX-License-Identifier: GPL-2.0-or-later
// How large a smartctl report may be, wherever one is read: the helper and the command line.
//
// A real report is far below this (the largest bundled one is under 100 KiB). The limit keeps a
// runaway or hostile output from filling memory, and two outputs of this size still fit, with
// room to spare, in one reply on the system bus (whose messages may not exceed 32 MiB).
#pragma once

namespace ReportLimits {
inline constexpr long long maxReportBytes = 8LL * 1024 * 1024;
}
