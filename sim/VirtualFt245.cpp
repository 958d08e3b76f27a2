// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/VirtualFt245.h"

#include "platform/d2xx/BaudDivisor.h"

#include <algorithm>
#include <cstring>

namespace {
// Enter counts every call in this slot too. It must be the one Call::Any indexes, since faults on
// Any measure against it.
constexpr std::size_t kCallAny = VirtualFt245::kCallKinds;
}

const char* VirtualFt245::Name(Call call)
{
    // In the order of the Call enumerators, which index it directly.
    static const char* const names[] = {
        "ListDevices", "OpenEx", "Close",           "ResetDevice", "SetBaudRate", "GetQueueStatus",
        "Write",       "Read",   "SetLatencyTimer", "SetBitMode",  "GetBitMode",  "SetUSBParameters",
        "Any"};
    return names[static_cast<int>(call)];
}

VirtualFt245::VirtualFt245() : VirtualFt245(Options{}) {}

VirtualFt245::VirtualFt245(Options options) : VirtualFt245(options, {DeviceSpec{}}) {}

VirtualFt245::VirtualFt245(Options options, const std::vector<DeviceSpec>& devices) : options_(options)
{
    units_.reserve(devices.size());
    for (auto& spec : devices) {
        Ft245Device::Options deviceOptions = spec.device;
        // The names of the spec win over those in its device options, so the USB descriptors agree
        // with what ListDevices and OpenEx use.
        deviceOptions.description = spec.description;
        deviceOptions.serial = spec.serial;
        Unit unit;
        unit.description = spec.description;
        unit.serial = spec.serial;
        unit.device = std::make_unique<Ft245Device>(deviceOptions);
        units_.push_back(std::move(unit));
    }
    // A second pass, once all units are in place: the hooks keep pointers to them, which a move
    // would leave dangling.
    for (auto& unit : units_)
        WireUp(unit);
}

VirtualFt245::~VirtualFt245() = default;

// Chooses the way samples take to Arrive: straight from the device's sink (Immediate), or in IN
// packets that ServeSlot fetches slot by slot. Each branch clears the other's hook, so that no
// sample can come both ways.
void VirtualFt245::WireUp(Unit& unit)
{
    Unit* u = &unit;  // units_ never reallocates after construction
    unit.device->SetFrameHook(nullptr);
    if (options_.delivery == Delivery::Immediate) {
        unit.device->SetSampleSink([this, u](std::uint8_t sample) { Arrive(*u, sample); });
        unit.device->SetSlotHook(nullptr);
    } else {
        unit.device->SetSampleSink(nullptr);
        // A closed port has no reader: the slot is reported unused and the samples stay in the
        // device.
        unit.device->SetSlotHook([this, u] { return u->port.open && ServeSlot(*u); });
    }
}

void VirtualFt245::AddFault(Fault fault)
{
    const std::size_t kind = static_cast<std::size_t>(fault.call);
    // The count so far goes in as the base, so that `first` = 1 means the next call from now, not
    // the first ever made.
    faults_.push_back({fault, calls_[kind]});
}

void VirtualFt245::FailNext(Call call, FT_STATUS status, std::uint64_t times, bool takesEffect)
{
    AddFault({call, status, 1, times, takesEffect});
}

void VirtualFt245::FailFrom(Call call, FT_STATUS status, std::uint64_t nth)
{
    // A count of 0 is a fault without end: the nth call from now and all later ones fail.
    AddFault({call, status, nth, 0, false});
}

std::uint64_t VirtualFt245::Calls(Call call) const { return calls_[static_cast<std::size_t>(call)]; }

