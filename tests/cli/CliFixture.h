// SPDX-License-Identifier: GPL-3.0-or-later
// The command line run in-process for the tests: its streams, a state file
// and image files in a folder of their own, and a log of the driver calls.
#pragma once

#include "cli/Cli.h"
#include "commands/WordImage.h"
#include "files/ChipImage.h"
#include "sim/SimState.h"
#include "platform/d2xx/ForwardingBackend.h"
#include "tests/support/TestHelpers.h"

#include <QStringList>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// Every call with its arguments and written bytes, forwarded to `inner`.
class CallLog : public ForwardingBackend {
public:
    // Each override makes the inner call while building the arguments of Log, so an entry is added
    // only once the driver call has returned, with its status at the end.
    explicit CallLog(FtBackend& inner) : ForwardingBackend(inner) {}
    std::vector<std::string> calls;

    FT_STATUS ListDevices(void* a1, void* a2, std::uint32_t flags) override
    {
        // With FT_LIST_BY_INDEX the pointer itself carries the index. Otherwise it is an address
        // that may differ from run to run, so 0 is logged to keep entries comparable.
        const std::uintptr_t index = (flags & FT_LIST_BY_INDEX) ? reinterpret_cast<std::uintptr_t>(a1) : 0;
        return Log("ListDevices " + std::to_string(index) + " " + std::to_string(flags),
                   inner_.ListDevices(a1, a2, flags));
    }
    FT_STATUS OpenEx(void* a1, std::uint32_t flags, FT_HANDLE* h) override
    {
        // a1 is read as a NUL-terminated string, so the flags must choose an opening by text, such
        // as a serial number or a description.
        return Log("OpenEx " + std::string(static_cast<const char*>(a1)) + " " + std::to_string(flags),
                   inner_.OpenEx(a1, flags, h));
    }
    FT_STATUS Close(FT_HANDLE h) override { return Log("Close", inner_.Close(h)); }
    FT_STATUS ResetDevice(FT_HANDLE h) override { return Log("ResetDevice", inner_.ResetDevice(h)); }
    FT_STATUS SetBaudRate(FT_HANDLE h, std::uint32_t b) override
    {
        return Log("SetBaudRate " + std::to_string(b), inner_.SetBaudRate(h, b));
    }
    FT_STATUS GetQueueStatus(FT_HANDLE h, std::uint32_t* n) override
    {
        return Log("GetQueueStatus", inner_.GetQueueStatus(h, n));
    }
    FT_STATUS Write(FT_HANDLE h, void* buffer, std::uint32_t n, std::uint32_t* done) override
    {
        const auto* b = static_cast<const std::uint8_t*>(buffer);
        // The bytes go in raw, zeros included, so the entry's length depends on n and not on the
        // first zero.
        return Log("Write " + std::string(b, b + n), inner_.Write(h, buffer, n, done));
    }
    FT_STATUS Read(FT_HANDLE h, void* buffer, std::uint32_t n, std::uint32_t* done) override
    {
        // The length is the one asked for; neither the count delivered nor the data is logged.
        return Log("Read " + std::to_string(n), inner_.Read(h, buffer, n, done));
    }
    FT_STATUS SetLatencyTimer(FT_HANDLE h, std::uint8_t ms) override
    {
        return Log("SetLatencyTimer " + std::to_string(ms), inner_.SetLatencyTimer(h, ms));
    }
    FT_STATUS SetBitMode(FT_HANDLE h, std::uint8_t mask, std::uint8_t mode) override
    {
        // Both values are logged in decimal: mask 0x07 with mode 1 and status 0 gives "SetBitMode
        // 7 1 -> 0".
        return Log("SetBitMode " + std::to_string(mask) + " " + std::to_string(mode),
                   inner_.SetBitMode(h, mask, mode));
    }
    FT_STATUS GetBitMode(FT_HANDLE h, std::uint8_t* pins) override
    {
        return Log("GetBitMode", inner_.GetBitMode(h, pins));
    }
    FT_STATUS SetUSBParameters(FT_HANDLE h, std::uint32_t in, std::uint32_t out) override
    {
        return Log("SetUSBParameters " + std::to_string(in) + " " + std::to_string(out),
                   inner_.SetUSBParameters(h, in, out));
    }

private:
    FT_STATUS Log(std::string call, FT_STATUS status)
    {
        calls.push_back(std::move(call) + " -> " + std::to_string(status));
        return status;
    }
};

