#!/usr/bin/env python3
"""Transfer benchmark: Quorvane against the plain tools on 127.0.0.1.

Called by bench/run.sh (which builds, and enters a network namespace with
only the loopback interface). Every process runs under /usr/bin/time -v so
that its CPU seconds and peak memory come from the kernel's own accounting.
Every run checks that the received data is byte-identical to the source.
"""

import argparse
import csv
import datetime
import filecmp
import os
import queue
import re
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

MB = 1_000_000
MIB = 1024 * 1024
WORMHOLE_NOTE = "not measured: no mailbox server in Debian 12"


# ---------------------------------------------------------------- data

def make_data(data_dir: Path, size_mib: int, files: int, file_kib: int, folders: int):
    """Made once and reused: the random file and the tree of small files."""
    data_dir.mkdir(parents=True, exist_ok=True)
    big = data_dir / f"random-{size_mib}MiB.bin"
    if not big.exists() or big.stat().st_size != size_mib * MIB:
        print(f"making {big} ...", flush=True)
        tmp = big.with_suffix(".part")
        with open("/dev/urandom", "rb") as src, open(tmp, "wb") as dst:
            for _ in range(size_mib):
                dst.write(src.read(MIB))
        tmp.rename(big)
    tree = data_dir / f"tree-{files}x{file_kib}KiB"
    marker = tree / ".complete"
    if not marker.exists():
        print(f"making {tree} ...", flush=True)
        shutil.rmtree(tree, ignore_errors=True)
        per_folder = (files + folders - 1) // folders
        made = 0
        for d in range(folders):
            folder = tree / f"d{d:03d}"
            folder.mkdir(parents=True)
            for _ in range(per_folder):
                if made == files:
                    break
                (folder / f"f{made:05d}.bin").write_bytes(os.urandom(file_kib * 1024))
                made += 1
        marker.write_text("")
    return big, tree


def tree_bytes(path: Path) -> int:
    if path.is_file():
        return path.stat().st_size
    return sum(p.stat().st_size for p in path.rglob("*") if p.is_file() and p.name != ".complete")


def same_content(src: Path, dst: Path) -> bool:
    """Byte-identical: every file of src exists in dst with the same bytes, and dst holds nothing else."""
    if src.is_file():
        return dst.is_file() and filecmp.cmp(src, dst, shallow=False)
    want = sorted(str(p.relative_to(src)) for p in src.rglob("*") if p.is_file() and p.name != ".complete")
    got = sorted(str(p.relative_to(dst)) for p in dst.rglob("*") if p.is_file() and p.name != ".complete")
    if want != got:
        return False
    return all(filecmp.cmp(src / r, dst / r, shallow=False) for r in want)


# ---------------------------------------------------------------- processes

def free_port() -> int:
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listening(port: int) -> bool:
    needle = f":{port:04X} "
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            for line in open(table).read().splitlines()[1:]:
                cols = line.split()
                if cols[1].endswith(needle.strip()) and cols[3] == "0A":
                    return True
        except OSError:
            pass
    return False


def wait_for(predicate, timeout: float, what: str):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if predicate():
            return
        time.sleep(0.02)
    raise RuntimeError(f"timed out waiting for {what}")


