#!/usr/bin/env python3
"""Puts the figures of one benchmark run side by side and prints one Markdown table.

Usage: report.py [--only installations|capture|alarms] RUN_DIR
RUN_DIR holds ours.json (Google Benchmark), ours-peak.jsonl (varnex_bench_peak, one line per
mail), reference.json (reference/pipeline.py timed), reference-pg.json (pipeline.py alarms-pg),
idle.json (the 60 s headless run of both) and installations.json (one and three installations on
one PostgreSQL). The "x ref"
column says how many times better our figure is: our rate over the reference's, or the
reference's time or memory over ours; for the installations, one installation is the reference.
With --only installations, only that row; with --only capture, the rows of scripts/bench capture;
with --only alarms, the alarm storing and processing tick rows.
"""

import json
import os
import platform
import re
import sys

UNIT_SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
MB = 1024 * 1024


def load_ours(run_dir):
    with open(os.path.join(run_dir, "ours.json"), encoding="utf-8") as file:
        benchmarks = json.load(file)["benchmarks"]
    figures = {}
    for entry in benchmarks:
        match = re.match(r"BM_(\w+)/(\w+)", entry["name"])
        if not match:
            continue
        kind, label = match.groups()
        key = {"Capture": "capture", "AlarmStoring": "alarms", "AlarmStoringPg": "alarms_pg",
               "ProcessingTick": "tick", "ProcessingTickPg": "tick_pg", "IdleTick": "idle_tick",
               "FirstScreen": "first_screen", "AlarmScreen": "alarm_screen", "WholeCount": "whole_count",
               "Retr": "retr", "RetrTls": "retr_tls"}[kind] + "/" + label
        if entry.get("error_occurred"):
            figures[key] = {"error": entry.get("error_message", "failed")}
            continue
        figures[key] = {"seconds_per_call": entry["real_time"] * UNIT_SECONDS[entry["time_unit"]],
                        "calls": entry["iterations"], **{name: entry[name] for name in
                                                         ("message_bytes", "stored_share", "ticks_per_mail",
                                                          "ms_per_mail") if name in entry}}
    peak = os.path.join(run_dir, "ours-peak.jsonl")
    if os.path.exists(peak):  # not made by scripts/bench capture
        with open(peak, encoding="utf-8") as file:
            for line, label in zip(file, ("2KB", "100KB", "5MB", "20MB")):
                figures["peak/" + label] = json.loads(line)
    return figures


def load(run_dir, name):
    path = os.path.join(run_dir, name)
    if not os.path.exists(path):
        return {}
    with open(path, encoding="utf-8") as file:
        return json.load(file)


def machine():
    with open("/proc/cpuinfo", encoding="utf-8") as cpuinfo:
        model = re.search(r"^model name\s*:\s*(.*)$", cpuinfo.read(), re.M)
    with open("/proc/meminfo", encoding="utf-8") as meminfo:
        total_kb = int(re.search(r"^MemTotal:\s+(\d+)", meminfo.read(), re.M).group(1))
    return "%d CPUs (nproc), %s, %.1f GiB memory, Linux %s" % (
        os.cpu_count(), model.group(1).strip() if model else "unknown CPU", total_kb / MB, platform.release())


class Table:
    def __init__(self):
        self.rows = []
        self.all_met = True

    def add(self, case, ours, reference, better, goal, met):
        self.rows.append((case, ours, reference, better, goal, {True: "yes", False: "**no**", None: "-"}[met]))
        if met is False:
            self.all_met = False

    def markdown(self):
        header = ("Case", "Ours", "Reference", "x ref", "Goal", "Met")
        lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
        lines += ["| " + " | ".join(row) + " |" for row in self.rows]
        return "\n".join(lines)


def rate(figure, per_call=1.0):
    return per_call / figure["seconds_per_call"]


def fmt_rate(value, unit):
    if value >= 100:
        return "{:,.0f} {}".format(value, unit)
    return "{:.1f} {}".format(value, unit)


def fmt_time(seconds):
    if seconds < 1e-3:
        return "%.1f µs" % (seconds * 1e6)
    return "%.2f ms" % (seconds * 1e3)


