#!/usr/bin/env python3
"""Side-by-side benchmark: the plug-in, FFmpeg and GStreamer pulling the same
camsim streams on loopback.

For every camera count and client, a fresh camsim fleet streams the 720p clip
(video only) and the client pulls every camera for a fixed time:

  varnholt   one varnholt-host process running the plug-in with --discard; the
             cameras come from a settings file (Varnholt.xml) read at Open
  ffmpeg     one `ffmpeg -rtsp_transport tcp -i URL -c copy -f null -` per camera
  gstreamer  one `gst-launch-1.0 rtspsrc protocols=tcp location=URL !
             rtph264depay ! fakesink` per camera
  gstreamer-single
             one gst-launch-1.0 process holding every camera as its own
             `rtspsrc ! rtph264depay ! fakesink` branch, as a server built on
             GStreamer would run them
  floor      bench/floor_client: the same RTSP sessions in one process, then
             only epoll, 64 KiB recv and one copy of every byte: the least any
             client can do
  floor-select
             bench/floor_client --select: the same, paced as the plug-in must
             be: a 10 ms pause, then one select (poll) over every socket with
             a 1 s time-out, one 64 KiB recv per ready socket, SO_RCVBUF
             131,072 on each socket: the least the plug-in's design allows

Our row carries ours ÷ each floor (ours_over_floor, ours_over_select_floor in
results.json; two columns of table.md) for the floors run at the same camera
count.

The run ends sender first: camsim stops making media, lets what it queued go
out (--drain) and closes; the clients then have a moment to take the rest
before they are stopped. So the access units camsim counted as sent can be
compared with those the client delivered.

CPU time and peak resident memory come from wait4() of each client process.
CPU seconds per GB divide the clients' CPU time by the video bytes camsim sent
(NAL unit bytes without RTP framing), the same denominator for every client.

Every wait is bounded; every process started here is ended here.
"""

import argparse
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

CLIENTS = ("varnholt", "floor", "floor-select", "ffmpeg", "gstreamer", "gstreamer-single")
FLOORS = (("floor", "ours_over_floor"), ("floor-select", "ours_over_select_floor"))
URL_PATH = "/gnz_media/main"
CREDENTIALS = ("ADMIN", "5813")
DRAIN_SECONDS = 2.0


def log(text):
    print(text, flush=True)


class Child:
    """A started process whose rusage is collected with wait4."""

    def __init__(self, argv, stdout, stderr, cwd=None):
        self.argv = argv
        self.popen = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr, cwd=cwd,
                                      start_new_session=True)
        self.cpu = None
        self.maxrss_kb = None
        self.status = None

    @property
    def pid(self):
        return self.popen.pid

    def poll(self):
        if self.status is not None:
            return True
        pid, status, usage = os.wait4(self.pid, os.WNOHANG)
        if pid == 0:
            return False
        self.status = status
        self.cpu = usage.ru_utime + usage.ru_stime
        self.maxrss_kb = usage.ru_maxrss
        self.popen.returncode = os.waitstatus_to_exitcode(status)
        return True

    def signal(self, number):
        if self.status is None:
            try:
                os.kill(self.pid, number)
            except ProcessLookupError:
                pass


def wait_all(children, seconds):
    """Waits up to `seconds` for every child to end; True when all did."""
    until = time.monotonic() + seconds
    while True:
        if all(c.poll() for c in children):
            return True
        if time.monotonic() >= until:
            return False
        time.sleep(0.05)


def stop_all(children, grace):
    """SIGTERM, then SIGKILL after `grace` seconds; always collects every child."""
    for c in children:
        c.signal(signal.SIGTERM)
    if wait_all(children, grace):
        return
    for c in children:
        c.signal(signal.SIGKILL)
    wait_all(children, 10)


