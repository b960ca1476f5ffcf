#!/usr/bin/env python3
"""Turns the medians of one hostprep_bench run (its JSON output) into the figures and ratios
against their floors, and says whether each target holds. Exits 1 when any target misses."""

import json
import re
import sys

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
# A per-item cost counts as flat while it grows by no more than this between the list lengths
# compared: room for the noise of a shared machine, far below any quadratic step (100x here).
FLAT = 1.25


def medians(path):
    with open(path) as source:
        data = json.load(source)
    found = {}
    for entry in data["benchmarks"]:
        if entry.get("aggregate_name") != "median":
            continue
        if entry.get("error_occurred"):
            sys.exit(f"bench: {entry['run_name']} failed: {entry.get('error_message')}")
        name = "/".join(part for part in entry["run_name"].split("/")
                        if not re.fullmatch(r"(iterations|repeats):\d+|manual_time|real_time", part))
        # Whole programs: wall time from start to exit. In-process work is single-threaded, so
        # its CPU time is its time without the preemption that other work on the machine causes.
        clock = "real_time" if "manual_time" in entry["run_name"] else "cpu_time"
        entry["seconds"] = entry[clock] * UNIT_SECONDS[entry["time_unit"]]
        found[name] = entry
    return data["context"], found


def main():
    context, m = medians(sys.argv[1])
    rows = []

    def seconds(name):
        if name not in m:
            sys.exit(f"bench: no median for {name} (filtered out?)")
        return m[name]["seconds"]

    def check(figure, value, floor, shown, target, holds):
        rows.append((figure, value, floor, shown, target, holds))

    def ms(s):
        return f"{s * 1e3:.2f} ms"

    def counter(name, key):
        seconds(name)
        return m[name][key]

    # 1. Spawn overhead: medians of paired runs.
    for n in (1000, 10000):
        name = f"spawn/{n}"
        ratio = counter(name, "ratio")
        check(f"1. spawn, N={n}", ms(counter(name, "hostprep_ms") / 1e3),
              ms(counter(name, "floor_ms") / 1e3), f"{ratio:.3f}x", "<= 1.10x", ratio <= 1.10)
    # The preview of a finished host: 1,000 `rpm -q` look-ups and 100 `systemctl is-enabled`
    # queries, against the same questions asked bare.
    name = "check/1000_packages_100_units"
    ratio = counter(name, "ratio")
    check("1. --check --all, 1,000 pkgs + 100 units", ms(counter(name, "hostprep_ms") / 1e3),
          ms(counter(name, "floor_ms") / 1e3) + " (same queries, bare)", f"{ratio:.3f}x",
          "<= 1.25x", ratio <= 1.25)

    # A repair of the same host, finished and not drifted: the same questions, nothing repaired.
    name = "repair/1000_packages_100_units"
    ratio = counter(name, "ratio")
    check("1. --repair, 1,000 pkgs + 100 units", ms(counter(name, "hostprep_ms") / 1e3),
          ms(counter(name, "floor_ms") / 1e3) + " (same queries, bare)", f"{ratio:.3f}x",
          "<= 1.10x", ratio <= 1.10)

    # 2. Configuration size.
    hp, fl = seconds("decode/hostprep/100000"), seconds("decode/libyaml/100000")
    check("2. decode 100,000 items", ms(hp), ms(fl), f"{hp / fl:.2f}x", "<= 2.0x", hp / fl <= 2.0)
    big, empty = m["memory/hostprep/100000"], m["memory/hostprep/empty"]
    extra = (big["peak_rss_kib"] - empty["peak_rss_kib"]) * 1024
    size = big["file_bytes"]
    check("2. peak memory for the file", f"+{extra / 2**20:.1f} MiB",
          f"file {size / 2**20:.1f} MiB", f"{extra / size:.2f}x", "<= 8x", extra / size <= 8)

    # 3. Start-up, against programs linked with the same shared libraries.
    name = "startup/help"
    ratio = counter(name, "ratio")
    check("3. -h time", ms(counter(name, "hostprep_ms") / 1e3),
          ms(counter(name, "floor_ms") / 1e3) + " (linked no-op)", f"{ratio:.2f}x", "<= 1.5x",
          ratio <= 1.5)
    rss, floor_rss = counter(name, "peak_rss_kib"), counter(name, "floor_peak_rss_kib")
    check("3. -h peak memory", f"{rss / 1024:.2f} MiB", f"{floor_rss / 1024:.2f} MiB (linked no-op)",
          f"{rss / floor_rss:.2f}x", "<= 1.5x", rss / floor_rss <= 1.5)
    name = "startup/empty_run"
    excess = counter(name, "excess_ms")
    check("3. empty --all run", ms(counter(name, "hostprep_ms") / 1e3),
          ms(counter(name, "floor_ms") / 1e3) + " (libcurl GET + spawn)", f"+{excess:.2f} ms",
          "<= +10 ms", excess <= 10)
    check("3. (info) libcurl load", f"+{counter('startup/libcurl_load', 'excess_ms'):.2f} ms",
          "static no-op", "", "info", None)

    # The whole run on a large file, wall and CPU time, against a bare parse of the same file.
    for n, label in ((100000, "100,000"), (10000, "10,000")):
        name = f"wholerun/{n}"
        ratio, cpu_ratio = counter(name, "ratio"), counter(name, "cpu_ratio")
        target = n == 100000
        check(f"3. whole --update run, {label} items", ms(counter(name, "hostprep_ms") / 1e3),
              ms(counter(name, "floor_ms") / 1e3) + " (parse, same libs)", f"{ratio:.2f}x",
              "<= 2x" if target else "info", ratio <= 2 if target else None)
        check(f"3. ... its CPU time", ms(counter(name, "hostprep_cpu_ms") / 1e3),
              ms(counter(name, "floor_cpu_ms") / 1e3) + " (parse, same libs)",
              f"{cpu_ratio:.2f}x", "<= 2x" if target else "info",
              cpu_ratio <= 2 if target else None)
    name = "wholerun/libyaml_only/100000"
    check("3. (info) whole run, 100,000 items", ms(counter(name, "hostprep_ms") / 1e3),
          ms(counter(name, "floor_ms") / 1e3) + " (parse, libyaml only)",
          f"{counter(name, 'ratio'):.2f}x", "info", None)
    check("3. (info) ... its CPU time", ms(counter(name, "hostprep_cpu_ms") / 1e3),
          ms(counter(name, "floor_cpu_ms") / 1e3) + " (parse, libyaml only)",
          f"{counter(name, 'cpu_ratio'):.2f}x", "info", None)

    # The ledger: the same whole run with a status file whose ledger is as large as the file.
    name = "ledger/wholerun/100000"
    ratio, cpu_ratio = counter(name, "ratio"), counter(name, "cpu_ratio")
    check("3. whole --update run, 100,000 items, ledger as large", ms(counter(name, "hostprep_ms") / 1e3),
          ms(counter(name, "floor_ms") / 1e3) + " (status file without ledger)", f"{ratio:.2f}x",
          "<= 2x", ratio <= 2)
    check("3. ... its CPU time", ms(counter(name, "hostprep_cpu_ms") / 1e3),
          ms(counter(name, "floor_cpu_ms") / 1e3) + " (status file without ledger)",
          f"{cpu_ratio:.2f}x", "<= 2x", cpu_ratio <= 2)

    # The report of --json: the same run with it against without it.
    for name, label in (("json/wholerun/100000", "--json, whole --update run, 100,000 items"),
                        ("json/check/1000_packages_100_units",
                         "--json, --check --all, 1,000 pkgs + 100 units")):
        ratio = counter(name, "ratio")
        check(f"3. {label}", ms(counter(name, "hostprep_ms") / 1e3),
              ms(counter(name, "floor_ms") / 1e3) + " (without --json)", f"{ratio:.3f}x",
              "<= 1.10x", ratio <= 1.10)

    # 4. Scaling: per-item cost from N=100 to N=10,000. Whole runs carry a fixed start-up, so
    # their per-item cost is the slope between list lengths; in-process ones are timed alone.
    t = {n: counter(f"spawn/{n}", "hostprep_ms") / 1e3 for n in (100, 1000, 10000)}
    low, high = (t[1000] - t[100]) / 900, (t[10000] - t[1000]) / 9000
    check("4. spawn cost per unit", f"{high * 1e6:.0f} us (1k-10k)", f"{low * 1e6:.0f} us (100-1k)",
          f"{high / low:.2f}x", f"<= {FLAT}x", high / low <= FLAT)
    low, high = seconds("decode/hostprep/100") / 100, seconds("decode/hostprep/10000") / 10000
    check("4. decode cost per item", f"{high * 1e9:.0f} ns (N=10k)", f"{low * 1e9:.0f} ns (N=100)",
          f"{high / low:.2f}x", f"<= {FLAT}x", high / low <= FLAT)
    # The conflict check's tables outgrow the caches between these lengths, so some growth is
    # physical; a pairwise walk would grow its per-item cost 100-fold.
    low, high = seconds("conflicts/100") / 100, seconds("conflicts/10000") / 10000
    check("4. conflict check cost per item", f"{high * 1e9:.0f} ns (N=10k)",
          f"{low * 1e9:.0f} ns (N=100)", f"{high / low:.2f}x", "< 10x (pairwise: 100x)",
          high / low < 10)
    conflicts, units = seconds("conflicts/10000"), t[10000]
    check("4. conflict check 10k x 10k", ms(conflicts), ms(units) + " (10k-unit run)",
          f"{conflicts / units * 100:.2f}%", "not dominant (< 5%)", conflicts / units < 0.05)

    print()
    print(f"machine: {context.get('num_cpus')} CPUs at {context.get('mhz_per_cpu')} MHz, "
          f"load average {', '.join(f'{x:.2f}' for x in context.get('load_avg', []))}")
    header = ("figure", "hostprep", "floor", "ratio", "target", "")
    widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(5)]
    verdict = {True: "holds", False: "MISSES", None: ""}
    for row in [header] + [r[:5] + (verdict[r[5]],) for r in rows]:
        print("  ".join(str(c).ljust(w) for c, w in zip(row, widths + [0])).rstrip())
    targets = [r for r in rows if r[5] is not None]
    missed = [r[0] for r in targets if not r[5]]
    print(f"\n{len(targets) - len(missed)} of {len(targets)} targets hold" +
          (f"; missed: {', '.join(missed)}" if missed else ""))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
