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
    void Programming(std::uint32_t bytes, std::uint32_t csFallByte, double cycleMs)
    {
        ++bound_.transfers;
        Control();
        const double frame = Out(bytes);
        const double burst = Out(ReadyBurstBytes);
        ++bound_.requests;  // the pin reading that shows ready
        Add(std::max(frame + burst + FrameMs, PinMs(csFallByte) + cycleMs));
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
    case ChipCommand::ReadEE: return "Read EE";
    case ChipCommand::Compare: return "Compare";
    case ChipCommand::Erase: return "Erase";
    case ChipCommand::Program: return "Program";
    case ChipCommand::ProgToAddr: return "Prog To Addr";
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
