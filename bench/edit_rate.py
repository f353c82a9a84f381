#!/usr/bin/env python3
"""Graph edits per second through the engine program's pipes.

Each round makes an object, wires it between a sine and audioOut, takes
one wire away and deletes the object with the other: five edits
("_newobj=", "_newwire=" twice, "_delwire=", "_delobj="), one command in
flight at a time. It runs once with audio
closed and once with audio playing on a paced device (a JACK dummy server
of its own); "_geterror", which changes nothing, is timed alongside as the
floor of a command's round trip.

    python3 bench/edit_rate.py [--bin build/bin] [--seconds 3]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
import peers  # noqa: E402


def rate(engine, sine, out, seconds):
    count = 0
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        g = engine.new("gain")
        engine.wire(sine, 30, g, 10)
        engine.wire(g, 30, out, 11)
        if engine.send("_delwire=%d,30,%d,11" % (g, out)) != "ok":
            raise RuntimeError("delwire")
        if engine.send("_delobj=%d" % g) != "ok":
            raise RuntimeError("delobj")
        count += 5
    return count / (time.monotonic() - start)


def floor(engine, seconds):
    count = 0
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        engine.send("_geterror")
        count += 1
    return count / (time.monotonic() - start)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--bin", default=os.path.join(os.path.dirname(__file__), "..", "build", "bin"))
    ap.add_argument("--seconds", type=float, default=3.0)
    args = ap.parse_args()
    bindir = os.path.abspath(args.bin)
    server = "orvedits%d" % os.getpid()
    env = dict(os.environ, JACK_DEFAULT_SERVER=server, JACK_NO_AUDIO_RESERVATION="1")
    jack = subprocess.Popen(["jackd", "-n", server, "-d", "dummy", "-r", "44100", "-p", "512"],
                            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    home = tempfile.mkdtemp(prefix="orveditshome")
    try:
        time.sleep(1.5)
        engine = peers.Engine(bindir, home, {"JACK_DEFAULT_SERVER": server})
        try:
            sine = engine.new("sinus")
            out = engine.new("audioOut")
            engine.wire(sine, 30, out, 10)
            peers.select_port(engine, out, "system")
            quiet = rate(engine, sine, out, args.seconds)
            quiet_floor = floor(engine, args.seconds)
            engine.send("_open")
            time.sleep(0.5)
            playing = rate(engine, sine, out, args.seconds)
            playing_floor = floor(engine, args.seconds)
            engine.send("_close")
        finally:
            engine.close()
        print("edits per second: %.0f without audio, %.0f with audio playing" % (quiet, playing))
        print("_geterror per second: %.0f without audio, %.0f with audio playing" % (quiet_floor, playing_floor))
    finally:
        peers.stop(jack)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