class Timed:
    """A process under /usr/bin/time -v; stop() signals the measured child, not time itself."""

    def __init__(self, name, argv, work: Path, env=None, stdin=None, stdout=None, shell=False):
        self.name = name
        self.stats_file = work / f"{name}.time"
        self.out_file = work / f"{name}.out"
        self.err_file = work / f"{name}.err"
        cmd = ["/usr/bin/time", "-v", "-o", str(self.stats_file)]
        cmd += ["bash", "-c", argv] if shell else argv
        self.proc = subprocess.Popen(cmd, env=env, stdin=stdin if stdin is not None else subprocess.DEVNULL,
                                     stdout=stdout if stdout is not None else open(self.out_file, "wb"),
                                     stderr=open(self.err_file, "wb"))

    @staticmethod
    def _first_child(pid):
        try:
            kids = Path(f"/proc/{pid}/task/{pid}/children").read_text().split()
            return int(kids[0]) if kids else None
        except OSError:
            return None

    def child_pid(self):
        return self._first_child(self.proc.pid)

    def stop(self, sig=signal.SIGTERM, timeout=30):
        # The measured program is the innermost process: time -> [perf ->] program.
        if self.proc.poll() is None:
            pid = self.child_pid()
            while pid and self._first_child(pid):
                pid = self._first_child(pid)
            if pid:
                os.kill(pid, sig)
        return self.wait(timeout)

    def wait(self, timeout=None):
        self.proc.wait(timeout=timeout)
        return self.stats()

    def stats(self):
        text = self.stats_file.read_text()

        def grab(label):
            m = re.search(re.escape(label) + r":\s*([0-9.]+)", text)
            return float(m.group(1)) if m else float("nan")

        return {"cpu": grab("User time (seconds)") + grab("System time (seconds)"),
                "peak_kib": grab("Maximum resident set size (kbytes)")}

    def output(self):
        return self.out_file.read_text(errors="replace") + self.err_file.read_text(errors="replace")


def rss_kib(pid):
    try:
        for line in Path(f"/proc/{pid}/status").read_text().splitlines():
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    except OSError:
        pass
    return None


def written_chars(pid):
    """Bytes the process has written through write-like calls to files."""
    try:
        for line in Path(f"/proc/{pid}/io").read_text().splitlines():
            if line.startswith("wchar:"):
                return int(line.split()[1])
    except OSError:
        pass
    return None


class DelayProxy:
    """Forwards TCP connections from 127.0.0.1:port to a target port, holding
    every chunk for `delay` seconds in each direction: a round trip of twice
    the delay where tc netem is not available. `target` is a function giving
    the port at connection time (the listener may start after the proxy)."""

    def __init__(self, target, delay: float):
        self.target, self.delay = target, delay
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.closed = False
        threading.Thread(target=self._accept, daemon=True).start()

    def close(self):
        self.closed = True
        self.listener.close()

    def _accept(self):
        while not self.closed:
            try:
                client, _ = self.listener.accept()
            except OSError:
                return
            try:
                upstream = socket.create_connection(("127.0.0.1", self.target()))
            except OSError:
                client.close()
                continue
            for a, b in ((client, upstream), (upstream, client)):
                a.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                pending = queue.Queue()
                threading.Thread(target=self._read, args=(a, pending), daemon=True).start()
                threading.Thread(target=self._write, args=(b, pending), daemon=True).start()

    def _read(self, sock, pending):
        while True:
            try:
                data = sock.recv(1 << 20)
            except OSError:
                data = b""
            pending.put((time.monotonic() + self.delay, data))
            if not data:
                return

    @staticmethod
    def _write(sock, pending):
        while True:
            due, data = pending.get()
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            try:
                if not data:
                    sock.shutdown(socket.SHUT_WR)
                    return
                sock.sendall(data)
            except OSError:
                return


def listening_port_of(pid):
    """The TCP port a process listens on (the first one ss shows)."""
    out = subprocess.run(["ss", "-ltnpH"], capture_output=True, text=True).stdout
    for line in out.splitlines():
        if f"pid={pid}," in line:
            return int(line.split()[3].rsplit(":", 1)[1])
    return None


# ---------------------------------------------------------------- the runs

