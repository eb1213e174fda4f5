#!/usr/bin/env python3
"""Fault campaign: production runs of qm7140-console on sixteen simulated disks with random
faults, each run judged afterwards.

Faults per disk (kestrel-sim plug options and actions during the run): stuck blocks, weak
blocks (below and above the ECC limit), blocks that fail to erase, the write-protect switch,
a device that stops answering after a random number of commands, a controller that refuses
the flash descriptor, removal at a random moment of the run; per run, at random, a temporary
folder that is full (a tiny tmpfs as TMPDIR; skipped, and said so, where mounting is not
allowed).

After every run:
  - the run ended within its bound (no slot hangs);
  - the day's count shown by `stats` (ProductionCount) equals the day count taken over at
    start plus the disks whose format stage succeeded, and after `exit` the settings file
    holds MONTH = the month before + that day's count, and DAY = 0;
  - every counted disk's exported disk area passes `fsck.fat -n`;
  - every disk without a fault was counted (unless the temporary folder was full);
  - every slot that failed shows its stage's failure text among its last texts (an erase
    whose device stopped answering keeps its last progress text instead: counted apart);
  - the settings file is intact: every line well formed, every key kept with its value, only
    the production figures changed.
Exit status 0 when every run passed, 1 when a run failed a check, 2 on bad usage.
"""
import argparse
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fsck_volume import fsck  # noqa: E402

ROWS = 16
DETECTED = "闪存数量"
STAGE_START = [("erase", "开始擦除"), ("scan", "KXSCAN开始运行."), ("fact", "正在准备FACT"),
               ("format", "正在准备格式化所需的数据")]
FORMAT_DONE = "格式化完成。"
WORKER_FAILURE = {"scan": "扫描失败！", "fact": "写入磁盘信息失败！", "format": "格式化失败！"}
# The erase stage ends a run with its own text: no device, write protection, an erase failure.
ERASE_FAILURE = re.compile(r"无设备|写保护|擦除失败|通信失败")
ERASE_PROGRESS = "已擦除"
DAILY = "日生产量( 个 )："
MONTHLY = "月生产量( 个 )："
# Keys the station itself writes: the production figures.
CHANGING_KEYS = {("PRODUCE", "DAY"), ("PRODUCE", "MONTH")}
FLASH_ID = "EC D5 55 25 EC D5 55 25"
ECC_LIMIT = 4


class Disk:
    def __init__(self, number, options, fault, unplug_after=None):
        self.number = number
        self.options = options
        self.fault = fault          # "" for a sound disk
        self.unplug_after = unplug_after
        self.row = None


def random_faults(rng, blocks):
    """Plug options and a fault name for one disk."""
    kind = rng.choice(["none"] * 6 + ["bad", "weak", "weak-hard", "erase-fail", "write-protect",
                                      "fail-after", "refuse-descriptor", "unplug"])
    block = lambda: rng.randrange(8, blocks)  # the low blocks hold the factory information
    if kind == "none":
        return "", ""
    if kind == "bad":
        return "--bad " + ",".join(f"0:{block()}" for _ in range(rng.randint(1, 4))), "bad"
    if kind == "weak":
        return f"--weak 0:{block()}:{rng.randint(1, ECC_LIMIT)}", "weak"
    if kind == "weak-hard":
        return f"--weak 0:{block()}:{rng.randint(ECC_LIMIT + 1, 60)}", "weak-hard"
    if kind == "erase-fail":
        return f"--erase-fail 0:{block()}", "erase-fail"
    if kind == "write-protect":
        return "--write-protect", "write-protect"
    if kind == "fail-after":
        return f"--fail-after {rng.randint(20, 6 * blocks)}", "fail-after"
    if kind == "refuse-descriptor":
        return f'--flash-id "{FLASH_ID}" --refuse-descriptor', "refuse-descriptor"
    return "", "unplug"


def read_ini(path):
    """(ok, problems, {(section, key): value}) of a settings file."""
    values, problems, section = {}, [], None
    data = open(path, "rb").read()
    for n, raw in enumerate(data.split(b"\n"), 1):
        line = raw.rstrip(b"\r").strip()
        if not line or line.startswith(b";"):
            continue
        if line.startswith(b"[") and line.endswith(b"]"):
            section = line[1:-1].decode("latin-1")
            continue
        if b"=" not in line or section is None:
            problems.append(f"line {n} is not a key: {raw[:60]!r}")
            continue
        key, _, value = line.partition(b"=")
        values[(section, key.decode("latin-1").strip())] = value
    return not problems, problems, values


