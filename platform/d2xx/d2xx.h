// SPDX-License-Identifier: GPL-3.0-or-later
// Our own D2XX-style driver API: the status codes, flags and the twelve calls
// the program makes. Every call forwards to the backend set with SetFtBackend
// (see FtBackend.h), so the same program runs on libftdi or on the virtual
// programmer.
#pragma once

#include <cstdint>

using FT_STATUS = std::uint32_t;
using FT_HANDLE = void*;

enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_DEVICE_NOT_OPENED_FOR_ERASE = 8,
    FT_DEVICE_NOT_OPENED_FOR_WRITE = 9,
    FT_FAILED_TO_WRITE_DEVICE = 10,
    FT_EEPROM_READ_FAILED = 11,
    FT_EEPROM_WRITE_FAILED = 12,
    FT_EEPROM_ERASE_FAILED = 13,
    FT_EEPROM_NOT_PRESENT = 14,
    FT_EEPROM_NOT_PROGRAMMED = 15,
    FT_INVALID_ARGS = 16,
    FT_OTHER_ERROR = 17,
};

// FT_ListDevices flags. With FT_LIST_BY_INDEX the first argument carries the
// index itself (cast through std::uintptr_t) and the second points at a
// buffer of at least 64 bytes.
constexpr std::uint32_t FT_LIST_NUMBER_ONLY = 0x80000000u;
constexpr std::uint32_t FT_LIST_BY_INDEX = 0x40000000u;
constexpr std::uint32_t FT_OPEN_BY_SERIAL_NUMBER = 1u;
constexpr std::uint32_t FT_OPEN_BY_DESCRIPTION = 2u;

// Room a backend may fill when it lists a string by index, terminator included.
constexpr std::uint32_t FT_LIST_STRING_ROOM = 64u;

FT_STATUS FT_ListDevices(void* arg1, void* arg2, std::uint32_t flags);
FT_STATUS FT_OpenEx(void* arg1, std::uint32_t flags, FT_HANDLE* handle);
FT_STATUS FT_Close(FT_HANDLE handle);
FT_STATUS FT_ResetDevice(FT_HANDLE handle);
FT_STATUS FT_SetBaudRate(FT_HANDLE handle, std::uint32_t baudRate);
FT_STATUS FT_GetQueueStatus(FT_HANDLE handle, std::uint32_t* rxBytes);
FT_STATUS FT_Write(FT_HANDLE handle, void* buffer, std::uint32_t bytesToWrite, std::uint32_t* bytesWritten);
FT_STATUS FT_Read(FT_HANDLE handle, void* buffer, std::uint32_t bytesToRead, std::uint32_t* bytesReturned);
FT_STATUS FT_SetLatencyTimer(FT_HANDLE handle, std::uint8_t milliseconds);
FT_STATUS FT_SetBitMode(FT_HANDLE handle, std::uint8_t mask, std::uint8_t mode);
FT_STATUS FT_GetBitMode(FT_HANDLE handle, std::uint8_t* pins);
FT_STATUS FT_SetUSBParameters(FT_HANDLE handle, std::uint32_t inSize, std::uint32_t outSize);
