#!/usr/bin/env python3
"""Runs sbox_mux_search over many seeds on all cores and records each seed's gate count.

Every (basis, S-box, seed) is one independent, deterministic run; its result is appended to the
log (default tools/sbox_circuits/seed_log.txt) as "basis sbox explore seed gates" as soon as it
ends ("... gates resub" for a run with --resub, "... gates map" with --map), and runs already in
the log are skipped, so a stopped exploration resumes where it was. synthesize.py takes the
smallest circuit per basis and S-box from this log.

Usage: tools/sbox_circuits/explore.py --help. Needs the sbox_mux_search build
(cmake --build --preset default --target sbox_mux_search).
"""
import argparse
import concurrent.futures
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LOG = os.path.join(ROOT, "tools/sbox_circuits/seed_log.txt")
SEARCH = os.path.join(ROOT, "build/default/tools/sbox_mux_search")
BASES = ("plain", "ternary", "sha3")  # the forms the header holds
EXPLORE = 2  # splits tried exhaustively down to this depth


def read_log(path):
    """{(basis, sbox, explore, seed, mode): gates} of every run recorded so far; mode is "",
    "resub" or "map"."""
    done = {}
    if os.path.exists(path):
        for line in open(path):
            t = line.split()
            if len(t) in (5, 6):
                done[(t[0], int(t[1]), int(t[2]), int(t[3]), t[5] if len(t) == 6 else "")] = \
                    int(t[4])
    return done


def run(search, basis, sbox, explore, seed, mode):
    out = subprocess.run([search, "--sbox", str(sbox), "--basis", basis, "--explore",
                          str(explore), "--seeds", "%d:1" % seed] + (["--" + mode] if mode else []),
                         check=True, capture_output=True, text=True).stdout
    head = out.splitlines()[0].split()  # sbox K GATES SEED
    return int(head[2])


def seed_range(text):
    first, _, count = text.partition(":")
    if not (first.isdigit() and count.isdigit() and int(count) > 0):
        raise argparse.ArgumentTypeError("expected FIRST:COUNT, e.g. 1:100")
    return range(int(first), int(first) + int(count))


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--seeds", type=seed_range, default=seed_range("1:100"),
                   help="seeds FIRST:COUNT (default 1:100)")
    p.add_argument("--bases", default=",".join(BASES), help="comma-separated (default all)")
    p.add_argument("--sboxes", default="1,2,3,4,5,6,7,8", help="comma-separated (default all)")
    p.add_argument("--explore", type=int, default=EXPLORE, choices=range(0, 7),
                   help="exhaustive split depth (default %(default)s)")
    p.add_argument("--resub", action="store_true",
                   help="shrink each circuit by resubstitution (plain and ternary bases)")
    p.add_argument("--map", action="store_true",
                   help="three-input circuits mapped from the seed's two-input one (ternary "
                        "basis)")
    p.add_argument("--near", type=int, metavar="GATES",
                   help="only seeds whose run without --resub is within GATES of that basis and "
                        "S-box's best (with --map: whose two-input run with --resub is)")
    p.add_argument("--jobs", type=int, default=os.cpu_count(), help="parallel runs (default: cores)")
    p.add_argument("--log", default=LOG, help="the seed log (default %(default)s)")
    p.add_argument("--search", default=SEARCH, help="the sbox_mux_search binary")
    args = p.parse_args()
    bases = args.bases.split(",")
    if any(b not in BASES for b in bases):
        p.error("--bases takes %s" % ", ".join(BASES))
    try:
        sboxes = [int(k) for k in args.sboxes.split(",")]
    except ValueError:
        sboxes = [0]
    if any(k < 1 or k > 8 for k in sboxes):
        p.error("--sboxes takes numbers 1 to 8")
    if args.resub and "sha3" in bases:
        p.error("--resub takes the plain and ternary bases only")
    if args.map and (args.resub or bases != ["ternary"]):
        p.error("--map takes --bases ternary, without --resub")
    mode = "map" if args.map else "resub" if args.resub else ""
    if args.near is not None and args.near < 0:
        p.error("--near must be at least 0")
    if args.jobs < 1:
        p.error("--jobs must be at least 1")
    if not os.access(args.search, os.X_OK):
        p.error("no %s: build it with cmake --build --preset default --target sbox_mux_search"
                % args.search)
    done = read_log(args.log)
    todo = [(b, k, args.explore, s, mode) for s in args.seeds for b in bases for k in sboxes
            if (b, k, args.explore, s, mode) not in done]
    if args.near is not None:
        # the runs a seed is judged by: its own basis's plain runs, or for --map the two-input
        # basis's resubstituted ones
        ref = (lambda t: ("plain", t[1], t[2], t[3], "resub")) if args.map else \
            (lambda t: (t[0], t[1], t[2], t[3], ""))
        best = {}
        for key, g in done.items():
            if key == ref(key):
                best[(key[0], key[1])] = min(g, best.get((key[0], key[1]), g))
        todo = [t for t in todo if ref(t) in done and
                done[ref(t)] <= best[(ref(t)[0], t[1])] + args.near]
    with open(args.log, "a") as log, \
            concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        runs = {pool.submit(run, args.search, *item): item for item in todo}
        for f in concurrent.futures.as_completed(runs):
            item = runs[f]
            mode_field = " " + item[4] if item[4] else ""
            log.write("%s %d %d %d %d%s\n" % (item[:4] + (f.result(), mode_field)))
            log.flush()
            done[item] = f.result()
    for b in bases:
        best = [min(g for (bb, kk, _, _, _), g in done.items() if bb == b and kk == k)
                for k in sboxes]
        print("%s: %s, total %d" % (b, " ".join(map(str, best)), sum(best)), file=sys.stderr)


if __name__ == "__main__":
    main()
