#!/usr/bin/env python3
"""Soak: simulated cameras streaming through the plug-in for a bounded time.

Starts camsim with CAMERAS cameras on 127.0.0.1 and varnholt-host (--discard)
with one device per camera, samples the host's resident memory while it runs,
stops the host after SECONDS and camsim after it, then checks:

  - the host exited cleanly (and, in a sanitizer build, with no
    LeakSanitizer or AddressSanitizer report);
  - no reset and no trouble line without an injected fault: every camera had
    one RTSP session, the host saw no lost channel, the log has no line at
    level 50 or above;
  - every access unit camsim sent arrived: per camera, sent minus received is
    between 0 and --in-flight (units camsim wrote that the host had not read
    when it closed; camsim starts every stream at a key frame, so nothing is
    dropped before the first one), and camsim skipped no frame;
  - resident memory stays flat after the warm-up: no sample after it exceeds
    the first sample after it by more than --rss-tolerance (skipped with
    --no-rss-check, for sanitizer builds whose quarantine grows by design).

Prints a summary and writes OUT/soak.json. Exit status 0 when every check
passed. Usage: tools/soak.py SECONDS [--cameras 64] [--build build] [--out soak-out]
"""
import argparse
import json
import os
import signal
import subprocess
import sys
import time


def rss_kib(pid):
    try:
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        return None
    return None


def parse_camsim_counters(text):
    """camsim's closing table: a header line naming the columns, one row per camera."""
    counters = {}
    columns = None
    for line in text.splitlines():
        fields = line.split()
        if fields[:2] == ["camera", "access-units"]:
            columns = [name.replace("-", "_") for name in fields[1:]]
            continue
        if columns and len(fields) == len(columns) + 1 and fields[0].isdigit():
            counters[int(fields[0])] = dict(zip(columns, map(int, fields[1:])))
    return counters


def parse_summary(path):
    rows = {}
    with open(path) as summary:
        header = summary.readline().rstrip("\n").split("\t")
        for line in summary:
            values = line.rstrip("\n").split("\t")
            row = dict(zip(header, values))
            rows[int(row["camera"])] = row
    return rows


