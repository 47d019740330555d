// SPDX-License-Identifier: MIT
#pragma once

namespace porvanta {

class netprocess;

// Local mode: reaches the target host and port, retrying until it succeeds,
// and reports through probe.finish(). Runs on the probe's worker thread.
void connectWorker(netprocess& probe);

}  // namespace porvanta
