// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/ftdi/UsbTestbed.h"

#include <umockdev.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <deque>
#include <linux/usbdevice_fs.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// Emulates USB bus 1 and the FT245 adapters plugged into it through umockdev, so that libusb
// clients run without hardware. Plug takes an address, attaches an ioctl handler to the device
// node and then publishes the sysfs entry. A client's ioctls arrive in Handle, which holds the
// device's mutex and answers from the chip model and per-client queues. A submitted URB finishes
// at once or, for bulk IN, waits for packets; either way a later reap collects it. A reap that
// finds only waiting transfers moves the bus one frame on. Remove undoes Plug and frees the
// address last.
UsbTraffic UsbTraffic::operator-(const UsbTraffic& b) const
{
    UsbTraffic d = *this;
    d.control -= b.control;
    d.vendorControl -= b.vendorControl;
    for (std::size_t i = 0; i < vendor.size(); ++i)
        d.vendor[i] -= b.vendor[i];
    d.bulkOut -= b.bulkOut;
    d.bulkOutBytes -= b.bulkOutBytes;
    d.bulkIn -= b.bulkIn;
    d.bulkInEmpty -= b.bulkInEmpty;
    d.bulkInBytes -= b.bulkInBytes;
    d.cancelled -= b.cancelled;
    d.portResets -= b.portResets;
    // A maximum is no count: it stays the one since the plug-in.
    return d;
}

namespace {

// Two lower-case digits per byte, high nibble first, so 0x0a gives "0a" and the result is twice as
// long as the input. The descriptors line of the umockdev record takes this form.
std::string Hex(const std::vector<std::uint8_t>& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// A bulk-IN transfer waiting for packets.
struct PendingIn {
    UMockdevIoctlData* urb;     // the client's struct usbdevfs_urb, resolved
    UMockdevIoctlData* buffer;  // its data buffer, resolved
    // Bytes received so far. A transfer can gather packets over several frames, and this becomes
    // actual_length when it finishes, even if it was cut short.
    std::size_t filled = 0;
};

// What one open file descriptor of the device node has in flight.
struct ClientState {
    // Oldest first: packets go to the front entry until it finishes, so data reaches the client in
    // the order it submitted its transfers.
    std::deque<PendingIn> in;
    std::deque<UMockdevIoctlData*> done;  // reapable, in completion order
};

// Valid only for data resolved to at least sizeof(usbdevfs_urb); nothing here checks the size.
usbdevfs_urb* Urb(UMockdevIoctlData* data) { return reinterpret_cast<usbdevfs_urb*>(data->data); }

// The driver name usbfs gives its own claims, and the kernel's serial driver.
const std::string kUsbfs = "usbfs";
const std::string kKernelDriver = "ftdi_sio";

}  // namespace

struct UsbTestbed::Device::Impl {
    Device& owner;
    UMockdevIoctlBase* handler = nullptr;
    std::string node;
    std::string sysfs;
    std::map<UMockdevIoctlClient*, ClientState> clients;
    bool gone = false;
    bool onBus = true;       // until Remove takes it off
    bool accepting = false;  // umockdev has accepted a connection on the node's socket
    std::condition_variable accepted;
    std::uint64_t unplugAt = 0;  // bulk OUT submissions left before the unplug; 0: none
    // The interface's driver: none, "usbfs" (claimed by `holder`, or by
    // another program where that is null) or the kernel's.
    std::string driver;
    UMockdevIoctlClient* holder = nullptr;
    bool kernelDriver = false;  // ftdi_sio is loaded and binds on USBDEVFS_CONNECT
    // When false, USBDEVFS_DISCONNECT_CLAIM is answered with ENOTTY, as by a kernel that lacks it,
    // and a client has to detach and claim in two steps.
    bool disconnectClaim = true;
    // Log of interface changes made through ioctls or a vanished client, oldest first, such as
    // "unbound ftdi_sio" then "claimed". SetClaimedElsewhere and BindKernelDriver change the
    // driver without an entry.
    std::vector<std::string> bindings;
    UsbTraffic traffic;
    // Request codes that Handle has no case for, kept in order of arrival with repeats, so a test
    // can see what a client asked beyond the emulation.
    std::vector<unsigned long> unknown;

