#!/usr/bin/env python3
"""Boolean circuits for the eight DES S-boxes, from the project's own search.

Reads the S-boxes from src/cipher/tables/des_tables.hpp (their one written form), and writes
src/cipher/bitslice/generated/sbox_circuits.hpp: for each S-box one function over a lane type in
two-input gates (AND, OR, XOR, AND-NOT; SSE2, AVX2, NEON), one in three-input functions (for
AVX-512's ternary logic) and one in bit selects, three-way XORs and XORs with an AND-NOT (NEON
with the SHA3 extension's BSL, EOR3 and BCAX); and for each pair of S-boxes 2k - 1, 2k one
function of both in two-input gates, their gates interleaved for in-order cores (pair_order).
Every circuit is checked on all 64 inputs here and again by the test suite. An output whose last
gate would be a NOT is returned complemented instead; the header lists which, per form. The two-input gates are then ordered
for two-operand instruction sets (two_operand_order), deterministically from recorded seeds,
and each three-input function's operands for VPTERNLOG (destroyed_operand_first). From the
two-input circuits it also writes src/cipher/bitslice/generated/x86_rounds.hpp: x86-64's rounds,
two at a time as scheduled and register-allocated blocks of AVX2 and SSE2 code (x86_rounds.py);
and from the SHA3 form's circuits src/cipher/bitslice/generated/arm64_rounds.hpp: arm64's pass of
two rounds as one such block of NEON code (arm64_rounds.py).

Each circuit is one run of tools/sbox_circuits/mux_search.cpp (CMake target sbox_mux_search,
built with the project's warnings): the seed with the fewest gates per basis and S-box in the
seed log that tools/sbox_circuits/explore.py writes (lowest seed on ties; for the SHA3 form, of
the runs with the fewest gates, those whose pairs a model of an in-order core runs fastest: best_sha3_pair), with the search's
resubstitution pass or mapping from the two-input circuit where the log says so. A run depends on its arguments only (no floating point,
a standard random engine), so no tool version is recorded.

Usage: tools/sbox_circuits/synthesize.py --help. With --check it regenerates into temporary
files and compares with the committed headers. Needs python3, the sbox_mux_search build
(cmake --build --preset default --target sbox_mux_search) and clang-format.
"""
import argparse
import collections
import concurrent.futures
import filecmp
import os
import re
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # no __pycache__ beside the sources from the import below
import arm64_rounds  # noqa: E402
import x86_rounds  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HEADER = "src/cipher/bitslice/generated/sbox_circuits.hpp"
X86_HEADER = "src/cipher/bitslice/generated/x86_rounds.hpp"
ARM64_HEADER = "src/cipher/bitslice/generated/arm64_rounds.hpp"
LOG = "tools/sbox_circuits/seed_log.txt"


# One S-box's circuits in each form, which outputs each returns complemented (bit 3 - o for
# output o), and the (explore depth, seed) of each search run.
Circuit = collections.namedtuple(
    "Circuit", "gates luts complemented sha3 sha3_complemented seeds")
BASES = ("plain", "ternary", "sha3")


def read_sboxes():
    src = open(os.path.join(ROOT, "src/cipher/tables/des_tables.hpp")).read()
    body = src[src.index("s_boxes[8][4][16]"):]
    nums = [int(x) for x in re.findall(r"\d+", body[body.index("{"):body.index("};")])]
    assert len(nums) == 512
    return [nums[k * 64:(k + 1) * 64] for k in range(8)]


def read_table(name, size):
    """A table of des_tables.hpp (zero-based entries) by name."""
    src = open(os.path.join(ROOT, "src/cipher/tables/des_tables.hpp")).read()
    body = src[src.index("%s[%d]" % (name, size)):]
    nums = [int(x) for x in re.findall(r"\d+", body[body.index("{"):body.index("};")])]
    assert len(nums) == size
    return nums


def sbox_out(s, v):
    """Output of S-box table `s` for 6-bit input v (first input bit most significant)."""
    return s[(((v >> 4) & 2) | (v & 1)) * 16 + ((v >> 1) & 15)]


def simulate_gates(gates, v, w=0):
    """Outputs y0..y3 for input v (a0..a5), and where `gates` are a pair's (pair_order) the
    second S-box's z0..z3 for input w (b0..b5) below them."""
    val = {"a%d" % i: (v >> (5 - i)) & 1 for i in range(6)}
    val.update({"b%d" % i: (w >> (5 - i)) & 1 for i in range(6)})
    for kind, ins, y in gates:
        a = val[ins[0]] if ins else 0
        b = val[ins[1]] if len(ins) > 1 else 0
        c = val[ins[2]] if len(ins) > 2 else 0
        val[y] = {"ZERO": 0, "ONE": 1, "BUF": a, "NOT": 1 - a, "AND": a & b, "OR": a | b,
                  "XOR": a ^ b, "ANDN": (1 - a) & b, "MUX": b if a else c, "XOR3": a ^ b ^ c,
                  "BCAX": a ^ (b & (1 - c))}[kind]
    return sum(val["y%d" % o] << (3 - o) for o in range(4)) | sum(
        val.get("z%d" % o, 0) << (7 - o) for o in range(4))


