// SPDX-License-Identifier: MIT
#include "app/console_output.h"

#include <atomic>
#include <cstring>

#include "app/confinement.h"
#include "platform/process/diagnostic.h"
#include "probe/result_code.h"

namespace porvanta::console_output {

namespace {

std::atomic<bool> errorTerminal{false};
std::atomic<bool> outputTerminal{false};
std::atomic<bool> onePlace{false};
// The result text left a line open where standard error writes too.
std::atomic<bool> lineOpen{false};

}  // namespace

void learnStreams() {
    errorTerminal.store(platform::standardErrorIsTerminal());
    outputTerminal.store(platform::standardOutputIsTerminal());
    onePlace.store(platform::standardStreamsShareAPlace());
    if (errorTerminal.load()) {
        platform::eraseLiveLineOnInterrupt();
    }
}

void drawLive(std::string_view text) {
    if (errorTerminal.load()) {
        platform::writeLiveLine({text});
    }
}

void eraseLive() { platform::eraseLiveLine(); }

bool errorIsTerminal() { return errorTerminal.load(); }
bool outputIsTerminal() { return outputTerminal.load(); }

bool writeResult(int code) {
    if (!claimResultLine()) {
        return false;
    }
    // In one write, past stdio: the bytes printf("%s") and fflush would
    // write, without stdio's buffer or its formatting code in memory.
    const char* text = resultText(code);
    const std::size_t length = std::strlen(text);
    lineOpen.store(onePlace.load() && length > 0 && text[length - 1] != '\n');
    platform::writeStandardOutput(text);
    resultLineWritten();
    return true;
}

void writeCause(std::string_view text) {
    platform::writeDiagnostic({text}, lineOpen.exchange(false));
}

}  // namespace porvanta::console_output