    explicit Impl(Device& d) : owner(d) {}

    // Moves a transfer's URB to the reapable queue with its partial count and drops the buffer. It
    // leaves the entry in state.in, so the caller must remove it afterwards; otherwise the URB
    // would be finished twice.
    void Finish(ClientState& client, PendingIn& in, int status)
    {
        usbdevfs_urb* urb = Urb(in.urb);
        urb->actual_length = static_cast<int>(in.filled);
        urb->status = status;
        client.done.push_back(in.urb);
        g_object_unref(in.buffer);
    }

    // One IN token, in a packet slot: for the oldest waiting bulk-IN
    // transfer, as a host controller works through an endpoint's queue, so
    // that one that ends leaves the next slot to the next. Answers whether
    // the slot carried an IN packet.
    bool AnswerInToken()
    {
        for (auto& [client, state] : clients) {
            if (state.in.empty())
                continue;
            PendingIn& in = state.in.front();
            const auto length = static_cast<std::size_t>(Urb(in.urb)->buffer_length);
            auto packet = owner.model_.InToken(std::min(length - in.filled, Ft245Device::kPacketSize));
            if (!packet)
                return false;  // NAK: nothing to send yet
            std::memcpy(in.buffer->data + in.filled, packet->data(), packet->size());
            in.filled += packet->size();
            // A short packet or a full buffer ends the transfer.
            if (packet->size() < Ft245Device::kPacketSize || in.filled + Ft245Device::kPacketSize > length) {
                ++traffic.bulkIn;
                traffic.bulkInBytes += in.filled;
                if (in.filled <= 2)
                    ++traffic.bulkInEmpty;
                Finish(state, in, 0);
                state.in.pop_front();
            }
            return true;
        }
        return false;
    }

    // Ends the waiting transfers of every client with -ESHUTDOWN but keeps them, and those already
    // done, reapable. From here on Handle refuses other requests with ENODEV.
    void GoAway()
    {
        gone = true;
        for (auto& [client, state] : clients) {
            for (PendingIn& in : state.in)
                Finish(state, in, -ESHUTDOWN);
            state.in.clear();
        }
    }

