// SPDX-License-Identifier: GPL-3.0-or-later
// A serial EEPROM of the 93Cx6 family in either organisation (ChipGeometry;
// by default a 93C46 with ORG high: 64 words of 16 bits), a pure state
// machine fed one pin byte at a time with the current virtual time. It does
// no I/O; it answers with the level of its DO pin.
//
// Pin byte layout (the programmer's wiring): bit 0 CS, bit 1 SK, bit 2 DI
// (inputs of the chip), bit 3 DO (its output). Bits 3 to 7 of a byte fed in
// are ignored.
//
// Behaviour, as the 93Cx6 datasheets give it (shown for the 93C46 x16;
// the others take AddressBits() address bits and WordBits() data bits):
// - CS is active high. DI is taken on each rising edge of SK while CS is
//   high; clocks while CS is low do nothing.
// - After CS rises, leading 0 bits are ignored until the start bit (a 1).
//   Then come two opcode bits and six address bits A5..A0:
//     READ  1 10 A5..A0          -> dummy 0 on DO after A0, then D15..D0,
//                                   one bit after each further rising SK
//                                   edge; clocking on reads the next
//                                   address (63 wraps to 0), no dummy bit.
//     WRITE 1 01 A5..A0 D15..D0   ERASE 1 11 A5..A0
//     EWEN  1 00 11xxxx           EWDS  1 00 00xxxx
//     ERAL  1 00 10xxxx           WRAL  1 00 01xxxx D15..D0
//   EWEN and EWDS take effect with their last address bit. The 93C56 and
//   93C76 ignore the top bit of their address field.
// - The chip powers up write-disabled. WRITE, ERASE, ERAL and WRAL start
//   their self-timed programming cycle when CS falls after the complete
//   instruction, and only while writes are enabled.
// - While CS is high and no instruction is being shifted in, DO shows the
//   ready/busy status: 0 while a programming cycle runs, 1 once it is done.
//   With CS low DO is not driven and reads 1 through the board's pull-up.
// - A start bit while busy: the datasheets promise only that one after
//   ready is taken. Both readings are modelled: by default the chip
//   ignores the rest of the instruction until CS falls; with
//   SetBusyRestart it goes on waiting and takes the first start bit after
//   it gets ready, even in the middle of a frame, and decodes what follows.
// - DO changes a while after the edge that causes it (SetOutputDelay;
//   200 to 500 ns on Microchip's parts, up to 2 us on the NM93CS46 class):
//   until then it shows its old level.
// Where input is outside the datasheet's protocol the model still answers
// in a defined way and records a Violation.
//
// Records: the most recent instructions and violations are kept (4096 of
// each unless set otherwise) and older ones are dropped and counted, so a
// chip clocked for hours stays the same size. A limit of 0 keeps none.
#pragma once

#include "chip/ChipGeometry.h"
#include "sim/SimTime.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

class Chip93C46 {
public:
    // Words of the default chip, a 93C46 x16.
    static constexpr int kWords = 64;
    static constexpr std::uint8_t kCS = 0x01;
    static constexpr std::uint8_t kSK = 0x02;
    static constexpr std::uint8_t kDI = 0x04;
    static constexpr std::uint8_t kDO = 0x08;
    static constexpr std::size_t kRecordLimit = 4096;

    // Programming times. The defaults are quicker than any datasheet
    // promises, so that tests and benchmarks run short; DatasheetTiming()
    // gives the longest the family's datasheets allow.
    struct Timing {
        SimTime wordCycle = std::chrono::milliseconds(2);  // WRITE, ERASE
        SimTime chipCycle = std::chrono::milliseconds(4);  // ERAL, WRAL
    };
    static Timing DatasheetTiming();

    enum class Op { Read, Write, Erase, Ewen, Ewds, Eral, Wral };

    // One instruction the chip decoded, in order of arrival.
    struct Instruction {
        Op op;
        int address = 0;         // the address field as clocked in, unused top bit included
        std::uint16_t data = 0;  // WRITE and WRAL
        enum class Outcome {
            Done,     // READ answered, EWEN/EWDS applied, programming cycle started
            Refused,  // programming instruction while writes were disabled
            Aborted,  // CS fell before the instruction was complete
        } outcome = Outcome::Done;
        SimTime at{};  // when it was completed (or refused/aborted)
    };

    enum class ViolationKind {
        WriteWhileDisabled,    // WRITE/ERASE/ERAL/WRAL without EWEN (or after EWDS)
        InstructionWhileBusy,  // start bit during a programming cycle: ignored
        AbortedInstruction,    // CS fell in the middle of an instruction
        CsSetup,               // CS rose in the same pin byte as SK: no setup time
    };
    struct Violation {
        ViolationKind kind;
        SimTime at{};
        std::string detail;
    };

    Chip93C46();
    explicit Chip93C46(Timing timing);
    explicit Chip93C46(ChipGeometry geometry);
    Chip93C46(ChipGeometry geometry, Timing timing);

    const ChipGeometry& Geometry() const { return geometry_; }

    // Feeds one pin byte at time `now` (never earlier than the last one) and
    // returns DO as the chip drives it after this byte: true = 1.
    bool Clock(std::uint8_t pins, SimTime now);
    // DO at `now` with the pins unchanged.
    bool DataOut(SimTime now);
    // Whether the chip drives DO, as of the last Clock or DataOut (with an
    // output delay, as DO shows it then); where it does not, those give 1
    // and the board's resistor sets the level.
    bool DrivesDataOut() const;

