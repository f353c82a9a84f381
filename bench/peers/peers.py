#!/usr/bin/env python3
"""The engine against two peer engines on the same workloads, by CPU time.

Each workload runs through the real engine program (OrvMacEngine on its
named pipes, playing unpaced into an ALSA file device over `null`, so the
block count is the size of the recording), through SuperCollider's server
in non-real-time mode and through Pure Data in batch mode, at block 512 and
44100 Hz. Rounds are interleaved (engine, server, Pd, then the next
workload) so that a drift of the machine's speed touches all three alike.

Figures are CPU seconds (user + system, all threads) per second of audio:
for the engine, measured over a window while it plays, from the kernel's
per-thread run times, against the frames recorded in that window; for the
peers, the difference between a long and a short run, which cancels their
start-up. The idle case runs all three paced by one JACK dummy server and
gives each one's share of a core.
"""
import argparse
import fcntl
import math
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

RATE = 44100
BLOCK = 512
CHECK = False

# ---------------------------------------------------------------- engine


class Engine:
    """OrvMacEngine on two private named pipes, one command in flight."""

    def __init__(self, bindir, home, extra_env=None):
        self.folder = tempfile.mkdtemp(prefix="orvpeers")
        stem = os.path.join(self.folder, "pipe_")
        os.mkfifo(stem + "1", 0o600)
        os.mkfifo(stem + "2", 0o600)
        env = dict(os.environ, HOME=home, **(extra_env or {}))
        self.proc = subprocess.Popen([os.path.join(bindir, "OrvMacEngine"), bindir, stem],
                                     cwd=bindir, env=env, stderr=subprocess.DEVNULL)
        self.out = os.open(stem + "1", os.O_WRONLY)
        self.inp = os.open(stem + "2", os.O_RDONLY)
        self.pending = b""

    def send(self, command, timeout=10.0):
        os.write(self.out, command.encode() + b"\n")
        deadline = time.monotonic() + timeout
        while b"\n" not in self.pending:
            if time.monotonic() > deadline:
                raise RuntimeError("engine: no reply to " + command)
            chunk = os.read(self.inp, 4096)
            if not chunk:
                raise RuntimeError("engine: ended at " + command)
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode(errors="replace")

    def new(self, name):
        reply = self.send("_newobj=" + name)
        if not reply.startswith("ok:"):
            raise RuntimeError("engine: _newobj=%s gave %s" % (name, reply))
        return int(reply[3:])

    def wire(self, a, out, b, inp):
        reply = self.send("_newwire=%d,%d,%d,%d" % (a, out, b, inp))
        if reply != "ok":
            raise RuntimeError("engine: wire %d,%d,%d,%d gave %s" % (a, out, b, inp, reply))

    def kon(self, obj, value, port):
        bits = struct.unpack("<i", struct.pack("<f", value))[0]
        reply = self.send("_kon=%d,%d,%d" % (obj, bits, port))
        if reply != "ok":
            raise RuntimeError("engine: _kon gave " + reply)

    def conv(self, obj, text):
        return self.send("%d,conv=%s" % (obj, text))

    def cpu_seconds(self):
        return thread_cpu_seconds(self.proc.pid)

    def close(self):
        try:
            os.write(self.out, b"(exit)\n")
        except OSError:
            pass
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        os.close(self.out)
        os.close(self.inp)
        shutil.rmtree(self.folder, ignore_errors=True)


def thread_cpu_seconds(pid):
    """Run time of every thread of a process, in seconds (nanosecond counts)."""
    total = 0
    base = "/proc/%d/task" % pid
    for tid in os.listdir(base):
        try:
            with open(os.path.join(base, tid, "schedstat")) as f:
                total += int(f.read().split()[0])
        except (OSError, ValueError, IndexError):
            pass
    return total / 1e9