    void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
        usbdevfs_urb* urb = Urb(urbData);
        UMockdevIoctlData* buffer =
            urb->buffer_length > 0
                ? umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer),
                                              static_cast<gsize>(urb->buffer_length), nullptr)
                : nullptr;
        ClientState& state = clients[client];
        urb->actual_length = 0;
        urb->status = 0;

        if (urb->type == USBDEVFS_URB_TYPE_CONTROL && buffer && urb->buffer_length >= 8) {
            const std::uint8_t* setup = buffer->data;
            const std::uint8_t requestType = setup[0];
            const std::uint8_t request = setup[1];
            const auto value = static_cast<std::uint16_t>(setup[2] | setup[3] << 8);
            const auto index = static_cast<std::uint16_t>(setup[4] | setup[5] << 8);
            const auto length = static_cast<std::uint16_t>(setup[6] | setup[7] << 8);
            const Ft245Device::ControlReply reply =
                owner.model_.Control(requestType, request, value, index, length);
            ++traffic.control;
            if ((requestType & 0x60) == 0x40) {
                ++traffic.vendorControl;
                ++traffic.vendor[request & 15];
            }
            if (!reply.ok) {
                urb->status = -EPIPE;  // the chip stalls the request
            } else if (requestType & 0x80) {
                const std::size_t n = std::min<std::size_t>(
                    {reply.data.size(), length, static_cast<std::size_t>(urb->buffer_length) - 8});
                std::memcpy(buffer->data + 8, reply.data.data(), n);
                urb->actual_length = static_cast<int>(n);
            } else {
                urb->actual_length = length;
            }
            state.done.push_back(urbData);
        } else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == Ft245Device::kEndpointOut) {
            const std::size_t count = buffer ? static_cast<std::size_t>(urb->buffer_length) : 0;
            const std::size_t accepted = count ? owner.model_.BulkOut(buffer->data, count) : 0;
            ++traffic.bulkOut;
            traffic.bulkOutBytes += accepted;
            urb->actual_length = static_cast<int>(accepted);
            urb->status = accepted < count ? -EPROTO : 0;  // the chip kept NAKing
            state.done.push_back(urbData);
        } else if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == Ft245Device::kEndpointIn &&
                   buffer) {
            state.in.push_back({urbData, static_cast<UMockdevIoctlData*>(g_object_ref(buffer))});
            traffic.mostBulkInPending = std::max<std::uint64_t>(traffic.mostBulkInPending, state.in.size());
            buffer = nullptr;  // kept by the pending transfer
        } else {
            urb->status = -EINVAL;
            state.done.push_back(urbData);
        }
        if (buffer)
            g_object_unref(buffer);
        umockdev_ioctl_client_complete(client, 0, 0);
    }

    // Hands back the oldest finished URB of this client. Both reap requests come here and neither
    // blocks: with nothing finished, even after the extra frame, the answer is EAGAIN. Elapse is
    // called with the mutex held, so the frame hook must not lock it.
    void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        ClientState& state = clients[client];
        // Nothing done yet while a bulk-IN transfer waits: one more frame
        // passes on the bus.
        if (state.done.empty() && !state.in.empty())
            owner.model_.Elapse(kUsbFrame);
        if (state.done.empty()) {
            umockdev_ioctl_client_complete(client, -1, EAGAIN);
            return;
        }
        UMockdevIoctlData* urbData = state.done.front();
        state.done.pop_front();
        UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
        // The argument points to a pointer in the client, which must receive the address of the
        // very URB it submitted. After this the queue's reference to the URB is dropped.
        umockdev_ioctl_data_set_ptr(pointer, 0, urbData);
        g_object_unref(pointer);
        g_object_unref(urbData);
        umockdev_ioctl_client_complete(client, 0, 0);
    }

    // Cancels a waiting bulk-IN transfer. The URB moves to the done queue with -ENOENT and must
    // still be reaped. Control and bulk OUT URBs finish on submission, so discarding one gives
    // EINVAL, as does an unknown address.
    void Discard(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
    {
        ClientState& state = clients[client];
        // The argument is the URB's address in the client, not data to follow, so it is compared
        // as a number with the address each waiting URB was resolved from.
        const gulong address = *reinterpret_cast<gulong*>(arg->data);
        for (auto it = state.in.begin(); it != state.in.end(); ++it) {
            if (it->urb->client_addr == address) {
                ++traffic.cancelled;
                Finish(state, *it, -ENOENT);
                state.in.erase(it);
                umockdev_ioctl_client_complete(client, 0, 0);
                return;
            }
        }
        umockdev_ioctl_client_complete(client, -1, EINVAL);
    }

    // Expects a bound driver. The log entry is made before the name is cleared, because it needs
    // the name.
    void Unbind()
    {
        bindings.push_back(driver == kUsbfs ? "released" : "unbound " + driver);
        driver.clear();
        holder = nullptr;
    }
    // Sets driver and holder together, since Holds needs both. The caller must have found the
    // interface free or unbound it first.
    void Claim(UMockdevIoctlClient* client)
    {
        driver = kUsbfs;
        holder = client;
        bindings.push_back("claimed");
    }
    bool Holds(UMockdevIoctlClient* client) const { return driver == kUsbfs && holder == client; }

    // The interface number a claim or a release names.
    static unsigned Interface(UMockdevIoctlData* arg)
    {
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
        const unsigned number = *reinterpret_cast<const unsigned*>(data->data);
        g_object_unref(data);
        return number;
    }

    // As the kernel's usbfs answers; the FT245BM has interface 0 alone.
    void Binding(UMockdevIoctlClient* client, gulong request, UMockdevIoctlData* arg)
    {
        const auto answer = [client](glong result, int error = 0) {
            umockdev_ioctl_client_complete(client, result, error);
        };
        switch (request) {
        case USBDEVFS_CLAIMINTERFACE:
            if (Interface(arg) != 0)
                return answer(-1, ENOENT);
            // Claiming twice on one descriptor is no error and adds no log entry. The test comes
            // before the busy test, which the client's own claim would otherwise fail.
            if (Holds(client))
                return answer(0);
            if (!driver.empty())
                return answer(-1, EBUSY);
            Claim(client);
            return answer(0);
        case USBDEVFS_RELEASEINTERFACE:
            if (Interface(arg) != 0)
                return answer(-1, ENOENT);
            if (!Holds(client))
                return answer(-1, EINVAL);
            Unbind();
            return answer(0);
        case USBDEVFS_DISCONNECT_CLAIM: {
            if (!disconnectClaim)
                return answer(-1, ENOTTY);
            UMockdevIoctlData* data =
                umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_disconnect_claim), nullptr);
            const auto dc = *reinterpret_cast<const usbdevfs_disconnect_claim*>(data->data);
            g_object_unref(data);
            if (dc.interface != 0)
                return answer(-1, EINVAL);
            if (!driver.empty()) {
                // A client that names "usbfs" with EXCEPT_DRIVER pushes ftdi_sio out and claims,
                // but gets EBUSY when usbfs already holds the interface, even through its own
                // claim. With IF_DRIVER only the named driver may be pushed out. With neither
                // flag, whatever is bound goes.
                const bool named = std::strncmp(dc.driver, driver.c_str(), sizeof dc.driver) == 0;
                if (((dc.flags & USBDEVFS_DISCONNECT_CLAIM_IF_DRIVER) && !named) ||
                    ((dc.flags & USBDEVFS_DISCONNECT_CLAIM_EXCEPT_DRIVER) && named))
                    return answer(-1, EBUSY);
                Unbind();
            }
            Claim(client);
            return answer(0);
        }
        case USBDEVFS_GETDRIVER: {
            UMockdevIoctlData* data =
                umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
            auto* gd = reinterpret_cast<usbdevfs_getdriver*>(data->data);
            // ENODATA means that no driver is bound; a claim through usbfs counts as one and is
            // reported as "usbfs".
            const bool none = gd->interface != 0 || driver.empty();
            if (!none)
                std::snprintf(gd->driver, sizeof gd->driver, "%s", driver.c_str());
            g_object_unref(data);
            return none ? answer(-1, ENODATA) : answer(0);
        }
        case USBDEVFS_IOCTL: {
            UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
            const auto command = *reinterpret_cast<const usbdevfs_ioctl*>(data->data);
            g_object_unref(data);
            if (command.ifno != 0)
                return answer(-1, EINVAL);
            if (command.ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
                if (driver.empty())
                    return answer(-1, ENODATA);
                Unbind();
                return answer(0);
            }
            if (command.ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
                if (!driver.empty())
                    return answer(-1, EBUSY);
                if (!kernelDriver)
                    return answer(0);  // no driver takes the interface
                // Result 1 tells the client that a driver took the interface, while the 0 above
                // means the request was valid but nothing bound.
                driver = kKernelDriver;
                bindings.push_back("bound " + driver);
                return answer(1);
            }
            return answer(-1, ENOTTY);
        }
        }
    }

    // Entry point for each ioctl on the node. It takes the mutex for the whole request and
    // completes the client exactly once on each path, directly or through a helper. TRUE tells
    // umockdev that the request is dealt with.
    gboolean Handle(UMockdevIoctlClient* client)
    {
        std::lock_guard<std::mutex> lock(owner.mutex_);
        const gulong request = umockdev_ioctl_client_get_request(client);
        UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
        // Counts bulk OUT submissions down and unplugs on the one that reaches 0. With 3, two go
        // through, and the third finds the device gone just below and fails with ENODEV without
        // reaching the model. At 0 the counter is disarmed, so it never wraps.
        if (unplugAt > 0 && request == USBDEVFS_SUBMITURB) {
            UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
            const usbdevfs_urb* urb = Urb(urbData);
            if (urb->type == USBDEVFS_URB_TYPE_BULK && urb->endpoint == Ft245Device::kEndpointOut &&
                --unplugAt == 0)
                GoAway();
            g_object_unref(urbData);
        }
        // After a disconnect only reaps still work, until nothing is left to reap.
        const bool reap = request == USBDEVFS_REAPURB || request == USBDEVFS_REAPURBNDELAY;
        if (gone && !(reap && !clients[client].done.empty())) {
            umockdev_ioctl_client_complete(client, -1, ENODEV);
            return TRUE;
        }
        switch (request) {
        case USBDEVFS_GET_CAPABILITIES: {
            // These flags shape what libusb submits, so they must match the code here:
            // REAP_AFTER_DISCONNECT, for one, promises the reaps that the test on gone above lets
            // through.
            UMockdevIoctlData* caps = umockdev_ioctl_data_resolve(arg, 0, sizeof(guint32), nullptr);
            *reinterpret_cast<guint32*>(caps->data) =
                USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;
            g_object_unref(caps);
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        }
        case USBDEVFS_CLAIMINTERFACE:
        case USBDEVFS_RELEASEINTERFACE:
        case USBDEVFS_DISCONNECT_CLAIM:  // libusb's claim with the kernel driver detached
        case USBDEVFS_GETDRIVER:
        case USBDEVFS_IOCTL:  // USBDEVFS_DISCONNECT / USBDEVFS_CONNECT of a kernel driver
            Binding(client, request, arg);
            return TRUE;
        // Accepted without any effect on the model, the queues or the counters.
        case USBDEVFS_SETCONFIGURATION:
        case USBDEVFS_SETINTERFACE:
        case USBDEVFS_CLEAR_HALT:
        case USBDEVFS_RESETEP:
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_RESET:
            ++traffic.portResets;
            umockdev_ioctl_client_complete(client, 0, 0);
            return TRUE;
        case USBDEVFS_SUBMITURB:
            Submit(client, arg);
            return TRUE;
        case USBDEVFS_REAPURB:
        case USBDEVFS_REAPURBNDELAY:
            Reap(client, arg);
            return TRUE;
        case USBDEVFS_DISCARDURB:
            Discard(client, arg);
            return TRUE;
        default:
            unknown.push_back(request);
            umockdev_ioctl_client_complete(client, -1, ENOTTY);
            return TRUE;
        }
    }

    static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        return static_cast<Impl*>(self)->Handle(client);
    }

    // Runs for each accepted connection, the probe of WaitUntilAccepting included. The flag is
    // never reset, as only the first connection matters to that wait.
    static void OnConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto* impl = static_cast<Impl*>(self);
        std::lock_guard<std::mutex> lock(impl->owner.mutex_);
        impl->clients.erase(client);  // a new descriptor may reuse an old one's address
        impl->accepting = true;
        impl->accepted.notify_all();
    }

    // umockdev starts accepting on the node's socket later, on its own
    // thread; a detach before that finds nothing to cancel, and the socket
    // stays open and unused for the rest of the run. One connection of our
    // own, accepted, shows that it has started.
    void WaitUntilAccepting(UMockdevTestbed* testbed)
    {
        gchar* root = umockdev_testbed_get_root_dir(testbed);
        const std::string path = std::string(root) + "/ioctl" + node;
        g_free(root);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The path needs room for its terminating zero, which the copy below includes, so a path
        // exactly as long as sun_path is refused too.
        if (path.size() >= sizeof address.sun_path)
            throw std::runtime_error("ioctl socket path too long: " + path);
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0)
            throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
        // Success here proves only that the socket listens: a Unix stream connection can sit in
        // the backlog before anyone accepts it. Hence the wait for OnConnected below.
        if (connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const int error = errno;
            close(probe);
            throw std::runtime_error("connect " + path + ": " + std::strerror(error));
        }
        // OnConnected sets the flag under this same mutex, so an accept that comes before the wait
        // starts is seen by the predicate, not missed.
        std::unique_lock<std::mutex> lock(owner.mutex_);
        const bool started = accepted.wait_for(lock, std::chrono::seconds(30), [this] { return accepting; });
        lock.unlock();
        close(probe);
        if (!started)
            throw std::runtime_error("umockdev never accepted on " + path);
    }

    // Closing the descriptor releases its claim; the kernel binds no driver then.
    static void OnVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self)
    {
        auto* impl = static_cast<Impl*>(self);
        std::lock_guard<std::mutex> lock(impl->owner.mutex_);
        // Only the holder's departure frees the interface; a second descriptor that closes must
        // not end another client's claim.
        if (impl->Holds(client))
            impl->Unbind();
    }
};

