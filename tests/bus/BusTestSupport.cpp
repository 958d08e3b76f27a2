// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/bus/BusTestSupport.h"

#include "link/D2XXUnit.h"

#include <algorithm>
#include <cstring>

FT_STATUS BusBackend::GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes)
{
    if (clock)
        clock->now += tick;
    if (onPoll)
        onPoll();
    if (!pollFailures.empty()) {
        auto failure = pollFailures.front();
        pollFailures.pop_front();
        if (failure) {
            calls.push_back({"GetQueueStatus", {}, {}});
            *rxBytes = failure->first;
            return failure->second;
        }
    }
    return RecordingBackend::GetQueueStatus(handle, rxBytes);
}

FT_STATUS BusBackend::GetBitMode(FT_HANDLE handle, std::uint8_t* pins)
{
    if (clock)
        clock->now += tick;
    FT_STATUS status = RecordingBackend::GetBitMode(handle, pins);
    if (!pinStatuses.empty()) {
        FT_STATUS reported = pinStatuses.front();
        pinStatuses.pop_front();
        if (status == FT_OK)
            return reported;
    }
    return status;
}

void BusTest::SetUp()
{
    ResetProgramState();
    DeviceHandle = backend.handleValue;
    backend.open = true;
    backend.clock = &clock;
}

std::vector<std::string> CallTrace(const RecordingBackend& backend)
{
    std::vector<std::string> trace;
    for (const auto& call : backend.calls) {
        std::string text = call.name;
        if (!call.args.empty()) {
            text += '(';
            for (std::size_t i = 0; i < call.args.size(); ++i)
                text += (i ? "," : "") + std::to_string(call.args[i]);
            text += ')';
        }
        trace.push_back(text);
    }
    return trace;
}

Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes Rep(const Bytes& part, int times)
{
    Bytes all;
    for (int i = 0; i < times; ++i)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

Bytes ThreeByteBit(bool one) { return one ? Bytes{0x05, 0x07, 0x05} : Bytes{0x01, 0x03, 0x01}; }
Bytes TwoByteBit(bool one) { return one ? Bytes{0x05, 0x07} : Bytes{0x01, 0x03}; }

static Bytes AddressBits(std::uint8_t address)
{
    Bytes bits;
    for (int b = 5; b >= 0; --b)
        bits = Cat({bits, TwoByteBit((address >> b) & 1)});
    return bits;
}

Bytes ReadFrame(std::uint8_t address)
{
    return Cat({{0x00, 0x02, 0x00, 0x01},
                ThreeByteBit(true),
                ThreeByteBit(true),
                ThreeByteBit(false),
                AddressBits(address),
                Rep({0x05, 0x05, 0x07, 0x07}, 16),
                {0x05, 0x05},
                {0x04, 0x06, 0x04}});
}

Bytes WriteFrame(std::uint8_t address, std::uint16_t data)
{
    Bytes dataBits;
    for (int b = 15; b >= 0; --b)
        dataBits = Cat({dataBits, TwoByteBit((data >> b) & 1)});
    return Cat({{0x00, 0x02, 0x00, 0x01},
                ThreeByteBit(true),
                ThreeByteBit(false),
                ThreeByteBit(true),
                AddressBits(address),
                dataBits,
                {0x00, 0x02, 0x02, 0x00, 0x01, 0x03, 0x03, 0x01},
                Rep({0x03, 0x01}, 4)});
}

Bytes ReadyBurst() { return Cat({Rep({0x01, 0x03}, 10), {0x01}}); }
Bytes ReadyClose() { return {0x00, 0x06, 0x04}; }

Bytes ReadEcho(std::uint8_t address, std::uint16_t word, int perByte)
{
    const Bytes frame = ReadFrame(address);
    Bytes echo;
    bool dout = true;
    int rises = 0;
    for (std::size_t i = 0; i < frame.size(); ++i) {
        const bool cs = frame[i] & 0x01;
        const bool rising = cs && (frame[i] & 0x02) && !(frame[i - 1] & 0x02);
        if (rising && ++rises >= 9)
            dout = rises == 9 ? false : (word >> (15 - (rises - 10))) & 1;
        echo.insert(echo.end(), perByte, frame[i] | (dout || !cs ? 0x08 : 0));
    }
    return echo;
}

Bytes Each(const Bytes& samples, int times)
{
    Bytes out;
    for (std::uint8_t s : samples)
        out.insert(out.end(), times, s);
    return out;
}

void ScriptBatch(BusBackend& backend, const Bytes& batch)
{
    backend.echo = false;
    backend.rx = batch;
    backend.queueCounts = {0, static_cast<std::uint32_t>(batch.size())};
}

Bytes Overlay(const Bytes& stale, const Bytes& batch)
{
    Bytes model = stale;
    if (model.size() < batch.size())
        model.resize(batch.size());
    std::copy(batch.begin(), batch.end(), model.begin());
    return model;
}

void PutInBuffer(const Bytes& bytes) { std::memcpy(InBuffer, bytes.data(), bytes.size()); }

Bytes Slice(const Bytes& model, std::int64_t from, std::size_t length)
{
    Bytes out(length, 0);
    for (std::size_t i = 0; i < length; ++i) {
        std::int64_t at = from + static_cast<std::int64_t>(i);
        if (at >= 0 && at < static_cast<std::int64_t>(InBufferSize) &&
            at < static_cast<std::int64_t>(model.size()))
            out[i] = model[at];
    }
    return out;
}

Bytes Pattern(std::size_t length, unsigned seed)
{
    Bytes bytes(length);
    for (std::size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 131 + seed * 17 + (i >> 8)) & 0xFF);
    return bytes;
}

Bytes BusTest::Capture() const { return Bytes(captures.last.begin(), captures.last.end()); }

void BusTest::FillCapture(std::uint8_t value) { captures.last.fill(value); }
