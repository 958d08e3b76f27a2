// SPDX-License-Identifier: GPL-3.0-or-later
// FT245BM programmers on an emulated USB bus, for running the libftdi backend
// through the real libftdi and libusb without hardware.
//
// umockdev puts each device into a private sysfs and /dev (the attributes
// and descriptors libusb enumerates from) and answers the usbdevfs ioctls
// libusb makes on its device node. Each device's behaviour comes from the
// virtual programmer's USB-level model, Ft245Device: control requests,
// bulk OUT on 0x02 and bulk IN on 0x81 with its 64-byte packets.
//
// The interface's driver binding follows the kernel's usbfs: a claim
// (USBDEVFS_CLAIMINTERFACE, or USBDEVFS_DISCONNECT_CLAIM, which first
// unbinds another driver) binds it to "usbfs" for that descriptor, a release
// or the descriptor's close unbinds it, USBDEVFS_GETDRIVER names the driver,
// and USBDEVFS_DISCONNECT and USBDEVFS_CONNECT (through USBDEVFS_IOCTL)
// unbind the driver and bind the kernel's again.
//
// Time is the model's own: every control request and bulk OUT takes the
// frames the model says, and a reap that finds nothing done lets one more
// 1 ms frame pass while a bulk-IN transfer waits, so a partly filled packet
// comes only once the latency timer has run out, as on the chip. IN tokens go
// out one a packet slot, spread over the frame as a host controller sends
// them, each for the oldest bulk-IN transfer a client has waiting: the
// transfers queued are filled in the order they were submitted, and while
// none waits (one has ended and is not yet submitted again) the chip keeps
// its samples. The answers come from umockdev's own thread and never wait
// for the test's thread.
//
// Needs the umockdev preload library: run under umockdev-wrapper.
#pragma once

#include "sim/Ft245Device.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

// USB traffic one device saw, counted as the host controller would.
struct UsbTraffic {
    std::uint64_t control = 0;               // control transfers, standard and vendor requests
    std::uint64_t vendorControl = 0;         // of them, FTDI vendor requests
    std::array<std::uint64_t, 16> vendor{};  // the vendor requests by bRequest (Ft245Device::Request)
    std::uint64_t bulkOut = 0;               // bulk OUT transfers on 0x02
    std::uint64_t bulkOutBytes = 0;
    std::uint64_t bulkIn = 0;       // bulk IN transfers on 0x81 that completed
    std::uint64_t bulkInEmpty = 0;  // of them, ones that brought status bytes only
    std::uint64_t bulkInBytes = 0;  // bytes they brought, status bytes included
    std::uint64_t cancelled = 0;    // transfers the host took back
    std::uint64_t portResets = 0;   // USBDEVFS_RESET: must stay 0, reset means the SIO reset
    // The most bulk-IN transfers on 0x81 one client had pending at once since
    // the device was plugged in; a difference of two counts keeps the later.
    std::uint64_t mostBulkInPending = 0;
    std::uint64_t Transfers() const { return control + bulkOut + bulkIn; }

    UsbTraffic operator-(const UsbTraffic& before) const;
};

class UsbTestbed {
public:
    UsbTestbed();
    ~UsbTestbed();
    UsbTestbed(const UsbTestbed&) = delete;
    UsbTestbed& operator=(const UsbTestbed&) = delete;

    class Device;
    // Plugs in an FT245BM at bus 1, port `port`. It takes the address the
    // hub driver would give it: the first free one after the last given out,
    // from 127 round to 2 (1 is the root hub's); a bus with every address
    // taken refuses it. Without a serial number in `options` the device is a
    // chip without EEPROM: no serial number, bcdDevice 0x0200.
    Device& Plug(int port, Ft245Device::Options options = {});
    // Pulls the device out (if it is not gone already) and takes it off the
    // bus, so that listings no longer find it and its address is free again;
    // a second Remove does nothing. A later Plug on the same port is the
    // same adapter plugged in again, at a new address. The Device itself
    // lives on with the testbed: descriptors still open on it answer ENODEV.
    void Remove(Device& device);

private:
    int TakeAddress();

    UMockdevTestbed* testbed_;
    std::bitset<128> addresses_;  // taken on bus 1, as the hub driver's map
    int nextAddress_ = 2;         // where the search for a free one starts
    std::vector<std::unique_ptr<Device>> devices_;
};

class UsbTestbed::Device {
    friend class UsbTestbed;

public:
    Device(UMockdevTestbed* testbed, int port, int address, Ft245Device::Options options);
    ~Device();
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    // Runs `f` on the model while no request is being answered.
    template <typename F> auto With(F&& f)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(model_);
    }
    // Its address on bus 1, as its device node and sysfs name it.
    int Address() const { return address_; }
    UsbTraffic Traffic();
    // Pulled out as the `n`-th bulk OUT from now is submitted: as the kernel
    // does on a disconnect, that and every later request fails with ENODEV,
    // and transfers in flight end with -ESHUTDOWN, still reapable.
    void UnplugAtBulkOut(std::uint64_t n);
    void Unplug();
    bool Gone();
    // Another program holds the interface: a claim answers EBUSY.
    void SetClaimedElsewhere(bool claimed);
    // The kernel's serial driver, ftdi_sio, is loaded: it is bound to the
    // interface now, as after every plug-in, and binds again on
    // USBDEVFS_CONNECT.
    void BindKernelDriver();
    // A kernel without USBDEVFS_DISCONNECT_CLAIM (before Linux 3.15): it
    // answers ENOTTY, and libusb detaches with USBDEVFS_DISCONNECT instead.
    void WithoutDisconnectClaim();
    // The interface's bindings and unbindings, in order: "claimed",
    // "released", "unbound ftdi_sio", "bound ftdi_sio" and the like.
    std::vector<std::string> Bindings();
    // ioctl requests the emulation does not know, as numbers.
    std::vector<unsigned long> UnknownRequests();

    struct Impl;

private:
    const int address_;
    std::mutex mutex_;
    Ft245Device model_;
    std::unique_ptr<Impl> impl_;
};
