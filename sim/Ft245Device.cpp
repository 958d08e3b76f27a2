// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/Ft245Device.h"

#include <algorithm>

namespace {
// The BM chips encode the divisor's eighths in three bits, not in order.
constexpr std::uint8_t kFracEighths[8] = {0, 4, 2, 1, 3, 5, 6, 7};  // code -> eighths

// Appends a string descriptor: total length, type 3, then each char as a 16-bit unit with a zero
// high byte. "FTDI" gives length 10 and eight text bytes. One length byte covers at most 126
// characters.
void PutString(std::vector<std::uint8_t>& out, const std::string& text)
{
    out.push_back(static_cast<std::uint8_t>(2 + 2 * text.size()));
    out.push_back(0x03);
    for (char c : text) {
        out.push_back(static_cast<std::uint8_t>(c));
        out.push_back(0);
    }
}
}  // namespace

Ft245Device::Ft245Device() : Ft245Device(Options{}) {}

Ft245Device::Ft245Device(Options options)
    : options_(std::move(options)), chip_(options_.chipGeometry, options_.chipTiming)
{
    if (options_.samplesPerByte == 0)
        options_.samplesPerByte = 1;
    if (options_.packetsPerFrame == 0)
        options_.packetsPerFrame = 1;
    if (Shared()) {
        options_.packetsPerFrame = std::max(1u, options_.sharedSlots);
        options_.foreignSlots = std::min(options_.foreignSlots, options_.packetsPerFrame - 1);
    } else {
        options_.foreignSlots = 0;
    }
    chip_.SetRecordLimits(options_.instructionLimit, options_.violationLimit);
}

SimTime Ft245Device::PacketSlot() const
{
    // The host controller spaces bulk packets over the frame.
    return kUsbFrame / options_.packetsPerFrame;
}

// Returns a time strictly after now_, which is what lets the loop in Elapse move on and keeps a
// boundary from being served twice.
SimTime Ft245Device::NextBoundary() const
{
    const SimTime frameStart = now_ / kUsbFrame * kUsbFrame;
    if (!slotHook_ && !Shared())
        return frameStart + kUsbFrame;
    // Slot k of the frame starts at k/n of it (exact for 16 slots; rounded
    // down to the picosecond otherwise).
    const std::int64_t slots = options_.packetsPerFrame;
    // The division can land one slot low because boundaries are rounded down. With 19 slots, slot
    // 1 starts at 52,631,578 ps, yet that time computes k = 0; the loop then steps to 2. When k
    // reaches the slot count, the result is the next frame's start.
    std::int64_t k = (now_ - frameStart) * slots / kUsbFrame;
    while (frameStart + kUsbFrame * k / slots <= now_)
        ++k;
    return frameStart + kUsbFrame * k / slots;
}

void Ft245Device::SetSampling(Sampling sampling, unsigned samplesPerByte)
{
    // Ticks already due are sampled under the old settings before these change.
    AdvancePins(now_);
    options_.sampling = sampling;
    options_.samplesPerByte = std::max(1u, samplesPerByte);
}

// Works from the anchor and divides last, so rounding does not build up: at div8_ = 2500, tick 1
// is at 6,510,416 ps and tick 3 at exactly 19,531,250 ps. The product can outgrow 64 bits in a
// long run, hence __int128.
SimTime Ft245Device::TickTime(std::int64_t tick) const
{
    // One pin byte every div8 / 384 MHz: exact in picoseconds times 6.
    const __int128 ps = static_cast<__int128>(tick) * div8_ * 15625 / 6;
    return tickAnchor_ + SimTime(static_cast<std::int64_t>(ps));
}

// Gives the first tick strictly later than t, but no tick before nextTick_, so ticks already
// handled are not repeated.
std::int64_t Ft245Device::FirstTickAfter(SimTime t) const
{
    if (t < tickAnchor_)
        return nextTick_;
    const __int128 span = static_cast<__int128>((t - tickAnchor_).count()) * 6;
    std::int64_t k = static_cast<std::int64_t>(span / (static_cast<__int128>(div8_) * 15625));
    // TickTime rounds down, so the estimate may be off by a tick; these two loops settle it
    // against TickTime itself.
    while (k > 0 && TickTime(k - 1) > t)
        --k;
    while (TickTime(k) <= t)
        ++k;
    return std::max(k, nextTick_);
}

// Makes now_ tick 0 of a new count. Pins must have been advanced to now_ first, or ticks still due
// under the old count would vanish; Control does that on entry.
void Ft245Device::Reanchor()
{
    tickAnchor_ = now_;
    nextTick_ = 0;
}

