#!/usr/bin/python3
# End-to-end checks of kivplay: known signals generated here are rendered by the host and the
# output is read back with our own RIFF parser and measured with numpy (levels by a fit at the
# known frequency, frequencies by FFT), never through the library.
# Usage: kivplay_e2e.py --kivplay PATH --convert PATH --work DIR CHECK
import argparse
import math
import os
import shutil
import signal
import subprocess
import sys
import time
import wave

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import wavio  # noqa: E402

KIVPLAY = None
CONVERT = None
WORK = None


class CheckFailed(Exception):
    pass


def expect(cond, msg):
    if not cond:
        raise CheckFailed(msg)


def close(name, got, want, tol):
    expect(abs(got - want) <= tol, "%s: %.6g, expected %.6g (within %g)" % (name, got, want, tol))


# ---------------------------------------------------------------- signals and measurements

def sine(freq, seconds, rate, amp, phase=0.0):
    t = np.arange(int(round(seconds * rate))) / rate
    return amp * np.sin(2 * np.pi * freq * t + phase)


def tone_amplitude(x, freq, rate):
    """Amplitude of the component at freq, by a least-squares fit of sine, cosine and offset."""
    t = np.arange(len(x)) / rate
    basis = np.stack([np.sin(2 * np.pi * freq * t), np.cos(2 * np.pi * freq * t), np.ones_like(t)], axis=1)
    coef, *_ = np.linalg.lstsq(basis, x, rcond=None)
    return math.hypot(coef[0], coef[1])


def peak_frequency(x, rate):
    """The strongest frequency: Hann-windowed FFT, zero-padded, refined by a parabola through
    the log magnitudes around the top bin."""
    n = len(x)
    size = 1 << (4 * n - 1).bit_length()
    spec = np.abs(np.fft.rfft(x * np.hanning(n), size))
    k = int(np.argmax(spec[1:-1])) + 1
    a, b, c = np.log(spec[k - 1:k + 2] + 1e-300)
    offset = 0.5 * (a - c) / (a - 2 * b + c)
    return (k + offset) * rate / size


def db(ratio):
    return 20 * math.log10(ratio)


# ---------------------------------------------------------------- running kivplay

