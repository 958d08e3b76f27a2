// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/SimState.h"

#include "files/AtomicFile.h"
#include "files/ChipImage.h"

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <vector>

void LoadSimState(const std::string& path, VirtualFt245& programmer)
{
    Chip93C46& chip = programmer.Chip();
    chip.Fill(0xFFFF);
    const auto size = static_cast<std::size_t>(chip.Geometry().ImageBytes());
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> bytes;
    if (!files::ReadUpTo(file, size, bytes) || bytes.size() != size)
        return;
    const std::vector<std::uint16_t> words = files::WordsFromImage(chip.Geometry(), bytes);
    for (std::size_t a = 0; a < words.size(); ++a)
        chip.SetWord(static_cast<int>(a), words[a]);
}

void SaveSimState(const std::string& path, VirtualFt245& programmer)
{
    // Its folder, made as mkdir -p would.
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    const Chip93C46& chip = programmer.Chip();
    SaveFileBytes(path, files::ImageFromWords(chip.Geometry(), chip.Contents()));
}

std::string DefaultSimStatePath()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : ".") + "/.local/state";
    }
    return base + "/spi93c46/sim-93c46.bin";
}
