#!/usr/bin/env python3
"""The compiler launcher and the report of scripts/build-cost.

  build_cost.py measure LOG -- COMPILER ARGS...   compiles, then appends
      "<cpu seconds>\t<peak KB>\t<source>" to LOG
  build_cost.py report LOG [N]                    the N (5) dearest sources

The compiler driver forks cc1plus and the assembler and waits for them, so
RUSAGE_CHILDREN of this process covers the whole compile: user+sys summed
over all of them, and the peak resident set of the largest.
"""
import os
import resource
import subprocess
import sys


def source_of(args):
    for i, arg in enumerate(args[:-1]):
        if arg == "-c":
            return args[i + 1]
    return args[-1] if args else "?"


def measure(log, args):
    rc = subprocess.call(args)
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = usage.ru_utime + usage.ru_stime
    source = os.path.relpath(source_of(args), os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    line = f"{cpu:.2f}\t{usage.ru_maxrss}\t{source}\n".encode()
    # One write on an O_APPEND descriptor: parallel compiles never interleave lines.
    fd = os.open(log, os.O_WRONLY | os.O_APPEND | os.O_CREAT, 0o644)
    try:
        os.write(fd, line)
    finally:
        os.close(fd)
    return rc


def report(log, count):
    rows = []
    with open(log) as f:
        for line in f:
            cpu, rss_kb, source = line.rstrip("\n").split("\t", 2)
            rows.append((float(cpu), int(rss_kb), source))
    rows.sort(key=lambda r: r[0], reverse=True)
    total = sum(r[0] for r in rows)
    print(f"{len(rows)} translation units, {total:.1f} CPU seconds in all; the {min(count, len(rows))} dearest:")
    print(f"{'CPU s':>8}  {'peak MB':>7}  source")
    for cpu, rss_kb, source in rows[:count]:
        print(f"{cpu:8.2f}  {rss_kb / 1024:7.0f}  {source}")
    return 0


def main(argv):
    if len(argv) >= 4 and argv[0] == "measure" and argv[2] == "--":
        return measure(argv[1], argv[3:])
    if len(argv) in (2, 3) and argv[0] == "report":
        return report(argv[1], int(argv[2]) if len(argv) == 3 else 5)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