def simulate_luts(nodes, v):
    val = {"a%d" % i: (v >> (5 - i)) & 1 for i in range(6)}
    for ins, y, table in nodes:
        idx = 0
        for x in ins:
            idx = idx * 2 + val[x]
        val[y] = (table >> idx) & 1
    return sum(val["y%d" % o] << (3 - o) for o in range(4))


def gate_count(gates):
    return sum(1 for g in gates if g[0] not in ("BUF", "ZERO", "ONE"))


def chosen_seeds(log_path):
    """{(basis, sbox): (explore, seed, mode)}: the fewest gates in the log, then the lowest
    seed, then the mode ("" before "map" before "resub")."""
    best = {}
    for line in open(log_path):
        basis, sbox, explore, seed, gates, *mode = line.split()
        key, val = (basis, int(sbox)), (int(gates), int(seed), "".join(mode), int(explore))
        if key not in best or val[:3] < best[key][:3]:
            best[key] = val
    return {k: (v[3], v[1], v[2]) for k, v in best.items()}


def tied_seeds(log_path, basis):
    """{sbox: [(explore, seed, mode), ...]}: every run of `basis` with the fewest gates in the
    log, lowest seed first. The SHA3 form takes, of these, the circuits whose pairs the in-order
    model runs in the fewest cycles (sha3_pair)."""
    fewest, runs = {}, collections.defaultdict(list)
    for line in open(log_path):
        b, sbox, explore, seed, gates, *mode = line.split()
        if b != basis:
            continue
        k, n = int(sbox), int(gates)
        if n < fewest.get(k, n + 1):
            fewest[k], runs[k] = n, []
        if n == fewest[k]:
            runs[k].append((int(seed), "".join(mode), int(explore)))
    return {k: [(e, sd, m) for sd, m, e in sorted(set(v))] for k, v in runs.items()}


def search(exe, basis, sbox, explore, seed, mode):
    """The gates of one search run: (kind, inputs, output) for two-input forms, (inputs,
    output, truth table) for three-input functions, in order."""
    out = subprocess.run([exe, "--sbox", str(sbox), "--basis", basis, "--explore", str(explore),
                          "--seeds", "%d:1" % seed] + (["--" + mode] if mode else []),
                         check=True, capture_output=True, text=True).stdout
    gates = []
    for line in out.splitlines()[1:]:
        t = line.split()
        if t[0] == "LUT":
            gates.append((t[3:], t[1], int(t[2], 16)))
        elif t[0] == "BUF" and basis == "ternary":
            gates.append(([t[2]], t[1], 0b10))
        else:
            gates.append((t[0], t[2:], t[1]))
    return gates


def outputs_named(gates, ternary=False):
    """Gives each output's node the output's name where it makes nothing else (drops the BUF)."""
    ins_of = (lambda g: g[0]) if ternary else (lambda g: g[1])
    out_of = (lambda g: g[1]) if ternary else (lambda g: g[2])
    is_buf = (lambda g: g[2] == 0b10 and len(g[0]) == 1) if ternary else (lambda g: g[0] == "BUF")
    targets = collections.Counter(ins_of(g)[0] for g in gates if is_buf(g))
    renames, kept = {}, []
    for g in gates:
        src = ins_of(g)[0] if is_buf(g) else None
        if src is not None and src.startswith("t") and targets[src] == 1:
            renames[src] = out_of(g)
        else:
            kept.append(g)
    named = []
    for g in kept:
        ins = [renames.get(x, x) for x in ins_of(g)]
        y = renames.get(out_of(g), out_of(g))
        named.append((ins, y, g[2]) if ternary else (g[0], ins, y))
    return named


def complement_luts(luts, complemented):
    """The same three-input network with the outputs in `complemented` inverted: each such
    output's table is inverted and its readers take that input complemented, both free."""
    flip = {"y%d" % o for o in range(4) if complemented >> (3 - o) & 1}
    out = []
    for ins, y, table in luts:
        n = len(ins)
        for p, x in enumerate(ins):
            if x in flip:
                bit = 1 << (n - 1 - p)
                table = sum(((table >> (v ^ bit)) & 1) << v for v in range(1 << n))
        if y in flip:
            table ^= (1 << (1 << n)) - 1
        out.append((ins, y, table))
    return out


def destroyed_operand_first(luts):
    """The same three-input network with each node's operands in the order for AVX-512's
    VPTERNLOG, whose first operand is also its destination: an operand read for the last time
    there goes first (its register is free to take the result; otherwise the compiler copies
    it), and a node of fewer than three inputs repeats one in place of a zero operand (which
    would have to be made in the destination). Every node then has three operands."""
    last_read = {}
    for n, (ins, _, _) in enumerate(luts):
        for x in ins:
            last_read[x] = n
    out = []
    for n, (ins, y, table) in enumerate(luts):
        distinct = list(dict.fromkeys(ins))
        dying = [x for x in distinct if last_read[x] == n and not x.startswith("y")]
        first = dying[0] if dying else distinct[0]
        rest = [x for x in distinct if x != first]
        order = [first] + rest + [(rest or [first])[-1]] * (2 - len(rest))

        def value(slot_bits, x):
            return slot_bits[order.index(x)]

        t = 0
        for m in range(8):
            bits = [(m >> 2) & 1, (m >> 1) & 1, m & 1]
            idx = 0
            for x in ins:
                idx = idx * 2 + value(bits, x)
            t |= ((table >> idx) & 1) << m
        out.append((order, y, t))
    return out


