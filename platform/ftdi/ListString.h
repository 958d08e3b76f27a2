// SPDX-License-Identifier: GPL-3.0-or-later
// The bound on strings a listing writes into the caller's buffer.
#pragma once

#include <string_view>

namespace ftdi_backend {

// Writes `text` into a listing buffer of FT_LIST_STRING_ROOM (64) bytes: at
// most its first 63 bytes, then a zero, never more than the room. A USB string
// descriptor can hold up to 126 characters, far more than the room.
void CopyListString(std::string_view text, char* buffer);

}  // namespace ftdi_backend
