// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ftdi/FtdiBackend.h"

#include "platform/d2xx/BaudDivisor.h"
#include "platform/ftdi/ListString.h"
#include "platform/ftdi/StatusMap.h"

#include <ftdi.h>
#include <libusb.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <sys/time.h>
#include <tuple>

using namespace ftdi_backend;

namespace {

// The vendor's driver reads in transfers of 4096 bytes until told otherwise.
constexpr std::uint32_t kDefaultInSize = 4096;
// How long Close waits for the cancelled bulk-IN transfers to come back.
constexpr int kCancelWaitSteps = 20;  // of 100 ms

struct ContextDeleter {
    void operator()(ftdi_context* context) const { ftdi_free(context); }
};
using Context = std::unique_ptr<ftdi_context, ContextDeleter>;

// Where a device sits on the buses: what orders the listing and tells two
// open requests for the same device apart.
using Place = std::tuple<int, std::vector<std::uint8_t>, int>;

Place PlaceOf(libusb_device* device)
{
    std::uint8_t ports[8];
    const int n = libusb_get_port_numbers(device, ports, sizeof ports);
    return {libusb_get_bus_number(device), std::vector<std::uint8_t>(ports, ports + std::max(n, 0)),
            libusb_get_device_address(device)};
}

// The attached FTDI devices of one context, in listing order.
class DeviceList {
public:
    DeviceList() = default;
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    ~DeviceList()
    {
        for (libusb_device* device : devices)
            libusb_unref_device(device);
    }

    FT_STATUS Load(ftdi_context* context)
    {
        ftdi_device_list* found = nullptr;
        // Vendor and product 0: the FTDI chips libftdi knows by default.
        const int r = ftdi_usb_find_all(context, &found, 0, 0);
        if (r < 0)
            return StatusFromFtdi(FtdiCall::FindAll, r);
        for (ftdi_device_list* entry = found; entry; entry = entry->next)
            devices.push_back(libusb_ref_device(entry->dev));
        ftdi_list_free(&found);
        std::stable_sort(devices.begin(), devices.end(),
                         [](libusb_device* a, libusb_device* b) { return PlaceOf(a) < PlaceOf(b); });
        return FT_OK;
    }

    std::vector<libusb_device*> devices;
};

// The serial number or the product string of a device. libftdi's
// ftdi_usb_get_strings fails for a chip without an EEPROM, which has no
// serial number string (iSerialNumber 0); here that is an empty serial.
FT_STATUS ReadString(libusb_device* device, bool serial, std::string& text)
{
    libusb_device_descriptor descriptor;
    int r = libusb_get_device_descriptor(device, &descriptor);
    if (r < 0)
        return StatusFromLibusb(r);
    const std::uint8_t index = serial ? descriptor.iSerialNumber : descriptor.iProduct;
    if (index == 0) {
        text.clear();
        return FT_OK;
    }
    libusb_device_handle* handle = nullptr;
    r = libusb_open(device, &handle);
    if (r < 0)
        return StatusFromLibusb(r);
    unsigned char buffer[256];
    r = libusb_get_string_descriptor_ascii(handle, index, buffer, sizeof buffer);
    libusb_close(handle);
    if (r < 0)
        return StatusFromLibusb(r);
    text.assign(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(r));
    return FT_OK;
}

// The string as a listing shows it, so that what is listed also opens.
std::string Listed(const std::string& text)
{
    char buffer[FT_LIST_STRING_ROOM];
    CopyListString(text, buffer);
    return buffer;
}

bool ValidTransferSize(std::uint32_t size) { return size >= 64 && size <= 65536 && size % 64 == 0; }

BaudClock ClockOf(const ftdi_context& context)
{
    switch (context.type) {
    case TYPE_AM:
        return BaudClock::Am;
    case TYPE_2232H:
    case TYPE_4232H:
    case TYPE_232H:
        return BaudClock::High;
    default:
        return BaudClock::Bm;
    }
}

}  // namespace

struct FtdiBackend::Device {
    // One of the bulk-IN transfers kept queued, with the buffer it fills.
    struct InTransfer {
        Device* device = nullptr;
        libusb_transfer* usb = nullptr;
        std::vector<std::uint8_t> buffer;
        bool queued = false;  // submitted and not yet back: libusb owns it and its buffer
    };

