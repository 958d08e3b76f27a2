// SPDX-License-Identifier: GPL-3.0-or-later
// The two window programs' command line, run as built, with no display and
// no platform chosen: whatever reaches QApplication then fails to start, so
// an answer with exit status 0 or 2 came before it.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Runs each built program as a child process and compares its exit status and both output streams
// with what a given command line should produce. RunProgram prepares the environment, waits for
// the end and returns an Outcome, which the tests then check. Every test is repeated for each
// entry of kPrograms, and most go through a local table of cases, with a trace that names the
// failing one. An Outcome left at its defaults stands for a run that did not finish; its exit code
// of -1 equals none of the expected statuses.
struct Outcome {
    bool crashed = false;
    int exitCode = -1;
    std::string out;
    std::string err;
};

// `settings`: NAME=VALUE pairs added to the environment.
Outcome RunProgram(const char* program, const QStringList& arguments, const QStringList& settings = {})
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Removed so that the display settings of whoever runs the tests do not reach the child.
    for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"})
        environment.remove(name);
    // Applied after the removal, so a case can set one of those variables again. The split is at
    // the first '=': "DISPLAY=:1987" gives DISPLAY and ":1987", and any later '=' stays in the
    // value.
    for (const QString& setting : settings)
        environment.insert(setting.section('=', 0, 0), setting.section('=', 1));
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Outcome outcome;
    // The wait also returns false when the program could not be started. After kill() the second
    // wait lets the process end before its QProcess is destroyed.
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        ADD_FAILURE() << program << " did not end";
        return outcome;
    }
    // The exit code means something only after a normal end, so the crash is recorded separately.
    outcome.crashed = process.exitStatus() == QProcess::CrashExit;
    outcome.exitCode = process.exitCode();
    outcome.out = process.readAllStandardOutput().toStdString();
    outcome.err = process.readAllStandardError().toStdString();
    return outcome;
}

// The name labels the test and is also the text expected in the program's own messages, as in
// "Usage: spi93c46-sim".
struct Program {
    const char* name;
    const char* path;
};

// GoogleTest finds this by its name and parameter type, and prints the name instead of the
// struct's bytes.
void PrintTo(const Program& program, std::ostream* os) { *os << program.name; }

const Program kPrograms[] = {{"spi93c46", SPI93C46_PATH}, {"spi93c46-sim", SPI93C46_SIM_PATH}};

class ProgramArgsTest : public ::testing::TestWithParam<Program> {};

TEST_P(ProgramArgsTest, HelpAndVersionAnswerWithoutADisplay)
{
    const std::string name = GetParam().name;
    struct Case {
        QStringList arguments;
        std::string firstLine;
    };
    const Case cases[] = {
        {{"--help"}, "Usage: " + name + " [Qt options]"},
        {{"--version"}, name + " " + SPI93C46_VERSION},
        // Qt's options, with and without their values, are let through.
        {{"-style", "fusion", "-reverse", "--platform", "xcb", "-stylesheet=a.qss", "--help"},
         "Usage: " + name + " [Qt options]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Outcome outcome = RunProgram(GetParam().path, c.arguments);
        EXPECT_FALSE(outcome.crashed);
        EXPECT_EQ(outcome.exitCode, 0);
        // Only the first line is compared; without a line break find() gives npos and substr()
        // takes the whole text.
        EXPECT_EQ(outcome.out.substr(0, outcome.out.find('\n')), c.firstLine);
        EXPECT_EQ(outcome.err, "");
    }
}

TEST_P(ProgramArgsTest, AnythingElseIsAUsageError)
{
    const std::string name = GetParam().name;
    const std::string tryHelp = "Try '" + name + " --help' for more information.\n";
    struct Case {
        QStringList arguments;
        std::string err;
    };
    // In the last two cases a valid --help or --version comes first, yet the error wins: the rest
    // of the line is checked before any answer is given.
    const Case cases[] = {
        {{"--bogus"}, name + ": unrecognized option '--bogus'\n" + tryHelp},
        {{"--help", "image.bin"}, name + ": unexpected argument 'image.bin'\n" + tryHelp},
        {{"--version", "-style"}, name + ": option '-style' needs a value\n" + tryHelp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        const Outcome outcome = RunProgram(GetParam().path, c.arguments);
        EXPECT_FALSE(outcome.crashed);
        EXPECT_EQ(outcome.exitCode, 2);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, c.err);
    }
}

// Qt itself must see its options: it names the platform it was told to load.
TEST_P(ProgramArgsTest, QtOptionsReachQt)
{
    const Outcome outcome = RunProgram(GetParam().path, {"-style", "fusion", "-platform", "nosuchplatform"});
    // How the program ends is left open here, by a crash or a nonzero status, because only the
    // message matters.
    EXPECT_TRUE(outcome.crashed || outcome.exitCode != 0);
    EXPECT_NE(outcome.err.find("platform plugin \"nosuchplatform\""), std::string::npos) << outcome.err;
    // The program's own usage errors end with a hint naming --help, so its absence shows that the
    // options were not rejected before Qt saw them.
    EXPECT_EQ(outcome.err.find("--help"), std::string::npos) << outcome.err;
}

// No display: one line, the program's name first, and status 1; no abort.
TEST_P(ProgramArgsTest, WithoutADisplayOneLineAndStatus1)
{
    const std::string name = GetParam().name;
    // A display number nobody serves here.
    ASSERT_FALSE(QFile::exists("/tmp/.X11-unix/X1987"));
    struct Case {
        QStringList arguments;
        QStringList settings;
        std::string reason;  // a part of the reason the line gives
    };
    // The first case relies on RunProgram having removed DISPLAY. The next two name the same
    // display, once by the environment and once by Qt's option.
    const Case cases[] = {
        {{}, {"QT_QPA_PLATFORM=xcb"}, "(DISPLAY is not set)"},
        {{}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=:1987"}, ":1987"},
        {{"-display", ":1987"}, {"QT_QPA_PLATFORM=xcb"}, ":1987"},
        {{"-platform", "nosuchplatform"}, {}, "nosuchplatform"},
    };
    const std::string prefix = name + ": cannot open a display: ";
    for (const Case& c : cases) {
        SCOPED_TRACE((c.settings.join(' ') + ' ' + c.arguments.join(' ')).toStdString());
        const Outcome outcome = RunProgram(GetParam().path, c.arguments, c.settings);
        EXPECT_FALSE(outcome.crashed);
        EXPECT_EQ(outcome.exitCode, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err.substr(0, prefix.size()), prefix) << outcome.err;
        // The first line break must be the last character. Empty output would pass this line, as
        // npos equals 0 - 1 in an unsigned size, but the prefix check above fails on it.
        EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << "one line: " << outcome.err;
        EXPECT_NE(outcome.err.find(c.reason), std::string::npos) << outcome.err;
    }
}

// Test names may hold only letters, digits and underscores, so spi93c46-sim becomes spi93c46_sim.
INSTANTIATE_TEST_SUITE_P(Programs, ProgramArgsTest, ::testing::ValuesIn(kPrograms), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name)
        if (c == '-')
            c = '_';
    return name;
});

}  // namespace
