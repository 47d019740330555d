// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "settings/option.h"
#include "settings/parse.h"
#include "support/plain_text.h"

namespace porvanta {
namespace {

// Runs parse on a copy of the arguments (it lower-cases them in place).
int parseLine(std::vector<std::string> args) {
    option::reset();
    args.insert(args.begin(), "porvanta");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return parse(static_cast<int>(args.size()), argv.data());
}

struct LineCase {
    std::vector<std::string> args;
    int verdict;
    std::string host;
    int protocol;
    int port;
    int timeout;
    int remote;
    int dialog;
};

// Names the case in test lists as plain text.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << "[";
    for (const auto& a : c.args) {
        *os << " '";
        test::writePlain(a, *os);
        *os << "'";
    }
    *os << " ]";
}

class ParseTest : public testing::TestWithParam<LineCase> {};

TEST_P(ParseTest, SettingsAndVerdict) {
    const auto& c = GetParam();
    EXPECT_EQ(parseLine(c.args), c.verdict);
    EXPECT_EQ(std::string(option::getHost()), c.host);
    EXPECT_EQ(option::getProtocol(), c.protocol);
    EXPECT_EQ(option::getPort(), c.port);
    EXPECT_EQ(option::getTimeout(), c.timeout);
    EXPECT_EQ(option::getRemote(), c.remote);
    EXPECT_EQ(option::getDialog(), c.dialog);
}

constexpr int U = parseUsable;
constexpr int R = parseRefused;

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseTest,
    testing::Values(
        //        args                                  verdict host       proto port   timeout remote dialog
        LineCase{{}, R, "", -1, 0, 60, 0, 0},
        LineCase{{"-i"}, U, "", -1, 0, 60, 0, 1},
        // The time-out check stops the walk at once, even with -i seen.
        LineCase{{"-i", "-t0"}, R, "", -1, 0, 0, 0, 1},
        LineCase{{"-i", "-t0", "host"}, R, "", -1, 0, 0, 0, 1},
        LineCase{{"h", "tcp", "1", "-t"}, R, "h", 0, 1, 0, 0, 0},
        LineCase{{"h", "tcp", "1", "-tabc"}, R, "h", 0, 1, 0, 0, 0},
        LineCase{{"h", "tcp", "1", "-t-5"}, R, "h", 0, 1, -5, 0, 0},
        LineCase{{"h", "tcp", "1", "-t", "30"}, R, "h", 0, 1, 0, 0, 0},
        LineCase{{"FileServer", "TCP", "80", "-T30"}, U, "fileserver", 0, 80, 30, 0, 0},
        // A protocol word always eats the next argument, here "-r", and a
        // port word that is no port refuses the line.
        LineCase{{"tcp", "-r", "80"}, R, "80", 0, 0, 60, 0, 0},
        LineCase{{"a", "b", "tcp", "80"}, U, "b", 0, 80, 60, 0, 0},
        LineCase{{"-r", "udp", "5000"}, U, "", 1, 5000, 60, 1, 0},
        LineCase{{"h", "tcp", "65535"}, U, "h", 0, 65535, 60, 0, 0},
        LineCase{{"h", "tcp", "65536"}, R, "h", 0, 65536, 60, 0, 0},
        LineCase{{"h", "tcp", "-1"}, R, "h", 0, -1, 60, 0, 0},
        LineCase{{"h", "tcp", "99999999999"}, R, "h", 0, 2147483647, 60, 0, 0},
        LineCase{{"h", "tcp", "1", "-t99999999999"}, U, "h", 0, 1, 2147483647, 0, 0},
        LineCase{{"h", "tcp", "80", "udp", "53"}, U, "h", 1, 53, 60, 0, 0},
        LineCase{{"h"}, R, "h", -1, 0, 60, 0, 0},
        LineCase{{"tcp", "80"}, R, "", 0, 80, 60, 0, 0},
        // Words starting with '-' that are no switch are hosts; "" empties it.
        LineCase{{"-x", "udp", "7"}, U, "-x", 1, 7, 60, 0, 0},
        LineCase{{"h", "", "udp", "7"}, R, "", 1, 7, 60, 0, 0},
        // A protocol word with no port after it refuses the line...
        LineCase{{"h", "tcp"}, R, "h", 0, 0, 60, 0, 0},
        LineCase{{"h", "udp", "9", "tcp"}, R, "h", 0, 9, 60, 0, 0},
        // ...unless the dialog is asked for, where the user can finish it.
        LineCase{{"-i", "udp"}, U, "", 1, 0, 60, 0, 1},
        LineCase{{"-i", "-r", "udp", "5000", "-t20"}, U, "", 1, 5000, 20, 1, 1},
        // Bytes from 0x80 up are negative where char is signed (x86) and
        // large where it is not (arm64); either way they are no letters,
        // blanks, signs or digits. 0xC1-0xDA are A-Z with the top bit set,
        // 0xAD a '-' and 0xB0-0xB9 the digits.
        LineCase{{"\xC1\xDA" "b\x80\xFF" "C", "tcp", "80"}, U, "\xC1\xDA" "b\x80\xFF" "c", 0, 80, 60, 0, 0},
        LineCase{{"\xADT5", "\xD4\xC3\xD0", "tcp", "8"}, U, "\xD4\xC3\xD0", 0, 8, 60, 0, 0},
        LineCase{{"h", "udp", "\xB8\xB0"}, R, "h", 1, 0, 60, 0, 0},
        LineCase{{"h", "udp", "53", "-t\xA0\xB9"}, R, "h", 1, 53, 0, 0, 0}));

