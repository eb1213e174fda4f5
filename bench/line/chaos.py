#!/usr/bin/env python3
"""A line under attack: stations of one line database, killed, with the server stopped at once
and started again, settings files restored from backups and a station set up from a copy of
another's settings; and a station alone under kill -9 and the close box. Every round plugs
fresh simulated disks, so every serial read back from an IIR block was programmed in that
round. At the end: every programmed serial once, every stored record once, every produced
record's serial on a disk, every disk of a run that ended by itself in the database.

    bench/line/chaos.py [--minutes 10] [--stations 4] [--disks 16] [--seed 7140] [--build build/default]
"""
import argparse
import os
import random
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

PG_BIN = "/usr/lib/postgresql/15/bin"
NOBODY = 65534


def as_nobody(args):
    return ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + args if os.geteuid() == 0 else args


class Server:
    def __init__(self, root):
        self.dir = os.path.join(root, "pg")
        os.mkdir(self.dir)
        if os.geteuid() == 0:
            os.chown(self.dir, NOBODY, NOBODY)
        subprocess.run(as_nobody([PG_BIN + "/initdb", "-D", self.dir + "/data", "-U", "line", "--auth=trust",
                                  "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"]), check=True,
                       stdout=subprocess.DEVNULL)
        self.proc = None
        self.stops = 0

    @property
    def conninfo(self):
        return f"host={self.dir} user=line dbname=postgres"

    def start(self):
        log = open(os.path.join(self.dir, "server.log"), "a")
        self.proc = subprocess.Popen(as_nobody([PG_BIN + "/postgres", "-D", self.dir + "/data", "-c",
                                                "listen_addresses=", "-k", self.dir, "-c", "max_connections=100"]),
                                     stdout=log, stderr=log)
        for _ in range(300):
            if subprocess.run(["pg_isready", "-q", "-h", self.dir]).returncode == 0:
                return
            time.sleep(0.1)
        raise RuntimeError("the server did not start")

    def stop_immediately(self):
        self.proc.send_signal(signal.SIGQUIT)  # immediate shutdown: no checkpoint
        self.proc.wait(30)
        self.stops += 1

    def stop(self):
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(30)

    def query(self, sql):
        out = subprocess.run(["psql", "-h", self.dir, "-U", "line", "-d", "postgres", "-tA", "-F", "|", "-c", sql],
                             check=True, capture_output=True, text=True).stdout
        return [l for l in out.splitlines() if l]


