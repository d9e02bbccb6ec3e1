// SPDX-License-Identifier: GPL-2.0-or-later
// The desktop's choice of light or dark for applications, and a dark palette for Qt's own styles.
//
// Promises:
// - desktopScheme() reads, in this order: GTK_THEME (a ":dark" variant or a theme named "...-dark"
//   asks for dark), then GNOME's settings through GIO where their schema is installed
//   (org.gnome.desktop.interface: color-scheme "prefer-dark" / "prefer-light", else a gtk-theme
//   named "...-dark") on a desktop that keeps its look there (XDG_CURRENT_DESKTOP GNOME, Unity,
//   Budgie, Pantheon, Cinnamon); Default when none says. It never fails: a missing schema or key is Default.
// - darkPalette() is a complete palette (every role, every group) with light text on dark ground
//   and a blue highlight; it keeps the contrast of the light one.
// Left to the caller: whether the platform's own palette already is dark, and applying the palette.
#pragma once

#include <QPalette>

namespace Appearance {

enum class Scheme { Default, Light, Dark };

Scheme desktopScheme();
QPalette darkPalette();

} // namespace Appearance
