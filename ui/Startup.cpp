// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/Startup.h"

#include "ui/SPIEEProm.h"
#include "ui/WindowApplication.h"
#include "ui/WindowFrontEnd.h"
#include "ui/displayd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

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

bool IsJoinedQtOption(std::string_view name)
{
    return std::any_of(std::begin(kQtJoinedOptions), std::end(kQtJoinedOptions),
                       [name](std::string_view prefix) { return name.starts_with(prefix); });
}

void PrintTryHelp(const ProgramInfo& program)
{
    std::fprintf(stderr, "Try '%s --help' for more information.\n", program.name);
}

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

}  // namespace

void CreateForms()
{
    InstallWindowFrontEnd();
    MainForm = new TMainForm;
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
    WindowApplication application(argc, argv);
    CreateForms();
    MainForm->show();
    const int result = application.exec();
    delete DisplayWFM;
    DisplayWFM = nullptr;
    delete MainForm;
    MainForm = nullptr;
    return result;
}