    Context context;
    Place place;
    std::array<InTransfer, InTransfersQueued> in;
    std::uint32_t inSize = kDefaultInSize;
    std::size_t packetSize = 64;
    bool closing = false;
    // Unplugged: libusb said so, or a libftdi failure came from a device
    // that is no longer there. Every later call answers alike.
    bool gone = false;
    FT_STATUS pending = FT_OK;  // a background read failure not yet reported
    ReceiveQueue rx;

    // The status of a failed libusb call, noting a device that has gone.
    FT_STATUS Libusb(int error)
    {
        if (error == LIBUSB_ERROR_NO_DEVICE)
            gone = true;
        return gone ? FT_IO_ERROR : StatusFromLibusb(error);
    }

    // The status of a libftdi call. Its negative codes do not say why the
    // USB request failed, so a failure asks the device node whether the
    // device is still there (an ioctl, no USB traffic).
    FT_STATUS Ftdi(FtdiCall call, int result)
    {
        if (result >= 0)
            return FT_OK;
        if (context->usb_dev &&
            libusb_kernel_driver_active(context->usb_dev, context->interface) == LIBUSB_ERROR_NO_DEVICE)
            gone = true;
        return gone ? FT_IO_ERROR : StatusFromFtdi(call, result);
    }

    bool AllocateTransfers()
    {
        for (InTransfer& t : in) {
            t.device = this;
            t.usb = libusb_alloc_transfer(0);
            if (!t.usb)
                return false;
        }
        return true;
    }

    // Before the handle closes: a transfer names it, and libusb looks at it
    // when freeing one. None may be queued.
    void FreeTransfers()
    {
        for (InTransfer& t : in) {
            libusb_free_transfer(t.usb);
            t.usb = nullptr;
        }
    }

    FT_STATUS Submit(InTransfer& t)
    {
        if (t.buffer.size() != inSize)
            t.buffer.assign(inSize, 0);
        // No time-out: the transfer ends when the chip sends a short packet
        // (its latency timer ran out) or the buffer is full.
        libusb_fill_bulk_transfer(t.usb, context->usb_dev, static_cast<unsigned char>(context->out_ep),
                                  t.buffer.data(), static_cast<int>(t.buffer.size()), &Device::Done, &t, 0);
        const int r = libusb_submit_transfer(t.usb);
        if (r < 0)
            return Libusb(r);
        t.queued = true;
        return FT_OK;
    }

    // Queues every transfer that is not, up to the first refusal.
    FT_STATUS SubmitIdle()
    {
        for (InTransfer& t : in)
            if (!t.queued)
                if (const FT_STATUS s = Submit(t); s != FT_OK)
                    return s;
        return FT_OK;
    }

    bool AnyQueued() const
    {
        return std::any_of(in.begin(), in.end(), [](const InTransfer& t) { return t.queued; });
    }

    // Takes back every queued transfer, for good, and waits for them to
    // come back; false if libusb still owns one after the wait.
    bool CancelQueued()
    {
        closing = true;
        for (InTransfer& t : in)
            if (t.queued)
                libusb_cancel_transfer(t.usb);
        for (int i = 0; i < kCancelWaitSteps && AnyQueued(); ++i) {
            timeval step{0, 100000};
            libusb_handle_events_timeout_completed(context->usb_ctx, &step, nullptr);
        }
        return !AnyQueued();
    }

    // libusb completes one endpoint's transfers in the order they were
    // submitted, so the samples reach the queue in order.
    static void LIBUSB_CALL Done(libusb_transfer* usb)
    {
        auto& t = *static_cast<InTransfer*>(usb->user_data);
        Device& device = *t.device;
        t.queued = false;
        if (usb->actual_length > 0)
            device.rx.AppendTransfer(usb->buffer, static_cast<std::size_t>(usb->actual_length),
                                     device.packetSize);
        if (device.closing)
            return;
        if (usb->status != LIBUSB_TRANSFER_COMPLETED) {
            // Left idle; the next poll reports it and tries again (and a
            // device that has gone refuses that submission with NO_DEVICE).
            if (device.pending == FT_OK)
                device.pending = StatusFromTransfer(usb->status);
            return;
        }
        // At once again, so that the queue stays full.
        if (const FT_STATUS s = device.Submit(t); s != FT_OK && device.pending == FT_OK)
            device.pending = s;
    }
};

FtdiBackend::FtdiBackend() = default;

FtdiBackend::~FtdiBackend()
{
    // Handles are opaque numbers to the program, as the driver's are.
    while (!open_.empty())
        Close(reinterpret_cast<FT_HANDLE>(open_.begin()->first));  // NOLINT(performance-no-int-to-ptr)
}

