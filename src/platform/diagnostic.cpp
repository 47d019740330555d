// SPDX-License-Identifier: MIT
#include "platform/diagnostic.h"

#include <cstddef>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace porvanta::platform {

namespace {

constexpr std::string_view prefix = "porvanta: ";
// Room for the longest host the program takes (1023 bytes) twice over.
constexpr std::size_t lineCapacity = 3072;

void writeAll(int descriptor, const char* data, std::size_t size) {
    while (size > 0) {
#ifdef _WIN32
        const int written = ::_write(descriptor, data, static_cast<unsigned>(size));
#else
        const ssize_t written = ::write(descriptor, data, size);
#endif
        if (written <= 0) {
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

}  // namespace

void writeDiagnostic(std::initializer_list<std::string_view> parts) {
    char line[lineCapacity];
    std::size_t used = 0;
    const auto append = [&](std::string_view text) {
        // One byte stays free for the line feed.
        const std::size_t room = lineCapacity - 1 - used;
        const std::size_t taken = text.size() < room ? text.size() : room;
        for (std::size_t index = 0; index < taken; ++index) {
            // A word from the command line may hold a line feed or an
            // escape sequence; the line stays one line of plain text.
            const auto byte = static_cast<unsigned char>(text[index]);
            line[used++] = byte < 0x20 || byte == 0x7f ? '?' : text[index];
        }
    };
    append(prefix);
    for (const std::string_view part : parts) {
        append(part);
    }
    line[used++] = '\n';
    writeAll(2, line, used);
}

void writeStandardOutput(std::string_view text) { writeAll(1, text.data(), text.size()); }

}  // namespace porvanta::platform