class Bench:
    def __init__(self, args, bin_dir: Path, work: Path):
        self.args = args
        self.bin = bin_dir
        self.work = work
        self.counter = 0

    def run_dir(self, label):
        self.counter += 1
        d = self.work / f"{self.counter:03d}-{label}"
        d.mkdir(parents=True)
        return d

    # Each function below runs once and returns
    # {"wall": s, "ok": bool, "procs": {role: stats}, "note": str}.

    def page_cache(self, src: Path):
        d = self.run_dir("cache")
        if src.is_file():
            cmd = f"dd if={q(src)} of=/dev/null bs=1M status=none"
        else:  # through a pipe: GNU tar skips reading when it writes to /dev/null itself
            cmd = f"tar c -C {q(src.parent)} {q(src.name)} | cat >/dev/null"
        subprocess.run(["bash", "-c", cmd], check=True)  # warm the page cache
        t0 = time.monotonic()
        reader = Timed("reader", cmd, d, shell=True)
        st = reader.wait()
        return {"wall": time.monotonic() - t0, "ok": reader.proc.returncode == 0, "procs": {"reader": st}}

    def pipe_copy(self, src: Path, kind: str):
        d = self.run_dir(kind)
        dst = d / "dst"
        dst.mkdir()
        port = free_port()
        if kind == "tar-nc":
            recv = f"nc -l 127.0.0.1 {port} </dev/null | tar x -C {q(dst)}"
            send = f"tar c -C {q(src.parent)} {q(src.name)} | nc -N 127.0.0.1 {port}"
        else:
            buf = 4 * MIB
            recv = (f"socat -u -b {MIB} TCP-LISTEN:{port},bind=127.0.0.1,reuseaddr,rcvbuf={buf} STDOUT"
                    f" | tar x -C {q(dst)}")
            send = (f"tar c -C {q(src.parent)} {q(src.name)} | socat -u -b {MIB} STDIN"
                    f" TCP:127.0.0.1:{port},sndbuf={buf}")
        receiver = Timed("receiver", recv, d, shell=True)
        wait_for(lambda: listening(port), 10, f"{kind} listener")
        t0 = time.monotonic()
        sender = Timed("sender", send, d, shell=True)
        s_st = sender.wait(timeout=3600)
        r_st = receiver.wait(timeout=3600)
        wall = time.monotonic() - t0
        ok = sender.proc.returncode == 0 and receiver.proc.returncode == 0 and same_content(src, dst / src.name)
        result = {"wall": wall, "ok": ok, "procs": {"sender": s_st, "receiver": r_st}}
        shutil.rmtree(dst)
        return result

    def rsync_daemon(self, src: Path, delay: float = 0):
        d = self.run_dir("rsync")
        dst = d / "dst"
        dst.mkdir()
        port = free_port()
        conf = d / "rsyncd.conf"
        conf.write_text(f"use chroot = no\nuid = {os.getuid()}\ngid = {os.getgid()}\n"
                        f"pid file = {d}/rsyncd.pid\nlog file = {d}/rsyncd.log\n"
                        f"[data]\npath = {src.parent}\nread only = yes\n")
        daemon = Timed("daemon", ["rsync", "--daemon", "--no-detach", f"--config={conf}",
                                  "--address=127.0.0.1", f"--port={port}"], d)
        wait_for(lambda: listening(port), 10, "rsync daemon")
        proxy = DelayProxy(lambda: port, delay) if delay else None
        t0 = time.monotonic()
        client = Timed("client", ["rsync", "-a", f"rsync://127.0.0.1:{proxy.port if proxy else port}/data/{src.name}",
                                  str(dst) + "/"], d)
        c_st = client.wait(timeout=3600)
        wall = time.monotonic() - t0
        d_st = daemon.stop()
        if proxy:
            proxy.close()
        ok = client.proc.returncode == 0 and same_content(src, dst / src.name)
        result = {"wall": wall, "ok": ok, "procs": {"daemon": d_st, "client": c_st}}
        shutil.rmtree(dst)
        return result

    def quorvane(self, src: Path, relay: bool, perf_dir: Path = None, delay: float = 0, window: int = 0):
        d = self.run_dir("qrv-relay" if relay else "qrv-direct")
        dst = d / "dst"
        server = Timed("server", [str(self.bin / "quorvane-server"), "--listen", "127.0.0.1:0",
                                  "--db", str(d / "server.db")], d)
        port_box = {}

        def server_port():
            m = re.search(r"listening on 127\.0\.0\.1:(\d+)", server.output())
            if m:
                port_box["port"] = m.group(1)
            return bool(m)

        wait_for(server_port, 20, "quorvane-server")
        env_base = dict(os.environ, QUORVANE_SERVER=f"127.0.0.1:{port_box['port']}")
        # Relay: both clients advertise no address, so no direct path exists.
        # Direct: 127.0.0.1, the one address of the benchmark's namespace.
        env_base["QRV_TEST_ADVERTISE"] = "" if relay else "127.0.0.1"
        cli = str(self.bin / "quorvane-cli")
        sharer_env = dict(env_base, QUORVANE_HOME=str(d / "sharer"))
        getter_env = dict(env_base, QUORVANE_HOME=str(d / "getter"))
        if window:
            getter_env["QRV_TEST_REQUEST_WINDOW"] = str(window)
        proxy = None
        if delay:
            # Latency: the downloader offers no address, so it is the one that
            # connects, to the sharer's advertised port: the delaying proxy.
            getter_env["QRV_TEST_ADVERTISE"] = ""
            proxy = DelayProxy(lambda: listening_port_of(serve.child_pid()), delay)
            sharer_env["QRV_TEST_ADVERTISE_PORT"] = str(proxy.port)
        share = subprocess.run([cli, "share", str(src)], env=sharer_env, capture_output=True, text=True, timeout=120)
        if share.returncode != 0:
            server.stop()
            raise RuntimeError(f"quorvane-cli share failed: {share.stdout}{share.stderr}")
        share_id = share.stdout.strip()

        def profiled(name, argv):
            if perf_dir is None:
                return argv
            return ["perf", "record", "-q", "-F", "499", "-g", "-o", str(perf_dir / f"{name}.perf.data"), "--"] + argv

        serve = Timed("serve", profiled("serve", [cli, "serve"]), d, env=sharer_env)
        wait_for(lambda: "Connected to the server" in serve.output(), 30, "serve connected")
        server_pid = server.child_pid()
        samples = []
        relay_start = None  # when the downloader began writing data: the relay phase
        t0 = time.monotonic()
        get = Timed("get", profiled("get", [cli, "get", "-", str(dst)]), d, env=getter_env,
                    stdin=subprocess.PIPE)
        get.proc.stdin.write((share_id + "\n").encode())
        get.proc.stdin.close()
        while get.proc.poll() is None:
            r = rss_kib(server_pid)
            if r is not None:
                samples.append(r)
            # Through the relay, everything the downloader writes beyond its
            # first small store came through the relay.
            c = written_chars(get.child_pid()) if relay and relay_start is None else None
            if c is not None and c > 64 * 1024:
                relay_start = time.monotonic() - t0
            time.sleep(0.1)
        wall = time.monotonic() - t0
        g_st = get.wait()
        s_st = serve.stop(signal.SIGINT)
        v_st = server.stop()
        if proxy:
            proxy.close()
        relayed = re.findall(r"final figures:.*relayed (\d+)/(\d+)", server.output())
        answers = int(relayed[-1][1]) if relayed else -1
        path_ok = answers > 0 if relay else answers == 0
        received = dst / src.name
        ok = get.proc.returncode == 0 and same_content(src, received) and path_ok
        note = f"relayed answers {answers}"
        if not path_ok:
            note += " (wrong path: expected " + ("relay" if relay else "direct") + ")"
        result = {"wall": wall, "ok": ok, "note": note, "server_rss": samples,
                  "relay_phase": (wall - relay_start) if relay and relay_start is not None else None,
                  "procs": {"server": v_st, "serve": s_st, "get": g_st}}
        if not ok:
            print(f"  check failed in {d}: get exit {get.proc.returncode}; {note}", flush=True)
            print("  " + get.output()[-600:].replace("\n", "\n  "), flush=True)
        else:
            shutil.rmtree(dst, ignore_errors=True)
        return result


