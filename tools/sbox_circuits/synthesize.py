#!/usr/bin/env python3
"""Boolean circuits for the eight DES S-boxes: the project's own search, mapped with berkeley-abc.

Reads the S-boxes from src/cipher/tables/des_tables.hpp (their one written form), and writes
src/cipher/bitslice/generated/sbox_circuits.hpp: for each S-box one function over a lane type in two-input gates
(AND, OR, XOR, AND-NOT), one in two-input gates and bit selects (for NEON's BSL), and one in
three-input functions (for AVX-512's ternary logic). Every circuit is checked on all 64 inputs
here and again by the test suite. An output whose last gate would be a NOT is returned
complemented instead; the header lists which, per form.

Two-input gates, with and without bit selects: tools/sbox_circuits/search.cpp, built by CMake
(target sbox_search, with the project's warnings) and run from here, one process per S-box.
Three-input functions: the smallest of ABC's 3-input LUT mappings (if -K 3) of either searched
circuit, of the plain truth table and of the outputs split into multiplexed cofactors.

Usage: tools/sbox_circuits/synthesize.py --help. With --check it regenerates into a temporary
file and compares with the committed header. Needs python3, the sbox_search build
(cmake --build --preset default --target sbox_search), berkeley-abc and clang-format.
"""
import argparse
import collections
import filecmp
import itertools
import os
import re
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HEADER = "src/cipher/bitslice/generated/sbox_circuits.hpp"
GENLIB = """GATE ZERO 0 Y=CONST0;
GATE ONE 0 Y=CONST1;
GATE BUF 1 Y=A; PIN * NONINV 1 999 1 0 1 0
GATE NOT 1 Y=!A; PIN * INV 1 999 1 0 1 0
GATE AND 1 Y=A*B; PIN * NONINV 1 999 1 0 1 0
GATE OR 1 Y=A+B; PIN * NONINV 1 999 1 0 1 0
GATE XOR 1 Y=A*!B+!A*B; PIN * UNKNOWN 1 999 1 0 1 0
GATE ANDN 1 Y=!A*B; PIN * UNKNOWN 1 999 1 0 1 0
"""
# Optimisation scripts tried on every network; the smallest verified result is kept.
OPTS = ["strash; dch -f; map -a; mfs2 -a; strash; dch -f; map -a; mfs2 -a; strash; dch -f; map -a",
        "strash; dc2; dch -f; map -a; mfs2 -a; strash; dch -f; map -a; mfs2 -a; strash; dc2; "
        "dch -f; map -a; mfs2 -a; strash; dch -f; map -a"]
# Greedy restarts per configuration in search.cpp: the default gives the checked-in header.
RESTARTS = 150
LUTS = ["strash; dch -f; if -K 3 -a; mfs2; strash; dch -f; if -K 3 -a",
        "strash; dc2; dch -f; if -K 3 -a; mfs2; strash; dc2; dch -f; if -K 3 -a"]


# One S-box's circuits in each form, and which outputs each returns complemented (bit 3 - o for
# output o).
Circuit = collections.namedtuple(
    "Circuit", "gates luts complemented select select_complemented")


def read_sboxes():
    src = open(os.path.join(ROOT, "src/cipher/tables/des_tables.hpp")).read()
    body = src[src.index("s_boxes[8][4][16]"):]
    nums = [int(x) for x in re.findall(r"\d+", body[body.index("{"):body.index("};")])]
    assert len(nums) == 512
    return [nums[k * 64:(k + 1) * 64] for k in range(8)]


def sbox_out(s, v):
    """Output of S-box table `s` for 6-bit input v (first input bit most significant)."""
    return s[(((v >> 4) & 2) | (v & 1)) * 16 + ((v >> 1) & 15)]


def cover(minterms, names):
    """SOP rows of a .names block for the given minterms over `names` (MSB first)."""
    n = len(names)
    return ["".join("1" if (m >> (n - 1 - i)) & 1 else "0" for i in range(n)) + " 1"
            for m in minterms]


