// SPDX-License-Identifier: GPL-3.0-or-later
// The D2XX driver's behaviour over one or more simulated FT245BM devices
// (Ft245Device), behind the program's driver seam.
//
// Driver rules, as the vendor's driver has them:
// - The device list holds every device, open or not, each with a
//   description and a serial number. FT_LIST_NUMBER_ONLY writes the count
//   to *arg1 (std::uint32_t). FT_LIST_BY_INDEX with FT_OPEN_BY_SERIAL_NUMBER
//   or FT_OPEN_BY_DESCRIPTION takes the index in arg1 (cast through
//   std::uintptr_t) and writes the string into arg2, at most 64 bytes with
//   its terminator. An index past the end gives FT_DEVICE_NOT_FOUND.
// - FT_OpenEx by description or serial number: exact match of the
//   zero-terminated string in arg1. No match: FT_DEVICE_NOT_FOUND; the
//   device already open: FT_DEVICE_NOT_OPENED. Opening resets the device's
//   buffers and the in-transfer size to 4096.
// - A handle is valid from its open to its close; any other handle gives
//   FT_INVALID_HANDLE. Handles are never reused.
// - Samples reach the driver as completed bulk-IN transfers of the
//   in-transfer size (FT_SetUSBParameters, multiple of 64 from 64 to
//   65536): a transfer completes when full or at a short packet; status
//   bytes are stripped. FT_GetQueueStatus reports what has arrived; FT_Read
//   moves up to n of it (waiting up to `readWait` of virtual time for more).
// - Every call costs virtual time: a control request or write at least one
//   1 ms frame, a poll `pollCost`, so the latency timer runs out while a
//   program polls. While a device is open the driver keeps an IN request
//   pending, so packets flow whatever the program calls: the host
//   controller sends an IN token for it in every packet slot of every
//   frame (packetsPerFrame a frame: 16, 62.5 us apart), so a full packet,
//   or a partly filled one the latency timer has released, reaches the
//   driver within one slot of being ready rather than at the next frame
//   start. A transfer that ends takes its slot; the driver's next request
//   is answered from the next slot on.
// - The driver keeps `inFlight` IN requests queued (InTransfersQueued by
//   default); the host controller serves them in submission order, one
//   packet per IN token. A transfer that ends goes back to the driver, which
//   needs `turnaround` (reaping it, its callback, the resubmission) before
//   it is queued again. While every one of them is out, the IN tokens stop:
//   the chip keeps its samples and its FIFO fills (the pins wait, or with
//   FifoFull::Drop go on while samples are lost). A turnaround of 0 queues
//   a transfer again at once, whatever `inFlight` is.
//
// Delivery of samples (Options::delivery):
// - Immediate (the demo): one sample per written byte, all of a write's
//   samples in the queue by the first poll after it.
// - UsbPackets (realistic): samples travel in 64-byte packets with the
//   latency timer, as above. Combine with Ft245Device::Sampling::Continuous
//   (DeviceSpec::device.sampling) for continuous sampling from the switch
//   into bit-bang on.
// Further options: samples per byte (DeviceSpec::device.samplesPerByte),
// release of the arrived samples in batches with empty polls between them,
// a device that stops answering (the queue stays empty).
//
// Faults: any call fails with a given status once, n times, or from the
// n-th call on (counted from when the fault is added). A failed call has no
// effect (out-parameters untouched; a failed close leaves the device open)
// unless the fault asks for one that takes effect and still fails.
// It still costs time, as on the hardware, so that a wait on the virtual
// clock over a vanished device ends (FailedCallCost): a call that reaches
// the device (open, close, control requests, writes) one 1 ms frame, the
// least a request that stalls or times out has used of the bus; one the
// driver answers itself (listing, queue report, FT_Read, transfer sizes)
// `pollCost` of host time. A call the driver refuses on its own (unknown
// handle, bad parameter) costs `pollCost` as well. A fault that takes
// effect costs what the call costs.
#pragma once

#include "platform/d2xx/FtBackend.h"
#include "sim/Ft245Device.h"

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

class VirtualFt245 : public FtBackend {
public:
    enum class Call {
        ListDevices,
        OpenEx,
        Close,
        ResetDevice,
        SetBaudRate,
        GetQueueStatus,
        Write,
        Read,
        SetLatencyTimer,
        SetBitMode,
        GetBitMode,
        SetUSBParameters,
        Any,  // a fault on Any counts every call
    };
    static constexpr int kCallKinds = 12;
    static const char* Name(Call call);

    struct Fault {
        Call call = Call::Any;
        FT_STATUS status = FT_IO_ERROR;
        std::uint64_t first = 1;   // the first failing call, 1 = the next one
        std::uint64_t count = 1;   // how many fail; 0 = every call from `first` on
        bool takesEffect = false;  // the call is carried out and still reports failure
    };

    enum class Delivery { Immediate, UsbPackets };

    struct Options {
        Delivery delivery = Delivery::Immediate;
        // One FT_GetQueueStatus. The vendor's driver answers it from what
        // its background reader has already received: it reaches no device
        // (no USB request, no frame) and costs host time only, a call into
        // the driver and back, a few microseconds on a current PC; taken
        // here at a conservative 10 us. It must not be 0: polls cost time,
        // so the latency timer runs out while a program polls back to back.
        SimTime pollCost = std::chrono::microseconds(10);
        SimTime readWait{};  // FT_Read waits this long for n bytes (0: returns what is there)
        // Batches: arrived samples are released `batchSize` at a time, with
        // `emptyPollsBetweenBatches` polls between releases (0: no batches).
        std::size_t batchSize = 0;
        unsigned emptyPollsBetweenBatches = 0;
        // Writes in bit-bang mode that still get their samples; -1: all.
        // After that the device stops answering: the queue stays empty.
        std::int64_t answeredWrites = -1;
        // UsbPackets only: the IN transfers the driver keeps queued (at
        // least 1), and how long after one ends it is queued again.
        unsigned inFlight = InTransfersQueued;
        SimTime turnaround{};
    };