def select_port(engine, out, wanted):
    """Points audioOut at the first device whose name contains `wanted`."""
    for port in range(1, 65):
        name = engine.conv(out, "getname %d" % port)
        if wanted in name:
            engine.conv(out, "setport %d" % port)
            return name
    raise RuntimeError("engine: no device named like " + wanted)


def distribute(engine, source, targets, port):
    """Wires one audio output to many inputs through `order` objects, the
    engine's way past five wires per output and fourteen per object."""
    if len(targets) <= 5:
        for t in targets:
            engine.wire(source, 30, t, port)
        return
    groups = [targets[i:i + 13] for i in range(0, len(targets), 13)]
    if len(groups) > 9:
        raise RuntimeError("distribute: too many targets")
    feeds = [(source, 0)] * len(groups)
    if len(groups) > 5:                       # one order more, an output per group
        root = audio_order(engine, len(groups))
        engine.wire(source, 30, root, 10)
        feeds = [(root, i) for i in range(len(groups))]
    for (feed, feed_port), g in zip(feeds, groups):
        o = audio_order(engine, 3)            # 3 outputs: 15 wires, 13 used
        engine.wire(feed, 30 + feed_port, o, 10)
        for i, t in enumerate(g):
            engine.wire(o, 30 + i // 5, t, port)


def audio_order(engine, outputs):
    """An `order` in its audio form with this many outputs (2 to 9)."""
    o = engine.new("order")
    for _ in range(outputs - 1):              # control form -> audio form, 2 outputs, then one more each
        engine.conv(o, "_DWN")
    return o


def control_distribute(engine, source, targets, port):
    """One control output to many control inputs through `order` objects."""
    if len(targets) <= 5:
        for t in targets:
            engine.wire(source, 40, t, port)
        return
    per = 45
    groups = [targets[i:i + per] for i in range(0, len(targets), per)]
    for g in groups:
        o = engine.new("order")
        for _ in range(7):
            engine.conv(o, "_UP")             # control form: 9 outputs
        engine.wire(source, 40, o, 20)
        for i, t in enumerate(g):
            engine.wire(o, 40 + i // 5, t, port)


def constant(engine, value):
    """An audio signal that holds `value` (upsamp after its short fade)."""
    u = engine.new("upsamp")
    engine.kon(u, value, 0)
    return u


def lowpass_coefficients(freq=1000.0, q=0.7071):
    w = 2 * math.pi * freq / RATE
    alpha = math.sin(w) / (2 * q)
    a0 = 1 + alpha
    b0 = (1 - math.cos(w)) / 2 / a0
    b1 = (1 - math.cos(w)) / a0
    b2 = b0
    a1 = -2 * math.cos(w) / a0
    a2 = (1 - alpha) / a0
    return b0, b1, b2, a1, a2


OSC_COUNT = 100
BIQUAD_COUNT = 100
DELAY_COUNT = 50
DELAY_SAMPLES = 44
DELAYOK_COUNT = 50
DELAYOK_SAMPLES = 60.417


def osc_freqs():
    return [110.0 + 7.0 * i for i in range(OSC_COUNT)]


def engine_patch(engine, workload):
    """Builds the workload; returns the audioOut object."""
    out = engine.new("audioOut")
    if workload == "oscil":
        table = engine.new("table")
        engine.conv(table, "harm 4096 1")
        oscs = []
        freqs = osc_freqs()
        for i in range(OSC_COUNT):
            oscs.append(engine.new("oscil"))
        control_distribute(engine, table, oscs, 20)
        for g in range(0, OSC_COUNT, 5):      # one frequency signal per five
            f = constant(engine, freqs[g])
            for o in oscs[g:g + 5]:
                engine.wire(f, 30, o, 10)
        for o in oscs:
            engine.wire(o, 30, out, 10)
    elif workload == "biquad":
        amp = constant(engine, 1.0)
        noise = engine.new("arand")
        engine.wire(amp, 30, noise, 10)
        filters = [engine.new("biquad") for _ in range(BIQUAD_COUNT)]
        for f in filters:
            for port, c in enumerate(lowpass_coefficients()):
                engine.kon(f, c, port)
        distribute(engine, noise, filters, 10)
        for f in filters:
            engine.wire(f, 30, out, 10)
    elif workload == "delay":
        src = engine.new("sinus")
        prev = src
        for _ in range(DELAY_COUNT):
            d = engine.new("delay")
            engine.kon(d, (DELAY_SAMPLES + 0.25) / RATE, 0)
            engine.wire(prev, 30, d, 10)
            prev = d
        engine.wire(prev, 30, out, 10)
    elif workload == "delayOK":
        src = engine.new("sinus")
        prev = src
        lines = []
        for _ in range(DELAYOK_COUNT):
            d = engine.new("delayOK")
            engine.wire(prev, 30, d, 10)
            lines.append(d)
            prev = d
        for g in range(0, DELAYOK_COUNT, 5):
            t = constant(engine, DELAYOK_SAMPLES / RATE)
            for d in lines[g:g + 5]:
                engine.wire(t, 30, d, 11)
        engine.wire(prev, 30, out, 10)
    elif workload in ("idle", "empty"):
        pass
    else:
        raise ValueError(workload)
    return out


# ALSA's file device over `null`, writing the engine's float frames as they
# come into a FIFO that this script drains and counts: no sample
# conversion and no growing file, so the device path costs the engine
# little beyond the copy into the pipe.
FIFO_ASOUNDRC = """pcm.!default {
  type file
  slave.pcm "null"
  file "%s"
  format "raw"
}
"""
FRAME_BYTES = 8     # two channels of 32-bit float


class Drain:
    """Reads the FIFO on a thread of its own and counts the bytes."""

    def __init__(self, path):
        import threading
        os.mkfifo(path, 0o600)
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        try:
            fcntl.fcntl(self.fd, 1031, 1 << 20)   # F_SETPIPE_SZ: room for 5 ms of unpaced output
        except OSError:
            pass
        self.count = 0
        self.last = b""
        self.stopped = False
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    # Empties the pipe every 5 ms instead of waiting in it: a reader that
    # waits is woken by every write, which costs the writer a cross-CPU
    # wake-up per block that neither a sound card nor a file write costs.
    def run(self):
        while not self.stopped:
            try:
                chunk = os.read(self.fd, 1 << 20)
            except BlockingIOError:
                chunk = None
            if chunk:
                self.count += len(chunk)
                if CHECK:
                    self.last = (self.last + chunk)[-FRAME_BYTES * RATE:]
                continue
            time.sleep(0.005)

    def close(self):
        self.stopped = True
        self.thread.join()
        os.close(self.fd)


def scratch_home():
    """A private HOME in memory where there is one: the recording then costs
    the engine no disk writes."""
    return tempfile.mkdtemp(prefix="orvpeershome", dir="/dev/shm" if os.path.isdir("/dev/shm") else None)


def run_engine(bindir, workload, seconds):
    home = scratch_home()
    fifo = os.path.join(home, "played.fifo")
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write(FIFO_ASOUNDRC % fifo)
    drain = Drain(fifo)
    engine = Engine(bindir, home)
    try:
        out = engine_patch(engine, workload)
        select_port(engine, out, "default")
        engine.send("_open")
        time.sleep(0.5)                       # past the first blocks
        f0, c0 = drain.count // FRAME_BYTES, engine.cpu_seconds()
        time.sleep(seconds)
        f1, c1 = drain.count // FRAME_BYTES, engine.cpu_seconds()
        engine.send("_close")
        err = engine.send("_geterror")
        if f1 <= f0:
            raise RuntimeError("engine: nothing played (%s)" % err)
        if CHECK:
            floats = struct.unpack("<%df" % (len(drain.last) // 4), drain.last[:len(drain.last) // 4 * 4])
            raw = b"".join(struct.pack("<hh", int(max(-1, min(1, floats[i])) * 32767), 0)
                           for i in range(0, len(floats) - 1, 2))
            report_level("engine", workload, raw, 4)
        return (c1 - c0) / ((f1 - f0) / RATE)
    finally:
        engine.close()
        drain.close()
        shutil.rmtree(home, ignore_errors=True)


# ------------------------------------------------- SuperCollider's server


def pstring(s):
    b = s.encode()
    return struct.pack(">B", len(b)) + b


class SynthDef:
    """A synth definition in the server's binary file format (version 2)."""

    def __init__(self, name):
        self.name = name
        self.constants = []
        self.ugens = []

    def const(self, v):
        v = float(v)
        if v not in self.constants:
            self.constants.append(v)
        return (-1, self.constants.index(v))

    def ugen(self, cls, rate, inputs, outputs=1, special=0):
        ins = [i if isinstance(i, tuple) else self.const(i) for i in inputs]
        self.ugens.append((cls, rate, ins, outputs, special))
        return (len(self.ugens) - 1, 0)

    def ar(self, cls, *inputs, special=0):
        return self.ugen(cls, 2, list(inputs), 1, special)

    def sum(self, g):
        if len(g) == 1:
            return g[0]
        if len(g) == 2:
            return self.ar("BinaryOpUGen", g[0], g[1], special=0)
        return self.ar("Sum%d" % len(g), *g)

    def mix(self, make, count):
        """Sums `count` signals made by make(i) in groups of four, each group
        summed as soon as it is made, so few wire buffers are live at once
        (the order the server's own compiler gives a mix)."""
        levels = [[]]
        for i in range(count):
            levels[0].append(make(i))
            k = 0
            while len(levels[k]) == 4:
                if k + 1 == len(levels):
                    levels.append([])
                levels[k + 1].append(self.sum(levels[k]))
                levels[k] = []
                k += 1
        rest = []
        for level in levels:
            rest = [self.sum(level + rest)] if level + rest else []
        return rest[0]

    def out(self, signal):
        self.ugen("Out", 2, [0, signal], outputs=0)

    def encode(self):
        b = b"SCgf" + struct.pack(">iH", 2, 1) + pstring(self.name)
        b += struct.pack(">i", len(self.constants))
        b += b"".join(struct.pack(">f", c) for c in self.constants)
        b += struct.pack(">ii", 0, 0)         # no parameters
        b += struct.pack(">i", len(self.ugens))
        for cls, rate, ins, outs, special in self.ugens:
            b += pstring(cls) + struct.pack(">biih", rate, len(ins), outs, special)
            for u, o in ins:
                b += struct.pack(">ii", u, o)
            b += struct.pack(">b", rate) * outs
        b += struct.pack(">h", 0)             # no variants
        return b


def sc_synthdef(workload):
    d = SynthDef("w")
    if workload == "oscil":
        freqs = osc_freqs()
        d.out(d.mix(lambda i: d.ar("SinOsc", freqs[i], 0), OSC_COUNT))
    elif workload == "biquad":
        noise = d.ar("WhiteNoise")
        b0, b1, b2, a1, a2 = lowpass_coefficients()
        # SOS: y = a0 x + a1 x1 + a2 x2 + b1 y1 + b2 y2
        d.out(d.mix(lambda i: d.ar("SOS", noise, b0, b1, b2, -a1, -a2), BIQUAD_COUNT))
    elif workload == "delay":
        s = d.ar("SinOsc", 440, 0)
        for _ in range(DELAY_COUNT):
            s = d.ar("DelayN", s, 0.01, DELAY_SAMPLES / RATE)
        d.out(s)
    elif workload == "delayOK":
        s = d.ar("SinOsc", 440, 0)
        for _ in range(DELAYOK_COUNT):
            s = d.ar("DelayL", s, 0.01, DELAYOK_SAMPLES / RATE)
        d.out(s)
    return d.encode()


def osc_message(address, *args):
    def pad(b):
        return b + b"\0" * (4 - len(b) % 4)
    tags = ","
    data = b""
    for a in args:
        if isinstance(a, int):
            tags += "i"
            data += struct.pack(">i", a)
        elif isinstance(a, float):
            tags += "f"
            data += struct.pack(">f", a)
        elif isinstance(a, bytes):
            tags += "b"
            data += struct.pack(">i", len(a)) + a + b"\0" * ((4 - len(a) % 4) % 4)
        else:
            tags += "s"
            data += pad(a.encode())
    return pad(address.encode()) + pad(tags.encode()) + data


def osc_bundle(seconds, *messages):
    tag = int(seconds * (1 << 32))
    b = b"#bundle\0" + struct.pack(">Q", tag)
    for m in messages:
        b += struct.pack(">i", len(m)) + m
    return b


def run_sc(workload, seconds, folder):
    score = os.path.join(folder, "score.osc")
    with open(score, "wb") as f:
        for bundle in (osc_bundle(0.0, osc_message("/d_recv", sc_synthdef(workload)),
                                  osc_message("/s_new", "w", 1000, 0, 0)),
                       osc_bundle(seconds, osc_message("/c_set", 0, 0))):
            f.write(struct.pack(">i", len(bundle)) + bundle)
    output = os.path.join(folder, "out.wav")
    cmd = ["scsynth", "-N", score, "_", output, str(RATE), "WAV", "int16",
           "-o", "1", "-i", "0", "-z", str(BLOCK)]
    return timed(cmd, folder)

# ----------------------------------------------------------- Pure Data


def pd_patch(workload, seconds, output):
    top = ["#N canvas 0 0 600 400 12;",
           "#X obj 10 10 loadbang;",
           "#X msg 10 40 \\; pd dsp 1;",
           "#X obj 100 40 delay %d;" % int(seconds * 1000),
           "#X msg 100 70 \\; pd quit;"]
    sub = ["#N canvas 0 0 600 400 work 0;", "#X obj 10 10 block~ %d;" % BLOCK]
    conns = []
    n = 1

    def obj(text):
        nonlocal n
        sub.append("#X obj 10 %d %s;" % (20 + n, text))
        n += 1
        return n - 1
    outlet = None
    if workload == "oscil":
        outlet = obj("outlet~")
        for f in osc_freqs():
            o = obj("osc~ %g" % f)
            conns.append((o, 0, outlet, 0))
    elif workload == "biquad":
        outlet = obj("outlet~")
        noise = obj("noise~")
        b0, b1, b2, a1, a2 = lowpass_coefficients()
        for _ in range(BIQUAD_COUNT):
            # biquad~ fb1 fb2 ff1 ff2 ff3
            q = obj("biquad~ %.9g %.9g %.9g %.9g %.9g" % (-a1, -a2, b0, b1, b2))
            conns.append((noise, 0, q, 0))
            conns.append((q, 0, outlet, 0))
    elif workload in ("delay", "delayOK"):
        outlet = obj("outlet~")
        prev = obj("osc~ 440")
        count = DELAY_COUNT if workload == "delay" else DELAYOK_COUNT
        ms = (DELAY_SAMPLES if workload == "delay" else DELAYOK_SAMPLES) * 1000.0 / RATE
        for i in range(count):
            w = obj("delwrite~ d%d 10" % i)
            conns.append((prev, 0, w, 0))
            if workload == "delay":
                r = obj("delread~ d%d %.9g" % (i, ms))
            else:
                t = obj("sig~ %.9g" % ms)
                r = obj("delread4~ d%d" % i)
                conns.append((t, 0, r, 0))
            prev = r
        conns.append((prev, 0, outlet, 0))
    sub += ["#X connect %d %d %d %d;" % c for c in conns]
    top += sub
    top.append("#X msg 200 40 open %s \\, start;" % output)
    top.append("#X restore 10 100 pd work;")
    top.append("#X obj 10 130 writesf~ 1;")
    top += ["#X connect 0 0 1 0;", "#X connect 0 0 2 0;", "#X connect 2 0 3 0;",
            "#X connect 0 0 4 0;", "#X connect 4 0 6 0;", "#X connect 5 0 6 0;"]
    return "\n".join(top) + "\n"


def run_pd(workload, seconds, folder):
    patch = os.path.join(folder, "w.pd")
    with open(patch, "w") as f:
        f.write(pd_patch(workload, seconds, os.path.join(folder, "out.wav")))
    cmd = ["pd", "-nogui", "-noprefs", "-batch", "-noaudio", "-nomidi", "-r", str(RATE), "-open", patch]
    return timed(cmd, folder)


def timed(cmd, folder):
    t0 = time.monotonic()
    proc = subprocess.Popen(cmd, cwd=folder, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    err = proc.stderr.read().decode(errors="replace")
    proc.stderr.close()
    if status != 0:
        raise RuntimeError("%s failed (%d): %s" % (cmd[0], status, err[-500:]))
    return usage.ru_utime + usage.ru_stime, time.monotonic() - t0


def wav_level(who, workload, path):
    with open(path, "rb") as f:
        data = f.read()
    report_level(who, workload, data[44:][-2 * RATE:], 2)


def report_level(who, workload, raw, frame_bytes):
    """Peak and RMS of the left channel of 16-bit frames: proof that the
    program computed the workload rather than silence."""
    n = len(raw) // frame_bytes
    xs = [struct.unpack_from("<h", raw, i * frame_bytes)[0] / 32768.0 for i in range(n)]
    peak = max((abs(x) for x in xs), default=0.0)
    rms = math.sqrt(sum(x * x for x in xs) / n) if n else 0.0
    print("check %-8s %-6s peak %.4f rms %.4f over %d frames" % (workload, who, peak, rms, n), file=sys.stderr)


def peer_rate(run, workload, seconds, folder):
    """CPU seconds per audio second: the difference between a long run and a
    short one, the long one made to cost about `seconds` of CPU."""
    short = 1.0
    c_short, _ = run(workload, short, folder)
    c_probe, _ = run(workload, short + 10.0, folder)
    estimate = max(c_probe - c_short, 1e-4) / 10.0
    length = min(max(seconds / estimate, 10.0), 3000.0)
    c_long, _ = run(workload, short + length, folder)
    if CHECK:
        wav_level("sc" if run is run_sc else "pd", workload, os.path.join(folder, "out.wav"))
    return max(c_long - c_short, 1e-9) / length


# ------------------------------------------------------------------ idle


def free_udp_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def idle_share(pid, seconds):
    time.sleep(1.0)
    c0 = thread_cpu_seconds(pid)
    t0 = time.monotonic()
    time.sleep(seconds)
    return (thread_cpu_seconds(pid) - c0) / (time.monotonic() - t0)


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def idle_engine(bindir, seconds, env):
    home = tempfile.mkdtemp(prefix="orvpeershome")
    engine = Engine(bindir, home, env)
    try:
        out = engine_patch(engine, "idle")
        select_port(engine, out, "system")    # PortAudio's JACK device
        engine.send("_open")
        share = idle_share(engine.proc.pid, seconds)
        engine.send("_close")
        return share
    finally:
        engine.close()
        shutil.rmtree(home, ignore_errors=True)


def idle_sc(seconds, env, folder):
    port = free_udp_port()
    cmd = ["scsynth", "-u", str(port), "-i", "0", "-o", "2", "-z", "64"]
    proc = subprocess.Popen(cmd, cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return idle_share(proc.pid, seconds)
    finally:
        stop(proc)
        # A server ended by a signal leaves its shared memory (8 MiB) behind.
        try:
            os.unlink("/dev/shm/SuperColliderServer_%d" % port)
        except OSError:
            pass


def idle_pd(seconds, env, folder):
    patch = os.path.join(folder, "idle.pd")
    with open(patch, "w") as f:
        f.write("#N canvas 0 0 450 300 12;\n#X obj 10 10 loadbang;\n#X msg 10 40 \\; pd dsp 1;\n"
                "#X connect 0 0 1 0;\n")
    cmd = ["pd", "-nogui", "-noprefs", "-jack", "-nojackconnect", "-nomidi", "-r", str(RATE), "-open", patch]
    proc = subprocess.Popen(cmd, cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        return idle_share(proc.pid, seconds)
    finally:
        stop(proc)

# ------------------------------------------------------------------ main


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--seconds", type=float, default=3.0, help="CPU seconds measured per run")
    ap.add_argument("--idle-seconds", type=float, default=8.0)
    ap.add_argument("--workloads", default="oscil,biquad,delay,delayOK,idle")
    ap.add_argument("--check", action="store_true", help="print each output's level")
    args = ap.parse_args()
    global CHECK
    CHECK = args.check
    bindir = os.path.abspath(args.bin)
    workloads = args.workloads.split(",")
    folder = tempfile.mkdtemp(prefix="orvpeersrun")
    results = {w: {"engine": [], "sc": [], "pd": []} for w in workloads}
    jack = None
    env = {}
    try:
        if "idle" in workloads:
            server = "orvpeers%d" % os.getpid()
            env = dict(os.environ, JACK_DEFAULT_SERVER=server, JACK_NO_AUDIO_RESERVATION="1")
            jack = subprocess.Popen(["jackd", "-n", server, "-d", "dummy", "-r", str(RATE), "-p", str(BLOCK)],
                                    env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            time.sleep(1.5)
        for r in range(args.rounds):
            for w in workloads:
                order = ["engine", "sc", "pd"]
                order = order[r % 3:] + order[:r % 3]
                for who in order:
                    if w == "empty" and who != "engine":
                        continue
                    if w == "idle":
                        if who == "engine":
                            v = idle_engine(bindir, args.idle_seconds, {"JACK_DEFAULT_SERVER": env["JACK_DEFAULT_SERVER"]})
                        elif who == "sc":
                            v = idle_sc(args.idle_seconds, env, folder)
                        else:
                            v = idle_pd(args.idle_seconds, env, folder)
                    elif who == "engine":
                        v = run_engine(bindir, w, args.seconds)
                    elif who == "sc":
                        v = peer_rate(run_sc, w, args.seconds, folder)
                    else:
                        v = peer_rate(run_pd, w, args.seconds, folder)
                    results[w][who].append(v)
                    print("round %d %-8s %-6s %.5f" % (r + 1, w, who, v), file=sys.stderr, flush=True)
    finally:
        if jack:
            stop(jack)
        shutil.rmtree(folder, ignore_errors=True)

    def median(xs):
        xs = sorted(xs)
        return xs[len(xs) // 2] if len(xs) % 2 else (xs[len(xs) // 2 - 1] + xs[len(xs) // 2]) / 2

    print("%s, block %d, %d Hz, %d rounds" % (time.strftime("%Y-%m-%d"), BLOCK, RATE, args.rounds))
    for w in workloads:
        if w == "empty":
            print("%-8s engine %.5f CPU s per audio s (the device path alone, unpaced)" % (w, median(results[w]["engine"])))
            continue
        e, s, p = (median(results[w][k]) for k in ("engine", "sc", "pd"))
        if w == "idle":
            print("%-8s engine %.2f %% of a core, server %.2f %%, Pd %.2f %%" % (w, 100 * e, 100 * s, 100 * p))
        else:
            best = min(s, p)
            print("%-8s engine %.4f, server %.4f, Pd %.4f CPU s per audio s; best peer / engine = %.2f"
                  % (w, e, s, p, best / e))


if __name__ == "__main__":
    main()
