// SPDX-License-Identifier: MIT
#include "platform/process/diagnostic.h"

#include <atomic>
#include <cstddef>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <type_traits>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace porvanta::platform {

// Standard error's terminal's width in columns now, 80 where it does not say.
int terminalWidth();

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

// A line being put together on the stack: nothing allocates, so a signal
// handler may write one.
struct Line {
    char text[lineCapacity];
    std::size_t used = 0;

    // Appends up to `limit` bytes in all, control bytes as "?".
    void append(std::string_view part, std::size_t limit) {
        for (const char byte : part) {
            if (used >= limit) {
                return;
            }
            // A word from the command line may hold a line feed or an
            // escape sequence; the line stays one line of plain text.
            const auto value = static_cast<unsigned char>(byte);
            text[used++] = value < 0x20 || value == 0x7f ? '?' : byte;
        }
    }
    void pad(char byte, std::size_t until) {
        while (used < until && used < lineCapacity) {
            text[used++] = byte;
        }
    }
};

// A live line is on the screen: an interrupt blanks it.
std::atomic<bool> liveShown{false};

// The columns a live line may fill: one less than the terminal's, so that
// the cursor never wraps to the next line.
std::size_t liveColumns() {
    const int width = terminalWidth();
    const std::size_t columns = width > 1 ? static_cast<std::size_t>(width) - 1 : 79;
    return columns < lineCapacity - 2 ? columns : lineCapacity - 2;
}

}  // namespace

void writeDiagnostic(std::initializer_list<std::string_view> parts, bool freshLine) {
    Line line;
    if (freshLine) {
        line.text[line.used++] = '\n';
    }
    // One byte stays free for the line feed.
    line.append(prefix, lineCapacity - 1);
    for (const std::string_view part : parts) {
        line.append(part, lineCapacity - 1);
    }
    line.text[line.used++] = '\n';
    writeAll(2, line.text, line.used);
}

void writeLiveLine(std::initializer_list<std::string_view> parts) {
    const std::size_t columns = liveColumns();
    Line line;
    line.text[line.used++] = '\r';
    line.append(prefix, columns + 1);
    for (const std::string_view part : parts) {
        line.append(part, columns + 1);
    }
    // Blanks over what a longer line before left there. Every byte is one
    // column: control bytes are replaced, and a host is plain ASCII.
    line.pad(' ', columns + 1);
    liveShown.store(true);
    writeAll(2, line.text, line.used);
}

void eraseLiveLine() {
    if (!liveShown.exchange(false)) {
        return;
    }
    const std::size_t columns = liveColumns();
    Line line;
    line.text[line.used++] = '\r';
    line.pad(' ', columns + 1);
    line.text[line.used++] = '\r';
    writeAll(2, line.text, line.used);
}

#ifdef _WIN32

bool standardErrorIsTerminal() { return ::_isatty(2) != 0; }
bool standardOutputIsTerminal() { return ::_isatty(1) != 0; }

namespace {

// Runs on a thread of its own; FALSE hands the event on to the default,
// which ends the process.
BOOL WINAPI eraseOnControl(DWORD event) {
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
        eraseLiveLine();
    }
    return FALSE;
}

}  // namespace

void eraseLiveLineOnInterrupt() { SetConsoleCtrlHandler(eraseOnControl, TRUE); }

int terminalWidth() {
    CONSOLE_SCREEN_BUFFER_INFO screen{};
    if (GetConsoleScreenBufferInfo(GetStdHandle(STD_ERROR_HANDLE), &screen) == 0) {
        return 80;
    }
    const int width = screen.srWindow.Right - screen.srWindow.Left + 1;
    return width > 0 ? width : 80;
}

bool standardStreamsShareAPlace() {
    // A process has one console.
    if (::_isatty(1) != 0 && ::_isatty(2) != 0) {
        return true;
    }
    const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
    const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    if (output == error) {
        return true;
    }
    BY_HANDLE_FILE_INFORMATION outputFile{};
    BY_HANDLE_FILE_INFORMATION errorFile{};
    if (GetFileInformationByHandle(output, &outputFile) != 0 &&
        GetFileInformationByHandle(error, &errorFile) != 0) {
        return outputFile.dwVolumeSerialNumber == errorFile.dwVolumeSerialNumber &&
               outputFile.nFileIndexHigh == errorFile.nFileIndexHigh &&
               outputFile.nFileIndexLow == errorFile.nFileIndexLow;
    }
    // Pipes that say nothing of themselves: two of them are most often one
    // (2>&1), and a line feed too many costs less than two lines run together.
    return GetFileType(output) == FILE_TYPE_PIPE && GetFileType(error) == FILE_TYPE_PIPE;
}

std::string_view systemMessage(int error, char (&buffer)[256]) {
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, static_cast<DWORD>(error), 0, buffer, sizeof buffer,
                                  nullptr);
    // The system's texts end in a full stop and a line end.
    while (length > 0 && (buffer[length - 1] == '\n' || buffer[length - 1] == '\r' ||
                          buffer[length - 1] == ' ' || buffer[length - 1] == '.')) {
        --length;
    }
    if (length == 0) {
        const int written = std::snprintf(buffer, sizeof buffer, "error %d", error);
        return {buffer, written > 0 ? static_cast<std::size_t>(written) : 0};
    }
    return {buffer, length};
}

#else

bool standardErrorIsTerminal() { return ::isatty(2) != 0; }
bool standardOutputIsTerminal() { return ::isatty(1) != 0; }

namespace {

// Taken once (SA_RESETHAND): the signal, raised again, then ends the
// process as it would have, once the handler returns and unblocks it.
void eraseOnSignal(int signal) {
    eraseLiveLine();
    std::raise(signal);
}

}  // namespace

void eraseLiveLineOnInterrupt() {
    struct sigaction erase{};
    erase.sa_handler = eraseOnSignal;
    erase.sa_flags = static_cast<int>(SA_RESETHAND);  // its bit is the sign bit on Linux
    sigemptyset(&erase.sa_mask);
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction before{};
        // A signal ignored by whoever started the program stays ignored.
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler != SIG_IGN) {
            sigaction(signal, &erase, nullptr);
        }
    }
}

int terminalWidth() {
    winsize size{};
    if (::ioctl(2, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return 80;
    }
    return size.ws_col;
}

bool standardStreamsShareAPlace() {
    struct stat output{};
    struct stat error{};
    if (::fstat(1, &output) != 0 || ::fstat(2, &error) != 0) {
        return false;
    }
    return output.st_dev == error.st_dev && output.st_ino == error.st_ino;
}

std::string_view systemMessage(int error, char (&buffer)[256]) {
    // The GNU strerror_r returns its text, which may not be in the buffer;
    // the POSIX one fills the buffer. Either way the text is copied here.
    const auto text = [&](auto result) -> const char* {
        if constexpr (std::is_same_v<decltype(result), int>) {
            return result == 0 ? buffer : "unknown error";
        } else {
            return result;
        }
    }(::strerror_r(error, buffer, sizeof buffer));
    if (text != buffer) {
        std::snprintf(buffer, sizeof buffer, "%s", text);
    }
    return buffer;
}

#endif

void writeStandardOutput(std::string_view text) { writeAll(1, text.data(), text.size()); }

}  // namespace porvanta::platform