def q(p) -> str:
    return "'" + str(p).replace("'", "'\\''") + "'"


# ---------------------------------------------------------------- table

def summarize(name, data_label, nbytes, nfiles, runs):
    walls = [r["wall"] for r in runs]
    wall = statistics.median(walls)
    procs = {}
    for role in runs[0]["procs"]:
        cpus = [r["procs"][role]["cpu"] for r in runs]
        peaks = [r["procs"][role]["peak_kib"] for r in runs]
        procs[role] = (statistics.median(cpus), max(peaks) / 1024)
    notes = sorted({r.get("note", "") for r in runs} - {""})
    row = {"scenario": name, "data": data_label, "runs": len(runs), "ok": all(r["ok"] for r in runs),
           "wall": wall, "walls": walls, "mbps": nbytes / wall / MB, "files_s": nfiles / wall if nfiles > 1 else None,
           "procs": procs, "notes": "; ".join(notes)}
    phases = [r["relay_phase"] for r in runs if r.get("relay_phase")]
    if phases:
        # The wall time includes the wait until the downloader gives up the
        # direct path; the relay's own rate is measured from its first data.
        phase = statistics.median(phases)
        row["relay_phase"] = phase
        row["relay_mbps"] = nbytes / phase / MB
        row["notes"] = "; ".join(filter(None, [row["notes"], f"waited {wall - phase:.1f} s for the direct path, "
                                                f"then relayed in {phase:.2f} s = {nbytes / phase / MB:.1f} MB/s"]))
    rss = [s for r in runs for s in [r.get("server_rss")] if s]
    if rss:
        # First sample after the get started against the highest while it ran, per run.
        row["server_rss"] = [(s[0] / 1024, max(s) / 1024) for s in rss]
    return row


