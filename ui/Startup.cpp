// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Startup.h"

#include "platform/process/OutOfMemory.h"
#include "ui/ProgramIcon.h"
#include "ui/SPIEEProm.h"
#include "ui/WindowApplication.h"
#include "ui/WindowFrontEnd.h"
#include "ui/displayd.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The options every QApplication takes, as Qt documents them. Qt reads them
// with one dash or two.
constexpr std::string_view kQtOptionsWithValue[] = {
    "platform",        "platformpluginpath", "platformtheme", "plugin",
    "qwindowgeometry", "qwindowicon",        "qwindowtitle",  "session",
    "display",         "geometry",           "style",         "stylesheet"};
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount"};
// Options Qt takes only as "-name=value".
constexpr std::string_view kQtJoinedOptions[] = {"style=", "stylesheet=", "qmljsdebugger="};

enum class Request { Run, Help, Version, UsageError };

template <std::size_t N> bool Contains(const std::string_view (&names)[N], std::string_view name)
{
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// The '=' is part of each prefix: "style=fusion" matches "style=", while a bare "style" is left to
// kQtOptionsWithValue and its separate value.
bool IsJoinedQtOption(std::string_view name)
{
    return std::any_of(std::begin(kQtJoinedOptions), std::end(kQtJoinedOptions),
                       [name](std::string_view prefix) { return name.starts_with(prefix); });
}

void PrintTryHelp(const ProgramInfo& program)
{
    std::fprintf(stderr, "Try '%s --help' for more information.\n", program.name);
}

// Sorts the arguments into a Request and leaves argv as it is, for Qt to read again itself. The
// whole line is checked before an answer is given, so "--help foo" is a usage error and prints no
// help.
Request ParseArguments(const ProgramInfo& program, int argc, char** argv)
{
    bool help = false;
    bool version = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help") {
            help = true;
            continue;
        }
        if (arg == "--version") {
            version = true;
            continue;
        }
        std::string_view name = arg;
        // "-platform" and "--platform" both become "platform". An argument with no dash gets an
        // empty name, which matches no table below, and ends as unexpected.
        if (name.starts_with("--"))
            name.remove_prefix(2);
        else if (name.starts_with("-"))
            name.remove_prefix(1);
        else
            name = {};
        if (Contains(kQtOptionsWithValue, name)) {
            if (i + 1 == argc) {
                std::fprintf(stderr, "%s: option '%s' needs a value\n", program.name, argv[i]);
                PrintTryHelp(program);
                return Request::UsageError;
            }
            // Steps over the value without looking at it: in "-platform --help" the second word is
            // the platform's value and asks for no help.
            ++i;
            continue;
        }
        if (!name.empty() && (Contains(kQtFlags, name) || IsJoinedQtOption(name)))
            continue;
        if (arg.starts_with("-"))
            std::fprintf(stderr, "%s: unrecognized option '%s'\n", program.name, argv[i]);
        else
            std::fprintf(stderr, "%s: unexpected argument '%s'\n", program.name, argv[i]);
        PrintTryHelp(program);
        return Request::UsageError;
    }
    // With both given, in either order, help wins.
    if (help)
        return Request::Help;
    return version ? Request::Version : Request::Run;
}

void PrintHelp(const ProgramInfo& program)
{
    std::printf("Usage: %s [Qt options]\n"
                "Reads, compares, erases and programs a 93C46 serial EEPROM in a window,\n"
                "on %s.\n"
                "\n"
                "  --help     show this help and exit\n"
                "  --version  show the version and exit\n"
                "\n"
                "Qt's own options (-platform, -display, -style, -geometry, -reverse and\n"
                "the others Qt documents) are passed on to Qt.\n",
                program.name, program.drives);
}

void PrintVersion(const ProgramInfo& program)
{
    std::printf("%s %s\n"
                "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
                "This is free software: you are free to change and redistribute it.\n"
                "There is NO WARRANTY, to the extent permitted by law.\n",
                program.name, SPI93C46_VERSION);
}

// What Qt says while it connects to the display is held back until it is
// known whether the connection came up. If it did, the messages go out as Qt
// would have written them; if not, one line of ours takes the place of Qt's
// page of advice and its abort.
struct HeldMessage {
    QtMsgType type;
    // Copies, because QMessageLogContext holds bare pointers that need not outlive the handler's
    // call.
    std::string category;
    std::string file;
    std::string function;
    int line;
    QString text;
};

// A Qt message handler has no parameter for the caller's own data, so the name and the messages
// pass through these globals. RunStartup sets the name before it installs HoldStartMessage.
const char* startingProgram = "";
std::vector<HeldMessage> heldMessages;

