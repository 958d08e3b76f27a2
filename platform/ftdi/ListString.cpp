// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/ftdi/ListString.h"

#include "platform/d2xx/d2xx.h"

#include <algorithm>
#include <cstring>

namespace ftdi_backend {

void CopyListString(std::string_view text, char* buffer)
{
    const std::size_t n = std::min<std::size_t>(text.size(), FT_LIST_STRING_ROOM - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

}  // namespace ftdi_backend
