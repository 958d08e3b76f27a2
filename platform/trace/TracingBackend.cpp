// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/trace/TracingBackend.h"

#include "bus/BitBang.h"
#include "bus/EchoMatch.h"

#include <algorithm>
#include <cmath>

TracingBackend::TracingBackend(FtBackend& inner) : ForwardingBackend(inner) {}

FT_STATUS TracingBackend::Close(FT_HANDLE handle)
{
    const FT_STATUS status = inner_.Close(handle);
    if (status == FT_OK)
        bitBang_ = false;
    return status;
}

FT_STATUS TracingBackend::Write(FT_HANDLE handle, void* buffer, std::uint32_t bytesToWrite,
                                std::uint32_t* bytesWritten)
{
    const FT_STATUS status = inner_.Write(handle, buffer, bytesToWrite, bytesWritten);
    if (status == FT_OK && bitBang_ && bytesWritten) {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        transfers_.push_back({{bytes, bytes + std::min(*bytesWritten, bytesToWrite)}, {}});
    }
    return status;
}

FT_STATUS TracingBackend::Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                               std::uint32_t* bytesReturned)
{
    const FT_STATUS status = inner_.Read(handle, buffer, bytesToRead, bytesReturned);
    if (status == FT_OK && bitBang_ && bytesReturned && !transfers_.empty()) {
        const auto* bytes = static_cast<const std::uint8_t*>(buffer);
        auto& samples = transfers_.back().samples;
        samples.insert(samples.end(), bytes, bytes + std::min(*bytesReturned, bytesToRead));
    }
    return status;
}

FT_STATUS TracingBackend::SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate)
{
    const FT_STATUS status = inner_.SetBaudRate(handle, baudRate);
    if (status == FT_OK)
        pinBytesPerSecond_ = BitBangPinBytesPerSecond(baudRate).value_or(pinBytesPerSecond_);
    return status;
}

FT_STATUS TracingBackend::SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode)
{
    const FT_STATUS status = inner_.SetBitMode(handle, mask, mode);
    if (status == FT_OK)
        bitBang_ = mode == BitBangMode;
    return status;
}

namespace {

struct Run {
    std::uint8_t level;
    std::size_t start;
    std::size_t length;
};

// Runs of equal CS, SK and DI in bytes[from, end).
std::vector<Run> Runs(const std::vector<std::uint8_t>& bytes, std::size_t from)
{
    std::vector<Run> runs;
    for (std::size_t i = from; i < bytes.size(); ++i) {
        const auto level = static_cast<std::uint8_t>(bytes[i] & EchoedPins);
        if (runs.empty() || runs.back().level != level)
            runs.push_back({level, i, 0});
        ++runs.back().length;
    }
    return runs;
}

}  // namespace

std::vector<std::optional<std::uint8_t>> PlaceSamples(const std::vector<std::uint8_t>& written,
                                                      const std::vector<std::uint8_t>& samples)
{
    std::vector<std::optional<std::uint8_t>> placed(written.size());
    const auto echo =
        FindFrameEcho(written.data(), static_cast<std::uint32_t>(written.size()), samples.data(),
                      static_cast<std::uint32_t>(samples.size()), EchoAnchor::EndsSamples);
    if (!echo)
        return placed;
    const std::size_t end = echo->FirstLevelEnd();
    const std::vector<Run> want = Runs(written, 0);
    // The match ends at the last sample of the frame's first level; samples
    // of that level before it are the frame's own as far as its first run
    // has bytes, and idle pins or an earlier frame's tail beyond that.
    std::size_t from = end;
    const std::uint8_t first = samples[end] & EchoedPins;
    while (from > 0 && end - from + 1 < want.front().length && (samples[from - 1] & EchoedPins) == first)
        --from;
    const std::vector<Run> have = Runs(samples, from);
    // The echo was matched run by run, so the runs pair up one to one.
    for (std::size_t j = 0; j < want.size() && j < have.size(); ++j) {
        const Run& w = want[j];
        const Run& h = have[j];
        for (std::size_t i = 0; i < w.length; ++i) {
            if (h.length >= w.length)
                placed[w.start + i] = samples[h.start + (i + 1) * h.length / w.length - 1];
            else if (i < h.length)
                placed[w.start + i] = samples[h.start + i];
        }
    }
    return placed;
}

namespace {

constexpr std::uint64_t TicksPerSecond = 1'000'000'000;  // the file's timescale, 1 ns

std::uint64_t ByteTick(std::uint64_t index, std::uint64_t pinBytesPerSecond)
{
    return (index * TicksPerSecond + pinBytesPerSecond / 2) / pinBytesPerSecond;
}

struct Signal {
    const char* name;
    char id;
};
constexpr Signal Cs{"CS", 'c'};
constexpr Signal Sk{"SK", 'k'};
constexpr Signal Di{"DI", 'i'};
constexpr Signal Do{"DO", 'o'};

char Level(std::uint8_t pinByte, std::uint8_t pin) { return (pinByte & pin) ? '1' : '0'; }

}  // namespace

void WriteVcd(std::ostream& out, const TracingBackend& trace)
{
    const double rate = trace.PinBytesPerSecond();
    const auto pinBytesPerSecond = static_cast<std::uint64_t>(std::llround(rate));
    out << "$comment\n  spi93c46: the pins of the FT245BM in bit-bang mode. CS, SK and DI are the bytes\n"
           "  written, one a pin period of 1/"
        << pinBytesPerSecond << " s (16 x " << std::llround(rate / 16)
        << " baud), the writes back to back;\n"
           "  DO is the samples read back, x where none was read. Where CS and SK fall\n"
           "  together, SK is drawn falling 1 ns earlier.\n$end\n"
           "$timescale 1 ns $end\n$scope module programmer $end\n";
    for (const Signal& s : {Cs, Sk, Di, Do})
        out << "$var wire 1 " << s.id << ' ' << s.name << " $end\n";
    out << "$upscope $end\n$enddefinitions $end\n";

    std::uint64_t index = 0;
    std::optional<std::uint8_t> last;
    char lastDo = '?';
    for (const auto& transfer : trace.Transfers()) {
        const auto placed = PlaceSamples(transfer.written, transfer.samples);
        for (std::size_t i = 0; i < transfer.written.size(); ++i, ++index) {
            const std::uint8_t now = transfer.written[i];
            const char doLevel = placed[i] ? Level(*placed[i], pins::DO) : 'x';
            const std::uint64_t tick = ByteTick(index, pinBytesPerSecond);
            const bool csAndSkFall =
                last && (*last & pins::CS) && (*last & pins::SK) && !(now & pins::CS) && !(now & pins::SK);
            if (csAndSkFall)
                out << '#' << tick - 1 << "\n0" << Sk.id << '\n';
            std::string changes;
            for (auto [pin, signal] :
                 {std::pair{pins::CS, Cs}, std::pair{pins::SK, Sk}, std::pair{pins::DI, Di}}) {
                if (csAndSkFall && pin == pins::SK)
                    continue;
                if (!last || (*last & pin) != (now & pin))
                    changes += std::string(1, Level(now, pin)) + signal.id + '\n';
            }
            if (doLevel != lastDo)
                changes += std::string(1, doLevel) + Do.id + '\n';
            if (!changes.empty())
                out << '#' << tick << '\n' << changes;
            last = now;
            lastDo = doLevel;
        }
    }
    out << '#' << ByteTick(index, pinBytesPerSecond) << '\n';
}
