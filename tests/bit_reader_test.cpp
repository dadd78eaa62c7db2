/*
 * Checks a reader that serves a byte buffer as bits, highest bit of each byte first: Peek looks
 * ahead without moving, Eat advances, and Left counts what remains.
 */
#include <gtest/gtest.h>

#include "decompress/bit_reader.h"

TEST(BitReader, PeekAndEat) {
    const unsigned char data[] = {0xA5, 0x0F};
    BitReader r(data, 2);
    EXPECT_EQ(r.Left(), 16u);
    EXPECT_EQ(r.Peek(4), 0xAu);
    EXPECT_TRUE(r.Eat(4));
    EXPECT_EQ(r.Peek(8), 0x50u);
    EXPECT_EQ(r.Peek(12), 0x50Fu);
    // Only 12 bits remain, so 0x50F lands in the top bits and 20 zeros fill the rest.
    EXPECT_EQ(r.Peek(32), 0x50F00000u);
    EXPECT_EQ(r.Left(), 12u);
    EXPECT_EQ(r.Peek(0), 0u);
    EXPECT_EQ(r.Peek(33), 0u);
}

TEST(BitReader, EveryPositionAndWidth) {
    const unsigned char data[] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F};
    const unsigned long bits = 8 * sizeof data;
    for (unsigned long pos = 0; pos <= bits; ++pos) {
        for (unsigned long n = 1; n <= 32; ++n) {
            BitReader r(data, sizeof data);
            // One Eat covers the whole distance, from 0 to all 72 bits, so it isn't bound by
            // Peek's limit of 32.
            ASSERT_TRUE(r.Eat(pos));
            uint64_t expected = 0;
            for (unsigned long k = 0; k < n; ++k) {
                const unsigned long p = pos + k;
                // Position 10 is byte 1 shifted right by 5; positions past the end count as zero.
                const unsigned bit = p < bits ? (data[p / 8] >> (7 - p % 8)) & 1 : 0;
                expected = (expected << 1) | bit;
            }
            ASSERT_EQ(r.Peek(n), expected) << "pos " << pos << " n " << n;
        }
    }
}

TEST(BitReader, LastBitAndEnd) {
    const unsigned char data[] = {0x01};
    BitReader r(data, 1);
    EXPECT_TRUE(r.Eat(7));
    EXPECT_EQ(r.Peek(32), 0x80000000u);
    EXPECT_TRUE(r.Eat(1));
    EXPECT_EQ(r.Left(), 0u);
    EXPECT_FALSE(r.Eat(1));

    BitReader empty(nullptr, 0);
    EXPECT_EQ(empty.Left(), 0u);
    EXPECT_EQ(empty.Peek(8), 0u);
}

TEST(BitReader, OwnsItsCopy) {
    unsigned char data[] = {0xFF};
    BitReader r(data, 1);
    data[0] = 0;
    EXPECT_EQ(r.Peek(8), 0xFFu);
    BitReader moved(std::move(r));
    EXPECT_EQ(moved.Peek(8), 0xFFu);
    // Moving must leave the source reader empty.
    EXPECT_EQ(r.Left(), 0u);
}
