/*
 * Checks a streaming read against a finished load by turning each item into bytes and comparing
 * the two lists in order. Streamed items are captured inside the callback, loaded ones from the
 * tag afterwards.
 */
#include "tests/support/readitems.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mp4tag/bigendian.h"

namespace testsupport {

namespace {

// Everything the reader sets in an item, as bytes: the stored size, then the item as it writes back.
std::vector<std::uint8_t> ItemBytes(const mp4tag::TMP4Atom& atom) {
  mp4tag::TMemoryStream stream;
  std::uint8_t size[4];
  // The size goes in front so that a differing Size fails the comparison even where the written
  // bytes agree.
  mp4tag::WriteBigEndian32(size, atom.Size);
  stream.WriteBuffer(size, sizeof size);
  EXPECT_TRUE(atom.Write(stream));
  return std::move(stream.Bytes);
}

}  // namespace

void ExpectReadItemsAsLoaded(const std::filesystem::path& file, const mp4tag::TMP4Tag& loaded, std::int32_t result) {
  mp4tag::TMP4Tag tag;
  // Stale state on purpose: an item, version or flags that the read left standing would show in
  // the checks below.
  tag.SetText(u"old!", u"left from before");
  tag.Version = 9;
  tag.Flags = 9;
  std::vector<std::vector<std::uint8_t>> items;
  const std::int32_t read = tag.ReadItems(file, [&](const mp4tag::TMP4Atom& atom) {
    EXPECT_EQ(atom.Parent, &tag);
    // The count before this item is added, so the first one must carry Index 0.
    EXPECT_EQ(atom.Index, static_cast<std::int32_t>(items.size()));
    items.push_back(ItemBytes(atom));
    return true;
  });
  EXPECT_EQ(read, result);
  std::vector<std::vector<std::uint8_t>> loadedItems;
  for (const auto& atom : loaded.Atoms) loadedItems.push_back(ItemBytes(*atom));
  EXPECT_EQ(items, loadedItems);
  EXPECT_EQ(tag.Count(), 0);
  EXPECT_EQ(tag.Loaded, loaded.Loaded);
  EXPECT_EQ(tag.Version, loaded.Version);
  EXPECT_EQ(tag.Flags, loaded.Flags);
  EXPECT_EQ(tag.FileName, loaded.FileName);
}

}  // namespace testsupport
