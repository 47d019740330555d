#include "probe/connector.h"

#include "probe/netprocess.h"

namespace porvanta {

// Not wired to the network yet: the attempt ends by time-out.
void connectWorker(netprocess& /*probe*/) {}

}  // namespace porvanta
