#!/usr/bin/env python3
"""Times whole processes side by side, alternating: round after round, each
command runs once (the order turns around every round, so neither side always
follows the other into a warm or cold cache), and the report gives the median
wall time, the median CPU time (user + system, the process and everything it
waited for), the largest peak resident size, and the ratios of the medians
against the first command.

  alternate.py [--runs N] [--warmup W] [--prepare CMD] NAME=CMD NAME=CMD ...

CMD is run by /bin/sh; a command of one program is exec'd, so the peak
resident size is that program's. --prepare runs (untimed) before every timed
run, e.g. to remove the previous output. The machine's load average is
printed before and after, as a note on how far the figures can be trusted.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time


def run_once(cmd, rss_file):
    # The peak resident size comes from /usr/bin/time: a child forked from
    # this interpreter would carry the interpreter's own peak in its figure.
    script = cmd if any(c in cmd for c in "&;|") else "exec " + cmd
    start = time.perf_counter()
    proc = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", rss_file, "/bin/sh", "-c", script],
                            stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - start
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"command failed ({code}): {cmd}")
    with open(rss_file) as f:
        rss = int(f.read().split()[-1])
    return wall, usage.ru_utime + usage.ru_stime, rss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--warmup", type=int, default=1)
    ap.add_argument("--prepare", default="")
    ap.add_argument("commands", nargs="+", metavar="NAME=CMD")
    a = ap.parse_args()
    rss_file = os.path.join(tempfile.mkdtemp(prefix="PELalt."), "rss")
    cmds = []
    for item in a.commands:
        name, sep, cmd = item.partition("=")
        if not sep:
            sys.exit(f"expected NAME=CMD, got {item!r}")
        cmds.append((name, cmd))

    def prepare():
        if a.prepare:
            subprocess.run(["/bin/sh", "-c", a.prepare], check=True)

    print("load average before: %.2f %.2f %.2f" % os.getloadavg())
    for _ in range(a.warmup):
        for _, cmd in cmds:
            prepare()
            run_once(cmd, rss_file)
    results = {name: [] for name, _ in cmds}
    for r in range(a.runs):
        order = cmds if r % 2 == 0 else list(reversed(cmds))
        for name, cmd in order:
            prepare()
            results[name].append(run_once(cmd, rss_file))
    print("load average after:  %.2f %.2f %.2f" % os.getloadavg())

    width = max(len(n) for n, _ in cmds)
    print(f"{'':{width}}  {'median wall':>12} {'min wall':>9} {'median cpu':>11} {'peak rss':>10}"
          f"   ({a.runs} alternating runs)")
    med = {}
    for name, _ in cmds:
        walls = [w for w, _, _ in results[name]]
        cpus = [c for _, c, _ in results[name]]
        rss = max(m for _, _, m in results[name])
        med[name] = (statistics.median(walls), statistics.median(cpus))
        print(f"{name:{width}}  {med[name][0] * 1e3:10.1f}ms {min(walls) * 1e3:7.1f}ms "
              f"{med[name][1] * 1e3:9.1f}ms {rss / 1024:6.1f} MiB")
    os.remove(rss_file)
    os.rmdir(os.path.dirname(rss_file))
    first = cmds[0][0]
    for name, _ in cmds[1:]:
        print(f"ratio {name} / {first}: wall {med[name][0] / med[first][0]:.2f}x, "
              f"cpu {med[name][1] / max(med[first][1], 1e-9):.2f}x")


if __name__ == "__main__":
    main()