def circuits_of(exe, log_path, jobs):
    seeds = chosen_seeds(log_path)
    sha3_runs = tied_seeds(log_path, "sha3")
    missing = [(b, k) for b in BASES for k in range(1, 9)
               if (b, k) not in seeds]
    if missing:
        sys.exit("%s has no run for %s" % (log_path, ", ".join("%s S%d" % m for m in missing)))
    sboxes = read_sboxes()
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        runs = {key: pool.submit(search, exe, key[0], key[1], *seeds[key]) for key in seeds
                if key[0] in BASES and key[0] != "sha3"}
        runs.update({("sha3", k, run): pool.submit(search, exe, "sha3", k, *run)
                     for k in range(1, 9) for run in sha3_runs[k]})
        found = {key: f.result() for key, f in runs.items()}
    circuits, sha3_candidates = [], []
    for k, s in enumerate(sboxes, 1):
        gates, complemented = strip_output_nots(outputs_named(found[("plain", k)]))
        assert all(simulate_gates(gates, v) == sbox_out(s, v) ^ complemented for v in range(64))
        # the three-input form shares the two-input form's complemented outputs
        luts = destroyed_operand_first(
            complement_luts(outputs_named(found[("ternary", k)], ternary=True), complemented))
        assert all(simulate_luts(luts, v) == sbox_out(s, v) ^ complemented for v in range(64))
        candidates = []
        for run in sha3_runs[k]:
            sha3, sha3_complemented = strip_output_nots(outputs_named(found[("sha3", k, run)]))
            assert all(simulate_gates(sha3, v) == sbox_out(s, v) ^ sha3_complemented
                       for v in range(64))
            candidates.append((run, sha3, sha3_complemented))
        sha3_candidates.append(candidates)
        circuits.append(Circuit(gates, luts, complemented, None, None,
                                [seeds[(b, k)] for b in BASES]))
    with concurrent.futures.ProcessPoolExecutor(max_workers=jobs) as pool:
        ordered = list(pool.map(two_operand_order, [c.gates for c in circuits],
                                [ORDER_SEED + k for k in range(1, 9)]))
        pairs = list(pool.map(best_sha3_pair, sha3_candidates[0::2], sha3_candidates[1::2],
                              range(4)))
    for j, (first, second) in enumerate(pairs):
        for k, (run, sha3, sha3_complemented) in ((2 * j + 1, first), (2 * j + 2, second)):
            c = circuits[k - 1]
            circuits[k - 1] = c._replace(sha3=sha3, sha3_complemented=sha3_complemented,
                                         seeds=c.seeds[:2] + [run])
    return [c._replace(gates=g) for c, g in zip(circuits, ordered)]


def strip_output_nots(gates):
    """Drops a NOT that only makes an output: the output is then returned complemented, which
    the transform absorbs for free. Returns the gates and the complemented outputs' bits."""
    complemented, renames, kept = 0, {}, []
    for kind, ins, y in gates:
        if kind == "NOT" and y.startswith("y"):
            complemented |= 1 << (3 - int(y[1:]))
            renames[ins[0]] = y
        else:
            kept.append((kind, ins, y))
    return [(k, [renames.get(x, x) for x in ins], renames.get(y, y)) for k, ins, y in kept], \
        complemented


class Xorshift:
    """A small generator of our own, so that an order does not depend on Python's version."""

    def __init__(self, seed):
        self.state = (seed * 0x9E3779B97F4A7C15 + 1) & (2**64 - 1)

    def below(self, n):
        x = self.state
        x ^= (x << 13) & (2**64 - 1)
        x ^= x >> 7
        x ^= (x << 17) & (2**64 - 1)
        self.state = x
        return x % n


def two_operand_cost(gates, order):
    """(copies, most values live) of the gates in `order` on a two-operand instruction set
    (SSE2): a gate writes over one of its inputs, so it costs a register copy unless an input it
    may overwrite is read for the last time there (AND, OR and XOR either, AND-NOT and NOT the one
    they complement). Outputs stay live to the end; the six inputs are live from the start."""
    last = {}
    for p, i in enumerate(order):
        for x in gates[i][1]:
            last[x] = p
    copies, live, most = 0, {"a%d" % i for i in range(6)}, 6
    for p, i in enumerate(order):
        kind, ins, y = gates[i]
        dies = [last[x] == p and not x.startswith("y") for x in ins]
        if not (dies[0] if kind in ("ANDN", "NOT") else any(dies)):
            copies += 1
        live.difference_update(x for x, d in zip(ins, dies) if d)
        live.add(y)
        most = max(most, len(live))
    return copies, most


ORDER_SEED = 100  # S-box k's order takes seed 100 + k: of the offsets 0, 100 and 200 tried, the
# one whose SSE2 and AVX2 rounds had the fewest instructions


