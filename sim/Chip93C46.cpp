// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Chip93C46.h"

#include <algorithm>
#include <cstdio>

namespace {
std::string Hex(unsigned value, int digits)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

// Keeps the newest `limit` records; the ones pushed out are counted.
template <typename Record> void Keep(std::deque<Record>& records, std::size_t limit, std::uint64_t& dropped)
{
    while (records.size() > limit) {
        records.pop_front();
        ++dropped;
    }
}
}  // namespace

Chip93C46::Timing Chip93C46::DatasheetTiming()
{
    // 15 ms for a word as for the whole chip: the slowest parts of the
    // family's datasheets (Fairchild's NM93CS46 and FM93C56, tWP) promise no
    // more.
    return {std::chrono::milliseconds(15), std::chrono::milliseconds(15)};
}

Chip93C46::Chip93C46() : Chip93C46(ChipGeometry{}, Timing{}) {}

Chip93C46::Chip93C46(Timing timing) : Chip93C46(ChipGeometry{}, timing) {}

Chip93C46::Chip93C46(ChipGeometry geometry) : Chip93C46(geometry, Timing{}) {}

Chip93C46::Chip93C46(ChipGeometry geometry, Timing timing)
    : geometry_(geometry), timing_(timing), stored_(geometry.Words(), geometry.WordMask()),
      andMask_(geometry.Words(), 0xFFFF), orMask_(geometry.Words(), 0x0000)
{
}

const char* Chip93C46::Name(Op op)
{
    switch (op) {
    case Op::Read:
        return "READ";
    case Op::Write:
        return "WRITE";
    case Op::Erase:
        return "ERASE";
    case Op::Ewen:
        return "EWEN";
    case Op::Ewds:
        return "EWDS";
    case Op::Eral:
        return "ERAL";
    case Op::Wral:
        return "WRAL";
    }
    return "?";
}

const char* Chip93C46::Name(ViolationKind kind)
{
    switch (kind) {
    case ViolationKind::WriteWhileDisabled:
        return "write while disabled";
    case ViolationKind::InstructionWhileBusy:
        return "instruction while busy";
    case ViolationKind::AbortedInstruction:
        return "aborted instruction";
    case ViolationKind::CsSetup:
        return "CS and SK rose together";
    }
    return "?";
}

std::uint16_t Chip93C46::Effective(int address) const
{
    const int a = Cell(address);
    return static_cast<std::uint16_t>(((stored_[a] & andMask_[a]) | orMask_[a]) & geometry_.WordMask());
}

std::uint16_t Chip93C46::Word(int address) const { return Effective(address); }
void Chip93C46::SetWord(int address, std::uint16_t value)
{
    stored_[Cell(address)] = value & geometry_.WordMask();
}
void Chip93C46::Fill(std::uint16_t value)
{
    std::fill(stored_.begin(), stored_.end(), value & geometry_.WordMask());
}

std::vector<std::uint16_t> Chip93C46::Contents() const
{
    std::vector<std::uint16_t> words(stored_.size());
    for (int a = 0; a < geometry_.Words(); ++a)
        words[a] = Effective(a);
    return words;
}

std::array<std::uint16_t, Chip93C46::kWords> Chip93C46::Memory() const
{
    std::array<std::uint16_t, kWords> words{};
    for (int a = 0; a < kWords; ++a)
        words[a] = Effective(a);
    return words;
}

void Chip93C46::StickBits(int address, std::uint16_t andMask, std::uint16_t orMask)
{
    andMask_[Cell(address)] = andMask;
    orMask_[Cell(address)] = orMask;
}

void Chip93C46::StickBitsAll(std::uint16_t andMask, std::uint16_t orMask)
{
    std::fill(andMask_.begin(), andMask_.end(), andMask);
    std::fill(orMask_.begin(), orMask_.end(), orMask);
}

void Chip93C46::SetRecordLimits(std::size_t instructions, std::size_t violations)
{
    instructionLimit_ = instructions;
    violationLimit_ = violations;
    Keep(instructions_, instructionLimit_, instructionsDropped_);
    Keep(violations_, violationLimit_, violationsDropped_);
}

void Chip93C46::ClearRecords()
{
    instructions_.clear();
    violations_.clear();
    instructionsDropped_ = 0;
    violationsDropped_ = 0;
}

bool Chip93C46::Busy(SimTime now) const { return busy_ && (neverReady_ || now < busyUntil_); }