def fmt_memory(kilobytes):
    return "%d KB" % kilobytes if kilobytes < 10 * 1024 else "%.1f MB" % (kilobytes / 1024)


def times(value):
    return "%.2f" % value if value < 1 else "%.1f" % value


def add_installations(table, run_dir):
    runs = load(run_dir, "installations.json")
    one, three = runs.get("1"), runs.get("3")
    case = "3 instances, 3 mailboxes, one PostgreSQL: time to empty them (s)"
    goal = "< 1.5x one instance"
    if not one or not three:
        table.add(case, "not run", "not run", "-", goal, False)
        return
    doubled = three["mails_doubled"] + three["alarms_doubled"] + one["mails_doubled"] + one["alarms_doubled"]
    ratio = three["seconds"] / one["seconds"]
    table.add(case, "%.1f s for %d mails (%.2fx)%s" % (three["seconds"], three["mails"], ratio,
                                                        "" if doubled == 0 else ", %d doubled" % doubled),
              "1 instance, %d mails: %.1f s" % (one["mails"], one["seconds"]), times(one["seconds"] / three["seconds"]),
              goal, ratio < 1.5 and doubled == 0)


# The rows of scripts/bench capture.
CAPTURE_CASES = ("Capture 2 KB", "Capture 100 KB", "Idle processing tick", "RefreshMessageList", "Alarm view",
                 "RETR 1 MB over TLS", "RETR 20 MB over TLS")


# Alarm storing (lines/s): a least rate, and a least multiple of the reference where it has one.
ALARM_GOALS = {"alarms/10": (50000, None), "alarms/100": (100000, 3), "alarms/1000": (None, None),
               "alarms_pg/100": (30000, 3)}
# The processing cycle's longest tick on a mail of a long body.
TICK_LIMITS = {1000: 16e-3, 10000: 100e-3}


def add_alarms(table, pair, missing):
    for key, title in (("alarms/10", "10-line bodies, SQLite"), ("alarms/100", "100-line bodies, SQLite"),
                       ("alarms/1000", "1000-line bodies, SQLite"), ("alarms_pg/100", "100-line bodies, PostgreSQL")):
        lines = int(key.split("/")[1])
        least, multiple = ALARM_GOALS[key]
        goal = " and ".join(part for part in ("" if least is None else ">= {:,}/s".format(least),
                                              "" if multiple is None else ">= %dx ref" % multiple) if part) or "-"
        mine, theirs = pair(key)
        case = "Alarm storing, %s, 1M-row table (lines/s)" % title
        if missing(case, mine, theirs, goal):
            continue
        ours_rate, ref_rate = rate(mine, lines), rate(theirs, lines)
        met = (least is None or ours_rate >= least) and (multiple is None or ours_rate >= multiple * ref_rate)
        table.add(case, fmt_rate(ours_rate, "/s"), fmt_rate(ref_rate, "/s"), times(ours_rate / ref_rate), goal,
                  met if goal != "-" else None)
    for kind, driver in (("tick", "SQLite"), ("tick_pg", "PostgreSQL")):
        for lines, limit in TICK_LIMITS.items():
            mine, _ = pair("%s/%d" % (kind, lines))
            case = "Longest processing tick, mail of %s lines, %s (time)" % ("{:,}".format(lines), driver)
            goal = "< %s" % fmt_time(limit)
            if mine is None or "error" in mine:
                table.add(case, (mine or {}).get("error", "not run"), "-", "-", goal, False)
                continue
            table.add(case, "%s (%d ticks, %s in all)" % (fmt_time(mine["seconds_per_call"]), mine["ticks_per_mail"],
                                                          fmt_time(mine["ms_per_mail"] / 1e3)),
                      "-", "-", goal, mine["seconds_per_call"] < limit)


