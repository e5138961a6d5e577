#!/usr/bin/env python3
"""Mutation pass over damaged media: ulvo-decode against the ffmpeg program, run by hand (never from CTest).

    bench/damage-pass/damage_pass.py [--tool build/tools/ulvo-decode/ulvo-decode] [--count 200] [--jobs 3]
                                     [--formats vbr.mp3,mp3.avi,...] [--kinds repeat,junk,...] [--keep DIR]

Makes a clean 12 s file of each format with ffmpeg (pink noise, peak near -14 dBFS; the quiet ones near -26 dBFS),
then `--count` seeded mutants of each: a chunk of the file repeated, junk inserted, the file cut short, a run of bytes
zeroed, bits flipped, a chunk removed (the kinds spread evenly over the count). Each mutant is decoded by ulvo-decode and by ffmpeg and
judged against three rules:

  short  ulvo-decode plays less than 90 % of what ffmpeg plays (or of the clean file, where ffmpeg plays a
         repeated chunk twice);
  fail   ulvo-decode fails (exit status not 0) where ffmpeg decodes on more than a second past where it stopped;
  burst  ulvo-decode peaks more than 1 dB over the clean programme's peak where ffmpeg stays within it.

It also counts mutants whose damage went unnamed (no "damaged:" line while ulvo-decode's output differs from the clean
file's) and mutants that ran longer than 60 s (hangs). Prints a table per format and kind and every faulty mutant (its
format, kind and seed make it again); --keep copies the faulty mutants into DIR. Exit status 1 when any rule broke.
"""

import argparse
import array
import collections
import concurrent.futures
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

ONE_DB = 10 ** (1 / 20)
NOISE = "anoisesrc=color=pink:sample_rate=48000:duration=12:amplitude={amp}:seed=11"

# name: (encoder arguments, amplitude of the pink noise)
FORMATS = {
    "vbr.mp3": ("-c:a libmp3lame -q:a 2", 0.35),
    "cbr.mp3": ("-c:a libmp3lame -b:a 128k", 0.35),
    "mp3.avi": ("-c:a libmp3lame -b:a 128k", 0.35),
    "vorbis.mkv": ("-c:a libvorbis", 0.35),
    "mp3.mkv": ("-c:a libmp3lame -b:a 128k", 0.35),
    "aac.mkv": ("-c:a aac -b:a 128k", 0.35),
    "opus.webm": ("-c:a libopus -b:a 96k", 0.065),
    "opus.mkv": ("-c:a libopus -b:a 96k", 0.35),
    "flac.mka": ("-c:a flac", 0.35),
    "vorbis.ogg": ("-c:a libvorbis", 0.35),
    "quiet-vorbis.ogg": ("-c:a libvorbis", 0.065),
    "opus.ogg": ("-c:a libopus -b:a 96k", 0.35),
    "ac3.avi": ("-c:a ac3 -b:a 192k", 0.35),
    "s.ac3": ("-c:a ac3 -b:a 192k", 0.35),
    "ac3.ts": ("-c:a ac3 -b:a 192k", 0.35),
    "mp2.mpg": ("-c:a mp2 -b:a 192k -f mpeg", 0.35),
    "aac.m4a": ("-c:a aac -b:a 128k", 0.35),
    "mp3.flv": ("-c:a libmp3lame -b:a 128k -ar 44100", 0.35),
    "flac.flac": ("-c:a flac", 0.35),
}
KINDS = ["repeat", "junk", "truncate", "zeroes", "flips", "remove"]


