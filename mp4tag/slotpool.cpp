#include "mp4tag/slotpool.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <utility>

namespace mp4tag {

namespace {

constexpr std::size_t kSlotAlignment = 8;
constexpr std::size_t kHeaderRoom = 64;  // the block's header, in front of its first slot

std::size_t RoundUp(std::size_t value, std::size_t to) { return (value + to - 1) / to * to; }

}  // namespace

// The head of a block, at its first byte; a slot finds its block by rounding its address down.
struct TSlotPool::TBlock {
  TBlock* Previous = nullptr;
  TBlock* Next = nullptr;
  void* FreeSlots = nullptr;  // released slots, each holding the next one's address
  std::size_t Carved = 0;     // slots handed out from the block's untouched end so far
  std::size_t Live = 0;       // slots handed out and not released

  std::uint8_t* Slot(std::size_t index, std::size_t slotSize) {
    return reinterpret_cast<std::uint8_t*>(this) + kHeaderRoom + index * slotSize;
  }
};

TSlotPool::TSlotPool(std::size_t slotSize)
    : slotSize_(RoundUp(slotSize < sizeof(void*) ? sizeof(void*) : slotSize, kSlotAlignment)),
      slotsPerBlock_((kBlockSize - kHeaderRoom) / slotSize_) {
  static_assert(sizeof(TBlock) <= kHeaderRoom);
  if (slotsPerBlock_ == 0) throw std::bad_alloc();
}

TSlotPool::~TSlotPool() {
  while (withRoom_ != nullptr) {
    TBlock* block = withRoom_;
    Unlink(*block);
    ::munmap(block, kBlockSize);
  }
  if (spare_ != nullptr) ::munmap(spare_, kBlockSize);
}

// Maps twice a block and keeps the aligned block inside, so that every slot's block is its address rounded down.
TSlotPool::TBlock* TSlotPool::NewBlock() {
  void* mapped = ::mmap(nullptr, 2 * kBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = RoundUp(start, kBlockSize);
  if (aligned > start) ::munmap(mapped, aligned - start);
  ::munmap(reinterpret_cast<void*>(aligned + kBlockSize), start + kBlockSize - aligned);
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  // The first block serves the few items of a usual tag from small pages; a huge page would make them cost
  // 2 MiB. Without huge pages a block works the same.
  if (blocks_ > 0) ::madvise(block, kBlockSize, MADV_HUGEPAGE);
#endif
  ++blocks_;
  return new (block) TBlock;
}

bool TSlotPool::Full(const TBlock& block) const { return block.FreeSlots == nullptr && block.Carved == slotsPerBlock_; }

void TSlotPool::Link(TBlock& block) {
  block.Previous = nullptr;
  block.Next = withRoom_;
  if (withRoom_ != nullptr) withRoom_->Previous = &block;
  withRoom_ = &block;
}

void TSlotPool::Unlink(TBlock& block) {
  if (block.Previous != nullptr) block.Previous->Next = block.Next;
  if (block.Next != nullptr) block.Next->Previous = block.Previous;
  if (withRoom_ == &block) withRoom_ = block.Next;
  block.Previous = block.Next = nullptr;
}

void* TSlotPool::Allocate() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (withRoom_ == nullptr) Link(spare_ != nullptr ? *std::exchange(spare_, nullptr) : *NewBlock());
  TBlock& block = *withRoom_;
  void* slot = block.FreeSlots;
  if (slot != nullptr)
    block.FreeSlots = *static_cast<void**>(slot);
  else
    slot = block.Slot(block.Carved++, slotSize_);
  ++block.Live;
  if (Full(block)) Unlink(block);
  return slot;
}

void TSlotPool::Release(void* slot) noexcept {
  if (slot == nullptr) return;
  auto& block = *reinterpret_cast<TBlock*>(reinterpret_cast<std::uintptr_t>(slot) & ~(kBlockSize - 1));
  std::lock_guard<std::mutex> lock(mutex_);
  const bool wasFull = Full(block);
  *static_cast<void**>(slot) = block.FreeSlots;
  block.FreeSlots = slot;
  if (--block.Live > 0) {
    if (wasFull) Link(block);
    return;
  }
  if (!wasFull) Unlink(block);
  if (spare_ == nullptr) {
    // Carved afresh next time: its free list is no longer needed.
    block.FreeSlots = nullptr;
    block.Carved = 0;
    spare_ = &block;
    return;
  }
  ::munmap(&block, kBlockSize);
  --blocks_;
}

std::size_t TSlotPool::Blocks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return blocks_;
}

}  // namespace mp4tag