// Each FT_* method starts here. The call is counted whether or not it fails, and the fault added
// earliest wins when several match. With `takesEffect` set, the method does its work and still
// returns the fault; otherwise it leaves through Failed without touching the device.
FT_STATUS VirtualFt245::Enter(Call call, bool* takesEffect)
{
    ++calls_[static_cast<std::size_t>(call)];
    ++calls_[kCallAny];
    *takesEffect = false;
    for (const auto& active : faults_) {
        const Fault& f = active.fault;
        if (f.call != Call::Any && f.call != call)
            continue;
        // With a base of 5, `first` 2 and `count` 3, calls 7, 8 and 9 fail: they are the 2nd, 3rd
        // and 4th since the fault was added, and 2 + 3 = 5 is the first past the end.
        const std::uint64_t nth = calls_[static_cast<std::size_t>(f.call)] - active.base;
        if (nth >= f.first && (f.count == 0 || nth < f.first + f.count)) {
            *takesEffect = f.takesEffect;
            return f.status;
        }
    }
    return FT_OK;
}

// A failed call takes time as well; at no cost, a loop that retries until a timeout on this clock
// could spin without the clock moving.
SimTime VirtualFt245::FailedCallCost(Call call) const
{
    switch (call) {
    case Call::ListDevices:
    case Call::GetQueueStatus:
    case Call::Read:
    case Call::SetUSBParameters:
    case Call::Any:
        return options_.pollCost;
    default:
        return kUsbFrame;
    }
}

FT_STATUS VirtualFt245::Failed(Call call, FT_STATUS status)
{
    // The device clocks catch up at their next Sync.
    now_ += FailedCallCost(call);
    return status;
}

// For calls turned down before any request reaches the device, over a bad handle or argument: they
// cost one poll and leave the unit as it was.
FT_STATUS VirtualFt245::Refused(FT_STATUS status)
{
    now_ += options_.pollCost;
    return status;
}

// A handle from before a Close matches nothing, since OpenEx gives out a new value for each
// opening.
VirtualFt245::Unit* VirtualFt245::Find(FT_HANDLE handle)
{
    if (!handle)
        return nullptr;
    for (auto& unit : units_)
        if (unit.port.open && unit.port.handle == handle)
            return &unit;
    return nullptr;
}

// Elapse runs the hooks, so samples may reach the unit's queue in here, before the calling method
// has done its own work.
void VirtualFt245::Sync(Unit& unit)
{
    // Each device's clock catches up with the time other devices' calls took.
    if (unit.device->Now() < now_)
        unit.device->Elapse(now_ - unit.device->Now());
}

// Both delivery ways end here. A sample goes to the queue that Read empties or, with batches on,
// to `held` until ReleaseBatch moves it on.
void VirtualFt245::Arrive(Unit& unit, std::uint8_t sample)
{
    if (!unit.port.open)
        return;
    // Negative means the device answers without limit. With 2, samples are dropped from the moment
    // the third bit-bang write starts, late ones of the second write included.
    if (options_.answeredWrites >= 0 &&
        unit.port.writes > static_cast<std::uint64_t>(options_.answeredWrites))
        return;  // the device has stopped answering
    if (options_.batchSize > 0)
        unit.held.push_back(sample);
    else
        unit.queue.push_back(sample);
}

// Plays the driver's pending IN request for one packet slot. The result tells the device whether
// IN used the slot; on a shared bus an unused one goes to a waiting OUT packet.
bool VirtualFt245::ServeSlot(Unit& unit)
{
    // One IN token in this packet slot; a NAK leaves the request pending
    // for the next slot.
    if (unit.transferRaw >= unit.port.inTransferSize)
        CompleteTransfer(unit);  // the in-transfer size shrank under a transfer
    // `requeued` holds the times, earliest first, at which completed requests are queued again.
    // Those that are due leave, so its size is the number still on their way back.
    while (!unit.requeued.empty() && unit.requeued.front() <= unit.device->Now())
        unit.requeued.pop_front();
    // At least one request is assumed: with inFlight 0 the test would otherwise be 0 >= 0 and
    // refuse every slot.
    if (unit.requeued.size() >= std::max(1u, options_.inFlight))
        return false;  // no request queued: no IN token
    // Cannot wrap: a transfer that had reached the size was completed above.
    const std::size_t room = unit.port.inTransferSize - unit.transferRaw;
    auto packet = unit.device->InToken(std::min(Ft245Device::kPacketSize, room));
    if (!packet)
        return false;
    // The transfer size counts raw bytes, status bytes included: 4096 bytes are 64 full packets,
    // which carry 64 x 62 = 3968 samples.
    unit.transferRaw += packet->size();
    // The first two bytes are the modem and line status, not samples.
    unit.transfer.insert(unit.transfer.end(), packet->begin() + 2, packet->end());
    // A short packet ends the transfer even if it carries the two status bytes alone.
    const bool shortPacket = packet->size() < Ft245Device::kPacketSize;
    if (shortPacket || unit.transferRaw >= unit.port.inTransferSize)
        CompleteTransfer(unit);
    return true;
}

