// SPDX-License-Identifier: MIT
#include "dialog/service_table.h"

#include <array>

namespace porvanta::dialog {

namespace {

// Labels are shown as they are, three blanks and all; "wol" really is a UDP
// port even though its label says "upd".
constexpr std::array<Service, 25> services{{
    {"ftp   21/tcp", 21},
    {"http   80/tcp", 80},
    {"https   443/tcp", 443},
    {"ipp   631/tcp", 631},
    {"irc   194/tcp", 194},
    {"itunes   3689/tcp", 3689},
    {"kerberos   88/tcp", 88},
    {"ldap   389/tcp", 389},
    {"nameserver   42/tcp", 42},
    {"nfsd   2049/udp", -2049},
    {"nntp   119/tcp", 119},
    {"ntp   123/udp", -123},
    {"openvpn   1194/tcp", 1194},
    {"pop3   110/tcp", 110},
    {"pptp   1723/tcp", 1723},
    {"radmin   4899/tcp", 4899},
    {"rdp   3389/tcp", 3389},
    {"sip   5060/tcp", 5060},
    {"smb   445/tcp", 445},
    {"smtp   25/tcp", 25},
    {"snmp   161/udp", -161},
    {"ssh   22/tcp", 22},
    {"telnet   23/tcp", 23},
    {"time   37/tcp", 37},
    {"wol   1761/upd", -1761},
}};

}  // namespace

std::span<const Service> serviceTable() { return services; }

}  // namespace porvanta::dialog
