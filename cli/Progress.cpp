// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Progress.h"

#include <string>

namespace {
constexpr std::size_t ProgressWidth = 32;
}

void Progress::Show(const char* phase, std::size_t done)
{
    if (!on_)
        return;
    const std::size_t filled = done * ProgressWidth / words_;
    err_ << "\r" << phase << " [" << std::string(filled, '#') << std::string(ProgressWidth - filled, '.')
         << "] " << done << "/" << words_ << std::flush;
    shown_ = true;
}

void Progress::Clear()
{
    if (shown_)
        err_ << "\r\033[K" << std::flush;
    shown_ = false;
}
