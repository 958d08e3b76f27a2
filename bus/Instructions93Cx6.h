// SPDX-License-Identifier: GPL-3.0-or-later
// The seven instructions for any member of the 93Cx6 family, in the bit
// shapes of the 93C46's frames with the chip's address and word widths, and
// the address-width finding that writes nothing.
#pragma once

#include "bus/BitBang.h"
#include "bus/EchoMatch.h"
#include "bus/WordRead.h"
#include "chip/ChipGeometry.h"

#include <cstdint>
#include <optional>

namespace family {

// Frame builders: each queues one frame in OutBuffer from its start.

// The clocks that shift a READ's data out: the window's four pin bytes
// (SK high for two), or two (SK high for one), half the pin time. Either
// way DO is taken from the first byte after SK was high: one pin period
// (1.09 us at the bit-bang baud rate) after the rising edge is still later
// than the slowest clock-to-output delay of the family's datasheets (1 us,
// low-voltage parts).
enum class ReadClock { FourByte, TwoByte };

// READ of `words` consecutive words from `address`: after the first word the
// chip shifts out the next ones while the clocks go on (sequential read).
// One word of a 93C46 x16 is the window's 94-byte READ frame.
void PutReadFrame(const ChipGeometry& chip, std::uint16_t address, int words = 1);
// The same READ after what OutBuffer already holds: CS falls at the end of
// each, so several READs can go in one write.
void AppendReadFrame(const ChipGeometry& chip, std::uint16_t address, int words,
                     ReadClock clock = ReadClock::FourByte);
std::uint32_t ReadFrameLength(const ChipGeometry& chip, int words, ReadClock clock = ReadClock::FourByte);
// How CS falls after a WRITE's or ERASE's last bit: one pin byte after SK,
// so that the chip's CS hold time never rests on which pin of the byte
// moves first, or with SK, as the window's frames have it.
enum class CsFall { AfterClock, WithClock };
void PutWriteFrame(const ChipGeometry& chip, std::uint16_t address, std::uint16_t data,
                   CsFall fall = CsFall::AfterClock);
void PutEraseFrame(const ChipGeometry& chip, std::uint16_t address, CsFall fall = CsFall::AfterClock);
// The WRITE of PutWriteFrame after what OutBuffer already holds.
void AppendWriteFrame(const ChipGeometry& chip, std::uint16_t address, std::uint16_t data,
                      CsFall fall = CsFall::AfterClock);
std::uint32_t WriteFrameLength(const ChipGeometry& chip, CsFall fall = CsFall::AfterClock);
// Byte of a WRITE frame with which CS falls and the programming starts; from
// four bytes on CS is high again and DO shows busy or ready.
std::uint32_t WriteProgramStartByte(const ChipGeometry& chip, CsFall fall = CsFall::AfterClock);
constexpr std::uint32_t ProgramStatusAfterStart = 4;
enum class ShortOp { Ewen, Ewds, Eral, Wral };
// EWEN, EWDS, ERAL, or WRAL with `data`: start bit and opcode 00, then an
// address field whose top two bits name the instruction.
void PutShortFrame(const ChipGeometry& chip, ShortOp op, std::uint16_t data = 0);
void AppendShortFrame(const ChipGeometry& chip, ShortOp op, std::uint16_t data = 0);
// Bytes of a short frame. Its last three are a clock with CS low; with ERAL
// and WRAL the programming starts with the first of them.
std::uint32_t ShortFrameLength(const ChipGeometry& chip, ShortOp op);

// The longest run of words one READ frame can fetch: the frame fills at most
// OutBuffer.
int MaxWordsPerReadFrame(const ChipGeometry& chip, ReadClock clock = ReadClock::FourByte);

// For the READ of `words` words at byte `start` of the frame whose echo is
// `echo`: checks that DO stayed high through the address and then gave the
// dummy 0, and decodes the words into `out`; false when the dummy 0 is not
// there or the words need bytes past the frame.
[[nodiscard]] bool DecodeReadEcho(const FrameEcho& echo, const ChipGeometry& chip, int words,
                                  std::uint16_t* out, std::uint32_t start = 0,
                                  ReadClock clock = ReadClock::FourByte);
// Frame byte whose sample shows DO after address bit `bit` (1 = the first)
// of the READ, WRITE or ERASE at byte `start` has been clocked in.
std::uint32_t AfterAddressBit(int bit, std::uint32_t start = 0);

// Gathers the echo of the frame queued in OutBuffer[0, frameLength) batch by
// batch until its last showing has come whole (an adapter that samples
// continuously goes on sending the resting pins after it), and puts it in
// `echo`, which must outlive the transfer; nothing there when it never came.
GatherPolicy UntilEchoOf(std::uint32_t frameLength, std::optional<FrameEcho>& echo);

// Reads the word at `address` with `decoding`; reports the capture around
// the dummy 0 (the start sample) as the window's READ does.
[[nodiscard]] WordRead ReadWord(const ChipGeometry& chip, std::uint16_t address,
                                ReadDecoding decoding = ReadDecoding::FrameBytes);
// One sequential READ of `count` words from `address` (at most
// MaxWordsPerReadFrame), its echo gathered until the whole frame has come;
// false when it did not come whole or shows no dummy 0.
[[nodiscard]] bool ReadRun(const ChipGeometry& chip, std::uint16_t address, int count, std::uint16_t* out);

// Sends the WRITE or ERASE frame queued in OutBuffer: the capture starts 20
// samples before its start bit, and the ready wait follows the programming.
void RunProgrammingFrame();

// WRITE and ERASE wait for ready before the instruction (the chip may still
// be programming the previous word) and after it; ERAL and WRAL after it.
// Nothing is verified here.
void WriteWord(const ChipGeometry& chip, std::uint16_t address, std::uint16_t data,
               CsFall fall = CsFall::AfterClock);
void EraseWord(const ChipGeometry& chip, std::uint16_t address, CsFall fall = CsFall::AfterClock);
void SendEWEN(const ChipGeometry& chip);
void SendEWDS(const ChipGeometry& chip);
void SendERAL(const ChipGeometry& chip);
void SendWRAL(const ChipGeometry& chip, std::uint16_t data);

// More address bits than any member takes: the chip drives its dummy 0 right
// after its own last one.
constexpr int ProbeAddressBits = 12;
void PutAddressWidthFrame();
// Clocks a READ of address 0 with ProbeAddressBits address bits and reports
// where the dummy 0 came: the organisation and the one or two members with
// that address width, or nothing (no dummy 0, DO low too early, no echo).
[[nodiscard]] std::optional<AddressWidthMatch> FindAddressWidth();

}  // namespace family