    struct DeviceSpec {
        std::string description = "USB <-> Serial";
        std::string serial = "FT93C46A";
        Ft245Device::Options device{};
    };

    // What the driver remembers of one device.
    struct Port {
        bool open = false;
        FT_HANDLE handle = nullptr;
        std::uint32_t baudRate = 9600;
        std::uint8_t latencyMs = 16;
        std::uint32_t inTransferSize = 4096;
        std::uint32_t outTransferSize = 4096;
        std::uint32_t resets = 0;
        std::uint64_t writes = 0;  // writes in bit-bang mode
    };

    // One device "USB <-> Serial" with an erased chip.
    VirtualFt245();
    explicit VirtualFt245(Options options);  // one default device
    VirtualFt245(Options options, const std::vector<DeviceSpec>& devices);
    ~VirtualFt245() override;

    // Options may change between calls, except `delivery`, which is fixed
    // at construction. Device options: Device(i).SetSampling().
    Options& GetOptions() { return options_; }
    std::size_t DeviceCount() const { return units_.size(); }
    Ft245Device& Device(std::size_t i = 0) { return *units_.at(i).device; }
    Chip93C46& Chip(std::size_t i = 0) { return units_.at(i).device->Chip(); }
    const Port& PortState(std::size_t i = 0) const { return units_.at(i).port; }
    // Samples the driver holds for the program (released ones).
    std::size_t QueuedSamples(std::size_t i = 0) const { return units_.at(i).queue.size(); }

    // Fault injection.
    void AddFault(Fault fault);
    void FailNext(Call call, FT_STATUS status, std::uint64_t times = 1, bool takesEffect = false);
    void FailFrom(Call call, FT_STATUS status, std::uint64_t nth);
    // The device disappears: every call from now on fails with `status`.
    void Disappear(FT_STATUS status = FT_IO_ERROR) { FailFrom(Call::Any, status, 1); }
    void ClearFaults() { faults_.clear(); }

    // The time a call that fails without effect costs.
    SimTime FailedCallCost(Call call) const;

    // Calls made so far (Any: all of them).
    std::uint64_t Calls(Call call) const;

    // The virtual clock: total modelled time of all calls.
    SimTime Now() const { return now_; }

    FT_STATUS ListDevices(void* arg1, void* arg2, std::uint32_t flags) override;
    FT_STATUS OpenEx(void* arg1, std::uint32_t flags, FT_HANDLE* handle) override;
    FT_STATUS Close(FT_HANDLE handle) override;
    FT_STATUS ResetDevice(FT_HANDLE handle) override;
    FT_STATUS SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate) override;
    FT_STATUS GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes) override;
    FT_STATUS Write(FT_HANDLE handle, void* buffer, std::uint32_t bytesToWrite,
                    std::uint32_t* bytesWritten) override;
    FT_STATUS Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                   std::uint32_t* bytesReturned) override;
    FT_STATUS SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds) override;
    FT_STATUS SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode) override;
    FT_STATUS GetBitMode(FT_HANDLE handle, std::uint8_t* pins) override;
    FT_STATUS SetUSBParameters(FT_HANDLE handle, std::uint32_t inSize, std::uint32_t outSize) override;

private:
    struct Unit {
        std::string description;
        std::string serial;
        std::unique_ptr<Ft245Device> device;
        Port port;
        std::deque<std::uint8_t> queue;      // released to the program
        std::deque<std::uint8_t> held;       // arrived, waiting for their batch
        std::vector<std::uint8_t> transfer;  // the IN transfer in progress (data only)
        std::size_t transferRaw = 0;         // its size on the wire, status bytes included
        std::deque<SimTime> requeued;        // ended transfers: when each is queued again
        unsigned gap = 0;                    // polls still to pass before the next batch
    };

    struct ActiveFault {
        Fault fault;
        std::uint64_t base;  // calls of its kind before it was added
    };

    // Counts the call; the status of a fault that hits it, or FT_OK.
    FT_STATUS Enter(Call call, bool* takesEffect);
    // Charge a call that fails without effect, or that the driver refuses.
    FT_STATUS Failed(Call call, FT_STATUS status);
    FT_STATUS Refused(FT_STATUS status);
    Unit* Find(FT_HANDLE handle);
    void Sync(Unit& unit);
    void Done(Unit& unit) { now_ = std::max(now_, unit.device->Now()); }
    void Arrive(Unit& unit, std::uint8_t sample);
    bool ServeSlot(Unit& unit);  // true: the slot carried a packet
    void CompleteTransfer(Unit& unit);
    void ReleaseBatch(Unit& unit);
    void WireUp(Unit& unit);

    Options options_;
    std::vector<Unit> units_;
    std::vector<ActiveFault> faults_;
    std::array<std::uint64_t, kCallKinds + 1> calls_{};
    std::uintptr_t nextHandle_ = 0x5EED0000;
    SimTime now_{};
};
