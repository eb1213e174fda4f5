#!/usr/bin/env python3
"""Fault campaign: production runs of qm7140-console on sixteen simulated disks with random
faults, each run judged afterwards.

Faults per disk (kestrel-sim plug options and actions during the run): stuck blocks, weak
blocks (below and above the ECC limit), blocks that fail to erase, the write-protect switch,
a device that stops answering after a random number of commands, a controller that refuses
the flash descriptor, a flash the flash table does not know, removal at a random moment of the run; in the runs that draw the final
test's quick mode ([VERIFY] MODE=1), also a disk area that wraps at a point drawn uniformly
above the volume's image up to the flash's size (a fake-capacity controller; a wrap at or
above the capacity the disk presents leaves it sound, and it is judged so), one that wraps in
the lower half behind a write cache of 64 KB to 16 MB, one that drops the writes of a range
from sector 0 (the MBR) and one that drops a band of 1/16 to 1/8 of the flash in its lower half;
per run, at random, a temporary folder that is full (a tiny tmpfs as TMPDIR;
skipped, and said so, where mounting is not allowed).

Some runs, at random, carry settings that cannot be produced with (a value out of its range,
a USB ID that is no hex digits, a patch file that is missing, a FIFO, a folder or /dev/zero):
the station must refuse to start with "Input Error!", name the key on standard error, count
nothing and leave the settings file as it was.

Per run, at random: the scan grade; FORMAT_TYPE 0 to 4 and AUTORUN (with an ISO image made by
xorriso); "start" for every row or "start K" for some rows; disks replugged, write-protected
or newly plugged during the run; a second station beside the first (on the same disks with
its own settings folder, or on the same settings folder); the run ended by "exit", by the end
of input, or by the end of input with the console's output closed.

After every run:
  - the run ended within its bound (no slot hangs);
  - the day's count shown by `stats` (ProductionCount) equals the day count taken over at
    start plus the disks whose format stage succeeded, and after `exit` the settings file
    holds MONTH = the month before + that day's count, and DAY = 0;
  - every counted disk's exported disk area passes `fsck.fat -n`;
  - no disk that detection refused (its descriptor refused, its flash unknown) is ever counted,
    nor one after it, which detection never looked at;
  - no disk that wraps or drops writes is ever counted, and in a MODE=1 run a counted disk
    passed the final test ("校验完成。");
  - every disk without a fault was counted (unless the temporary folder was full);
  - every slot that failed shows its stage's failure text among its last texts (an erase
    whose device stopped answering keeps its last progress text instead: counted apart);
  - the settings file is intact: every line well formed, every key kept with its value, only
    the production figures changed;
  - every counted disk carries what its settings ask for: the boot files of a boot disk, the
    ISO image's files in its CD-ROM area (xorriso);
  - the production record holds one record per run of a slot: its produced records equal the
    day's count, and each record's last text is the row's last text;
  - nothing was written on standard error by a sanitizer, and the temporary folder is empty;
  - a second station on the same disks counted nothing; one on the same settings folder
    refused to start.
Exit status 0 when every run passed, 1 when a run failed a check, 2 on bad usage.
"""
import argparse
import csv
import io
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time

# Runs go on in threads of one process. A program copied by one thread while another forks
# would be held open for writing by the forked child until it execs, and starting the copy
# then fails with "Text file busy": copies and process starts take one lock.
SPAWN_LOCK = threading.Lock()


class _LockedPopen(subprocess.Popen):
    def __init__(self, *args, **kwargs):
        with SPAWN_LOCK:
            super().__init__(*args, **kwargs)


subprocess.Popen = _LockedPopen

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fsck_volume import fsck  # noqa: E402

ROWS = 16
DETECTED = "闪存数量"
STAGE_START = [("erase", "开始擦除"), ("scan", "KXSCAN开始运行."), ("fact", "正在准备FACT"),
               ("format", "正在准备格式化所需的数据"), ("verify", "开始校验")]
FORMAT_DONE = "格式化完成。"
# What each path says when its disk is done: FORMAT_TYPE 0, the typed paths, the CD-ROM disk.
DONE_TEXTS = ("格式化完成。", "格式化完成", "CD格式化完成。")
# The CD-ROM kind that got no CD-ROM area ends as a plain disk with a text that says why.
CD_FALLBACK = re.compile(r"^格式化完成（无CD-ROM区：.+）$")
# What a disk that passed the final test ends with.
VERIFY_DONE = "校验完成。"
# How detection's figures of a disk begin on its row.
FIGURES = "闪存数量:"
BOOT_FILES = ("IO.SYS", "MSDOS.SYS", "COMMAND.COM")
SANITIZER = re.compile(r"ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer|"
                       r"runtime error:")
WORKER_FAILURE = {"scan": ("扫描失败！",), "fact": ("写入磁盘信息失败！",), "format": ("格式化失败！",),
                  "verify": ("读回校验失败！", "容量校验失败！")}