def two_operand_order(gates, seed, steps=30000):
    """The gates reordered for fewer copies on a two-operand instruction set, with no more values
    live at once than in the search's order (AVX2 and SSE2 have 16 registers): moves of one gate
    to a random place between its inputs and its readers, kept when they cost no more. On x86 the
    compilers keep the source's order, so the order reaches the code."""
    n = len(gates)
    index = {g[2]: i for i, g in enumerate(gates)}
    inputs = [[index[x] for x in g[1] if x in index] for g in gates]
    readers = [[] for _ in range(n)]
    for i, ins in enumerate(inputs):
        for j in ins:
            readers[j].append(i)
    order = list(range(n))
    copies, most = two_operand_cost(gates, order)
    rng = Xorshift(seed)
    for _ in range(steps):
        moved = order[:]
        g = moved.pop(rng.below(n))
        where = {x: p for p, x in enumerate(moved)}
        low = max([where[i] + 1 for i in inputs[g]], default=0)
        high = min([where[i] for i in readers[g]], default=len(moved))
        moved.insert(low + rng.below(high - low + 1), g)
        c, m = two_operand_cost(gates, moved)
        if c <= copies and m <= most:
            order, copies = moved, c
    return [gates[i] for i in order]


def renamed(gates, inputs, temps, outputs):
    """The gates with inputs a0..a5, temporaries and outputs y0..y3 renamed: a node n of the
    search becomes temps + n, an input or output takes the other letter."""
    def name(x):
        if x[0] == "a" and x[1:].isdigit():
            return inputs + x[1:]
        if x[0] == "y" and x[1:].isdigit():
            return outputs + x[1:]
        return temps + x
    return [(kind, [name(x) for x in ins], name(y)) for kind, ins, y in gates]


# The in-order core an S-box pair's gates are ordered for: two logic operations issued a cycle
# (Cortex-A510's two vector pipes), each result ready this many cycles after it issues, and at
# most this many values live. The compiler schedules the gates again; of the values tried
# (latency 2 to 4, 16 to 28 live) these gave clang's rounds the fewest instructions.
PAIR_ISSUE, PAIR_LATENCY, PAIR_SELECT_LATENCY, PAIR_LIVE = 2, 2, 3, 28


def chain_lengths(ops, latency):
    """For each of `ops` (kind, inputs, output), the longest chain of latencies (latency[i] for
    op i) from it to the end through the ops that read its result, its own included."""
    made = {op[2]: i for i, op in enumerate(ops)}
    readers = collections.defaultdict(list)
    for i, (_, ins, _) in enumerate(ops):
        for x in set(ins):
            if x in made:
                readers[made[x]].append(i)
    chain = [0] * len(ops)
    for i in reversed(range(len(ops))):
        chain[i] = latency[i] + max([chain[j] for j in readers[i]], default=0)
    return chain


def pair_order(first, second):
    """Two S-boxes' gates as one sequence for an in-order core: a list schedule of both
    networks (each cycle up to PAIR_ISSUE gates whose inputs are ready, the one with the longest
    chain of latencies still to come first), so that one S-box's gates fill the cycles the
    other's chain waits. A gate that would leave more than PAIR_LIVE values live waits while
    another frees one (or goes over it, where waiting frees none). Inputs are ready and live from the start, outputs live to the end.
    Deterministic: ties go to the lower place in the two circuits' own orders, first before
    second."""
    gates = first + second
    rank = {i: (0 if i < len(first) else 1, i) for i in range(len(gates))}
    producer = {g[2]: i for i, g in enumerate(gates)}
    latency = [PAIR_SELECT_LATENCY if g[0] == "MUX" else PAIR_LATENCY for g in gates]
    chain = chain_lengths(gates, latency)
    uses = collections.Counter(x for _, ins, _ in gates for x in set(ins))
    live = {x for _, ins, _ in gates for x in ins if x not in producer}
    ready_at, done, order, cycle = {}, set(), [], 0
    while len(order) < len(gates):
        issued = 0
        for _ in range(PAIR_ISSUE):
            ready = [i for i in range(len(gates)) if i not in done and all(
                x not in producer or ready_at.get(producer[x], cycle + 1) <= cycle
                for x in gates[i][1])]

            def frees(i):
                return sum(1 for x in set(gates[i][1])
                           if uses[x] == 1 and not x[0] in "yz")
            fits = [i for i in ready if len(live) - frees(i) + 1 <= PAIR_LIVE or frees(i) >= 1]
            if not fits and all(t <= cycle for t in ready_at.values()):
                fits = ready  # nothing in flight could free a value: over the limit it is
            if not fits:
                break
            i = min(fits, key=lambda i: (-chain[i], rank[i]))
            done.add(i)
            order.append(i)
            ready_at[i] = cycle + latency[i]
            for x in set(gates[i][1]):
                uses[x] -= 1
                if uses[x] == 0 and not x[0] in "yz":
                    live.discard(x)
            live.add(gates[i][2])
            issued += 1
        cycle += 1
    return [gates[i] for i in order]


