// SPDX-License-Identifier: GPL-3.0-or-later
// A wait on the bus that gave up. Thrown, so that no instruction's caller can
// carry on by accident as if the chip had answered; the chip command catches it.
#pragma once

#include <stdexcept>

class BusWaitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The device returned no samples within the sample wait's limit.
class NoAnswerError : public BusWaitError {
public:
    NoAnswerError() : BusWaitError("ERROR - No answer from programmer") {}
};

// The chip did not show ready on DO within the ready wait's limit.
class NotReadyError : public BusWaitError {
public:
    NotReadyError() : BusWaitError("ERROR - EEProm not ready") {}
};

// A poll answered FT_IO_ERROR under a wait policy that stops there: the
// device has gone (pulled out), and no later poll of the wait would answer.
class DeviceGoneError : public BusWaitError {
public:
    DeviceGoneError() : BusWaitError("ERROR - Programmer gone (FT_IO_ERROR)") {}
};