void Chip93C46::UpdateCycle(SimTime now)
{
    if (busy_ && !neverReady_ && now >= busyUntil_)
        busy_ = false;
}

void Chip93C46::Violate(ViolationKind kind, SimTime now, std::string detail)
{
    violations_.push_back({kind, now, std::move(detail)});
    Keep(violations_, violationLimit_, violationsDropped_);
}

void Chip93C46::Finish(Op op, Instruction::Outcome outcome, SimTime now)
{
    instructions_.push_back({op, address_, data_, outcome, now});
    Keep(instructions_, instructionLimit_, instructionsDropped_);
}

bool Chip93C46::Clock(std::uint8_t pins, SimTime now)
{
    UpdateCycle(now);
    const bool cs = pins & kCS;
    const bool sk = pins & kSK;
    const bool di = pins & kDI;

    if (cs_ && !cs)
        Deselect(now);
    if (!cs_ && cs) {
        phase_ = Phase::AwaitStart;
        bits_ = 0;
        shift_ = 0;
        if (sk && !sk_)
            Violate(ViolationKind::CsSetup, now, "SK rose with CS; the edge is taken");
    }
    // The edge counts if CS is high once this byte is applied.
    if (cs && sk && !sk_)
        RisingEdge(di, now);

    cs_ = cs;
    sk_ = sk;
    RecordDrive(now);
    return DataOut(now);
}

Chip93C46::Drive Chip93C46::CurrentDrive(SimTime now)
{
    UpdateCycle(now);
    Drive drive;
    if (absent_ || !cs_)
        return drive;
    switch (phase_) {
    case Phase::AwaitStart:
    case Phase::Ignored:
        // Ready/busy status (a chip that never programmed reads 1 too).
        drive.driven = true;
        drive.status = true;
        drive.busy = busy_;
        drive.neverReady = neverReady_;
        drive.busyUntil = busyUntil_;
        return drive;
    case Phase::ReadOut:
        drive.driven = true;
        drive.level = readBit_ < 0 ? false : ((readWord_ >> (geometry_.WordBits() - 1 - readBit_)) & 1) != 0;
        return drive;
    default:
        return drive;  // not driven while an instruction is shifted in
    }
}

void Chip93C46::SetOutputDelay(SimTime delay)
{
    outputDelay_ = std::max(delay, SimTime::zero());
    drives_.clear();
}

void Chip93C46::RecordDrive(SimTime now)
{
    if (outputDelay_ == SimTime::zero())
        return;
    const Drive drive = CurrentDrive(now);
    if (drives_.empty())
        drives_.emplace_back(SimTime::min(), Drive{});  // the pull-up before the first byte
    if (!(drives_.back().second == drive))
        drives_.emplace_back(now, drive);
}

bool Chip93C46::DataOut(SimTime now)
{
    if (outputDelay_ == SimTime::zero()) {
        shown_ = CurrentDrive(now);
        return shown_.LevelAt(now);
    }
    RecordDrive(now);
    const SimTime seen = now - outputDelay_;
    // Changes older than the one in force at `seen` are no longer needed.
    while (drives_.size() > 1 && drives_[1].first <= seen)
        drives_.pop_front();
    shown_ = drives_.front().second;
    return shown_.LevelAt(seen);
}

bool Chip93C46::DrivesDataOut() const { return shown_.driven; }