def blif_plain(s):
    ins = ["a%d" % i for i in range(6)]
    lines = [".model sbox", ".inputs " + " ".join(ins), ".outputs y0 y1 y2 y3"]
    for o in range(4):
        ms = [v for v in range(64) if (sbox_out(s, v) >> (3 - o)) & 1]
        lines.append(".names " + " ".join(ins) + " y%d" % o)
        lines += cover(ms, ins)
    lines.append(".end")
    return "\n".join(lines) + "\n"


def blif_muxed(s, pairs):
    """Each output o split on inputs pairs[o] = (i, j): four cofactors joined by muxes."""
    ins = ["a%d" % i for i in range(6)]
    lines = [".model sbox", ".inputs " + " ".join(ins), ".outputs y0 y1 y2 y3"]
    for o, (i, j) in enumerate(pairs):
        rest = [k for k in range(6) if k not in (i, j)]
        for ci, cj in itertools.product((0, 1), repeat=2):
            ms = []
            for m in range(16):
                v = 0
                for pos, k in enumerate(rest):
                    if (m >> (3 - pos)) & 1:
                        v |= 1 << (5 - k)
                v |= ci << (5 - i) | cj << (5 - j)
                if (sbox_out(s, v) >> (3 - o)) & 1:
                    ms.append(m)
            name = "c%d_%d%d" % (o, ci, cj)
            lines.append(".names " + " ".join(ins[k] for k in rest) + " " + name)
            lines += cover(ms, [ins[k] for k in rest]) if ms else []
        for cj in (0, 1):  # mux on input j, then on input i
            lines.append(".names a%d c%d_0%d c%d_1%d m%d_%d" % (i, o, cj, o, cj, o, cj))
            lines += ["01- 1", "1-1 1"]
        lines.append(".names a%d m%d_0 m%d_1 y%d" % (j, o, o, o))
        lines += ["01- 1", "1-1 1"]
    lines.append(".end")
    return "\n".join(lines) + "\n"


def abc(blif, script, abc_bin, workdir):
    with open(os.path.join(workdir, "in.blif"), "w") as f:
        f.write(blif)
    with open(os.path.join(workdir, "gates.genlib"), "w") as f:
        f.write(GENLIB)
    out = os.path.join(workdir, "out.blif")
    if os.path.exists(out):
        os.remove(out)
    cmd = "read_library gates.genlib; read_blif in.blif; %s; write_blif out.blif" % script
    subprocess.run([abc_bin, "-c", cmd], cwd=workdir, check=True, capture_output=True)
    return open(out).read()


def parse_mapped(text):
    """Gates of a mapped BLIF: (kind, inputs, output) in topological order."""
    gates = []
    for line in text.replace("\\\n", " ").splitlines():
        t = line.split()
        if not t or t[0] != ".gate":
            continue
        pins = dict(p.split("=") for p in t[2:])
        ins = [pins[k] for k in ("A", "B") if k in pins]
        gates.append((t[1], ins, pins["Y"]))
    return topological(gates, lambda g: g[1], lambda g: g[2])


def parse_luts(text):
    """Nodes of a LUT-mapped BLIF: (inputs, output, truth table over the inputs)."""
    nodes, cur = [], None
    for line in text.replace("\\\n", " ").splitlines():
        t = line.split()
        if not t:
            continue
        if t[0] == ".names":
            cur = (t[1:-1], t[-1], [])
            nodes.append(cur)
        elif t[0].startswith("."):
            cur = None
        elif cur is not None:
            cur[2].append(t)
    out = []
    for ins, y, rows in nodes:
        n = len(ins)
        table = 0
        onset = all(r[-1] == "1" for r in rows) if rows else True
        for v in range(1 << n):
            bits = [(v >> (n - 1 - i)) & 1 for i in range(n)]
            hit = any(all(c == "-" or int(c) == b for c, b in zip(r[0] if n else "", bits))
                      for r in rows) if n else bool(rows)
            if hit == onset:
                table |= 1 << v
        out.append((ins, y, table))
    return topological(out, lambda n: n[0], lambda n: n[1])


