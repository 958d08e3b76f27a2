// SPDX-License-Identifier: GPL-3.0-or-later
// The device link: one driver call per operation, its error texts and the
// name buffer's rules, through the recording backend.
#include "link/D2XXUnit.h"
#include "tests/support/RecordingBackend.h"
#include "tests/support/StatusMessages.h"
#include "tests/support/TestHelpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ResetProgramState();
        backend.open = true;
        DeviceHandle = backend.handleValue;
    }
    RecordingBackend backend;
    DialogRecorder dialogs;
};

struct Reporting {
    const char* call;   // the backend call it makes
    const char* label;  // what its dialog starts with
    std::function<void()> run;
};

const Reporting ReportingOperations[] = {
    {"ListDevices", "GetFTDeviceCount", [] { GetFTDeviceCount(); }},
    {"ListDevices", "GetFTDeviceSerialNo", [] { GetFTDeviceSerialNo(0); }},
    {"ListDevices", "GetFTDeviceDescription", [] { GetFTDeviceDescription(0); }},
    {"OpenEx", "Open_USB_Device_By_Device_Description",
     [] { Open_USB_Device_By_Device_Description("USB <-> Serial"); }},
    {"Close", "FT_Close", [] { CloseFTDevice(); }},
    {"ResetDevice", "FT_ResetDevice", [] { ResetFTDevice(); }},
    {"SetBaudRate", "FT_SetBaudRate", [] { ApplyFTBaudRate(); }},
    {"GetQueueStatus", "FT_GetQueueStatus", [] { PollFTQueue(); }},
    {"Write", "FT_Write", [] { WriteFTOutBuffer(1); }},
    {"Read", "FT_Read", [] { ReadFTInBuffer(1); }},
    {"SetUSBParameters", "FT_SetUSBParameters ", [] { SetFTTransferSizes(2048, 0); }},
};

}  // namespace

TEST_F(LinkTest, EveryStatusHasItsExactMessage)
{
    for (const auto& m : kStatusMessages) {
        EXPECT_EQ(std::string(m.text).size(), m.length) << "the table itself, status " << m.status;
        EXPECT_EQ(FTErrorText("", m.status), m.text) << "status " << m.status;
    }
}

TEST_F(LinkTest, EveryReportingOperationShowsItsLabelAndMessage)
{
    for (const auto& op : ReportingOperations) {
        for (const auto& m : kStatusMessages) {
            const FT_STATUS status = m.status;
            dialogs.texts.clear();
            backend.FailNext(op.call, status);
            op.run();
            ASSERT_EQ(dialogs.texts.size(), 1u) << op.label << " status " << status;
            EXPECT_EQ(dialogs.texts[0], ExpectedDialog(op.label, status));
        }
    }
}

TEST_F(LinkTest, ExampleTextsFromTheirLengths)
{
    backend.FailNext("ResetDevice", 1);
    ResetFTDevice();
    backend.FailNext("SetUSBParameters", 4);
    SetFTTransferSizes(2048, 0);
    backend.FailNext("ListDevices", 9);
    GetFTDeviceSerialNo(0);
    ASSERT_EQ(dialogs.texts.size(), 3u);
    EXPECT_EQ(dialogs.texts[0], "FT_ResetDevice - Invalid Handle...");
    EXPECT_EQ(dialogs.texts[0].size(), 34u);
    EXPECT_EQ(dialogs.texts[1], "FT_SetUSBParameters  - General IO Error...");
    EXPECT_EQ(dialogs.texts[1].size(), 42u);
    EXPECT_EQ(dialogs.texts[2], "GetFTDeviceSerialNo Device not opened for write ...");
    EXPECT_EQ(dialogs.texts[2].size(), 51u);
}

TEST_F(LinkTest, StatusAboveSeventeenShowsAnEmptyDialog)
{
    for (FT_STATUS status : {18u, 255u, 0xFFFFFFFFu}) {
        backend.FailNext("ResetDevice", status);
        EXPECT_EQ(ResetFTDevice(), status);
    }
    EXPECT_EQ(dialogs.texts, (std::vector<std::string>{"", "", ""}));
}

TEST_F(LinkTest, SuccessShowsNothingAndTheSilentThreeNeverReport)
{
    for (const auto& op : ReportingOperations) {
        backend.open = std::string(op.call) != "OpenEx";
        op.run();
    }
    EXPECT_TRUE(dialogs.texts.empty());

    std::uint8_t pins = 0xA5;
    backend.FailNext("SetLatencyTimer", 4);
    backend.FailNext("SetBitMode", 1);
    backend.FailNext("GetBitMode", 18);
    EXPECT_EQ(SetFTLatency(10), 4u);
    EXPECT_EQ(SetFTPinMode(0xF7, 1), 1u);
    EXPECT_EQ(ReadFTPins(&pins), 18u);
    EXPECT_EQ(pins, 0xA5) << "the link leaves the caller's byte to the driver";
    EXPECT_TRUE(dialogs.texts.empty());
}