# Disks detection refuses: never counted; each disk is judged on its own, so the disks beside
# them are produced.
DETECTION_REFUSED = ("refuse-descriptor", "unknown-flash")
UNKNOWN_FLASH_ID = "11 22 33 44 00 00 00 00"
# Settings a station must refuse at its start: (what, the line to add under [KVD40RB_IIR] or a
# replacement of the sample's line, the key the refusal names). A patch file's kind is made by
# bad_settings().
BAD_SETTINGS = [
    ("FORMAT_TYPE 9", (b"FORMAT_TYPE=0", b"FORMAT_TYPE=9"), "FORMAT_TYPE"),
    ("FORMAT_TYPE -7", (b"FORMAT_TYPE=0", b"FORMAT_TYPE=-7"), "FORMAT_TYPE"),
    ("SCAN_GRADE -1", (b"SCAN_GRADE=0", b"SCAN_GRADE=-1"), "SCAN_GRADE"),
    ("SCAN_GRADE huge", (b"SCAN_GRADE=0", b"SCAN_GRADE=99999999999999"), "SCAN_GRADE"),
    ("MODE 9", (b"\nMODE=0", b"\nMODE=9"), "MODE"),
    ("DAY -1", (b"DAY=0", b"DAY=-1"), "DAY"),
    ("VID ZZZZ", (b"VID=3A7C", b"VID=ZZZZ"), "VID"),
    ("patch missing", "missing", "PATCH_FILE"),
    ("patch FIFO", "fifo", "PATCH_FILE"),
    ("patch folder", "folder", "PATCH_FILE"),
    ("patch /dev/zero", "devzero", "PATCH_FILE"),
]
# Faults only the final test finds: such a disk must never be counted.
VERIFY_FAULTS = ("wrap-at", "drop-writes", "drop-band", "write-cache")
# Sectors of the volume's image, which the format stage writes on every disk: a wrap below it
# breaks the format stage itself.
IMAGE_SECTORS = 6400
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
        self.action = None          # (seconds after start, "replug" | "write-protect") or None
        self.late = False           # plugged only after the run started: never started by it
        self.row = None


