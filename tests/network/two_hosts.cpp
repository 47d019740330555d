// SPDX-License-Identifier: MIT
#include "two_hosts.h"

#include <unistd.h>

#include <chrono>
#include <regex>
#include <utility>

#include "support/process.h"

namespace porvanta::test {

namespace {
using namespace std::chrono_literals;
// Simulates two networked machines on one Linux host by running ip and nft as child processes, and
// lets a test change and read the packet filter on either side. The constructor runs its commands
// through step(), which leaves the reason for a failure in error_, and ready() takes an empty
// error_ as success. The rule methods prefix their nft command with ip netns exec, work on the
// table and chains the constructor made, and tell failure by their return value, leaving error_
// alone.
constexpr const char* table = "porvanta_probe";
}  // namespace

TwoHosts::TwoHosts() {
    const std::string id = std::to_string(getpid());
    prober_ = "pvprober" + id;
    target_ = "pvtarget" + id;
    if (geteuid() != 0) {
        error_ = "needs root for network namespaces";
        return;
    }
    if (!haveTool("ip") || !haveTool("nft")) {
        error_ = "needs ip (iproute2) and nft (nftables)";
        return;
    }
    // A failure here returns instead of throwing, so the destructor still runs and removes the
    // first namespace if only the second could not be added.
    if (!step({"ip", "netns", "add", prober_}) || !step({"ip", "netns", "add", target_})) {
        error_ = "cannot add a network namespace: " + error_;
        return;
    }
    auto chain = [](const char* name) {
        return std::string("add chain inet ") + table + " " + name + " { type filter hook " + name +
               " priority 0; policy accept; }";
    };
    const bool built =
        step({"ip", "-n", prober_, "link", "add", "v0", "type", "veth", "peer", "name", "v1",
              "netns", target_}) &&
        step({"ip", "-n", prober_, "addr", "add", std::string(proberAddress) + "/30", "dev", "v0"}) &&
        step({"ip", "-n", target_, "addr", "add", std::string(targetAddress) + "/30", "dev", "v1"}) &&
        step({"ip", "-n", prober_, "link", "set", "v0", "up"}) &&
        step({"ip", "-n", target_, "link", "set", "v1", "up"}) &&
        step({"ip", "-n", prober_, "link", "set", "lo", "up"}) &&
        step({"ip", "-n", target_, "link", "set", "lo", "up"}) &&
        step(onProber({"nft", "add", "table", "inet", table})) &&
        step(onProber({"nft", chain("input")})) && step(onProber({"nft", chain("output")})) &&
        step(onTarget({"nft", "add", "table", "inet", table})) &&
        step(onTarget({"nft", chain("input")})) && step(onTarget({"nft", chain("output")}));
    if (!built) {
        error_ = "cannot set up the namespaces: " + error_;
    }
}

TwoHosts::~TwoHosts() {
    // Deleting a namespace takes its veth end with it; a name never added
    // just fails quietly.
    run({"ip", "netns", "del", prober_}, 10s);
    run({"ip", "netns", "del", target_}, 10s);
}

// Needs at least two words in command, because the failure message quotes the first two.
bool TwoHosts::step(const std::vector<std::string>& command) {
    const auto r = run(command, 20s);
    if (r.ended && r.status == 0) return true;
    error_ = command[0] + " " + command[1] + "...: " + r.err;
    return false;
}

std::vector<std::string> TwoHosts::onProber(std::vector<std::string> command) const {
    command.insert(command.begin(), {"ip", "netns", "exec", prober_});
    return command;
}

std::vector<std::string> TwoHosts::onTarget(std::vector<std::string> command) const {
    command.insert(command.begin(), {"ip", "netns", "exec", target_});
    return command;
}

std::vector<std::string> TwoHosts::on(Host host, std::vector<std::string> command) const {
    return host == Host::Prober ? onProber(std::move(command)) : onTarget(std::move(command));
}

bool TwoHosts::addRule(const std::string& rule, Host host, Chain chain) const {
    const char* name = chain == Chain::Input ? " input " : " output ";
    return run(on(host, {"nft", std::string("add rule inet ") + table + name + rule}), 20s).status == 0;
}

// Both commands go to nft as one string, e.g. "flush chain inet porvanta_probe input; add rule
// inet porvanta_probe input counter drop". If nft rejects the rule, the flush is not applied
// either and the old rules stay.
bool TwoHosts::replaceRules(const std::string& rule, Host host, Chain chain) const {
    const std::string name = chain == Chain::Input ? " input" : " output";
    std::string commands = std::string("flush chain inet ") + table + name;
    if (!rule.empty()) commands += std::string("; add rule inet ") + table + name + " " + rule;
    return run(on(host, {"nft", commands}), 20s).status == 0;
}

std::string TwoHosts::networkFile(Host host) const {
    return "/run/netns/" + (host == Host::Prober ? prober_ : target_);
}

// Stops at the first chain that cannot be flushed, so after false the later ones may still hold
// rules.
bool TwoHosts::clearRules() const {
    for (const Host host : {Host::Prober, Host::Target}) {
        for (const char* name : {"input", "output"}) {
            if (run(on(host, {"nft", "flush", "chain", "inet", table, name}), 20s).status != 0) {
                return false;
            }
        }
    }
    return true;
}

// Reads the counters from nft's text listing: rules showing "packets 3" and "packets 2" give 5. A
// rule without a counter adds nothing, and flushing the chain drops its counts along with the
// rules.
long TwoHosts::countedPackets() const {
    const auto r = run(onTarget({"nft", "list", "chain", "inet", table, "input"}), 20s);
    static const std::regex counter("packets ([0-9]+)");
    long total = 0;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), counter);
         it != std::sregex_iterator(); ++it) {
        total += std::stol((*it)[1]);
    }
    return total;
}

}  // namespace porvanta::test
