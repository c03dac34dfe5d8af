/*
 * Checks the 32-band table from ErbBank::build: band widths in bins, their start bins, a total of
 * 481 bins, the upper edges of the first and last bands, and bandOfBin's lookup.
 */
#include "raster/ErbBank.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

TEST (ErbBank, WidthsStartsAndEdgesMatchTheBandTable)
{
    const auto bank = ErbBank::build();
    const std::vector<int> expectedWidths{2, 2, 2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  2,  5,  5,  7,
                                          7, 8, 10, 12, 13, 15, 18, 20, 24, 28, 31, 37, 42, 50, 56, 67};
    // Each start is the running sum of the widths before it; for example, band 14 starts at 26 + 5
    // = 31.
    const std::vector<int> expectedStarts{0,  2,  4,  6,  8,  10, 12,  14,  16,  18,  20,  22,  24,  26,  31,  36,
                                          43, 50, 58, 68, 80, 93, 108, 126, 146, 170, 198, 229, 266, 308, 358, 414};
    EXPECT_EQ (std::vector<int> (bank.width.begin(), bank.width.end()), expectedWidths);
    EXPECT_EQ (std::vector<int> (bank.start.begin(), bank.start.end()), expectedStarts);
    EXPECT_EQ (std::accumulate (bank.width.begin(), bank.width.end(), 0), 481);
    EXPECT_EQ (bank.end, 481);
    EXPECT_FLOAT_EQ (bank.upperHz[0], 100.0f);
    EXPECT_FLOAT_EQ (bank.upperHz[31], 24050.0f);
}

TEST (ErbBank, BandOfBinIsTheLastBandStartingAtOrBelowIt)
{
    const auto bank = ErbBank::build();
    EXPECT_EQ (bank.bandOfBin (0), 0);
    EXPECT_EQ (bank.bandOfBin (1), 0);
    // Band 13 covers bins 26 to 30. Bin 480 lies in band 31, which runs from 414 to 480.
    EXPECT_EQ (bank.bandOfBin (26), 13);
    EXPECT_EQ (bank.bandOfBin (30), 13);
    EXPECT_EQ (bank.bandOfBin (480), 31);
}