# The SHA3 form's circuits are picked by a model of their pairs on an in-order core like
# Cortex-A510: two logic operations issued a cycle, each result ready this many cycles after it
# issues (bit selects one more), a copy as a logic operation. BSL, BIT and BIF overwrite one of
# their operands, so a select that has no operand read for the last time there takes a copy.
SHA3_ISSUE, SHA3_LATENCY, SHA3_SELECT_LATENCY = 2, 3, 4


def input_ready(x):
    """When an input of a pair is ready: inputs 4 and 5 come out of their key's XOR."""
    return SHA3_LATENCY if x[0] in "ab" and x[1:] in ("4", "5") else 0


def sha3_latency(kind):
    return SHA3_SELECT_LATENCY if kind == "MUX" else SHA3_LATENCY


def is_output(y):
    return y[0] in "yz" and y[1:].isdigit()


def sha3_sequence(gates, live_cap):
    """One S-box's SHA3 gates in an order for the in-order core (a list schedule: the gate with
    the longest chain of latencies still to come first, within live_cap values live), in which a
    bit select waits, where it can, until one of its operands is read for the last time there;
    a select that cannot have one (every operand is read later by a gate that depends on it)
    reads a copy of one (with_copies)."""
    n = len(gates)
    producer = {g[2]: i for i, g in enumerate(gates)}
    readers = collections.defaultdict(list)
    for i, (_, ins, _) in enumerate(gates):
        for x in set(ins):
            readers[x].append(i)
    after = [set() for _ in gates]
    for i in reversed(range(n)):
        for j in readers[gates[i][2]]:
            after[i] |= {j} | after[j]
    chain = [0] * n
    for i in reversed(range(n)):
        chain[i] = sha3_latency(gates[i][0]) + max([chain[j] for j in readers[gates[i][2]]],
                                                   default=0)
    can_die = {i: any(not is_output(x) and all(r == i or r not in after[i] for r in readers[x])
                      for x in g[1]) for i, g in enumerate(gates) if g[0] == "MUX"}
    uses = collections.Counter(x for _, ins, _ in gates for x in set(ins))
    live = {x for _, ins, _ in gates for x in ins if x not in producer}
    done, order, ready_at, cycle = set(), [], {}, 0

    def dies_here(i):
        return any(not is_output(x) and uses[x] == 1 for x in gates[i][1])

    def frees(i):
        return sum(1 for x in set(gates[i][1]) if uses[x] == 1 and not is_output(x))
    while len(order) < n:
        for _ in range(SHA3_ISSUE):
            ready = [i for i in range(n) if i not in done and all(
                ready_at.get(producer[x], cycle + 1) <= cycle if x in producer
                else input_ready(x) <= cycle for x in gates[i][1])]
            allowed = [i for i in ready if gates[i][0] != "MUX" or dies_here(i) or not can_die[i]]
            fits = [i for i in allowed if len(live) - frees(i) + 1 <= live_cap or frees(i) >= 1]
            if not fits and all(t <= cycle for t in ready_at.values()):
                fits = allowed or ready
            if not fits:
                break
            i = min(fits, key=lambda i: (-chain[i], i))
            done.add(i)
            order.append(gates[i])
            ready_at[i] = cycle + sha3_latency(gates[i][0])
            for x in set(gates[i][1]):
                uses[x] -= 1
                if uses[x] == 0 and not is_output(x):
                    live.discard(x)
            live.add(gates[i][2])
        cycle += 1
    return with_copies(order)


def dying_operands(op, last, p):
    """The operands of a select (at place p) it may overwrite: read for the last time there,
    not an output, not read twice by it."""
    kind, ins, _ = op
    return [q for q, x in enumerate(ins) if last[x] == p and not is_output(x) and ins.count(x) == 1]


def with_copies(order):
    """`order` with a copy for each select that has no operand to overwrite: of the operand made
    first, right after it is made."""
    order = list(order)
    while True:
        last = {x: p for p, (_, ins, _) in enumerate(order) for x in ins}
        bad = next((p for p, op in enumerate(order)
                    if op[0] == "MUX" and not dying_operands(op, last, p)), None)
        if bad is None:
            return order
        kind, ins, y = order[bad]
        made = {op[2]: p for p, op in enumerate(order)}
        # the operand made first: its copy is ready before the others are
        q = min(range(3), key=lambda q: made.get(ins[q], -1))
        copy = "c" + y
        order[bad] = (kind, [copy if i == q else x for i, x in enumerate(ins)], y)
        order.insert(made.get(ins[q], -1) + 1, ("COPY", [ins[q]], copy))


def live_counts(order, inputs):
    """Values live after each place of `order` (inputs live from the start, outputs to the end);
    entry 0 before the first."""
    last = {x: p for p, (_, ins, _) in enumerate(order) for x in ins}
    live, counts = set(inputs), [len(inputs)]
    for p, (_, ins, y) in enumerate(order):
        live.difference_update(x for x in ins if last[x] == p and not is_output(x))
        live.add(y)
        counts.append(len(live))
    return counts