class Campaign:
    def __init__(self, args):
        self.args = args
        self.bin = os.path.abspath(os.path.join(args.build, "bin"))
        self.sim_tool = os.path.join(self.bin, "kestrel-sim")
        self.console = os.path.join(self.bin, "qm7140-console")
        self.sample_ini = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                       "resources", "settings", "KVD40RB.INI")
        self.counts = {"runs": 0, "runs_passed": 0, "disks": 0, "produced": 0, "failed_slots": 0,
                       "hangs": 0, "fsck_checked": 0, "erase_device_lost": 0, "full_tmp_runs": 0, "full_tmp_skipped": 0}
        self.by_fault = {}
        self.failures = []
        self.tmpfs_ok = None

    def sim(self, sim_dir, *words):
        return subprocess.run([self.sim_tool, "--dir", sim_dir, *words], capture_output=True, text=True)

    def mount_full_tmp(self, where):
        """A tiny tmpfs at `where`, filled; False when mounting is not allowed here."""
        os.makedirs(where, exist_ok=True)
        r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", where],
                           capture_output=True, text=True)
        if r.returncode != 0:
            return False
        with open(os.path.join(where, "filler"), "wb") as f:
            try:
                f.write(b"\0" * (1 << 20))
            except OSError:
                pass
        return True

    def one_run(self, index, rng):
        a = self.args
        work = tempfile.mkdtemp(prefix="qm-campaign-")
        full_tmp = None
        try:
            sim_dir = os.path.join(work, "sim")
            os.makedirs(sim_dir)
            station = os.path.join(work, "station")
            os.makedirs(station)
            shutil.copy2(self.console, station)
            for name in os.listdir(self.bin):
                if ".so" in name:
                    os.symlink(os.path.join(self.bin, name), os.path.join(station, name))
            grade = rng.choice([0, 1, 2, 3])
            month, day = rng.randint(0, 500), rng.randint(0, 50)
            ini = open(self.sample_ini, "rb").read()
            ini = ini.replace(b"SCAN_GRADE=0", b"SCAN_GRADE=%d" % grade)
            ini = ini.replace(b"DAY=0", b"DAY=%d" % day).replace(b"MONTH=0", b"MONTH=%d" % month)
            ini_path = os.path.join(station, "KVD40RB.INI")
            open(ini_path, "wb").write(ini)
            _, _, before = read_ini(ini_path)

            disks = []
            for _ in range(ROWS):
                options, fault = random_faults(rng, a.blocks)
                geometry = f"--blocks {a.blocks} --block-sectors {a.block_sectors}"
                r = self.sim(sim_dir, "plug", *geometry.split(), *_split(options))
                if r.returncode != 0:
                    raise RuntimeError(f"kestrel-sim plug {options}: {r.stderr.strip()}")
                d = Disk(int(r.stdout.strip()), options, fault)
                if fault == "unplug":
                    d.unplug_after = rng.uniform(0.0, a.unplug_window)
                disks.append(d)

            env = dict(os.environ, KESTREL_BACKEND="sim", KESTREL_SIM_DIR=sim_dir)
            want_full = rng.random() < a.full_tmp_share
            if want_full:
                full_tmp = os.path.join(work, "full-tmp")
                if self.tmpfs_ok is not False and self.mount_full_tmp(full_tmp):
                    self.tmpfs_ok = True
                    env["TMPDIR"] = full_tmp
                    self.counts["full_tmp_runs"] += 1
                else:
                    self.tmpfs_ok = False
                    full_tmp = None
                    want_full = False
                    self.counts["full_tmp_skipped"] += 1

            outcome = self.drive(station, env, disks, sim_dir, rng)
            with open(os.path.join(work, "console.txt"), "w") as log:
                log.write("\n".join(("after " if a else "before ") + l for a, l in outcome["lines"]))
            problems = self.judge(index, outcome, disks, sim_dir, work, ini_path, before,
                                  month, day, want_full)
            self.counts["runs"] += 1
            if not problems:
                self.counts["runs_passed"] += 1
            else:
                desc = ", ".join(f"{d.number}:{d.fault or 'sound'} {d.options}" for d in disks)
                self.failures.append((index, grade, want_full, problems, desc))
            return problems
        finally:
            if full_tmp:
                subprocess.run(["umount", full_tmp], capture_output=True)
            if a.keep:
                print(f"run {index}: kept {work}", file=sys.stderr)
            else:
                shutil.rmtree(work, ignore_errors=True)

    def drive(self, station, env, disks, sim_dir, rng):
        """Runs the console: detection, start, wait, stats, exit. Returns what it printed."""
        a = self.args
        p = subprocess.Popen([os.path.join(station, "qm7140-console")], cwd=station, env=env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL)
        lines, lock = [], threading.Lock()
        started = threading.Event()

        def reader():
            for raw in p.stdout:
                with lock:
                    lines.append((started.is_set(), raw.decode("utf-8", "replace").rstrip("\n")))
        t = threading.Thread(target=reader, daemon=True)
        t.start()
        # The console answers commands once detection is over: the first stats marks it.
        p.stdin.write(b"stats\n")
        p.stdin.flush()
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with lock:
                if any(l.startswith(DAILY) for _, l in lines):
                    break
            time.sleep(0.02)
        started.set()
        begin = time.monotonic()
        p.stdin.write(b"start\nwait\nstats\nexit\n")
        p.stdin.flush()
        # Removals at their moments.
        timers = []
        for d in disks:
            if d.unplug_after is not None:
                tm = threading.Timer(d.unplug_after, self.sim, args=(sim_dir, "unplug", str(d.number)))
                tm.start()
                timers.append(tm)
        hung = False
        try:
            p.wait(timeout=a.run_limit)
        except subprocess.TimeoutExpired:
            hung = True
            p.kill()
            p.wait()
        for tm in timers:
            tm.cancel()
        t.join(timeout=5)
        return {"lines": lines, "hung": hung, "status": p.returncode,
                "seconds": time.monotonic() - begin}

    def judge(self, index, outcome, disks, sim_dir, work, ini_path, before, month, day, full_tmp):
        problems = []
        self.counts["disks"] += len(disks)
        if outcome["hung"]:
            self.counts["hangs"] += 1
            problems.append(f"the run did not end within {self.args.run_limit} s")
            return problems
        if outcome["status"] != 0:
            problems.append(f"the console ended with status {outcome['status']}")
        rows = {}   # row -> texts after start
        daily = monthly = None
        taken_over = None
        for after_start, line in outcome["lines"]:
            m = re.match(r"^(\d{1,2}): (.*)$", line)
            if m and 1 <= int(m.group(1)) <= ROWS:
                if after_start:
                    rows.setdefault(int(m.group(1)), []).append(m.group(2))
                continue
            if line.startswith(DAILY):
                if not after_start:
                    taken_over = int(line[len(DAILY):])
                    continue
                daily = int(line[len(DAILY):])
            elif line.startswith(MONTHLY):
                monthly = int(line[len(MONTHLY):])
        # The station numbers its rows in the order the disks were found: their plug order,
        # among the disks it opened. Rows are matched to disks by the name shown by `info`;
        # without it, by that order.
        produced_rows = [r for r, texts in rows.items() if FORMAT_DONE in texts]
        produced = len(produced_rows)
        self.counts["produced"] += produced
        if taken_over != day:
            problems.append(f"the station took over the day count as {taken_over}, stored {day}")
        if daily is None:
            problems.append("stats printed no day count")
        elif daily != day + produced:
            problems.append(f"the day count is {daily}, expected {day} + {produced} formatted disks")
        ok, ini_problems, after = read_ini(ini_path)
        problems += [f"settings file: {p}" for p in ini_problems]
        for key, value in before.items():
            if key in CHANGING_KEYS:
                continue
            if key not in after:
                problems.append(f"settings file lost {key}")
            elif after[key] != value:
                problems.append(f"settings file changed {key}: {value!r} -> {after[key]!r}")
        # The exit adds the day's figure (the taken-over day count and this run's disks) to
        # the month and stores the day as 0; the dialog shows the month as of the last exit.
        month_after = after.get(("PRODUCE", "MONTH"))
        month_now = 0 if time.localtime().tm_mday == 1 else month
        expected_month = month_now + day + produced
        if month_after is None or int(month_after) != expected_month:
            problems.append(f"MONTH after exit is {month_after!r}, expected {expected_month}")
        if after.get(("PRODUCE", "DAY")) != b"0":
            problems.append(f"DAY after exit is {after.get(('PRODUCE', 'DAY'))!r}, expected 0")
        if monthly is not None and monthly != month_now:
            problems.append(f"stats showed the month as {monthly} during the run, expected {month_now}")

        # After its run a slot is detected afresh (its text reset to empty, then the disk's
        # figures): the run's own texts are those before that.
        for row, texts in rows.items():
            if "" in texts[1:]:
                del texts[texts.index("", 1):]
        by_row = self.rows_to_disks(disks, rows)
        for row, texts in sorted(rows.items()):
            d = by_row.get(row)
            fault = d.fault if d else "?"
            stats = self.by_fault.setdefault(fault or "sound", [0, 0])
            stats[0] += 1
            if row in produced_rows:
                stats[1] += 1
                if d is None:
                    problems.append(f"row {row} was counted but no disk belongs to it")
                    continue
                image = os.path.join(work, f"disk-{d.number}.img")
                r = self.sim(sim_dir, "export", str(d.number), "--disk", image)
                if r.returncode != 0:
                    problems.append(f"row {row}: export failed: {r.stderr.strip()}")
                    continue
                rc, text = fsck(image, work)
                os.unlink(image)
                self.counts["fsck_checked"] += 1
                if rc != 0:
                    problems.append(f"row {row} ({fault or 'sound'}) was counted but fsck.fat says: "
                                    + text.replace("\n", " / ")[:300])
                continue
            # A failed slot: its last started stage's failure text among its last texts.
            self.counts["failed_slots"] += 1
            if not fault and not full_tmp:
                problems.append(f"row {row}: a sound disk was not produced; last texts {texts[-3:]}")
            stage = None
            for name, marker in STAGE_START:
                if marker in texts:
                    stage = name
            tail = texts[-4:]
            if stage in WORKER_FAILURE:
                if WORKER_FAILURE[stage] not in tail:
                    problems.append(f"row {row} failed in its {stage} stage without "
                                    f"\"{WORKER_FAILURE[stage]}\": last texts {tail}")
            elif (stage == "erase" and fault in ("fail-after", "unplug") and tail and
                  tail[-1].startswith(ERASE_PROGRESS)):
                # An erase whose device stopped answering ends without a further text: the
                # slot keeps the erase's last progress text (the station's rule for a lost
                # device during the erase).
                self.counts["erase_device_lost"] += 1
            elif not any(ERASE_FAILURE.search(t) for t in tail) and \
                    WORKER_FAILURE["fact"] not in tail:
                problems.append(f"row {row} failed ({stage or 'before its first stage'}) without a "
                                f"failure text: last texts {tail}")
        for d in disks:
            if d.row not in rows and not d.fault:
                problems.append(f"sound disk {d.number} (row {d.row}) did not run")
        return problems

    def rows_to_disks(self, disks, rows):
        """Row -> disk: the station opens the disks in the order the simulator lists them,
        which is their plug order."""
        by_row = {}
        for row, d in enumerate(disks, 1):
            d.row = row
            by_row[row] = d
        return by_row

    def summary(self):
        c = self.counts
        out = [f"- runs: {c['runs']}, passed every check: {c['runs_passed']}, hung: {c['hangs']}",
               f"- disks: {c['disks']}, produced and counted: {c['produced']}, "
               f"failed slots: {c['failed_slots']}, counted disks judged by fsck.fat -n: {c['fsck_checked']}",
               f"- slots whose device stopped answering during the erase (they keep the erase's "
               f"last progress text, no failure text): {c['erase_device_lost']}",
               f"- runs with a full temporary folder: {c['full_tmp_runs']}"
               + (f" (skipped in {c['full_tmp_skipped']} runs: tmpfs cannot be mounted here)"
                  if c["full_tmp_skipped"] else ""),
               "", "| fault | slots run | produced |", "|---|---|---|"]
        for fault, (ran, made) in sorted(self.by_fault.items()):
            out.append(f"| {fault} | {ran} | {made} |")
        if self.failures:
            out += ["", "Runs that failed a check:"]
            for index, grade, full, problems, desc in self.failures:
                out.append(f"- run {index} (SCAN_GRADE {grade}{', full TMPDIR' if full else ''}): "
                           + "; ".join(problems[:5]))
        return "\n".join(out)


