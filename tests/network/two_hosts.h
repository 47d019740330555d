// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <vector>

namespace porvanta::test {

// Two network namespaces joined by a veth pair: a prober at proberAddress
// and a target at targetAddress, each with an nftables input and output
// chain that start out accepting everything. The names carry this process's pid,
// so test programs running side by side never meet.
class TwoHosts {
public:
    static constexpr const char* proberAddress = "10.199.0.1";
    static constexpr const char* targetAddress = "10.199.0.2";

    TwoHosts();
    ~TwoHosts();  // deletes both namespaces, whatever state they are in
    TwoHosts(const TwoHosts&) = delete;
    TwoHosts& operator=(const TwoHosts&) = delete;

    // False (with the reason) when this machine cannot make them: not root,
    // or no network namespaces.
    bool ready() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    std::vector<std::string> onProber(std::vector<std::string> command) const;
    std::vector<std::string> onTarget(std::vector<std::string> command) const;

    enum class Host { Prober, Target };
    enum class Chain { Input, Output };

    // A rule for one host's chain, e.g. "tcp dport 5000 counter drop"; by
    // default the target's input chain.
    bool addRule(const std::string& rule, Host host = Host::Target,
                 Chain chain = Chain::Input) const;
    // Flushes one host's chain and adds the rule (none when empty) in one
    // transaction, so that no packet slips through in between.
    bool replaceRules(const std::string& rule, Host host = Host::Target,
                      Chain chain = Chain::Input) const;
    // Flushes every chain of both hosts.
    bool clearRules() const;
    // The file that names the host's network namespace, for setns().
    std::string networkFile(Host host) const;
    // The packets counted by the rules of the target's input chain, summed.
    long countedPackets() const;

private:
    bool step(const std::vector<std::string>& command);
    std::vector<std::string> on(Host host, std::vector<std::string> command) const;

    std::string prober_;
    std::string target_;
    std::string error_;
};

}  // namespace porvanta::test
