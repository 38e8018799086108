"""Two DES rounds' S-boxes as one block of x86-64 vector code, scheduled and register-allocated
here (imported by synthesize.py, which writes generated/x86_rounds.hpp from it).

The compilers run one S-box's circuit at a time: 19 to 30 gates deep, it leaves the core's window
little independent work, and the next S-box's gates sit behind it. Here a list schedule runs the
S-boxes overlapped, a few at a time (a model of a core that issues WIDTH logic operations a cycle,
each ready some cycles later), under a cap on the values held in registers, and the registers are
then allocated here, so that the order survives and nothing spills: an S-box input (its plane XOR
its round-key mask) stays in a register while one is free and is otherwise read as a memory
operand (x86 folds one load into a logic operation) from a copy stored when it was made; each
output is folded into its plane once its last reader has issued. Two rounds make one block, so
that the second round's first S-boxes overlap the first round's last.

Three encodings: VEX's three operands on AVX2's 256-bit lanes and on AVX's 128-bit ones, and SSE2's
two, where an operation overwrites one input (AND-NOT the one it complements) and a live input is
copied first. Each program is checked here, on random planes and masks, against the S-boxes' own
circuits.
"""
import collections
import random

REGISTERS = 16
TABLES = None  # (input_slots, output_slots), set by emit_header from the standard's tables
HARD_CAP = REGISTERS - 2  # temporaries live at most: two registers left for inputs