    // Memory as a READ would give it (stuck bits applied). Addresses wrap
    // at the chip's size; values keep the low WordBits() bits.
    std::uint16_t Word(int address) const;
    void SetWord(int address, std::uint16_t value);
    void Fill(std::uint16_t value);
    // Every word of the chip.
    std::vector<std::uint16_t> Contents() const;
    // The first 64 words: all of a 93C46 x16, the default chip.
    std::array<std::uint16_t, kWords> Memory() const;

    bool WriteEnabled() const { return writeEnabled_; }
    bool Busy(SimTime now) const;
    void SetTiming(Timing timing) { timing_ = timing; }

    // Faults.
    // Bits stuck at a level: a cell reads (stored AND andMask) OR orMask.
    void StickBits(int address, std::uint16_t andMask, std::uint16_t orMask);
    void StickBitsAll(std::uint16_t andMask, std::uint16_t orMask);
    // A programming cycle never ends (DO stays 0) and writes nothing.
    void SetNeverReady(bool on) { neverReady_ = on; }
    // No chip in the socket: DO is never driven and reads 1.
    void SetAbsent(bool on) { absent_ = on; }
    // Programming cycles run and report ready but change nothing.
    void SetIgnoresWrites(bool on) { ignoresWrites_ = on; }
    // One cell that programs more slowly than the others (a worn cell): a
    // WRITE or ERASE of `address` takes `cycle`, or the chip's own time
    // where that is longer. A negative address: none.
    // `chipCycle`, when longer than the chip's own, is ERAL's and WRAL's
    // time too: they program the slow cell as well.
    void SetSlowCell(int address, SimTime cycle, SimTime chipCycle = {})
    {
        slowCell_ = address;
        slowCycle_ = cycle;
        slowChipCycle_ = chipCycle;
    }
    // A part without sequential read: after a READ's first word DO is left
    // undriven (reads 1) until CS falls.
    void SetNoSequentialRead(bool on) { noSequentialRead_ = on; }
    // The other reading of a start bit while busy (see above).
    void SetBusyRestart(bool on) { busyRestart_ = on; }
    // DO shows each change `delay` after the pin byte that caused it.
    void SetOutputDelay(SimTime delay);

    // The most recent records, oldest first, and how many older ones were dropped.
    const std::deque<Instruction>& Instructions() const { return instructions_; }
    const std::deque<Violation>& Violations() const { return violations_; }
    std::uint64_t InstructionsDropped() const { return instructionsDropped_; }
    std::uint64_t ViolationsDropped() const { return violationsDropped_; }
    void SetRecordLimits(std::size_t instructions, std::size_t violations);
    void ClearRecords();  // the drop counts too

    static const char* Name(Op op);
    static const char* Name(ViolationKind kind);

private:
    enum class Phase { Deselected, AwaitStart, Opcode, Address, Data, ReadOut, Complete, Ignored };

    void RisingEdge(bool di, SimTime now);
    void Deselect(SimTime now);
    void Program(SimTime now);
    void Finish(Op op, Instruction::Outcome outcome, SimTime now);
    void Violate(ViolationKind kind, SimTime now, std::string detail);
    void UpdateCycle(SimTime now);
    // What drives DO: a fixed level, or the ready/busy status of a cycle
    // that ends at `busyUntil`.
    struct Drive {
        bool driven = false;
        bool status = false;
        bool level = true;
        bool busy = false;
        bool neverReady = false;
        SimTime busyUntil{};
        bool operator==(const Drive&) const = default;
        bool LevelAt(SimTime t) const { return status ? !(busy && (neverReady || t < busyUntil)) : level; }
    };
    Drive CurrentDrive(SimTime now);
    void RecordDrive(SimTime now);
    std::uint16_t Effective(int address) const;
    int Cell(int address) const { return address & (geometry_.Words() - 1); }

    ChipGeometry geometry_;
    Timing timing_;
    std::vector<std::uint16_t> stored_;
    std::vector<std::uint16_t> andMask_;
    std::vector<std::uint16_t> orMask_;

    bool cs_ = false;
    bool sk_ = false;
    Phase phase_ = Phase::Deselected;
    int bits_ = 0;             // bits taken in the current field
    std::uint32_t shift_ = 0;  // the current field
    int opcode_ = 0;
    int address_ = 0;
    Op op_ = Op::Read;
    std::uint16_t data_ = 0;
    int readAddress_ = 0;
    int readBit_ = -1;  // -1: the dummy 0 is on DO; then the word's bits, most significant first
    std::uint16_t readWord_ = 0;

    bool writeEnabled_ = false;
    bool busy_ = false;
    SimTime busyUntil_{};

    bool neverReady_ = false;
    int slowCell_ = -1;
    SimTime slowCycle_{};
    bool absent_ = false;
    bool ignoresWrites_ = false;
    bool noSequentialRead_ = false;
    bool busyRestart_ = false;
    SimTime slowChipCycle_{};
    SimTime outputDelay_{};
    // With an output delay: DO's drive from each change on, oldest first;
    // the oldest is the one in force outputDelay_ ago.
    std::deque<std::pair<SimTime, Drive>> drives_;
    Drive shown_;  // what the last Clock or DataOut showed on DO

    std::size_t instructionLimit_ = kRecordLimit;
    std::size_t violationLimit_ = kRecordLimit;
    std::deque<Instruction> instructions_;
    std::deque<Violation> violations_;
    std::uint64_t instructionsDropped_ = 0;
    std::uint64_t violationsDropped_ = 0;
};