// The platform's first complaint, on one line, as the reason.
std::string NoDisplayReason(const QString& fatal)
{
    QString reason = heldMessages.empty() ? fatal : heldMessages.front().text;
    // Trimming matters to the tests below, which look at the very end: a trailing blank would hide
    // "connect to display". The six characters chopped are two blanks, "in" and two quotes.
    reason = reason.section(QLatin1Char('\n'), 0, 0).trimmed();
    // Qt names the plugin folder it searched, empty unless one was given.
    if (reason.endsWith(QLatin1String(" in \"\"")))
        reason.chop(6);
    // An unset DISPLAY and an empty one both get the hint.
    if (reason.endsWith(QLatin1String("connect to display")) && qEnvironmentVariableIsEmpty("DISPLAY"))
        reason += QLatin1String(" (DISPLAY is not set)");
    return reason.toStdString();
}

// Takes Qt's messages while the application is constructed. Ordinary ones are queued and the call
// returns; a fatal one ends the process here, before Qt can abort.
void HoldStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type != QtFatalMsg) {
        // A std::string must not be built from a null pointer, so a null field is held as "";
        // ReleaseStartMessages turns it back into null.
        heldMessages.push_back({type, context.category != nullptr ? context.category : "",
                                context.file != nullptr ? context.file : "",
                                context.function != nullptr ? context.function : "", context.line, text});
        return;
    }
    std::fprintf(stderr, "%s: cannot open a display: %s\n", startingProgram, NoDisplayReason(text).c_str());
    // std::_Exit need not flush stdio's buffers, so text still waiting in them could be lost.
    std::fflush(nullptr);
    // Qt is half made: nothing of it is to be torn down.
    std::_Exit(NoDisplayStatus);
}

void ReleaseStartMessages(QtMessageHandler handler)
{
    // Replays in order of arrival. The list must not grow during the loop, so RunStartup takes
    // HoldStartMessage out first.
    for (const HeldMessage& m : heldMessages) {
        const QMessageLogContext context(m.file.empty() ? nullptr : m.file.c_str(), m.line,
                                         m.function.empty() ? nullptr : m.function.c_str(),
                                         m.category.empty() ? nullptr : m.category.c_str());
        handler(m.type, context, m.text);
    }
    heldMessages.clear();
}

}  // namespace

void CreateForms()
{
    InstallWindowFrontEnd();
    // One font for the windows, their menus and every dialog, and one icon.
    QApplication::setFont(LayoutFont());
    QApplication::setWindowIcon(ProgramIcon());
    // The desktop entry whose icon and name go with the windows.
    QGuiApplication::setDesktopFileName(QStringLiteral("spi93c46"));
    MainForm = new TMainForm;
    // PaintBox1's painter and ScrollBar1Change go through the global DisplayWFM, still null while
    // the constructor runs, so nothing in there may trigger them.
    DisplayWFM = new TDisplayWFM;
}

int RunStartup(const ProgramInfo& program, int argc, char** argv)
{
    switch (ParseArguments(program, argc, argv)) {
    case Request::Help:
        PrintHelp(program);
        return 0;
    case Request::Version:
        PrintVersion(program);
        return 0;
    case Request::UsageError:
        return 2;
    case Request::Run:
        break;
    }
    startingProgram = program.name;
    // In place just around the constructor, so a fatal message later in the run is not reported as
    // a display that cannot be opened.
    const QtMessageHandler qtHandler = qInstallMessageHandler(HoldStartMessage);
    WindowApplication application(argc, argv);
    qInstallMessageHandler(qtHandler);
    ReleaseStartMessages(qtHandler);
    CreateForms();
    MainForm->show();
    const int result = application.exec();
    // Widgets must go before the QApplication, which is destroyed when this function returns. Both
    // windows were made without a parent that would delete them.
    delete DisplayWFM;
    DisplayWFM = nullptr;
    delete MainForm;
    MainForm = nullptr;
    return result;
}

int RunWindowProgram(const ProgramInfo& program, int argc, char** argv,
                     std::unique_ptr<FtBackend> (*makeBackend)())
{
    return RunExitingOnOutOfMemory(program.name, [&] {
        const std::unique_ptr<FtBackend> backend = makeBackend();
        SetFtBackend(backend.get());
        const int result = RunStartup(program, argc, argv);
        // SetFtBackend was given a bare pointer, so it is withdrawn before the unique_ptr destroys
        // the backend at the end of this lambda.
        SetFtBackend(nullptr);
        return result;
    });
}