def _split(options):
    import shlex
    return shlex.split(options)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build/default")
    ap.add_argument("--runs", type=int, default=4)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--blocks", type=int, default=256)
    ap.add_argument("--block-sectors", type=int, default=256)
    ap.add_argument("--run-limit", type=float, default=120.0, help="seconds a run may take")
    ap.add_argument("--unplug-window", type=float, default=3.0,
                    help="removals happen within this many seconds of start")
    ap.add_argument("--full-tmp-share", type=float, default=0.2)
    ap.add_argument("--summary", default=None, help="write the counts (markdown) here")
    ap.add_argument("--keep", action="store_true", help="keep each run's folder")
    a = ap.parse_args()
    for tool in ("fsck.fat",):
        if shutil.which(tool) is None:
            print(f"campaign: {tool} is needed", file=sys.stderr)
            return 2
    c = Campaign(a)
    for path in (c.sim_tool, c.console):
        if not os.access(path, os.X_OK):
            print(f"campaign: {path} is not built", file=sys.stderr)
            return 2
    seed = a.seed if a.seed is not None else random.randrange(1 << 30)
    print(f"campaign: seed {seed}, {a.runs} runs", file=sys.stderr)
    for i in range(a.runs):
        rng = random.Random(seed * 1000 + i)
        problems = c.one_run(i, rng)
        print(f"run {i}: " + ("passed" if not problems else "FAILED: " + "; ".join(problems[:5])),
              file=sys.stderr)
    text = f"Seed {seed}, {a.runs} runs of sixteen {a.blocks * a.block_sectors // 2048} MB disks.\n\n" + c.summary()
    print(text)
    if a.summary:
        open(a.summary, "w").write(text + "\n")
    return 0 if not c.failures else 1


if __name__ == "__main__":
    sys.exit(main())