TEST_F(LinkTest, OperationsPassTheirArgumentsToTheDriver)
{
    BaudRate = 57600;
    ApplyFTBaudRate();
    SetFTLatency(10);
    SetFTPinMode(0xF7, 1);
    SetFTTransferSizes(2048, 0);
    GetFTDeviceCount();
    GetFTDeviceSerialNo(3);
    GetFTDeviceDescription(0);
    const auto& c = backend.calls;
    ASSERT_EQ(c.size(), 7u);
    EXPECT_EQ(c[0].args, (std::vector<std::uint64_t>{57600}));
    EXPECT_EQ(c[1].args, (std::vector<std::uint64_t>{10}));
    EXPECT_EQ(c[2].args, (std::vector<std::uint64_t>{0xF7, 1}));
    EXPECT_EQ(c[3].args, (std::vector<std::uint64_t>{2048, 0}));
    EXPECT_EQ(c[4].args[1], 0x80000000u);
    EXPECT_EQ(c[5].args, (std::vector<std::uint64_t>{3, 0x40000001u}));
    EXPECT_EQ(c[6].args, (std::vector<std::uint64_t>{0, 0x40000002u}));
    EXPECT_EQ(DeviceCount, 1u);
}

TEST_F(LinkTest, NameBufferKeepsAtMostFortyNineCharacters)
{
    std::memset(DeviceNameBuffer, 'x', sizeof DeviceNameBuffer);
    DeviceNameToBuffer(std::string(60, 'A'));
    EXPECT_EQ(std::string(DeviceNameBuffer, 49), std::string(49, 'A'));
    EXPECT_EQ(DeviceNameBuffer[49], '\0');
    EXPECT_EQ(DeviceNameFromBuffer(), std::string(49, 'A'));

    DeviceNameToBuffer("");
    EXPECT_EQ(DeviceNameBuffer[0], '\0');
    EXPECT_EQ(DeviceNameBuffer[1], 'A') << "an empty name leaves the rest alone";
    EXPECT_EQ(DeviceNameFromBuffer(), "");
}

TEST_F(LinkTest, OpenPassesTheNameCutToFortyNine)
{
    backend.description = std::string(49, 'D');
    backend.open = false;
    EXPECT_EQ(Open_USB_Device_By_Device_Description(std::string(60, 'D')), FT_OK);
    EXPECT_EQ(std::string(backend.calls.back().bytes.begin(), backend.calls.back().bytes.end()),
              std::string(49, 'D'));
    EXPECT_EQ(DeviceHandle, backend.handleValue);
}

TEST_F(LinkTest, ListingLongerThanFortyNineIsCutAndFailedListingLeavesTheName)
{
    backend.description = std::string(63, 'L');
    EXPECT_EQ(GetFTDeviceDescription(0), FT_OK);
    EXPECT_EQ(DeviceNameFromBuffer(), std::string(49, 'L'));
    EXPECT_EQ(DeviceNameBuffer[49], '\0');

    DeviceNameToBuffer("USB <-> Serial");
    backend.FailNext("ListDevices", FT_DEVICE_NOT_FOUND, 2);
    GetFTDeviceSerialNo(0);
    GetFTDeviceDescription(0);
    EXPECT_EQ(DeviceNameFromBuffer(), "USB <-> Serial");
    EXPECT_EQ(dialogs.texts, (std::vector<std::string>{"GetFTDeviceSerialNo - Device Not Found....",
                                                       "GetFTDeviceDescription - Device Not Found...."}));
}

TEST_F(LinkTest, ByteCountsStayWithinWhatWasAsked)
{
    backend.rx.assign(10, 0x55);
    EXPECT_EQ(ReadFTInBuffer(4), 4u);
    // A queue count past InBuffer's size is never asked for.
    backend.rx.assign(100, 0x11);
    EXPECT_EQ(ReadFTInBuffer(5'000'000), 100u);
    EXPECT_EQ(backend.calls.back().args[0], InBufferSize);
    // A driver that claims more than was asked is not believed.
    backend.readCounts.push_back(2'000'000);
    backend.rx.assign(3, 0x22);
    EXPECT_EQ(ReadFTInBuffer(3), 3u);
    // A failed call that leaves the count alone gives 0.
    backend.FailNext("Read", FT_IO_ERROR);
    EXPECT_EQ(ReadFTInBuffer(8), 0u);
    backend.FailNext("Write", FT_IO_ERROR);
    EXPECT_EQ(WriteFTOutBuffer(8), 0u);
    EXPECT_EQ(WriteFTOutBuffer(8), 8u);
}