def sha3_merge(first, second, live_cap):
    """Two S-boxes' sequences as one for the in-order core, each kept in its own order: every
    cycle up to SHA3_ISSUE ops whose inputs are ready, the one with the longer chain still to
    come first, never where no way on to the end keeps within live_cap values live. Returns the
    ops and the cycles the model takes."""
    inputs = (["a%d" % i for i in range(6)], ["b%d" % i for i in range(6)])
    seqs = (first, second)
    counts = [live_counts(s, i) for s, i in zip(seqs, inputs)]
    na, nb = len(first), len(second)
    fits = [[False] * (nb + 1) for _ in range(na + 1)]  # a way on from (i, j) keeps within
    for i in range(na, -1, -1):
        for j in range(nb, -1, -1):
            fits[i][j] = counts[0][i] + counts[1][j] <= live_cap and (
                (i == na and j == nb) or (i < na and fits[i + 1][j]) or
                (j < nb and fits[i][j + 1]))
    if not fits[0][0]:
        return None, None

    chain = [chain_lengths(s, [sha3_latency(op[0]) for op in s]) for s in seqs]
    at, ready_at, out, cycle = [0, 0], {}, [], 0
    while at[0] < na or at[1] < nb:
        for _ in range(SHA3_ISSUE):
            options = []
            for s in (0, 1):
                if at[s] < len(seqs[s]) and fits[at[0] + (s == 0)][at[1] + (s == 1)] and all(
                        ready_at.get(x, input_ready(x)) <= cycle for x in seqs[s][at[s]][1]):
                    options.append((-chain[s][at[s]], s))
            if not options:
                break
            s = min(options)[1]
            op = seqs[s][at[s]]
            at[s] += 1
            out.append(op)
            ready_at[op[2]] = cycle + sha3_latency(op[0])
        cycle += 1
    return out, in_order_cycles(out)


def in_order_cycles(ops):
    """Cycles the in-order core takes for `ops`, to the last result."""
    ready, cycle, issued, end = {}, 0, 0, 0
    for kind, ins, y in ops:
        need = max([ready.get(x, input_ready(x)) for x in ins], default=0)
        if need > cycle:
            cycle, issued = need, 0
        elif issued == SHA3_ISSUE:
            cycle, issued = cycle + 1, 0
        issued += 1
        ready[y] = cycle + sha3_latency(kind)
        end = max(end, ready[y])
    return end


# Values live at once in one S-box's order and in the pair, tried for each pair: the model takes
# the one it runs in the fewest cycles (then with the fewest instructions).
SHA3_SEQUENCE_LIVE = range(10, 22, 2)
SHA3_PAIR_LIVE = (26, 28, 30)


def sha3_pair(first, second):
    """The model's cycles and instructions for S-boxes 2j + 1 and 2j + 2 in the SHA3 form as one
    sequence: the fewest over the bounds on the values live tried, or None where none fits."""
    best = None
    for seq_live in SHA3_SEQUENCE_LIVE:
        a = sha3_sequence(renamed(first, "a", "p", "y"), seq_live)
        b = sha3_sequence(renamed(second, "b", "q", "z"), seq_live)
        for pair_live in SHA3_PAIR_LIVE:
            ops, cycles = sha3_merge(a, b, pair_live)
            if ops is not None and (best is None or (cycles, len(ops)) < best):
                best = (cycles, len(ops))
    return best


def best_sha3_pair(firsts, seconds, j):
    """Of the candidate circuits (run, gates, complemented) of S-boxes 2j + 1 and 2j + 2, the two
    whose pair the model runs in the fewest cycles, then with the fewest instructions, then the
    lowest seeds."""
    best = None
    for first in firsts:
        for second in seconds:
            pair = sha3_pair(first[1], second[1])
            if pair is not None and (best is None or pair < best[0]):
                best = (pair, first, second)
    assert best is not None, "no order of S-boxes %d, %d fits the values live" % (2 * j + 1, 2 * j + 2)
    return best[1:]


def open_form(out, k, form):
    """The specialisation of circuits::Sbox (circuit_form.hpp) for S-box k in `form`."""
    out.append("template <> struct Sbox<%d, CircuitForm::%s> {" % (k, form))
    out.append("  template <typename L, typename Ops>")
    out.append("  static void run(L a0, L a1, L a2, L a3, L a4, L a5, L& y0, L& y1, L& y2, "
               "L& y3) {")


def open_pair(out, k, form):
    """The specialisation of circuits::SboxPair (circuit_form.hpp) for S-boxes k and k + 1."""
    out.append("template <> struct SboxPair<%d, CircuitForm::%s> {" % (k, form))
    out.append("  template <typename L, typename Ops>")
    out.append("  static void run(L a0, L a1, L a2, L a3, L a4, L a5, L b0, L b1, L b2, L b3, "
               "L b4, L b5, L& y0, L& y1, L& y2, L& y3, L& z0, L& z1, L& z2, L& z3) {")


def close_form(out):
    out += ["  }", "};", ""]


