// SPDX-License-Identifier: GPL-3.0-or-later
// An FT245BM at the level of its USB requests, with a 93C46 (or another
// member of the family, Options::chipGeometry) wired to its data pins
// D0..D3 (CS, SK, DI, DO; see Chip93C46.h). It owns the pins, the
// chip and the virtual clock. A USB-level emulation (umockdev answering
// usbdevfs requests) and the driver-level VirtualFt245 both sit on it.
//
// What it models, from FTDI's documentation of the BM chips:
// - Bit mode (SET_BITMODE, wValue = mask | mode << 8): mode 1 is
//   asynchronous bit-bang, each byte from the host sets the pins whose mask
//   bit is 1; mode 0 is the normal FIFO function, where bytes from the host
//   are accepted but no pin moves (nothing on this board reads the FIFO
//   side). Other modes do not exist on the BM and are refused (stall).
// - Pin pace: in bit-bang mode the chip clocks 16 x baud rate bytes/s onto
//   the pins. The baud rate comes from the divisor of SET_BAUDRATE (3 MHz
//   base, BM sub-integer eighths; the codes 0 and 1 are the divisors 1 and
//   1.5, 3 MBd and 2 MBd). The driver picks the divisor as
//   platform/d2xx/BaudDivisor.h does: 57600 requested gives 52.125, 57554
//   baud, 920,863 bytes/s on the pins.
// - FIFOs: 128 bytes from the host to the pins, 384 bytes of samples to the
//   host (the BM's "128 byte Rx / 384 byte Tx" buffers).
// - USB IN: 64-byte packets, 2 status bytes (modem status, line status:
//   0x01 0x60 on this chip, reserved bit 0 set, THRE and TEMT) and up to 62
//   samples. A full packet leaves at the next IN token; a partly filled or
//   empty one only once the latency timer has run out since the last
//   packet sent. Two pictures of the bus (Options::usb): Ample moves 16
//   packets a frame each way (about 1 MB/s, the chip's data-sheet figure);
//   Shared is what a full-speed bus carries at most, 19 bulk packets a
//   frame for both directions together (about 1.2 MB/s), OUT and IN taking
//   turns in the slots when both have packets. The host controller spaces
//   the packets over the frame: one packet slot every 1 ms / slots (62.5 us
//   for 16), and it keeps sending IN tokens for a pending bulk request in
//   every slot of the frame, not only at its start. A shared bus may have
//   fewer slots (sharedSlots: 17 leaves USB's reserve for control
//   transfers), and another device on it may take some of every frame
//   (foreignSlots, spread evenly over the frame), which neither our IN nor
//   our OUT can use.
// - Every control request and bulk transfer takes at least one 1 ms frame;
//   bytes on the pins advance time at the pin pace. The clock only runs
//   inside the calls below.
//
// Samples: a sample shows the pins as they stand once its byte is applied:
// that byte's outputs, and DO as the chip drives it after that byte's
// clock edge. Pins that nothing drives read as the board's resistors pull
// them (Options::pullUps): the inputs in bit-bang mode, and every pin once
// bit-bang is off, since the FIFO mode releases D0..D7. The chip sees the
// released levels too: with the default pull-downs CS falls when bit-bang
// goes off.
//
// Sampling options: PerWrittenByte (one sample per byte applied; while the
// sample FIFO is full the pins wait) or Continuous (a sample at every pin
// clock from the switch into bit-bang on, idle pins included; while the
// FIFO is full no sample is taken). What happens when the sample FIFO is
// full is not documented: the pins wait (FifoFull::Wait), or they go on and
// the samples are lost (FifoFull::Drop). `samplesPerByte` > 1 takes several
// samples at each pin clock. A sample sink, when set, takes every sample
// directly instead of the FIFO and the IN packets (the demo's delivery).
//
// Records for tests: the most recent pin bytes in PinLog() (65,536 unless
// set otherwise, 16 bytes each) and the chip's most recent instructions and
// violations; older ones are dropped and counted, so a device that runs for
// hours stays the same size. A limit of 0 keeps none.
#pragma once

