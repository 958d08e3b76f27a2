// SPDX-License-Identifier: GPL-3.0-or-later
// The 8-pin Microwire EEPROMs of the 93Cx6 family, each in its two
// organisations (the ORG pin high: 16-bit words, low: 8-bit words). They
// share the pins and the instructions; only the width of the address field
// and of a word differ. The virtual programmer builds its chips from this
// too, so it is a plain value type with no code outside this header.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum class ChipMember { C46, C56, C66, C76, C86 };
enum class Organisation { Word16, Word8 };

inline constexpr std::array<ChipMember, 5> AllChipMembers = {
    ChipMember::C46, ChipMember::C56, ChipMember::C66, ChipMember::C76, ChipMember::C86};
inline constexpr std::array<Organisation, 2> AllOrganisations = {Organisation::Word16, Organisation::Word8};

namespace chip_detail {
struct MemberFacts {
    ChipMember member;
    const char* name;
    int addressBits16;  // address field with 16-bit words; 8-bit words take one more
    bool topBitUnused;  // the 93C56 and 93C76 clock one address bit more than they decode
};
inline constexpr std::array<MemberFacts, 5> Members = {{
    {ChipMember::C46, "93C46", 6, false},
    {ChipMember::C56, "93C56", 8, true},
    {ChipMember::C66, "93C66", 8, false},
    {ChipMember::C76, "93C76", 10, true},
    {ChipMember::C86, "93C86", 10, false},
}};
constexpr const MemberFacts& Facts(ChipMember member)
{
    for (const MemberFacts& facts : Members)
        if (facts.member == member)
            return facts;
    return Members[0];
}
constexpr char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr bool SameText(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Lower(a[i]) != Lower(b[i]))
            return false;
    return true;
}
}  // namespace chip_detail

struct ChipGeometry {
    ChipMember member = ChipMember::C46;
    Organisation organisation = Organisation::Word16;

    constexpr const char* Name() const { return chip_detail::Facts(member).name; }
    // Bits of the address field every instruction clocks in.
    constexpr int AddressBits() const
    {
        return chip_detail::Facts(member).addressBits16 + (organisation == Organisation::Word8 ? 1 : 0);
    }
    // Of them, the low ones that select a word; the chip ignores the rest.
    constexpr int DecodedAddressBits() const
    {
        return AddressBits() - (chip_detail::Facts(member).topBitUnused ? 1 : 0);
    }
    constexpr int Words() const { return 1 << DecodedAddressBits(); }
    constexpr int WordBits() const { return organisation == Organisation::Word16 ? 16 : 8; }
    constexpr std::uint16_t WordMask() const { return static_cast<std::uint16_t>((1u << WordBits()) - 1); }
    // Image files hold the whole chip: 16-bit words low byte first, 8-bit
    // words one byte each, in address order.
    constexpr int ImageBytes() const { return Words() * WordBits() / 8; }

    friend constexpr bool operator==(const ChipGeometry&, const ChipGeometry&) = default;
};

// "93c46" ... "93c86", in any case.
// "93C46 x16": the member and its word size, as messages and the virtual
// chip's state name a chip.
inline std::string NameAndWordSize(const ChipGeometry& chip)
{
    return std::string(chip.Name()) + " x" + std::to_string(chip.WordBits());
}

constexpr std::optional<ChipMember> ParseChipMember(std::string_view text)
{
    for (const auto& facts : chip_detail::Members)
        if (chip_detail::SameText(text, facts.name))
            return facts.member;
    return std::nullopt;
}

// "16" or "8": the word size the ORG pin selects.
constexpr std::optional<Organisation> ParseOrganisation(std::string_view text)
{
    if (text == "16")
        return Organisation::Word16;
    if (text == "8")
        return Organisation::Word8;
    return std::nullopt;
}

// What an address field of `bits` bits says about the chip: its organisation
// and the members that clock that many bits (one or two of them), or nothing
// when no member does.
struct AddressWidthMatch {
    int addressBits = 0;
    Organisation organisation = Organisation::Word16;
    std::array<ChipMember, 2> members{};
    int memberCount = 0;
};

constexpr std::optional<AddressWidthMatch> MatchAddressBits(int bits)
{
    AddressWidthMatch match;
    match.addressBits = bits;
    for (Organisation organisation : AllOrganisations)
        for (ChipMember member : AllChipMembers)
            if (ChipGeometry{member, organisation}.AddressBits() == bits && match.memberCount < 2) {
                match.organisation = organisation;
                match.members[match.memberCount++] = member;
            }
    if (match.memberCount == 0)
        return std::nullopt;
    return match;
}