def trouble_lines(path):
    """Log lines at level 50 or above: "<seconds> [<level>] <text>"."""
    found = []
    with open(path, errors="replace") as log:
        for line in log:
            parts = line.split(" ", 2)
            if len(parts) >= 2 and parts[1].startswith("[") and parts[1].endswith("]"):
                try:
                    level = int(parts[1][1:-1])
                except ValueError:
                    continue
                # The Read thread's own exit notice is not trouble.
                if level >= 50 and parts[2].strip() != "Plug-in Read thread exiting.":
                    found.append(line.rstrip("\n"))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("seconds", type=float)
    parser.add_argument("--cameras", type=int, default=64)
    parser.add_argument("--build", default="build")
    parser.add_argument("--out", default="soak-out")
    parser.add_argument("--warmup", type=float, default=None, help="seconds before memory must stay flat "
                        "(default: a third of the run, at most 60)")
    parser.add_argument("--rss-tolerance", type=float, default=0.05)
    parser.add_argument("--no-rss-check", action="store_true")
    parser.add_argument("--in-flight", type=int, default=3, help="units per camera that may be in flight at stop")
    parser.add_argument("--sample-every", type=float, default=2.0)
    parser.add_argument("--packetization", help="camsim's --packetization: fu-a, single-nal, stap-a, "
                        "comma-separated, given to the cameras in turn (default fu-a)")
    parser.add_argument("--clip", help="camsim's --clip (testdata/clip-320x240-25fps-4slices.h264: four slices "
                        "per picture)")
    args = parser.parse_args()
    warmup = args.warmup if args.warmup is not None else min(60.0, args.seconds / 3)

    out = args.out
    os.makedirs(out, exist_ok=True)
    for name in os.listdir(out):
        path = os.path.join(out, name)
        if os.path.isfile(path):
            os.remove(path)
    ports_file = os.path.join(out, "ports.txt")
    camsim_log = open(os.path.join(out, "camsim.txt"), "w")
    camsim_command = [os.path.join(args.build, "camsim"), "--cameras", str(args.cameras),
                      "--ports-file", ports_file, "--duration", str(int(args.seconds) + 120)]
    if args.packetization:
        camsim_command += ["--packetization", args.packetization]
    if args.clip:
        camsim_command += ["--clip", args.clip]
    camsim = subprocess.Popen(camsim_command,
                              stdout=camsim_log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
    failures = []
    try:
        deadline = time.monotonic() + 30
        ports = []
        while time.monotonic() < deadline:
            if os.path.exists(ports_file):
                ports = [line.split() for line in open(ports_file) if line.strip()]
                if len(ports) >= args.cameras:
                    break
            time.sleep(0.1)
        if len(ports) < args.cameras:
            print("soak: camsim did not start (see %s/camsim.txt)" % out, file=sys.stderr)
            return 1

        command = [os.path.join(args.build, "varnholt-host"), "--output", out, "--duration", str(args.seconds),
                   "--seconds-per-connect", "1", "--discard", "--quiet"]
        # camsim numbers its cameras from 1, as the host does.
        for number, http, _ in ports:
            command += ["--camera", "%d=ADMIN:5813@127.0.0.1:%s" % (int(number), http)]
        host_err = open(os.path.join(out, "host-stderr.txt"), "w")
        host_out = open(os.path.join(out, "host-stdout.txt"), "w")
        started = time.monotonic()
        host = subprocess.Popen(command, stdout=host_out, stderr=host_err, stdin=subprocess.DEVNULL)
        samples = []
        limit = started + args.seconds + 120
        while host.poll() is None:
            # The first sample after one interval: the host has loaded the plug-in by then.
            time.sleep(args.sample_every)
            if time.monotonic() > limit:
                host.kill()
                failures.append("varnholt-host did not stop within %d s of its duration" % 120)
                break
            value = rss_kib(host.pid)
            if value is not None:
                samples.append((round(time.monotonic() - started, 1), value))
        host_status = host.wait()
        elapsed = time.monotonic() - started
    finally:
        camsim.send_signal(signal.SIGTERM)
        try:
            camsim.wait(timeout=30)
        except subprocess.TimeoutExpired:
            camsim.kill()
            camsim.wait()
        camsim_log.close()

    with open(os.path.join(out, "rss.tsv"), "w") as rss:
        rss.write("seconds\trss_kib\n")
        for at, value in samples:
            rss.write("%.1f\t%d\n" % (at, value))

    if host_status != 0:
        failures.append("varnholt-host exited with status %d" % host_status)
    stderr_text = open(os.path.join(out, "host-stderr.txt"), errors="replace").read()
    leak_reports = stderr_text.count("ERROR: LeakSanitizer")
    asan_reports = stderr_text.count("ERROR: AddressSanitizer") + stderr_text.count("runtime error:")
    if leak_reports:
        failures.append("%d LeakSanitizer report(s) in host-stderr.txt" % leak_reports)
    if asan_reports:
        failures.append("%d sanitizer error(s) in host-stderr.txt" % asan_reports)

    counters = parse_camsim_counters(open(os.path.join(out, "camsim.txt")).read())
    summary = parse_summary(os.path.join(out, "summary.tsv"))
    trouble = trouble_lines(os.path.join(out, "log.txt"))
    if trouble:
        failures.append("%d log line(s) at level 50 or above, first: %s" % (len(trouble), trouble[0]))

    sent = received = 0
    worst_in_flight = 0
    for number in range(1, args.cameras + 1):
        c = counters.get(number)
        row = summary.get(number)
        if c is None or row is None:
            failures.append("camera %d: no figures (camsim %s, host %s)" % (number, c is not None, row is not None))
            continue
        frames = int(row["frames"])
        sent += c["access_units"]
        received += frames
        in_flight = c["access_units"] - frames
        worst_in_flight = max(worst_in_flight, in_flight)
        if in_flight < 0 or in_flight > args.in_flight:
            failures.append("camera %d: camsim sent %d access units, the host received %d"
                            % (number, c["access_units"], frames))
        if c["rtsp_sessions"] != 1:
            failures.append("camera %d: %d RTSP sessions (a reset)" % (number, c["rtsp_sessions"]))
        if c["skipped_frames"] != 0:
            failures.append("camera %d: camsim skipped %d frames" % (number, c["skipped_frames"]))
        if int(row.get("losses", "0")) != 0:
            failures.append("camera %d: %s lost channel report(s)" % (number, row["losses"]))

    after = [value for at, value in samples if at >= warmup]
    rss_start = after[0] if after else None
    rss_end = samples[-1][1] if samples else None
    rss_peak = max(after) if after else None
    if not after:
        failures.append("no memory sample after the warm-up")
    elif not args.no_rss_check and rss_peak > rss_start * (1 + args.rss_tolerance):
        failures.append("resident memory grew from %d KiB to %d KiB after the warm-up" % (rss_start, rss_peak))

    result = {
        "seconds": round(elapsed, 1), "cameras": args.cameras, "build": args.build,
        "access_units_sent": sent, "frames_received": received, "worst_in_flight_per_camera": worst_in_flight,
        "rtsp_sessions": sum(c["rtsp_sessions"] for c in counters.values()),
        "trouble_lines": len(trouble), "leak_reports": leak_reports,
        "rss_first_kib": samples[0][1] if samples else None, "warmup_seconds": warmup,
        "rss_after_warmup_kib": rss_start, "rss_peak_after_warmup_kib": rss_peak, "rss_end_kib": rss_end,
        "rss_checked": not args.no_rss_check, "failures": failures,
    }
    with open(os.path.join(out, "soak.json"), "w") as report:
        json.dump(result, report, indent=2)
    print("soak: %d cameras for %.0f s (%s): %d access units sent, %d frames received (at most %d in flight "
          "per camera at stop)" % (args.cameras, elapsed, args.build, sent, received, worst_in_flight))
    print("soak: resident memory %s KiB at start, %s KiB after %.0f s warm-up, peak %s KiB, %s KiB at end%s"
          % (result["rss_first_kib"], rss_start, warmup, rss_peak, rss_end,
             "" if not args.no_rss_check else " (not checked)"))
    print("soak: %d RTSP sessions, %d trouble lines, %d LeakSanitizer reports"
          % (result["rtsp_sessions"], len(trouble), leak_reports))
    for failure in failures:
        print("soak: FAILED: " + failure, file=sys.stderr)
    print("soak: %d passed, %d failed" % (1 if not failures else 0, 1 if failures else 0))
    return 0 if not failures else 1


if __name__ == "__main__":
    sys.exit(main())
