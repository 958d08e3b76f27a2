// SPDX-License-Identifier: GPL-3.0-or-later
// Every member of the 93Cx6 family in both organisations, with the figures
// their datasheets give, for the suites that run over the whole family.
#pragma once

#include "chip/ChipGeometry.h"

#include <ostream>
#include <string>

struct FamilyCase {
    const char* name;  // for test names
    ChipMember member;
    Organisation organisation;
    int addressBits;  // clocked in
    bool topBitUnused;
    int words;
    int wordBits;
    int imageBytes;

    ChipGeometry Geometry() const { return {member, organisation}; }
    unsigned WordMask() const { return wordBits == 16 ? 0xFFFFu : 0xFFu; }
};

inline const FamilyCase FamilyCases[] = {
    {"C46x16", ChipMember::C46, Organisation::Word16, 6, false, 64, 16, 128},
    {"C46x8", ChipMember::C46, Organisation::Word8, 7, false, 128, 8, 128},
    {"C56x16", ChipMember::C56, Organisation::Word16, 8, true, 128, 16, 256},
    {"C56x8", ChipMember::C56, Organisation::Word8, 9, true, 256, 8, 256},
    {"C66x16", ChipMember::C66, Organisation::Word16, 8, false, 256, 16, 512},
    {"C66x8", ChipMember::C66, Organisation::Word8, 9, false, 512, 8, 512},
    {"C76x16", ChipMember::C76, Organisation::Word16, 10, true, 512, 16, 1024},
    {"C76x8", ChipMember::C76, Organisation::Word8, 11, true, 1024, 8, 1024},
    {"C86x16", ChipMember::C86, Organisation::Word16, 10, false, 1024, 16, 2048},
    {"C86x8", ChipMember::C86, Organisation::Word8, 11, false, 2048, 8, 2048},
};

inline std::string FamilyCaseName(const FamilyCase& c) { return c.name; }
inline void PrintTo(const FamilyCase& c, std::ostream* out) { *out << c.name; }