def start_camsim(args, cameras, folder):
    ports = os.path.join(folder, "ports.txt")
    out = open(os.path.join(folder, "camsim.txt"), "w")
    # --lenient: FFmpeg and GStreamer send their own request forms.
    child = Child([args.camsim, "--cameras", str(cameras), "--clip", args.clip, "--no-audio", "--lenient",
                   "--motion-period", "0", "--alarm-period", "0", "--ports-file", ports,
                   "--drain", str(DRAIN_SECONDS), "--duration", str(args.seconds * 4 + 120)]
                  + (["--packetization", args.packetization] if args.packetization else []),
                  stdout=out, stderr=subprocess.STDOUT)
    until = time.monotonic() + 30
    while time.monotonic() < until:
        if child.poll():
            raise RuntimeError("camsim ended early; see " + out.name)
        if os.path.exists(ports):
            with open(ports) as f:
                rows = [line.split() for line in f if line.strip()]
            if len(rows) >= cameras:
                return child, [(int(r[1]), int(r[2])) for r in rows[:cameras]]
        time.sleep(0.05)
    stop_all([child], 5)
    raise RuntimeError("camsim did not write its ports within 30 s")


def stop_camsim(child, folder):
    """Stops camsim (it drains first) and returns its per-camera counters."""
    child.signal(signal.SIGTERM)
    if not wait_all([child], DRAIN_SECONDS + 20):
        stop_all([child], 5)
    sent = skipped = video_bytes = 0
    rows = 0
    with open(os.path.join(folder, "camsim.txt")) as f:
        text = f.read()
    table = text[text.find("camera  access-units"):]
    for line in table.splitlines()[1:]:
        fields = line.split()
        if len(fields) >= 7 and fields[0].isdigit():
            sent += int(fields[1])
            skipped += int(fields[5])
            video_bytes += int(fields[6])
            rows += 1
    return {"units_sent": sent, "units_skipped": skipped, "video_bytes": video_bytes, "camsim_rows": rows}


def url(rtsp_port):
    return "rtsp://%s:%s@127.0.0.1:%d%s" % (CREDENTIALS[0], CREDENTIALS[1], rtsp_port, URL_PATH)


def settings_file(ports):
    """The plug-in's settings file naming every camera, with a one-second connection pace."""
    lines = ['<?xml ?>', '<Halden Delta="0">',
             '    <Devices ID="4325376" SecondsPerConnect="1">']
    for number, (http, _) in enumerate(ports, start=1):
        lines.append('        <Device Number="%d" Enabled="1" ipAddress="127.0.0.1" Port="%d" '
                     'username="%s" password="%s" />' % (number, http, CREDENTIALS[0], CREDENTIALS[1]))
    lines += ['    </Devices>', '</Halden>', '']
    return "\n".join(lines)


def run_varnholt(args, ports, folder):
    out = os.path.join(folder, "host")
    os.makedirs(out, exist_ok=True)
    settings = os.path.join(folder, "settings-in.xml")
    with open(settings, "w") as f:
        f.write(settings_file(ports))
    console = open(os.path.join(folder, "host.txt"), "w")
    host = Child([args.host, "--settings", settings, "--output", out, "--discard", "--quiet",
                  "--duration", str(args.seconds + DRAIN_SECONDS + 60)],
                 stdout=console, stderr=subprocess.STDOUT)
    return [host], out


def run_ffmpeg(ports, folder):
    children = []
    for i, (_, rtsp) in enumerate(ports):
        err = open(os.path.join(folder, "ffmpeg-%d.txt" % i), "w")
        children.append(Child(["ffmpeg", "-nostdin", "-hide_banner", "-rtsp_transport", "tcp", "-i", url(rtsp),
                               "-c", "copy", "-f", "null", "-"], stdout=subprocess.DEVNULL, stderr=err))
    return children


def run_gstreamer(ports, folder):
    children = []
    for i, (_, rtsp) in enumerate(ports):
        out = open(os.path.join(folder, "gstreamer-%d.txt" % i), "w")
        children.append(Child(["gst-launch-1.0", "rtspsrc", "protocols=tcp", "location=" + url(rtsp), "!",
                               "rtph264depay", "!", "fakesink"], stdout=out, stderr=subprocess.STDOUT))
    return children