def build(run_dir, only=None):
    table = Table()
    if only == "installations":
        add_installations(table, run_dir)
        return table
    if only == "capture":
        whole = build(run_dir)
        for row in whole.rows:
            if row[0].startswith(CAPTURE_CASES) and "peak memory" not in row[0]:
                table.rows.append(row)
                table.all_met = table.all_met and row[5] != "**no**"
        return table
    ours = load_ours(run_dir)
    ref = load(run_dir, "reference.json")
    ref.update(load(run_dir, "reference-pg.json"))
    idle = load(run_dir, "idle.json")

    def pair(key):
        return ours.get(key), ref.get(key)

    def missing(key, mine, theirs, goal):
        if mine is None or "error" in mine:
            table.add(key, (mine or {}).get("error", "not run"), "-", "-", goal, False)
            return True
        if theirs is None:
            table.add(key, "-", "not run", "-", goal, False)
            return True
        return False

    if only == "alarms":
        add_alarms(table, pair, missing)
        return table

    for label, size, least, factor in (("2KB", "2 KB", 20000, 5), ("100KB", "100 KB", 0, 5), ("5MB", "5 MB", 0, 5),
                                       ("20MB", "20 MB", 0, 5), ("2KB_PG", "2 KB, PostgreSQL", 0, 3)):
        mine, theirs = pair("capture/" + label)
        case = "Capture %s (messages/s)" % size
        goal = (">= {:,}/s and ".format(least) if least else "") + ">= %dx ref" % factor
        if missing(case, mine, theirs, goal):
            continue
        better = rate(mine) / rate(theirs)
        table.add(case, fmt_rate(rate(mine), "/s"), fmt_rate(rate(theirs), "/s"), times(better), goal,
                  better >= factor and rate(mine) >= least)

    for label, size in (("2KB", "2 KB"), ("100KB", "100 KB"), ("5MB", "5 MB"), ("20MB", "20 MB")):
        mine, theirs = pair("peak/" + label)
        case = "Capture %s: peak memory added" % size
        if missing(case, mine, theirs, "-"):
            continue
        share = mine["peak_kb"] * 1024 / mine["message_bytes"]
        goal, met = ("< 5x message", share < 5) if label == "20MB" else ("-", None)
        table.add(case, "%s (%.1fx message)" % (fmt_memory(mine["peak_kb"]), share), fmt_memory(theirs["peak_kb"]),
                  times(theirs["peak_kb"] / mine["peak_kb"]) if mine["peak_kb"] > 0 else "-", goal, met)

    add_alarms(table, pair, missing)

    # On SQLite at least as fast as the reference; on PostgreSQL the same time limits and flat.
    for kind, title, limit, driver in (("idle_tick", "Idle processing tick", 1e-3, ""),
                                       ("first_screen", "RefreshMessageList to first screen", 50e-3, ""),
                                       ("idle_tick", "Idle processing tick", 1e-3, "_PG"),
                                       ("first_screen", "RefreshMessageList to first screen", 50e-3, "_PG")):
        small = ours.get(kind + "/10k" + driver)
        for label, rows in (("10k" + driver, "10,000"), ("1M" + driver, "1,000,000")):
            mine, theirs = pair("%s/%s" % (kind, label))
            case = "%s, %s rows%s (time/call)" % (title, rows, ", PostgreSQL" if driver else "")
            goal = ("< %s" % fmt_time(limit) + (" and <= 2x 10k" if label.startswith("1M") else "")
                    + ("" if driver else " and >= 1x ref"))
            if missing(case, mine, theirs, goal):
                continue
            met = mine["seconds_per_call"] < limit
            if not driver:
                met = met and mine["seconds_per_call"] <= theirs["seconds_per_call"]
            if label.startswith("1M") and small and "error" not in small:
                met = met and mine["seconds_per_call"] <= 2 * small["seconds_per_call"]
            table.add(case, fmt_time(mine["seconds_per_call"]), fmt_time(theirs["seconds_per_call"]),
                      times(theirs["seconds_per_call"] / mine["seconds_per_call"]), goal, met)

    small = ours.get("alarm_screen/10k")
    for label, case, limit_2x in (("10k", "10,000 alarms", False), ("1M", "1,000,000 alarms", True),
                                  ("1M_customer", "1,000,000 alarms, one customer", False),
                                  ("1M_search", "1,000,000 alarms, text search", False)):
        mine, theirs = pair("alarm_screen/" + label)
        case = "Alarm view to first screen, %s (time/call)" % case
        as_fast = label in ("10k", "1M")  # the unfiltered view: at least as fast as the reference
        goal = "< 50.00 ms" + (" and <= 2x 10k" if limit_2x else "") + (" and >= 1x ref" if as_fast else "")
        if missing(case, mine, theirs, goal):
            continue
        met = mine["seconds_per_call"] < 50e-3
        if as_fast:
            met = met and mine["seconds_per_call"] <= theirs["seconds_per_call"]
        if limit_2x and small and "error" not in small:
            met = met and mine["seconds_per_call"] <= 2 * small["seconds_per_call"]
        table.add(case, fmt_time(mine["seconds_per_call"]), fmt_time(theirs["seconds_per_call"]),
                  times(theirs["seconds_per_call"] / mine["seconds_per_call"]), goal, met)

    for label, what in (("messages_1M", "message list, 1,000,000 rows"), ("alarms_1M", "alarm view, 1,000,000 alarms")):
        mine, theirs = pair("whole_count/" + label)
        case = "Scroll range counted whole, %s (time/call)" % what
        if missing(case, mine, theirs, "-"):
            continue
        table.add(case, fmt_time(mine["seconds_per_call"]), fmt_time(theirs["seconds_per_call"]),
                  times(theirs["seconds_per_call"] / mine["seconds_per_call"]), "-", None)

    for kind, label, size, over in (("retr", "1MB", "1 MB", ""), ("retr", "20MB", "20 MB", ""),
                                    ("retr_tls", "1MB", "1 MB", " over TLS"), ("retr_tls", "20MB", "20 MB", " over TLS")):
        mine, theirs = pair("%s/%s" % (kind, label))
        case = "RETR %s%s from Dovecot (MB/s)" % (size, over)
        if missing(case, mine, theirs, ">= 2x poplib"):
            continue
        ours_rate = rate(mine, mine["message_bytes"] / MB)
        ref_rate = rate(theirs, theirs["message_bytes"] / MB)
        table.add(case, fmt_rate(ours_rate, "MB/s"), fmt_rate(ref_rate, "MB/s"), times(ours_rate / ref_rate),
                  ">= 2x poplib", ours_rate >= 2 * ref_rate)

    program, reference = idle.get("program"), idle.get("reference")
    if program and reference:
        cpu = 100 * program["cpu_seconds"] / program["wall_seconds"]
        ref_cpu = 100 * reference["cpu_seconds"] / reference["wall_seconds"]
        table.add("Headless %.0f s, empty mailbox: CPU (%% of one core)" % program["wall_seconds"],
                  "%.2f %%" % cpu, "%.2f %%" % ref_cpu, times(ref_cpu / cpu) if cpu > 0 else "-", "< 1 %",
                  cpu < 1)
        table.add("Headless, empty mailbox: resident memory (VmRSS / VmHWM)",
                  "%.1f / %.1f MB" % (program["rss_kb"] / 1024, program["hwm_kb"] / 1024),
                  "%.1f / %.1f MB" % (reference["rss_kb"] / 1024, reference["hwm_kb"] / 1024),
                  times(reference["hwm_kb"] / program["hwm_kb"]), "< 80 MB", program["hwm_kb"] < 80 * 1024)
    else:
        table.add("Headless, empty mailbox", "not run", "not run", "-", "< 1 % CPU, < 80 MB", False)
    add_installations(table, run_dir)
    return table


def main(argv):
    only = None
    if len(argv) == 3 and argv[0] == "--only":
        only, argv = argv[1], argv[2:]
    if len(argv) != 1 or only not in (None, "installations", "capture", "alarms"):
        raise SystemExit(__doc__)
    table = build(argv[0], only)
    print("Machine: " + machine())
    print()
    print(table.markdown())
    print()
    print("All goals met." if table.all_met else "Some goals are not met (Met: no).")


if __name__ == "__main__":
    main(sys.argv[1:])
