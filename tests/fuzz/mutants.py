#!/usr/bin/env python3
"""Mutation run of the render tool: makes mutants of small files written by Debian's encoders
(sox, flac, oggenc) and renders each one alone through a given quorl-render, counting how each
run ends: rendered, refused (exit 1 with a message), crashed (killed by a signal), hung (no end
within the time limit) and leftovers (any file other than the finished output in its folder).

    tests/fuzz/mutants.py TOOL [--per-format N] [--seed S] [--jobs J] [--keep DIR] [--formats wav,ogg]

Ogg pages get their checksums recomputed after a mutation, so that the mutants reach the codec
instead of being dropped by the container. --keep copies crashing and hanging mutants to DIR."""

import argparse, os, random, shutil, signal, struct, subprocess, sys, tempfile
from concurrent.futures import ThreadPoolExecutor

def ogg_crc_table():
    table = []
    for i in range(256):
        r = i << 24
        for _ in range(8):
            r = ((r << 1) ^ 0x04C11DB7) if r & 0x80000000 else (r << 1)
        table.append(r & 0xFFFFFFFF)
    return table

CRC = ogg_crc_table()

def recrc(data):
    """Recomputes the checksum of every Ogg page that can be found in data."""
    data = bytearray(data)
    at = 0
    while True:
        at = data.find(b"OggS", at)
        if at < 0 or at + 27 > len(data):
            return bytes(data)
        segments = data[at + 26]
        if at + 27 + segments > len(data):
            return bytes(data)
        size = 27 + segments + sum(data[at + 27:at + 27 + segments])
        if at + size > len(data):
            return bytes(data)
        data[at + 22:at + 26] = b"\0\0\0\0"
        crc = 0
        for b in data[at:at + size]:
            crc = ((crc << 8) & 0xFFFFFFFF) ^ CRC[((crc >> 24) & 0xFF) ^ b]
        data[at + 22:at + 26] = struct.pack("<I", crc)
        at += size

def mutate(data, rng, ogg):
    data = bytearray(data)
    kind = rng.random()
    if kind < 0.15:
        data = data[:rng.randrange(8, len(data))]
    else:
        # Headers are where decoders are most fragile: most changes land in the first 4 kB.
        span = min(len(data), 4096) if rng.random() < 0.8 else len(data)
        for _ in range(rng.randint(1, 8)):
            i = rng.randrange(span)
            r = rng.random()
            if r < 0.5:
                data[i] ^= 1 << rng.randrange(8)
            elif r < 0.8:
                data[i] = rng.choice([0, 0xff, 0x7f, 0x80, rng.randrange(256)])
            else:
                data[i:i + 4] = struct.pack("<I", rng.choice([0, 0xffffffff, 0x7fffffff, rng.randrange(1 << 32)]))
    return recrc(bytes(data)) if ogg else bytes(data)

def make_seeds(folder):
    def run(*cmd):
        subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    src = os.path.join(folder, "src.wav")
    run("sox", "-n", "-r", "22050", "-c", "2", "-b", "16", src, "synth", "0.4", "pinknoise", "vol", "0.5")
    seeds = {"wav": open(src, "rb").read()}
    rf64 = os.path.join(folder, "rf64.wav")
    run("sox", src, "-t", "wav", "-b", "24", rf64)
    data = bytearray(open(rf64, "rb").read())
    # RF64: the RIFF size 0xffffffff and a ds64 chunk that holds the real sizes, as sox writes
    # for long files; built here from the short WAV.
    riff_body = data[12:]
    ds64 = b"ds64" + struct.pack("<IQQQI", 28, len(data) + 36 - 8, len(data) - 44, 0, 0)
    seeds["rf64"] = b"RF64" + struct.pack("<I", 0xffffffff) + b"WAVE" + ds64 + bytes(riff_body)
    aiff = os.path.join(folder, "a.aiff")
    run("sox", src, aiff)
    seeds["aiff"] = open(aiff, "rb").read()
    flac = os.path.join(folder, "a.flac")
    run("flac", "-s", "-f", "-o", flac, src)
    seeds["flac"] = open(flac, "rb").read()
    ogg = os.path.join(folder, "a.ogg")
    run("oggenc", "-Q", "-q", "0", "-o", ogg, src)
    seeds["ogg"] = open(ogg, "rb").read()
    return seeds

def render(tool, path, timeout):
    folder = os.path.dirname(path)
    out = os.path.join(folder, "out.wav")
    p = subprocess.Popen([tool, "--quiet", "--tail-max", "0", path, out], stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, start_new_session=True)
    try:
        _, err = p.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.communicate()
        result = "hung"
    else:
        result = ("crashed" if p.returncode < 0 else "rendered" if p.returncode == 0
                  else "isolated-crash" if p.returncode == 1 and b"decoder crashed" in err
                  else "isolated-stall" if p.returncode == 1 and b"made no progress" in err
                  else "refused" if p.returncode == 1 and err.strip() else "other")
    left = [f for f in os.listdir(folder) if f not in ("in", "out.wav")]
    return result, bool(left)

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    ap.add_argument("--per-format", type=int, default=200)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--timeout", type=float, default=20)
    ap.add_argument("--keep")
    ap.add_argument("--formats", default="wav,rf64,aiff,flac,ogg", help="comma-separated subset")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="quorl-mutants-")
    wanted = args.formats.split(",")
    seeds = {k: v for k, v in make_seeds(work).items() if k in wanted}
    rng = random.Random(args.seed)
    cases = []
    for fmt, data in seeds.items():
        for n in range(args.per_format):
            folder = os.path.join(work, f"{fmt}-{n}")
            os.mkdir(folder)
            path = os.path.join(folder, "in")
            with open(path, "wb") as f:
                f.write(mutate(data, rng, fmt == "ogg"))
            cases.append((fmt, path))
    with ThreadPoolExecutor(args.jobs) as pool:
        results = list(pool.map(lambda c: render(args.tool, c[1], args.timeout), cases))
    # isolated: a decoder crash or stall that ended only its child, reported as a refusal
    print(f"{'format':6} {'mutants':>7} {'rendered':>8} {'refused':>7} {'crashed':>7} {'hung':>5} {'other':>5} {'leftover':>8}"
          f" {'isolated crash':>14} {'isolated stall':>14}")
    for fmt in seeds:
        rs = [r for (f, _), r in zip(cases, results) if f == fmt]
        count = lambda k: sum(1 for r, _ in rs if r == k)
        print(f"{fmt:6} {len(rs):7} {count('rendered'):8} {count('refused'):7} {count('crashed'):7} {count('hung'):5} "
              f"{count('other'):5} {sum(1 for _, l in rs if l):8} {count('isolated-crash'):14} {count('isolated-stall'):14}")
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
        for (fmt, path), (r, _) in zip(cases, results):
            if r in ("crashed", "hung", "isolated-crash", "isolated-stall"):
                shutil.copy(path, os.path.join(args.keep, f"{r}-{os.path.basename(os.path.dirname(path))}"))
    shutil.rmtree(work)

if __name__ == "__main__":
    main()
