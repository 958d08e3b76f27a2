// SPDX-License-Identifier: GPL-3.0-or-later
// The device link, the connection and the bus's instructions against a
// driver whose every answer comes from the fuzz input: statuses (those above
// 17 included), listed strings of any 64 bytes, handles, queue counts past
// InBuffer's size, read and write counts above what was asked, and samples.
//
// An answer byte of zero is always the honest one. The honest driver echoes
// every byte written in bit-bang mode through a 93C46 model, one sample per
// byte, and has all of a write's samples queued by the next poll. While every
// answer so far was honest, each instruction must do exactly what it says.
//
// Input layout: the answers in the order the calls ask for them, and before
// each instruction one byte that picks it (plus its address and data).
#include "FuzzInput.h"

#include "bus/BitBang.h"
#include "bus/BusWaitError.h"
#include "bus/ReadWord.h"
#include "bus/WaitClock.h"
#include "bus/WriteSide.h"
#include "link/D2XXUnit.h"
#include "link/Programmer.h"
#include "platform/d2xx/FtBackend.h"
#include "platform/toolkit/Dialogs.h"
#include "sim/Chip93C46.h"
#include "ui/PinCapture.h"
#include "ui/WindowFrontEnd.h"

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

constexpr std::uint8_t CaptureCanary = 0xA5;
constexpr int MaxInstructions = 16;
// Far above what any sequence of MaxInstructions needs with waits that end.
constexpr std::size_t MaxDriverCalls = 20000;

char HandleTarget;
const FT_HANDLE HonestHandle = &HandleTarget;

// Counts that lie in the interesting places: around InBuffer's size and the
// 32-bit limits.
constexpr std::array<std::uint32_t, 8> EdgeCounts = {
    0, 1, InBufferSize - 1, InBufferSize, InBufferSize + 1, 2 * InBufferSize, 0x80000000u, 0xFFFFFFFFu};

class FuzzBackend : public FtBackend {
public:
    explicit FuzzBackend(FuzzInput& in) : in_(in), chip_(Chip93C46::Timing{100us, 200us})
    {
        for (int a = 0; a < Chip93C46::kWords; ++a)
            chip_.SetWord(a, static_cast<std::uint16_t>(0x5A5A ^ (a * 0x0301)));
    }

    bool honest = true;
    int dialogs = 0;
    std::uint8_t lastModeAsked = 0xFF;
    std::size_t inBufferTouched = 0;  // how far this backend wrote into InBuffer
    Chip93C46& Chip() { return chip_; }

    FT_STATUS ListDevices(void* arg1, void* arg2, std::uint32_t flags) override
    {
        const FT_STATUS status = Status();
        if (flags & FT_LIST_NUMBER_ONLY) {
            FUZZ_CHECK(arg1 != nullptr);
            const std::uint8_t how = in_.Byte();
            std::uint32_t count = 1;
            if (how != 0) {
                honest = false;
                count = how == 1 ? in_.U32() : how - 2u;
            }
            std::memcpy(arg1, &count, sizeof count);
            return status;
        }
        FUZZ_CHECK(flags & FT_LIST_BY_INDEX);
        FUZZ_CHECK(arg2 == DeviceNameBuffer);
        const std::uint8_t how = in_.Byte();
        std::uint8_t text[FT_LIST_STRING_ROOM] = {};
        std::size_t length = 0;
        if (how == 0) {
            const std::string honestText =
                (flags & FT_OPEN_BY_DESCRIPTION) ? std::string("USB <-> Serial") : std::string("FT000001");
            std::memcpy(text, honestText.c_str(), honestText.size() + 1);
            length = honestText.size() + 1;
        } else {
            // Any bytes, up to the whole 64 and without a terminator.
            honest = false;
            length = in_.Byte() % (FT_LIST_STRING_ROOM + 1);
            in_.Take(text, length);
        }
        std::memcpy(arg2, text, length);
        return status;
    }