def fmt(v, digits=2):
    if v is None:
        return ""
    if isinstance(v, str):
        return v
    return f"{v:.{digits}f}"


def render(rows, todo, meta, goals, out_dir: Path):
    headers = ["scenario", "data", "runs", "byte-identical", "wall s (median)", "MB/s", "files/s",
               "speed vs rsync", "speed vs tar|nc", "CPU s per process", "peak MiB per process", "notes"]
    base = {}
    for r in rows:
        if r["scenario"] in ("rsync daemon", "tar | nc"):
            base[(r["scenario"], r["data"])] = r["wall"]
    md_rows, csv_rows = [], []
    for r in rows:
        vs_rsync = base.get(("rsync daemon", r["data"]))
        vs_nc = base.get(("tar | nc", r["data"]))
        vr = vs_rsync / r["wall"] if vs_rsync else None
        vn = vs_nc / r["wall"] if vs_nc else None
        cpu = ", ".join(f"{k} {v[0]:.2f}" for k, v in r["procs"].items())
        mem = ", ".join(f"{k} {v[1]:.1f}" for k, v in r["procs"].items())
        md_rows.append([r["scenario"], r["data"], str(r["runs"]), "yes" if r["ok"] else "NO",
                        fmt(r["wall"], 3), fmt(r["mbps"], 1), fmt(r["files_s"], 0), fmt(vr), fmt(vn),
                        cpu, mem, r["notes"]])
        csv_rows.append({"scenario": r["scenario"], "data": r["data"], "runs": r["runs"],
                         "byte_identical": r["ok"], "wall_s_median": f"{r['wall']:.4f}",
                         "wall_s_all": " ".join(f"{w:.4f}" for w in r["walls"]),
                         "mb_per_s": f"{r['mbps']:.2f}", "files_per_s": fmt(r["files_s"], 1),
                         "speed_vs_rsync": fmt(vr, 3), "speed_vs_tar_nc": fmt(vn, 3),
                         "cpu_s": " ".join(f"{k}={v[0]:.3f}" for k, v in r["procs"].items()),
                         "peak_mib": " ".join(f"{k}={v[1]:.2f}" for k, v in r["procs"].items()),
                         "notes": r["notes"]})
    for scenario, data, why in todo:
        md_rows.append([scenario, data, "0", "", "", "", "", "", "", "", "", why])
        csv_rows.append({"scenario": scenario, "data": data, "runs": 0, "notes": why})

    lines = [f"# Transfer benchmark, {meta['when']}", "", meta["machine"], "",
             "MB = 10^6 bytes. Wall: from starting the sending/receiving command until the received data is on disk, "
             "median of the runs. Speed vs X: X's wall time divided by this row's (above 1 is faster). "
             "CPU: user+system seconds of each process (median); peak: its largest resident set (max over runs); "
             "a shell pipeline counts as one process (CPU summed, peak of its largest member).", "",
             "| " + " | ".join(h.replace("|", "\\|") for h in headers) + " |", "|" + "---|" * len(headers)]
    lines += ["| " + " | ".join(c.replace("|", "\\|") for c in row) + " |" for row in md_rows]
    lines += ["", "## Goals", ""] + [f"- {g}" for g in goals]
    if meta.get("extra"):
        lines += [""] + meta["extra"]
    md = "\n".join(lines) + "\n"
    (out_dir / "table.md").write_text(md)
    with open(out_dir / "table.csv", "w", newline="") as f:
        fields = ["scenario", "data", "runs", "byte_identical", "wall_s_median", "wall_s_all", "mb_per_s",
                  "files_per_s", "speed_vs_rsync", "speed_vs_tar_nc", "cpu_s", "peak_mib", "notes"]
        w = csv.DictWriter(f, fieldnames=fields)
        w.writeheader()
        w.writerows(csv_rows)
    return md