class Station:
    def __init__(self, root, build, name, settings):
        self.name = name
        self.dir = os.path.join(root, name)
        self.sim = os.path.join(self.dir, "sim")
        os.makedirs(self.sim)
        bin_dir = os.path.join(build, "bin")
        shutil.copy(os.path.join(bin_dir, "qm7140-console"), self.dir)
        for f in os.listdir(bin_dir):
            if ".so" in f:
                os.symlink(os.path.join(bin_dir, f), os.path.join(self.dir, f))
        self.tool = os.path.join(bin_dir, "kestrel-sim")
        with open(os.path.join(self.dir, "kestrel.ini"), "w") as f:
            f.write(f"BACKEND=sim\nSIM_DIR={self.sim}\n")
        self.ini = os.path.join(self.dir, "KVD40RB.INI")
        with open(self.ini, "w") as f:
            f.write(settings)
        self.backups = []
        self.disks = []
        self.kills = self.closes = self.restores = self.runs = 0

    def simtool(self, *words):
        return subprocess.run([self.tool, "--dir", self.sim] + list(words), capture_output=True, text=True)

    def fresh_disks(self, n):
        for d in self.disks:
            self.simtool("unplug", str(d))
        self.disks = [int(self.simtool("plug", "--blocks", "128", "--block-sectors", "256").stdout.split()[0])
                      for _ in range(n)]

    def serials(self):
        out = []
        for d in self.disks:
            path = os.path.join(self.sim, f"iir-{d}.bin")
            if self.simtool("export", str(d), "--iir", path).returncode != 0 or not os.path.exists(path):
                continue
            data = open(path, "rb").read()
            os.remove(path)
            if len(data) < 123 or data[0:2] == b"\0\0":
                continue
            serial = data[107:123].replace(b"\0", b"").decode("latin-1")
            if serial:
                out.append(serial)
        return out

    def run(self, script, kill_after=None):
        self.runs += 1
        p = subprocess.Popen([os.path.join(self.dir, "qm7140-console")], cwd=self.dir, stdin=subprocess.PIPE,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        p.stdin.write(script.encode())
        p.stdin.flush()
        if kill_after is not None:
            try:
                p.wait(kill_after)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()
                self.kills += 1
                return False
        else:
            p.stdin.close()
        try:
            p.wait(300)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            raise RuntimeError(f"{self.name}: a run did not end")
        return True


def settings(prefix, line=None, station=None):
    text = ("[KVD40RB_IIR]\nSCAN_GRADE=3\nV_NAME=Prod\nP_NAME=Maker\n"
            f"[SYSTEM]\nSERIALOPNO=2\nPREFIXNO={prefix}\nSTARENO=00000100\n")
    if line:
        text += f"[LINE]\nDATABASE={line}\nSTATION={station}\nLEASE=8\n"
    return text


def main():
    a = argparse.ArgumentParser()
    a.add_argument("--minutes", type=float, default=10)
    a.add_argument("--stations", type=int, default=4)
    a.add_argument("--disks", type=int, default=16)
    a.add_argument("--seed", type=int, default=7140)
    a.add_argument("--build", default="build/default")
    args = a.parse_args()
    args.build = os.path.abspath(args.build)
    rng = random.Random(args.seed)
    root = tempfile.mkdtemp(prefix="qm-chaos-")
    os.chmod(root, 0o755)
    server = Server(root)
    server.start()
    init = subprocess.run([os.path.join(args.build, "bin", "qm7140-line"), "--database", server.conninfo, "init"],
                          capture_output=True, text=True)
    assert init.returncode == 0, init.stderr
    stations = [Station(root, args.build, f"ST{i + 1}", settings("QM", server.conninfo, f"ST{i + 1}"))
                for i in range(args.stations)]
    alone = Station(root, args.build, "ALONE", settings("SA"))
    programmed = {}   # serial: [(station, round)]
    finished = set()  # serials of runs that ended by themselves
    lock = threading.Lock()
    end = time.monotonic() + args.minutes * 60
    failures = []
    cloned = [False]

    def note(st, rnd, serials, whole):
        with lock:
            for s in serials:
                programmed.setdefault(s, []).append((st.name, rnd))
                if whole:
                    finished.add(s)

    def drive(st, line):
        rnd = 0
        while time.monotonic() < end:
            rnd += 1
            try:
                st.fresh_disks(args.disks)
                if line and st.backups and rng.random() < 0.15:
                    shutil.copy(rng.choice(st.backups), st.ini)  # a settings file restored from a backup
                    st.restores += 1
                if line and st.name == stations[-1].name and not cloned[0] and rnd >= 3:
                    # Set up again from a copy of another station's settings, its name changed.
                    text = open(stations[0].ini).read().replace("STATION=ST1", f"STATION={st.name}")
                    open(st.ini, "w").write(text)
                    cloned[0] = True
                if line and rng.random() < 0.3:
                    bk = os.path.join(st.dir, f"backup-{rnd}.ini")
                    shutil.copy(st.ini, bk)
                    st.backups.append(bk)
                if rng.random() < 0.4:
                    whole = st.run("start\nwait\nexit\n", kill_after=rng.uniform(0.5, 8.0))
                elif not line and rng.random() < 0.5:
                    whole = st.run("start\nwait\nclose\n")  # the close box once the run is over
                    st.closes += 1
                else:
                    whole = st.run("start\nwait\nexit\n")
                note(st, rnd, st.serials(), whole)
            except Exception as e:  # noqa: BLE001
                failures.append(f"{st.name} round {rnd}: {e}")
                return

    def chaos_server():
        while time.monotonic() < end - 20:
            time.sleep(rng.uniform(20, 50))
            server.stop_immediately()
            time.sleep(rng.uniform(1, 4))
            server.start()

    load_before = open("/proc/loadavg").read().split()[:3]
    threads = [threading.Thread(target=drive, args=(st, True)) for st in stations]
    threads.append(threading.Thread(target=drive, args=(alone, False)))
    threads.append(threading.Thread(target=chaos_server))
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    # Each station once more, the server up: what its journal holds is sent.
    for st in stations:
        st.fresh_disks(0)
        st.run("")
    load_after = open("/proc/loadavg").read().split()[:3]

    repeated = {s: w for s, w in programmed.items() if len(w) > 1}
    rows = server.query("SELECT station, iir_serial, result FROM run_record")
    keys = server.query("SELECT count(*) - count(DISTINCT (station, row_no, started_at)) FROM run_record")
    produced = [r.split("|")[1] for r in rows if r.split("|")[2] == "produced"]
    produced_twice = len(produced) - len(set(produced))
    line_serials = {s for s in programmed if s.startswith("QM")}
    not_on_disk = [s for s in produced if s not in line_serials]
    stored = {r.split("|")[1] for r in rows}
    missing = [s for s in finished if s.startswith("QM") and s not in stored]
    overlaps = server.query("SELECT count(*) FROM serial_lease a JOIN serial_lease b ON a.prefix = b.prefix"
                            " AND a.first_value < b.first_value AND b.first_value < a.end_value")
    server.stop()
    print(f"minutes {args.minutes}, stations {args.stations} x {args.disks} disks and one station alone, seed {args.seed}")
    print(f"load {' '.join(load_before)} -> {' '.join(load_after)}")
    for st in stations + [alone]:
        print(f"  {st.name}: runs {st.runs}, killed {st.kills}, closed {st.closes}, settings restored {st.restores}")
    print(f"server stopped at once: {server.stops}; a station set up from a copy: {cloned[0]}")
    print(f"serials programmed: {len(programmed)} (line {len(line_serials)}, alone {len(programmed) - len(line_serials)})")
    print(f"serials programmed twice: {len(repeated)} {dict(list(repeated.items())[:5])}")
    print(f"records stored: {len(rows)}, produced {len(produced)}; keys twice: {keys[0]}; produced serials twice: {produced_twice}")
    print(f"produced records whose serial is on no disk: {len(not_on_disk)}; disks of whole runs not in the database: {len(missing)}")
    print(f"overlapping leases: {overlaps[0]}")
    for f in failures:
        print("failure:", f)
    ok = not repeated and keys[0] == "0" and produced_twice == 0 and not not_on_disk and not missing \
        and overlaps[0] == "0" and not failures
    print("PASS" if ok else "FAIL")
    if ok:
        shutil.rmtree(root, ignore_errors=True)
    else:
        print("kept:", root)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
