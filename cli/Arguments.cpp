// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Arguments.h"

#include <cstdint>
#include <cstdio>

namespace {

// Turns argument bytes into a QString and back, and makes byte strings printable.
// ArgumentFromBytes and Shown both walk their input with Utf8Sequence: a valid sequence is taken
// whole, and where it answers 0 a single byte is escaped and the walk resumes at the next.
// BytesOfArgument reverses the first. Since Utf8Sequence refuses encoded surrogates, a lone low
// surrogate made by ArgumentFromBytes stands for one escaped byte.
constexpr char16_t EscapeBase = 0xDC00;

// The length of the valid UTF-8 sequence at the start of `s` and its code
// point, or 0 where the first byte does not start one (an overlong form, an
// encoded surrogate and anything past U+10FFFF are not valid).
std::size_t Utf8Sequence(std::string_view s, char32_t& code)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    // `s` must not be empty; both callers loop only while bytes remain.
    const unsigned char first = byte(0);
    if (first < 0x80) {
        code = first;
        return 1;
    }
    std::size_t length = 0;
    // The smallest code point that needs this length, to catch overlong forms: C0 AF decodes to
    // 0x2F, below 0x80, and is refused.
    char32_t min = 0;
    if ((first & 0xE0) == 0xC0) {
        length = 2, code = first & 0x1F, min = 0x80;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3, code = first & 0x0F, min = 0x800;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4, code = first & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (s.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        // Six more bits for each continuation byte: E2 82 AC gives 0x2, 0x82, then 0x20AC.
        code = code << 6 | (byte(i) & 0x3F);
    }
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return length;
}

void AppendUtf8(std::string& out, char32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace

QString ArgumentFromBytes(std::string_view bytes)
{
    QString text;
    while (!bytes.empty()) {
        char32_t code = 0;
        std::size_t length = Utf8Sequence(bytes, code);
        if (length == 0) {
            // Bytes below 0x80 always decode, so the escapes stay within U+DC80 to U+DCFF.
            text += QChar(static_cast<char16_t>(EscapeBase + static_cast<unsigned char>(bytes[0])));
            length = 1;
        } else {
            text += QString::fromUcs4(&code, 1);
        }
        bytes.remove_prefix(length);
    }
    return text;
}

std::string BytesOfArgument(const QString& argument)
{
    std::string bytes;
    for (qsizetype i = 0; i < argument.size(); ++i) {
        const char16_t unit = argument[i].unicode();
        // Pairs are tested before escapes, because a pair's low half can lie in the escape range:
        // U+10080 is D800 DC80.
        if (QChar::isHighSurrogate(unit) && i + 1 < argument.size() && argument[i + 1].isLowSurrogate()) {
            AppendUtf8(bytes, QChar::surrogateToUcs4(unit, argument[i + 1].unicode()));
            ++i;
        } else if (unit >= EscapeBase + 0x80 && unit <= EscapeBase + 0xFF) {
            bytes += static_cast<char>(unit - EscapeBase);
        } else {
            // Any other lone surrogate also lands here and becomes three bytes.
            AppendUtf8(bytes, unit);
        }
    }
    return bytes;
}

std::string Shown(std::string_view bytes)
{
    std::string shown;
    while (!bytes.empty()) {
        char32_t code = 0;
        std::size_t length = Utf8Sequence(bytes, code);
        if (length == 0) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(bytes[0]));
            shown += escaped;
            length = 1;
        } else {
            shown.append(bytes.substr(0, length));
        }
        bytes.remove_prefix(length);
    }
    return shown;
}
