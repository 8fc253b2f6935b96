#pragma once

// The zeroth-order modified Bessel function of the first kind, by its series: the Kaiser
// window's shape, for the filters the tool designs when it starts (the resampler's and
// the true-peak meter's interpolators).
namespace plumpifier::cli
{
inline double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 64; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < sum * 1.0e-17)
            break;
    }
    return sum;
}
} // namespace plumpifier::cli
