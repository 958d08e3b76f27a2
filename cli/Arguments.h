// SPDX-License-Identifier: GPL-3.0-or-later
// Command-line arguments are bytes, and a file name need not be UTF-8. The
// parser works on QString, so each byte that is not part of valid UTF-8
// travels as a lone low surrogate (U+DC80 to U+DCFF, as Python's
// "surrogateescape" does) and comes back as the same byte: the file opened
// is the one named.
#pragma once

#include <QString>

#include <string>
#include <string_view>

QString ArgumentFromBytes(std::string_view bytes);
std::string BytesOfArgument(const QString& argument);

// `bytes` for a message or JSON: valid UTF-8 as it is, every other byte as \xNN.
std::string Shown(std::string_view bytes);
