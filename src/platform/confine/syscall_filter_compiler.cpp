// SPDX-License-Identifier: MIT
// A build tool, run on the build machine: turns the allow-list of
// syscall_filter_rules.h into the BPF programs of one target architecture
// with the build machine's libseccomp, which can write a filter for any
// architecture it knows. The console program embeds the result and loads
// it itself, so it neither links libseccomp nor builds the filter at run
// time, and a cross build needs no libseccomp of its target.
//
//   syscall_filter_compiler ARCH header FILE   the C++ header the program embeds
//   syscall_filter_compiler ARCH text          the same programs as text, for the test
//                                              that compares them with the embedded ones
// ARCH: x86_64, aarch64, arm (32-bit EABI) or riscv64, as libseccomp names them.
#include <seccomp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/confine/syscall_filter_rules.h"

namespace {

using namespace porvanta::platform::filter_rules;

struct Instruction {
    std::uint16_t code;
    std::uint8_t jt;
    std::uint8_t jf;
    std::uint32_t k;
};
static_assert(sizeof(Instruction) == 8, "struct sock_filter's layout");

scmp_compare toLibseccomp(Compare compare) {
    switch (compare) {
    case Compare::Equal:
        return SCMP_CMP_EQ;
    case Compare::NotEqual:
        return SCMP_CMP_NE;
    case Compare::MaskedEqual:
        return SCMP_CMP_MASKED_EQ;
    }
    return SCMP_CMP_EQ;
}

// libseccomp's comparisons take (mask, value) for a masked one and
// (value, unused) for the others.
scmp_arg_cmp condition(const ArgumentTest& test) {
    if (test.compare == Compare::MaskedEqual) {
        return {test.index, SCMP_CMP_MASKED_EQ, test.mask, test.value};
    }
    return {test.index, toLibseccomp(test.compare), test.value, 0};
}

bool fail(const char* what, const char* detail, int error = 0) {
    std::fprintf(stderr, "syscall_filter_compiler: %s %s%s%s\n", what, detail, error ? ": " : "",
                 error ? std::strerror(-error) : "");
    return false;
}

bool compile(std::uint32_t arch, unsigned scope, std::vector<Instruction>& program) {
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_TRAP);
    if (filter == nullptr) {
        return fail("cannot start a filter", "");
    }
    bool made = false;
    do {
        // The target's architecture alone, whatever the build machine's.
        if (seccomp_arch_remove(filter, SCMP_ARCH_NATIVE) != 0 || seccomp_arch_add(filter, arch) != 0) {
            fail("architecture not known to libseccomp", "");
            break;
        }
        // A call of another ABI (32-bit calls on a 64-bit kernel, x32)
        // traps as well, instead of killing the thread without a word. A
        // tracer that skips a call (strace's fault injection) turns its
        // number into -1, and the kernel runs the filter again on that: it
        // does nothing, and is allowed.
        // The calls in a binary tree, not a list: the kernel runs the
        // program for every call number once when it is loaded (to learn
        // which calls are always allowed), and for each call after that.
        if (seccomp_attr_set(filter, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_TRAP) != 0 ||
            seccomp_attr_set(filter, SCMP_FLTATR_CTL_OPTIMIZE, 2) != 0 ||
            seccomp_attr_set(filter, SCMP_FLTATR_API_TSKIP, 1) != 0 ||
            seccomp_rule_add(filter, SCMP_ACT_ALLOW, -1, 0) != 0) {
            fail("cannot set the filter's attributes", "");
            break;
        }
        bool added = true;
        for (const Rule& rule : rules) {
            if ((rule.scopes & scope) == 0 ||
                seccomp_syscall_resolve_name_arch(arch, rule.call) < 0) {
                continue;  // not on this side, or not on this architecture
            }
            // libseccomp takes the build machine's number and translates it
            // by name; a call this machine lacks has a pseudo number that
            // translates as well.
            const int number = seccomp_syscall_resolve_name(rule.call);
            const std::uint32_t action = rule.outcome == Outcome::Allow
                                             ? SCMP_ACT_ALLOW
                                             : SCMP_ACT_ERRNO(static_cast<std::uint16_t>(rule.error));
            scmp_arg_cmp conditions[3];
            for (unsigned index = 0; index < rule.testCount; ++index) {
                conditions[index] = condition(rule.tests[index]);
            }
            const int error =
                seccomp_rule_add_array(filter, action, number, rule.testCount, conditions);
            if (error != 0) {
                added = fail("cannot add the rule for", rule.call, error);
                break;
            }
        }
        if (!added) {
            break;
        }
        std::FILE* out = std::tmpfile();
        if (out == nullptr || seccomp_export_bpf(filter, fileno(out)) != 0) {
            fail("cannot export the program", "");
            if (out != nullptr) std::fclose(out);
            break;
        }
        std::rewind(out);
        Instruction instruction{};
        program.clear();
        while (std::fread(&instruction, sizeof instruction, 1, out) == 1) {
            program.push_back(instruction);
        }
        std::fclose(out);
        made = !program.empty();
    } while (false);
    seccomp_release(filter);
    return made;
}

