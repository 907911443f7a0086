#!/usr/bin/python3
"""The host program on a long signal set: lsg-host writing the 300 s default sweep set
(one sweep channel of 300 s + 8 s of silence, and its inverse filter, as 32-bit float
WAVs at 48000 Hz) against a plain numpy script that writes the same two WAVs, timed in
one run on the same machine, interleaved, with the peak resident memory of each.

Usage: bench/lsg_host_long.py [LSG_HOST] [--runs N]
   (default build/native/bin/lsg-host, 3 runs each; needs a display or xvfb-run)

Goal: lsg-host at most half the numpy script's time, and its peak memory at most the
tracks (the two channels' float samples) plus 64 MiB."""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

RATE_HZ = 48000
SWEEP_S = 300
SILENCE_S = 8
F1_HZ, F2_HZ = 22.0, 22000.0
FADE_S = 0.1

# The reference: what a user would write in numpy for the same two files.
NUMPY_SCRIPT = r'''
import sys
import numpy as np
from scipy.io import wavfile
rate, T, silence, f1, f2, fade = %(rate)d, %(sweep)d, %(silence)d, %(f1)r, %(f2)r, %(fade)r
n = np.arange(int(T * rate))
L = T * rate
rho = f2 / f1
w1 = 2 * np.pi * f1 / rate
phase = w1 * L / np.log(rho) * (np.power(rho, n / L) - 1)
sweep = np.sin(phase)
nf = int(fade * rate)
ramp = 0.5 * (1 - np.cos(np.pi * np.arange(nf) / nf))
gain = np.ones_like(sweep)
gain[:nf] = ramp
gain[-nf:] = ramp[::-1]
channel = np.concatenate([sweep * gain, np.zeros(silence * rate)]).astype(np.float32)
octaves = np.log2(rho)
inverse = (sweep[::-1] * np.power(2.0, -octaves * n / L)).astype(np.float32)
wavfile.write(sys.argv[1] + "/Sweep Channel 1.wav", rate, channel)
wavfile.write(sys.argv[1] + "/Inverse Filter.wav", rate, inverse)
''' % dict(rate=RATE_HZ, sweep=SWEEP_S, silence=SILENCE_S, f1=F1_HZ, f2=F2_HZ, fade=FADE_S)


def timed(command):
    """Wall time in seconds and peak resident memory in MiB of one process."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - start
    err = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("bench: %s failed:\n%s" % (command[0], err))
    return elapsed, usage.ru_maxrss / 1024.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("host", nargs="?", default="build/native/bin/lsg-host")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1280x1024x24",
                               sys.executable] + sys.argv)

    # Durations of 100 and more are counts of samples in the dialog.
    host = [args.host, "--ok", "--rate", str(RATE_HZ), "--set", "Duration=%d" % (SWEEP_S * RATE_HZ)]
    tracks_mib = ((SWEEP_S + SILENCE_S) + SWEEP_S) * RATE_HZ * 4 / 2**20
    work = tempfile.mkdtemp(prefix="lsg-bench-")
    host_runs, numpy_runs = [], []
    try:
        for _ in range(args.runs):
            for name, runs, command in (
                    ("lsg-host", host_runs, host + ["--out", work + "/host"]),
                    ("numpy", numpy_runs, [sys.executable, "-c", NUMPY_SCRIPT, work + "/numpy"])):
                os.makedirs(command[-1], exist_ok=True)
                runs.append(timed(command))
                shutil.rmtree(command[-1])
    finally:
        shutil.rmtree(work, ignore_errors=True)

    host_s = statistics.median(t for t, _ in host_runs)
    numpy_s = statistics.median(t for t, _ in numpy_runs)
    host_mib = max(m for _, m in host_runs)
    numpy_mib = max(m for _, m in numpy_runs)
    print("300 s log sweep set at %d Hz, %d runs each, medians:" % (RATE_HZ, args.runs))
    print("  lsg-host      %6.2f s  peak %7.1f MiB" % (host_s, host_mib))
    print("  numpy script  %6.2f s  peak %7.1f MiB" % (numpy_s, numpy_mib))
    print("  time ratio lsg-host / numpy: %.2f (goal at most 0.5)" % (host_s / numpy_s))
    print("  lsg-host peak over the tracks (%.1f MiB): %+.1f MiB (goal at most +64)"
          % (tracks_mib, host_mib - tracks_mib))


if __name__ == "__main__":
    main()