def goals_text(rows):
    by = {(r["scenario"], r["data"]): r for r in rows}
    out = []

    def get(s, d):
        return by.get((s, d))

    datas = sorted({r["data"] for r in rows})
    big = next((d for d in datas if d.startswith("random")), None)
    tree = next((d for d in datas if d.startswith("tree")), None)
    qd, qr, rs = get("Quorvane direct", big), get("Quorvane relay", big), get("rsync daemon", big)
    if qd and rs:
        met = qd["wall"] <= rs["wall"]
        out.append(f"{big} directly at least as fast as the rsync daemon: {'MET' if met else 'NOT MET'} "
                   f"({qd['mbps']:.1f} vs {rs['mbps']:.1f} MB/s)")
    out.append(f"{big} directly at least twice as fast as magic-wormhole: not assessed ({WORMHOLE_NOTE})")
    if qd and qr:
        relay_rate = qr.get("relay_mbps", qr["mbps"])
        met = relay_rate >= qd["mbps"] / 2
        out.append(f"{big} through the relay at least half the direct throughput: {'MET' if met else 'NOT MET'} "
                   f"({relay_rate:.1f} vs {qd['mbps']:.1f} MB/s, the relay measured from its first data; with the "
                   f"wait for the direct path {qr['mbps']:.1f} MB/s)")
    td, trs = get("Quorvane direct", tree), get("rsync daemon", tree)
    if td and trs:
        met = td["wall"] <= 2 * trs["wall"]
        out.append(f"{tree} directly in no more than twice the rsync daemon's time: {'MET' if met else 'NOT MET'} "
                   f"({td['wall']:.2f} s vs {trs['wall']:.2f} s)")
    out.append(f"{tree} directly faster than magic-wormhole: not assessed ({WORMHOLE_NOTE})")
    peaks = [(r["scenario"], r["data"], role, v[1]) for r in rows if r["scenario"].startswith("Quorvane")
             for role, v in r["procs"].items() if role in ("serve", "get")]
    if peaks:
        worst = max(peaks, key=lambda p: p[3])
        met = worst[3] < 16
        out.append(f"peak memory of each client below 16 MiB: {'MET' if met else 'NOT MET'} "
                   f"(largest: {worst[2]} {worst[3]:.1f} MiB in {worst[0]}, {worst[1]})")
    relay_rss = [(r["data"], s) for r in rows if r["scenario"] == "Quorvane relay" for s in r.get("server_rss", [])]
    if relay_rss:
        growth = max(hi - lo for _, (lo, hi) in relay_rss)
        met = growth < 8
        out.append(f"server memory flat while it relays (resident set sampled every 0.1 s; growth under 8 MiB): "
                   f"{'MET' if met else 'NOT MET'} (largest rise during one transfer {growth:.1f} MiB; "
                   + ", ".join(f"{lo:.1f}->{hi:.1f}" for _, (lo, hi) in relay_rss) + " MiB)")
    return out


