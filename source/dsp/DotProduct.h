#pragma once

/** Sum of a[i] * b[i] for i in 0..n-1, with eight partial sums side by side (vectorised where the CPU
    allows). A single running sum would make every product wait for the one before: a 255-tap filter
    then costs four cycles a tap. The order of the additions differs from a plain loop's, so results
    may differ from it in the last bits; on one machine they are always the same. */
float dotProduct (const float* a, const float* b, int n) noexcept;