def topological(nodes, ins_of, out_of):
    """Nodes ordered so that every node comes after the nodes it reads."""
    by_out = {out_of(n): n for n in nodes}
    done, order = set("a%d" % i for i in range(6)), []

    def visit(n):
        if out_of(n) in done:
            return
        for x in ins_of(n):
            if x not in done:
                visit(by_out[x])
        done.add(out_of(n))
        order.append(n)

    for n in nodes:
        visit(n)
    return order


def simulate_gates(gates, v):
    val = {"a%d" % i: (v >> (5 - i)) & 1 for i in range(6)}
    for kind, ins, y in gates:
        a = val[ins[0]] if ins else 0
        b = val[ins[1]] if len(ins) > 1 else 0
        c = val[ins[2]] if len(ins) > 2 else 0
        val[y] = {"ZERO": 0, "ONE": 1, "BUF": a, "NOT": 1 - a, "AND": a & b, "OR": a | b,
                  "XOR": a ^ b, "ANDN": (1 - a) & b, "MUX": b if a else c}[kind]
    return sum(val["y%d" % o] << (3 - o) for o in range(4))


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


def searched_circuits(exe, restarts, mode):
    """Circuits of all eight S-boxes from sbox_search, one process per S-box; mode "plain" for
    two-input gates, "select" for two-input gates and bit selects."""
    runs = [subprocess.Popen([exe, str(restarts), "1", str(k), mode], stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True) for k in range(8)]
    circuits = []
    for run in runs:
        text, _ = run.communicate()
        assert run.returncode == 0
        gates = []
        for line in text.splitlines()[1:]:
            t = line.split()
            gates.append((t[0], t[2:], t[1]))
        circuits.append(gates)
    return circuits


def blif_gates(gates):
    rows = {"AND": ["11 1"], "OR": ["1- 1", "-1 1"], "XOR": ["10 1", "01 1"],
            "ANDN": ["01 1"], "NOT": ["0 1"], "MUX": ["11- 1", "0-1 1"]}
    lines = [".model sbox", ".inputs " + " ".join("a%d" % i for i in range(6)),
             ".outputs y0 y1 y2 y3"]
    for kind, ins, y in gates:
        lines.append(".names %s %s" % (" ".join(ins), y))
        lines += rows[kind]
    lines.append(".end")
    return "\n".join(lines) + "\n"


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


def complement_outputs(blif, complemented):
    """The same network with the outputs in `complemented` (bits as in sbox_out) inverted."""
    lines = blif.splitlines()
    for o in range(4):
        if complemented >> (3 - o) & 1:
            y, z = "y%d" % o, "z%d" % o
            lines = [l if l.startswith(".outputs") else re.sub(r"\b%s\b" % y, z, l)
                     for l in lines]
            lines[-1:-1] = [".names %s %s" % (z, y), "0 1"]
    return "\n".join(lines) + "\n"


def best_circuit(s, searched, selected, abc_bin, workdir):
    gates, complemented = strip_output_nots(searched)
    assert all(simulate_gates(gates, v) == sbox_out(s, v) ^ complemented for v in range(64))
    select, select_complemented = strip_output_nots(selected)
    assert all(simulate_gates(select, v) == sbox_out(s, v) ^ select_complemented
               for v in range(64))
    # the best split pair per output, judged with the first script
    best_pairs = []
    for o in range(4):
        scored = []
        for i, j in itertools.combinations(range(6), 2):
            pairs = [(i, j)] * 4
            g = parse_mapped(abc(blif_muxed(s, pairs), OPTS[0], abc_bin, workdir))
            # cost of this output alone: the gates its cone needs
            scored.append((cone_size(g, "y%d" % o), (i, j)))
        best_pairs.append(min(scored)[1])
    luts = None
    # the three-input form keeps the two-input form's complemented outputs
    for blif in (blif_gates(gates),
                 complement_outputs(blif_gates(select), select_complemented ^ complemented),
                 complement_outputs(blif_plain(s), complemented),
                 complement_outputs(blif_muxed(s, best_pairs), complemented)):
        for script in LUTS:
            n = parse_luts(abc(blif, script, abc_bin, workdir))
            if all(simulate_luts(n, v) == sbox_out(s, v) ^ complemented for v in range(64)):
                if luts is None or len(n) < len(luts):
                    luts = n
    return Circuit(gates, luts, complemented, select, select_complemented)