// A whole image of `size` bytes, no two neighbours alike.
inline Bytes PatternBytes(std::size_t size = ImageFileSize)
{
    Bytes bytes(size);
    // Each byte is 7 above the last, modulo 256: 0x30, 0x37, 0x3E, and at index 30 48 + 210 = 258
    // wraps to 0x02. As 7 is odd, values repeat only after 256 bytes.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(0x30 + 7 * i);
    return bytes;
}

// Replaces what the file held. The folder must exist already, and the temporary stream closes the
// file before the function returns.
inline void WriteFile(const fs::path& path, const Bytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that is missing gives an empty vector, just as an empty file does.
inline Bytes ReadFile(const fs::path& path)
{
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

// Every test gets a folder named after the process, so test processes running side by side keep
// apart; TearDown removes it before the next test in the same process makes it again.
class Cli : public ProgramStateTest {
protected:
    void SetUp() override
    {
        ProgramStateTest::SetUp();
        dir = fs::temp_directory_path() / ("spi93c46-cli-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        // Only the path is set here; neither the file nor its "state" folder exists until
        // something writes it.
        state = (dir / "state" / "chip.bin").string();
    }
    void TearDown() override
    {
        fs::remove_all(dir);
        ProgramStateTest::TearDown();
    }
    // Runs the command line with `backend` as the USB programmer.
    CliRun Run(const QStringList& arguments, FtBackend* backend = nullptr, const std::string& input = {})
    {
        std::istringstream in(input);
        std::ostringstream out, err;
        CliStreams streams{in, out, err, false, false, {}};
        // The deleter does nothing, so the caller keeps ownership of the backend and can inspect
        // it after the run; without one the pointer is null. State paths come from StateOf, which
        // keeps them inside the test's folder.
        const CliEnvironment environment{
            [backend] { return std::shared_ptr<FtBackend>(backend, [](FtBackend*) {}); },
            [this](const ChipGeometry& chip) { return StateOf(chip); }, stopSignal};
        const int status = RunCli(arguments, streams, environment);
        return {status, out.str(), err.str()};
    }
    QString Path(const char* name) const { return QString::fromStdString((dir / name).string()); }

    // The default state of each chip; the 93C46 with 16-bit words's is `state`.
    std::string StateOf(const ChipGeometry& chip) const
    {
        if (chip.member == ChipMember::C46 && chip.organisation == Organisation::Word16)
            return state;
        // The word width is part of the name, so one chip in two organisations has two files, the
        // 8-bit one ending in "-x8.bin".
        return (dir / "state" / (std::string(chip.Name()) + "-x" + std::to_string(chip.WordBits()) + ".bin"))
            .string();
    }
    // The image a state file holds, without the line that names its chip.
    Bytes StateImage(const ChipGeometry& chip = {}) const
    {
        const Bytes bytes = ReadFile(StateOf(chip));
        // Only the first newline ends the chip's line; later bytes of 0x0A belong to the image. A
        // missing file or one with no newline gives an empty image.
        const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{'\n'});
        return end == bytes.end() ? Bytes{} : Bytes(end + 1, bytes.end());
    }
    void WriteState(const Bytes& image, const ChipGeometry& chip = {}) const
    {
        // WriteFile makes no folders, and this may be the first write below "state".
        fs::create_directories(fs::path(StateOf(chip)).parent_path());
        WriteFile(StateOf(chip), SimStateBytes(chip, files::WordsFromImage(chip, image)));
    }

    fs::path dir;
    // StateOf reads this at each call, so a test that changes it moves the default chip's file for
    // later runs and helpers.
    std::string state;
    // Empty unless a test sets it, which must happen before Run hands it over.
    std::function<int()> stopSignal;  // the signal that stops Run, asked at each step
};