// The program sees a transfer's samples only now, all at once, as a bulk request hands over its
// data on completion. With a turnaround, the request is then away until `back`; without one it is
// ready for the next slot.
void VirtualFt245::CompleteTransfer(Unit& unit)
{
    for (std::uint8_t sample : unit.transfer)
        Arrive(unit, sample);
    unit.transfer.clear();
    unit.transferRaw = 0;
    if (options_.turnaround > SimTime::zero()) {
        // In time order, should the turnaround change between calls.
        const SimTime back = unit.device->Now() + options_.turnaround;
        unit.requeued.insert(std::upper_bound(unit.requeued.begin(), unit.requeued.end(), back), back);
    }
}

// Moves the oldest samples on, at most one batch: 25 held with a batchSize of 10 go as 10, 10 and
// 5. It also sets the number of polls that GetQueueStatus lets pass before the next batch.
void VirtualFt245::ReleaseBatch(Unit& unit)
{
    const std::size_t n = std::min(options_.batchSize, unit.held.size());
    unit.queue.insert(unit.queue.end(), unit.held.begin(),
                      unit.held.begin() + static_cast<std::ptrdiff_t>(n));
    unit.held.erase(unit.held.begin(), unit.held.begin() + static_cast<std::ptrdiff_t>(n));
    unit.gap = options_.emptyPollsBetweenBatches;
}

FT_STATUS VirtualFt245::ListDevices(void* arg1, void* arg2, std::uint32_t flags)
{
    bool effect;
    const FT_STATUS fault = Enter(Call::ListDevices, &effect);
    if (fault && !effect)
        return Failed(Call::ListDevices, fault);
    FT_STATUS status = FT_OK;
    if (flags & FT_LIST_NUMBER_ONLY) {
        if (!arg1)
            status = FT_INVALID_PARAMETER;
        else
            *static_cast<std::uint32_t*>(arg1) = static_cast<std::uint32_t>(units_.size());
    } else if ((flags & FT_LIST_BY_INDEX) &&
               ((flags & 3u) == FT_OPEN_BY_SERIAL_NUMBER || (flags & 3u) == FT_OPEN_BY_DESCRIPTION)) {
        // In this form arg1 is the index itself, carried in a pointer, so it must not be
        // dereferenced; with FT_LIST_NUMBER_ONLY it points to the result.
        const std::uintptr_t index = reinterpret_cast<std::uintptr_t>(arg1);
        if (index >= units_.size())
            status = FT_DEVICE_NOT_FOUND;
        else if (!arg2)
            status = FT_INVALID_PARAMETER;
        else {
            const Unit& unit = units_[index];
            const std::string& text =
                (flags & 3u) == FT_OPEN_BY_SERIAL_NUMBER ? unit.serial : unit.description;
            // Longer text is cut, so that it fits the caller's room with its terminating zero.
            const std::size_t n = std::min<std::size_t>(text.size(), FT_LIST_STRING_ROOM - 1);
            std::memcpy(arg2, text.data(), n);
            static_cast<char*>(arg2)[n] = '\0';
        }
    } else {
        status = FT_INVALID_PARAMETER;
    }
    // A fault that takes effect hides the call's own status, though the results above have been
    // written.
    return fault ? fault : status;
}