std::uint8_t Ft245Device::OutputLevels() const
{
    // Outputs as latched; pins that are not outputs read as they are pulled.
    return static_cast<std::uint8_t>((latch_ & mask_) | (Released() & ~mask_));
}

std::uint8_t Ft245Device::Pins()
{
    AdvancePins(now_);
    std::uint8_t pins = OutputLevels();
    if (mode_ != 1)
        pins = Released();
    // DO shows the latch only when it is an output in bit-bang mode; otherwise the chip or the
    // board's resistor sets it.
    if (!(mask_ & Chip93C46::kDO) || mode_ != 1)
        pins = WithDataOut(pins, chip_.DataOut(now_));
    return pins;
}

std::uint8_t Ft245Device::WithDataOut(std::uint8_t pins, bool dataOut) const
{
    // Where the chip lets DO go, the board's pull-up (or its absence) decides.
    const bool high = chip_.DrivesDataOut() ? dataOut : (Released() & Chip93C46::kDO) != 0;
    return static_cast<std::uint8_t>((pins & ~Chip93C46::kDO) | (high ? Chip93C46::kDO : 0));
}

// A sink takes samples at once, so with one set the FIFO limit does not apply.
bool Ft245Device::HasRoom(std::size_t n) const { return sink_ || inFifo_.size() + n <= options_.inFifoSize; }

bool Ft245Device::PinsMayRun() const
{
    // Under Wait there must be room for all samples of one byte before that byte may move, so its
    // samples are not split by a stall.
    return options_.fifoFull == FifoFull::Drop || HasRoom(options_.samplesPerByte);
}

void Ft245Device::Sample(std::uint8_t pins)
{
    for (unsigned i = 0; i < options_.samplesPerByte; ++i) {
        // Samples dropped after a cut reach neither the sink nor the FIFO, and do not count
        // towards a further cut.
        if (cutLossLeft_ > 0) {
            --cutLossLeft_;
            ++samplesLost_;
            continue;
        }
        if (sink_) {
            sink_(pins);
        } else if (!HasRoom(1)) {
            ++samplesLost_;  // pins that go on while the FIFO is full
            continue;
        } else {
            inFifo_.push_back(pins);
        }
        // Only delivered samples count down. The size recorded includes older samples still
        // waiting, so everything queued up to the cut leaves before the short packet.
        if (cutCounting_ && --cutSamplesLeft_ == 0) {
            cutPacketSamples_ = inFifo_.size();
            cutCounting_ = false;
            cutLossLeft_ = options_.latencyCutLoses;
        }
    }
}

// Handles each tick up to and including `to`. Since nextTick_ moves past them, a second call with
// the same time changes nothing, and callers can use it freely to catch up.
void Ft245Device::AdvancePins(SimTime to)
{
    if (mode_ != 1)
        return;
    const bool continuous = options_.sampling == Sampling::Continuous;
    for (;;) {
        const SimTime t = TickTime(nextTick_);
        if (t > to)
            return;
        const bool room = HasRoom(options_.samplesPerByte);
        if (outFifo_.empty() || !PinsMayRun()) {
            if (continuous && room) {
                // An idle pin clock: the resting pins, DO as the chip drives it now.
                std::uint8_t pins = OutputLevels();
                if (!(mask_ & Chip93C46::kDO))
                    pins = WithDataOut(pins, chip_.DataOut(t));
                Sample(pins);
                ++nextTick_;
                continue;
            }
            // Nothing to put on the pins, or the sample FIFO is full and
            // the pins wait: the pin clock passes without effect up to `to`.
            const std::int64_t skipTo = FirstTickAfter(to);
            // Continuous sampling gets here only with a full FIFO. Ten skipped ticks at two
            // samples each add 20 to the loss count.
            if (continuous)
                samplesLost_ += static_cast<std::uint64_t>(skipTo - nextTick_) * options_.samplesPerByte;
            nextTick_ = skipTo;
            return;
        }
        const std::uint8_t written = outFifo_.front();
        outFifo_.pop_front();
        // The test sees the count before the decrement: with two bytes ahead, the third byte
        // popped is the picked write's first and starts the sample count.
        if (cutBytesAhead_ && (*cutBytesAhead_)-- == 0) {
            cutBytesAhead_.reset();
            cutCounting_ = true;
        }
        // OutputLevels reads latch_, so the byte is latched before the chip is clocked, and DO is
        // merged in only after the clock edge.
        latch_ = written;
        std::uint8_t pins = OutputLevels();
        const bool dataOut = chip_.Clock(pins, t);
        if (!(mask_ & Chip93C46::kDO))
            pins = WithDataOut(pins, dataOut);
        if (options_.pinLogLimit > 0) {
            if (pinLog_.size() >= options_.pinLogLimit) {
                pinLog_.pop_front();
                ++pinLogDropped_;
            }
            pinLog_.push_back({t, written, pins});
        } else {
            ++pinLogDropped_;
        }
        Sample(pins);
        ++nextTick_;
    }
}

