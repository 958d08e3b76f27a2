// SPDX-License-Identifier: GPL-3.0-or-later
// The family's figures, the names on the command line, and what an address
// width says about the chip.
#include "chip/ChipGeometry.h"
#include "tests/bus/FamilyCases.h"

#include <gtest/gtest.h>

#include <set>

namespace {
class EveryChip : public ::testing::TestWithParam<FamilyCase> {};
}  // namespace

TEST_P(EveryChip, HasItsDatasheetFigures)
{
    const FamilyCase& c = GetParam();
    const ChipGeometry chip = c.Geometry();
    EXPECT_EQ(chip.AddressBits(), c.addressBits);
    EXPECT_EQ(chip.DecodedAddressBits(), c.addressBits - (c.topBitUnused ? 1 : 0));
    EXPECT_EQ(chip.Words(), c.words);
    EXPECT_EQ(chip.WordBits(), c.wordBits);
    EXPECT_EQ(chip.WordMask(), c.WordMask());
    EXPECT_EQ(chip.ImageBytes(), c.imageBytes);
}

TEST_P(EveryChip, AddressWidthNamesItsOrganisationAndMember)
{
    const FamilyCase& c = GetParam();
    const auto match = MatchAddressBits(c.addressBits);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->organisation, c.organisation);
    std::set<ChipMember> members(match->members.begin(), match->members.begin() + match->memberCount);
    EXPECT_TRUE(members.count(c.member));
}

INSTANTIATE_TEST_SUITE_P(Family, EveryChip, ::testing::ValuesIn(FamilyCases),
                         [](const auto& info) { return FamilyCaseName(info.param); });

TEST(ChipGeometry, DefaultIsThe93C46With16BitWords)
{
    EXPECT_EQ(ChipGeometry{}, (ChipGeometry{ChipMember::C46, Organisation::Word16}));
}

TEST(ChipGeometry, AddressWidthsGiveThePairs)
{
    using M = ChipMember;
    const struct {
        int bits;
        std::set<M> members;
        Organisation organisation;
    } cases[] = {
        {6, {M::C46}, Organisation::Word16},          {7, {M::C46}, Organisation::Word8},
        {8, {M::C56, M::C66}, Organisation::Word16},  {9, {M::C56, M::C66}, Organisation::Word8},
        {10, {M::C76, M::C86}, Organisation::Word16}, {11, {M::C76, M::C86}, Organisation::Word8},
    };
    for (const auto& c : cases) {
        const auto match = MatchAddressBits(c.bits);
        ASSERT_TRUE(match) << c.bits;
        EXPECT_EQ(match->addressBits, c.bits);
        EXPECT_EQ(match->organisation, c.organisation) << c.bits;
        EXPECT_EQ(std::set<M>(match->members.begin(), match->members.begin() + match->memberCount), c.members)
            << c.bits;
    }
    for (int bits : {0, 5, 12, 16})
        EXPECT_FALSE(MatchAddressBits(bits)) << bits;
}

TEST(ChipGeometry, ParsesMemberNamesAndWordSizes)
{
    EXPECT_EQ(ParseChipMember("93c46"), ChipMember::C46);
    EXPECT_EQ(ParseChipMember("93C56"), ChipMember::C56);
    EXPECT_EQ(ParseChipMember("93c66"), ChipMember::C66);
    EXPECT_EQ(ParseChipMember("93C76"), ChipMember::C76);
    EXPECT_EQ(ParseChipMember("93c86"), ChipMember::C86);
    for (const char* bad : {"", "93c4", "93c466", "93c96", "c46", " 93c46"})
        EXPECT_FALSE(ParseChipMember(bad)) << '"' << bad << '"';
    EXPECT_EQ(ParseOrganisation("16"), Organisation::Word16);
    EXPECT_EQ(ParseOrganisation("8"), Organisation::Word8);
    for (const char* bad : {"", "x8", "08", "32", "16 "})
        EXPECT_FALSE(ParseOrganisation(bad)) << '"' << bad << '"';
}

TEST(ChipGeometry, NamesEachMember)
{
    EXPECT_STREQ((ChipGeometry{ChipMember::C46, Organisation::Word8}.Name()), "93C46");
    EXPECT_STREQ((ChipGeometry{ChipMember::C56, Organisation::Word16}.Name()), "93C56");
    EXPECT_STREQ((ChipGeometry{ChipMember::C66, Organisation::Word16}.Name()), "93C66");
    EXPECT_STREQ((ChipGeometry{ChipMember::C76, Organisation::Word16}.Name()), "93C76");
    EXPECT_STREQ((ChipGeometry{ChipMember::C86, Organisation::Word8}.Name()), "93C86");
}
