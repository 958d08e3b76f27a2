// SPDX-License-Identifier: GPL-3.0-or-later
// The five chip commands. Each opens the programmer, runs its instructions,
// reports what it found to the installed CommandObserver and closes the
// programmer again.
#pragma once

#include <functional>

void ReadChip();
void CompareChip();
void EraseChip();
void ProgramFromImage();
void ProgramAddressPattern();

// How the commands open the programmer: OpenProgrammer unless a front end
// installs another way (the command line's choice of device). Returns the
// previous one; an empty one restores OpenProgrammer.
using ProgrammerOpener = std::function<bool()>;
ProgrammerOpener SetProgrammerOpener(ProgrammerOpener opener);
