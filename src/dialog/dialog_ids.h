// SPDX-License-Identifier: MIT
#pragma once

namespace porvanta::dialog {

// Control ids of the test dialog's template; every backend binds its
// controls to these so the logic can name them without knowing the toolkit.
inline constexpr int idTest = 1000;
inline constexpr int idClose = 2;  // the dialog's cancel command
inline constexpr int idTcp = 1003;
inline constexpr int idUdp = 1004;
inline constexpr int idServices = 1005;
inline constexpr int idPort = 1006;
inline constexpr int idHost = 1007;
inline constexpr int idTimeout = 1008;
inline constexpr int idRemote = 1009;
inline constexpr int idStatic = -1;  // labels and the group box

// The result a dialog ends with when it is cancelled (Close, Escape, close box).
inline constexpr int resultCancel = 2;

}  // namespace porvanta::dialog
