// The five chip commands. Each opens the programmer, runs its instructions,
// logs what it found and closes the programmer again.
#pragma once

void ReadChip();
void CompareChip();
void EraseChip();
void ProgramFromImage();
void ProgramAddressPattern();
