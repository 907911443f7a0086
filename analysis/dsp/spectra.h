// Spectra of windowed blocks with plans kept per slot and size, and the smoothed
// magnitude of an impulse response. The harmonic levels and the pictures use them.
#ifndef LSG_DSP_SPECTRA_H
#define LSG_DSP_SPECTRA_H

#include "fft.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace lsg
{
// Spectra of blocks, each zero-padded to a fast size of at least twice its length, with
// one FFTW plan and buffer kept for every slot and size met (the windows of a signal
// keep their sizes from cycle to cycle). The spectra of different slots stay apart.
class BlockSpectra
{
public:
   // Room for a block of `length` samples in `slot`, to be filled; Transform pads it.
   double *Block(std::size_t length, int slot);
   // The spectrum (bins 0 … size/2) of the block last filled in `slot`, and its size in
   // samples. Valid until that slot's next Block.
   const SpectrumBuffer &Transform(int slot, int64_t &size);
   // The block last transformed in `slot` through the zero-phase gain(k) at each bin k of
   // that spectrum: its `size` samples (the block's own first, then what the filter rings
   // past its end, circularly). Uses up the slot's spectrum; valid until its next Block.
   const RealBuffer &Filter(int slot, const std::function<double(std::size_t bin)> &gain);

private:
   struct Plan
   {
      int slot = 0;
      std::size_t length = 0;   // of the block last filled
      RealBuffer time;
      SpectrumBuffer freq;
      FftwPlan plan, back;   // back: made when first needed
   };
   std::deque<Plan> mPlans;        // a deque: adding a plan moves none of the others
   std::vector<Plan *> mCurrent;   // by slot: the plan of the block last given out
};

// |H| in dB of an impulse response at each of `freqsHz`: the mean of |H|² over the band
// of `bandOctaves` around it (the response zero-padded to twice its length).
std::vector<double> SmoothedMagnitudeDb(const std::vector<float> &ir, double rateHz, const std::vector<double> &freqsHz,
                                        double bandOctaves);

}  // namespace lsg

#endif
