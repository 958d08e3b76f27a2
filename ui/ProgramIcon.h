// SPDX-License-Identifier: GPL-3.0-or-later
// The program's icon for its windows and dialogs.
#pragma once

#include <QIcon>

// The icon theme's "spi93c46" where the desktop has it installed, else the
// same drawing built into the program.
QIcon ProgramIcon();
