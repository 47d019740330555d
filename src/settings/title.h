// SPDX-License-Identifier: MIT
// The program's title as the usage text's second line and the dialog's
// group box show it. It is fixed text, not the release: scripts compare the
// usage text byte for byte, so it stays "v1.0" whatever version the
// packages carry (the version lives in the packages, porvanta.exe's version
// resource and the man page). Plain preprocessor text, since the Windows
// resource script includes it too.
#pragma once
#define PORVANTA_TITLE "Porvanta v1.0"
