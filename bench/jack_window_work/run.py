#!/usr/bin/env python3
"""Dropouts of the program's JACK output while its windows work, beside a plain JACK client in the same minutes.

Run by hand (never from CTest), from a build folder's parent or with --build:
    bench/jack_window_work/run.py [--build build] [--display 209] [--seconds 60] [--runs 5] [--period 256]
                                  [--no-work] [--renice-others | --compare-renice] [--check-late] [--warm-up S]
                                  [--keep]

Each run, with a fresh dummy server of its own name (48 kHz, the given period, not real-time) and a fresh program:
  - the program (build/ulvo under Xvfb + openbox, ULVO_DRAWN_TEXT on), started without the right to run threads
    real-time (setpriv drops CAP_SYS_NICE, RLIMIT_RTPRIO 0), from a stored state.json: a film on the default (dummy)
    device, and two parallel playlists playing a long tone on the server's channels 1-2 and 3-4 (four channels);
  - "tone_alone" of bench-jack-playlists, a plain client with 2 ports in a process and session of its own, started
    the same way (no real-time rights);
  - bench-jack-window-work-recorder, a client reading all six ports, counting per port the runs of digital silence
    and the runs of repeated periods (a late client may leave its last period in its ports rather than zeros), the
    cycles the server ran without it and the server's xruns, and printing, for each break on the program's ports,
    what the program's threads did in the 200 ms before it;
  - with --check-late, "tone_late" beside them: a plain client that sleeps 30 ms inside its cycle every 5 s, to show
    what the recording sees of a client known to be late;
  - the window work, with xdotool: the film's video window opened from its track menu and closed again, quick clicks
    on the playlist tabs, the settings window opened and every page of its sidebar switched through.
The server runs verbose: each cycle it starts before the last one's graph has finished, its log names the clients
that had not finished it ("client = NAME was not finished"); those reports are counted per client, beside the
recording's. At the end: per client per run, silent runs and repeated runs a port and the server's late reports;
their median and spread over the runs; and the program's own log lines about output. A warm-up run (--warm-up
seconds, default 20, 0 for none) comes first and is not counted.
--compare-renice alternates runs as they are with runs where every other thread of the program is put at nice $RENICE
(default 10), the render thread left at 0: a check of how much of the program's lateness is its render thread
waiting for a processor behind the program's own busy threads (they share one scheduling group, the autogroup of the
program's session, while the plain client has one of its own).
"""

import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time
import json
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
RENICE = int(os.environ.get("RENICE", "10"))
NO_NICE = ["setpriv", "--bounding-set", "-sys_nice", "--inh-caps", "-sys_nice", "prlimit", "--rtprio=0", "--nice=0",
           "--"]


def log(*a):
    print(*a, flush=True)


class Map:
    """The program's ULVO_DRAWN_TEXT file: windows and the texts drawn in them."""

    def __init__(self, path):
        self.path = path

    def read(self):
        windows, texts, cur = {}, [], None
        try:
            with open(self.path, encoding="utf-8") as f:
                for line in f:
                    p = line.rstrip("\n").split("\t")
                    if p[0] == "window" and len(p) >= 7:
                        cur = p[1]
                        windows[cur] = dict(xid=int(p[2]), x=int(p[3]), y=int(p[4]), w=int(p[5]), h=int(p[6]),
                                            title=p[7] if len(p) > 7 else "")
                    elif p[0] in ("text", "item") and len(p) >= 6 and cur is not None:
                        texts.append(dict(window=cur, x0=float(p[1]), y0=float(p[2]), x1=float(p[3]),
                                          y1=float(p[4]), text=p[5]))
        except OSError:
            pass
        return windows, texts

    def find(self, text, window=None):
        _, texts = self.read()
        return [t for t in texts if t["text"] == text and (window is None or t["window"] == window)]

    def wait(self, text, window=None, timeout=20.0):
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            found = self.find(text, window)
            if found:
                return found
            time.sleep(0.05)
        return []

    def wait_window(self, name, gone=False, timeout=20.0):
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            windows, _ = self.read()
            if (name in windows) != gone:
                return windows.get(name, True)
            time.sleep(0.05)
        return None


def xdo(env, *args):
    subprocess.run(["xdotool", *map(str, args)], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=10)


def click(env, t, button=1, double=False):
    x, y = int((t["x0"] + t["x1"]) / 2), int((t["y0"] + t["y1"]) / 2)
    xdo(env, "mousemove", "--sync", x, y)
    xdo(env, "click", *(["--repeat", "2", "--delay", "60"] if double else []), button)