UsbTestbed::UsbTestbed() : testbed_(umockdev_testbed_new())
{
    // The preload library is what redirects opens of /dev and /sys to the testbed; without it a
    // client would look at the machine's real devices.
    if (!umockdev_in_mock_environment())
        throw std::runtime_error(
            "the USB emulation needs the umockdev preload library: run under umockdev-wrapper");
    addresses_.set(1);  // the root hub
}

UsbTestbed::~UsbTestbed()
{
    // Done by hand because members are destroyed only after this body, by which time the testbed
    // reference is gone.
    devices_.clear();
    g_object_unref(testbed_);
}

// USB addresses are 1 to 127. Like the kernel's hub driver, the search
// starts after the last address given out, so that a device plugged in
// again does not at once get the address of one just removed.
int UsbTestbed::TakeAddress()
{
    constexpr int kLast = 127;
    for (int i = 0; i < kLast; ++i) {
        // Walks the whole ring 1 to 127 once, starting at nextAddress_. After 127 is given out,
        // nextAddress_ is 1: i = 0 tries 1, the root hub's, and i = 1 gives 2 if that is free.
        const int address = 1 + (nextAddress_ - 1 + i) % kLast;
        if (!addresses_.test(static_cast<std::size_t>(address))) {
            addresses_.set(static_cast<std::size_t>(address));
            nextAddress_ = address >= kLast ? 1 : address + 1;
            return address;
        }
    }
    throw std::runtime_error("Plug: bus 1 has a device at every address");
}