void Chip93C46::RisingEdge(bool di, SimTime now)
{
    if (absent_)
        return;
    switch (phase_) {
    case Phase::Deselected:
        return;
    case Phase::AwaitStart:
        if (!di)
            return;  // leading zeros before the start bit are ignored
        if (Busy(now)) {
            Violate(ViolationKind::InstructionWhileBusy, now, "start bit during a programming cycle");
            // A restarting chip keeps waiting for a start bit once ready.
            if (!busyRestart_)
                phase_ = Phase::Ignored;
            return;
        }
        phase_ = Phase::Opcode;
        bits_ = 0;
        shift_ = 0;
        address_ = 0;
        data_ = 0;
        return;
    case Phase::Opcode:
        shift_ = (shift_ << 1) | di;
        if (++bits_ == 2) {
            opcode_ = static_cast<int>(shift_);
            phase_ = Phase::Address;
            bits_ = 0;
            shift_ = 0;
        }
        return;
    case Phase::Address:
        shift_ = (shift_ << 1) | di;
        if (++bits_ < geometry_.AddressBits())
            return;
        address_ = static_cast<int>(shift_);
        bits_ = 0;
        shift_ = 0;
        switch (opcode_) {
        case 0b10:
            op_ = Op::Read;
            phase_ = Phase::ReadOut;
            readAddress_ = Cell(address_);
            readBit_ = -1;
            readWord_ = Effective(readAddress_);
            Finish(Op::Read, Instruction::Outcome::Done, now);
            return;
        case 0b01:
            op_ = Op::Write;
            phase_ = Phase::Data;
            return;
        case 0b11:
            op_ = Op::Erase;
            phase_ = Phase::Complete;
            return;
        default:
            switch (address_ >> (geometry_.AddressBits() - 2)) {
            case 0b11:
                op_ = Op::Ewen;
                writeEnabled_ = true;
                phase_ = Phase::Complete;
                Finish(op_, Instruction::Outcome::Done, now);
                return;
            case 0b00:
                op_ = Op::Ewds;
                writeEnabled_ = false;
                phase_ = Phase::Complete;
                Finish(op_, Instruction::Outcome::Done, now);
                return;
            case 0b10:
                op_ = Op::Eral;
                phase_ = Phase::Complete;
                return;
            default:
                op_ = Op::Wral;
                phase_ = Phase::Data;
                return;
            }
        }
    case Phase::Data:
        shift_ = (shift_ << 1) | di;
        if (++bits_ == geometry_.WordBits()) {
            data_ = static_cast<std::uint16_t>(shift_);
            phase_ = Phase::Complete;
        }
        return;
    case Phase::ReadOut:
        if (++readBit_ == geometry_.WordBits()) {
            if (noSequentialRead_) {
                phase_ = Phase::Complete;
                return;
            }
            readAddress_ = Cell(readAddress_ + 1);
            readWord_ = Effective(readAddress_);
            readBit_ = 0;
        }
        return;
    case Phase::Complete:
    case Phase::Ignored:
        return;  // further clocks before CS falls change nothing
    }
}

void Chip93C46::Deselect(SimTime now)
{
    const Phase phase = phase_;
    phase_ = Phase::Deselected;
    if (absent_)
        return;
    switch (phase) {
    case Phase::Opcode:
    case Phase::Address:
    case Phase::Data: {
        const bool knowsOp = phase == Phase::Data;
        Violate(ViolationKind::AbortedInstruction, now,
                knowsOp ? std::string(Name(op_)) + " cut short after " + std::to_string(bits_) + " data bits"
                        : "CS fell before the address was complete");
        if (knowsOp)
            Finish(op_, Instruction::Outcome::Aborted, now);
        return;
    }
    case Phase::Complete:
        if (op_ == Op::Write || op_ == Op::Erase || op_ == Op::Eral || op_ == Op::Wral)
            Program(now);
        return;
    default:
        return;
    }
}

void Chip93C46::Program(SimTime now)
{
    if (!writeEnabled_) {
        Violate(ViolationKind::WriteWhileDisabled, now,
                std::string(Name(op_)) + " at " + Hex(static_cast<unsigned>(address_), 2) + " without EWEN");
        Finish(op_, Instruction::Outcome::Refused, now);
        return;
    }
    Finish(op_, Instruction::Outcome::Done, now);
    busy_ = true;
    busyUntil_ = now + ((op_ == Op::Eral || op_ == Op::Wral) ? timing_.chipCycle : timing_.wordCycle);
    // A worn cell is never quicker than the others, even on a chip set
    // slower than the datasheets (--sim-program-ms above 10).
    if ((op_ == Op::Write || op_ == Op::Erase) && slowCell_ >= 0 && Cell(address_) == Cell(slowCell_))
        busyUntil_ = std::max(busyUntil_, now + slowCycle_);
    if ((op_ == Op::Eral || op_ == Op::Wral) && slowCell_ >= 0)
        busyUntil_ = std::max(busyUntil_, now + slowChipCycle_);
    if (neverReady_ || ignoresWrites_)
        return;
    switch (op_) {
    case Op::Write:
        stored_[Cell(address_)] = data_;
        break;
    case Op::Erase:
        stored_[Cell(address_)] = geometry_.WordMask();
        break;
    case Op::Eral:
        Fill(geometry_.WordMask());
        break;
    case Op::Wral:
        Fill(data_);
        break;
    default:
        break;
    }
}
