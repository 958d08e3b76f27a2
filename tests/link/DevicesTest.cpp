// SPDX-License-Identifier: GPL-3.0-or-later
// The device listing and the choice of programmer: without a choice exactly
// the window's open; with --serial or --index the named device, whatever its
// description, even among devices that share one.
#include "link/Devices.h"
#include "link/Programmer.h"
#include "sim/VirtualFt245.h"
#include "tests/support/RecordingBackend.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

// GCC 12 takes the optional strings of the tables below for uninitialised
// when it copies them (a false positive of its -Wmaybe-uninitialized).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

struct OpenRun {
    bool opened;
    bool deviceOpen;
    std::vector<std::string> names;
    std::vector<std::vector<std::uint64_t>> args;
    std::vector<std::vector<std::uint8_t>> bytes;
    std::vector<std::string> dialogs;
};

struct Setup {
    const char* name;
    std::function<void(RecordingBackend&)> prepare;
};

OpenRun Record(const Setup& setup, const std::function<bool()>& open)
{
    ResetProgramState();
    RecordingBackend backend;
    DialogRecorder dialogs;
    setup.prepare(backend);
    OpenRun run{open(), DeviceOpen, backend.Names(), {}, {}, {}};
    for (const auto& call : backend.calls) {
        run.args.push_back(call.args);
        run.bytes.push_back(call.bytes);
    }
    run.dialogs = dialogs.texts;
    return run;
}

void PrintTo(const Setup& c, std::ostream* os) { *os << c.name; }

class WithoutChoice : public testing::TestWithParam<Setup> {};

TEST_P(WithoutChoice, MakesExactlyTheWindowsCalls)
{
    const OpenRun window = Record(GetParam(), [] { return OpenProgrammer(); });
    const OpenRun ours = Record(GetParam(), [] { return OpenChosenProgrammer({}); });
    EXPECT_EQ(ours.opened, window.opened);
    EXPECT_EQ(ours.deviceOpen, window.deviceOpen);
    EXPECT_EQ(ours.names, window.names);
    EXPECT_EQ(ours.args, window.args);
    EXPECT_EQ(ours.bytes, window.bytes);
    EXPECT_EQ(ours.dialogs, window.dialogs);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, WithoutChoice,
    testing::Values(
        Setup{"Programmer", [](RecordingBackend&) {}},
        Setup{"OtherDeviceFirst", [](RecordingBackend& b) { b.description = "FT232R USB UART"; }},
        Setup{"OpenRefused", [](RecordingBackend& b) { b.FailNext("OpenEx", FT_DEVICE_NOT_OPENED); }},
        Setup{"ListingFails", [](RecordingBackend& b) { b.FailNext("ListDevices", FT_IO_ERROR, 3); }},
        Setup{"NoDevice", [](RecordingBackend& b) { b.deviceCount = 0; }}),
    [](const auto& info) { return std::string(info.param.name); });

// An FTDI cable listed first, then two programmers that share their
// description; and the same without serial numbers.
std::vector<VirtualFt245::DeviceSpec> Bench(bool serials)
{
    return {{"FT232R USB UART", serials ? "A9CABLE0" : "", {}},
            {"USB <-> Serial", serials ? "FT93C46A" : "", {}},
            {"USB <-> Serial", serials ? "FT93C46B" : "", {}}};
}

struct Chosen {
    const char* name;
    bool serials;
    DeviceChoice choice;
    int opened;  // the device that is open afterwards; -1: none
    std::vector<std::string> dialogs;
};

void PrintTo(const Chosen& c, std::ostream* os) { *os << c.name; }

class WithChoice : public testing::TestWithParam<Chosen> {};

