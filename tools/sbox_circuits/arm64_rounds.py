"""Two DES rounds of the SHA3 form (BSL, EOR3, BCAX over keyed halves) as one block of arm64 NEON
code, scheduled and register-allocated here (imported by synthesize.py, which writes
generated/arm64_rounds.hpp from it).

Left to the compiler, a round is its S-boxes' circuits in whatever order its scheduler picks,
over registers its allocator picks, and a bit select (which overwrites an operand) costs a copy
wherever the register it writes is not one read for the last time. Here one list schedule runs
the whole pass: a model of a core with two vector pipes, one of which alone runs EOR3 and BCAX
(Cortex-A710's V0; every other logic operation and a store's data go to either), each result
ready some cycles after it issues, under a cap on the values held in registers. Each cycle takes
a three-way operation for the first pipe where one is ready and another operation for the
second, the longest chain still to come first. A bit select waits a few cycles, where some order
lets it, until an operand is read for the last time there; else it overwrites a plane, which
memory holds, and a later reader loads the plane again. Registers are then allocated here (32;
a plane is loaded shortly before its reader, with its neighbour by one LDP where that is read
too, and is the first to give up its register), so that the compilers neither reorder nor spill
the program. The masks lie in the order the pass reads them (key_groups.hpp takes the places
from the header), so that one LD1 post-indexed loads the next four into a bank of registers.

Inputs 0 to 3 of an S-box read their plane as it is kept (keyed halves), inputs 4 and 5 that
plane XOR their mask; an output is folded into its plane with the plane's change of key by one
EOR3 and stored. The program is checked here, on random planes and masks, against the S-boxes'
circuits. The model's parameters (PARAMS) were chosen by `search`, which runs a grid of them
through llvm-mca (synthesize.py --search-arm64-rounds); generating needs no llvm-mca.
"""
import collections
import random

import x86_rounds

REGISTERS = 32
LANE = 16  # bytes: one q register
TABLES = None  # (input_slots, output_slots), set by emit_header from x86_rounds.plane_tables
V0_ONLY = ("XOR3", "BCAX")


def plane(half, slot, version):
    return "P%s%d.%d" % (half, slot, version)


def mask(rr, e):
    """Mask e of the pass's round rr (its place is chosen by allocate)."""
    return "M%d" % (48 * rr + e)


def memory_backed(x):
    return x[0] in "PM"


def store_groups(slots):
    """An S-box's four output slots as the stores that write them: two neighbouring slots with
    one STP (the lower first), the rest alone."""
    rest, groups = sorted(slots), []
    while rest:
        x = rest.pop(0)
        if x + 1 in rest:
            rest.remove(x + 1)
            groups.append((x, x + 1))
        else:
            groups.append((x,))
    return groups


def pass_nodes(circuits):
    """Rounds 2k and 2k + 1 as nodes [kind, op, ins, out, box]: KEYX makes an S-box input 4 or 5
    (its plane XOR its mask), GATE is a circuit's gate (op its kind), FOLD an output XOR its
    plane XOR the plane's mask, STORE the folded plane back. Planes are values "P<half><slot>.<v>"
    (version 0 as the pass finds them, 1 once folded), masks "M<index>" (their place in `key`):
    both are in memory. The first round reads R and folds into L, the second the other way."""
    input_slots, output_slots = TABLES
    nodes = []
    for rr in range(2):
        frm, into = "RL"[rr], "LR"[rr]
        for n in range(1, 9):
            box = 8 * rr + n - 1
            names = {}
            for k in range(6):
                e = 6 * (n - 1) + k
                p = plane(frm, input_slots[e], rr)
                if k < 4:
                    names["a%d" % k] = p
                else:
                    x = "i%d_%d" % (rr, e)
                    nodes.append(["KEYX", "XOR", [p, mask(rr, e)], x, box])
                    names["a%d" % k] = x
            for kind, ins, y in circuits[n - 1]:
                for x in [y] + ins:
                    if x not in names:
                        names[x] = ("y%d_%d" % (rr, 4 * (n - 1) + int(x[1:]))
                                    if x[0] == "y" and x[1:].isdigit() else
                                    "t%d_%d_%s" % (rr, n, x))
                nodes.append(["GATE", kind, [names[x] for x in ins], names[y], box])
            slots = [output_slots[4 * (n - 1) + k] for k in range(4)]
            for k in range(4):
                o, e = 4 * (n - 1) + k, 6 * (n - 1) + k
                nodes.append(["FOLD", "XOR3", [plane(into, slots[k], 0), names["y%d" % k],
                                               mask(rr, e)], plane(into, slots[k], 1), box])
            for group in store_groups(slots):
                nodes.append(["STORE", None, [plane(into, x, 1) for x in group], None, box])
    return nodes