def mutate(data, kind, seed):
    r = random.Random(f"{kind}:{seed}")
    n = len(data)
    at = int(n * r.uniform(0.1, 0.9))
    if kind == "repeat":
        length = min(n // 4, r.choice([r.randint(64, 2048), r.randint(2048, 32768), r.randint(32768, 262144)]))
        start = max(0, min(at, n - length))
        chunk = data[start:start + length]
        # the copy right after its original, or somewhere else in the file
        where = start + length if r.random() < 0.5 else int(n * r.uniform(0.1, 0.95))
        return data[:where] + chunk + data[where:]
    if kind == "junk":
        length = r.choice([r.randint(1, 64), r.randint(64, 2048), r.randint(2048, 20000)])
        return data[:at] + bytes(r.getrandbits(8) for _ in range(length)) + data[at:]
    if kind == "truncate":
        return data[:int(n * r.uniform(0.2, 0.9999))]
    if kind == "zeroes":
        length = min(n // 5, r.choice([r.randint(1, 256), r.randint(256, 8192), r.randint(8192, 131072)]))
        return data[:at] + bytes(min(length, n - at)) + data[at + length:]
    if kind == "remove":
        length = min(n // 5, r.choice([r.randint(1, 2048), r.randint(2048, 32768), r.randint(32768, 131072)]))
        return data[:at] + data[at + length:]
    if kind == "flips":
        b = bytearray(data)
        span = max(1, int(n * r.choice([0.001, 0.02, 0.5])))
        for _ in range(r.randint(1, 30)):
            i = min(n - 1, at + r.randrange(span))
            b[i] ^= 1 << r.randrange(8)
        return bytes(b)
    raise ValueError(kind)


def wav_float(path):
    """(channels, rate, samples) of a 32-bit float WAV file as ulvo-decode writes it."""
    with open(path, "rb") as f:
        data = f.read()
    pos, channels, rate, samples = 12, 0, 0, array.array("f")
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        if cid == b"fmt ":
            channels, rate = struct.unpack_from("<HI", data, pos + 10)
        elif cid == b"data":
            body = data[pos + 8:pos + 8 + size]
            samples.frombytes(body[:len(body) // 4 * 4])
            break
        pos += 8 + size + (size & 1)
    return channels, rate, samples


def peak(samples):
    if not samples:
        return 0.0
    top = max(samples)
    low = min(samples)
    if top != top or low != low:
        return float("inf")
    return max(top, -low)


def db(v):
    import math
    return 20 * math.log10(v) if v > 0 else -200.0


def ffmpeg_decode(path, out, channels, rate):
    """(seconds, peak) ffmpeg decodes of the file's first audio stream, in the clean file's channels and rate."""
    subprocess.run(["ffmpeg", "-v", "quiet", "-y", "-i", path, "-map", "0:a:0", "-ac", str(channels), "-ar", str(rate),
                    "-f", "f32le", "-c:a", "pcm_f32le", out], timeout=120)
    samples = array.array("f")
    if os.path.exists(out):
        with open(out, "rb") as f:
            body = f.read()
        samples.frombytes(body[:len(body) // 4 * 4])
        os.unlink(out)
    return len(samples) / channels / rate, peak(samples)


def ulvo_decode(tool, path, out):
    """(exit status, seconds, peak, stderr, channels, rate) of ulvo-decode on the file; status None when it hung."""
    try:
        run = subprocess.run([tool, path, out], capture_output=True, text=True, timeout=60)
    except subprocess.TimeoutExpired:
        return None, 0.0, 0.0, "hang", 0, 0
    seconds, top, channels, rate = 0.0, 0.0, 0, 0
    if os.path.exists(out):
        channels, rate, samples = wav_float(out)
        if channels and rate:
            seconds, top = len(samples) / channels / rate, peak(samples)
        os.unlink(out)
    return run.returncode, seconds, top, run.stderr.strip(), channels, rate


def judge(tool, work, fmt, kind, seed, clean, clean_peak, clean_seconds, channels, rate):
    data = mutate(clean, kind, seed)
    tag = f"{fmt}.{kind}.{seed}"
    path = os.path.join(work, f"{tag}.{fmt.rsplit('.', 1)[1]}")
    with open(path, "wb") as f:
        f.write(data)
    ff_seconds, ff_peak = ffmpeg_decode(path, os.path.join(work, tag + ".f32"), channels, rate)
    status, seconds, top, err, _, _ = ulvo_decode(tool, path, os.path.join(work, tag + ".wav"))
    faults = []
    if status is None:
        faults.append("hang")
    else:
        # A repeated chunk plays twice through ffmpeg; the program passes over what it met before and keeps the
        # file's own timeline, so the clean file's length is the most it owes.
        if seconds < 0.9 * min(ff_seconds, clean_seconds):
            faults.append("short")
        if status != 0 and ff_seconds > seconds + 1.0:
            faults.append("fail")
        if top > clean_peak * ONE_DB and ff_peak <= clean_peak * ONE_DB:
            faults.append("burst")
    unnamed = status == 0 and "damaged:" not in err and abs(seconds - clean_seconds) > 0.05
    os.unlink(path)
    return dict(fmt=fmt, kind=kind, seed=seed, data=data, faults=faults, unnamed=unnamed, status=status,
                seconds=seconds, ff_seconds=ff_seconds, peak=top, ff_peak=ff_peak, err=err.replace("\n", " | "))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", default=os.path.join(here, "..", "..", "build", "tools", "ulvo-decode",
                                                       "ulvo-decode"))
    parser.add_argument("--count", type=int, default=200, help="mutants per format")
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--formats", default=",".join(FORMATS))
    parser.add_argument("--kinds", default=",".join(KINDS))
    parser.add_argument("--first-seed", type=int, default=1)
    parser.add_argument("--keep", help="folder for the faulty mutants")
    args = parser.parse_args()
    tool = os.path.abspath(args.tool)
    formats = [f for f in args.formats.split(",") if f]
    kinds = [k for k in args.kinds.split(",") if k]
    work = tempfile.mkdtemp(prefix="damage_pass.")
    results = []
    try:
        cleans = {}
        for fmt in formats:
            encode, amp = FORMATS[fmt]
            path = os.path.join(work, "clean." + fmt)
            subprocess.run(f"ffmpeg -v quiet -y -f lavfi -i {NOISE.format(amp=amp)} -ac 2 {encode} {path}",
                           shell=True, check=True)
            status, seconds, top, err, channels, rate = ulvo_decode(tool, path, os.path.join(work, "clean.wav"))
            if status != 0:
                sys.exit(f"the clean {fmt} does not decode: {err}")
            with open(path, "rb") as f:
                cleans[fmt] = (f.read(), top, seconds, channels, rate)
            print(f"{fmt}: clean {seconds:.2f} s, peak {db(top):.1f} dBFS", flush=True)
        jobs = []
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            for fmt in formats:
                for i in range(args.count):
                    kind = kinds[i % len(kinds)]
                    seed = args.first_seed + i // len(kinds)
                    jobs.append(pool.submit(judge, tool, work, fmt, kind, seed, *cleans[fmt]))
            for job in concurrent.futures.as_completed(jobs):
                results.append(job.result())
                if results[-1]["faults"]:
                    print(f"  {len(results)}/{len(jobs)}: {results[-1]['fmt']} {results[-1]['kind']} "
                          f"{results[-1]['seed']}: {','.join(results[-1]['faults'])}", flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    table = collections.OrderedDict()
    for r in sorted(results, key=lambda r: (formats.index(r["fmt"]), kinds.index(r["kind"]), r["seed"])):
        row = table.setdefault((r["fmt"], r["kind"]), collections.Counter())
        row["mutants"] += 1
        for fault in r["faults"]:
            row[fault] += 1
        row["unnamed"] += r["unnamed"]
    columns = ["mutants", "short", "fail", "burst", "hang", "unnamed"]
    print(f"\n{'format':<18}{'kind':<10}" + "".join(f"{c:>9}" for c in columns))
    total = collections.Counter()
    for (fmt, kind), row in table.items():
        total.update(row)
        print(f"{fmt:<18}{kind:<10}" + "".join(f"{row[c]:>9}" for c in columns))
    print(f"{'all':<28}" + "".join(f"{total[c]:>9}" for c in columns))
    faulty = [r for r in results if r["faults"]]
    for r in sorted(faulty, key=lambda r: (r["fmt"], r["kind"], r["seed"])):
        print(f"{r['fmt']} {r['kind']} seed {r['seed']}: {','.join(r['faults'])}: ulvo {r['seconds']:.2f} s "
              f"peak {db(r['peak']):.1f} exit {r['status']}; ffmpeg {r['ff_seconds']:.2f} s peak "
              f"{db(r['ff_peak']):.1f}; clean peak {db(cleans[r['fmt']][1]):.1f}; {r['err'][:200]}")
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            with open(os.path.join(args.keep, f"{r['fmt']}.{r['kind']}.{r['seed']}.{r['fmt'].rsplit('.', 1)[1]}"),
                      "wb") as f:
                f.write(r["data"])
    return 1 if faulty else 0


if __name__ == "__main__":
    sys.exit(main())