// Apart from the table above: one table of this size is as much as the
// Windows cross-compiler builds in one function.
INSTANTIATE_TEST_SUITE_P(
    PortWords, ParseTest,
    testing::Values(
        // Port words: digits alone, from 1 to 65535; anything else would
        // probe port 0 or a port nobody wrote until the time-out.
        LineCase{{"h", "tcp", "0"}, R, "h", 0, 0, 60, 0, 0},
        LineCase{{"h", "tcp", "x"}, R, "h", 0, 0, 60, 0, 0},
        LineCase{{"h", "tcp", "https"}, R, "h", 0, 0, 60, 0, 0},
        LineCase{{"h", "tcp", "8443x"}, R, "h", 0, 8443, 60, 0, 0},
        LineCase{{"h", "tcp", "+80"}, R, "h", 0, 80, 60, 0, 0},
        LineCase{{"h", "tcp", " 80"}, R, "h", 0, 80, 60, 0, 0},
        LineCase{{"h", "tcp", ""}, R, "h", 0, 0, 60, 0, 0},
        LineCase{{"h", "tcp", "080"}, U, "h", 0, 80, 60, 0, 0},
        LineCase{{"web", "tcp", "-t3"}, R, "web", 0, 0, 60, 0, 0},
        LineCase{{"-r", "tcp", "-t3"}, R, "", 0, 0, 60, 1, 0},
        // -t takes digits alone too; a refused one stops the walk.
        LineCase{{"h", "tcp", "80", "-t5s"}, R, "h", 0, 80, 5, 0, 0},
        LineCase{{"h", "tcp", "80", "-t+5"}, R, "h", 0, 80, 5, 0, 0},
        LineCase{{"-t5s", "h", "tcp", "80"}, R, "", -1, 0, 5, 0, 0}));

TEST(Parse, LowerCasesExaminedArgumentsInPlaceButNotThePort) {
    option::reset();
    std::string program = "porvanta", host = "HoSt\xC3\x89", proto = "UDP", port = "53ABC",
                time = "-T9";
    char* argv[] = {program.data(), host.data(), proto.data(), port.data(), time.data(), nullptr};
    // Refused for its port word, after the walk has lower-cased what it
    // examined.
    ASSERT_EQ(parse(5, argv), parseRefused);
    EXPECT_STREQ(argv[1], "host\xC3\x89");  // bytes above 0x7f are left alone
    EXPECT_STREQ(argv[2], "udp");
    EXPECT_STREQ(argv[3], "53ABC");  // the skipped port argument is not examined
    EXPECT_STREQ(argv[4], "-t9");
    EXPECT_STREQ(option::getHost(), "host\xC3\x89");
    EXPECT_EQ(option::getPort(), 53);
}

TEST(Parse, OverlongHostIsRefusedAndNeverOverflowsTheBuffer) {
    const std::string longest(option::hostMaxLength, 'a');
    const std::string tooLong(option::hostMaxLength + 1, 'b');

    EXPECT_EQ(parseLine({longest, "tcp", "80"}), parseUsable);
    EXPECT_EQ(std::string(option::getHost()), longest);

    EXPECT_EQ(parseLine({tooLong, "tcp", "80"}), parseRefused);
    EXPECT_EQ(std::strlen(option::getHost()), option::hostMaxLength);

    // A later, proper host replaces the overlong one.
    EXPECT_EQ(parseLine({tooLong, "h", "tcp", "80"}), parseUsable);
    EXPECT_STREQ(option::getHost(), "h");

    // The dialog takes the cut text and lets the user mend it.
    EXPECT_EQ(parseLine({"-i", tooLong}), parseUsable);
    EXPECT_EQ(std::strlen(option::getHost()), option::hostMaxLength);
}

// Each host replaces the one before it whole, whatever their lengths: no
// tail of a longer one is left behind a shorter one.
TEST(Option, EachHostReplacesTheLastWhole) {
    const std::string longest(option::hostMaxLength, 'x');
    const std::string tooLong(option::hostMaxLength + 100, 'y');
    const struct {
        const char* what;
        const char* set;
        std::string read;
    } steps[] = {
        {"a long name", "a-long-host-name", "a-long-host-name"},
        {"a shorter one", "ab", "ab"},
        {"the longest", longest.c_str(), longest},
        {"after the longest", "cd", "cd"},
        {"one too long, cut", tooLong.c_str(), tooLong.substr(0, option::hostMaxLength)},
        {"after a cut one", "e", "e"},
        {"none", nullptr, ""},
    };
    for (const auto& step : steps) {
        option::setHost(step.set);
        EXPECT_EQ(std::string(option::getHost()), step.read) << step.what;
    }
}

}  // namespace
}  // namespace porvanta
