// SPDX-License-Identifier: GPL-3.0-or-later
// The backend for real hardware: every FT_* call on libftdi1 and libusb-1.0.
//
// Devices are the FTDI chips libftdi finds by default (vendor 0x0403), listed
// in the order of their bus number and port path, so the order stays the same
// from one listing to the next. Handles are small numbers that are never used
// twice in a run, so a closed handle stays invalid.
//
// The vendor's driver keeps reading from the chip in the background and
// reports what has arrived; libftdi has no such call. So while a device is
// open InTransfersQueued bulk-IN transfers of the in-transfer size stay
// queued, each submitted again as it completes: between one's end and its
// resubmission (the reap, the callback, about 200 us on a real host, a frame
// behind some hubs) the next is already taking the chip's packets, so that
// its 384-byte sample FIFO does not fill. Every call that looks at the
// receive side collects what has completed without waiting, drops the two
// status bytes of each packet and keeps the samples in order. No transfer is
// ever cut short by a time-out: libftdi 1.5's ftdi_read_data throws away
// data that arrived before its time-out.
//
// A device pulled out while open is noticed from libusb's LIBUSB_ERROR_NO_DEVICE
// (or a libftdi failure on a node that answers so); from then on every call
// on its handle returns FT_IO_ERROR, Close included, which still frees it.
//
// Not thread-safe: every call comes from the one UI thread.
#pragma once

#include "platform/d2xx/FtBackend.h"
#include "platform/ftdi/ReceiveQueue.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct ftdi_context;
struct libusb_device;
struct libusb_transfer;

class FtdiBackend : public FtBackend {
public:
    FtdiBackend();
    ~FtdiBackend() override;
    FtdiBackend(const FtdiBackend&) = delete;
    FtdiBackend& operator=(const FtdiBackend&) = delete;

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
    struct Device;
    // The open device of `handle`, or null with the status to answer: 1 for
    // a handle that is not open, 4 for a device that has been unplugged.
    Device* Find(FT_HANDLE handle, FT_STATUS& status);
    // Collects every bulk-IN transfer that has completed, without waiting.
    FT_STATUS Collect(Device& device);

    std::map<std::uintptr_t, std::unique_ptr<Device>> open_;
    std::uintptr_t nextHandle_ = 1;
};

// The backend `spi93c46` installs before its start-up routine.
std::unique_ptr<FtBackend> MakeFtdiBackend();