    FT_STATUS OpenEx(void* arg1, std::uint32_t flags, FT_HANDLE* handle) override
    {
        FUZZ_CHECK(flags == FT_OPEN_BY_DESCRIPTION);
        FUZZ_CHECK(arg1 == DeviceNameBuffer);
        FUZZ_CHECK(std::memchr(arg1, 0, DeviceNameBufferSize) != nullptr);
        const FT_STATUS status = Status();
        const std::uint8_t how = in_.Byte();
        if (how != 0)
            honest = false;
        *handle = how == 0   ? HonestHandle
                  : how == 1 ? nullptr
                             : reinterpret_cast<FT_HANDLE>(std::uintptr_t{how});
        return status;
    }

    FT_STATUS Close(FT_HANDLE) override { return Status(); }
    FT_STATUS ResetDevice(FT_HANDLE) override { return Status(); }
    FT_STATUS SetBaudRate(FT_HANDLE, std::uint32_t) override { return Status(); }
    FT_STATUS SetLatencyTimer(FT_HANDLE, std::uint8_t) override { return Status(); }
    FT_STATUS SetUSBParameters(FT_HANDLE, std::uint32_t, std::uint32_t) override { return Status(); }

    FT_STATUS SetBitMode(FT_HANDLE, std::uint8_t mask, std::uint8_t mode) override
    {
        FUZZ_CHECK(mask == DirectionMask);
        lastModeAsked = mode;
        const FT_STATUS status = Status();
        if (status == FT_OK)
            bitBang_ = mode == BitBangMode;
        return status;
    }

    FT_STATUS GetQueueStatus(FT_HANDLE, std::uint32_t* rxBytes) override
    {
        const FT_STATUS status = Status();
        const std::uint8_t how = in_.Byte();
        std::uint32_t count = static_cast<std::uint32_t>(queue_.size());
        if (how != 0) {
            honest = false;
            if (how == 1)
                count = in_.U32();
            else if (how == 2)
                count = EdgeCounts[in_.Byte() % EdgeCounts.size()];
            else
                count += how - 3u;  // a little more than is there
        }
        *rxBytes = count;
        return status;
    }

    FT_STATUS Write(FT_HANDLE, void* buffer, std::uint32_t bytesToWrite, std::uint32_t* bytesWritten) override
    {
        FUZZ_CHECK(buffer == OutBuffer);
        FUZZ_CHECK(bytesToWrite <= OutBufferSize);
        const FT_STATUS status = Status();
        const std::uint8_t how = in_.Byte();
        std::uint32_t reported = bytesToWrite;
        if (how != 0) {
            honest = false;
            reported = how == 1 ? in_.U32() : in_.U32() % (bytesToWrite + 1u);
        }
        if (status == FT_OK && bitBang_) {
            const auto* bytes = static_cast<const std::uint8_t*>(buffer);
            for (std::uint32_t i = 0; i < bytesToWrite; ++i) {
                now_ += 1us;
                const bool dataOut = chip_.Clock(bytes[i], now_);
                pins_ = bytes[i];
                queue_.push_back(Sample(dataOut));
            }
        }
        *bytesWritten = reported;
        return status;
    }