// The device stays owned by the testbed, even after Remove, until the testbed is destroyed. Each
// one is allocated on its own, so references returned earlier survive later plugs.
UsbTestbed::Device& UsbTestbed::Plug(int port, Ft245Device::Options options)
{
    // A plug that fails keeps its address: its node may be half made.
    devices_.push_back(std::make_unique<Device>(testbed_, port, TakeAddress(), std::move(options)));
    return *devices_.back();
}

UsbTestbed::Device::Device(UMockdevTestbed* testbed, int port, int address, Ft245Device::Options options)
    : address_(address), model_(options), impl_(std::make_unique<Impl>(*this))
{
    char node[64];
    std::snprintf(node, sizeof node, "/dev/bus/usb/001/%03d", address);
    impl_->node = node;
    impl_->handler = umockdev_ioctl_base_new();
    g_signal_connect(impl_->handler, "handle-ioctl", G_CALLBACK(&Impl::OnIoctl), impl_.get());
    g_signal_connect(impl_->handler, "client-connected", G_CALLBACK(&Impl::OnConnected), impl_.get());
    g_signal_connect(impl_->handler, "client-vanished", G_CALLBACK(&Impl::OnVanished), impl_.get());
    model_.SetSlotHook([this] { return impl_->AnswerInToken(); });

    // The handler is in place before the node appears, so that an open never
    // meets a node without one.
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(testbed, node, impl_->handler, &error))
        throw std::runtime_error(std::string("attach_ioctl: ") + (error ? error->message : "failed"));
    impl_->WaitUntilAccepting(testbed);

    std::vector<std::uint8_t> descriptors = model_.DeviceDescriptor();
    if (options.serial.empty()) {
        // A BM chip without EEPROM: no serial number string, and bcdDevice
        // 0x0200, as an AM reports (libftdi tells them apart by the serial).
        descriptors[16] = 0;
        descriptors[12] = 0x00;
        descriptors[13] = 0x02;
    }
    const std::vector<std::uint8_t> config = model_.ConfigDescriptor();
    descriptors.insert(descriptors.end(), config.begin(), config.end());

    char sysfs[128];
    std::snprintf(sysfs, sizeof sysfs, "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-%d", port);
    impl_->sysfs = sysfs;
    char record[2048];
    std::snprintf(record, sizeof record,
                  "P: /devices/pci0000:00/0000:00:14.0/usb1/1-%d\n"
                  "N: bus/usb/001/%03d\n"
                  "E: SUBSYSTEM=usb\n"
                  "E: DEVTYPE=usb_device\n"
                  "E: DEVNAME=%s\n"
                  "E: BUSNUM=001\n"
                  "E: DEVNUM=%03d\n"
                  "A: busnum=1\\n\n"
                  "A: devnum=%d\\n\n"
                  "A: bConfigurationValue=1\\n\n"
                  "A: speed=12\\n\n"
                  "H: descriptors=%s\n",
                  port, address, node, address, address, Hex(descriptors).c_str());
    if (!umockdev_testbed_add_from_string(testbed, record, &error))
        throw std::runtime_error(std::string("add_from_string: ") + (error ? error->message : "failed"));
}