FT_STATUS VirtualFt245::OpenEx(void* arg1, std::uint32_t flags, FT_HANDLE* handle)
{
    bool effect;
    const FT_STATUS fault = Enter(Call::OpenEx, &effect);
    if (fault && !effect)
        return Failed(Call::OpenEx, fault);
    FT_STATUS status = FT_OK;
    if (!arg1 || !handle || (flags != FT_OPEN_BY_DESCRIPTION && flags != FT_OPEN_BY_SERIAL_NUMBER)) {
        status = FT_INVALID_PARAMETER;
    } else {
        const std::string name(static_cast<const char*>(arg1));
        Unit* match = nullptr;
        bool held = false;
        for (auto& unit : units_) {
            const std::string& key = flags == FT_OPEN_BY_DESCRIPTION ? unit.description : unit.serial;
            if (key != name)
                continue;
            // A unit already open is passed over, so two devices with the same description can
            // both be opened in turn. `held` tells "in use" from "not there" when no free one is
            // left.
            if (unit.port.open) {
                held = true;
                continue;
            }
            match = &unit;
            break;
        }
        if (!match) {
            status = held ? FT_DEVICE_NOT_OPENED : FT_DEVICE_NOT_FOUND;
        } else {
            Unit& unit = *match;
            // Stepped before use, so a handle differs from those given out earlier.
            nextHandle_ += 0x10;
            unit.port.open = true;
            // A handle is an opaque value to the program, as the driver's are.
            unit.port.handle = reinterpret_cast<FT_HANDLE>(nextHandle_);  // NOLINT(performance-no-int-to-ptr)
            // Each opening starts from this size, whatever SetUSBParameters set before, and
            // without samples or requests of the previous opening.
            unit.port.inTransferSize = 4096;
            unit.queue.clear();
            unit.held.clear();
            unit.transfer.clear();
            unit.transferRaw = 0;
            unit.requeued.clear();
            unit.gap = 0;
            Sync(unit);
            unit.device->ResetSio();
            Done(unit);
            *handle = unit.port.handle;
        }
    }
    return fault ? fault : status;
}

FT_STATUS VirtualFt245::Close(FT_HANDLE handle)
{
    bool effect;
    const FT_STATUS fault = Enter(Call::Close, &effect);
    if (fault && !effect)
        return Failed(Call::Close, fault);
    Unit* unit = Find(handle);
    if (!unit)
        return Refused(fault ? fault : FT_INVALID_HANDLE);
    Sync(*unit);
    // The port still counts as open during this frame, so the slot hook may bring more samples;
    // the clearing has to come after it.
    unit->device->Elapse(kUsbFrame);  // the driver cancels its pending IN request
    Done(*unit);
    unit->port.open = false;
    unit->port.handle = nullptr;
    unit->queue.clear();
    unit->held.clear();
    unit->transfer.clear();
    unit->transferRaw = 0;
    unit->requeued.clear();
    return fault;
}

FT_STATUS VirtualFt245::ResetDevice(FT_HANDLE handle)
{
    bool effect;
    const FT_STATUS fault = Enter(Call::ResetDevice, &effect);
    if (fault && !effect)
        return Failed(Call::ResetDevice, fault);
    Unit* unit = Find(handle);
    if (!unit)
        return Refused(fault ? fault : FT_INVALID_HANDLE);
    Sync(*unit);
    unit->device->ResetSio();
    Done(*unit);
    // Emptied after the request, so that samples which arrived during its frame go too.
    unit->queue.clear();
    unit->held.clear();
    ++unit->port.resets;
    return fault;
}

FT_STATUS VirtualFt245::SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate)
{
    bool effect;
    const FT_STATUS fault = Enter(Call::SetBaudRate, &effect);
    if (fault && !effect)
        return Failed(Call::SetBaudRate, fault);
    Unit* unit = Find(handle);
    if (!unit)
        return Refused(fault ? fault : FT_INVALID_HANDLE);
    // Worked out before the device is touched: a rate without a divisor costs one poll and leaves
    // the old rate in force.
    const auto divisor = ComputeBaudDivisor(baudRate, BaudClock::Bm);
    if (!divisor)
        return Refused(fault ? fault : FT_INVALID_BAUD_RATE);
    Sync(*unit);
    unit->device->SetBaudDivisor(divisor->value, divisor->index);
    Done(*unit);
    // The rate as asked for, not as it runs: 57600 gives the divisor 52.125, and 3,000,000 /
    // 52.125 is about 57554 baud.
    unit->port.baudRate = baudRate;
    return fault;
}