def run_gstreamer_single(ports, folder):
    pipeline = []
    for _, rtsp in ports:
        pipeline += ["rtspsrc", "protocols=tcp", "location=" + url(rtsp), "!", "rtph264depay", "!", "fakesink"]
    out = open(os.path.join(folder, "gstreamer-single.txt"), "w")
    return [Child(["gst-launch-1.0"] + pipeline, stdout=out, stderr=subprocess.STDOUT)]


def run_floor(args, ports, folder, paced):
    """The floor client; `paced`: with the plug-in's pacing (--select)."""
    import base64
    credentials = base64.b64encode(("%s:%s" % CREDENTIALS).encode()).decode()
    out = open(os.path.join(folder, "floor.txt"), "w")
    return [Child([args.floor, "--seconds", str(args.seconds + DRAIN_SECONDS + 60), "--credentials", credentials]
                  + (["--select"] if paced else []) + [str(rtsp) for _, rtsp in ports],
                  stdout=out, stderr=subprocess.STDOUT)]


FLOOR_BYTES = re.compile(r"floor_client: (\d+) of \d+ sessions, (\d+) bytes received")


def floor_figures(folder):
    with open(os.path.join(folder, "floor.txt"), errors="replace") as f:
        found = FLOOR_BYTES.search(f.read())
    return {"streaming_cameras": int(found.group(1)), "bytes_received": int(found.group(2))} if found else {}


def varnholt_figures(out):
    with open(os.path.join(out, "summary.json")) as f:
        cameras = json.load(f)
    with open(os.path.join(out, "log.txt"), errors="replace") as f:
        resets = sum(1 for line in f if " received sequence " in line)
    first = [c["first_frame_s"] for c in cameras]
    startup = max(first) if first and min(first) >= 0 else None
    return {
        "units_delivered": sum(c["frames"] for c in cameras),
        "bytes_delivered": sum(c["bytes"] for c in cameras),
        "streaming_cameras": sum(1 for v in first if v >= 0),
        "startup_seconds": startup,
        "resets": resets,
    }


FFMPEG_FRAME = re.compile(r"frame=\s*(\d+)")
FFMPEG_MISSED = re.compile(r"RTP: missed (\d+) packets")


def ffmpeg_figures(folder, cameras):
    delivered = 0
    resets = 0
    for i in range(cameras):
        with open(os.path.join(folder, "ffmpeg-%d.txt" % i), errors="replace") as f:
            text = f.read()
        frames = FFMPEG_FRAME.findall(text)
        delivered += int(frames[-1]) if frames else 0
        resets += len(FFMPEG_MISSED.findall(text))
    return {"units_delivered": delivered, "resets": resets}


def run_one(args, client, cameras):
    folder = os.path.join(args.out, "runs", "%s-%d" % (client, cameras))
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    camsim, ports = start_camsim(args, cameras, folder)
    children = []
    try:
        began = time.monotonic()
        if client == "varnholt":
            children, host_out = run_varnholt(args, ports, folder)
        elif client == "ffmpeg":
            children = run_ffmpeg(ports, folder)
        elif client in ("floor", "floor-select"):
            children = run_floor(args, ports, folder, paced=client == "floor-select")
        elif client == "gstreamer-single":
            children = run_gstreamer_single(ports, folder)
        else:
            children = run_gstreamer(ports, folder)
        wait_all(children, args.seconds)  # returns early only if every client ended by itself
        sender = stop_camsim(camsim, folder)
        # What camsim queued before it closed is in flight or in socket buffers;
        # the clients take it, then end (FFmpeg and GStreamer see the end of
        # the stream) or are told to.
        wait_all(children, 3)
        stop_all(children, 15)
        elapsed = time.monotonic() - began
    finally:
        stop_all(children + [camsim], 5)
    row = {
        "client": client,
        "cameras": cameras,
        "seconds": round(elapsed, 1),
        "processes": len(children),
        "cpu_seconds": round(sum(c.cpu or 0 for c in children), 3),
        "peak_rss_mb": round(sum(c.maxrss_kb or 0 for c in children) / 1024.0, 1),
        "units_sent": sender["units_sent"],
        "units_skipped_by_sender": sender["units_skipped"],
        "video_bytes_sent": sender["video_bytes"],
        "startup_seconds": None,
        "units_delivered": None,
        "resets": None,
    }
    if client == "varnholt":
        row.update(varnholt_figures(host_out))
        del row["bytes_delivered"]
    elif client == "ffmpeg":
        row.update(ffmpeg_figures(folder, cameras))
    elif client in ("floor", "floor-select"):
        row.update(floor_figures(folder))
    gb = sender["video_bytes"] / 1e9
    row["cpu_seconds_per_gb"] = round(row["cpu_seconds"] / gb, 3) if gb > 0 else None
    return row