def random_faults(rng, blocks, block_sectors, verify):
    """Plug options and a fault name for one disk; the final test's faults only with `verify`."""
    kinds = ["none"] * 6 + ["bad", "weak", "weak-hard", "erase-fail", "write-protect",
                            "fail-after", "refuse-descriptor", "unknown-flash", "unplug"]
    if verify:
        kinds += list(VERIFY_FAULTS)
    kind = rng.choice(kinds)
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
    if kind == "unknown-flash":
        return f'--flash-id "{UNKNOWN_FLASH_ID}"', "unknown-flash"
    total = blocks * block_sectors
    if kind == "wrap-at":
        # Anywhere above the volume's image up to the flash's size, not only where a probe
        # of special points would look; judged against the capacity presented (see judge).
        return f"--wrap-at {rng.randrange(IMAGE_SECTORS + 1, total)}", "wrap-at"
    if kind == "write-cache":
        # At most half the flash, below any capacity the disk can present, behind a cache that
        # would answer every read of a probe written and read back at once.
        cache = rng.choice([1 << 20, 8 << 20, rng.randrange(64 << 10, 16 << 20, 512)])
        return f"--wrap-at {rng.randrange(IMAGE_SECTORS + 1, total // 2)} --write-cache {cache}", "write-cache"
    if kind == "drop-band":
        # Wider than twice the probe's stride (about 2 x sqrt(8 x capacity) sectors), behind
        # the image and below any capacity the disk can present.
        width = rng.randint(total // 16, total // 8)
        low = IMAGE_SECTORS + 512
        return f"--drop-writes {rng.randrange(low, max(low + 1, total // 2 - width))}:{width}", "drop-band"
    if kind == "drop-writes":
        # From sector 0: the MBR, which every kind of disk gets.
        return f"--drop-writes 0:{rng.randint(1, 64)}", "drop-writes"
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
                       "hangs": 0, "fsck_checked": 0, "boot_checked": 0, "cd_checked": 0,
                       "records_checked": 0, "erase_device_lost": 0, "full_tmp_runs": 0,
                       "full_tmp_skipped": 0, "second_station_runs": 0, "same_folder_refusals": 0,
                       "start_k_runs": 0, "eof_runs": 0, "deaf_runs": 0, "late_plugs": 0,
                       "verify_runs": 0, "wraps_at_or_above_capacity": 0, "bad_settings_runs": 0}
        self.by_fault = {}
        self.by_format = {}
        self.failures = []
        self.tmpfs_ok = None
        self.lock = threading.Lock()
        self.iso = None
        self.iso_files = []

    def count(self, key, n=1):
        with self.lock:
            self.counts[key] += n

    def sim(self, sim_dir, *words):
        return subprocess.run([self.sim_tool, "--dir", sim_dir, *words], capture_output=True, text=True)

    def make_iso(self, where):
        """A small ISO image for the CD-ROM area; None when xorriso is not there."""
        if shutil.which("xorriso") is None:
            return None
        src = os.path.join(where, "iso-src")
        os.makedirs(src, exist_ok=True)
        with open(os.path.join(src, "AUTORUN.INF"), "w") as f:
            f.write("[autorun]\r\nopen=SETUP.EXE\r\n")
        with open(os.path.join(src, "SETUP.EXE"), "wb") as f:
            f.write(bytes((i * 31 + 7) & 0xFF for i in range(300_000)))
        iso = os.path.join(where, "cd.iso")
        r = subprocess.run(["xorriso", "-as", "mkisofs", "-quiet", "-V", "QMCD", "-o", iso, src],
                           capture_output=True, text=True)
        if r.returncode != 0:
            return None
        self.iso_files = ["AUTORUN.INF", "SETUP.EXE"]
        return iso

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

    def make_station(self, work, name, ini):
        station = os.path.join(work, name)
        os.makedirs(station)
        with SPAWN_LOCK:
            shutil.copy2(self.console, station)
        for entry in os.listdir(self.bin):
            if ".so" in entry:
                os.symlink(os.path.join(self.bin, entry), os.path.join(station, entry))
        ini_path = os.path.join(station, "KVD40RB.INI")
        open(ini_path, "wb").write(ini)
        return station, ini_path

    def settings(self, rng, grade, day, month, verify=False):
        """The run's settings file and the choices it holds; `verify`: the final test's quick
        mode."""
        ini = open(self.sample_ini, "rb").read()
        format_type = rng.choice([0, 0, 1, 2, 3, 4]) if self.iso else rng.choice([0, 0, 1, 2, 3])
        autorun = 1 if self.iso and format_type != 4 and rng.random() < 0.25 else 0
        ini = ini.replace(b"SCAN_GRADE=0", b"SCAN_GRADE=%d" % grade)
        ini = ini.replace(b"FORMAT_TYPE=0", b"FORMAT_TYPE=%d" % format_type)
        ini = ini.replace(b"AUTORUN=0", b"AUTORUN=%d" % autorun)
        if format_type == 4 or autorun:
            eol = b"\r\n" if b"\r\n" in ini else b"\n"
            head = b"[KVD40RB_IIR]" + eol
            assert head in ini, "the sample settings have no [KVD40RB_IIR] section"
            ini = ini.replace(head, head + b"ISO_FILE=" + self.iso.encode() + eol, 1)
        ini = ini.replace(b"DAY=0", b"DAY=%d" % day).replace(b"MONTH=0", b"MONTH=%d" % month)
        assert b"\nMODE=0" in ini, "the sample settings have no [VERIFY] MODE"
        ini = ini.replace(b"\nMODE=0", b"\nMODE=%d" % (1 if verify else 0))
        return ini, format_type, autorun

    def bad_settings(self, rng, work, ini):
        """The run's settings with one that cannot be produced with; (settings, what, key)."""
        what, change, key = rng.choice(BAD_SETTINGS)
        if isinstance(change, tuple):
            assert change[0] in ini, f"the sample settings have no {change[0]!r}"
            return ini.replace(change[0], change[1], 1), what, key
        patch = os.path.join(work, "patch.txt")
        if change == "fifo":
            os.mkfifo(patch)
        elif change == "folder":
            os.makedirs(patch)
        elif change == "devzero":
            os.symlink("/dev/zero", patch)
        eol = b"\r\n" if b"\r\n" in ini else b"\n"
        head = b"[KVD40RB_IIR]" + eol
        return ini.replace(head, head + b"PATCH_FILE=" + patch.encode() + eol, 1), what, key

    def bad_settings_run(self, index, rng, work, ini):
        """A station whose settings cannot be produced with: it refuses to start, names the key,
        counts nothing and leaves its settings file as it was."""
        ini, what, key = self.bad_settings(rng, work, ini)
        station, ini_path = self.make_station(work, "station", ini)
        sim_dir = os.path.join(work, "sim")
        for _ in range(2):
            self.sim(sim_dir, "plug", "--blocks", str(self.args.blocks), "--block-sectors",
                     str(self.args.block_sectors))
        env = dict(os.environ, KESTREL_BACKEND="sim", KESTREL_SIM_DIR=sim_dir,
                   TMPDIR=os.path.join(work, "tmp"))
        os.makedirs(env["TMPDIR"])
        problems = []
        try:
            p = subprocess.run([os.path.join(station, "qm7140-console")], cwd=station, env=env,
                               input=b"start\nwait\nexit\n", capture_output=True,
                               timeout=self.args.run_limit)
        except subprocess.TimeoutExpired:
            self.count("hangs")
            return [f"settings with {what}: the station did not end within {self.args.run_limit} s"]
        out, err = p.stdout.decode("utf-8", "replace"), p.stderr.decode("utf-8", "replace")
        if p.returncode != 1 or out != "Input Error!\n":
            problems.append(f"settings with {what}: status {p.returncode}, output {out[-300:]!r}")
        if key + "=" not in err:
            problems.append(f"settings with {what}: the refusal does not name {key}: {err[-300:]!r}")
        if open(ini_path, "rb").read() != ini:
            problems.append(f"settings with {what}: the settings file changed")
        if any(f.endswith(".csv") for f in os.listdir(station)):
            problems.append(f"settings with {what}: a production record was written")
        with self.lock:
            self.counts["runs"] += 1
            self.counts["bad_settings_runs"] += 1
            if not problems:
                self.counts["runs_passed"] += 1
            else:
                self.failures.append((index, f"bad settings: {what}", problems, ""))
        return problems

    def one_run(self, index, rng):
        a = self.args
        work = tempfile.mkdtemp(prefix="qm-campaign-")
        if rng.random() < a.bad_settings_share:
            try:
                sample = open(self.sample_ini, "rb").read()
                return self.bad_settings_run(index, rng, work, sample)
            finally:
                if not a.keep:
                    shutil.rmtree(work, ignore_errors=True)
        full_tmp = None
        try:
            sim_dir = os.path.join(work, "sim")
            os.makedirs(sim_dir)
            grade = rng.choice([0, 1, 2, 3])
            verify = rng.random() < a.verify_share
            if verify:
                self.count("verify_runs")
            month, day = rng.randint(0, 500), rng.randint(0, 50)
            ini, format_type, autorun = self.settings(rng, grade, day, month, verify)
            station, ini_path = self.make_station(work, "station", ini)
            _, _, before = read_ini(ini_path)

            late = ROWS - 1 if rng.random() < 0.15 else None
            disks = []
            for i in range(ROWS):
                options, fault = random_faults(rng, a.blocks, a.block_sectors, verify)
                geometry = f"--blocks {a.blocks} --block-sectors {a.block_sectors}"
                r = self.sim(sim_dir, "plug", *geometry.split(), *_split(options))
                if r.returncode != 0:
                    raise RuntimeError(f"kestrel-sim plug {options}: {r.stderr.strip()}")
                d = Disk(int(r.stdout.strip()), options, fault)
                if fault == "unplug":
                    d.unplug_after = rng.uniform(0.0, a.unplug_window)
                elif not fault and rng.random() < 0.08:
                    d.fault = rng.choice(["replug", "write-protect-flip"])
                    d.action = (rng.uniform(0.0, a.unplug_window), d.fault)
                disks.append(d)
            if late is not None:
                # The last disk is pulled before the station starts and put back during the run:
                # it arrives after Start and must not be started by it.
                self.sim(sim_dir, "unplug", str(disks[late].number))
                disks[late].late = True
                disks[late].fault = "late-plug"
                disks[late].action = (rng.uniform(0.2, a.unplug_window), "late-plug")
                self.count("late_plugs")

            tmp = os.path.join(work, "tmp")
            os.makedirs(tmp)
            env = dict(os.environ, KESTREL_BACKEND="sim", KESTREL_SIM_DIR=sim_dir, TMPDIR=tmp)
            want_full = rng.random() < a.full_tmp_share
            if want_full:
                full_tmp = os.path.join(work, "full-tmp")
                if self.tmpfs_ok is not False and self.mount_full_tmp(full_tmp):
                    self.tmpfs_ok = True
                    env["TMPDIR"] = full_tmp
                    self.count("full_tmp_runs")
                else:
                    self.tmpfs_ok = False
                    full_tmp = None
                    want_full = False
                    self.count("full_tmp_skipped")

            present = [d for d in disks if not d.late]
            plan = {"start_rows": None, "ending": "exit", "second": None}
            if rng.random() < 0.15:
                plan["start_rows"] = sorted(rng.sample(range(1, len(present) + 1),
                                                       rng.randint(1, len(present))))
                self.count("start_k_runs")
            plan["ending"] = rng.choices(["exit", "eof", "deaf"], [0.8, 0.12, 0.08])[0]
            if rng.random() < 0.1:
                plan["second"] = rng.choice(["same-disks", "same-folder"])
            if plan["ending"] == "eof":
                self.count("eof_runs")
            elif plan["ending"] == "deaf":
                self.count("deaf_runs")

            second = None
            if plan["second"] == "same-disks":
                second_ini, _, _ = self.settings(random.Random(index), grade, 0, 0)
                second = self.make_station(work, "second", second_ini)
            outcome = self.drive(station, env, disks, sim_dir, plan, second, work)
            with open(os.path.join(work, "console.txt"), "w") as log:
                log.write("\n".join(("after " if a else "before ") + l for a, l in outcome["lines"]))
            problems = self.judge(outcome, disks, sim_dir, work, ini_path, before, month, day,
                                  want_full, format_type, autorun, plan, env["TMPDIR"], verify)
            describe = (f"SCAN_GRADE {grade}, FORMAT_TYPE {format_type}" + (", AUTORUN" if autorun else "")
                        + (", MODE 1" if verify else "")
                        + (", full TMPDIR" if want_full else "")
                        + (f", start {plan['start_rows']}" if plan["start_rows"] else "")
                        + (f", ended by {plan['ending']}" if plan["ending"] != "exit" else "")
                        + (f", second station on the {plan['second']}" if plan["second"] else ""))
            with self.lock:
                self.counts["runs"] += 1
                key = f"FORMAT_TYPE {format_type}" + (", AUTORUN" if autorun else "")
                stats = self.by_format.setdefault(key, [0, 0])
                stats[0] += 1
                if not problems:
                    self.counts["runs_passed"] += 1
                    stats[1] += 1
                else:
                    desc = ", ".join(f"{d.number}:{d.fault or 'sound'} {d.options}" for d in disks)
                    self.failures.append((index, describe, problems, desc))
            return problems
        finally:
            if full_tmp:
                subprocess.run(["umount", full_tmp], capture_output=True)
            if self.args.keep:
                print(f"run {index}: kept {work}", file=sys.stderr)
            else:
                shutil.rmtree(work, ignore_errors=True)

    def drive(self, station, env, disks, sim_dir, plan, second, work):
        """Runs the console: detection, start, wait, stats, the ending. Returns what it printed."""
        a = self.args
        err = open(os.path.join(work, "stderr.txt"), "wb")
        p = subprocess.Popen([os.path.join(station, "qm7140-console")], cwd=station, env=env,
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=err)
        lines, lock = [], threading.Lock()
        started = threading.Event()
        deaf = threading.Event()

        def reader():
            for raw in p.stdout:
                with lock:
                    lines.append((started.is_set(), raw.decode("utf-8", "replace").rstrip("\n")))
                if deaf.is_set():
                    break
            if deaf.is_set():
                p.stdout.close()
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
        if plan["start_rows"] is None:
            commands = b"start\n"
        else:
            # An operator presses a row's "..." once the window shows it enabled: after every
            # slot has its worker and the buttons' timer has run.
            p.stdin.write(b"wait\n")
            p.stdin.flush()
            time.sleep(1.2)
            commands = b"".join(b"start %d\n" % r for r in plan["start_rows"])
        p.stdin.write(commands)
        p.stdin.flush()

        def finish():
            """The run's ending: exit, or the end of input (with the output closed)."""
            if plan["ending"] == "exit":
                p.stdin.write(b"wait\nstats\nexit\n")
            elif plan["ending"] == "eof":
                p.stdin.write(b"wait\nstats\n")
            else:
                # Nobody reads the console's output any more; the end of input ends the station.
                deaf.set()
            if plan["ending"] == "exit":
                p.stdin.flush()
            else:
                p.stdin.close()
        # Removals, replugs, switches and late arrivals at their moments.
        timers = []

        def act(d, what):
            if what == "unplug":
                self.sim(sim_dir, "unplug", str(d.number))
            elif what == "replug":
                self.sim(sim_dir, "unplug", str(d.number))
                time.sleep(0.2)
                self.sim(sim_dir, "replug", str(d.number))
            elif what == "write-protect-flip":
                self.sim(sim_dir, "set", str(d.number), "--write-protect", "on")
            elif what == "late-plug":
                self.sim(sim_dir, "replug", str(d.number))
        for d in disks:
            if d.unplug_after is not None:
                timers.append(threading.Timer(d.unplug_after, act, args=(d, "unplug")))
            if d.action is not None:
                timers.append(threading.Timer(d.action[0], act, args=(d, d.action[1])))
        for tm in timers:
            tm.start()
        other = None
        if plan["second"] is not None:
            # The second station runs while the first surely does: the first is told how to
            # end only once the second has ended.
            time.sleep(0.3)
            other = self.second_station(station, second, env, plan["second"])
        finish()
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
        err.close()
        return {"lines": lines, "hung": hung, "status": p.returncode,
                "seconds": time.monotonic() - begin, "second": other,
                "stderr": open(os.path.join(work, "stderr.txt"), "rb").read().decode("utf-8", "replace")}

    def second_station(self, station, second, env, kind):
        """A second console beside the running one: on the same settings folder it must refuse
        to start; on the same disks with its own folder it must count nothing."""
        folder = station if kind == "same-folder" else second[0]
        try:
            r = subprocess.run([os.path.join(folder, "qm7140-console")], cwd=folder, env=env,
                               input=b"start\nwait\nstats\nexit\n", capture_output=True,
                               timeout=self.args.run_limit)
        except subprocess.TimeoutExpired:
            return {"kind": kind, "hung": True}
        return {"kind": kind, "hung": False, "status": r.returncode,
                "out": r.stdout.decode("utf-8", "replace"), "err": r.stderr.decode("utf-8", "replace"),
                "ini": second[1] if second else None}

    def records(self, station_dir):
        """The rows of the production record files beside the settings file."""
        out = []
        for name in sorted(os.listdir(station_dir)):
            if re.match(r"KVD40RB-\d{4}-\d{2}\.csv$", name):
                with open(os.path.join(station_dir, name), newline="", encoding="utf-8") as f:
                    out += [r for r in csv.DictReader(f)]
        return out

    def judge(self, outcome, disks, sim_dir, work, ini_path, before, month, day, full_tmp,
              format_type, autorun, plan, tmp, verify):
        problems = []
        self.count("disks", len(disks))
        if outcome["hung"]:
            self.count("hangs")
            problems.append(f"the run did not end within {self.args.run_limit} s")
            return problems
        if outcome["status"] != 0:
            problems.append(f"the console ended with status {outcome['status']}")
        if SANITIZER.search(outcome["stderr"]):
            problems.append("a sanitizer reported: " + SANITIZER.search(outcome["stderr"]).group(0)
                            + " " + outcome["stderr"][:300].replace("\n", " / "))
        problems += self.sound_wraps(disks, sim_dir, work)
        deaf = plan["ending"] == "deaf"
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
        station_dir = os.path.dirname(ini_path)
        records = self.records(station_dir)
        record_rows = {}
        for r in records:
            record_rows.setdefault(int(r["row"]), []).append(r)
        produced_records = [r for r in records if r["result"] == "produced"]
        # After its run a slot is detected afresh (its text reset to empty, then the disk's
        # figures): the run's own texts are those before that. A run that ends while a
        # detection is under way (it began with the slot still running, so it did not reset
        # the row) gets the figures without the empty text before them.
        markers = {m for _, m in STAGE_START}
        for row, texts in rows.items():
            began = next((i for i, t in enumerate(texts) if t in markers), None)
            ends = [i for i, t in enumerate(texts) if i > 0 and (
                t == "" or (began is not None and i > began and t.startswith(FIGURES)))]
            if ends:
                del texts[ends[0]:]
        if deaf:
            produced_rows = sorted(int(r["row"]) for r in produced_records)
        else:
            # With the final test on, a counted disk passed that too.
            done = (VERIFY_DONE,) if verify else DONE_TEXTS
            produced_rows = sorted(r for r, texts in rows.items()
                                   if any(t in done or (not verify and CD_FALLBACK.match(t))
                                          for t in texts))
        produced = len(produced_rows)
        self.count("produced", produced)
        if taken_over != day:
            problems.append(f"the station took over the day count as {taken_over}, stored {day}")
        if not deaf:
            if daily is None:
                problems.append("stats printed no day count")
            elif daily != day + produced:
                problems.append(f"the day count is {daily}, expected {day} + {produced} formatted disks")
        # The record: one record per run of a slot, its produced ones the day's disks, and the
        # row's last text in each.
        self.count("records_checked", len(records))
        if len(produced_records) != produced:
            problems.append(f"the record holds {len(produced_records)} produced disks, the day "
                            f"count {produced}")
        if not deaf:
            for row, texts in rows.items():
                recs = record_rows.get(row, [])
                ran = any(m in texts for _, m in STAGE_START)
                if ran and len(recs) != 1:
                    problems.append(f"row {row} ran once but has {len(recs)} records")
                elif recs and texts and recs[-1]["last_text"] != texts[-1]:
                    problems.append(f"row {row}: the record's last text is {recs[-1]['last_text']!r}, "
                                    f"the row's {texts[-1]!r}")
        ok, ini_problems, after = read_ini(ini_path)
        problems += [f"settings file: {p}" for p in ini_problems]
        for key, value in before.items():
            if key in CHANGING_KEYS:
                continue
            if key not in after:
                problems.append(f"settings file lost {key}")
            elif after[key] != value:
                problems.append(f"settings file changed {key}: {value!r} -> {after[key]!r}")
        # The exit (also at the end of input) adds the day's figure (the taken-over day count
        # and this run's disks) to the month and stores the day as 0.
        month_after = after.get(("PRODUCE", "MONTH"))
        month_now = 0 if time.localtime().tm_mday == 1 else month
        expected_month = month_now + day + produced
        if month_after is None or int(month_after) != expected_month:
            problems.append(f"MONTH after the end is {month_after!r}, expected {expected_month}")
        if after.get(("PRODUCE", "DAY")) != b"0":
            problems.append(f"DAY after the end is {after.get(('PRODUCE', 'DAY'))!r}, expected 0")
        if monthly is not None and monthly != month_now:
            problems.append(f"stats showed the month as {monthly} during the run, expected {month_now}")
        if os.path.isdir(tmp) and not full_tmp and os.listdir(tmp):
            problems.append(f"temporary files left: {os.listdir(tmp)[:5]}")
        problems += self.judge_second(outcome.get("second"))

        by_row = self.rows_to_disks(disks, records)
        started = set(plan["start_rows"]) if plan["start_rows"] is not None else None
        refused = {int(m) for m in re.findall(r"^start (\d+): the button is disabled$",
                                               outcome["stderr"], re.M)}
        for row in produced_rows:
            d = by_row.get(row)
            fault = d.fault if d else "?"
            if d is None:
                problems.append(f"row {row} was counted but no disk belongs to it")
                continue
            if d.late:
                problems.append(f"row {row}: a disk plugged after Start was produced by that run")
            if fault in VERIFY_FAULTS or fault in DETECTION_REFUSED:
                problems.append(f"row {row} ({fault} {d.options}) was counted")
            if started is not None and row not in started:
                problems.append(f"row {row} was produced though only rows {sorted(started)} were started")
            problems += self.judge_disk(row, d, work, sim_dir, format_type, autorun, rows.get(row, []))
        if deaf:
            return problems
        for row, texts in sorted(rows.items()):
            d = by_row.get(row)
            fault = d.fault if d else "?"
            ran = any(m in texts for _, m in STAGE_START)
            if not ran and (row not in record_rows or
                            (started is not None and (row not in started or row in refused))):
                continue   # never started in this run (or its "..." button was disabled)
            with self.lock:
                stats = self.by_fault.setdefault(fault or "sound", [0, 0])
                stats[0] += 1
                if row in produced_rows:
                    stats[1] += 1
            if row in produced_rows:
                continue
            # A failed slot: its last started stage's failure text among its last texts.
            self.count("failed_slots")
            if not fault and not full_tmp:
                problems.append(f"row {row}: a sound disk was not produced; last texts {texts[-3:]}")
            stage = None
            for name, marker in STAGE_START:
                if marker in texts:
                    stage = name
            tail = texts[-4:]
            # A stage can fail before its first text (a write-protect check): the failure text
            # is then the next stage's.
            names = [n for n, _ in STAGE_START]
            expected = [t for n in names[names.index(stage):names.index(stage) + 2]
                        if n in WORKER_FAILURE for t in WORKER_FAILURE[n]] if stage else []
            if stage in WORKER_FAILURE:
                if not any(t in tail for t in expected):
                    problems.append(f"row {row} failed in its {stage} stage without "
                                    f"\"{' or '.join(WORKER_FAILURE[stage])}\": last texts {tail}")
            elif (stage == "erase" and fault in ("fail-after", "unplug", "replug") and tail and
                  tail[-1].startswith(ERASE_PROGRESS)):
                # An erase whose device stopped answering ends without a further text: the
                # slot keeps the erase's last progress text (the station's rule for a lost
                # device during the erase).
                self.count("erase_device_lost")
            elif not any(ERASE_FAILURE.search(t) for t in tail) and \
                    WORKER_FAILURE["fact"][0] not in tail:
                problems.append(f"row {row} failed ({stage or 'before its first stage'}) without a "
                                f"failure text: last texts {tail}")
        for d in disks:
            if d.late or d.fault or started is not None:
                continue
            if d.row is None:
                problems.append(f"sound disk {d.number} did not run")
        return problems

    def sound_wraps(self, disks, sim_dir, work):
        """Disks whose wrap lies at or above the capacity they present (the disk area's size,
        which the run's settings decide) are sound: judged as such from here on."""
        problems = []
        for d in disks:
            if d.fault != "wrap-at":
                continue
            wrap = int(re.search(r"--wrap-at (\d+)", d.options).group(1))
            image = os.path.join(work, f"capacity-{d.number}.img")
            r = self.sim(sim_dir, "export", str(d.number), "--disk", image)
            if r.returncode != 0:
                problems.append(f"disk {d.number}: export failed: {r.stderr.strip()}")
                continue
            capacity = os.path.getsize(image) // 512
            os.remove(image)
            if wrap >= capacity:
                d.fault = ""
                self.count("wraps_at_or_above_capacity")
        return problems

    def judge_second(self, second):
        if second is None:
            return []
        self.count("second_station_runs")
        if second["hung"]:
            return [f"the second station ({second['kind']}) did not end"]
        if second["kind"] == "same-folder":
            if second["status"] == 0:
                return ["a second station on the same settings folder started: status 0"]
            self.count("same_folder_refusals")
            if not (second["out"].strip() or second["err"].strip()):
                return ["a second station on the same settings folder refused without a word"]
            return []
        problems = []
        produced = sum(1 for l in second["out"].splitlines()
                       if re.match(r"^\d{1,2}: ", l) and (l.split(": ", 1)[1] in DONE_TEXTS or
                                                           CD_FALLBACK.match(l.split(": ", 1)[1])))
        if produced:
            problems.append(f"a second station on the same disks produced {produced} of them")
        _, _, after = read_ini(second["ini"])
        if after.get(("PRODUCE", "MONTH")) not in (b"0", None):
            problems.append(f"the second station counted: MONTH {after.get(('PRODUCE', 'MONTH'))!r}")
        if SANITIZER.search(second["err"]):
            problems.append("the second station: a sanitizer reported")
        return problems

    def judge_disk(self, row, d, work, sim_dir, format_type, autorun, texts):
        """A counted disk: its FAT volume clean, the boot files of a boot disk, the ISO in its
        CD-ROM area."""
        problems = []
        image = os.path.join(work, f"disk-{d.number}.img")
        r = self.sim(sim_dir, "export", str(d.number), "--disk", image)
        if r.returncode != 0:
            return [f"row {row}: export failed: {r.stderr.strip()}"]
        try:
            rc, text = fsck(image, work)
            self.count("fsck_checked")
            if rc != 0:
                problems.append(f"row {row} ({d.fault or 'sound'}) was counted but fsck.fat says: "
                                + text.replace("\n", " / ")[:300])
            if format_type in (2, 3) and rc == 0:
                self.count("boot_checked")
                listing = root_listing(image)
                for name in BOOT_FILES:
                    size = listing.get(name)
                    if not size:
                        problems.append(f"row {row}: a boot disk counted without {name} "
                                        f"(root holds {sorted(listing)[:8]})")
        finally:
            os.unlink(image)
        cd_done = "CD格式化完成。" in texts
        if (format_type == 4 and cd_done) or autorun:
            cd = os.path.join(work, f"cd-{d.number}.iso")
            r = self.sim(sim_dir, "export", str(d.number), "--cd", cd)
            if r.returncode != 0:
                return problems + [f"row {row}: CD export failed: {r.stderr.strip()}"]
            self.count("cd_checked")
            x = subprocess.run(["xorriso", "-indev", cd, "-ls", "/"], capture_output=True, text=True)
            os.unlink(cd)
            for name in self.iso_files:
                if name not in x.stdout:
                    problems.append(f"row {row}: the CD-ROM area lacks {name} (xorriso: "
                                    f"{(x.stdout + x.stderr).strip()[:200]})")
        return problems

    def rows_to_disks(self, disks, records):
        """Row -> disk, from the disk names the production record gives each run (a disk that
        stopped answering before detection takes no row, so rows do not follow plug order)."""
        by_name = {f"sim{d.number}": d for d in disks}
        by_row = {}
        for r in records:
            d = by_name.get(r["disk"])
            if d is not None:
                d.row = int(r["row"])
                by_row[d.row] = d
        return by_row

    def summary(self):
        c = self.counts
        out = [f"- runs: {c['runs']}, passed every check: {c['runs_passed']}, hung: {c['hangs']}",
               f"- disks: {c['disks']}, produced and counted: {c['produced']}, "
               f"failed slots: {c['failed_slots']}, counted disks judged by fsck.fat -n: {c['fsck_checked']}",
               f"- boot disks whose system files were checked: {c['boot_checked']}, CD-ROM areas "
               f"checked by xorriso: {c['cd_checked']}, production records checked: {c['records_checked']}",
               f"- runs with start K: {c['start_k_runs']}, ended by the end of input: {c['eof_runs']}, "
               f"with the output closed: {c['deaf_runs']}, disks plugged during a run: {c['late_plugs']}",
               f"- second stations beside a run: {c['second_station_runs']} (on the same settings "
               f"folder, refused: {c['same_folder_refusals']})",
               f"- slots whose device stopped answering during the erase (they keep the erase's "
               f"last progress text, no failure text): {c['erase_device_lost']}",
               f"- runs with the final test's quick mode (MODE=1): {c['verify_runs']} (disks drawn to "
               f"wrap at or above the capacity they present, so sound: {c['wraps_at_or_above_capacity']})",
               f"- runs whose settings the station refused at its start: {c['bad_settings_runs']}",
               f"- runs with a full temporary folder: {c['full_tmp_runs']}"
               + (f" (skipped in {c['full_tmp_skipped']} runs: tmpfs cannot be mounted here)"
                  if c["full_tmp_skipped"] else ""),
               "", "| fault | slots run | produced |", "|---|---|---|"]
        for fault, (ran, made) in sorted(self.by_fault.items()):
            out.append(f"| {fault} | {ran} | {made} |")
        out += ["", "| settings | runs | passed |", "|---|---|---|"]
        for key, (ran, ok) in sorted(self.by_format.items()):
            out.append(f"| {key} | {ran} | {ok} |")
        if self.failures:
            out += ["", "Runs that failed a check:"]
            for index, settings, problems, desc in sorted(self.failures):
                out.append(f"- run {index} ({settings}): " + "; ".join(problems[:5]))
        return "\n".join(out)


