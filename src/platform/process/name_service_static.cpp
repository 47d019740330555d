// SPDX-License-Identifier: MIT
// A program with the C library linked in must never load the system's name
// service modules: they are built against the system's own shared C library,
// a second copy of which cannot live in this process. glibc would load them
// for whatever nsswitch.conf names (mdns4_minimal, ldap, resolve...), so the
// host lookups are pinned to the two services compiled into the static
// library itself: /etc/hosts, then DNS as resolv.conf says. A local stub
// resolver such as resolved's 127.0.0.53 is still reached through DNS.
#include <nss.h>

#include "platform/process/name_service.h"

namespace porvanta::platform {

bool prepareNameServices() {
    // Once, before any lookup: the setting is process-wide and not meant to
    // change while another thread resolves. The first call comes from the
    // one worker that resolves, and a function-local static is initialised
    // once even if two threads get here together.
    static const bool pinned = __nss_configure_lookup("hosts", "files dns") == 0;
    return pinned;
}

}  // namespace porvanta::platform