FtdiBackend::Device* FtdiBackend::Find(FT_HANDLE handle, FT_STATUS& status)
{
    auto it = open_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == open_.end()) {
        status = FT_INVALID_HANDLE;
        return nullptr;
    }
    if (it->second->gone) {
        // As the vendor's driver answers for a device pulled out while open.
        status = FT_IO_ERROR;
        return nullptr;
    }
    status = FT_OK;
    return it->second.get();
}

FT_STATUS FtdiBackend::Collect(Device& device)
{
    timeval zero{0, 0};
    const int r = libusb_handle_events_timeout_completed(device.context->usb_ctx, &zero, nullptr);
    FT_STATUS s = device.pending;
    device.pending = FT_OK;
    if (s == FT_OK && r < 0)
        s = device.Libusb(r);
    if (!device.gone) {
        const FT_STATUS submitted = device.SubmitIdle();
        if (s == FT_OK)
            s = submitted;
    }
    return device.gone ? FT_IO_ERROR : s;
}

FT_STATUS FtdiBackend::ListDevices(void* arg1, void* arg2, std::uint32_t flags)
{
    const std::uint32_t by = flags & ~FT_LIST_BY_INDEX;
    const bool countOnly = flags == FT_LIST_NUMBER_ONLY;
    const bool byIndex =
        (flags & FT_LIST_BY_INDEX) && (by == FT_OPEN_BY_SERIAL_NUMBER || by == FT_OPEN_BY_DESCRIPTION);
    if (!countOnly && !byIndex)
        return FT_INVALID_PARAMETER;
    if ((countOnly && !arg1) || (byIndex && !arg2))
        return FT_INVALID_PARAMETER;

    Context context(ftdi_new());
    if (!context)
        return FT_INSUFFICIENT_RESOURCES;
    DeviceList list;
    if (const FT_STATUS s = list.Load(context.get()); s != FT_OK)
        return s;

    if (countOnly) {
        *static_cast<std::uint32_t*>(arg1) = static_cast<std::uint32_t>(list.devices.size());
        return FT_OK;
    }
    const auto index = static_cast<std::uintptr_t>(reinterpret_cast<std::uintptr_t>(arg1));
    if (index >= list.devices.size())
        return FT_DEVICE_NOT_FOUND;
    std::string text;
    if (const FT_STATUS s = ReadString(list.devices[index], by == FT_OPEN_BY_SERIAL_NUMBER, text); s != FT_OK)
        return s;
    CopyListString(text, static_cast<char*>(arg2));
    return FT_OK;
}

FT_STATUS FtdiBackend::OpenEx(void* arg1, std::uint32_t flags, FT_HANDLE* handle)
{
    if (!arg1 || !handle || (flags != FT_OPEN_BY_DESCRIPTION && flags != FT_OPEN_BY_SERIAL_NUMBER))
        return FT_INVALID_PARAMETER;
    const std::string wanted(static_cast<const char*>(arg1));

    auto device = std::make_unique<Device>();
    device->context.reset(ftdi_new());
    if (!device->context)
        return FT_INSUFFICIENT_RESOURCES;
    // Detach the kernel's serial driver while open and give it back on close.
    device->context->module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE;

    DeviceList list;
    if (const FT_STATUS s = list.Load(device->context.get()); s != FT_OK)
        return s;
    libusb_device* match = nullptr;
    FT_STATUS firstFailure = FT_OK;
    for (libusb_device* candidate : list.devices) {
        std::string text;
        const FT_STATUS s = ReadString(candidate, flags == FT_OPEN_BY_SERIAL_NUMBER, text);
        if (s != FT_OK) {
            if (firstFailure == FT_OK)
                firstFailure = s;
            continue;
        }
        if (Listed(text) == wanted) {
            match = candidate;
            break;
        }
    }
    if (!match)
        return firstFailure != FT_OK ? firstFailure : FT_DEVICE_NOT_FOUND;

    device->place = PlaceOf(match);
    for (const auto& [id, other] : open_)
        if (other->place == device->place)
            return FT_DEVICE_NOT_OPENED;

    // Claims the interface, sends the SIO reset and a first baud rate.
    if (const int r = ftdi_usb_open_dev(device->context.get(), match); r < 0)
        return StatusFromFtdi(FtdiCall::OpenDev, r);
    if (device->context->max_packet_size > 0)
        device->packetSize = device->context->max_packet_size;

    if (!device->AllocateTransfers()) {
        device->FreeTransfers();
        ftdi_usb_close(device->context.get());
        return FT_INSUFFICIENT_RESOURCES;
    }
    if (const FT_STATUS s = device->SubmitIdle(); s != FT_OK) {
        // Those already queued come back first, as in Close.
        if (!device->CancelQueued()) {
            (void)device.release();
            return s;
        }
        device->FreeTransfers();
        ftdi_usb_close(device->context.get());
        return s;
    }

    const std::uintptr_t id = nextHandle_++;
    open_[id] = std::move(device);
    *handle = reinterpret_cast<FT_HANDLE>(id);  // NOLINT(performance-no-int-to-ptr)
    return FT_OK;
}