# ---------------------------------------------------------------- main

def latency_run(bench, big: Path, runs: int, rows: list, todo: list, extra: list, window: int = 0):
    """A 64 MiB file over a path with 20 ms round trip: tc netem on this namespace's
    loopback interface where the kernel has it, else a delaying proxy in front of
    the listener (10 ms each way)."""
    latency_label = "64 MiB, +20 ms RTT"
    small = big.parent / "random-64MiB.bin"
    if not small.exists():
        with open(big, "rb") as s, open(small, "wb") as d:
            d.write(s.read(64 * MIB))
    netem = False
    if os.environ.get("QRV_BENCH_NETNS") == "1":
        add = subprocess.run(["tc", "qdisc", "add", "dev", "lo", "root", "netem", "delay", "10ms"],
                             capture_output=True, text=True)
        netem = add.returncode == 0
        if not netem:
            print(f"tc netem: {add.stderr.strip()}; the delay comes from a forwarding proxy", flush=True)
    how = "tc netem, 10 ms each way on lo" if netem else "a delaying proxy, 10 ms each way (tc netem not available)"
    delay = 0 if netem else 0.010
    try:
        plan = [("rsync daemon", lambda: bench.rsync_daemon(small, delay=delay)),
                ("Quorvane direct", lambda: bench.quorvane(small, False, delay=delay))]
        if window:
            plan.append((f"Quorvane direct, window {window}",
                         lambda: bench.quorvane(small, False, delay=delay, window=window)))
        for scenario, fn in plan:
            print(f"{scenario} (latency), {latency_label}: ", end="", flush=True)
            res = []
            for _ in range(runs):
                res.append(fn())
                print(f"{res[-1]['wall']:.2f}s{'' if res[-1]['ok'] else ' (CHECK FAILED)'} ", end="", flush=True)
            print(flush=True)
            row = summarize(scenario + " (latency)", latency_label, small.stat().st_size, 1, res)
            row["notes"] = "; ".join(filter(None, [row["notes"], how]))
            rows.append(row)
    finally:
        if netem:
            subprocess.run(["tc", "qdisc", "del", "dev", "lo", "root"], capture_output=True)
    window = 3 * 64000
    extra += ["## Latency", "",
              f"With {window} bytes requested at a time, one round trip of 20 ms bounds a download at "
              f"{window / 0.020 / MB:.1f} MB/s; the latency rows show how close the transfer comes to that bound.",
              ""]