#include "sim/Chip93C46.h"
#include "sim/SimTime.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class Ft245Device {
public:
    enum class Sampling { PerWrittenByte, Continuous };
    enum class Usb { Ample, Shared };
    enum class FifoFull { Wait, Drop };
    static constexpr unsigned kSharedSlots = 19;

    struct Options {
        Sampling sampling = Sampling::PerWrittenByte;
        // Pins with a pull-up; the others have a pull-down. The board pulls
        // CS, SK and DI down and DO up; D4..D7 are taken as pulled up.
        std::uint8_t pullUps = static_cast<std::uint8_t>(~0x07);
        unsigned samplesPerByte = 1;
        std::size_t inFifoSize = 384;   // samples waiting for the host
        std::size_t outFifoSize = 128;  // bytes from the host waiting for the pins
        unsigned packetsPerFrame = 16;  // bulk packets per frame and direction (Ample)
        Usb usb = Usb::Ample;
        // Shared only: the bulk slots a frame, and those of them another
        // device takes (at least one stays ours).
        unsigned sharedSlots = kSharedSlots;
        unsigned foreignSlots = 0;
        FifoFull fifoFull = FifoFull::Wait;
        std::uint8_t modemStatus = 0x01;
        std::uint8_t lineStatus = 0x60;
        // What the USB descriptors carry.
        std::string manufacturer = "FTDI";
        std::string description = "USB <-> Serial";
        std::string serial = "FT93C46A";
        Chip93C46::Timing chipTiming{};
        ChipGeometry chipGeometry{};  // the chip in the socket
        std::size_t pinLogLimit = 65536;
        std::size_t instructionLimit = Chip93C46::kRecordLimit;
        std::size_t violationLimit = Chip93C46::kRecordLimit;
        // Shifts the latency timer against the pins, for tests: the timer runs
        // out once `latencyCutSamples` samples have been taken from the first
        // byte of the first bulk OUT in bit-bang mode that `latencyCutWrite`
        // picks. The samples waiting then make up the next packets, the last
        // of them short, so the IN transfer ends there. Once only, unless
        // `latencyCuts` asks for more: each later write the hook picks is cut
        // the same way (the hook is not asked while a cut is under way).
        std::function<bool(const std::uint8_t* data, std::size_t count)> latencyCutWrite;
        std::size_t latencyCutSamples = 0;
        unsigned latencyCuts = 1;
        // Samples lost right after each cut, as by an adapter whose sample
        // FIFO overran: the echo of the cut write never comes whole.
        std::size_t latencyCutLoses = 0;
    };

    // FTDI vendor requests (bRequest), host to device type 0x40, device to
    // host type 0xC0.
    enum Request : std::uint8_t {
        kReset = 0x00,  // wValue 0 reset, 1 flush host->chip data, 2 flush chip->host data
        kModemCtrl = 0x01,
        kSetFlowCtrl = 0x02,
        kSetBaudRate = 0x03,  // divisor in wValue and bit 0 of wIndex
        kSetData = 0x04,
        kGetModemStatus = 0x05,  // answers the two status bytes
        kSetEventChar = 0x06,
        kSetErrorChar = 0x07,
        kSetLatencyTimer = 0x09,  // wValue = ms
        kGetLatencyTimer = 0x0A,
        kSetBitMode = 0x0B,  // wValue = mask | mode << 8
        kReadPins = 0x0C,    // answers one byte, the pins now
    };
    static constexpr std::uint8_t kVendorOut = 0x40;
    static constexpr std::uint8_t kVendorIn = 0xC0;
    static constexpr std::uint16_t kVendorId = 0x0403;
    static constexpr std::uint16_t kProductId = 0x6001;
    static constexpr std::uint16_t kBcdDevice = 0x0400;  // BM series
    static constexpr std::uint8_t kEndpointIn = 0x81;
    static constexpr std::uint8_t kEndpointOut = 0x02;
    static constexpr std::size_t kPacketSize = 64;
    static constexpr std::size_t kPacketData = 62;

    struct ControlReply {
        bool ok = true;                  // false: the chip stalls the request
        std::vector<std::uint8_t> data;  // for device-to-host requests
    };

    struct BulkInResult {
        std::vector<std::uint8_t> bytes;  // whole packets, status bytes included
        bool timedOut = false;            // the timeout ran out first
        bool overflow = false;            // a packet did not fit in the room left
    };

    // One pin byte the chip applied in bit-bang mode.
    struct PinEvent {
        SimTime at;
        std::uint8_t written;  // the byte from the host
        std::uint8_t sample;   // the pins as sampled after it (DO included)
    };

    Ft245Device();
    explicit Ft245Device(Options options);

    Chip93C46& Chip() { return chip_; }
    const Chip93C46& Chip() const { return chip_; }
    const Options& GetOptions() const { return options_; }
    void SetSampling(Sampling sampling, unsigned samplesPerByte = 1);

    // Virtual clock: total modelled time since power-up.
    SimTime Now() const { return now_; }
    // Lets time pass (pins run, samples collect). At every 1 ms frame
    // boundary crossed the frame hook runs, and at every packet slot
    // boundary (packetsPerFrame a frame, the first at the frame boundary,
    // after the frame hook) the slot hook, each with the pins brought up to
    // it. A host that keeps an IN request pending (a driver's reader)
    // answers IN tokens there with InToken(): a frame's worth at once from
    // the frame hook, or one a slot from the slot hook, as a host
    // controller does. The hooks must not let time pass.
    void Elapse(SimTime duration);
    void SetFrameHook(std::function<void()> hook) { frameHook_ = std::move(hook); }
    // The slot hook answers whether the slot carried an IN packet: on a
    // shared bus a slot that IN leaves unused goes to a waiting OUT packet.
    void SetSlotHook(std::function<bool()> hook) { slotHook_ = std::move(hook); }
    // The length of one packet slot: 1 ms / the slots a frame.
    SimTime PacketSlot() const;
    // Lets time pass until every byte from the host is on the pins (or the
    // pins cannot move: not in bit-bang mode, or the sample FIFO full).
    void RunPinsUntilIdle();

    // USB control request (one frame). Vendor requests as above; the
    // standard GET_DESCRIPTOR (type 0x80, request 6) answers the device,
    // configuration and string descriptors. Anything else stalls.
    ControlReply Control(std::uint8_t requestType, std::uint8_t request, std::uint16_t value,
                         std::uint16_t index, std::uint16_t length);

    // Bulk OUT to endpoint 2: bytes go in 64-byte packets as the FIFO has
    // room. Takes at least one frame; returns the bytes accepted before the
    // timeout ran out.
    std::size_t BulkOut(const std::uint8_t* data, std::size_t count,
                        SimTime timeout = std::chrono::seconds(5));
    // Bulk IN from endpoint 1 with room for `maxBytes`: whole packets, the
    // transfer ending when full, at a short packet, or at the timeout.
    BulkInResult BulkIn(std::size_t maxBytes, SimTime timeout = std::chrono::seconds(5));
    // The chip's answer to one IN token now: a packet, or none (NAK).
    // `room` is what the host can take; a packet larger than that is not
    // sent (the host would see an overflow). No time passes.
    std::optional<std::vector<std::uint8_t>> InToken(std::size_t room = kPacketSize);

    // Typed shortcuts for the vendor requests (each one frame).
    void ResetSio() { Control(kVendorOut, kReset, 0, 0, 0); }
    bool SetBaudDivisor(std::uint16_t value, std::uint16_t index)
    {
        return Control(kVendorOut, kSetBaudRate, value, index, 0).ok;
    }
    bool SetLatencyTimer(std::uint8_t ms) { return Control(kVendorOut, kSetLatencyTimer, ms, 0, 0).ok; }
    bool SetBitMode(std::uint8_t mask, std::uint8_t mode)
    {
        return Control(kVendorOut, kSetBitMode, static_cast<std::uint16_t>(mask | mode << 8), 0, 0).ok;
    }
    std::uint8_t ReadPins() { return Control(kVendorIn, kReadPins, 0, 0, 1).data.at(0); }

    // State, for tests and benchmarks.
    std::uint8_t BitMode() const { return mode_; }
    std::uint8_t DirectionMask() const { return mask_; }
    std::uint8_t LatencyMs() const { return latency_; }
    double BaudRate() const { return 24'000'000.0 / div8_; }
    double PinRate() const { return 16.0 * BaudRate(); }
    std::uint8_t Pins();  // as ReadPins answers, without a request or time passing
    std::size_t InFifoCount() const { return inFifo_.size(); }
    std::size_t OutFifoCount() const { return outFifo_.size(); }
    std::uint64_t SamplesLost() const { return samplesLost_; }
    // The most recent pin bytes, oldest first, and how many older ones were dropped.
    const std::deque<PinEvent>& PinLog() const { return pinLog_; }
    std::uint64_t PinLogDropped() const { return pinLogDropped_; }
    void ClearPinLog()
    {
        pinLog_.clear();
        pinLogDropped_ = 0;
    }

    // Every sample goes to the sink instead of the FIFO while one is set.
    void SetSampleSink(std::function<void(std::uint8_t)> sink) { sink_ = std::move(sink); }

    std::vector<std::uint8_t> DeviceDescriptor() const;
    std::vector<std::uint8_t> ConfigDescriptor() const;
    std::vector<std::uint8_t> StringDescriptor(std::uint8_t index) const;