// Number to name for the trap's report: the listed calls first.
std::map<int, const char*> namesOf(std::uint32_t arch) {
    std::map<int, const char*> names;
    const auto add = [&](const char* name) {
        const int number = seccomp_syscall_resolve_name_arch(arch, name);
        if (number >= 0) names.emplace(number, name);
    };
    for (const Rule& rule : rules) add(rule.call);
    for (const char* name : namedWhenRefused) add(name);
    return names;
}

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%x", value);
    return text;
}

std::string instructionText(const Instruction& instruction) {
    return "{" + hex(instruction.code) + ", " + std::to_string(instruction.jt) + ", " +
           std::to_string(instruction.jf) + ", " + hex(instruction.k) + "}";
}

std::string header(const char* archName, std::uint32_t arch,
                   const std::vector<Instruction> (&programs)[scopeCount]) {
    std::string text = "// Made by the build from src/platform/confine/syscall_filter_rules.h for " +
                       std::string(archName) +
                       " (syscall_filter_compiler, with libseccomp). Not to be edited.\n"
                       "#pragma once\n\n#include <cstddef>\n#include <cstdint>\n\n"
                       "#include \"platform/confine/syscall_filter_linux.h\"\n\n"
                       "namespace porvanta::platform::compiled_filter {\n\n"
                       "using Instruction = FilterInstruction;\n"
                       "struct CallName {\n    int number;\n    const char* name;\n};\n\n";
    text += "inline constexpr std::uint32_t architecture = " + hex(arch) + "u;\n";
    text += "inline constexpr std::uint32_t ownProcess = " + hex(ownProcess) + "u;\n";
    std::size_t longest = 0;
    for (unsigned scope = 0; scope < scopeCount; ++scope) {
        text += "inline constexpr Instruction " + std::string(scopeNames[scope]) + "[] = {\n";
        for (const Instruction& instruction : programs[scope]) {
            text += "    " + instructionText(instruction) + ",\n";
        }
        text += "};\n";
        longest = std::max(longest, programs[scope].size());
    }
    text += "// By side and protocol: local stream, local datagram, remote stream, remote datagram.\n";
    text += "inline constexpr const Instruction* programs[] = {";
    for (unsigned scope = 0; scope < scopeCount; ++scope) {
        text += std::string(scope ? ", " : "") + scopeNames[scope];
    }
    text += "};\ninline constexpr std::size_t lengths[] = {";
    for (unsigned scope = 0; scope < scopeCount; ++scope) {
        text += std::string(scope ? ", " : "") + std::to_string(programs[scope].size());
    }
    text += "};\ninline constexpr std::size_t longest = " + std::to_string(longest) + ";\n";
    text += "inline constexpr CallName names[] = {\n";
    for (const auto& [number, name] : namesOf(arch)) {
        text += "    {" + std::to_string(number) + ", \"" + name + "\"},\n";
    }
    text += "};\n\n}  // namespace porvanta::platform::compiled_filter\n";
    return text;
}

// One line per fact, in the order the test writes the embedded ones.
std::string plainText(std::uint32_t arch, const std::vector<Instruction> (&programs)[scopeCount]) {
    std::string text = "architecture " + hex(arch) + "\n";
    for (unsigned scope = 0; scope < scopeCount; ++scope) {
        text += std::string(scopeNames[scope]) + " " + std::to_string(programs[scope].size()) + "\n";
        for (const Instruction& instruction : programs[scope]) {
            text += instructionText(instruction) + "\n";
        }
    }
    for (const auto& [number, name] : namesOf(arch)) {
        text += "name " + std::to_string(number) + " " + name + "\n";
    }
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3 || (std::strcmp(argv[2], "header") == 0 && argc < 4)) {
        std::fputs("usage: syscall_filter_compiler ARCH header FILE | ARCH text\n", stderr);
        return 2;
    }
    const std::uint32_t arch = seccomp_arch_resolve_name(argv[1]);
    if (arch == 0) {
        fail("unknown architecture", argv[1]);
        return 1;
    }
    std::vector<Instruction> programs[scopeCount];
    for (unsigned scope = 0; scope < scopeCount; ++scope) {
        if (!compile(arch, 1u << scope, programs[scope])) {
            return 1;
        }
    }
    if (std::strcmp(argv[2], "text") == 0) {
        std::fputs(plainText(arch, programs).c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    const std::string text = header(argv[1], arch, programs);
    // Written whole, then renamed: a failed run leaves no half header behind.
    const std::string part = std::string(argv[3]) + ".part";
    std::FILE* file = std::fopen(part.c_str(), "w");
    if (file == nullptr || std::fputs(text.c_str(), file) < 0 || std::fclose(file) != 0 ||
        std::rename(part.c_str(), argv[3]) != 0) {
        fail("cannot write", argv[3]);
        return 1;
    }
    return 0;
}