FT_STATUS VirtualFt245::GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes)
{
    bool effect;
    const FT_STATUS fault = Enter(Call::GetQueueStatus, &effect);
    if (fault && !effect)
        return Failed(Call::GetQueueStatus, fault);
    Unit* unit = Find(handle);
    if (!unit)
        return Refused(fault ? fault : FT_INVALID_HANDLE);
    if (!rxBytes)
        return Refused(fault ? fault : FT_INVALID_PARAMETER);
    Sync(*unit);
    // Each poll lets time pass, so a program that only polls still sees the pins run and its
    // samples arrive.
    unit->device->Elapse(options_.pollCost);
    Done(*unit);
    // With a gap of 2, two polls after a batch bring nothing new and the third releases the next
    // one. Only polls that find samples held count down.
    if (options_.batchSize > 0 && !unit->held.empty()) {
        if (unit->gap > 0)
            --unit->gap;
        else
            ReleaseBatch(*unit);
    }
    *rxBytes = static_cast<std::uint32_t>(unit->queue.size());
    return fault;
}

FT_STATUS VirtualFt245::Write(FT_HANDLE handle, void* buffer, std::uint32_t bytesToWrite,
                              std::uint32_t* bytesWritten)
{
    bool effect;
    const FT_STATUS fault = Enter(Call::Write, &effect);
    if (fault && !effect)
        return Failed(Call::Write, fault);
    Unit* unit = Find(handle);
    if (!unit)
        return Refused(fault ? fault : FT_INVALID_HANDLE);
    if (!bytesWritten || (!buffer && bytesToWrite > 0))
        return Refused(fault ? fault : FT_INVALID_PARAMETER);
    Sync(*unit);
    Ft245Device& device = *unit->device;
    // Counted before the transfer, because samples of this write may arrive while BulkOut runs and
    // Arrive compares against the count. Writes outside bit-bang mode move no pins and are left
    // out.
    if (device.BitMode() == 1)
        ++unit->port.writes;
    const std::size_t sent = device.BulkOut(static_cast<const std::uint8_t*>(buffer), bytesToWrite);
    // Immediate delivery has the samples in the queue by the time Write returns, so the pins are
    // run out here instead of during later calls.
    if (options_.delivery == Delivery::Immediate)
        device.RunPinsUntilIdle();
    Done(*unit);
    *bytesWritten = static_cast<std::uint32_t>(sent);
    // The caller gets the count of bytes accepted even when the status is an error.
    if (sent < bytesToWrite)
        return fault ? fault : FT_IO_ERROR;  // the write timed out
    return fault;
}

FT_STATUS VirtualFt245::Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                             std::uint32_t* bytesReturned)
{
    bool effect;
    const FT_STATUS fault = Enter(Call::Read, &effect);
    if (fault && !effect)
        return Failed(Call::Read, fault);
    Unit* unit = Find(handle);
    if (!unit)
        return Refused(fault ? fault : FT_INVALID_HANDLE);
    if (!bytesReturned || (!buffer && bytesToRead > 0))
        return Refused(fault ? fault : FT_INVALID_PARAMETER);
    Sync(*unit);
    // The wait is in virtual time and counts from after Sync, so time spent in other devices'
    // calls does not shorten it.
    const SimTime until = unit->device->Now() + options_.readWait;
    while (unit->queue.size() < bytesToRead && unit->device->Now() < until) {
        // Steps of at most a frame let the loop stop soon after enough samples are in; the last is
        // cut to end on time. A readWait of 2.5 ms gives steps of 1, 1 and 0.5 ms.
        unit->device->Elapse(std::min(kUsbFrame, until - unit->device->Now()));
        // A waiting read takes a batch at each step and does not heed the gap, which only
        // GetQueueStatus counts down.
        if (options_.batchSize > 0 && !unit->held.empty())
            ReleaseBatch(*unit);
    }
    Done(*unit);
    // A read that runs out of time is no error: it returns what there is, and the count tells. For
    // 0 bytes the buffer may be null, as nothing is copied.
    const std::size_t n = std::min<std::size_t>(bytesToRead, unit->queue.size());
    std::copy_n(unit->queue.begin(), n, static_cast<std::uint8_t*>(buffer));
    unit->queue.erase(unit->queue.begin(), unit->queue.begin() + static_cast<std::ptrdiff_t>(n));
    *bytesReturned = static_cast<std::uint32_t>(n);
    return fault;
}

