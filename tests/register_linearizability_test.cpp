// The key register is linearizable: writer and reader threads log every usekey and cpkey with
// the times it started and ended, and the log is checked for the three things a reader of one
// atomic register may never see:
//   - a schedule no write wrote (torn between two writes, or never written at all);
//   - a stale one: some write began after it was written and ended before the read began;
//   - reads out of order: a read that began after another ended sees a write that ended before
//     the other read's write began.
// An operation counts as over once its stores are visible to every thread: a full barrier
// stands between it and its end time (as it does between its start time and it). Without one, a
// store may still wait in the writer's store buffer after the call returns; no other thread can
// tell, since learning that the call returned takes synchronisation that orders the store.
// Under qemu-user on an x86 host the emulated arm64 code runs with x86's strong ordering, so
// this run does not exercise arm64's weak ordering; there the proof rests on the register's
// acquire and release pairs, which TSan checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <unordered_map>
#include <vector>

#include "des_alg.h"

namespace {

using Clock = std::chrono::steady_clock;

// A full barrier: GCC's ThreadSanitizer rejects fences, and a seq_cst read-modify-write is one
// on every target here.
std::atomic<int> barrier_word{0};

std::int64_t now_ns() {
  barrier_word.fetch_add(1, std::memory_order_seq_cst);
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
      .count();
}

// Every word of write `id`'s schedule depends on the id, so a mix of two writes shows.
unsigned long word_of(std::uint64_t id, std::size_t i) {
  std::uint64_t x = id * 0x9e3779b97f4a7c15ULL + i * 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 31;
  return static_cast<unsigned long>(x * 0x94d049bb133111ebULL);
}

struct Op {
  std::int64_t start;
  std::int64_t end;
  std::uint64_t id; // the write's id, or the id a read saw (0: not a whole written schedule)
};

std::uint64_t id_of(const unsigned long (&s)[32]) {
  const auto id = static_cast<std::uint64_t>(s[0]) ^ 0x5555555555555555ULL;
  for (std::size_t i = 1; i < 32; ++i) {
    if (s[i] != word_of(id, i)) {
      return 0;
    }
  }
  return id;
}

void write_schedule(std::uint64_t id) {
  unsigned long s[32];
  s[0] = static_cast<unsigned long>(id ^ 0x5555555555555555ULL);
  for (std::size_t i = 1; i < 32; ++i) {
    s[i] = word_of(id, i);
  }
  usekey(s);
}

struct Violations {
  std::size_t unwritten = 0;
  std::size_t stale = 0;
  std::size_t inverted = 0;
};

Violations check(const std::vector<Op>& writes, std::vector<Op> reads) {
  Violations v;
  std::unordered_map<std::uint64_t, const Op*> by_id;
  for (const Op& w : writes) {
    by_id[w.id] = &w;
  }
  // Latest start among writes that ended before time t: binary search over writes by end.
  std::vector<Op> by_end = writes;
  std::sort(by_end.begin(), by_end.end(), [](const Op& a, const Op& b) { return a.end < b.end; });
  std::vector<std::int64_t> max_start(by_end.size());
  for (std::size_t i = 0; i < by_end.size(); ++i) {
    max_start[i] = std::max(i == 0 ? by_end[i].start : max_start[i - 1], by_end[i].start);
  }
  auto latest_start_ended_before = [&](std::int64_t t) {
    const auto it = std::lower_bound(by_end.begin(), by_end.end(), t,
                                     [](const Op& w, std::int64_t x) { return w.end < x; });
    const auto n = static_cast<std::size_t>(it - by_end.begin());
    return n == 0 ? INT64_MIN : max_start[n - 1];
  };

  std::vector<Op> seen; // per read, the write it saw
  std::sort(reads.begin(), reads.end(), [](const Op& a, const Op& b) { return a.end < b.end; });
  for (const Op& r : reads) {
    const auto it = by_id.find(r.id);
    if (r.id == 0 || it == by_id.end() || it->second->start > r.end) {
      ++v.unwritten;
      seen.push_back({INT64_MIN, INT64_MAX, 0}); // excluded from the order checks
      continue;
    }
    const Op& w = *it->second;
    v.stale += latest_start_ended_before(r.start) > w.end;
    seen.push_back(w);
  }
  // Latest start of a seen write, among reads that ended before time t.
  std::vector<std::int64_t> max_seen(reads.size());
  for (std::size_t i = 0; i < reads.size(); ++i) {
    max_seen[i] = std::max(i == 0 ? seen[i].start : max_seen[i - 1], seen[i].start);
  }
  for (std::size_t i = 0; i < reads.size(); ++i) {
    const auto it = std::lower_bound(reads.begin(), reads.end(), reads[i].start,
                                     [](const Op& r, std::int64_t x) { return r.end < x; });
    const auto n = static_cast<std::size_t>(it - reads.begin());
    v.inverted += n > 0 && seen[i].id != 0 && max_seen[n - 1] > seen[i].end;
  }
  return v;
}

TEST(RegisterLinearizability, ConcurrentUsekeyAndCpkeyLogAnAtomicRegister) {
  constexpr int writers = 10;
  constexpr int readers = 4;
  constexpr int ops_per_thread = 50000;
  // The schedule in the register when the threads start counts as an earlier write.
  std::vector<Op> writes;
  const std::int64_t t0 = now_ns();
  write_schedule(1);
  writes.push_back({t0, now_ns(), 1});

  std::vector<std::vector<Op>> logs(writers + readers);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < writers + readers; ++t) {
    threads.emplace_back([&, t] {
      auto& log = logs[static_cast<std::size_t>(t)];
      log.reserve(ops_per_thread);
      ++ready;
      while (ready.load() < writers + readers) {
      }
      for (int i = 0; i < ops_per_thread; ++i) {
        if (t < writers) {
          const std::uint64_t id = (std::uint64_t(t + 1) << 32) | std::uint64_t(i + 1);
          const std::int64_t start = now_ns();
          write_schedule(id);
          log.push_back({start, now_ns(), id});
        } else {
          unsigned long s[32];
          const std::int64_t start = now_ns();
          cpkey(s);
          log.push_back({start, now_ns(), id_of(s)});
        }
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  std::vector<Op> reads;
  for (int t = 0; t < writers + readers; ++t) {
    auto& into = t < writers ? writes : reads;
    const auto& log = logs[static_cast<std::size_t>(t)];
    into.insert(into.end(), log.begin(), log.end());
  }
  const Violations v = check(writes, reads);
  EXPECT_EQ(v.unwritten, 0U) << "reads of a schedule no write wrote";
  EXPECT_EQ(v.stale, 0U) << "reads of a schedule a completed later write had replaced";
  EXPECT_EQ(v.inverted, 0U) << "reads in real-time order seeing writes in the opposite order";
}

// The same with every kind of write: deskey and des_enc name a derived schedule by its key's
// word, usekey of a derived schedule does too, and usekey of one no key derives takes a slot.
// Readers read through the cache, which they fill. A read's schedule is mapped back to the
// write by a table of every derived schedule's hash and the check that all its words match.
TEST(RegisterLinearizability, EveryKindOfWriteAndReadLogsAnAtomicRegister) {
  constexpr int writers = 8;
  constexpr int readers = 4;
  constexpr int ops_per_thread = 8000;
  // Write id (t, i) uses key (t, i): its 56 significant bits spread over the bytes' upper bits.
  auto key_of = [](std::uint64_t id, unsigned char* k) {
    for (unsigned b = 0; b < 8; ++b) {
      k[b] = static_cast<unsigned char>(((id >> (7 * b)) & 0x7f) << 1);
    }
  };
  struct Expected {
    std::uint64_t id;
    std::array<unsigned long, 32> schedule;
  };
  std::unordered_map<std::uint64_t, Expected> derived;                    // by the schedule's hash
  std::unordered_map<std::uint64_t, std::array<unsigned long, 32>> given; // usekey's, by id
  auto index_of = [](const unsigned long* s) {
    std::uint64_t h = 0;
    for (std::size_t i = 0; i < 32; ++i) {
      h = (h ^ s[i]) * 0x100000001b3ULL;
    }
    return h;
  };
  auto kind_of = [](std::uint64_t id) { return (id & 0xffff) % 4; }; // 3: no key derives it
  std::vector<Op> writes;
  for (int t = 0; t < writers; ++t) {
    for (int i = 0; i < ops_per_thread; ++i) {
      const std::uint64_t id = (std::uint64_t(t + 1) << 32) | std::uint64_t(i + 1);
      if (kind_of(id) == 3) {
        continue;
      }
      unsigned char k[8];
      key_of(id, k);
      Expected e{id, {}};
      deskey(k, kind_of(id) == 1 ? SCHEDULE_DECRYPT : SCHEDULE_ENCRYPT); // des_enc's
      cpkey(e.schedule.data());
      derived[index_of(e.schedule.data())] = e;
      if (kind_of(id) == 2) {
        given[id] = e.schedule;
      }
    }
  }
  auto read_id = [&](const unsigned long(&s)[32]) -> std::uint64_t {
    const auto it = derived.find(index_of(s));
    if (it != derived.end()) {
      return std::equal(s, s + 32, it->second.schedule.begin()) ? it->second.id : 0;
    }
    return id_of(s);
  };
  const std::int64_t t0 = now_ns();
  write_schedule(1);
  writes.push_back({t0, now_ns(), 1});

  std::vector<std::vector<Op>> logs(writers + readers);
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < writers + readers; ++t) {
    threads.emplace_back([&, t] {
      auto& log = logs[static_cast<std::size_t>(t)];
      log.reserve(ops_per_thread);
      ++ready;
      while (ready.load() < writers + readers) {
      }
      for (int i = 0; i < ops_per_thread; ++i) {
        if (t < writers) {
          const std::uint64_t id = (std::uint64_t(t + 1) << 32) | std::uint64_t(i + 1);
          unsigned char k[8];
          key_of(id, k);
          unsigned char block[8] = {};
          const std::int64_t start = now_ns();
          switch (kind_of(id)) {
          case 0:
            deskey(k, SCHEDULE_ENCRYPT);
            break;
          case 1:
            des_enc(k, block, 1);
            break;
          case 2:
            usekey(const_cast<unsigned long*>(given.at(id).data()));
            break;
          default:
            write_schedule(id);
            break;
          }
          log.push_back({start, now_ns(), id});
        } else {
          unsigned long s[32];
          const std::int64_t start = now_ns();
          if (i % 2 == 0) {
            cpkey(s);
          } else {
            unsigned char block[8] = {};
            des(block, block); // fills the cache, which the next cpkey may read
            cpkey(s);
          }
          log.push_back({start, now_ns(), read_id(s)});
        }
      }
    });
  }
  for (auto& th : threads) {
    th.join();
  }
  std::vector<Op> reads;
  for (int t = 0; t < writers + readers; ++t) {
    auto& into = t < writers ? writes : reads;
    const auto& log = logs[static_cast<std::size_t>(t)];
    into.insert(into.end(), log.begin(), log.end());
  }
  const Violations v = check(writes, reads);
  EXPECT_EQ(v.unwritten, 0U) << "reads of a schedule no write wrote";
  EXPECT_EQ(v.stale, 0U) << "reads of a schedule a completed later write had replaced";
  EXPECT_EQ(v.inverted, 0U) << "reads in real-time order seeing writes in the opposite order";
}

// The checker itself, on hand-made histories.
TEST(RegisterLinearizability, CheckerFlagsEachKindOfViolation) {
  const std::vector<Op> writes = {{0, 10, 1}, {20, 30, 2}, {40, 50, 3}};
  EXPECT_EQ(check(writes, {{31, 35, 2}, {36, 39, 2}, {45, 60, 1}}).stale, 1U);
  EXPECT_EQ(check(writes, {{5, 8, 7}, {31, 35, 0}}).unwritten, 2U);
  EXPECT_EQ(check(writes, {{5, 9, 2}}).unwritten, 1U) << "a write not yet begun";
  const Violations ok = check(writes, {{25, 45, 3}, {46, 47, 3}, {9, 21, 1}, {22, 25, 2}});
  EXPECT_EQ(ok.stale + ok.unwritten + ok.inverted, 0U);
  // Overlapping writes 2 and 3 may land in either order, so reads during them may see 3, then 2.
  const std::vector<Op> overlapping = {{0, 10, 1}, {20, 40, 2}, {25, 35, 3}};
  const Violations either = check(overlapping, {{26, 30, 3}, {31, 33, 2}});
  EXPECT_EQ(either.stale + either.unwritten + either.inverted, 0U);
  EXPECT_EQ(check(writes, {{41, 42, 3}, {43, 44, 2}}).inverted, 1U);
}

} // namespace