FT_STATUS FtdiBackend::Close(FT_HANDLE handle)
{
    auto it = open_.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == open_.end())
        return FT_INVALID_HANDLE;
    // The handle is released whatever happens below.
    std::unique_ptr<Device> device = std::move(it->second);
    open_.erase(it);

    if (!device->CancelQueued()) {
        // libusb still owns a transfer and its buffer; freeing either, or the
        // context, would let it write into freed memory. Give them up.
        (void)device.release();
        return FT_IO_ERROR;
    }
    device->FreeTransfers();
    const bool wasGone = device->gone;
    const FT_STATUS s = device->Ftdi(FtdiCall::UsbClose, ftdi_usb_close(device->context.get()));
    return wasGone ? FT_IO_ERROR : s;
}

FT_STATUS FtdiBackend::ResetDevice(FT_HANDLE handle)
{
    FT_STATUS status = FT_OK;
    Device* device = Find(handle, status);
    if (!device)
        return status;
    // The SIO reset request: the chip clears its buffers (not a USB port reset).
    if (const int r = ftdi_usb_reset(device->context.get()); r < 0)
        return device->Ftdi(FtdiCall::UsbReset, r);
    // Like the vendor's driver, drop what was received before the reset.
    device->rx.Clear();
    device->pending = FT_OK;
    return FT_OK;
}

FT_STATUS FtdiBackend::SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate)
{
    FT_STATUS status = FT_OK;
    Device* device = Find(handle, status);
    if (!device)
        return status;
    ftdi_context& context = *device->context;
    const std::optional<BaudDivisor> divisor = ComputeBaudDivisor(baudRate, ClockOf(context));
    if (!divisor)
        return FT_INVALID_BAUD_RATE;
    std::uint16_t index = divisor->index;
    if (context.type == TYPE_2232C || context.type == TYPE_2232H || context.type == TYPE_4232H)
        index = static_cast<std::uint16_t>((index << 8) | context.index);  // dual chips: port in the low byte
    // Sent directly, not through ftdi_set_baudrate, which would quadruple the
    // rate whenever bit-bang is on (see platform/d2xx/BaudDivisor.h).
    // libftdi's FTDI_DEVICE_OUT_REQTYPE, without its mix of enumeration types.
    constexpr auto vendorOut = static_cast<std::uint8_t>(static_cast<unsigned>(LIBUSB_REQUEST_TYPE_VENDOR) |
                                                         static_cast<unsigned>(LIBUSB_RECIPIENT_DEVICE) |
                                                         static_cast<unsigned>(LIBUSB_ENDPOINT_OUT));
    const int r =
        libusb_control_transfer(context.usb_dev, vendorOut, SIO_SET_BAUDRATE_REQUEST, divisor->value, index,
                                nullptr, 0, static_cast<unsigned int>(context.usb_write_timeout));
    if (r < 0)
        return device->Libusb(r);
    context.baudrate = static_cast<int>(divisor->rate);
    return FT_OK;
}

FT_STATUS FtdiBackend::GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes)
{
    FT_STATUS status = FT_OK;
    Device* device = Find(handle, status);
    if (!device)
        return status;
    if (!rxBytes)
        return FT_INVALID_PARAMETER;
    if (const FT_STATUS s = Collect(*device); s != FT_OK)
        return s;
    *rxBytes = static_cast<std::uint32_t>(std::min<std::size_t>(device->rx.Size(), UINT32_MAX));
    return FT_OK;
}