def profile(bench, big: Path, out_dir: Path, extra: list, todo: list):
    perf_dir = out_dir / "profile"
    perf_dir.mkdir(exist_ok=True)
    probe = subprocess.run(["perf", "record", "-q", "-o", str(perf_dir / "probe.data"), "--", "true"],
                           capture_output=True, text=True)
    if probe.returncode != 0:
        todo.append(("profile", big.name, f"skipped: perf record failed ({probe.stderr.strip()[:120]})"))
        return
    print("profiling the direct transfer of the big file ...", flush=True)
    r = bench.quorvane(big, False, perf_dir=perf_dir)
    extra += ["## Profile of the direct transfer (perf, 499 Hz, self time)", "",
              f"One run of {big.name} directly, under perf (wall {r['wall']:.2f} s, byte-identical "
              f"{'yes' if r['ok'] else 'NO'}). Largest costs by self time per process:", ""]
    for name in ("serve", "get"):
        rep = subprocess.run(["perf", "report", "-i", str(perf_dir / f"{name}.perf.data"), "--stdio",
                              "--no-children", "--sort", "dso,symbol", "-g", "none", "--percent-limit", "2"],
                             capture_output=True, text=True)
        (perf_dir / f"{name}.report.txt").write_text(rep.stdout + rep.stderr)
        top = [re.sub(r"(\s+-)+\s*$", "", ln.strip()) for ln in rep.stdout.splitlines()
               if re.match(r"\s*[0-9.]+%", ln)][:5]
        extra.append(f"- `{name}`:")
        extra += ["  - `" + re.sub(r"\s+", " ", t) + "`" for t in top] or ["  - (no samples)"]
    extra.append("")
    extra.append(f"Full reports: {perf_dir}/serve.report.txt, get.report.txt.")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--results", required=True)
    ap.add_argument("--size-mib", type=int, default=1024)
    ap.add_argument("--files", type=int, default=10000)
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--no-profile", action="store_true")
    ap.add_argument("--no-latency", action="store_true")
    ap.add_argument("--no-relay", action="store_true", help="leave out the relay rows (they are slow)")
    ap.add_argument("--window", type=int, default=0,
                    help="also run Quorvane directly with this many requests outstanding (the product keeps 3)")
    args = ap.parse_args()

    results = Path(args.results)
    data_dir = results / "data"
    stamp = datetime.datetime.now(datetime.timezone.utc).strftime("%Y%m%dT%H%M%SZ")
    out_dir = results / f"transfer-{stamp}"
    out_dir.mkdir(parents=True)
    big, tree = make_data(data_dir, args.size_mib, args.files, 4, 100)
    work = Path(tempfile.mkdtemp(prefix="qrv-bench-", dir=results))
    bench = Bench(args, Path(args.bin), work)

    rows, todo, extra = [], [], []
    sets = [(big, f"random {args.size_mib} MiB", 1), (tree, f"tree {args.files} x 4 KiB", args.files)]
    try:
        for src, label, nfiles in sets:
            nbytes = tree_bytes(src)
            plan = [("page-cache read", lambda: bench.page_cache(src)),
                    ("tar | nc", lambda: bench.pipe_copy(src, "tar-nc")),
                    ("tar | socat (4 MiB buffers)", lambda: bench.pipe_copy(src, "socat")),
                    ("rsync daemon", lambda: bench.rsync_daemon(src)),
                    ("Quorvane direct", lambda: bench.quorvane(src, False)),
                    ("Quorvane relay", lambda: bench.quorvane(src, True))]
            if args.window:
                plan.insert(5, (f"Quorvane direct, window {args.window}",
                                lambda: bench.quorvane(src, False, window=args.window)))
            if args.no_relay:
                plan.pop()
                todo.append(("Quorvane relay", label, "TODO: not run (--no-relay)"))
            for scenario, fn in plan:
                print(f"{scenario}, {label}: ", end="", flush=True)
                res = []
                for _ in range(args.runs):
                    res.append(fn())
                    print(f"{res[-1]['wall']:.2f}s{'' if res[-1]['ok'] else ' (CHECK FAILED)'} ", end="", flush=True)
                print(flush=True)
                rows.append(summarize(scenario, label, nbytes, nfiles, res))
            for mode in ("direct", "relay"):
                todo.append((f"magic-wormhole {mode}", label, WORMHOLE_NOTE))
        if args.no_latency:
            todo.append(("Quorvane direct (latency)", "64 MiB, +20 ms RTT", "TODO: not run (--no-latency)"))
        else:
            latency_run(bench, big, args.runs, rows, todo, extra, args.window)
        if args.no_profile:
            todo.append(("profile", big.name, "TODO: not run (--no-profile)"))
        else:
            profile(bench, big, out_dir, extra, todo)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    uname = os.uname()
    meta = {"when": stamp,
            "machine": f"{os.cpu_count()} cores, {uname.sysname} {uname.release}, load average before the run "
                       f"{os.environ.get('QRV_BENCH_LOAD', '?')}; network namespace with loopback only: "
                       f"{'yes' if os.environ.get('QRV_BENCH_NETNS') == '1' else 'no'}",
            "extra": extra}
    goals = goals_text(rows)
    md = render(rows, todo, meta, goals, out_dir)
    print()
    print(md)
    print(f"saved to {out_dir}/table.md and table.csv")
    return 0 if all(r["ok"] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