def cone_size(gates, out):
    by_y = {g[2]: g for g in gates}
    seen, stack = set(), [out]
    while stack:
        y = stack.pop()
        if y in seen or y not in by_y:
            continue
        seen.add(y)
        stack += by_y[y][1]
    return sum(1 for y in seen if by_y[y][0] not in ("BUF", "ZERO", "ONE"))


def emit_gates(out, name, gates, selects=False):
    ops = {"AND": "{0} & {1}", "OR": "{0} | {1}", "XOR": "{0} ^ {1}", "ANDN": "~{0} & {1}",
           "NOT": "~{0}", "BUF": "{0}", "MUX": "Select::select({0}, {1}, {2})"}
    out.append("template <typename L, typename Select>" if selects else "template <typename L>")
    out.append("inline void %s(L a0, L a1, L a2, L a3, L a4, L a5, L& y0, L& y1, L& y2, "
               "L& y3) {" % name)
    names = {}
    for n, (kind, ins, y) in enumerate(gates):
        expr = ops[kind].format(*[names.get(x, x) for x in ins]) if kind not in (
            "ZERO", "ONE") else ("L{}" if kind == "ZERO" else "~L{}")
        if y.startswith("y") and y[1:].isdigit():
            out.append("  %s = %s;" % (y, expr))
        else:
            names[y] = "t%d" % n
            out.append("  const L t%d = %s;" % (n, expr))
    out += ["}", ""]


def emit(circuits, command):
    out = ["// Generated by %s; do not edit." % command,
           "// Boolean circuits of the DES S-boxes, found by tools/sbox_circuits/search.cpp (the",
           "// three-input forms mapped with berkeley-abc) from the tables in des_tables.hpp, checked",
           "// on all 64 inputs. Inputs a0..a5 are an S-box's six input bits (a0 first, the row's high",
           "// bit), outputs y0..y3 its four output bits (y0 the most significant). `L` is any lane",
           "// type with &, |, ^ and ~ (~a & b compiles to one and-not where the instruction set has",
           "// one). Three forms: two-input gates; two-input gates and bit selects, Select::select(s,",
           "// b, c) = (b & s) | (c & ~s), one instruction where the instruction set has one (NEON's",
           "// BSL); and three-input functions, Ops::ternary<T>(a, b, c) with truth table T (result",
           "// bit 4a + 2b + c).",
           "// Internal linkage: each vector width compiles these in a file of its own.",
           "#pragma once", "", "namespace des_alg {", "namespace {", "namespace circuits {", ""]
    total2 = total3 = totals = 0
    for k, c in enumerate(circuits, 1):
        gates, luts, select = c.gates, c.luts, c.select
        n2, n3, ns = gate_count(gates), len(luts), gate_count(select)
        total2 += n2
        total3 += n3
        totals += ns
        out.append("// S-box %d: %d two-input gates; %d with bit selects; %d three-input functions."
                   % (k, n2, ns, n3))
        emit_gates(out, "sbox%d" % k, gates)
        emit_gates(out, "sbox%d_select" % k, select, selects=True)
        out.append("template <typename L, typename Ops>")
        out.append("inline void sbox%d_ternary(L a0, L a1, L a2, L a3, L a4, L a5, L& y0, L& y1, "
                   "L& y2, L& y3) {" % k)
        names = {}
        for n, (ins, y, table) in enumerate(luts):
            args = [names.get(x, x) for x in ins]
            width = len(args)
            # widen to three inputs: the table repeats over the unused leading inputs
            t = table
            for _ in range(3 - width):
                t = t | (t << (1 << width))
                width += 1
            args = (["L{}"] * (3 - len(args))) + args
            expr = "Ops::template ternary<0x%02x>(%s)" % (t & 0xff, ", ".join(args))
            if y.startswith("y") and y[1:].isdigit():
                out.append("  %s = %s;" % (y, expr))
            else:
                names[y] = "u%d" % n
                out.append("  const L u%d = %s;" % (n, expr))
        out += ["}", ""]
    out += ["} // namespace circuits", "} // namespace", ""]
    out.append("// The form a variant runs, and the outputs each form returns complemented: bit 3 - o of")
    out.append("// entry k - 1 is set where S-box k returns y_o complemented (one NOT fewer; the")
    out.append("// transform keeps the planes it folds into complemented instead). The two-input and")
    out.append("// three-input forms share theirs; the form with bit selects has its own.")
    out.append("enum class CircuitForm : unsigned char { gates, select, ternary };")
    out.append("inline constexpr unsigned char complemented_outputs[8] = {%s};" %
               ", ".join("0x%x" % c.complemented for c in circuits))
    out.append("inline constexpr unsigned char complemented_outputs_select[8] = {%s};" %
               ", ".join("0x%x" % c.select_complemented for c in circuits))
    out.append("constexpr const unsigned char (&complemented_outputs_of(CircuitForm form))[8] {")
    out.append("  return form == CircuitForm::select ? complemented_outputs_select : complemented_outputs;")
    out.append("}")
    out += ["", "} // namespace des_alg", ""]
    out.insert(12, "// Totals: %d two-input gates; %d with bit selects; %d three-input functions." %
               (total2, totals, total3))
    return "\n".join(out), total2, total3, totals