FT_STATUS VirtualFt245::SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds)
{
    bool effect;
    const FT_STATUS fault = Enter(Call::SetLatencyTimer, &effect);
    if (fault && !effect)
        return Failed(Call::SetLatencyTimer, fault);
    Unit* unit = Find(handle);
    if (!unit)
        return Refused(fault ? fault : FT_INVALID_HANDLE);
    if (milliseconds < 2)
        return Refused(fault ? fault : FT_INVALID_PARAMETER);  // the driver takes 2 to 255 ms
    Sync(*unit);
    unit->device->SetLatencyTimer(milliseconds);
    Done(*unit);
    unit->port.latencyMs = milliseconds;
    return fault;
}

FT_STATUS VirtualFt245::SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode)
{
    bool effect;
    const FT_STATUS fault = Enter(Call::SetBitMode, &effect);
    if (fault && !effect)
        return Failed(Call::SetBitMode, fault);
    Unit* unit = Find(handle);
    if (!unit)
        return Refused(fault ? fault : FT_INVALID_HANDLE);
    // Checked before Sync, so a refused mode leaves the pins and the current mode alone.
    if (mode != 0 && mode != 1)
        return Refused(fault ? fault : FT_INVALID_PARAMETER);  // the BM has asynchronous bit-bang only
    Sync(*unit);
    unit->device->SetBitMode(mask, mode);
    Done(*unit);
    return fault;
}

// Despite the name, it answers the levels on the pins now, not the mode. They come by a control
// request of one frame, past the sample queue, so samples waiting there stay.
FT_STATUS VirtualFt245::GetBitMode(FT_HANDLE handle, std::uint8_t* pins)
{
    bool effect;
    const FT_STATUS fault = Enter(Call::GetBitMode, &effect);
    if (fault && !effect)
        return Failed(Call::GetBitMode, fault);
    Unit* unit = Find(handle);
    if (!unit)
        return Refused(fault ? fault : FT_INVALID_HANDLE);
    if (!pins)
        return Refused(fault ? fault : FT_INVALID_PARAMETER);
    Sync(*unit);
    *pins = unit->device->ReadPins();
    Done(*unit);
    return fault;
}

// A setting of the driver's side alone: no request goes to the device and, on success, no virtual
// time passes. A transfer under way that already exceeds a smaller size is completed at the next
// slot by ServeSlot.
FT_STATUS VirtualFt245::SetUSBParameters(FT_HANDLE handle, std::uint32_t inSize, std::uint32_t outSize)
{
    bool effect;
    const FT_STATUS fault = Enter(Call::SetUSBParameters, &effect);
    if (fault && !effect)
        return Failed(Call::SetUSBParameters, fault);
    Unit* unit = Find(handle);
    if (!unit)
        return Refused(fault ? fault : FT_INVALID_HANDLE);
    // Whole 64-byte packets only: 64 and 4096 pass, 96 does not. The lower bound also keeps the
    // size from being 0, with which ServeSlot would have no room for a packet.
    if (inSize < 64 || inSize > 65536 || inSize % 64 != 0)
        return Refused(fault ? fault : FT_INVALID_PARAMETER);
    unit->port.inTransferSize = inSize;
    unit->port.outTransferSize = outSize;
    return fault;
}
