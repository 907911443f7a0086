#!/usr/bin/python3
"""The straightforward deconvolution of a recorded signal set, for the analysis
benchmark: every cycle of every sweep channel, for every microphone, convolved with
the set's inverse filter by scipy.signal.fftconvolve, each cycle at its nominal place.

Usage: fftconvolve_ref.py SET_DIR RECORDING.wav [--loopback K]

Prints one JSON line: the number of deconvolutions, the seconds spent in them
("compute_s") and in the whole script after the imports ("total_s"), and the largest
magnitude of the responses ("peak", so that none of the work can be skipped)."""
import json
import os
import sys
import time
import warnings

import numpy as np
from scipy.io import wavfile
from scipy.signal import fftconvolve


def main(argv):
    args = [a for a in argv[1:] if not a.startswith("--")]
    loopback = 0
    if "--loopback" in argv:
        loopback = int(argv[argv.index("--loopback") + 1])
        args.remove(str(loopback))
    if len(args) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    set_dir, recording_path = args
    start = time.perf_counter()
    with open(os.path.join(set_dir, "signal.json")) as f:
        signal = json.load(f)
    derived = signal["derived"]
    record = signal["record"]
    cycle = int(derived["cycle_samples"])
    sweep = int(derived["sweep_samples"])
    silence = int(derived["silence_samples"])
    cycles = int(record["mRepetitions"])
    channels = int(record["mSweepChnlsNumber"])
    inverse_file = next(t["file"] for t in signal["tracks"] if t["kind"] == "inverse")

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")   # chunks other than the samples' are skipped
        _, inverse = wavfile.read(os.path.join(set_dir, inverse_file))
        _, recording = wavfile.read(recording_path)
    if recording.ndim == 1:
        recording = recording[:, np.newaxis]
    mics = [m for m in range(recording.shape[1]) if m + 1 != loopback]

    compute = time.perf_counter()
    count = 0
    peak = 0.0
    for c in range(channels):
        for j in range(cycles):
            first = (c * cycles + j) * cycle
            for m in mics:
                segment = recording[first:first + cycle, m].astype(np.float64)
                full = fftconvolve(segment, inverse.astype(np.float64))
                # The linear response starts where the sweep and its inverse line up.
                ir = full[sweep - 1:sweep - 1 + silence]
                peak = max(peak, float(np.max(np.abs(ir))))
                count += 1
    done = time.perf_counter()
    print(json.dumps({"deconvolutions": count, "compute_s": done - compute, "total_s": done - start,
                      "peak": peak}))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