def emit_gates(out, k, form, gates, opener=open_form):
    ops = {"AND": "{0} & {1}", "OR": "{0} | {1}", "XOR": "{0} ^ {1}", "ANDN": "~{0} & {1}",
           "NOT": "~{0}", "BUF": "{0}", "MUX": "Ops::select({0}, {1}, {2})",
           "XOR3": "Ops::xor3({0}, {1}, {2})", "BCAX": "Ops::bcax({0}, {1}, {2})"}
    opener(out, k, form)
    names = {}
    for n, (kind, ins, y) in enumerate(gates):
        expr = ops[kind].format(*[names.get(x, x) for x in ins]) if kind not in (
            "ZERO", "ONE") else ("L{}" if kind == "ZERO" else "~L{}")
        if is_output(y):
            out.append("    %s = %s;" % (y, expr))
        else:
            names[y] = "t%d" % n
            out.append("    const L t%d = %s;" % (n, expr))
    close_form(out)


def emit(circuits, command):
    out = ["// Generated by %s; do not edit." % command,
           "// Boolean circuits of the DES S-boxes, found by tools/sbox_circuits/mux_search.cpp from",
           "// the tables in des_tables.hpp (the run of each circuit, basis, explore depth, seed and",
           "// mode, is given per S-box below and recorded in %s)," % LOG,
           "// checked on all 64 inputs. Inputs a0..a5 are an S-box's six input bits (a0 first, the row's high",
           "// bit), outputs y0..y3 its four output bits (y0 the most significant). `L` is any lane",
           "// type with &, |, ^ and ~ (~a & b compiles to one and-not where the instruction set has",
           "// one). Three forms: two-input gates; three-input functions, Ops::ternary<T>(a, b, c)",
           "// with truth table T (result bit 4a + 2b + c); and bit selects, three-way XORs and XORs",
           "// with an AND-NOT, Ops::select(s, b, c) = (b & s) | (c & ~s), Ops::xor3(a, b, c) =",
           "// a ^ b ^ c and Ops::bcax(a, b, c) = a ^ (b & ~c) (NEON with the SHA3 extension: BSL,",
           "// EOR3, BCAX). The two-input gates are in an order for two-operand instruction sets",
           "// (fewer register copies on SSE2, as many values live as the search's order), which",
           "// x86 compilers keep. Each three-input function takes first an operand it reads for",
           "// the last time, where there is one: VPTERNLOG overwrites its first operand.",
           "// Each is a specialisation of circuits::Sbox (circuit_form.hpp), run as",
           "// circuits::sbox<n, Form, L, Ops>(...). Internal linkage: each vector width compiles",
           "// these in a file of its own.",
           "#pragma once", "", "#include \"cipher/bitslice/circuit_form.hpp\"", "",
           "namespace des_alg {", "namespace {", "namespace circuits {", ""]
    total2 = total3 = totalh = 0
    for k, c in enumerate(circuits, 1):
        gates, luts = c.gates, c.luts
        n2, n3, nh = gate_count(gates), len(luts), gate_count(c.sha3)
        total2 += n2
        total3 += n3
        totalh += nh
        out.append("// S-box %d: %d two-input gates; %d three-input functions; %d with SHA3's."
                   % (k, n2, n3, nh))
        out.append("// Runs (explore depth, seed; r resubstituted, m mapped): %s." % "; ".join(
            "%s %d, %d%s" % (b, e, sd, " " + m[0] if m else "") for b, (e, sd, m) in
            zip(BASES, c.seeds)))
        emit_gates(out, k, "gates", gates)
        emit_gates(out, k, "sha3", c.sha3)
        open_form(out, k, "ternary")
        names = {}
        for n, (ins, y, table) in enumerate(luts):
            args = [names.get(x, x) for x in ins]
            assert len(args) == 3  # destroyed_operand_first gives every node three operands
            expr = "Ops::template ternary<0x%02x>(%s)" % (table, ", ".join(args))
            if y.startswith("y") and y[1:].isdigit():
                out.append("    %s = %s;" % (y, expr))
            else:
                names[y] = "u%d" % n
                out.append("    const L u%d = %s;" % (n, expr))
        close_form(out)
    out.append("// S-boxes k and k + 1 (k odd) in two-input gates as one sequence, for in-order cores")
    out.append("// (NEON): the two networks' gates interleaved (pair_order), inputs b0..b5 and outputs")
    out.append("// z0..z3 the second's; the same gates as the two S-boxes' own, outputs complemented alike.")
    out.append("")
    for k in range(1, 9, 2):
        first, second = circuits[k - 1].gates, circuits[k].gates
        pair = pair_order(renamed(first, "a", "p", "y"), renamed(second, "b", "q", "z"))
        assert all(simulate_gates(pair, v, w) == simulate_gates(first, v) |
                   simulate_gates(second, w) << 4 for v in range(64) for w in range(64))
        emit_gates(out, k, "gates", pair, opener=open_pair)
    out.append("")
    out += ["} // namespace circuits", "} // namespace", ""]
    out.append("// The outputs each form returns complemented: bit 3 - o of entry k - 1 is set where")
    out.append("// S-box k returns y_o complemented (one NOT fewer; the transform keeps the planes it")
    out.append("// folds into complemented instead). The two-input and three-input forms share theirs;")
    out.append("// the form with SHA3's instructions has its own.")
    out.append("inline constexpr unsigned char complemented_outputs[8] = {%s};" %
               ", ".join("0x%x" % c.complemented for c in circuits))
    out.append("inline constexpr unsigned char complemented_outputs_sha3[8] = {%s};" %
               ", ".join("0x%x" % c.sha3_complemented for c in circuits))
    out.append("constexpr const unsigned char (&complemented_outputs_of(CircuitForm form))[8] {")
    out.append("  return form == CircuitForm::sha3 ? complemented_outputs_sha3 : complemented_outputs;")
    out.append("}")
    out += ["", "} // namespace des_alg", ""]
    out.insert(out.index("#pragma once") + 1,
               "// Totals: %d two-input gates; %d three-input functions; %d with SHA3's."
               % (total2, total3, totalh))
    return "\n".join(out), total2, total3, totalh