FT_STATUS FtdiBackend::Write(FT_HANDLE handle, void* buffer, std::uint32_t bytesToWrite,
                             std::uint32_t* bytesWritten)
{
    FT_STATUS status = FT_OK;
    Device* device = Find(handle, status);
    if (!device)
        return status;
    if (!bytesWritten || (!buffer && bytesToWrite > 0))
        return FT_INVALID_PARAMETER;
    ftdi_context& context = *device->context;
    // Bulk OUT directly rather than ftdi_write_data, which reports neither the
    // bytes sent before a failure nor libusb's reason.
    const std::uint32_t chunk = std::max(context.writebuffer_chunksize, 64u);
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::uint32_t done = 0;
    while (done < bytesToWrite) {
        const std::uint32_t length = std::min(chunk, bytesToWrite - done);
        int actual = 0;
        const int r = libusb_bulk_transfer(context.usb_dev, static_cast<unsigned char>(context.in_ep),
                                           bytes + done, static_cast<int>(length), &actual,
                                           static_cast<unsigned int>(context.usb_write_timeout));
        done += static_cast<std::uint32_t>(std::max(actual, 0));
        if (r < 0 || actual <= 0) {
            // A chip that takes nothing must not keep this loop going.
            *bytesWritten = done;
            return r < 0 ? device->Libusb(r) : FT_IO_ERROR;
        }
    }
    *bytesWritten = done;
    return FT_OK;
}

FT_STATUS FtdiBackend::Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead,
                            std::uint32_t* bytesReturned)
{
    FT_STATUS status = FT_OK;
    Device* device = Find(handle, status);
    if (!device)
        return status;
    if (!bytesReturned || (!buffer && bytesToRead > 0))
        return FT_INVALID_PARAMETER;
    const FT_STATUS s = Collect(*device);
    if (device->gone) {
        *bytesReturned = 0;
        return s;
    }
    if (s != FT_OK && device->rx.Size() == 0) {
        *bytesReturned = 0;
        return s;
    }
    // What has arrived, never more than asked for; a read never waits.
    *bytesReturned =
        static_cast<std::uint32_t>(device->rx.Take(static_cast<std::uint8_t*>(buffer), bytesToRead));
    return FT_OK;
}

FT_STATUS FtdiBackend::SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds)
{
    FT_STATUS status = FT_OK;
    Device* device = Find(handle, status);
    if (!device)
        return status;
    return device->Ftdi(FtdiCall::SetLatency, ftdi_set_latency_timer(device->context.get(), milliseconds));
}

FT_STATUS FtdiBackend::SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode)
{
    FT_STATUS status = FT_OK;
    Device* device = Find(handle, status);
    if (!device)
        return status;
    // Mode 0 is the chip's normal mode (BITMODE_RESET); 1 asynchronous bit-bang.
    const unsigned char libftdiMode = mode == 0 ? static_cast<unsigned char>(BITMODE_RESET) : mode;
    return device->Ftdi(FtdiCall::SetBitMode, ftdi_set_bitmode(device->context.get(), mask, libftdiMode));
}

FT_STATUS FtdiBackend::GetBitMode(FT_HANDLE handle, std::uint8_t* pins)
{
    FT_STATUS status = FT_OK;
    Device* device = Find(handle, status);
    if (!device)
        return status;
    if (!pins)
        return FT_INVALID_PARAMETER;
    unsigned char levels = 0;
    if (const int r = ftdi_read_pins(device->context.get(), &levels); r < 0)
        return device->Ftdi(FtdiCall::ReadPins, r);
    *pins = levels;
    return FT_OK;
}

FT_STATUS FtdiBackend::SetUSBParameters(FT_HANDLE handle, std::uint32_t inSize, std::uint32_t outSize)
{
    FT_STATUS status = FT_OK;
    Device* device = Find(handle, status);
    if (!device)
        return status;
    // Multiples of 64 from 64 bytes to 64 KiB; an out size of 0 keeps the default.
    if (!ValidTransferSize(inSize) || (outSize != 0 && !ValidTransferSize(outSize)))
        return FT_INVALID_PARAMETER;
    if (const int r = ftdi_read_data_set_chunksize(device->context.get(), inSize); r < 0)
        return StatusFromFtdi(FtdiCall::ReadChunkSize, r);
    if (outSize != 0)
        if (const int r = ftdi_write_data_set_chunksize(device->context.get(), outSize); r < 0)
            return StatusFromFtdi(FtdiCall::WriteChunkSize, r);
    // The transfers queued keep their size; each has the new one once submitted again.
    device->inSize = inSize;
    // The vendor's driver drops what it holds when the sizes change.
    device->rx.Clear();
    return FT_OK;
}

std::unique_ptr<FtBackend> MakeFtdiBackend() { return std::make_unique<FtdiBackend>(); }