TEST_P(WithChoice, OpensTheNamedDevice)
{
    const Chosen& c = GetParam();
    ResetProgramState();
    VirtualFt245 vp(VirtualFt245::Options{}, Bench(c.serials));
    FtBackend* previous = SetFtBackend(&vp);
    DialogRecorder dialogs;

    EXPECT_EQ(OpenChosenProgrammer(c.choice), c.opened >= 0);
    EXPECT_EQ(DeviceOpen, c.opened >= 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(vp.PortState(i).open, i == c.opened) << "device " << i;
    EXPECT_EQ(dialogs.texts, c.dialogs);
    CloseProgrammer();
    SetFtBackend(previous);
}

INSTANTIATE_TEST_SUITE_P(
    Devices, WithChoice,
    testing::Values(Chosen{"NoChoiceRefusesTheCable", true, {}, -1, {"Could Not Open FT232R USB UART"}},
                    Chosen{"SerialOfTheSecondProgrammer", true, {"FT93C46B", {}}, 2, {}},
                    Chosen{"SerialOfTheCable", true, {"A9CABLE0", {}}, 0, {}},
                    Chosen{"UnknownSerial",
                           true,
                           {"NOSUCH", {}},
                           -1,
                           {"Open_USB_Device_By_Serial_Number - Device Not Found...."}},
                    Chosen{"IndexOfTheFirstProgrammer", true, {{}, 1}, 1, {}},
                    Chosen{"IndexOfTheSecondProgrammer", true, {{}, 2}, 2, {}},
                    Chosen{"IndexWithoutSerialNumbers", false, {{}, 1}, 1, {}},
                    Chosen{"IndexPastTheEnd",
                           true,
                           {{}, 3},
                           -1,
                           {"GetFTDeviceSerialNo - Device Not Found....",
                            "GetFTDeviceDescription - Device Not Found...."}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceList, GivesEveryDevicesSerialNumberAndDescription)
{
    ResetProgramState();
    VirtualFt245 vp(VirtualFt245::Options{}, Bench(true));
    FtBackend* previous = SetFtBackend(&vp);
    DialogRecorder dialogs;
    const auto devices = ListDevices();
    ASSERT_EQ(devices.size(), 3u);
    const char* expected[3][2] = {
        {"FT232R USB UART", "A9CABLE0"}, {"USB <-> Serial", "FT93C46A"}, {"USB <-> Serial", "FT93C46B"}};
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(devices[i].index, i);
        EXPECT_EQ(devices[i].description, expected[i][0]);
        EXPECT_EQ(devices[i].serial, expected[i][1]);
        EXPECT_TRUE(devices[i].listed);
    }
    EXPECT_TRUE(dialogs.texts.empty());
    SetFtBackend(previous);
}

TEST(DeviceList, AFailedListingLeavesNoEarlierString)
{
    ResetProgramState();
    RecordingBackend backend;
    DialogRecorder dialogs;
    backend.deviceCount = 2;
    backend.description = "USB <-> Serial";
    // The count, device 0's two strings, then device 1's serial number fails.
    backend.FailNext("ListDevices", FT_OK, 3);
    backend.FailNext("ListDevices", FT_IO_ERROR);
    const auto devices = ListDevices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_TRUE(devices[0].listed);
    EXPECT_FALSE(devices[1].listed);
    EXPECT_EQ(devices[1].serial, "");
    EXPECT_EQ(devices[1].description, "USB <-> Serial");
    EXPECT_EQ(dialogs.texts, (std::vector<std::string>{"GetFTDeviceSerialNo - General IO Error..."}));
}

struct Reason {
    const char* name;
    DeviceChoice choice;
    std::vector<DeviceInfo> devices;
    std::optional<std::uint32_t> index;
    const char* text;
};

void PrintTo(const Reason& c, std::ostream* os) { *os << c.name; }

class ChoiceReasonTest : public testing::TestWithParam<Reason> {};

TEST_P(ChoiceReasonTest, SaysWhyThatDevice)
{
    EXPECT_EQ(ChosenIndex(GetParam().choice, GetParam().devices), GetParam().index);
    EXPECT_EQ(ChoiceReason(GetParam().choice, GetParam().devices), GetParam().text);
}

const std::vector<DeviceInfo> Two = {{0, "FT232R USB UART", "A9CABLE0"}, {1, "USB <-> Serial", "FT93C46A"}};

INSTANTIATE_TEST_SUITE_P(
    Devices, ChoiceReasonTest,
    testing::Values(
        Reason{
            "Programmer", {}, {{0, "USB <-> Serial", "FT93C46A"}}, 0u, "device 0 reads \"USB <-> Serial\""},
        Reason{"CableFirst", {}, Two, {}, "device 0 reads \"FT232R USB UART\", not \"USB <-> Serial\""},
        Reason{"Nothing", {}, {}, {}, "no FTDI device is listed"},
        Reason{"Serial", {"FT93C46A", {}}, Two, 1u, "--serial FT93C46A is device 1"},
        Reason{"UnknownSerial", {"X", {}}, Two, {}, "--serial X: no listed device has that serial number"},
        Reason{"Index", {{}, 0}, Two, 0u, "--index 0 reads \"FT232R USB UART\", serial number A9CABLE0"},
        Reason{"IndexNoSerial",
               {{}, 0},
               {{0, "USB <-> Serial", ""}},
               0u,
               "--index 0 reads \"USB <-> Serial\", no serial number"},
        Reason{"IndexPastTheEnd", {{}, 2}, Two, {}, "--index 2: 2 devices listed"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
