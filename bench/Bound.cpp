// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/Bound.h"

#include <algorithm>

namespace {

constexpr double FrameMs = 1.0;
constexpr int Words = 64;

class Sequence {
public:
    explicit Sequence(const LinkTiming& timing) : t_(timing) {}

    SequenceBound Result() const { return bound_; }

    // Control requests, one frame each.
    void Control(int n = 1)
    {
        bound_.ms += n * FrameMs;
        bound_.requests += static_cast<std::uint64_t>(n);
    }
    // A bulk OUT: at least one frame, and the pins take its bytes at their pace.
    // Returns how long it occupies the bus and pins; the caller adds it.
    double Out(std::uint32_t bytes)
    {
        ++bound_.writeSizes[bytes];
        ++bound_.requests;
        return std::max(FrameMs, PinMs(bytes));
    }
    void Add(double ms) { bound_.ms += ms; }

    double PinMs(std::uint32_t bytes) const { return bytes * 1000.0 / t_.pinBytesPerSecond; }

    void Open() { Control(); }  // the reset the open sends

    void Configure()
    {
        Control(2);  // two resets, then the transfer sizes (host side)
        Control(6);  // six resets
        Control(2);  // baud rate, latency timer
        Add(Out(IdleBytes));
    }

    void Read()
    {
        ++bound_.transfers;
        Control();  // bit-bang on
        double span = Out(ReadFrameBytes);
        if (t_.usbPackets)
            span = std::max(span, t_.latencyMs);
        Add(span);
        Control();  // bit-bang off
    }

    void ShortInstruction()
    {
        ++bound_.transfers;
        Control();
        Add(Out(ShortFrameBytes));
        Control();
    }

    // A frame that starts a programming cycle, then the ready wait.
    //
    // The wait is made of tries, each a clock burst (a write, at least a
    // frame) and then a pin reading (a control request, at least a frame),
    // until a reading shows ready. The device acts on a request as its frame
    // begins (the host controller runs the transaction then and reports it
    // done at the frame's end): a write's bytes start onto the pins at the
    // start of its frame, a reading takes the pins at the start of its own.
    // The chip is busy until `programmed`, the programming time after the
    // pin byte that lets CS fall; a reading taken before that shows busy and
    // costs another try. With every request at its least, one frame, and
    // calls that reach no device at no time, tries that follow the frame
    // back to back have their k-th reading start `frame + k * burst + (k - 1)`
    // ms after the frame's start. Then:
    // - samples at once: the frame's echo is in the queue at the first poll,
    //   so the tries start straight after the frame; the wait takes the
    //   least whole number of tries whose reading starts at or after
    //   `programmed` (a word: CS falls 62 us into the frame, ready 2.062 ms
    //   after its start; the second reading, at 4 ms, is the first to see
    //   it; ERAL: 4.033 ms, the third reading, at 6 ms).
    // - USB packets: the wait for the frame's batch may end at the first
    //   poll or as late as a latency period on, so the first try may start
    //   at any time after the frame; the least is one try whose reading
    //   starts at `programmed` (no earlier than straight after the frame).
    // The reading that shows ready then takes its frame.
    void Programming(std::uint32_t bytes, std::uint32_t csFallByte, double cycleMs)
    {
        ++bound_.transfers;
        Control();
        const double frame = Out(bytes);
        const double programmed = PinMs(csFallByte) + cycleMs;  // from the frame's start
        const double burst = std::max(FrameMs, PinMs(ReadyBurstBytes));
        double reading = frame + burst;  // the first reading's start
        int tries = 1;
        if (t_.usbPackets) {
            reading = std::max(reading, programmed);
        } else {
            for (; reading < programmed; ++tries)
                reading += FrameMs + burst;
        }
        for (int i = 0; i < tries; ++i) {
            Out(ReadyBurstBytes);
            ++bound_.requests;  // its pin reading
        }
        Add(reading + FrameMs);
        Add(Out(ReadyCloseBytes));
        Control();
    }

    void Eral() { Programming(ShortFrameBytes, EralCsFallByte, t_.chipCycleMs); }

    void WriteWord()
    {
        // The ready wait before the frame, on a chip that is ready already.
        Control();
        Add(Out(ReadyBurstBytes));
        Control();  // pin reading
        Add(Out(ReadyCloseBytes));
        Control();
        Programming(WriteFrameBytes, WriteCsFallByte, t_.wordCycleMs);
    }

private:
    LinkTiming t_;
    SequenceBound bound_;
};

}  // namespace

const char* ChipCommandName(ChipCommand command)
{
    switch (command) {
    case ChipCommand::ReadEE:
        return "Read EE";
    case ChipCommand::Compare:
        return "Compare";
    case ChipCommand::Erase:
        return "Erase";
    case ChipCommand::Program:
        return "Program";
    case ChipCommand::ProgToAddr:
        return "Prog To Addr";
    }
    return "?";
}

SequenceBound CommandBound(ChipCommand command, const LinkTiming& timing)
{
    Sequence s(timing);
    s.Open();
    s.Configure();
    switch (command) {
    case ChipCommand::ReadEE:
    case ChipCommand::Compare:
        break;
    case ChipCommand::Erase:
        s.ShortInstruction();  // EWEN
        s.Eral();
        s.ShortInstruction();  // EWDS
        break;
    case ChipCommand::Program:
    case ChipCommand::ProgToAddr:
        s.ShortInstruction();  // EWEN
        for (int a = 0; a < Words; ++a)
            s.WriteWord();
        s.ShortInstruction();  // EWDS
        break;
    }
    // Read EE and Compare read every word; Erase and both Program verify.
    for (int a = 0; a < Words; ++a)
        s.Read();
    return s.Result();
}

SequenceBound ReadWordBound(const LinkTiming& timing)
{
    Sequence s(timing);
    s.Read();
    return s.Result();
}