UsbTestbed::Device::~Device()
{
    std::lock_guard<std::mutex> lock(mutex_);
    model_.SetSlotHook(nullptr);
    for (auto& [client, state] : impl_->clients) {
        for (PendingIn& in : state.in) {
            g_object_unref(in.buffer);
            g_object_unref(in.urb);
        }
        for (UMockdevIoctlData* urb : state.done)
            g_object_unref(urb);
    }
    impl_->clients.clear();
    g_object_unref(impl_->handler);
}

void UsbTestbed::Remove(Device& device)
{
    // A second Remove does nothing. This matters because the address may belong to another device
    // by then.
    if (!device.impl_->onBus)
        return;
    // First of all, so that clients with the node open see their transfers end and new requests
    // fail before the device leaves sysfs.
    device.Unplug();
    device.impl_->onBus = false;
    // A remove uevent, as the kernel sends, so that a udev monitor still
    // open forgets the device before another takes its address; it carries
    // the device's properties, so it goes out before the sysfs entry does.
    umockdev_testbed_uevent(testbed_, device.impl_->sysfs.c_str(), "remove");
    umockdev_testbed_remove_device(testbed_, device.impl_->sysfs.c_str());
    // The node's socket closes, and the name is free for the next device
    // that gets this address. Descriptors already open keep their handler.
    GError* error = nullptr;
    if (!umockdev_testbed_detach_ioctl(testbed_, device.impl_->node.c_str(), &error)) {
        const std::string message = error ? error->message : "failed";
        g_clear_error(&error);
        throw std::runtime_error("detach_ioctl: " + message);
    }
    // Last, so that the next Plug cannot get this address while the old node's socket is still
    // attached. If the detach fails, the exception leaves the address taken.
    addresses_.reset(static_cast<std::size_t>(device.Address()));
}

