// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ftdi/StatusMap.h"

#include <libusb.h>

namespace ftdi_backend {

FT_STATUS StatusFromFtdi(FtdiCall call, int result)
{
    if (result >= 0)
        return FT_OK;
    switch (call) {
    case FtdiCall::FindAll:
        // -3 out of memory, -5 device list, -6 device descriptor
        return result == -3 ? FT_INSUFFICIENT_RESOURCES : FT_IO_ERROR;
    case FtdiCall::OpenDev:
        switch (result) {
        case -3:   // cannot set the configuration: the kernel driver holds it
        case -4:   // libusb_open failed, mostly no permission on the node
        case -5:   // cannot claim the interface: another program has it
        case -8:   // no permission to detach the kernel driver
        case -11:  // kernel driver could not be detached
            return FT_DEVICE_NOT_OPENED;
        case -6:   // SIO reset
        case -7:   // initial baud rate
        case -9:   // device descriptor
        case -10:  // configuration descriptor
        case -12:  // current configuration
        case -13:  // latency timer read-back
            return FT_IO_ERROR;
        default:
            return FT_OTHER_ERROR;
        }
    case FtdiCall::UsbClose:
        return result == -1 ? FT_IO_ERROR : FT_OTHER_ERROR;  // -1 release of the interface
    case FtdiCall::UsbReset:
    case FtdiCall::SetBitMode:
    case FtdiCall::ReadPins:
        // -1 the control request failed, -2 no USB device in the context
        return result == -1 ? FT_IO_ERROR : result == -2 ? FT_INVALID_HANDLE : FT_OTHER_ERROR;
    case FtdiCall::SetLatency:
        // -1 out of range, -2 the control request failed, -3 no USB device
        return result == -1   ? FT_INVALID_PARAMETER
               : result == -2 ? FT_IO_ERROR
               : result == -3 ? FT_INVALID_HANDLE
                              : FT_OTHER_ERROR;
    case FtdiCall::ReadChunkSize:
        return FT_INSUFFICIENT_RESOURCES;  // -1: the read buffer could not grow
    case FtdiCall::WriteChunkSize:
        return FT_OTHER_ERROR;  // -1: invalid context
    }
    return FT_OTHER_ERROR;
}

FT_STATUS StatusFromLibusb(int error)
{
    if (error >= 0)
        return FT_OK;
    switch (error) {
    case LIBUSB_ERROR_IO:
    case LIBUSB_ERROR_TIMEOUT:
    case LIBUSB_ERROR_OVERFLOW:
    case LIBUSB_ERROR_PIPE:
    case LIBUSB_ERROR_INTERRUPTED:
        return FT_IO_ERROR;
    case LIBUSB_ERROR_INVALID_PARAM:
        return FT_INVALID_PARAMETER;
    case LIBUSB_ERROR_ACCESS:
    case LIBUSB_ERROR_BUSY:
        return FT_DEVICE_NOT_OPENED;
    case LIBUSB_ERROR_NO_DEVICE:
    case LIBUSB_ERROR_NOT_FOUND:
        return FT_DEVICE_NOT_FOUND;
    case LIBUSB_ERROR_NO_MEM:
        return FT_INSUFFICIENT_RESOURCES;
    default:  // LIBUSB_ERROR_NOT_SUPPORTED, LIBUSB_ERROR_OTHER, unknown codes
        return FT_OTHER_ERROR;
    }
}

FT_STATUS StatusFromTransfer(int transferStatus)
{
    switch (transferStatus) {
    case LIBUSB_TRANSFER_COMPLETED:
        return FT_OK;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return FT_DEVICE_NOT_FOUND;
    case LIBUSB_TRANSFER_ERROR:
    case LIBUSB_TRANSFER_TIMED_OUT:
    case LIBUSB_TRANSFER_STALL:
    case LIBUSB_TRANSFER_OVERFLOW:
    case LIBUSB_TRANSFER_CANCELLED:
        return FT_IO_ERROR;
    default:
        return FT_OTHER_ERROR;
    }
}

}  // namespace ftdi_backend