def main():
    p = argparse.ArgumentParser(
        description=__doc__.splitlines()[0],
        epilog="Deterministic: the same search binary, restarts and ABC version give the same "
               "header.")
    p.add_argument("--abc", default="berkeley-abc", help="the ABC binary (default %(default)s)")
    p.add_argument("--restarts", type=int, default=RESTARTS,
                   help="greedy restarts per configuration (default %(default)s, which gives the "
                        "committed header)")
    p.add_argument("--search", default=os.path.join(ROOT, "build/default/tools/sbox_search"),
                   help="the sbox_search binary (default %(default)s)")
    p.add_argument("--output", default=os.path.join(ROOT, HEADER),
                   help="where to write the header (default the committed one, %s)" % HEADER)
    p.add_argument("--check", action="store_true",
                   help="regenerate into a temporary file and compare with --output; exit 1 if "
                        "they differ")
    args = p.parse_args()
    if args.restarts < 1:
        p.error("--restarts must be at least 1")
    if not os.access(args.search, os.X_OK):
        p.error("no %s: build it with cmake --build --preset default --target sbox_search"
                % args.search)
    sboxes = read_sboxes()
    circuits = []
    with tempfile.TemporaryDirectory() as work:
        searched = searched_circuits(args.search, args.restarts, "plain")
        selected = searched_circuits(args.search, args.restarts, "select")
        for k, s in enumerate(sboxes, 1):
            assert all(simulate_gates(searched[k - 1], v) == sbox_out(s, v) for v in range(64))
            circuit = best_circuit(s, searched[k - 1], selected[k - 1], args.abc, work)
            print("S%d: %d gates, %d ternary, %d with selects" %
                  (k, gate_count(circuit.gates), len(circuit.luts), gate_count(circuit.select)),
                  file=sys.stderr)
            circuits.append(circuit)
        text, t2, t3, ts = emit(circuits, "tools/sbox_circuits/synthesize.py")
        header = os.path.join(work, "sbox_circuits.hpp") if args.check else args.output
        with open(header, "w") as f:
            f.write(text)
        # In the project's style, as every checked-in source is.
        subprocess.run(["clang-format", "-i", "--style=file:" + os.path.join(ROOT, ".clang-format"),
                        header], check=True)
        print("total: %d gates, %d ternary, %d with selects" % (t2, t3, ts), file=sys.stderr)
        if args.check:
            same = filecmp.cmp(header, args.output, shallow=False)
            print("%s: %s" % (args.output, "reproduced" if same else "DIFFERS from the regenerated "
                              "header"), file=sys.stderr)
            sys.exit(0 if same else 1)


if __name__ == "__main__":
    main()
