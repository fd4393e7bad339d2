#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "mp4tag/slotpool.h"

using mp4tag::TSlotPool;

namespace {

constexpr std::size_t kSlotSize = 120;  // the size of an item
constexpr std::size_t kPerBlock = (TSlotPool::kBlockSize - 64) / kSlotSize;

// Slots are distinct, aligned, whole, reused once released, and blocks come and go with them.
TEST(SlotPoolTest, HandsOutWholeSlotsAndGivesEmptyBlocksBack) {
  TSlotPool pool(kSlotSize);
  std::vector<std::uint8_t*> slots;
  for (std::size_t k = 0; k < 2 * kPerBlock + 1; ++k) {
    auto* slot = static_cast<std::uint8_t*>(pool.Allocate());
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(slot) % 8, 0u);
    std::memset(slot, static_cast<int>(k & 0xFF), kSlotSize);
    slots.push_back(slot);
  }
  EXPECT_EQ(pool.Blocks(), 3u);
  EXPECT_EQ(std::set<std::uint8_t*>(slots.begin(), slots.end()).size(), slots.size());
  for (std::size_t k = 0; k < slots.size(); ++k) {
    const auto expected = static_cast<std::uint8_t>(k & 0xFF);
    ASSERT_TRUE(std::all_of(slots[k], slots[k] + kSlotSize, [&](std::uint8_t b) { return b == expected; })) << k;
  }

  // A released slot is the next one handed out, in a full block as in the one being carved.
  for (const std::size_t k : {std::size_t{5}, slots.size() - 1}) {
    std::uint8_t* released = slots[k];
    pool.Release(released);
    slots[k] = static_cast<std::uint8_t*>(pool.Allocate());
    EXPECT_EQ(slots[k], released);
  }
  EXPECT_EQ(pool.Blocks(), 3u);

  // Emptied blocks go back, but for one kept for the next use, which then serves without a new block.
  for (std::uint8_t* slot : slots) pool.Release(slot);
  EXPECT_EQ(pool.Blocks(), 1u);
  slots.clear();
  for (std::size_t k = 0; k < kPerBlock; ++k) slots.push_back(static_cast<std::uint8_t*>(pool.Allocate()));
  EXPECT_EQ(pool.Blocks(), 1u);
  for (std::uint8_t* slot : slots) pool.Release(slot);
  pool.Release(nullptr);
  EXPECT_EQ(pool.Blocks(), 1u);
}

TEST(SlotPoolTest, SlotsSmallerThanAnAddressHoldOne) {
  TSlotPool pool(1);
  void* first = pool.Allocate();
  void* second = pool.Allocate();
  EXPECT_GE(static_cast<std::uint8_t*>(second) - static_cast<std::uint8_t*>(first), 8);
  pool.Release(first);
  pool.Release(second);
  EXPECT_THROW(TSlotPool(TSlotPool::kBlockSize), std::bad_alloc);
}

// Threads that take and free slots at once never share a slot, and each may free what another took; every
// block but the kept one goes back at the end.
TEST(SlotPoolTest, ThreadsShareOnePool) {
  TSlotPool pool(48);
  constexpr int kThreads = 4;
  constexpr std::size_t kEach = 3 * TSlotPool::kBlockSize / 48 / kThreads;
  auto mark = [](int t, std::size_t k) { return static_cast<std::uint64_t>(t) << 32 | k; };
  std::vector<std::vector<std::uint64_t*>> taken(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < kEach; ++k) {
        auto* slot = static_cast<std::uint64_t*>(pool.Allocate());
        std::fill(slot, slot + 6, mark(t, k));
        taken[t].push_back(slot);
        if (k % 3 == 2) {  // one in three goes back at once, for the others to take
          pool.Release(std::exchange(taken[t][k - 1], nullptr));
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::uint64_t*> distinct;
  std::size_t kept = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (std::size_t k = 0; k < kEach; ++k) {
      const std::uint64_t* slot = taken[t][k];
      if (slot == nullptr) continue;
      ++kept;
      distinct.insert(taken[t][k]);
      EXPECT_TRUE(std::all_of(slot, slot + 6, [&](std::uint64_t word) { return word == mark(t, k); })) << t << " " << k;
    }
  }
  EXPECT_EQ(distinct.size(), kept);
  EXPECT_GE(pool.Blocks(), 2u);
  threads.clear();
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (std::uint64_t* slot : taken[(t + 1) % kThreads]) pool.Release(slot);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(pool.Blocks(), 1u);
}

}  // namespace
