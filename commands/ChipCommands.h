// The five chip commands. Each opens the programmer, runs its instructions,
// reports what it found to the installed CommandObserver and closes the
// programmer again.
#pragma once

void ReadChip();
void CompareChip();
void EraseChip();
void ProgramFromImage();
void ProgramAddressPattern();
