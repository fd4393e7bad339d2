// Fixed-size slots for the objects an item list holds by the million.
#pragma once

#include <cstddef>
#include <mutex>

namespace mp4tag {

// Slots of one size carved from 2 MiB blocks that the kernel may back with huge pages (all but the first):
// a million items then cost a few hundred page faults instead of tens of thousands, and no allocator header
// each. A block goes
// back to the system once its last slot is freed, except one kept for the next use. Safe from any thread.
class TSlotPool {
 public:
  static constexpr std::size_t kBlockSize = std::size_t{2} << 20;

  // Slots of `slotSize` bytes (rounded up to 8, the alignment they get); at most a block's room.
  explicit TSlotPool(std::size_t slotSize);
  // Gives every block back; every slot must have been released.
  ~TSlotPool();
  TSlotPool(const TSlotPool&) = delete;
  TSlotPool& operator=(const TSlotPool&) = delete;

  // A free slot; raises std::bad_alloc when the system has no block to give.
  void* Allocate();
  // Frees a slot that Allocate of this pool gave.
  void Release(void* slot) noexcept;
  // The blocks held from the system, the kept empty one included.
  std::size_t Blocks() const;

 private:
  struct TBlock;

  TBlock* NewBlock();
  bool Full(const TBlock& block) const;
  void Link(TBlock& block);
  void Unlink(TBlock& block);

  const std::size_t slotSize_;
  const std::size_t slotsPerBlock_;
  mutable std::mutex mutex_;
  TBlock* withRoom_ = nullptr;  // blocks with a free slot, doubly linked
  TBlock* spare_ = nullptr;     // an empty block kept for the next allocation
  std::size_t blocks_ = 0;
};

// Whether the item classes take their objects from pools. AddressSanitizer watches heap objects, not slots in
// a pool, so under it they use the heap.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kItemsFromPools = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kItemsFromPools = false;
#else
inline constexpr bool kItemsFromPools = true;
#endif
#else
inline constexpr bool kItemsFromPools = true;
#endif

// The pool for objects of type T. Never destroyed: an object freed while the program exits still finds it.
template <typename T>
TSlotPool& SlotPoolOf() {
  static TSlotPool& pool = *new TSlotPool(sizeof(T));
  return pool;
}

}  // namespace mp4tag