def renice_others(pid, recorder):
    # A check of where the time goes, not a mend: every thread of the program but its JACK render thread at nice 10.
    done = set()
    while recorder.poll() is None:
        try:
            for tid in os.listdir(f"/proc/{pid}/task"):
                if tid in done:
                    continue
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    if f.read().strip() != "ulvo-render-jk":
                        os.setpriority(os.PRIO_PROCESS, int(tid), RENICE)
                done.add(tid)
        except OSError:
            pass
        time.sleep(0.5)


def make_media(folder, seconds):
    tone = os.path.join(folder, "tone.wav")
    film = os.path.join(folder, "film.mp4")
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i",
                    f"sine=f=440:d={seconds + 120}", "-af", "volume=0.5", "-ac", "2", "-ar", "48000", tone], check=True)
    subprocess.run(["ffmpeg", "-nostdin", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc=s=640x360:r=25:d=60",
                    "-f", "lavfi", "-i", "sine=f=220:d=60", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                    "yuv420p", "-c:a", "aac", "-shortest", film], check=True)
    return tone, film


def write_state(config, server, tone, film, folder):
    os.makedirs(config, exist_ok=True)
    none = os.path.join(folder, "no-plug-ins")
    os.makedirs(none, exist_ok=True)
    out = lambda ch: {"kind": "asio", "name": server, "startChannel": ch, "mono": False}
    state = {"version": 1, "selected": 0, "vstScanFolders": [none],
             "playlists": [{"name": "Sal", "loop": True, "tracks": [{"path": film}]},
                           {"name": "Prvni", "parallel": True, "output": out(0), "tracks": [{"path": tone}]},
                           {"name": "Druhy", "parallel": True, "output": out(2), "tracks": [{"path": tone}]}]}
    with open(os.path.join(config, "state.json"), "w", encoding="utf-8") as f:
        json.dump(state, f)