def with_copies(nodes):
    """A copy before each bit select that could never overwrite an operand: every operand is a
    temporary read later by a gate that depends on the select (a plane or a mask can always be
    overwritten, memory holds it). The copy is of the operand made first."""
    producer = {nd[3]: i for i, nd in enumerate(nodes) if nd[3]}
    readers = collections.defaultdict(list)
    for i, nd in enumerate(nodes):
        for x in set(nd[2]):
            readers[x].append(i)
    after = [set() for _ in nodes]
    for i in reversed(range(len(nodes))):
        if nodes[i][3]:
            for j in readers[nodes[i][3]]:
                after[i] |= {j} | after[j]
    out = list(nodes)
    for i, nd in enumerate(nodes):
        if nd[1] != "MUX":
            continue
        ins = nd[2]
        if any(memory_backed(x) or all(r == i or r not in after[i] for r in readers[x])
               for x in ins):
            continue
        x = min(ins, key=lambda x: producer.get(x, -1))
        copy = "c" + nd[3]
        out[out.index(nd)] = [nd[0], nd[1], [copy if v == x else v for v in ins], nd[3], nd[4]]
        out.insert(out.index(nodes[producer[x]]) + 1, ["GATE", "COPY", [x], copy, nd[4]])
    return out


def schedule(nodes, latency, select_latency, cap, window, waits, banks):
    """The nodes in issue order of a list schedule for the two-pipe core, and its cycles. Each
    cycle the first pipe takes the ready EOR3 or BCAX (or FOLD) with the longest chain to come
    (else another operation), the second the best other one; only nodes of the first `window`
    S-boxes not yet done are considered. A node that would leave more than `cap` temporaries
    live waits unless it frees one (the oldest S-box open may go over, so that it finishes). A
    bit select waits until it can overwrite an operand: one read for the last time there, or a
    plane or mask. The second round's store into a plane of R waits for the first round's
    readers of it."""
    producer = {nd[3]: i for i, nd in enumerate(nodes) if nd[3]}
    lat = [select_latency if nd[1] == "MUX" else 1 if nd[0] == "STORE" else latency
           for nd in nodes]
    deps = [set(producer[x] for x in nd[2] if x in producer) for nd in nodes]
    readers_of = collections.defaultdict(list)
    for i, nd in enumerate(nodes):
        for x in set(nd[2]):
            readers_of[x].append(i)
    for i, nd in enumerate(nodes):
        if nd[0] == "STORE" and nd[2][0].startswith("PR"):
            for x in nd[2]:
                deps[i] |= set(readers_of[x[:-1] + "0"])
    later = collections.defaultdict(list)
    for i, d in enumerate(deps):
        for j in d:
            later[j].append(i)
    chain = [0] * len(nodes)
    for i in reversed(range(len(nodes))):
        chain[i] = lat[i] + max([chain[j] for j in later[i]], default=0)
    uses = collections.Counter(x for nd in nodes for x in set(nd[2]))
    left_in_box = collections.Counter(nd[4] for nd in nodes)
    stored = set()
    live, ready_at, order, cycle = set(), {}, [], 0
    pending = set(range(len(nodes)))

    def temp(x):
        return not memory_backed(x) or x in producer and x not in stored

    def frees(i):
        return sum(1 for x in set(nodes[i][2]) if uses[x] == 1 and temp(x))

    def grows(i):
        return 1 if nodes[i][3] else 0

    after = [set() for _ in nodes]
    for i in reversed(range(len(nodes))):
        for j in later[i]:
            after[i] |= {j} | after[j]
    # whether some order lets the select read an operand for the last time
    # (a plane's other readers in S-boxes the window holds open with this one)
    can_die = {i: any(all(r == i or r not in after[i] and nodes[r][4] < nd[4] + window
                          for r in readers_of[x]) for x in nd[2])
               for i, nd in enumerate(nodes) if nd[1] == "MUX"}

    waiting = {}

    def can_overwrite(i, relaxed=False):
        if any(uses[x] == 1 for x in nodes[i][2]):
            return True
        # a select waits at most `waits` cycles for an operand to be read for the last time
        waited = cycle - waiting.setdefault(i, cycle)
        return (relaxed or waited >= waits or not can_die[i]) and any(
            not temp(x) for x in nodes[i][2])

    def issue(i):
        pending.discard(i)
        order.append(i)
        ready_at[i] = cycle + lat[i]
        for x in set(nodes[i][2]):
            uses[x] -= 1
            if uses[x] == 0:
                live.discard(x)
        if nodes[i][0] == "STORE":
            stored.update(nodes[i][2])
            live.difference_update(nodes[i][2])
        elif uses[nodes[i][3]] > 0:
            live.add(nodes[i][3])

    def ready_now(relaxed=False):
        open_boxes = sorted(set(nodes[i][4] for i in pending))[:window]
        return open_boxes, [i for i in pending if nodes[i][4] in open_boxes and all(
            ready_at.get(j, cycle + 1) <= cycle for j in deps[i]) and (
            nodes[i][1] != "MUX" or can_overwrite(i, relaxed))]

    def fits(i, oldest):
        limit = REGISTERS - 4 * banks - 4 if nodes[i][4] == oldest else cap
        return len(live) - frees(i) + grows(i) <= limit or frees(i) >= 1

    def best(cand):
        return min(cand, key=lambda i: (-chain[i], nodes[i][4], i))

    while pending:
        open_boxes, ready = ready_now()
        issued = 0
        for pipe in (0, 1):
            cand = [i for i in ready if i in pending and fits(i, open_boxes[0]) and (
                pipe == 0 or nodes[i][1] not in V0_ONLY) and (
                nodes[i][1] != "MUX" or can_overwrite(i))]
            if pipe == 0:
                cand = [i for i in cand if nodes[i][1] in V0_ONLY] or cand
            if cand:
                issue(best(cand))
                issued += 1
        if not issued and not any(t > cycle for t in ready_at.values()):
            # stuck: nothing in flight frees a value or lets a select overwrite one; the best
            # node goes over the cap, or a select overwrites a plane
            ready = ready or ready_now(relaxed=True)[1]
            if not ready:
                raise Allocation("no node can issue")
            oldest = [i for i in ready if nodes[i][4] == open_boxes[0]]
            issue(best(oldest or ready))
        cycle += 1
    return [nodes[i] for i in order], cycle


