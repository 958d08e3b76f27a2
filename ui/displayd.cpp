#include "ui/PinCapture.h"

std::uint8_t PinCapture[PinCaptureSize] = {};
std::int32_t TraceStart = 0;