private:
    SimTime TickTime(std::int64_t tick) const;
    std::int64_t FirstTickAfter(SimTime t) const;
    void Reanchor();
    SimTime NextBoundary() const;
    void AdvancePins(SimTime to);
    void Sample(std::uint8_t pins);
    std::uint8_t OutputLevels() const;
    std::uint8_t Released() const { return options_.pullUps; }
    // `pins` with DO as the chip drives it (`dataOut`) or as the board pulls it.
    std::uint8_t WithDataOut(std::uint8_t pins, bool dataOut) const;
    bool HasRoom(std::size_t n) const;
    bool Shared() const { return options_.usb == Usb::Shared; }
    // Another device's slot: `now_` is on a slot boundary.
    bool ForeignSlot() const;
    bool PinsMayRun() const;
    void ServeSlot();

    Options options_;
    Chip93C46 chip_;
    SimTime now_{};
    std::function<void()> frameHook_;
    std::function<bool()> slotHook_;
    // A shared bus: a bulk OUT packet is waiting for a slot; one was given;
    // whose turn the next contested slot is.
    bool outWaiting_ = false;
    bool outGranted_ = false;
    bool outTurn_ = true;
    std::function<void(std::uint8_t)> sink_;

    std::uint8_t mode_ = 0;
    std::uint8_t mask_ = 0;
    std::uint8_t latch_ = 0;  // last byte applied to the pins
    std::uint8_t latency_ = 16;
    std::uint32_t div8_ = 2500;  // 9600 baud at power-up, in eighths of the 3 MHz divisor

    SimTime tickAnchor_{};
    std::int64_t nextTick_ = 0;

    std::deque<std::uint8_t> outFifo_;
    std::deque<std::uint8_t> inFifo_;
    bool packetSent_ = false;
    bool overflow_ = false;
    SimTime lastPacket_{};
    std::uint64_t samplesLost_ = 0;
    std::deque<PinEvent> pinLog_;
    std::uint64_t pinLogDropped_ = 0;

    // The latency cut: bytes of earlier writes still ahead of the picked
    // write's first, samples still to take, and the samples that make up the
    // packets up to the cut once the timer has run out.
    unsigned cutsPicked_ = 0;
    std::size_t cutLossLeft_ = 0;
    std::optional<std::size_t> cutBytesAhead_;
    bool cutCounting_ = false;
    std::size_t cutSamplesLeft_ = 0;
    std::optional<std::size_t> cutPacketSamples_;
};