class Allocation(Exception):
    """More values live than there are registers."""


def address(x):
    """("M", index) for a mask, (half, slot) for a plane."""
    if x[0] == "M":
        return ("M", int(x[1:]))
    return (x[1], int(x[2:].split(".")[0]))


def allocate(seq, lead, pair, banks, lowest):
    """Registers for the scheduled nodes: a program of ("op", mnemonic, dst, srcs...),
    ("load", r, plane[, r2, plane2]) and ("store", ...) for planes (two neighbours with one LDP or
    STP), and ("group", r, masks...) for four masks. A plane is loaded right before its reader
    (with a neighbour read again within `pair` instructions, or while registers are spare), then
    moved up to `lead` instructions earlier where its register is free; when no register is free
    the held plane read again last gives its register up. A bit select overwrites an operand read
    for the last time, else a plane (read again later from memory). The masks lie in the order
    the program reads them (each is read once), four to a group that one LD1 loads, post-indexed,
    into the next of `banks` banks of four registers at the top (grouped); a temporary takes the
    lowest free register where `lowest` says so, else the one free longest. Returns the program
    and the masks in the order they lie."""
    assert banks >= 1
    next_read = x86_rounds.next_reads(seq, lambda nd: nd[2])
    where, held = {}, {}
    stored = set()
    program = []
    # the masks lie in the order the program reads them (each is read once)
    order = [x for nd in seq for x in nd[2] if x[0] == "M"]
    position = {x: k for k, x in enumerate(order)}
    read_at = {}

    def bank_register(x):
        k = position[x]
        return REGISTERS - 4 * ((k // 4) % banks + 1) + k % 4

    free_since = {r: -1 for r in range(REGISTERS)}

    def release(x):
        r = where.pop(x)
        del held[r]
        free_since[r] = len(program)

    def evictable(x):
        return x.endswith(".0") or x in stored

    def take(p, keep, temporary=False):
        """A register: the one free longest (a load then moves up furthest, and an operation
        moves past more of those before it), else the held plane read again last."""
        free = [r for r in range(REGISTERS - 4 * banks) if r not in held]
        if free:
            if temporary and lowest:
                return min(free)
            return min(free, key=lambda r: (free_since[r], r))
        cand = [x for x in where if evictable(x) and x not in keep]
        if not cand:
            raise Allocation("more than %d values live" % REGISTERS)
        x = max(cand, key=lambda x: (next_read(x, p) or len(seq) + 1, x))
        r = where[x]
        release(x)
        return r

    def hold(x, r):
        where[x], held[r] = r, x

    def partner(x, p):
        """The neighbour of plane x that one LDP may load with it: not held, as memory has it,
        read again within `pair` instructions or while two registers are spare (the one read
        sooner)."""
        half, slot, version = x[1], int(x[2:].split(".")[0]), x[-1]
        near = [plane(half, t, int(version)) for t in (slot - 1, slot + 1) if 0 <= t < 32]
        spare = REGISTERS - 4 * banks - len(held) >= 2
        near = [y for y in near if y not in where and evictable(y) and
                next_read(y, p - 1) is not None and (next_read(y, p - 1) <= p + pair or spare)]
        return min(near, key=lambda y: (next_read(y, p - 1), y), default=None)

    def in_register(x, p, keep):
        if x[0] == "M":
            return bank_register(x)
        if x not in where:
            assert memory_backed(x), "temporaries stay in registers"
            y = partner(x, p)
            r = take(p, keep)
            if y is None:
                program.append(("load", r, x))
            else:
                hold(x, r)
                r2 = take(p, keep | {x, y})
                del where[x], held[r]
                lo, hi = sorted((x, y), key=address)
                rl, rh = (r, r2) if lo == x else (r2, r)
                program.append(("load", rl, lo, rh, hi))
                hold(y, r2)
            hold(x, r)
        return where[x]

    for p, (kind, op, ins, y, _) in enumerate(seq):
        keep = set(ins)
        regs = [in_register(x, p, keep) for x in ins]
        if kind == "STORE":
            program.append(("store",) + tuple(v for r, x in zip(regs, ins) for v in (r, x)))
            stored.update(ins)
            for x in ins:
                if next_read(x, p) is None:
                    release(x)
            continue
        dying = [x for x in dict.fromkeys(ins) if next_read(x, p) is None]
        if op == "MUX":
            # BSL overwrites the selector, BIF the operand taken where it is set, BIT the other
            # (an operand read twice may be the one overwritten: every source is read first)
            q = next((q for q in range(3) if ins[q] in dying), None)
            if q is None:
                q = max((q for q in range(3) if evictable(ins[q])),
                        key=lambda q: (next_read(ins[q], p), -q))
            s, b, c = regs
            program.append(("op", ("bsl", "bif", "bit")[q],
                            *((s, b, c), (b, c, s), (c, b, s))[q]))
            d = regs[q]
            for x in dying:
                if x in where:
                    release(x)
            if ins[q] in where:
                release(ins[q])
            hold(y, d)
            continue
        for x in dying:
            if x in where:
                release(x)
        d = take(p, keep, temporary=True)
        mn = {"XOR3": "eor3", "BCAX": "bcax", "XOR": "eor", "AND": "and", "OR": "orr",
              "NOT": "mvn", "COPY": "mov", "ANDN": "bic"}[op]
        if op == "ANDN":
            regs = regs[::-1]  # ~a & b is BIC b, a
        program.append(("op", mn, d, *regs))
        read_at.update((x, len(program) - 1) for x in ins if x[0] == "M")
        hold(y, d)
    program = grouped(program, [read_at[x] for x in order], order, bank_register, banks)
    return hoisted(program, lead), order


def grouped(program, readers, order, bank_register, banks):
    """The groups of masks loaded in turn (the key pointer post-indexed): group g (masks 4g..4g + 3
    as they lie, read at `readers`) right after the last reader of the group its bank held before
    (g - banks) and the group before it, the first groups at the start."""
    at, where = collections.defaultdict(list), -1
    for g in range(len(order) // 4):
        values = tuple(order[4 * g:4 * g + 4])
        if g >= banks:
            where = max([where] + readers[4 * (g - banks):4 * (g - banks) + 4])
        at[where].append(("group", bank_register(values[0])) + values)
    out = list(at[-1])
    for p, ins in enumerate(program):
        out.append(ins)
        out += at[p]
    return out


def registers_of(ins):
    if ins[0] == "group":
        return tuple((ins[1] + k) % REGISTERS for k in range(4))
    return ins[2:] if ins[0] == "op" else ins[1::2]


def values_of(ins):
    return ins[2:] if ins[0] == "group" else ins[2::2] if ins[0] != "op" else ()


def hoisted(program, lead):
    """Each load moved up to `lead` instructions earlier, past none that uses its registers or
    stores a value it loads."""
    out = list(program)
    p = 0
    while p < len(out):
        ins = out[p]
        if ins[0] == "load":
            regs, vals = set(registers_of(ins)), set(values_of(ins))
            q = p
            while q > 0 and p - q < lead and not regs & set(registers_of(out[q - 1])) and not (
                    out[q - 1][0] == "store" and vals & set(values_of(out[q - 1]))):
                q -= 1
            if q < p:
                out.insert(q, out.pop(p))
        p += 1
    return out


def run(program, halves, masks):
    """The program on integers as lanes: returns the halves it leaves."""
    lanes = (1 << 64) - 1
    reg = {}
    planes = {h: list(v) for h, v in halves.items()}

    for ins in program:
        if ins[0] == "group":
            for k, x in enumerate(ins[2:]):
                reg[(ins[1] + k) % REGISTERS] = masks[address(x)[1]]
        elif ins[0] == "load":
            for r, x in zip(ins[1::2], ins[2::2]):
                kind, at = address(x)
                reg[r] = masks[at] if kind == "M" else planes[kind][at]
        elif ins[0] == "store":
            for r, x in zip(ins[1::2], ins[2::2]):
                kind, at = address(x)
                planes[kind][at] = reg[r]
        else:
            mn, d, *s = ins[1:]
            g = [reg[r] for r in s]
            reg[d] = {"eor3": lambda: g[0] ^ g[1] ^ g[2],
                      "bcax": lambda: g[0] ^ (g[1] & ~g[2] & lanes),
                      "eor": lambda: g[0] ^ g[1], "and": lambda: g[0] & g[1],
                      "orr": lambda: g[0] | g[1], "bic": lambda: g[0] & ~g[1] & lanes,
                      "mvn": lambda: ~g[0] & lanes, "mov": lambda: g[0],
                      "bsl": lambda: (g[0] & reg[d]) | (g[1] & ~reg[d] & lanes),
                      "bif": lambda: (reg[d] & g[1]) | (g[0] & ~g[1] & lanes),
                      "bit": lambda: (g[0] & g[1]) | (reg[d] & ~g[1] & lanes)}[mn]()
    return planes


def gates_on_lanes(gates, inputs):
    """One circuit on integers as lanes."""
    lanes = (1 << 64) - 1
    val = dict(inputs)
    for kind, ins, y in gates:
        g = [val[x] for x in ins]
        val[y] = {"NOT": lambda: ~g[0] & lanes, "AND": lambda: g[0] & g[1],
                  "OR": lambda: g[0] | g[1], "XOR": lambda: g[0] ^ g[1],
                  "ANDN": lambda: ~g[0] & g[1] & lanes,
                  "MUX": lambda: (g[1] & g[0]) | (g[2] & ~g[0] & lanes),
                  "XOR3": lambda: g[0] ^ g[1] ^ g[2],
                  "BCAX": lambda: g[0] ^ (g[1] & ~g[2] & lanes)}[kind]()
    return [val["y%d" % k] for k in range(4)]


def check(program, circuits):
    """The program against the circuits, round after round, on random planes and masks (each
    of 64 lanes a block), with the keyed halves' reading: inputs 0 to 3 their plane, 4 and 5 the
    plane XOR their mask, each output folded with its plane's mask."""
    input_slots, output_slots = TABLES
    for seed in range(1, 4):
        rng = random.Random(seed)
        halves = {h: [rng.getrandbits(64) for _ in range(32)] for h in "LR"}
        masks = [rng.getrandbits(64) for _ in range(96)]
        got = run(program, halves, masks)
        want = {h: list(v) for h, v in halves.items()}
        for rr in range(2):
            frm, into = want["RL"[rr]], want["LR"[rr]]
            for n in range(8):
                inputs = {}
                for k in range(6):
                    e = 6 * n + k
                    inputs["a%d" % k] = frm[input_slots[e]] ^ (masks[48 * rr + e] if k >= 4 else 0)
                ys = gates_on_lanes(circuits[n], inputs)
                for k in range(4):
                    into[output_slots[4 * n + k]] ^= ys[k] ^ masks[48 * rr + 6 * n + k]
        assert got == want, "the pass's program differs from the circuits"


def pass_program(circuits, params, moves=()):
    latency, select_latency, cap, window, lead, pair, waits, banks, lowest = params
    seq, cycles = schedule(with_copies(pass_nodes(circuits)), latency, select_latency, cap,
                           window, waits, banks)
    return allocate(moved(seq, moves), lead, pair, banks, lowest), cycles


def node_deps(seq):
    """For each node of `seq`, the nodes it must follow: what it reads, and for a store into a
    plane of R the first round's readers of that plane."""
    producer = {nd[3]: i for i, nd in enumerate(seq) if nd[3]}
    readers = collections.defaultdict(set)
    for i, nd in enumerate(seq):
        for x in nd[2]:
            readers[x].add(i)
    deps = []
    for i, nd in enumerate(seq):
        d = {producer[x] for x in nd[2] if x in producer}
        if nd[0] == "STORE" and nd[2][0].startswith("PR"):
            for x in nd[2]:
                d |= readers[x[:-1] + "0"]
        deps.append(d)
    return deps


def moved(seq, moves):
    """`seq` with each move (p, q) in turn: the node at place p taken to place q, past none it
    depends on or that depends on it."""
    seq = list(seq)
    for p, q in moves:
        deps = node_deps(seq)
        if p < q:
            assert all(p not in deps[k] for k in range(p + 1, q + 1)), "a move past a reader"
        else:
            assert all(k not in deps[p] for k in range(q, p)), "a move past what it reads"
        seq.insert(q, seq.pop(p))
    return seq


def text(program):
    """The program as lines of arm64 assembly, planes and masks at immediate offsets from the
    halves' and the masks' base registers."""
    lines = []
    for ins in program:
        if ins[0] == "group":
            lines.append("ld1 {%s}, [%%[key]], #%d" % (", ".join(
                "v%d.2d" % ((ins[1] + k) % REGISTERS) for k in range(4)), 4 * LANE))
        elif ins[0] in ("load", "store"):
            half, at = address(ins[2])
            regs = ", ".join("q%d" % r for r in ins[1::2])
            mn = ("ldr", "str") if len(ins) == 3 else ("ldp", "stp")
            lines.append("%s %s, [%%[%s], #%d]" % (mn[ins[0] == "store"], regs,
                                                   {"L": "left", "R": "right"}[half], LANE * at))
        else:
            lines.append("%s %s" % (ins[1], ", ".join("v%d.16b" % r for r in ins[2:])))
    return lines


# The parameters the generator runs with: (latency, select_latency, cap, window, lead, pair,
# waits, banks, lowest): a model of logic operations ready 2 cycles after issue and bit selects 3,
# at most 16 temporaries live, 2 S-boxes at a time, loads moved up to 32 instructions, a plane's
# neighbour loaded with it wherever it is read again, selects waiting up to 2 cycles for an
# operand read for the last time, one bank of masks, temporaries in the lowest free register:
# of SEARCH_GRID run through llvm-mca-19 (search), the program of no more instructions than the
# compilers' rounds (779 a pass with the loop's own three) that Cortex-A710 runs fastest. Then
# MOVES: the single moves of a node (moved) that a hill climb from it kept (climb, seed CLIMB_SEED,
# CLIMB_STEPS steps of four tries), each making Cortex-A710 faster in llvm-mca's model with
# Cortex-A510 within 51.5 round cycles a block and the instructions within 776: 22.26 to 21.89
# round cycles a block.
PARAMS = (2, 3, 16, 2, 32, 1000, 2, 1, 1)
SEARCH_GRID = [(latency, select, cap, window, lead, 1000, waits, banks, lowest)
               for latency, select in ((2, 2), (2, 3), (3, 3), (3, 4))
               for cap in (14, 15, 16, 17, 18) for window in (2, 3) for lead in (8, 32)
               for waits in (0, 2, 4, 6) for banks in (1, 2) for lowest in (0, 1)]
CLIMB_SEED, CLIMB_STEPS = 2, 700
MOVES = ((643, 640), (427, 425), (256, 261), (579, 585), (55, 49), (302, 305), (3, 8))


def emit_header(circuits, e_table, p_table, command, params=PARAMS):
    """generated/arm64_rounds.hpp: the plane tables and mask places the program was made with and
    the pass as one asm block."""
    global TABLES
    TABLES = x86_rounds.plane_tables(e_table, p_table)
    (program, order), cycles = pass_program(circuits, params, MOVES)
    check(program, circuits)
    lines = text(program)
    positions = [[0] * 48 for _ in range(2)]
    for k, x in enumerate(order):
        rr, e = divmod(int(x[1:]), 48)
        positions[rr][e] = k
    kinds = collections.Counter(ins[0] if ins[0] != "op" else "op" for ins in program)
    stores = sum(1 for ins in program if ins[0] == "store")
    out = ["// Generated by %s; do not edit." % command,
           "// Two DES rounds of the SHA3 form (the circuits of sbox_circuits.hpp over keyed halves) as",
           "// one block of arm64 NEON code, scheduled and register-allocated by",
           "// tools/sbox_circuits/arm64_rounds.py for a core whose EOR3 and BCAX run on one of its two",
           "// vector pipes: every value in one of the 32 vector registers, planes loaded from and stored",
           "// to the halves at immediate offsets, masks loaded four at a time in the order the pass reads",
           "// them. The program is checked there against the circuits on random planes and masks.",
           "// rounds_sha3(left, right, key): left ^= f(right), then right ^= f(left), with the keyed",
           "// halves' masks of the two rounds at key (mask e of round p at mask_positions[p][e]), the",
           "// planes in the transform's slots (below); key is left at the next pass's masks. Internal",
           "// linkage: built for arm64 only.",
           ] + x86_rounds.header_opening("arm64_rounds", TABLES) + [
           "// Where the pass reads mask e of its round p (0 the first): that mask's place among the",
           "// pass's 96, which lie in the order the program reads them.",
           "inline constexpr std::uint8_t mask_positions[2][48] = {{%s}, {%s}};" % (
               ", ".join(str(x) for x in positions[0]), ", ".join(str(x) for x in positions[1])),
           "",
           "#if defined(__aarch64__)",
           "// %d instructions (%d logic, %d loads of planes, %d of four masks, %d stores): the list"
           % (len(lines), kinds["op"], kinds["load"], kinds["group"], stores),
           "// schedule of parameters %s (arm64_rounds.PARAMS, %d model cycles), then %d" % (
               params, cycles, len(MOVES)),
           "// moves of a node that llvm-mca kept (MOVES).",
           "template <typename K>",
           "__attribute__((always_inline)) inline void rounds_sha3(void* left, void* right, "
           "const K*& key) {",
           "  __asm__ __volatile__("]
    out += ['      "%s\\n\\t"' % line for line in lines]
    out.append('      : [key] "+r"(key)')
    out.append('      : [left] "r"(left), [right] "r"(right)')
    out.append('      : "memory", %s);' % ", ".join('"v%d"' % r for r in range(REGISTERS)))
    out.append("}")
    out.append("#endif")
    out += ["", "} // namespace arm64_rounds", "} // namespace", "} // namespace des_alg", ""]
    return "\n".join(out)


def loop_text(program):
    """The program as a loop llvm-mca runs: the halves and the masks at x0, x1 and x2."""
    lines = [line.replace("%[left]", "x0").replace("%[right]", "x1").replace("%[key]", "x2")
             for line in text(program)]
    return "\n".join(["L0:"] + lines + ["add x8, x8, #2", "cmp x8, #14", "b.lo L0", ""])


def modelled(loop, cpu, mca="llvm-mca-19"):
    """llvm-mca's round cycles a block of `loop` on `cpu` (a pass over 128 blocks, 8 a batch)."""
    import subprocess
    import tempfile
    with tempfile.NamedTemporaryFile("w", suffix=".s") as f:
        f.write(loop)
        f.flush()
        out = subprocess.run([mca, "-mtriple=aarch64-linux-gnu", "-mcpu=" + cpu, "-mattr=+sha3",
                              "-iterations=100", f.name], capture_output=True, text=True,
                             check=True).stdout
    iterations = int(out.split("Iterations:")[1].split()[0])
    return int(out.split("Total Cycles:")[1].split()[0]) / iterations * 8 / 128


def score(circuits, params, moves=()):
    """(A710 round cycles a block, A510's, instructions a pass) of the program `params` and
    `moves` make, or None where it does not fit the registers (or a select finds no operand to
    overwrite)."""
    try:
        (program, _), _ = pass_program(circuits, params, moves)
    except (Allocation, ValueError):
        return None
    loop = loop_text(program)
    return modelled(loop, "cortex-a710"), modelled(loop, "cortex-a510"), len(program)


def search(circuits, e_table, p_table, jobs, most_instructions=776):
    """The grid's parameters with their scores, best first: fewest A710 cycles, then A510's,
    among the programs of at most `most_instructions` a pass (then the rest)."""
    import concurrent.futures
    global TABLES
    TABLES = x86_rounds.plane_tables(e_table, p_table)
    with concurrent.futures.ProcessPoolExecutor(max_workers=jobs) as pool:
        scores = list(pool.map(score, [circuits] * len(SEARCH_GRID), SEARCH_GRID))
    ranked = [(s, p) for s, p in zip(scores, SEARCH_GRID) if s is not None]
    return sorted(ranked, key=lambda sp: (sp[0][2] > most_instructions, sp[0][0], sp[0][1]))


def climb(circuits, params, steps, jobs, seed=1, most_instructions=776, a510_most=51.5):
    """A hill climb from `params`' program by moves of one node (moved, up to six places): each
    step tries `jobs` random moves and keeps the one llvm-mca's Cortex-A710 runs fastest where
    that is faster than before (with Cortex-A510 within a510_most, the instructions within
    most_instructions). Returns the moves kept and the scores."""
    import concurrent.futures
    rng = random.Random(seed)
    nodes = with_copies(pass_nodes(circuits))
    latency, select_latency, cap, window, lead, pair, waits, banks, lowest = params
    base, _ = schedule(nodes, latency, select_latency, cap, window, waits, banks)
    moves, best = [], score(circuits, params)
    assert best is not None
    with concurrent.futures.ProcessPoolExecutor(max_workers=jobs) as pool:
        for _ in range(steps):
            seq = moved(base, moves)
            deps = node_deps(seq)
            tries = []
            while len(tries) < jobs:
                p = rng.randrange(len(seq))
                q = min(max(p + rng.choice((-1, 1)) * rng.randint(1, 6), 0), len(seq) - 1)
                if p < q and any(p in deps[k] for k in range(p + 1, q + 1)):
                    continue
                if p > q and any(k in deps[p] for k in range(q, p)):
                    continue
                if p != q:
                    tries.append(tuple(moves) + ((p, q),))
            got = list(pool.map(score, [circuits] * jobs, [params] * jobs, tries))
            for m, r in sorted(zip(tries, got), key=lambda t: t[1] or (99, 99, 9999)):
                if r and r[0] < best[0] and r[1] <= a510_most and r[2] <= most_instructions:
                    moves, best = list(m), r
                    break
    return moves, best