    FT_STATUS Read(FT_HANDLE, void* buffer, std::uint32_t bytesToRead, std::uint32_t* bytesReturned) override
    {
        // The link asks for at most what InBuffer holds, and only into it.
        FUZZ_CHECK(buffer == InBuffer);
        FUZZ_CHECK(bytesToRead <= InBufferSize);
        const FT_STATUS status = Status();
        auto* to = static_cast<std::uint8_t*>(buffer);
        std::size_t moved = 0;
        const std::uint8_t how = in_.Byte();
        if (how != 0)
            honest = false;
        switch (how) {
        case 0:  // the queued samples
        case 1:  // the same with DO flipped where a 64-bit mask says
        {
            const std::uint64_t flips = how == 1 ? in_.U64() : 0;
            moved = std::min<std::size_t>(bytesToRead, queue_.size());
            for (std::size_t i = 0; i < moved; ++i)
                to[i] = static_cast<std::uint8_t>(queue_[i] ^ (((flips >> (i % 64)) & 1) ? pins::DO : 0));
            queue_.erase(queue_.begin(), queue_.begin() + static_cast<std::ptrdiff_t>(moved));
            break;
        }
        case 2:  // samples taken from the input
            moved = in_.Take(to, std::min<std::size_t>(bytesToRead, in_.U16()));
            break;
        default:  // nothing moved at all
            break;
        }
        FUZZ_CHECK(moved <= bytesToRead);
        inBufferTouched = std::max(inBufferTouched, moved);

        std::uint32_t reported = static_cast<std::uint32_t>(moved);
        switch (const std::uint8_t countHow = in_.Byte()) {
        case 0:
            break;
        case 1:
            reported = in_.U32();
            break;
        case 2:
            reported = bytesToRead;
            break;
        case 3:
            reported = bytesToRead + 1;
            break;  // wraps at the top: 0
        case 4:
            reported = EdgeCounts[in_.Byte() % EdgeCounts.size()];
            break;
        default:
            reported += countHow;
            break;
        }
        if (reported != moved)
            honest = false;
        *bytesReturned = reported;
        return status;
    }

    FT_STATUS GetBitMode(FT_HANDLE, std::uint8_t* pinsOut) override
    {
        const FT_STATUS status = Status();
        const std::uint8_t how = in_.Byte();
        if (how == 0) {
            *pinsOut = Sample(chip_.DataOut(now_));
        } else {
            honest = false;
            if (how != 1)  // 1: left as the caller set it
                *pinsOut = in_.Byte();
        }
        return status;
    }

private:
    // Every call costs time on the bus and on the device's side.
    FT_STATUS Status()
    {
        FUZZ_CHECK(++calls_ < MaxDriverCalls);
        now_ += 50us;
        const std::uint8_t b = in_.Byte();
        if (b < 0xE0)
            return FT_OK;
        honest = false;
        return b - 0xDFu;  // 1 to 32
    }

    std::uint8_t Sample(bool dataOut) const
    {
        return static_cast<std::uint8_t>((pins_ & ~pins::DO) | (dataOut ? pins::DO : 0));
    }

    FuzzInput& in_;
    Chip93C46 chip_;
    SimTime now_{};
    std::uint8_t pins_ = 0;
    bool bitBang_ = false;
    std::vector<std::uint8_t> queue_;
    std::size_t calls_ = 0;
};

FuzzBackend* active = nullptr;

// Each look at the clock moves it on by 25 ms, so the 1 s sample wait gives
// up after 40 empty polls and the 200 ms ready wait after 8 readings.
std::chrono::nanoseconds fastNow{};
std::chrono::nanoseconds FastClock() { return fastNow += 25ms; }

// FUZZ_TRACE=1 in the environment lists each instruction run, to follow an input.
template <typename... Args> void Trace(const char* format, Args... args)
{
    static const bool on = std::getenv("FUZZ_TRACE") != nullptr;
    if (on)
        std::fprintf(stderr, format, args...);
}

bool CaptureTailIntact()
{
    for (std::size_t i = CaptureLength; i < PinCaptureSize; ++i)
        if (PinCapture[i] != CaptureCanary)
            return false;
    return true;
}

void ResetLink(std::size_t inBufferTouched)
{
    DeviceOpen = false;
    DeviceHandle = nullptr;
    RxQueueCount = 0;
    DeviceCount = 0;
    BaudRate = 0;
    OutCount = 0;
    std::memset(DeviceNameBuffer, 0, sizeof DeviceNameBuffer);
    std::memset(InBuffer, 0, inBufferTouched);
    std::memset(PinCapture, 0, CaptureLength);
    std::memset(PinCapture + CaptureLength, CaptureCanary, PinCaptureSize - CaptureLength);
}

