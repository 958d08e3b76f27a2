// SPDX-License-Identifier: GPL-3.0-or-later
// The programmer connection: finding, opening, configuring and closing.
#include "link/D2XXUnit.h"
#include "link/Programmer.h"
#include "tests/support/RecordingBackend.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

namespace {

class ProgrammerTest : public ::testing::Test {
protected:
    void SetUp() override { ResetProgramState(); }
    RecordingBackend backend;
    DialogRecorder dialogs;
};

}  // namespace

TEST_F(ProgrammerTest, OpensTheFirstDeviceByItsDescription)
{
    ASSERT_TRUE(OpenProgrammer());
    EXPECT_TRUE(DeviceOpen);
    EXPECT_EQ(backend.Names(),
              (std::vector<std::string>{"ListDevices", "ListDevices", "ListDevices", "OpenEx"}));
    EXPECT_EQ(backend.calls[1].args, (std::vector<std::uint64_t>{0, 0x40000001u}));
    EXPECT_EQ(backend.calls[2].args, (std::vector<std::uint64_t>{0, 0x40000002u}));
    EXPECT_EQ(backend.calls[3].args, (std::vector<std::uint64_t>{FT_OPEN_BY_DESCRIPTION}));
    EXPECT_TRUE(dialogs.texts.empty());
}

TEST_F(ProgrammerTest, ConfigureMakesExactlyTheSetUpCalls)
{
    ASSERT_TRUE(OpenProgrammer());
    backend.calls.clear();
    ConfigureProgrammer();
    std::vector<std::string> expected = {"ResetDevice", "ResetDevice", "SetUSBParameters"};
    expected.insert(expected.end(), 6, "ResetDevice");
    expected.insert(expected.end(), {"SetBaudRate", "SetLatencyTimer", "Write"});
    EXPECT_EQ(backend.Names(), expected);
    EXPECT_EQ(backend.calls[2].args, (std::vector<std::uint64_t>{2048, 0}));
    EXPECT_EQ(backend.calls[9].args, (std::vector<std::uint64_t>{57600}));
    EXPECT_EQ(backend.calls[10].args, (std::vector<std::uint64_t>{10}));
    EXPECT_EQ(backend.calls[11].bytes, (std::vector<std::uint8_t>{0x00}));
    EXPECT_FALSE(backend.bitBang);
    EXPECT_TRUE(dialogs.texts.empty());
}

TEST_F(ProgrammerTest, ConfigureOnADeviceThatFailsEverythingShowsElevenDialogs)
{
    ASSERT_TRUE(OpenProgrammer());
    backend.failAll = FT_IO_ERROR;
    ConfigureProgrammer();
    ASSERT_EQ(dialogs.texts.size(), 11u);
    for (int i : {0, 1, 3, 4, 5, 6, 7, 8})
        EXPECT_EQ(dialogs.texts[i], "FT_ResetDevice - General IO Error...");
    EXPECT_EQ(dialogs.texts[2], "FT_SetUSBParameters  - General IO Error...");
    EXPECT_EQ(dialogs.texts[9], "FT_SetBaudRate - General IO Error...");
    EXPECT_EQ(dialogs.texts[10], "FT_Write - General IO Error...");
    EXPECT_EQ(backend.Count("SetLatencyTimer"), 1);
}

TEST_F(ProgrammerTest, RefusesAnythingButTheExactDescription)
{
    const std::string refused[] = {
        "usb <-> serial",  "USB <-> Serial ", "USB<->Serial",
        "USB <-> Serial2", "FT232R USB UART", std::string("USB <-> Serial") + std::string(46, 'x'),
    };
    for (const auto& description : refused) {
        backend.calls.clear();
        dialogs.texts.clear();
        backend.description = description;
        EXPECT_FALSE(OpenProgrammer()) << description;
        EXPECT_FALSE(DeviceOpen);
        EXPECT_EQ(backend.Count("OpenEx"), 0) << description;
        ASSERT_EQ(dialogs.texts.size(), 1u);
        EXPECT_EQ(dialogs.texts[0], "Could Not Open " + description.substr(0, 49));
    }
}

TEST_F(ProgrammerTest, EmptyListAtFirstRunAndAfterAConnection)
{
    backend.deviceCount = 0;
    EXPECT_FALSE(OpenProgrammer());
    EXPECT_EQ(dialogs.texts,
              (std::vector<std::string>{"GetFTDeviceSerialNo - Device Not Found....",
                                        "GetFTDeviceDescription - Device Not Found....", "Could Not Open "}));

    // After a connection the buffer still holds the description: the open is
    // tried and its own failure is all the user sees.
    backend.deviceCount = 1;
    ASSERT_TRUE(OpenProgrammer());
    CloseProgrammer();
    backend.deviceCount = 0;
    backend.description = "gone";
    dialogs.texts.clear();
    EXPECT_FALSE(OpenProgrammer());
    EXPECT_FALSE(DeviceOpen);
    ASSERT_EQ(dialogs.texts.size(), 3u);
    EXPECT_EQ(dialogs.texts[2], "Open_USB_Device_By_Device_Description - Device Not Found....");
}

TEST_F(ProgrammerTest, FailedOpenLeavesNothingToClose)
{
    backend.open = true;  // held by another program
    EXPECT_FALSE(OpenProgrammer());
    EXPECT_EQ(dialogs.texts,
              (std::vector<std::string>{"Open_USB_Device_By_Device_Description - Device Not Opened..."}));
    const auto calls = backend.calls.size();
    CloseProgrammer();
    EXPECT_EQ(backend.calls.size(), calls) << "no driver call after a refused open";
}

TEST_F(ProgrammerTest, CloseTwiceClosesOnceAndCountsAsClosedAfterAFailure)
{
    ASSERT_TRUE(OpenProgrammer());
    CloseProgrammer();
    CloseProgrammer();
    EXPECT_EQ(backend.Count("Close"), 1);
    EXPECT_FALSE(DeviceOpen);

    ASSERT_TRUE(OpenProgrammer());
    backend.FailNext("Close", FT_IO_ERROR);
    CloseProgrammer();
    EXPECT_FALSE(DeviceOpen);
    EXPECT_EQ(dialogs.texts, (std::vector<std::string>{"FT_Close - General IO Error..."}));
}