def main():
    p = argparse.ArgumentParser(
        description=__doc__.splitlines()[0],
        epilog="Deterministic: the same seed log gives the same header on any machine.")
    p.add_argument("--search", default=os.path.join(ROOT, "build/default/tools/sbox_mux_search"),
                   help="the sbox_mux_search binary (default %(default)s)")
    p.add_argument("--log", default=os.path.join(ROOT, LOG),
                   help="the seed log written by explore.py (default %(default)s)")
    p.add_argument("--jobs", type=int, default=os.cpu_count(),
                   help="parallel search runs (default: cores)")
    p.add_argument("--output", default=os.path.join(ROOT, HEADER),
                   help="where to write the header (default the committed one, %s)" % HEADER)
    p.add_argument("--x86-output", default=os.path.join(ROOT, X86_HEADER),
                   help="where to write x86-64's generated rounds (default %s)" % X86_HEADER)
    p.add_argument("--arm64-output", default=os.path.join(ROOT, ARM64_HEADER),
                   help="where to write arm64's generated rounds (default %s)" % ARM64_HEADER)
    p.add_argument("--check", action="store_true",
                   help="regenerate into temporary files and compare with --output, "
                        "--x86-output and --arm64-output; exit 1 if any differs")
    p.add_argument("--search-arm64-rounds", action="store_true",
                   help="run arm64's pass for each parameter set of arm64_rounds.SEARCH_GRID "
                        "through llvm-mca-19, print the best, then climb from arm64_rounds.PARAMS "
                        "by single moves (writes nothing; the choice is recorded as PARAMS and "
                        "MOVES)")
    args = p.parse_args()
    if args.jobs < 1:
        p.error("--jobs must be at least 1")
    if not os.access(args.search, os.X_OK):
        p.error("no %s: build it with cmake --build --preset default --target sbox_mux_search"
                % args.search)
    if not os.path.exists(args.log):
        p.error("no seed log %s: run explore.py first" % args.log)
    circuits = circuits_of(args.search, args.log, args.jobs)
    if args.search_arm64_rounds:
        sha3 = [c.sha3 for c in circuits]
        ranked = arm64_rounds.search(sha3, read_table("e_table", 48), read_table("p_table", 32),
                                     args.jobs)
        for (a710, a510, instructions), params in ranked[:20]:
            print("%s: Cortex-A710 %.2f, Cortex-A510 %.2f round cycles a block, %d instructions "
                  "a pass" % (params, a710, a510, instructions))
        moves, (a710, a510, instructions) = arm64_rounds.climb(
            sha3, arm64_rounds.PARAMS, arm64_rounds.CLIMB_STEPS, 4, arm64_rounds.CLIMB_SEED)
        print("climbed: Cortex-A710 %.2f, Cortex-A510 %.2f, %d instructions; MOVES = %s" %
              (a710, a510, instructions, tuple(moves)))
        return
    for k, c in enumerate(circuits, 1):
        print("S%d: %d gates, %d ternary, %d with SHA3's" %
              (k, gate_count(c.gates), len(c.luts), gate_count(c.sha3)), file=sys.stderr)
    command = "tools/sbox_circuits/synthesize.py"
    text, t2, t3, ts = emit(circuits, command)
    print("total: %d gates, %d ternary, %d with SHA3's" % (t2, t3, ts), file=sys.stderr)
    x86_text = x86_rounds.emit_header([c.gates for c in circuits], read_table("e_table", 48),
                                      read_table("p_table", 32), simulate_gates, command)
    arm64_text = arm64_rounds.emit_header([c.sha3 for c in circuits], read_table("e_table", 48),
                                          read_table("p_table", 32), command)
    with tempfile.TemporaryDirectory() as work:
        same = True
        for committed, name, body in ((args.output, "sbox_circuits.hpp", text),
                                      (args.x86_output, "x86_rounds.hpp", x86_text),
                                      (args.arm64_output, "arm64_rounds.hpp", arm64_text)):
            header = os.path.join(work, name) if args.check else committed
            with open(header, "w") as f:
                f.write(body)
            # In the project's style, as every checked-in source is.
            subprocess.run(["clang-format", "-i", "--style=file:" +
                            os.path.join(ROOT, ".clang-format"), header], check=True)
            if args.check:
                ok = filecmp.cmp(header, committed, shallow=False)
                print("%s: %s" % (committed, "reproduced" if ok else "DIFFERS from the "
                                  "regenerated header"), file=sys.stderr)
                same = same and ok
        if args.check:
            sys.exit(0 if same else 1)


if __name__ == "__main__":
    main()
