// sigrok's own Microwire and 93xx decoders run on a Value Change Dump, as a
// user would run them on a trace.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

inline bool HaveSigrok() { return std::system("command -v sigrok-cli >/dev/null 2>&1") == 0; }

// The 93xx decoder's annotations, one "eeprom93xx-1: ..." line each, and
// whatever sigrok-cli complained of.
inline std::string SigrokDecode(const std::string& vcdPath)
{
    const std::string command = "sigrok-cli -I vcd -i '" + vcdPath +
                                "' -P microwire:cs=CS:sk=SK:si=DI:so=DO,eeprom93xx:addresssize=6:wordsize=16"
                                " -A eeprom93xx 2>&1";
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