void Ft245Device::Elapse(SimTime duration)
{
    // A negative duration counts as zero; pins due now are still brought up to date.
    if (duration < SimTime::zero())
        duration = SimTime::zero();
    const SimTime target = now_ + duration;
    // A boundary exactly at the target is served in this call. Pins and now_ reach it before the
    // hooks run, so a hook calling InToken finds the samples taken so far.
    for (SimTime boundary = NextBoundary(); boundary <= target; boundary = NextBoundary()) {
        AdvancePins(boundary);
        now_ = boundary;
        if (frameHook_ && now_ % kUsbFrame == SimTime::zero())
            frameHook_();
        ServeSlot();
    }
    AdvancePins(target);
    now_ = target;
}

bool Ft245Device::ForeignSlot() const
{
    if (options_.foreignSlots == 0)
        return false;
    // Slot k starts at k/n of the frame rounded down to the picosecond, so
    // k is the offset's k/n rounded up. The other device takes the slots
    // where k * foreign / n steps up: evenly spread, never two at once
    // while it has fewer than half.
    const std::int64_t slots = options_.packetsPerFrame;
    const std::int64_t foreign = options_.foreignSlots;
    const std::int64_t offset = (now_ % kUsbFrame).count();
    const std::int64_t k = (offset * slots + kUsbFrame.count() - 1) / kUsbFrame.count();
    return (k + 1) * foreign / slots > k * foreign / slots;
}

void Ft245Device::ServeSlot()
{
    if (!Shared()) {
        if (slotHook_)
            slotHook_();
        return;
    }
    if (ForeignSlot())
        return;
    // One packet a slot for both directions: an OUT packet waiting takes
    // its turn, and any slot that IN leaves unused.
    if (outWaiting_ && outTurn_) {
        outGranted_ = true;
        outTurn_ = false;
        return;
    }
    const bool inTook = slotHook_ && slotHook_();
    if (outWaiting_) {
        if (inTook)
            outTurn_ = true;
        else
            outGranted_ = true;
    }
}

void Ft245Device::RunPinsUntilIdle()
{
    // Checked again after each tick, because hooks run by Elapse may drain the sample FIFO. A full
    // one under Wait ends the loop instead of spinning.
    while (mode_ == 1 && !outFifo_.empty() && PinsMayRun()) {
        const SimTime next = TickTime(nextTick_);
        Elapse(std::max(next - now_, SimTime::zero()));
        AdvancePins(now_);
    }
}