void UsbTestbed::Device::UnplugAtBulkOut(std::uint64_t n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // 1 unplugs at the next bulk OUT submission and 0 cancels a pending unplug.
    impl_->unplugAt = n;
}

void UsbTestbed::Device::Unplug()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A device already gone through the bulk OUT countdown has ended its transfers, so a later
    // Remove adds nothing here.
    if (!impl_->gone)
        impl_->GoAway();
}

bool UsbTestbed::Device::Gone()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return impl_->gone;
}

void UsbTestbed::Device::SetClaimedElsewhere(bool claimed)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Usbfs with a null holder means another program, which no client here can release. Setting it
    // does nothing when some driver is bound, and clearing it leaves a real client's claim and the
    // kernel driver alone.
    if (claimed && impl_->driver.empty())
        impl_->driver = kUsbfs;
    else if (!claimed && impl_->driver == kUsbfs && !impl_->holder)
        impl_->driver.clear();
}

void UsbTestbed::Device::BindKernelDriver()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Remembered apart from the current binding, so that after a client detaches the driver
    // USBDEVFS_CONNECT can bind it again. An interface already claimed keeps its claim.
    impl_->kernelDriver = true;
    if (impl_->driver.empty())
        impl_->driver = kKernelDriver;
}

void UsbTestbed::Device::WithoutDisconnectClaim()
{
    std::lock_guard<std::mutex> lock(mutex_);
    impl_->disconnectClaim = false;
}

std::vector<std::string> UsbTestbed::Device::Bindings()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return impl_->bindings;
}

UsbTraffic UsbTestbed::Device::Traffic()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy taken under the lock, so a test can keep it and subtract it from a later one to get
    // the traffic in between.
    return impl_->traffic;
}

std::vector<unsigned long> UsbTestbed::Device::UnknownRequests()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return impl_->unknown;
}
