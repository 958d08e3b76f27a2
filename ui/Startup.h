// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up shared by both programs; they differ only in the driver backend
// that main installs first.
#pragma once

#include "platform/d2xx/FtBackend.h"

#include <memory>

// With a QApplication made: creates MainForm, then the hidden DisplayWFM.
// Shows nothing and opens no device.
void CreateForms();

// Who is starting: the name printed by --help and --version, and what the
// program drives, for the usage text.
struct ProgramInfo {
    const char* name;
    const char* drives;
};

// The exit status when no display can be opened; the one line on stderr
// says "PROGRAM: cannot open a display: REASON".
inline constexpr int NoDisplayStatus = 1;

// Answers --help and --version, or refuses any argument that is neither of
// them nor one of Qt's own options, before a QApplication exists, so that
// all three work without a display. Otherwise makes the application (a
// WindowApplication: out of memory in the loop ends the program), creates
// the windows, shows the main window and runs the message loop until the
// main window is closed. Returns the exit code: 2 for a usage error. Where
// no display can be opened, ends the program with NoDisplayStatus.
int RunStartup(const ProgramInfo& program, int argc, char** argv);

// A window program's whole main: out of memory anywhere is its one exit,
// the backend that `makeBackend` makes takes the FT_* calls, and RunStartup
// runs.
int RunWindowProgram(const ProgramInfo& program, int argc, char** argv,
                     std::unique_ptr<FtBackend> (*makeBackend)());