class Run:
    def __init__(self, args, build, folder, index, renice, seconds):
        self.args, self.build, self.index = args, build, index
        self.folder = os.path.join(folder, f"run{index}")
        os.makedirs(self.folder)
        self.server = f"ulvo-ww-{os.getpid()}-{index}"
        self.procs = []
        self.renice = renice
        self.seconds = seconds

    def spawn(self, argv, env=None, log_name=None, **kw):
        out = open(os.path.join(self.folder, log_name), "w") if log_name else subprocess.DEVNULL
        p = subprocess.Popen(argv, env=env, stdout=out, stderr=subprocess.STDOUT, **kw)
        self.procs.append(p)
        return p

    def stop_all(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(10)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        for f in os.listdir("/dev/shm"):
            if self.server in f:
                try:
                    os.unlink(os.path.join("/dev/shm", f))
                except OSError:
                    pass

    def ports_up(self, env, names, timeout=30.0):
        until = time.monotonic() + timeout
        while time.monotonic() < until:
            r = subprocess.run(["jack_lsp", "-s", self.server], env=env, capture_output=True, text=True)
            have = set(r.stdout.split())
            if all(n in have for n in names):
                return True
            time.sleep(0.2)
        return False

    def go(self, base_env, media):
        tone, film = media
        env = dict(base_env)
        self.spawn(["jackd", "--no-realtime", "-v", "-n", self.server, "-d", "dummy", "-r", "48000", "-p",
                    str(self.args.period), "-C", "2", "-P", "8"], env=env, log_name="jackd.log",
                   start_new_session=True)
        # The clients are started once the server answers (a busy machine may take seconds to bring it up).
        if not self.ports_up(env, ["system:playback_1"]):
            raise RuntimeError("the server never came up")
        home = os.path.join(self.folder, "home")
        for d in ("config", "data", "runtime"):
            os.makedirs(os.path.join(home, d), mode=0o700)
        penv = dict(env, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
                    XDG_RUNTIME_DIR=os.path.join(home, "runtime"), ULVO_DRAWN_TEXT=os.path.join(self.folder, "map"),
                    SDL_AUDIODRIVER="dummy", GSETTINGS_BACKEND="memory",
                    DBUS_SESSION_BUS_ADDRESS="unix:path=" + os.path.join(self.folder, "no-bus"))
        write_state(os.path.join(home, "config", "ulvo"), self.server, tone, film, self.folder)
        plain = os.path.join(self.args.build, "bench", "jack_playlists", "bench-jack-playlists")
        self.spawn(NO_NICE + [plain, "--plain-client", self.server, "tone_alone", "2"], env=env)
        rec = os.path.join(self.args.build, "bench", "jack_window_work", "bench-jack-window-work-recorder")
        if self.args.check_late:
            self.spawn(NO_NICE + [rec, "--late-client", self.server, "tone_late", "5", "30"], env=env)
        program = self.spawn(NO_NICE + [os.path.join(self.build, "ulvo")], env=penv, log_name="stdout.log",
                             start_new_session=True)
        m = Map(penv["ULVO_DRAWN_TEXT"])
        if not m.wait_window("hlavni", timeout=60):
            raise RuntimeError("the program's window never showed")
        # The film plays with Space (its playlist is selected); the two tone playlists from their rows.
        time.sleep(2)
        xdo(env, "key", "space")
        for tab in ("#Prvni", "#Druhy"):
            t = m.wait(tab, "hlavni")
            if not t:
                shutil.copy(m.path, m.path + ".failed")
                raise RuntimeError(f"no tab {tab}")
            click(env, t[0])
            time.sleep(1.0)
            rows = [r for r in m.wait("tone.wav", "hlavni") if r["y0"] > t[0]["y1"]]
            if not rows:
                raise RuntimeError("no tone row")
            click(env, rows[-1], double=True)
            time.sleep(0.5)
        client = None
        until = time.monotonic() + 30
        while client is None and time.monotonic() < until:
            r = subprocess.run(["jack_lsp", "-s", self.server], env=env, capture_output=True, text=True)
            for name in r.stdout.split():
                if name.startswith("ulvo") and name.endswith(":out_4"):
                    client = name[: -len(":out_4")]
            time.sleep(0.2)
        plains = ["tone_alone"] + (["tone_late"] if self.args.check_late else [])
        if client is None or not self.ports_up(env, [f"{p}:out_1" for p in plains]):
            raise RuntimeError("the program's or the plain client's ports never showed")
        # Wait for the program's first lead to settle down is not needed: counting starts a second after the recorder.
        ports = [f"program{i}={client}:out_{i}" for i in range(1, 5)] + \
                [f"plain{i}=tone_alone:out_{i}" for i in range(1, 3)] + \
                ([f"late{i}=tone_late:out_{i}" for i in range(1, 3)] if self.args.check_late else [])
        jack_log = os.path.join(self.folder, "jackd.log")
        log_from = os.path.getsize(jack_log)
        recorder = self.spawn([rec, self.server, str(self.seconds + 1), str(program.pid), *ports], env=env,
                              log_name="recorder.log")
        time.sleep(1.0)
        if self.renice:
            threading.Thread(target=renice_others, args=(program.pid, recorder), daemon=True).start()
        if not self.args.no_work:
            self.work(env, m, recorder)
        recorder.wait()
        if recorder.returncode != 0:
            raise RuntimeError("the recording client failed (see recorder.log)")
        counts = {}
        with open(os.path.join(self.folder, "recorder.log")) as f:
            for line in f:
                p = line.split()
                if p and p[0] == "total":
                    counts[p[1]] = dict(silent=int(p[3]), silent_ms=float(p[4]), repeat=int(p[6]),
                                        repeat_ms=float(p[7]))
                elif p[:2] == ["cycles", "skipped"]:
                    counts["skipped"], counts["skipped_ms"] = int(p[2]), float(p[3])
                elif p and p[0] == "xruns":
                    counts["xruns"] = int(p[1])
                elif p[:2] == ["recorder", "real-time"]:
                    counts["realtime"] = p[2]
        # The server's late reports over the recording, per client.
        with open(jack_log, errors="replace") as f:
            f.seek(log_from)
            text = f.read()
        names = {"program": client, "plain": "tone_alone", "late": "tone_late", "recorder": "silence_counter"}
        counts["not_finished"] = {side: text.count(f"client = {name} was not finished") for side, name in names.items()}
        # Of those, the cycles the client had begun and not finished (the rest: not woken in time).
        counts["running"] = {side: text.count(f"client = {name} was not finished, state = Running")
                             for side, name in names.items()}
        lines = []
        plog = os.path.join(home, "data", "ulvo")
        for root, _, files in os.walk(home):
            for name in files:
                if name.endswith(".log"):
                    with open(os.path.join(root, name), errors="replace") as f:
                        lines += [l.rstrip() for l in f if "jack:" in l]
        return counts, lines

    def work(self, env, m, recorder):
        settings_pages = None
        step = 0
        while recorder.poll() is None:
            step += 1
            # The film's video window: opened from its row's menu, then closed from its own menu.
            sal = m.find("Sal", "hlavni")
            if sal:
                click(env, sal[0])
                time.sleep(0.4)
                rows = [r for r in m.find("film.mp4", "hlavni") if r["y0"] > sal[0]["y1"]]
                if rows:
                    click(env, rows[-1], button=3)
                    entry = m.wait("Otevřít okno s obrazem", "popup", timeout=5)
                    if entry:
                        click(env, entry[0])
                        w = m.wait_window("obraz", timeout=10) if False else None
                        time.sleep(2.5)
                        windows, _ = m.read()
                        for name, win in windows.items():
                            if win["title"].startswith("Ulvo — film.mp4"):
                                xdo(env, "mousemove", "--sync", win["x"] + win["w"] // 2, win["y"] + win["h"] // 2)
                                xdo(env, "click", 3)
                                close = m.wait("Zavřít obraz", name, timeout=5) or m.wait("Zavřít obraz", None, 1)
                                if close:
                                    click(env, close[0])
                                break
                    else:
                        xdo(env, "key", "Escape")
            if recorder.poll() is not None:
                break
            # Quick clicks on the tabs.
            tabs = [m.find(n, "hlavni") for n in ("Sal", "#Prvni", "#Druhy")]
            tabs = [t[0] for t in tabs if t]
            for _ in range(4):
                for t in tabs:
                    click(env, t)
                    time.sleep(0.05)
            if recorder.poll() is not None:
                break
            # The settings window: opened, every page of its sidebar in turn.
            windows, _ = m.read()
            if "nastaveni" not in windows:
                gear = m.find("##settings_gear", "hlavni")
                if gear:
                    click(env, gear[0])
                    m.wait_window("nastaveni", timeout=10)
                    time.sleep(1.0)
            windows, texts = m.read()
            if "nastaveni" in windows:
                if settings_pages is None:
                    win = windows["nastaveni"]
                    # The sidebar: the texts in the left fifth of the window, one under another.
                    side = [t for t in texts if t["window"] == "nastaveni" and t["x0"] < win["x"] + win["w"] * 0.22
                            and t["y0"] > win["y"] + 20]
                    settings_pages = [t["text"] for t in sorted(side, key=lambda t: t["y0"])]
                    log(f"  settings pages: {settings_pages}")
                for page in settings_pages:
                    if recorder.poll() is not None:
                        break
                    t = m.find(page, "nastaveni")
                    if t:
                        click(env, sorted(t, key=lambda t: t["x0"])[0])
                        time.sleep(0.3)


def summarise_run(counts, check_late):
    """Per side: the worst port's silent and repeated runs (and their length), and the server's late reports."""
    res = {"realtime": counts.get("realtime", "?"), "skipped": counts.get("skipped", 0), "skipped_ms": counts.get("skipped_ms", 0.0),
           "xruns": counts.get("xruns", 0), "recorder_not_finished": counts["not_finished"]["recorder"]}
    labels = {"program": [f"program{k}" for k in range(1, 5)], "plain": ["plain1", "plain2"]}
    if check_late:
        labels["late"] = ["late1", "late2"]
    none = dict(silent=0, silent_ms=0.0, repeat=0, repeat_ms=0.0)
    for side, ports in labels.items():
        c = [counts.get(p, none) for p in ports]
        res[side] = {k: max(x[k] for x in c) for k in none}
        res[side]["not_finished"] = counts["not_finished"][side]
        res[side]["running"] = counts["running"][side]
    return res


def describe(res, check_late):
    parts = []
    for side in ("program", "plain") + (("late",) if check_late else ()):
        r = res[side]
        parts.append(f"{side} silent {r['silent']} ({r['silent_ms']:.0f} ms), repeated {r['repeat']} "
                     f"({r['repeat_ms']:.0f} ms), late reports {r['not_finished']} (running {r['running']})")
    parts.append(f"recorder (real-time: {res['realtime']}) skipped {res['skipped']} ({res['skipped_ms']:.0f} ms), its late reports "
                 f"{res['recorder_not_finished']}, xruns {res['xruns']}")
    return "; ".join(parts)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--display", default="209")
    ap.add_argument("--seconds", type=float, default=60)
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--period", type=int, default=256)
    ap.add_argument("--no-work", action="store_true")
    ap.add_argument("--renice-others", action="store_true",
                    help="every thread of the program but its JACK render thread at nice $RENICE (default 10)")
    ap.add_argument("--compare-renice", action="store_true",
                    help="alternate runs without and with --renice-others, --runs of each")
    ap.add_argument("--compare-build", metavar="OTHER_BUILD",
                    help="alternate runs of the program (and its helper) from OTHER_BUILD, first, with runs from --build")
    ap.add_argument("--check-late", action="store_true",
                    help="a third client, tone_late, that sleeps 30 ms inside its cycle every 5 s")
    ap.add_argument("--warm-up", type=float, default=20, help="seconds of a first run that is not counted (0: none)")
    ap.add_argument("--keep", action="store_true", help="keep the scratch folder (logs) at the end")
    args = ap.parse_args()
    build = args.build = os.path.abspath(args.build)
    folder = tempfile.mkdtemp(prefix="bench-jack-window-work-")
    env = dict(os.environ, DISPLAY=f":{args.display}")
    env.pop("JACK_DEFAULT_SERVER", None)
    # No client of the benchmark starts a server of its own (jack_lsp while the run's server comes up).
    env["JACK_NO_START_SERVER"] = "1"
    xvfb = subprocess.Popen(["Xvfb", f":{args.display}", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.5)
    wm = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(1.0)
    results = []
    try:
        media = make_media(folder, int(args.seconds) + 30)
        # Each run's variant: (label, build folder of the program, renice its other threads).
        variants = [("", build, args.renice_others)]
        if args.compare_renice:
            variants.append((f"other threads of the program at nice {RENICE}", build, True))
        if args.compare_build:
            variants = [(f"program from {args.compare_build}", os.path.abspath(args.compare_build), args.renice_others),
                        (f"program from {args.build}", build, args.renice_others)]
        sides = {v[0]: [] for v in variants}
        plan = [(v, False) for v in variants[:1]] if args.warm_up > 0 else []
        plan += [(variants[k % len(variants)], True) for k in range(args.runs * len(variants))]
        index = 0
        for (label, program_build, renice), counted in plan:
            r = Run(args, program_build, folder, index, renice, args.seconds if counted else args.warm_up)
            index += 1
            for attempt in range(3):
                try:
                    with open("/proc/loadavg") as f:
                        load = f.read().split()[0]
                    counts, lines = r.go(env, media)
                    break
                except RuntimeError as e:
                    log(f"run {index} failed, again: {e}")
                    r.stop_all()
                    shutil.rmtree(r.folder, ignore_errors=True)
                    r = Run(args, program_build, folder, index + 100 * (attempt + 1), renice, r.seconds)
                finally:
                    r.stop_all()
            else:
                raise RuntimeError("three failed attempts in a row")
            res = summarise_run(counts, args.check_late)
            log(f"{'run' if counted else 'warm-up'} {index}{f' ({label})' if label else ''}: load {load}; "
                f"{describe(res, args.check_late)}")
            for l in lines:
                # The server's xruns alone are counted above (dozens a second on a busy machine): only output lost.
                if ("VYPADEK" in l and "vystup 0 ramcu (0 x)" not in l) or "predstih" in l or "bez realtime" in l:
                    log("    " + l)
            if counted:
                results.append(res)
                sides[label].append(res)

        def summary(v):
            return f"{statistics.median(v):g} ({min(v):g}-{max(v):g})"
        for label, res in sides.items():
            if not res:
                continue
            log(f"{len(res)} runs of {args.seconds:g} s, period {args.period}"
                f"{', no window work' if args.no_work else ', window work'}{f', {label}' if label else ''}; "
                "median (min-max) over the runs:")
            for side in ("program", "plain") + (("late",) if args.check_late else ()):
                log(f"  {side:8} silent runs a port {summary([r[side]['silent'] for r in res])}, "
                    f"longest total a port {summary([round(r[side]['silent_ms']) for r in res])} ms; "
                    f"repeated runs a port {summary([r[side]['repeat'] for r in res])}, "
                    f"{summary([round(r[side]['repeat_ms']) for r in res])} ms; "
                    f"server's late reports {summary([r[side]['not_finished'] for r in res])}, "
                    f"of which running {summary([r[side]['running'] for r in res])}")
            # The plain client runs in the same minutes: the program's figures as ratios to its, run by run.
            ratios = [r["program"]["not_finished"] / max(1, r["plain"]["not_finished"]) for r in res]
            breaks = [(r["program"]["silent_ms"] + r["program"]["repeat_ms"]) / max(1.0, r["plain"]["silent_ms"] +
                                                                                    r["plain"]["repeat_ms"]) for r in res]
            log(f"  program / plain client, run by run: server's late reports {summary([round(x, 2) for x in ratios])}, "
                f"silent and repeated ms a port {summary([round(x, 2) for x in breaks])}")
            log(f"  recorder: cycles skipped {summary([r['skipped'] for r in res])}, "
                f"{summary([round(r['skipped_ms']) for r in res])} ms; its own late reports "
                f"{summary([r['recorder_not_finished'] for r in res])}; server xruns "
                f"{summary([r['xruns'] for r in res])}")
        log(f"logs in {folder}")
    finally:
        wm.terminate()
        wm.wait()
        xvfb.terminate()
        xvfb.wait()
        if not args.keep and results:
            shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
