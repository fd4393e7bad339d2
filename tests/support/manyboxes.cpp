/*
 * Builds an MP4 file in memory whose number of boxes grows with `count`, at a place the shape
 * picks. Boxes are written front to back through one writer: Open leaves the size field zero and
 * Close fills it in from the bytes written since, so a box is closed only once its whole content
 * stands. ManyBoxesFile lays out ftyp, moov and mdat in that order and, when mdat's place is
 * known, goes back to fill in the chunk offsets of the stco tables.
 */
#include "tests/support/manyboxes.h"

#include "bigendian.h"

namespace testsupport {

namespace {

using TBytes = std::vector<std::uint8_t>;

// Boxes are opened and closed on one growing buffer, so a million of them cost no copies.
class TWriter {
 public:
  // Returns the box's position for Close. It is an index and not a pointer, since the buffer may
  // move as it grows.
  std::size_t Open(const char* type) {
    const std::size_t at = bytes_.size();
    U32(0);
    bytes_.insert(bytes_.end(), type, type + 4);
    return at;
  }
  void Close(std::size_t at) {
    mp4tag::WriteBigEndian32(bytes_.data() + at, static_cast<std::uint32_t>(bytes_.size() - at));
  }
  void Empty(const char* type, std::size_t zeros = 0) {
    const std::size_t at = Open(type);
    bytes_.resize(bytes_.size() + zeros);
    Close(at);
  }
  void U32(std::uint32_t value) {
    bytes_.resize(bytes_.size() + 4);
    mp4tag::WriteBigEndian32(bytes_.data() + bytes_.size() - 4, value);
  }
  void Text(const std::string& text) { bytes_.insert(bytes_.end(), text.begin(), text.end()); }
  std::size_t Size() const { return bytes_.size(); }
  TBytes& Bytes() { return bytes_; }

 private:
  TBytes bytes_;
};

// An item with one data box: two 32-bit words, then the text. With "many", data takes 8 + 8 + 4 =
// 20 bytes and the item 28.
void TextItem(TWriter& out, const char* id, const std::string& text) {
  const std::size_t item = out.Open(id);
  const std::size_t data = out.Open("data");
  out.U32(1);
  out.U32(0);
  out.Text(text);
  out.Close(data);
  out.Close(item);
}

}  // namespace

std::string ShapeName(TManyBoxesShape shape) {
  switch (shape) {
    case TManyBoxesShape::TopLevel: return "TopLevel";
    case TManyBoxesShape::UdtaChildren: return "UdtaChildren";
    case TManyBoxesShape::StcoTables: return "StcoTables";
    case TManyBoxesShape::NameChildren: return "NameChildren";
    case TManyBoxesShape::Items: return "Items";
  }
  return "?";
}

TBytes ManyBoxesFile(TManyBoxesShape shape, std::size_t count) {
  TWriter out;
  const std::size_t ftyp = out.Open("ftyp");
  out.Text("isom");
  out.U32(0);
  out.Close(ftyp);
  if (shape == TManyBoxesShape::TopLevel)
    for (std::size_t i = 0; i < count; ++i) out.Empty("free");
  const std::size_t moov = out.Open("moov");
  out.Empty("mvhd", 100);
  std::vector<std::size_t> chunkOffsets;  // positions of stco entries, filled in once mdat stands
  if (shape == TManyBoxesShape::StcoTables) {
    const std::size_t trak = out.Open("trak");
    const std::size_t mdia = out.Open("mdia");
    const std::size_t minf = out.Open("minf");
    const std::size_t stbl = out.Open("stbl");
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t stco = out.Open("stco");
      out.U32(0);
      out.U32(1);
      // Size() is where the next word will start, so this remembers the place of the entry itself,
      // not of its table.
      chunkOffsets.push_back(out.Size());
      out.U32(0);
      out.Close(stco);
    }
    for (const std::size_t box : {stbl, minf, mdia, trak}) out.Close(box);
  }
  const std::size_t udta = out.Open("udta");
  if (shape == TManyBoxesShape::UdtaChildren)
    for (std::size_t i = 0; i < count; ++i) out.Empty("free");
  const std::size_t meta = out.Open("meta");
  out.U32(0);
  const std::size_t hdlr = out.Open("hdlr");
  out.U32(0);
  out.U32(0);
  out.Text("mdirappl");
  out.Bytes().resize(out.Size() + 9);
  out.Close(hdlr);
  const std::size_t ilst = out.Open("ilst");
  if (shape == TManyBoxesShape::NameChildren) {
    const std::size_t item = out.Open("----");
    const std::size_t mean = out.Open("mean");
    out.U32(0);
    out.Text("com.example");
    out.Close(mean);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t name = out.Open("name");
      out.U32(0);
      out.Close(name);
    }
    const std::size_t data = out.Open("data");
    out.U32(1);
    out.U32(0);
    out.Text("many");
    out.Close(data);
    out.Close(item);
  }
  // A `count` of 0 leaves the list empty in the Items shape; the other shapes keep their one text
  // item.
  const std::size_t items = shape == TManyBoxesShape::Items ? count : 1;
  for (std::size_t i = 0; i < items; ++i) TextItem(out, "\xA9nam", "many");
  for (const std::size_t box : {ilst, meta, udta, moov}) out.Close(box);
  const std::size_t mdat = out.Open("mdat");
  for (std::size_t i = 0; i < 16; ++i) out.U32(static_cast<std::uint32_t>(i));
  out.Close(mdat);
  // Each offset names word i % 16 of mdat, behind its 8-byte header, so the entry with i = 16
  // points at the first word again. Only placeholders are overwritten: no box changes its size.
  for (std::size_t i = 0; i < chunkOffsets.size(); ++i)
    mp4tag::WriteBigEndian32(out.Bytes().data() + chunkOffsets[i], static_cast<std::uint32_t>(mdat + 8 + 4 * (i % 16)));
  // Bytes() gives a reference, so without the move the whole buffer would be copied.
  return std::move(out.Bytes());
}

}  // namespace testsupport
