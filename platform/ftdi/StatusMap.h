// SPDX-License-Identifier: GPL-3.0-or-later
// How libftdi and libusb failures read as driver statuses, so that the
// dialogs say what happened.
#pragma once

#include "platform/d2xx/d2xx.h"

namespace ftdi_backend {

// The libftdi calls the backend makes; each has its own negative return codes.
enum class FtdiCall {
    FindAll,         // ftdi_usb_find_all
    OpenDev,         // ftdi_usb_open_dev
    UsbClose,        // ftdi_usb_close
    UsbReset,        // ftdi_usb_reset
    SetLatency,      // ftdi_set_latency_timer
    SetBitMode,      // ftdi_set_bitmode
    ReadPins,        // ftdi_read_pins
    ReadChunkSize,   // ftdi_read_data_set_chunksize
    WriteChunkSize,  // ftdi_write_data_set_chunksize
};

// A libftdi return value: 0 and above is success (FT_OK).
FT_STATUS StatusFromFtdi(FtdiCall call, int result);
// A libusb_error value (0 and above is success).
FT_STATUS StatusFromLibusb(int error);
// A libusb_transfer_status of a finished transfer.
FT_STATUS StatusFromTransfer(int transferStatus);

}  // namespace ftdi_backend