def root_listing(image):
    """{name: size} of the root directory of the image's FAT volume (mtools)."""
    from fsck_volume import volume_of
    with open(image, "rb") as f:
        where = volume_of(f)
    if where is None:
        return {}
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1")
    r = subprocess.run(["mdir", "-a", "-b", "-i", f"{image}@@{where[0] * 512}", "::"],
                       capture_output=True, text=True, env=env)
    out = {}
    for path in r.stdout.split():
        name = path.rsplit("/", 1)[-1].upper()
        s = subprocess.run(["mdir", "-a", "-i", f"{image}@@{where[0] * 512}", "::/" + name],
                           capture_output=True, text=True, env=env)
        m = re.search(r"\s(\d[\d ]*)\s+\d{4}-\d{2}-\d{2}", s.stdout)
        out[name] = int(m.group(1).replace(" ", "")) if m else 0
    return out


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
    ap.add_argument("--bad-settings-share", type=float, default=0.1,
                    help="share of the runs whose settings the station must refuse at its start")
    ap.add_argument("--verify-share", type=float, default=0.5,
                    help="share of the runs with the final test's quick mode ([VERIFY] MODE=1)")
    ap.add_argument("--summary", default=None, help="write the counts (markdown) here")
    ap.add_argument("--keep", action="store_true", help="keep each run's folder")
    ap.add_argument("--jobs", type=int, default=1, help="runs at the same time")
    ap.add_argument("--only", type=int, default=None, help="run only this run of the seed")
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
    print(f"campaign: seed {seed}, {a.runs} runs, {a.jobs} at a time", file=sys.stderr)
    c.iso = c.make_iso(tempfile.mkdtemp(prefix="qm-campaign-iso-"))
    next_run = iter(range(a.runs) if a.only is None else [a.only])
    take = threading.Lock()

    def worker():
        while True:
            with take:
                i = next(next_run, None)
            if i is None:
                return
            rng = random.Random(seed * 1000 + i)
            try:
                problems = c.one_run(i, rng)
            except Exception as e:  # a broken run is a failed run, never a lost one
                problems = [f"the campaign itself failed: {type(e).__name__}: {e}"]
                with c.lock:
                    c.counts["runs"] += 1
                    c.failures.append((i, "?", problems, ""))
            print(f"run {i}: " + ("passed" if not problems else "FAILED: " + "; ".join(problems[:5])),
                  file=sys.stderr)
    threads = [threading.Thread(target=worker) for _ in range(max(1, a.jobs))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    if c.iso:
        shutil.rmtree(os.path.dirname(c.iso), ignore_errors=True)
    text = f"Seed {seed}, {a.runs} runs ({a.jobs} at a time) of sixteen {a.blocks * a.block_sectors // 2048} MB disks.\n\n" + c.summary()
    print(text)
    if a.summary:
        open(a.summary, "w").write(text + "\n")
    return 0 if not c.failures else 1


if __name__ == "__main__":
    sys.exit(main())