Ft245Device::ControlReply Ft245Device::Control(std::uint8_t requestType, std::uint8_t request,
                                               std::uint16_t value, std::uint16_t index, std::uint16_t length)
{
    // Bytes due before the request are applied under the old mode, mask and divisor.
    AdvancePins(now_);
    ControlReply reply;
    if (requestType == 0x80 && request == 6) {  // GET_DESCRIPTOR
        const std::uint8_t type = value >> 8;
        if (type == 1)
            reply.data = DeviceDescriptor();
        else if (type == 2)
            reply.data = ConfigDescriptor();
        else if (type == 3)
            reply.data = StringDescriptor(value & 0xFF);
        reply.ok = !reply.data.empty();
        if (reply.data.size() > length)
            reply.data.resize(length);
    } else if (requestType == kVendorOut) {
        switch (request) {
        case kReset:
            if (value == 0 || value == 1)
                outFifo_.clear();
            // cutPacketSamples_ counts samples inside inFifo_, so both go together; a stale count
            // would make InToken take more than the FIFO holds.
            if (value == 0 || value == 2) {
                inFifo_.clear();
                cutPacketSamples_.reset();
            }
            reply.ok = value <= 2;
            break;
        case kSetBaudRate: {
            const std::uint32_t code = (value >> 14) | ((index & 1u) << 2);
            // Reverses DivisorFor: value 0xC034 with index 0 has code 3, one eighth, so 52 * 8 + 1
            // = 417.
            std::uint32_t div8 = (value & 0x3FFFu) * 8 + kFracEighths[code];
            // Codes 0 and 1 are special rates, not divisors. Replacing 0 also keeps div8_ nonzero,
            // as BaudRate and FirstTickAfter divide by it.
            if (div8 == 0)
                div8 = 8;  // 3 MBd
            else if (div8 == 8)
                div8 = 12;  // 2 MBd
            div8_ = div8;
            // Tick times are multiples of div8_, so the old tick number would land at the wrong
            // time under a new divisor.
            Reanchor();
            break;
        }
        case kSetLatencyTimer:
            latency_ = static_cast<std::uint8_t>(std::max<unsigned>(1, value & 0xFF));
            break;
        case kSetBitMode: {
            const std::uint8_t mode = value >> 8;
            // Refused before mask_ or mode_ is touched, so a stalled request leaves the pins as
            // they were.
            if (mode != 0 && mode != 1) {
                reply.ok = false;  // the BM has async bit-bang only
                break;
            }
            mask_ = value & 0xFF;
            if (mode == 0) {
                outFifo_.clear();  // bytes for the FIFO side, which nothing reads
                if (mode_ == 1)
                    chip_.Clock(Released(), now_);  // the pins let go
            }
            if (mode == 1) {
                // Only on entry: changing the mask while in bit-bang keeps the pin clock's phase.
                if (mode_ != 1)
                    Reanchor();
                // The outputs take the latched levels at once.
                chip_.Clock(OutputLevels(), now_);
            }
            // Set last, because the steps above compare against the mode being left.
            mode_ = mode;
            break;
        }
        case kModemCtrl:
        case kSetFlowCtrl:
        case kSetData:
        case kSetEventChar:
        case kSetErrorChar:
            break;  // accepted; nothing on this board depends on them
        default:
            reply.ok = false;
        }
    } else if (requestType == kVendorIn) {
        switch (request) {
        case kGetModemStatus:
            reply.data = {options_.modemStatus, options_.lineStatus};
            break;
        case kGetLatencyTimer:
            reply.data = {latency_};
            break;
        case kReadPins:
            reply.data = {Pins()};
            break;
        default:
            reply.ok = false;
        }
        if (reply.data.size() > length)
            reply.data.resize(length);
    } else {
        reply.ok = false;
    }
    // A stalled request costs a frame as well. The reply was filled before this, so it shows the
    // state at the start of the frame.
    Elapse(kUsbFrame);
    return reply;
}

std::size_t Ft245Device::BulkOut(const std::uint8_t* data, std::size_t count, SimTime timeout)
{
    const SimTime start = now_;
    AdvancePins(now_);
    std::size_t sent = 0;
    if (mode_ != 1) {
        sent = count;  // taken by the FIFO side; the pins do not move
    } else {
        const bool cutPending = cutBytesAhead_ || cutCounting_ || cutPacketSamples_ || cutLossLeft_ > 0;
        if (cutsPicked_ < options_.latencyCuts && !cutPending && options_.latencyCutWrite &&
            options_.latencyCutSamples > 0 && options_.latencyCutWrite(data, count)) {
            ++cutsPicked_;
            cutBytesAhead_ = outFifo_.size();
            cutSamplesLeft_ = options_.latencyCutSamples;
        }
        // On a shared bus each packet waits for a slot of its own; a packet
        // the FIFO has no room for uses its slot all the same (NAK).
        outWaiting_ = Shared();
        outGranted_ = false;
        while (sent < count) {
            const std::size_t packet = std::min(kPacketSize, count - sent);
            const bool slot = !Shared() || outGranted_;
            outGranted_ = false;
            if (slot && outFifo_.size() + packet <= options_.outFifoSize) {
                outFifo_.insert(outFifo_.end(), data + sent, data + sent + packet);
                sent += packet;
            }
            if (sent == count || now_ - start >= timeout)
                break;
            // NAK or next packet slot. On a shared bus up to the next slot
            // boundary itself, where the grant comes: 1 ms / 19 is no whole
            // number of picoseconds, and a rounded slot fell just short of
            // it, so each packet went in the slot after its grant.
            Elapse(Shared() ? NextBoundary() - now_ : PacketSlot());
        }
        outWaiting_ = false;
    }
    Elapse(std::max(start + kUsbFrame - now_, SimTime::zero()));
    return sent;
}

