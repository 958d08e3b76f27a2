// SPDX-License-Identifier: GPL-3.0-or-later
// sigrok's own Microwire and 93xx decoders run on a Value Change Dump, as a
// user would run them on a trace.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

inline bool HaveSigrok() { return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0; }

// What the command printed, standard error included.
inline std::string SigrokRun(const std::string& command)
{
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        std::array<char, 4096> chunk;
        std::size_t n;
        while ((n = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0)
            out.append(chunk.data(), n);
        ::pclose(pipe);
    }
    return out;
}

// The 93xx decoder's annotations, one "eeprom93xx-1: ..." line each, and
// whatever sigrok-cli complained of; by default for a 93C46 with 16-bit words.
inline std::string SigrokDecode(const std::string& vcdPath, int addressBits = 6, int wordBits = 16)
{
    return SigrokRun(
        "sigrok-cli -I vcd -i '" + vcdPath +
        "' -P microwire:cs=CS:sk=SK:si=DI:so=DO,eeprom93xx:addresssize=" + std::to_string(addressBits) +
        ":wordsize=" + std::to_string(wordBits) + " -A eeprom93xx 2>&1");
}

// The Microwire decoder's own annotations: "microwire-1: Start bit", then an
// "SI bit: b" and "SO bit: b" line for each clock, "Busy" and the like.
inline std::string SigrokMicrowire(const std::string& vcdPath)
{
    return SigrokRun("sigrok-cli -I vcd -i '" + vcdPath +
                     "' -P microwire:cs=CS:sk=SK:si=DI:so=DO -A microwire 2>&1");
}