// Runs one instruction picked by the input; false ends the run.
bool RunInstruction(FuzzInput& in, FuzzBackend& backend)
{
    Chip93C46& chip = backend.Chip();
    const std::uint8_t pick = in.Byte();
    const std::uint8_t address = in.Byte();
    const bool enabledBefore = chip.WriteEnabled();
    bool bitModeUsed = true;
    try {
        switch (pick % 9) {
        case 0: {
            const WordRead read = ReadWord(address);
            Trace("  read 0x%04X%s\n", read.value, read.ok ? "" : " (failed)");
            if (backend.honest) {
                FUZZ_CHECK(read.ok);
                FUZZ_CHECK(read.value == chip.Word(address & 0x3F));
            }
            break;
        }
        case 1: {
            const std::uint16_t data = in.U16();
            WriteWord(address, data);
            if (backend.honest && enabledBefore)
                FUZZ_CHECK(chip.Word(address & 0x3F) == data);
            break;
        }
        case 2:
            SendEWEN();
            if (backend.honest)
                FUZZ_CHECK(chip.WriteEnabled());
            break;
        case 3:
            SendERAL();
            if (backend.honest && enabledBefore)
                for (int a = 0; a < Chip93C46::kWords; ++a)
                    FUZZ_CHECK(chip.Word(a) == 0xFFFF);
            break;
        case 4:
            SendEWDS();
            if (backend.honest)
                FUZZ_CHECK(!chip.WriteEnabled());
            break;
        case 5:
            // As the instructions run it: the pins move only in bit-bang mode.
            RunReadyWait();
            break;
        case 6:
            bitModeUsed = false;
            ConfigureProgrammer();
            break;
        case 7:
            bitModeUsed = false;
            FlushProgrammer();
            PumpMessages();
            break;
        default:
            bitModeUsed = false;
            CloseProgrammer();
            FUZZ_CHECK(!DeviceOpen);
            if (!OpenProgrammer())
                return false;
            FUZZ_CHECK(DeviceOpen);
            break;
        }
    } catch (const BusWaitError& error) {
        // A wait gives up only on a device that did not answer as it should.
        FUZZ_CHECK(!backend.honest);
        Trace("  gave up: %s\n", error.what());
    }
    Trace("instruction %d at 0x%02X, answers %s\n", pick % 9, address,
          backend.honest ? "honest" : "not honest");
    // Bit-bang is asked off again whether the instruction ended or gave up.
    if (bitModeUsed)
        FUZZ_CHECK(backend.lastModeAsked == NormalMode);
    FUZZ_CHECK(CaptureTailIntact());
    FUZZ_CHECK(OutCount <= OutBufferSize);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool installed = [] {
        // The viewer's capture, as the window stores it.
        InstallWindowFrontEnd();
        SetDialogHook([](const std::string&) {
            if (active != nullptr)
                ++active->dialogs;
        });
        SetWaitClock(FastClock);
        return true;
    }();
    (void)installed;
    static std::size_t inBufferTouched = InBufferSize;  // clear it all the first time

    ResetLink(inBufferTouched);
    FuzzInput in(data, size);
    FuzzBackend backend(in);
    active = &backend;
    FtBackend* previous = SetFtBackend(&backend);

    if (OpenProgrammer()) {
        FUZZ_CHECK(DeviceOpen);
        ConfigureProgrammer();
        for (int i = 0; i < MaxInstructions && in.Left() > 0; ++i)
            if (!RunInstruction(in, backend))
                break;
    } else {
        FUZZ_CHECK(!DeviceOpen);
    }
    CloseProgrammer();
    FUZZ_CHECK(!DeviceOpen);
    // An honest driver never makes the program show an error.
    if (backend.honest)
        FUZZ_CHECK(backend.dialogs == 0);

    SetFtBackend(previous);
    active = nullptr;
    inBufferTouched = backend.inBufferTouched;
    return 0;
}