def add_floor_ratios(rows):
    """Puts ours ÷ each floor of the same camera count on our rows (None
    where that floor has not run or has no figure): how far above the least
    work we are."""
    by = {(r["client"], r["cameras"]): r for r in rows}
    for r in rows:
        if r["client"] != "varnholt":
            continue
        for floor_client, field in FLOORS:
            floor = by.get((floor_client, r["cameras"]))
            ratio = None
            if floor and floor["cpu_seconds_per_gb"] and r["cpu_seconds_per_gb"]:
                ratio = round(r["cpu_seconds_per_gb"] / floor["cpu_seconds_per_gb"], 3)
            r[field] = ratio
    return rows


def table(rows):
    """A Markdown table, one line per camera count, the peers beside ours."""
    add_floor_ratios(rows)
    by = {(r["client"], r["cameras"]): r for r in rows}
    sizes = sorted({r["cameras"] for r in rows})

    def num(value, form="%.2f"):
        return "n/a" if value is None else form % value

    lines = ["| cameras | client | CPU s/GB | client ÷ ours | ours ÷ floor | ours ÷ select floor | startup s | "
             "units sent | units delivered | skipped by sender | resets | peak RSS MB | CPU s |",
             "|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"]
    for n in sizes:
        ours = by.get(("varnholt", n))
        for client in CLIENTS:
            r = by.get((client, n))
            if r is None:
                continue
            ratio = None
            if ours and ours["cpu_seconds_per_gb"] and r["cpu_seconds_per_gb"]:
                ratio = r["cpu_seconds_per_gb"] / ours["cpu_seconds_per_gb"]
            lines.append("| %d | %s | %s | %s | %s | %s | %s | %d | %s | %d | %s | %s | %s |" % (
                n, client, num(r["cpu_seconds_per_gb"]), num(ratio, "%.2fx"),
                num(r.get("ours_over_floor"), "%.2fx"), num(r.get("ours_over_select_floor"), "%.2fx"),
                num(r["startup_seconds"]),
                r["units_sent"], num(r["units_delivered"], "%d"), r["units_skipped_by_sender"],
                num(r["resets"], "%d"), num(r["peak_rss_mb"], "%.1f"), num(r["cpu_seconds"], "%.1f")))
    return "\n".join(lines) + "\n"


def plot(rows, path):
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
    except ImportError:
        log("no matplotlib: plot skipped (apt-get install python3-matplotlib)")
        return False
    fig, ax = plt.subplots(figsize=(7, 4.5), dpi=110)
    for client, marker in zip(CLIENTS, ("o", "v", "<", "s", "^", "D")):
        points = sorted((r["cameras"], r["cpu_seconds_per_gb"]) for r in rows
                        if r["client"] == client and r["cpu_seconds_per_gb"] is not None)
        if points:
            ax.plot([p[0] for p in points], [p[1] for p in points], marker=marker, label=client)
    ax.set_xscale("log", base=2)
    ax.set_yscale("log")
    sizes = sorted({r["cameras"] for r in rows})
    ax.set_xticks(sizes)
    ax.set_xticklabels([str(n) for n in sizes])
    ax.xaxis.set_minor_locator(matplotlib.ticker.NullLocator())
    ticks = [t for t in (0.5, 1, 2, 5, 10, 20, 50, 100, 200) if any(
        t / 2 <= r["cpu_seconds_per_gb"] <= t * 2 for r in rows if r["cpu_seconds_per_gb"])]
    ax.yaxis.set_minor_locator(matplotlib.ticker.NullLocator())
    ax.set_yticks(ticks)
    ax.set_yticklabels([("%g" % t) for t in ticks])
    ax.set_xlabel("cameras (720p H.264, about 2 Mbit/s each, RTSP over TCP on loopback)")
    ax.set_ylabel("client CPU seconds per GB of video")
    ax.set_title("CPU per GB against the number of cameras (lower is better)")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(path)
    return True


