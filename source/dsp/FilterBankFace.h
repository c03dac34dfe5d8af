#pragma once

#include <type_traits>
#include <utility>

/** What every band filter bank offers the signal path and the frame policy:

      prepare (rate, ...)               layout, smoothing and unity gains for a rate (arguments per bank)
      setTargets (gains, count)         the first count gain targets, limited to the range the bank
                                        accepts; later targets keep their values
      float process (float x)           one sample: gain smoothing, then the filter
      reset()                           clears the filter state, not the gains

    The banks share no base class: process runs per sample and channel, so the call stays direct and
    inlinable. This trait only lets each bank check at compile time that it still has the face. */
template <typename Bank, typename = void> struct hasFilterBankFace : std::false_type
{
};

template <typename Bank>
struct hasFilterBankFace<Bank,
                         std::void_t<decltype (std::declval<Bank&>().setTargets (std::declval<const float*>(), 0)),
                                     decltype (std::declval<Bank&>().reset())>>
    : std::is_same<decltype (std::declval<Bank&>().process (0.0f)), float>
{
};
