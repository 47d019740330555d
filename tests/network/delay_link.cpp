// SPDX-License-Identifier: MIT
// A link with a fixed one-way delay between two network namespaces, in user
// space, for a kernel without netem: a TUN device in each, and every packet
// read from one written into the other once the delay has passed.
// Usage: delay_link NETNS_FILE_A DEVICE_A NETNS_FILE_B DEVICE_B MILLISECONDS
// It makes both devices (each in its namespace: a TUN device stays where it
// was made), writes "ready" on standard output, and relays until killed.
#include <fcntl.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

int openTun(const char* namespaceFile, const char* name) {
    const int space = open(namespaceFile, O_RDONLY | O_CLOEXEC);
    if (space < 0 || setns(space, CLONE_NEWNET) != 0) {
        std::perror(namespaceFile);
        return -1;
    }
    close(space);
    const int tun = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (tun < 0) {
        std::perror("/dev/net/tun");
        return -1;
    }
    ifreq request{};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(request.ifr_name, name, IFNAMSIZ - 1);
    if (ioctl(tun, TUNSETIFF, &request) != 0) {
        std::perror("TUNSETIFF");
        return -1;
    }
    return tun;
}

struct Packet {
    Clock::time_point due;
    std::vector<char> bytes;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: %s NETNS_A DEVICE_A NETNS_B DEVICE_B MILLISECONDS\n", argv[0]);
        return 2;
    }
    const int ends[2] = {openTun(argv[1], argv[2]), openTun(argv[3], argv[4])};
    if (ends[0] < 0 || ends[1] < 0) return 1;
    const auto delay = std::chrono::milliseconds(std::atoi(argv[5]));
    std::puts("ready");
    std::fflush(stdout);
    // One queue per direction; with one delay for all, each is in due order.
    std::deque<Packet> towards[2];
    for (;;) {
        auto now = Clock::now();
        for (int to = 0; to < 2; ++to) {
            while (!towards[to].empty() && towards[to].front().due <= now) {
                const auto& bytes = towards[to].front().bytes;
                // A write that fails is a packet lost, as on any link.
                [[maybe_unused]] const ssize_t written = write(ends[to], bytes.data(), bytes.size());
                towards[to].pop_front();
            }
        }
        int wait = -1;
        for (const auto& queue : towards) {
            if (queue.empty()) continue;
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(queue.front().due - now).count();
            const int ms = left > 0 ? static_cast<int>(left) : 0;
            wait = wait < 0 ? ms : std::min(wait, ms);
        }
        pollfd waiting[2] = {{ends[0], POLLIN, 0}, {ends[1], POLLIN, 0}};
        if (poll(waiting, 2, wait) <= 0) continue;
        now = Clock::now();
        for (int from = 0; from < 2; ++from) {
            if ((waiting[from].revents & POLLIN) == 0) continue;
            std::vector<char> bytes(65536);
            const ssize_t n = read(ends[from], bytes.data(), bytes.size());
            if (n <= 0) continue;
            bytes.resize(static_cast<std::size_t>(n));
            towards[1 - from].push_back({now + delay, std::move(bytes)});
        }
    }
}
