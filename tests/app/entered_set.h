// The signal set the lsg-host tests enter through the dialog, as the model of the signal
// sees it: 8000 Hz, two sweep channels of two cycles, -6 dB a cycle, pulses, a Hann
// fade-in and a linear fade-out.
#ifndef LSG_TESTS_ENTERED_SET_H
#define LSG_TESTS_ENTERED_SET_H

#include "signal_model.h"

inline model::Record EnteredSet()
{
   model::Record s;
   s.rateHz = 8000;
   s.f1Hz = 100;
   s.f2Hz = 3000;
   s.sweepS = 0.25;
   s.amplitude = 0.8;
   s.silenceS = 0.125;
   s.repetitions = 2;
   s.deltaLdB = -6;
   s.fadeInS = 0.01;
   s.fadeOutS = 0.02;
   s.fadeOutWindow = kLinearWindow;
   s.sweepChannels = 2;
   s.pulses = true;
   return s;
}

#endif
