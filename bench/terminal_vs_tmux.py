#!/usr/bin/env python3
"""Terminal windows against tmux, the reference terminal, in one run.

Both programs run as the only program on a pseudo-terminal that this script
plays the host terminal for, and this script reads everything they draw:

- cat: `cat` of a 100 MB text file in a 200x60 pane (tmux) or a maximised
  terminal window with a 200x60 interior (the editor), from the Enter key to
  the prompt being back on screen.
- key: a key typed into `cat` (echoing) until its echo is drawn.

Usage: bench/terminal_vs_tmux.py PATH-TO-velto-js [--keys N] [--runs N]
"""
import argparse
import fcntl
import os
import pty
import select
import shutil
import statistics
import struct
import subprocess
import tempfile
import termios
import time


class Host:
    """A pseudo-terminal whose master side we read and write."""

    def __init__(self, argv, env, cols, rows):
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            os.execvpe(argv[0], argv, env)
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
        self.seen = b""

    def read_some(self, timeout):
        r, _, _ = select.select([self.fd], [], [], timeout)
        if not r:
            return b""
        try:
            data = os.read(self.fd, 1 << 16)
        except OSError:
            return b""
        self.seen += data
        if len(self.seen) > 1 << 20:
            self.seen = self.seen[-(1 << 16):]
        return data

    def wait_for(self, marker, timeout=30.0):
        end = time.monotonic() + timeout
        while marker not in self.seen:
            if time.monotonic() > end:
                raise TimeoutError(f"{marker!r} not seen")
            self.read_some(0.05)

    def drain(self, quiet=0.3):
        while self.read_some(quiet):
            pass
        self.seen = b""

    def write(self, data):
        os.write(self.fd, data)

    def close(self):
        try:
            os.kill(self.pid, 9)
        except ProcessLookupError:
            pass
        os.waitpid(self.pid, 0)
        os.close(self.fd)


def script(path, body):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + body + "\n")
    os.chmod(path, 0o755)
    return path


def start(kind, binary, work, shell, cols, rows):
    env = {"HOME": work, "PATH": os.environ["PATH"], "TERM": "xterm-256color", "LANG": "C.UTF-8",
           "SHELL": shell, "VELTO_JS_DIR": os.path.join(work, "config")}
    if kind == "tmux":
        sock = f"velto-bench-{os.getpid()}"
        h = Host(["tmux", "-L", sock, "-f", "/dev/null", "new-session", "-x", str(cols), "-y", str(rows), shell],
                 env, cols, rows)
        h.sock = sock
        return h
    # The editor's maximised window has an interior two columns and four rows smaller than the terminal.
    h = Host([binary, "-no-lsp"], env, cols + 2, rows + 4)
    h.sock = None
    h.wait_for(b"Exit")
    h.write(b"\x1b[19~")  # F8
    time.sleep(0.5)
    h.write(b"\x1b[21~\x1b[C\x1b[C\x1b[C\x1b[C\x1b[C\x1b[Cm")  # F10, Window, Maximise
    return h


def stop(h):
    if h.sock:
        subprocess.run(["tmux", "-L", h.sock, "kill-server"], stderr=subprocess.DEVNULL)
    h.close()


def measure_cat(kind, binary, work, big):
    shell = script(os.path.join(work, "sh-bash"),
                   "export PS1='$ ' HISTFILE=/dev/null\nexec bash --norc --noprofile")
    h = start(kind, binary, work, shell, 200, 60)
    h.wait_for(b"$ ")
    h.drain()
    t0 = time.monotonic()
    h.write(f"cat {big}; echo D$((1+1))NE\r".encode())
    h.wait_for(b"D2NE", timeout=600)
    dt = time.monotonic() - t0
    stop(h)
    return dt


def measure_keys(kind, binary, work, n):
    shell = script(os.path.join(work, "sh-cat"), "exec cat")
    h = start(kind, binary, work, shell, 100, 30)
    time.sleep(1.0)
    h.drain()
    times = []
    for i in range(n):
        ch = b"vwxyz"[i % 5:i % 5 + 1]
        h.seen = b""
        t0 = time.perf_counter()
        h.write(ch)
        h.wait_for(ch, timeout=5)
        times.append(time.perf_counter() - t0)
        h.drain(0.05)
    stop(h)
    return times


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("binary")
    ap.add_argument("--keys", type=int, default=40)
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--mb", type=int, default=100)
    args = ap.parse_args()
    binary = os.path.abspath(args.binary)
    work = tempfile.mkdtemp(prefix="velto-bench-")
    try:
        os.makedirs(os.path.join(work, "config"))
        big = os.path.join(work, "big.txt")
        with open(big, "wb") as f:
            subprocess.run(f"base64 -w 100 /dev/urandom | head -c {args.mb * 1000 * 1000}", shell=True,
                           stdout=f, check=True)
        for kind in ("tmux", "velto-js"):
            ks = measure_keys(kind, binary, work, args.keys)
            print(f"key echo  {kind:9s} median {statistics.median(ks) * 1000:6.2f} ms  "
                  f"p90 {sorted(ks)[int(len(ks) * 0.9)] * 1000:6.2f} ms  ({len(ks)} keys)")
        cats = {"tmux": [], "velto-js": []}
        for _ in range(args.runs):
            for kind in cats:
                cats[kind].append(measure_cat(kind, binary, work, big))
        for kind, ts in cats.items():
            print(f"cat {args.mb} MB {kind:9s} " + "  ".join(f"{t:6.2f} s" for t in ts))
        print(f"cat ratio velto-js / tmux (best of each): {min(cats['velto-js']) / min(cats['tmux']):.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
