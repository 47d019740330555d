// SPDX-License-Identifier: MIT
#pragma once

namespace porvanta {

class netprocess;

// Remote mode: takes the port, answers exactly one probe and reports through
// probe.finish(). Runs on the probe's worker thread.
void listenWorker(netprocess& probe);

}  // namespace porvanta