def plane_tables(e_table, p_table):
    """(input_slots, output_slots): the slot of the plane S-box input e reads (e = 6(n - 1) + i) and
    the slot S-box output o (4(n - 1) + k) folds into, as planes.hpp places them (its static_asserts
    check the generated copies against its own)."""
    p_inverse = [0] * 32
    for j, o in enumerate(p_table):
        p_inverse[o] = j

    def input_partner(bit):
        return (bit + 1) % 32 if bit % 2 == 1 else (bit + 31) % 32

    def output_partner(pairing, bit):
        o = p_table[bit]
        k, p = o % 4, pairing[o // 4]
        return p_inverse[o - k + ((k ^ 1) if p == 0 else (k ^ 2) if p == 1 else 3 - k)]

    def cycle_through_zero(pairing):
        bit, length = 0, 0
        while True:
            bit = output_partner(pairing, input_partner(bit))
            length += 2
            if bit == 0:
                return length

    combo = 0
    while True:
        pairing = [(combo // 3 ** n) % 3 for n in range(8)]
        if cycle_through_zero(pairing) == 32:
            break
        combo += 1
    slot, bit = [0] * 32, 0
    for s in range(0, 32, 2):
        slot[bit] = s
        bit = input_partner(bit)
        slot[bit] = s + 1
        bit = output_partner(pairing, bit)
    return [slot[e_table[e]] for e in range(48)], [slot[p_inverse[o]] for o in range(32)]


def pass_nodes(circuits, order, rounds=2):
    """Rounds 2k and 2k + 1 as nodes (kind, inputs, output, place, where): IN makes an input
    ("i<round>_<e>") from its plane and mask, the gates read inputs and temporaries and make
    outputs ("y<round>_<o>"), FOLD folds one output into its plane. `place` numbers the S-boxes,
    each round's in `order`; `where` is (round, e) for IN, (round, o) for FOLD. The first round
    reads R and folds into L, the second the other way."""
    nodes = []
    for rr in range(rounds):
        for place, n in enumerate(order, 8 * rr):
            def name(x):
                if x[0] == "a" and x[1:].isdigit():
                    return "i%d_%d" % (rr, 6 * (n - 1) + int(x[1:]))
                if x[0] == "y" and x[1:].isdigit():
                    return "y%d_%d" % (rr, 4 * (n - 1) + int(x[1:]))
                return "t%d_%d_%s" % (rr, n, x)
            for i in range(6):
                e = 6 * (n - 1) + i
                nodes.append(("IN", [], "i%d_%d" % (rr, e), place, (rr, e)))
            for kind, ins, y in circuits[n - 1]:
                nodes.append((kind, [name(x) for x in ins], name(y), place, None))
            for k in range(4):
                o = 4 * (n - 1) + k
                nodes.append(("FOLD", ["y%d_%d" % (rr, o)], None, place, (rr, o)))
    return nodes


def memory_order(nodes):
    """For each node, the nodes it must follow through memory: an IN after the previous round's
    FOLD of its plane, a FOLD after the previous round's INs of the plane it writes."""
    input_slots, output_slots = TABLES
    fold_of, ins_of = {}, collections.defaultdict(list)
    for i, nd in enumerate(nodes):
        if nd[0] == "FOLD":
            fold_of[(nd[4][0], output_slots[nd[4][1]])] = i
        elif nd[0] == "IN":
            ins_of[(nd[4][0], input_slots[nd[4][1]])].append(i)
    after = [set() for _ in nodes]
    for i, nd in enumerate(nodes):
        if nd[0] == "IN" and nd[4][0] > 0:
            after[i].add(fold_of[(nd[4][0] - 1, input_slots[nd[4][1]])])
        elif nd[0] == "FOLD" and nd[4][0] > 0:
            after[i].update(ins_of[(nd[4][0] - 1, output_slots[nd[4][1]])])
    return after


def schedule(nodes, width, latency, cap, window):
    """The nodes in issue order of a list schedule: each cycle up to `width` ready nodes of the
    first `window` S-boxes not yet done, the longest chain of latencies to come first (then the
    earlier S-box, then the circuit's own order). A node that would leave more than `cap`
    temporaries and outputs live (HARD_CAP for the oldest S-box open, so that it always finishes)
    waits unless it frees one; inputs do not count (they can be read from memory). A FOLD waits
    for its output's last reader."""
    producer = {nd[2]: i for i, nd in enumerate(nodes) if nd[2]}
    readers = collections.defaultdict(list)
    for i, nd in enumerate(nodes):
        for x in set(nd[1]):
            readers[producer[x]].append(i)
    deps = [set(producer[x] for x in nd[1]) | a for nd, a in zip(nodes, memory_order(nodes))]
    for i, nd in enumerate(nodes):
        if nd[0] == "FOLD":
            deps[i] |= set(r for r in readers[producer[nd[1][0]]] if r != i)
    later = collections.defaultdict(list)
    for i, d in enumerate(deps):
        for j in d:
            later[j].append(i)
    chain = [0] * len(nodes)
    for i in reversed(range(len(nodes))):
        chain[i] = latency + max([chain[j] for j in later[i]], default=0)
    uses = collections.Counter(x for nd in nodes for x in set(nd[1]))
    boxes = sorted(set(nd[3] for nd in nodes))
    left_in_box = collections.Counter(nd[3] for nd in nodes)
    live, ready_at, order, cycle = set(), {}, [], 0
    pending = set(range(len(nodes)))
    while pending:
        open_boxes = [b for b in boxes if left_in_box[b] > 0][:window]
        issued = 0
        for _ in range(width):
            ready = [i for i in pending if nodes[i][3] in open_boxes and all(
                ready_at.get(j, cycle + 1) <= cycle for j in deps[i])]

            def frees(i):
                return sum(1 for x in set(nodes[i][1]) if uses[x] == 1 and x[0] != "i")

            def grows(i):
                return 1 if nodes[i][2] and nodes[i][0] != "IN" else 0

            def limit(i):  # the oldest S-box open may go up to HARD_CAP: it always finishes
                return HARD_CAP if nodes[i][3] == open_boxes[0] else cap
            fits = [i for i in ready
                    if len(live) - frees(i) + grows(i) <= limit(i) or frees(i) >= 1]
            if not fits and all(t <= cycle for t in ready_at.values()) and issued == 0:
                # stuck: the oldest S-box goes over (the allocation finds out whether it fits)
                fits = [i for i in ready if nodes[i][3] == open_boxes[0]] or ready
            if not fits:
                break
            i = min(fits, key=lambda i: (-chain[i], nodes[i][3], i))
            pending.discard(i)
            order.append(i)
            ready_at[i] = cycle + latency
            left_in_box[nodes[i][3]] -= 1
            for x in set(nodes[i][1]):
                uses[x] -= 1
                if uses[x] == 0:
                    live.discard(x)
            if grows(i):
                live.add(nodes[i][2])
            issued += 1
        cycle += 1
    return [nodes[i] for i in order], cycle


def next_reads(seq, operands):
    """For a schedule `seq` whose node nd reads the values operands(nd): next_read(x, p), the
    first place after p whose node reads x (None if none)."""
    reads = collections.defaultdict(list)
    for p, nd in enumerate(seq):
        for x in operands(nd):
            reads[x].append(p)

    def next_read(x, p):
        for q in reads[x]:
            if q > p:
                return q
        return None

    return next_read


class Allocation(Exception):
    """More values live than there are registers (a cap too high for the encoding)."""


def allocate(seq, two_operand):
    """Registers for the scheduled nodes: a program of operations ("op", kind, dst, a, b) on
    registers (int) and memory operands (("plane", "L" | "R", slot) or ("copy", input)), with
    ("load", r, m), ("store", r, m), ("mask", r, w) (round-key mask w of the two rounds into r)
    and ("move", r, s). VEX: dst = a op b, b may be memory; two operands: dst is a. AND-NOT
    complements a. Returns it with its copies in slots: (program, slots)."""
    next_read = next_reads(seq, lambda nd: nd[1])
    where, held = {}, {}  # value -> register, register -> value
    program, made_at, made_in, from_memory = [], {}, {}, set()

    def release(x):
        held.pop(where.pop(x))

    def take(p, keep=()):
        free = [r for r in range(REGISTERS) if r not in held]
        if free:
            return free[0]
        inputs = [x for x in where if x[0] == "i" and x not in keep]
        if not inputs:
            raise Allocation("more than %d values live" % REGISTERS)
        x = max(inputs, key=lambda x: next_read(x, p) or len(seq) + 1)
        if next_read(x, p) is not None:
            from_memory.add(x)
        r = where[x]
        release(x)
        return r

    def hold(x, r):
        where[x], held[r] = r, x

    def operand(x, p, keep):
        """x's register, or its memory copy; a memory input with a later read and a free register
        is loaded (it stays)."""
        if x in where:
            return where[x]
        assert x[0] == "i", "temporaries stay in registers"
        from_memory.add(x)
        if next_read(x, p) is not None and len(held) < REGISTERS:
            r = take(p, keep)
            program.append(("load", r, ("copy", x)))
            hold(x, r)
            return r
        return ("copy", x)

    def in_register(x, p, keep):
        o = operand(x, p, keep)
        if isinstance(o, int):
            return o
        r = take(p, keep)
        program.append(("load", r, o))
        hold(x, r)
        return r

    input_slots, output_slots = TABLES
    for p, (kind, ins, y, _, at) in enumerate(seq):
        if kind == "IN":
            r = take(p)
            rr, e = at
            program.append(("mask", r, 48 * rr + e))
            program.append(("op", "XOR", r, r, ("plane", "RL"[rr % 2], input_slots[e])))
            hold(y, r)
            made_at[y], made_in[y] = len(program), r
            continue
        if kind == "FOLD":
            x = ins[0]
            r = where[x]
            rr, o = at
            plane = ("plane", "LR"[rr % 2], output_slots[o])
            program.append(("op", "XOR", r, r, plane))
            program.append(("store", r, plane))
            release(x)
            continue
        a, b = ins
        keep = set(ins)
        dying = [x for x in set(ins) if next_read(x, p) is None]
        if not two_operand:
            if kind != "ANDN":
                # the register operand first, memory second
                if a not in where and b in where:
                    a, b = b, a
            ra = in_register(a, p, keep)
            ob = operand(b, p, keep)
            for x in dying:
                if x in where:
                    release(x)
            d = take(p)
            program.append(("op", kind, d, ra, ob))
            hold(y, d)
            made_at[y], made_in[y] = len(program), d
            continue
        # Two operands: the destination is the first operand's register (AND-NOT's complemented
        # one); without copying where that operand dies there.
        firsts = [a] if kind == "ANDN" else [a, b]
        pick = None
        for x in firsts:
            if x in where and x in dying:
                pick = x
                break
        if pick is None:
            for x in firsts:
                if x not in where:
                    pick = x  # a memory input: loaded into the destination
                    break
        if pick is None:
            pick = firsts[0]
        other = b if pick == a else a
        if pick in where and pick in dying:
            d = where[pick]
            ob = operand(other, p, keep) if other != pick else d
            release(pick)
            if other in dying and other in where and other != pick:
                release(other)
            program.append(("op", kind, d, d, ob))
            hold(y, d)
            made_at[y], made_in[y] = len(program), d
            continue
        ob = operand(other, p, keep) if other != pick else None
        src = where.get(pick)
        if src is None:
            from_memory.add(pick)
        d = take(p, keep)
        if ob is None:
            ob = src if src is not None else ("copy", pick)
        program.append(("move", d, src) if src is not None else ("load", d, ("copy", pick)))
        if other in dying and other in where:
            release(other)
        if pick in dying and pick in where:
            release(pick)
        program.append(("op", kind, d, d, ob))
        hold(y, d)
        made_at[y], made_in[y] = len(program), d
    # Inputs read from memory are stored once made (in reverse, so positions hold); each in a copy
    # slot of its own among those live at once.
    stores = sorted(((made_at[x], x) for x in from_memory), reverse=True)
    for at, x in stores:
        program.insert(at, ("store", made_in[x], ("copy", x)))
    return slotted(program)


def slotted(program):
    """Copy slots for the stored inputs: each input's copy takes the lowest slot free from its
    store to its last read."""
    last = {}
    for p, op in enumerate(program):
        for m in op[2:]:
            if isinstance(m, tuple) and m[0] == "copy":
                last[m[1]] = p
    slot, busy, out = {}, {}, []
    for p, op in enumerate(program):
        for x in [x for x, q in busy.items() if q < p]:
            del busy[x]
        if op[0] == "store" and op[2][0] == "copy":
            x = op[2][1]
            used = {slot[v] for v in busy}
            slot[x] = min(s for s in range(len(used) + 1) if s not in used)
            busy[x] = last[x]
        out.append(tuple(("copy", slot[m[1]]) if isinstance(m, tuple) and m[0] == "copy" else m
                         for m in op))
    return out, (max(slot.values()) + 1 if slot else 0)


def run(program, halves, masks, two_operand):
    """The program on integers as lanes: `halves` {"L": planes, "R": planes} by slot, `masks` the
    rounds' masks in turn; returns the halves it leaves."""
    lanes = (1 << 64) - 1
    reg, copies = {}, {}
    planes = {h: list(v) for h, v in halves.items()}

    def value(o):
        if isinstance(o, int):
            return reg[o]
        return planes[o[1]][o[2]] if o[0] == "plane" else copies[o[1]]

    for op in program:
        if op[0] == "mask":
            reg[op[1]] = masks[op[2]]
        elif op[0] == "load":
            reg[op[1]] = value(op[2])
        elif op[0] == "move":
            reg[op[1]] = reg[op[2]]
        elif op[0] == "store":
            if op[2][0] == "plane":
                planes[op[2][1]][op[2][2]] = reg[op[1]]
            else:
                copies[op[2][1]] = reg[op[1]]
        else:
            _, kind, d, a, b = op
            assert isinstance(a, int) and (not two_operand or d == a)
            x, y = reg[a], value(b)
            reg[d] = {"AND": x & y, "OR": x | y, "XOR": x ^ y, "ANDN": ~x & y & lanes}[kind]
    return planes


def check(program, circuits, rounds, two_operand, simulate):
    """The program against the S-box circuits (simulate: synthesize.simulate_gates), round after
    round, on 64 random lanes of planes and masks."""
    input_slots, output_slots = TABLES
    rng = random.Random(1)
    halves = {h: [rng.getrandbits(64) for _ in range(32)] for h in "LR"}
    masks = [rng.getrandbits(64) for _ in range(48 * rounds)]
    got = run(program, halves, masks, two_operand)
    want = {h: list(v) for h, v in halves.items()}
    for rr in range(rounds):
        frm, into = want["RL"[rr % 2]], want["LR"[rr % 2]]
        for lane in range(64):
            for n in range(8):
                v = 0
                for i in range(6):
                    e = 6 * n + i
                    v = 2 * v + (((frm[input_slots[e]] ^ masks[48 * rr + e]) >> lane) & 1)
                out = simulate(circuits[n], v)
                for k in range(4):
                    into[output_slots[4 * n + k]] ^= ((out >> (3 - k)) & 1) << lane
    assert got == want, "the rounds' program differs from their circuits"


def pass_program(circuits, two_operand, latency, cap, window):
    """Two rounds scheduled, allocated and checked: (program, copy slots, model cycles)."""
    seq, cycles = schedule(pass_nodes(circuits, ORDER), WIDTH, latency, cap, window)
    program, slots = allocate(seq, two_operand)
    return program, slots, cycles


# The encodings: whether an operation overwrites its first input, the lane in bytes, and the
# instruction that makes a lane of a round-key mask from memory (SSE2's one PSHUFD of the aligned
# four it is in; AVX has no integer broadcast, but VBROADCASTSS moves the 32 bits as they are).
ENCODINGS = {"avx2": (False, 32, "vpbroadcastd"), "avx": (False, 16, "vbroadcastss"),
             "sse2": (True, 16, "pshufd")}


def text(program, encoding):
    """The program as lines of AT&T assembly."""
    two_operand, size, mask = ENCODINGS[encoding]
    lines = []
    v = "" if two_operand else "v"
    names = {"AND": "pand", "OR": "por", "XOR": "pxor", "ANDN": "pandn"}

    def operand(o):
        if isinstance(o, int):
            return "%%%%%s%d" % ("ymm" if size == 32 else "xmm", o)
        if o[0] == "plane":
            return "%d(%%[%s])" % (size * o[2], {"L": "left", "R": "right"}[o[1]])
        return "%d(%%[copies])" % (size * o[1])

    for op in program:
        if op[0] == "mask":
            r, w = op[1], op[2]
            if mask == "pshufd":
                lines.append("pshufd $%d, %d(%%[key]), %s" % (0x55 * (w % 4), 4 * (w & ~3),
                                                              operand(r)))
            else:
                lines.append("%s %d(%%[key]), %s" % (mask, 4 * w, operand(r)))
        elif op[0] in ("load", "move"):
            lines.append("%smovdqa %s, %s" % (v, operand(op[2]), operand(op[1])))
        elif op[0] == "store":
            lines.append("%smovdqa %s, %s" % (v, operand(op[1]), operand(op[2])))
        else:
            _, kind, d, a, b = op
            if two_operand:
                lines.append("%s %s, %s" % (names[kind], operand(b), operand(d)))
            else:
                lines.append("v%s %s, %s, %s" % (names[kind], operand(b), operand(a), operand(d)))
    return lines


# The S-boxes in the order planes.hpp's sbox_order_x86 gives (S-box 3 last: the next round's first
# S-boxes do not wait for it), the same in both rounds; of the orders measured (in turn, the second
# round's as its planes are folded, and sixteen others), the fastest by 1% to 10%.
ORDER = (1, 2, 4, 5, 6, 7, 8, 3)
# The model: four vector logic operations a cycle, as the x86-64 cores this runs on issue them, and
# per encoding the latency, cap and window of the fastest of those measured on a core with 2-cycle
# logic operations (latency 1 to 3, caps 6 to 14, windows 1 to 4; the passes timed alone, then
# run_length_bench): (latency, cap, window). Spilling temporaries to run more S-boxes at a time
# was slower: the loads and stores then outrun the two a cycle the cores sustain.
WIDTH = 4
MODELS = {"avx2": (2, 10, 2), "avx": (2, 10, 2), "sse2": (2, 8, 3)}


def header_opening(namespace, tables):
    """A generated rounds header's lines from `#pragma once` to its copy of the slots (tables:
    plane_tables'), inside des_alg's internal namespace `namespace`."""
    input_slots, output_slots = tables
    return ["#pragma once", "", "#include <cstdint>", "",
            "namespace des_alg {", "namespace {", "namespace %s {" % namespace, "",
            "// The slot of the plane each S-box input reads and each S-box output folds into.",
            "inline constexpr std::uint8_t input_slots[48] = {%s};" %
            ", ".join(str(x) for x in input_slots),
            "inline constexpr std::uint8_t output_slots[32] = {%s};" %
            ", ".join(str(x) for x in output_slots)]


def emit_header(circuits, e_table, p_table, simulate, command):
    """generated/x86_rounds.hpp: the plane tables it was made with and one function per encoding
    that runs two rounds as one asm block."""
    global TABLES
    TABLES = plane_tables(e_table, p_table)
    out = ["// Generated by %s; do not edit." % command,
           "// Two DES rounds' S-boxes (the two-input circuits of sbox_circuits.hpp) as one block of",
           "// x86-64 vector code, scheduled and register-allocated by tools/sbox_circuits/x86_rounds.py:",
           "// a list schedule overlaps the S-boxes a few at a time for a core that issues %d logic"
           % WIDTH,
           "// operations a cycle, under a cap on the values live, and every value stays in one of the",
           "// 16 vector registers or, for an S-box input, is read from the copy stored when it was",
           "// made. Each program is checked there against the circuits, round after round.",
           "// rounds_<encoding>(left, right, key, copies): left ^= f(right) under the masks key[0..47],",
           "// then right ^= f(left) under key[48..95], the planes in the transform's slots (below);",
           "// `copies` is room for the inputs read from memory (<encoding>_copies lanes). Internal",
           "// linkage: each vector width compiles this in a file of its own.",
           ] + header_opening("x86_rounds", TABLES) + [""]
    for name in MODELS:
        two = ENCODINGS[name][0]
        latency, cap, window = MODELS[name]
        program, slots, cycles = pass_program(circuits, two, latency, cap, window)
        check(program, circuits, 2, two, simulate)
        lines = text(program, name)
        kinds = collections.Counter(op[0] for op in program)
        out.append("// %s: %d instructions (%d logic, %d stores, %d loads, %d register moves), %d model "
                   "cycles;" % (name, len(lines), kinds["op"], kinds["store"], kinds["load"],
                                kinds["move"], cycles))
        out.append("// modelled with %d-cycle logic operations, at most %d temporaries live and %d "
                   "S-boxes at a time." % (latency, cap, window))
        out.append("inline constexpr unsigned %s_copies = %d;" % (name, max(slots, 1)))
        out.append("__attribute__((always_inline)) inline void rounds_%s(void* left, void* "
                   "right, const std::uint32_t* key, void* copies) {" % name)
        out.append("  __asm__ __volatile__(")
        out += ['      "%s\\n\\t"' % line for line in lines]
        out.append("      :")
        out.append('      : [left] "r"(left), [right] "r"(right), [key] "r"(key), '
                   '[copies] "r"(copies)')
        out.append('      : "memory", %s);' % ", ".join('"xmm%d"' % r for r in range(REGISTERS)))
        out.append("}")
        out.append("")
    out += ["} // namespace x86_rounds", "} // namespace", "} // namespace des_alg", ""]
    return "\n".join(out)
