// Files of many small boxes in the shapes that once made walks cost a read per box, or worse:
// for the scale tests and the benchmarks. No test framework needed, so the benchmarks can use it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

enum class TManyBoxesShape {
  TopLevel,      // `count` top-level `free` boxes in front of `moov`
  UdtaChildren,  // `count` children of `udta` in front of `meta`
  StcoTables,    // `count` one-entry `stco` tables in one sample table
  NameChildren,  // one free-form item with `count` `name` children
  Items,         // `count` text items
};

inline constexpr TManyBoxesShape kManyBoxesShapes[] = {TManyBoxesShape::TopLevel, TManyBoxesShape::UdtaChildren,
                                                       TManyBoxesShape::StcoTables, TManyBoxesShape::NameChildren,
                                                       TManyBoxesShape::Items};

std::string ShapeName(TManyBoxesShape shape);

// ftyp, moov { ..., udta { meta { hdlr, ilst } } }, mdat, with `count` boxes of the shape where it says.
// Every shape's list holds a "©nam" item "many" (the Items shape: `count` of them) and each chunk
// offset points into `mdat`.
std::vector<std::uint8_t> ManyBoxesFile(TManyBoxesShape shape, std::size_t count);

}  // namespace testsupport