std::optional<std::vector<std::uint8_t>> Ft245Device::InToken(std::size_t room)
{
    AdvancePins(now_);
    std::size_t n = inFifo_.size();
    if (cutPacketSamples_) {
        // The timer ran out at the cut: what was waiting then leaves first.
        n = std::min(*cutPacketSamples_, kPacketData);
    } else if (n < kPacketData) {
        // The very first packet does not wait for the latency timer, since there is no earlier one
        // to measure from.
        const bool expired = !packetSent_ || now_ - lastPacket_ >= std::chrono::milliseconds(latency_);
        if (!expired)
            return std::nullopt;
    } else {
        n = kPacketData;
    }
    if (n + 2 > room) {
        // The empty result also means NAK, so this flag is how BulkIn tells the two apart.
        overflow_ = true;  // the host gave less room than the packet: nothing is taken
        return std::nullopt;
    }
    // The cut ends with a short packet. 100 samples leave as 62 and 38; 124 leave as 62, 62 and
    // then a packet with status bytes only.
    if (cutPacketSamples_) {
        if (n < kPacketData)
            cutPacketSamples_.reset();
        else
            *cutPacketSamples_ -= n;
    }
    std::vector<std::uint8_t> packet{options_.modemStatus, options_.lineStatus};
    packet.insert(packet.end(), inFifo_.begin(), inFifo_.begin() + static_cast<std::ptrdiff_t>(n));
    inFifo_.erase(inFifo_.begin(), inFifo_.begin() + static_cast<std::ptrdiff_t>(n));
    packetSent_ = true;
    // A packet without samples restarts the latency timer too.
    lastPacket_ = now_;
    return packet;
}

Ft245Device::BulkInResult Ft245Device::BulkIn(std::size_t maxBytes, SimTime timeout)
{
    BulkInResult result;
    const SimTime start = now_;
    for (;;) {
        const SimTime frameStart = now_;
        bool done = false;
        for (unsigned i = 0; i < options_.packetsPerFrame - options_.foreignSlots && !done; ++i) {
            overflow_ = false;
            auto packet = InToken(std::min(kPacketSize, maxBytes - result.bytes.size()));
            if (overflow_) {
                result.overflow = true;
                done = true;
                break;
            }
            if (!packet)
                break;
            result.bytes.insert(result.bytes.end(), packet->begin(), packet->end());
            done = packet->size() < kPacketSize || result.bytes.size() >= maxBytes;
        }
        if (done) {
            Elapse(frameStart + kUsbFrame - now_);
            return result;
        }
        if (now_ + kUsbFrame - start > timeout) {
            Elapse(std::max(start + timeout - now_, SimTime::zero()));
            result.timedOut = true;
            return result;
        }
        Elapse(kUsbFrame);
    }
}

std::vector<std::uint8_t> Ft245Device::DeviceDescriptor() const
{
    // The leading 18 is the descriptor's own length. The 1, 2, 3 near the end are string indexes
    // and must match the cases in StringDescriptor.
    return {18,
            0x01,
            0x10,
            0x01,
            0x00,
            0x00,
            0x00,
            8,
            kVendorId & 0xFF,
            kVendorId >> 8,
            kProductId & 0xFF,
            kProductId >> 8,
            kBcdDevice & 0xFF,
            kBcdDevice >> 8,
            1,
            2,
            3,
            1};
}

std::vector<std::uint8_t> Ft245Device::ConfigDescriptor() const
{
    // The total of 32 is 9 + 9 + 7 + 7 for the four descriptors and must follow any change to
    // them. Current is in 2 mA units, so 45 means 90 mA.
    return {9,    0x02,        32,
            0,    1,           1,
            0,    0x80,        45,  // bus powered, 90 mA
            9,    0x04,        0,
            0,    2,           0xFF,
            0xFF, 0xFF,        2,  // vendor-specific interface
            7,    0x05,        kEndpointIn,
            0x02, kPacketSize, 0,
            0,  // bulk IN
            7,    0x05,        kEndpointOut,
            0x02, kPacketSize, 0,
            0};  // bulk OUT
}

std::vector<std::uint8_t> Ft245Device::StringDescriptor(std::uint8_t index) const
{
    std::vector<std::uint8_t> out;
    switch (index) {
    case 0:
        out = {4, 0x03, 0x09, 0x04};
        break;  // US English
    case 1:
        PutString(out, options_.manufacturer);
        break;
    case 2:
        PutString(out, options_.description);
        break;
    case 3:
        PutString(out, options_.serial);
        break;
    default:
        // An unknown index leaves the result empty, which Control turns into a stall.
        break;
    }
    return out;
}