def case_dir(name):
    d = os.path.join(WORK, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    return d


def kivplay(args, ok=True):
    r = subprocess.run([KIVPLAY] + [str(a) for a in args], capture_output=True, text=True, timeout=300)
    if ok:
        expect(r.returncode == 0, "kivplay %s exited %d: %s" % (" ".join(map(str, args)), r.returncode, r.stderr))
    return r


def render(d, inputs, options, name="out.wav"):
    out = os.path.join(d, name)
    kivplay(list(inputs) + ["-o", out, "--quiet"] + list(options))
    return wavio.read_wav(out)


# ---------------------------------------------------------------- checks

def check_gain():
    """Level after --gain: a -6 dBFS tone comes out at -6 + GAIN dBFS, sample for sample, from
    integer and from float inputs."""
    d = case_dir("gain")
    rate = 48000
    for bits in (24, "float"):
        src = os.path.join(d, "tone.wav")
        stored = wavio.write_wav(src, sine(1000, 1.0, rate, 0.5), rate, bits)
        x = stored[:, 0] / (1.0 if bits == "float" else float(1 << 23))
        for gain in (-6.0, 3.0, -20.5, 0.0):
            name = "%s input, gain %g" % ("float" if bits == "float" else "%d-bit" % bits, gain)
            w = render(d, [src], ["--bits", "24", "--gain", gain])
            y = w.floats()[:, 0]
            expect(w.frames == len(x), "%s: %d frames, expected %d" % (name, w.frames, len(x)))
            level = tone_amplitude(y, 1000, rate)
            expect(level > 0, "%s: silence" % name)
            close("%s: level in dB" % name, db(level / tone_amplitude(x, 1000, rate)), gain, 0.01)
            err = np.max(np.abs(y - x * 10 ** (gain / 20)))
            expect(err < 2.0 ** -22, "%s: a sample is off by %g" % (name, err))


def check_rate():
    """Rate conversion: sample count and duration, the tone's frequency by FFT, its level, its
    purity and its shift in time, from integer and float inputs."""
    d = case_dir("rate")
    cases = [
        # (input rate, output rate, tone, quality, how far the output may stray from a pure tone,
        #  input sample format)
        (44100, 48000, 1234.5, 7, 1e-5, 24),
        (48000, 44100, 997.0, 6, 1e-5, 24),
        (96000, 44100, 5000.0, 5, 2e-4, 24),
        (22050, 48000, 440.0, 2, 2e-3, 24),
        (44100, 32000, 3000.0, 3, 1e-2, 24),
        (48000, 44100, 997.0, 7, 1e-5, "float"),
        (44100, 48000, 1234.5, 6, 1e-4, 16),
    ]
    seconds = 1.5
    for rin, rout, freq, quality, tol, bits in cases:
        name = "%d -> %d q%d, %s input" % (rin, rout, quality, bits)
        src = os.path.join(d, "in%d.wav" % rin)
        n_in = int(round(seconds * rin)) + 7  # not a whole number of output samples
        x = 0.5 * np.sin(2 * np.pi * freq * np.arange(n_in) / rin)
        wavio.write_wav(src, x, rin, bits)
        w = render(d, [src], ["--rate", rout, "--quality", quality, "--bits", "24"])
        expect(w.rate == rout, "%s: the file says %d Hz" % (name, w.rate))
        # The output covers the input's whole span: n_in / rin seconds, rounded up to a sample.
        want = -(-n_in * rout // rin)
        expect(w.frames == want,
               "%s: %d frames, expected %d (%.5f s for %.5f s)" % (name, w.frames, want, w.frames / rout, n_in / rin))
        y = w.floats()[:, 0]
        f = peak_frequency(y, rout)
        close("%s: frequency" % name, f, freq, freq * 2e-4)
        # In time as well as in pitch: away from the edges, a tone at the new rate with the level
        # of the input, no distortion, and no shift beyond the converter's half input sample.
        t = np.arange(w.frames) / rout
        basis = np.stack([np.sin(2 * np.pi * freq * t), np.cos(2 * np.pi * freq * t)], axis=1)
        edge = rout // 20
        coef, *_ = np.linalg.lstsq(basis[edge:-edge], y[edge:-edge], rcond=None)
        close("%s: level" % name, math.hypot(coef[0], coef[1]), 0.5, tol)
        resid = np.max(np.abs(y[edge:-edge] - basis[edge:-edge] @ coef))
        expect(resid < tol, "%s: off a pure tone by %g" % (name, resid))
        lead = math.atan2(coef[1], coef[0]) / (2 * np.pi * freq) * rin
        expect(abs(lead) <= 0.51, "%s: shifted by %.3f input samples" % (name, lead))


def check_fade():
    """Fade shape: a constant input comes out as linear ramps over the fade lengths, also in
    reverse play, where the fades still open and close the output."""
    d = case_dir("fade")
    rate = 48000
    level = 0.5
    src = os.path.join(d, "dc.wav")
    n = rate  # one second
    wavio.write_wav(src, np.full(n, level), rate, 24)
    for extra in ([], ["--reverse"]):
        name = "fade " + (" ".join(extra) or "forward")
        w = render(d, [src], ["--bits", "float", "--fade-in", 100, "--fade-out", 250] + extra)
        expect(w.frames == n, "%s: %d frames, expected %d" % (name, w.frames, n))
        env = w.floats()[:, 0] / level
        k = np.arange(n)
        fin, fout = rate // 10, rate // 4
        want = np.minimum(1.0, np.minimum(k / fin, (n - k) / fout))
        err = np.abs(env - want)
        worst = int(np.argmax(err))
        expect(err[worst] < 2e-4, "%s: gain %.6f at sample %d, expected %.6f" % (name, env[worst], worst, want[worst]))
        expect(env[0] == 0.0, "%s: the first sample is not silent (%g)" % (name, env[0]))


def check_pan():
    """Pan law per channel: a mono input panned to P reaches the left bus at cos(t) and the right
    at sin(t), t = (P + 1) pi / 4; the far side of a hard pan is silent."""
    d = case_dir("pan")
    rate = 48000
    src = os.path.join(d, "tone.wav")
    stored = wavio.write_wav(src, sine(750, 0.5, rate, 0.5), rate, 24)
    amp = tone_amplitude(stored[:, 0] / float(1 << 23), 750, rate)
    for p in (-1.0, -0.5, 0.0, 0.3, 1.0):
        w = render(d, [src], ["--pan", p, "--bits", "24"])
        expect(w.channels == 2, "pan %g: %d channels, expected 2" % (p, w.channels))
        y = w.floats()
        theta = (p + 1) * math.pi / 4
        left, right = tone_amplitude(y[:, 0], 750, rate) / amp, tone_amplitude(y[:, 1], 750, rate) / amp
        # The law comes from a table of 257 steps across the pan range.
        close("pan %g: left gain" % p, left, math.cos(theta), 0.007)
        close("pan %g: right gain" % p, right, math.sin(theta), 0.007)
        # Each side rounds its own table index down: the power may miss 1 by one step's worth.
        close("pan %g: power" % p, left * left + right * right, 1.0, 0.007)
        if p == -1.0:
            expect(not np.any(w.raw[:, 1]), "hard left: the right channel is not silent")
        if p == 1.0:
            expect(not np.any(w.raw[:, 0]), "hard right: the left channel is not silent")


def check_reverse():
    """--reverse plays the input backwards, exactly, each channel on its own side; without it
    the same input comes out unchanged."""
    d = case_dir("reverse")
    rate = 44100
    n = 30011
    rng = np.random.default_rng(7)
    ramp = np.linspace(-0.9, 0.9, n)
    noise = rng.uniform(-0.8, 0.8, n)
    src = os.path.join(d, "in.wav")
    stored = wavio.write_wav(src, np.stack([ramp, noise], axis=1), rate, 24)
    for extra, want in (([], stored), (["--reverse"], stored[::-1])):
        name = " ".join(extra) or "forward"
        w = render(d, [src], ["--bits", "24"] + extra)
        expect(w.raw.shape == want.shape, "%s: shape %s, expected %s" % (name, w.raw.shape, want.shape))
        bad = np.flatnonzero(np.any(w.raw != want, axis=1))
        expect(len(bad) == 0, "%s: %d frames differ, the first at %d" % (name, len(bad), bad[0] if len(bad) else -1))


def check_speed():
    """Varispeed: --speed S plays S times as fast, the pitch S times higher (tape machine)."""
    d = case_dir("speed")
    rate = 48000
    src = os.path.join(d, "tone.wav")
    n = 2 * rate
    wavio.write_wav(src, sine(1000, 2.0, rate, 0.5), rate, 24)
    for speed in (2.0, 0.5, 1.5):
        name = "speed %g" % speed
        w = render(d, [src], ["--speed", speed, "--bits", "24"])
        want = n / speed
        expect(abs(w.frames - want) <= 1, "%s: %d frames, expected %.1f" % (name, w.frames, want))
        y = w.floats()[:, 0]
        close("%s: pitch ratio" % name, peak_frequency(y, rate) / 1000.0, speed, speed * 2e-4)
        edge = rate // 50
        close("%s: level" % name, tone_amplitude(y[edge:-edge], 1000 * speed, rate), 0.5, 0.005)


def check_eq():
    """The equaliser: the gain at each band's centre frequency is the band's gain within 0.1 dB,
    one band at a time and two bands far apart in one cascade."""
    d = case_dir("eq")
    rate = 48000
    cases = [
        (["peak:1000:6:1.4"], [(1000, 6.0)]),
        (["peak:3000:-9:2"], [(3000, -9.0)]),
        (["peak:200:12:0.7"], [(200, 12.0)]),
        (["peak:500:4.5:8", "peak:12000:-6:8"], [(500, 4.5), (12000, -6.0)]),
    ]
    for bands, centres in cases:
        name = " ".join(bands)
        x = sum(sine(f, 1.0, rate, 0.2) for f, _ in centres)
        src = os.path.join(d, "in.wav")
        stored = wavio.write_wav(src, x, rate, "float")
        args = ["--bits", "float"]
        for b in bands:
            args += ["--eq", b]
        y = render(d, [src], args).floats()[:, 0]
        settle = rate // 4  # past the filters' transient
        for f, g in centres:
            got = db(tone_amplitude(y[settle:], f, rate) / tone_amplitude(stored[settle:, 0].astype(np.float64), f, rate))
            close("%s: gain at %g Hz in dB" % (name, f), got, g, 0.1)


def check_bitexact():
    """16, 24, 32-bit and float outputs of a mix of two inputs, with gain and saturation, are the
    library's conversions of the mix computed here in float32 (the float output is the mix)."""
    d = case_dir("bitexact")
    rate = 48000
    a = wavio.write_wav(os.path.join(d, "a.wav"), sine(440, 0.5, rate, 0.7), rate, 24)
    rng = np.random.default_rng(11)
    b = wavio.write_wav(os.path.join(d, "b.wav"), rng.uniform(-0.6, 0.6, int(0.4 * rate)), rate, 24)
    gain_db = 2.0
    # The host's gain in Q29, applied as float; 24-bit samples widen to 32 bits, then scale by 2^-31.
    q29 = min(2147483647.0, round(10 ** (gain_db / 20) * 536870912.0))
    g = np.float32(np.float32(q29) * np.float32(2.0 ** -29))

    def to_float(s):
        return ((s[:, 0].astype(np.int64) << 8) * 4.656612873077393e-10).astype(np.float32)

    fa = to_float(a) * g
    fb = np.zeros_like(fa)
    fb[:len(b)] = to_float(b) * g
    mix = (np.float32(0) + fa) + fb
    expect(np.max(np.abs(mix)) > 1.05, "the mix should go past full scale to show saturation")
    mix_path = os.path.join(d, "mix.f32")
    mix.astype("<f4").tofile(mix_path)

    for bits in ("16", "24", "32", "float"):
        w = render(d, [os.path.join(d, "a.wav"), os.path.join(d, "b.wav")], ["--bits", bits, "--gain", gain_db],
                   "out%s.wav" % bits)
        expect(w.channels == 1 and w.frames == len(mix),
               "%s-bit: %d x %d, expected %d x 1" % (bits, w.frames, w.channels, len(mix)))
        if bits == "float":
            expected = mix.astype("<f4").tobytes()
        else:
            raw = os.path.join(d, "expected%s.raw" % bits)
            subprocess.run([CONVERT, bits, mix_path, raw], check=True)
            with open(raw, "rb") as f:
                expected = f.read()
        width = len(expected) // len(mix)
        if w.data_bytes != expected:
            got = np.frombuffer(w.data_bytes, dtype=np.uint8).reshape(-1, width)
            exp = np.frombuffer(expected, dtype=np.uint8).reshape(-1, width)
            bad = np.flatnonzero(np.any(got != exp, axis=1)) if got.shape == exp.shape else [0]
            raise CheckFailed("%s-bit: %d samples differ from the library's conversion, the first at %d"
                              % (bits, len(bad), bad[0]))


def check_mix():
    """A mix of a mono and a stereo input at different rates: the mono one centred on both
    sides, the stereo one left and right, each at its level; the output lasts as the longer."""
    d = case_dir("mix")
    rate = 48000
    mono = os.path.join(d, "mono.wav")
    stereo = os.path.join(d, "stereo.wav")
    wavio.write_wav(mono, sine(440, 1.0, rate, 0.3), rate, 24)
    wavio.write_wav(stereo, np.stack([sine(1000, 0.6, 44100, 0.2), sine(2500, 0.6, 44100, 0.4)], axis=1), 44100, 16)
    w = render(d, [mono, stereo], ["--bits", "24"])
    expect(w.channels == 2 and w.rate == rate, "%d channels at %d Hz, expected 2 at %d" % (w.channels, w.rate, rate))
    expect(w.frames == rate, "%d frames, expected %d (the longer input)" % (w.frames, rate))
    y = w.floats()
    both = slice(int(0.05 * rate), int(0.55 * rate))
    after = slice(int(0.65 * rate), int(0.95 * rate))
    centre = 0.3 * math.cos(math.pi / 4)
    for ch, side in ((0, "left"), (1, "right")):
        close("%s: 440 Hz from the mono input" % side, tone_amplitude(y[both, ch], 440, rate), centre, 0.002)
        close("%s: 440 Hz alone after the stereo input ends" % side, tone_amplitude(y[after, ch], 440, rate), centre,
              0.002)
    close("left: 1000 Hz", tone_amplitude(y[both, 0], 1000, rate), 0.2, 0.002)
    close("right: 2500 Hz", tone_amplitude(y[both, 1], 2500, rate), 0.4, 0.003)
    for ch, f in ((0, 2500), (1, 1000)):
        expect(tone_amplitude(y[both, ch], f, rate) < 1e-3, "the stereo input's %g Hz leaks to the other side" % f)
    for ch, f in ((0, 1000), (1, 2500)):
        expect(tone_amplitude(y[after, ch], f, rate) < 1e-4, "%g Hz still plays after the stereo input ends" % f)


def check_formats():
    """FLAC, AIFF and CAF outputs, decoded by sox, hold the same samples as the WAV render; the
    format follows the output's extension."""
    d = case_dir("formats")
    sox = shutil.which("sox")
    expect(sox is not None, "sox is not installed (scripts/deps.sh e2e)")
    rate = 44100
    src = os.path.join(d, "in.wav")
    rng = np.random.default_rng(5)
    wavio.write_wav(src, np.stack([sine(300, 0.3, rate, 0.6), rng.uniform(-0.9, 0.9, int(0.3 * rate))], axis=1),
                    rate, 24)
    for bits in ("16", "24"):
        ref = render(d, [src], ["--bits", bits, "--gain", "-1"], "ref.wav")
        for ext in ("flac", "aiff", "caf"):
            name = "%s %s-bit" % (ext, bits)
            out = os.path.join(d, "out." + ext)
            kivplay([src, "-o", out, "--quiet", "--bits", bits, "--gain", "-1"])
            info = subprocess.run([sox, "--i", "-t", out], capture_output=True, text=True).stdout.strip()
            expect(info == ext, "%s: sox sees a %r file" % (name, info))
            back = os.path.join(d, "back.wav")
            subprocess.run([sox, "-D", out, "-b", bits, "-e", "signed-integer", "-t", "wavpcm", back], check=True)
            w = wavio.read_wav(back)
            expect(w.raw.shape == ref.raw.shape and w.rate == rate, "%s: %s at %d Hz, expected %s at %d"
                   % (name, w.raw.shape, w.rate, ref.raw.shape, rate))
            bad = np.flatnonzero(np.any(w.raw != ref.raw, axis=1))
            expect(len(bad) == 0, "%s: %d frames differ from the WAV render, the first at %d"
                   % (name, len(bad), bad[0] if len(bad) else -1))


def leftovers(d, keep):
    return sorted(set(os.listdir(d)) - set(keep))


def check_refusals():
    """Bad input end to end: one error line naming the problem, a non-zero exit, and nothing left
    under the target name or beside it."""
    d = case_dir("refusals")
    good = os.path.join(d, "good.wav")
    wavio.write_wav(good, sine(440, 0.2, 48000, 0.3), 48000, 16)
    with open(os.path.join(d, "text.wav"), "w") as f:
        f.write("this is not audio\n" * 20)
    with open(good, "rb") as f:
        head = f.read(30)
    with open(os.path.join(d, "cut.wav"), "wb") as f:
        f.write(head)  # the header stops inside the fmt chunk
    with open(os.path.join(d, "afile"), "w") as f:
        f.write("a file, not a folder\n")
    inputs = {"good.wav", "text.wav", "cut.wav", "afile"}
    out = os.path.join(d, "out.wav")
    cases = [
        ("missing input", [os.path.join(d, "absent.wav"), "-o", out], out, "absent.wav"),
        ("text as audio", [os.path.join(d, "text.wav"), "-o", out], out, "text.wav"),
        ("cut header", [os.path.join(d, "cut.wav"), "-o", out], out, "cut.wav"),
        ("missing folder", [good, "-o", os.path.join(d, "no", "such", "out.wav")],
         os.path.join(d, "no", "such", "out.wav"), "cannot create output"),
        ("folder is a file", [good, "-o", os.path.join(d, "afile", "out.wav")], os.path.join(d, "afile", "out.wav"),
         "cannot create output"),
        ("reverse twice", [good, "--reverse", "--speed", "-1", "-o", out], out, "--reverse"),
        ("float flac", [good, "--bits", "float", "--format", "flac", "-o", os.path.join(d, "out.flac")],
         os.path.join(d, "out.flac"), "FLAC"),
        ("eq three fields", [good, "--eq", "peak:1000:6", "-o", out], out, "peak:1000:6"),
        ("eq bad type", [good, "--eq", "bell:1000:6:1", "-o", out], out, "bell"),
        ("eq bad number", [good, "--eq", "peak:1k:6:1", "-o", out], out, "1k"),
        ("eq above half the rate", [good, "--eq", "peak:30000:6:1", "-o", out], out, "--eq"),
    ]
    for name, args, target, says in cases:
        r = kivplay(args, ok=False)
        lines = r.stderr.splitlines()
        expect(r.returncode != 0, "%s: exit status 0" % name)
        expect(r.returncode > 0, "%s: ended by signal %d" % (name, -r.returncode))
        expect(len(lines) == 1 and lines[0].startswith("kivplay: error: "),
               "%s: expected one error line, got %r" % (name, r.stderr))
        expect(says in lines[0], "%s: the error does not name %r: %s" % (name, says, lines[0]))
        expect("\r" not in r.stderr, "%s: a carriage return on a stream that is not a terminal" % name)
        expect(not os.path.exists(target), "%s: %s was left behind" % (name, target))
        expect(not leftovers(d, inputs), "%s: left behind: %s" % (name, leftovers(d, inputs)))


def check_interrupt():
    """SIGINT mid-render: the device stops, the file is finished and valid up to that point and
    renamed into place, and the exit status says the render was interrupted."""
    d = case_dir("interrupt")
    out = os.path.join(d, "out.wav")
    p = subprocess.Popen([KIVPLAY, "--realtime", "-o", out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         text=True)
    time.sleep(1.0)
    t0 = time.monotonic()
    p.send_signal(signal.SIGINT)
    stdout, stderr = p.communicate(timeout=30)
    stop_s = time.monotonic() - t0
    expect(p.returncode == 130, "exit status %d, expected 130 (interrupted): %s" % (p.returncode, stderr))
    expect(stop_s < 5, "took %.1f s to stop" % stop_s)
    expect("interrupted" in stdout, "the summary does not say interrupted: %r" % stdout)
    expect(os.listdir(d) == ["out.wav"], "the folder holds %s, expected out.wav alone" % os.listdir(d))
    w = wavio.read_wav(out, strict=True)
    expect(w.channels == 2 and w.rate == 48000 and w.bits == 16, "unexpected format %d ch %d Hz %d bits"
           % (w.channels, w.rate, w.bits))
    seconds = w.frames / w.rate
    expect(0.3 < seconds < 4.0, "%.3f s written in about 1 s of real-time play" % seconds)
    # The standard library's reader agrees on the length.
    with wave.open(out, "rb") as f:
        expect(f.getnframes() == w.frames, "wave reads %d frames, we read %d" % (f.getnframes(), w.frames))
    # What was written is the start of the programme: a 997 Hz tone.
    y = w.floats()[: int(0.25 * w.rate), 0]
    close("interrupted: the programme's tone", peak_frequency(y, w.rate), 997.0, 0.5)


CHECKS = {
    "gain": check_gain,
    "rate": check_rate,
    "fade": check_fade,
    "pan": check_pan,
    "reverse": check_reverse,
    "speed": check_speed,
    "eq": check_eq,
    "bitexact": check_bitexact,
    "mix": check_mix,
    "formats": check_formats,
    "refusals": check_refusals,
    "interrupt": check_interrupt,
}


def main():
    global KIVPLAY, CONVERT, WORK
    ap = argparse.ArgumentParser()
    ap.add_argument("--kivplay", required=True)
    ap.add_argument("--convert", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("check", nargs="+", choices=sorted(CHECKS) + ["all"])
    a = ap.parse_args()
    KIVPLAY, CONVERT, WORK = os.path.abspath(a.kivplay), os.path.abspath(a.convert), os.path.abspath(a.work)
    os.makedirs(WORK, exist_ok=True)
    names = sorted(CHECKS) if "all" in a.check else a.check
    failed = 0
    for n in names:
        try:
            CHECKS[n]()
            print("ok   %s" % n)
        except CheckFailed as e:
            failed += 1
            print("FAIL %s: %s" % (n, e))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
