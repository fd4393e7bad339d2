// The lists of items and of data entries own their elements and number them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace mp4tag {

// Closes the one empty slot a deletion leaves: the slot travels to the end in
// one pass, every element behind it moving one place forward with its `Index`
// renumbered, and the list shrinks by one. A list without an empty slot stays.
template <typename T>
void CloseEmptySlot(std::vector<std::unique_ptr<T>>& list) {
  if (list.empty()) return;
  if (!list.back()) {
    list.pop_back();
    return;
  }
  bool gapMet = false;
  for (std::size_t i = 0; i + 1 < list.size(); ++i) {
    if (!list[i]) {
      gapMet = true;
      list[i] = std::move(list[i + 1]);
      if (list[i]) list[i]->Index = static_cast<std::int32_t>(i);
    }
  }
  if (gapMet) list.pop_back();
}

}  // namespace mp4tag
