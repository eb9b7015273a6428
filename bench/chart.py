#!/usr/bin/python3
"""Draws the side-by-side results the benchmarks wrote as one small chart.

    bench/chart.py [RESULTS_CSV (bench-results.csv)] [PNG (bench/chart.png)]

Each bar is the library's median over the rounds relative to the peer measured beside it in the
same run (libcurl, nginx, Beast, plain sockets), so 1.0 means as good as the peer and more is
better: rates are divided by the peer's, costs (CPU time per request, memory per connection) are
the peer's divided by the library's. The whisker spans the ratios of the single rounds. Latency
and allocation figures stay in the CSV only. It also prints the bars as a Markdown table.
Needs Debian's python3-matplotlib (scripts/deps.sh bench).
"""
import csv
import statistics
import sys
from collections import defaultdict

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

LIBRARY = "vesknet"
COSTS = {"cpu_us/req": "CPU per request", "KiB/conn": "memory per idle connection"}


def read(path):
    # (bench, case, metric) -> side -> round -> value; a later row of the same round wins.
    table = defaultdict(lambda: defaultdict(dict))
    with open(path, newline="") as f:
        for row in csv.DictReader(f):
            table[(row["bench"], row["case"], row["metric"])][row["side"]][row["round"]] = float(row["value"])
    return table


def bars(table):
    out = []
    for (bench, case, metric), sides in table.items():
        if not (metric.endswith("/s") or metric in COSTS) or LIBRARY not in sides:
            continue
        ours = sides[LIBRARY]
        for peer, theirs in sides.items():
            if peer == LIBRARY:
                continue
            rounds = [r for r in ours if r in theirs and ours[r] > 0 and theirs[r] > 0]
            if not rounds:
                continue
            if metric in COSTS:
                ratios = [theirs[r] / ours[r] for r in rounds]
                median = statistics.median(theirs[r] for r in rounds) / statistics.median(ours[r] for r in rounds)
                what = COSTS[metric]
            else:
                ratios = [ours[r] / theirs[r] for r in rounds]
                median = statistics.median(ours[r] for r in rounds) / statistics.median(theirs[r] for r in rounds)
                what = metric
            out.append((f"{bench}: {case}, {what} (vs {peer})", median, min(ratios), max(ratios), len(rounds)))
    return out


def main():
    source = sys.argv[1] if len(sys.argv) > 1 else "bench-results.csv"
    target = sys.argv[2] if len(sys.argv) > 2 else "bench/chart.png"
    rows = bars(read(source))
    if not rows:
        sys.exit(f"{source}: no case with both the library and a peer")
    print("| case | library / peer | rounds (range) |\n|---|---|---|")
    for label, median, low, high, n in rows:
        print(f"| {label} | {median:.2f} | {n} ({low:.2f} to {high:.2f}) |")

    labels = [r[0] for r in rows]
    medians = [r[1] for r in rows]
    errors = [[m - r[2] for m, r in zip(medians, rows)], [r[3] - m for m, r in zip(medians, rows)]]
    fig, ax = plt.subplots(figsize=(8, 0.32 * len(rows) + 1.2))
    y = range(len(rows))
    colours = ["#3b7dd8" if m >= 1 else "#d8843b" for m in medians]
    ax.barh(y, medians, xerr=errors, color=colours, error_kw={"elinewidth": 0.8, "capsize": 2})
    ax.axvline(1.0, color="black", linewidth=0.8)
    ax.set_yticks(list(y))
    ax.set_yticklabels(labels, fontsize=7)
    ax.invert_yaxis()
    ax.set_xlabel("library relative to the peer beside it (1.0 = equal, more is better)", fontsize=8)
    ax.tick_params(axis="x", labelsize=7)
    ax.set_title("VeskNet benchmarks, median over rounds", fontsize=9)
    fig.tight_layout()
    fig.savefig(target, dpi=110)
    print(f"\nchart written to {target}")


if __name__ == "__main__":
    main()
