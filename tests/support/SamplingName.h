// SPDX-License-Identifier: GPL-3.0-or-later
// The sampling mode by its name, for the suites that take it as their
// parameter: GoogleTest would print a scoped enum's raw bytes, and CTest
// takes the printed parameter into the test's name.
#pragma once

#include "sim/Ft245Device.h"

#include <ostream>

inline const char* SamplingName(Ft245Device::Sampling sampling)
{
    switch (sampling) {
    case Ft245Device::Sampling::PerWrittenByte:
        return "PerWrittenByte";
    case Ft245Device::Sampling::Continuous:
        return "Continuous";
    }
    return "?";
}

inline void PrintTo(Ft245Device::Sampling sampling, std::ostream* os) { *os << SamplingName(sampling); }