def machine():
    info = {"cores": os.cpu_count()}
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    info["cpu"] = line.split(":", 1)[1].strip()
                    break
        with open("/proc/meminfo") as f:
            info["memory_gb"] = round(int(f.readline().split()[1]) / 1024 / 1024, 1)
        info["kernel"] = os.uname().release
    except OSError:
        pass
    for tool, argv in (("ffmpeg", ["ffmpeg", "-version"]), ("gstreamer", ["gst-launch-1.0", "--version"])):
        try:
            text = subprocess.run(argv, capture_output=True, text=True, timeout=10).stdout
            info[tool] = text.splitlines()[0].split(" Copyright")[0] if tool == "ffmpeg" else text.splitlines()[1]
        except (OSError, IndexError, subprocess.TimeoutExpired):
            info[tool] = None
    return info


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", help="build folder with camsim and varnholt-host")
    parser.add_argument("--clip")
    parser.add_argument("--packetization", help="camsim's --packetization: fu-a, single-nal, stap-a, "
                        "comma-separated, given to the cameras in turn (default fu-a)")
    parser.add_argument("--out", default="bench-out")
    parser.add_argument("--cameras", default="1,16,64,256", help="comma-separated camera counts")
    parser.add_argument("--clients", default=",".join(CLIENTS))
    parser.add_argument("--seconds", type=float, default=30, help="streaming time per run")
    parser.add_argument("--report-only", action="store_true",
                        help="run nothing: remake the table and the plot from OUT/results.json")
    args = parser.parse_args()
    if args.report_only:
        with open(os.path.join(args.out, "results.json")) as f:
            rows = json.load(f)
        report(rows, args.out)
        return
    if not args.build or not args.clip:
        parser.error("--build and --clip are needed")
    args.camsim = os.path.join(args.build, "camsim")
    args.host = os.path.join(args.build, "varnholt-host")
    args.floor = os.path.join(args.build, "bench", "floor_client")
    sizes = [int(n) for n in args.cameras.split(",")]
    clients = [c for c in args.clients.split(",") if c]
    for c in clients:
        if c not in CLIENTS:
            parser.error("unknown client " + c)
    missing = [t for t, ok in (("ffmpeg", shutil.which("ffmpeg")), ("gst-launch-1.0", shutil.which("gst-launch-1.0")))
               if not ok and (t.startswith("ffmpeg") and "ffmpeg" in clients or
                              t.startswith("gst") and any(c.startswith("gstreamer") for c in clients))]
    if missing:
        sys.exit("fleet_bench: missing " + ", ".join(missing))
    os.makedirs(args.out, exist_ok=True)

    rows = []
    for n in sizes:
        for client in clients:
            log("bench: %d camera(s), %s, %.0f s" % (n, client, args.seconds))
            row = run_one(args, client, n)
            log("  cpu %.1f s, %.2f s/GB, units %d sent / %s delivered, skipped %d, resets %s, startup %s, rss %.0f MB"
                % (row["cpu_seconds"], row["cpu_seconds_per_gb"] or 0, row["units_sent"], row["units_delivered"],
                   row["units_skipped_by_sender"], row["resets"], row["startup_seconds"], row["peak_rss_mb"]))
            rows.append(row)
            with open(os.path.join(args.out, "results.json"), "w") as f:
                json.dump(add_floor_ratios(rows), f, indent=1)
    with open(os.path.join(args.out, "machine.json"), "w") as f:
        json.dump(machine(), f, indent=1)
    report(rows, args.out)


def report(rows, out):
    text = table(rows)
    with open(os.path.join(out, "table.md"), "w", encoding="utf-8") as f:
        f.write(text)
    log("\n" + text)
    if plot(rows, os.path.join(out, "cpu-per-gb.png")):
        log("plot: " + os.path.join(out, "cpu-per-gb.png"))


if __name__ == "__main__":
    main()
