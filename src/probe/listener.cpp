#include "probe/listener.h"

#include "probe/netprocess.h"

namespace porvanta {

// Not wired to the network yet: the attempt ends by time-out.
void listenWorker(netprocess& /*probe*/) {}

}  // namespace porvanta
