#include "tools/mp4tag/show.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "mp4tag/bigendian.h"
#include "mp4tag/encoding.h"
#include "mp4tag/tag.h"
#include "mp4tag/wellknown.h"
#include "tools/mp4tag/images.h"
#include "tools/mp4tag/results.h"

namespace mp4tagcli {

namespace {

using mp4tag::TAtomName;
using nlohmann::ordered_json;

// One data entry as every printer shows it.
struct TDataView {
  std::uint32_t Type = 0;
  std::string Kind;                                   // "text", "integer", "jpeg", ...
  const std::vector<std::uint8_t>* Payload;           // behind the 16-byte header
  std::optional<std::string> Text;                    // type 1, UTF-8
  std::optional<std::int64_t> Signed;                 // integer type 21 of 1 to 8 bytes
  std::optional<std::uint64_t> Unsigned;              // integer type 0 of 1 to 8 bytes
  std::optional<std::pair<unsigned, unsigned>> Pair;  // trkn and disk: number and total
  std::string Meaning;                                // of a well-known item's number: "Rock", "3/12"

  bool IsNumber() const { return Signed || Unsigned; }
  std::string NumberText() const { return Signed ? std::to_string(*Signed) : std::to_string(*Unsigned); }
};

struct TItemView {
  std::string Id;  // UTF-8 of the Latin-1 id bytes
  std::optional<std::string> Mean, Name;
  std::vector<TDataView> Data;

  // The key of the item in JSON: its id, with mean and name for a free-form item.
  std::string Key() const { return Mean && Name ? Id + ":" + *Mean + ":" + *Name : Id; }
};

struct TFileView {
  std::string File;
  std::int32_t Result = 0;
  std::string Status;
  std::uint8_t Version = 0;
  std::uint32_t Flags = 0;
  std::vector<TItemView> Items;
};

std::string KindOf(std::uint32_t type) {
  switch (type) {
    case mp4tag::kDataTypeText: return "text";
    case mp4tag::kDataTypeInteger:
    case mp4tag::kDataTypeSignedInteger: return "integer";
    case kDataTypeJpeg: return "jpeg";
    case kDataTypePng: return "png";
    case kDataTypeBmp: return "bmp";
    default: return "binary";
  }
}

// What a well-known item's number stands for; empty when it is not one, or the tables have no name for it.
std::string MeaningOf(const TAtomName& id, std::uint64_t number) {
  auto name = [](std::u16string_view text) { return mp4tag::ToUtf8(std::u16string(text)); };
  if (number > 0xFFFF && id != mp4tag::kPurchaseCountryAtom) return {};
  if (id == mp4tag::kMediaKindAtom) return name(mp4tag::MediaKindName(static_cast<std::uint16_t>(number)));
  if (id == mp4tag::kGenreAtom) return name(mp4tag::GenreName(static_cast<std::uint16_t>(number)));
  if (id == mp4tag::kPurchaseCountryAtom) return name(mp4tag::PurchaseCountryName(static_cast<std::int32_t>(number)));
  return {};
}

// trkn and disk: bytes 2-3 the number, 4-5 the total; missing bytes read as zero.
std::pair<unsigned, unsigned> NumberPair(const std::vector<std::uint8_t>& payload) {
  std::uint8_t six[6] = {};
  std::copy_n(payload.begin(), std::min<std::size_t>(6, payload.size()), six);
  return {static_cast<unsigned>(mp4tag::ReadBigEndian(six + 2, 2)),
          static_cast<unsigned>(mp4tag::ReadBigEndian(six + 4, 2))};
}

std::string PairText(const std::pair<unsigned, unsigned>& pair) {
  return pair.second == 0 ? std::to_string(pair.first) : std::to_string(pair.first) + "/" + std::to_string(pair.second);
}

TDataView ViewOf(const mp4tag::TMP4Atom& atom, const mp4tag::TMP4AtomData& entry) {
  TDataView data;
  data.Type = entry.DataType;
  data.Kind = KindOf(entry.DataType);
  data.Payload = &entry.Data;
  const std::size_t size = entry.Data.size();
  if (entry.DataType == mp4tag::kDataTypeText) {
    data.Text = mp4tag::ToUtf8(entry.GetAsText());
  } else if (data.Kind == "integer" && size >= 1 && size <= 8) {
    const std::uint64_t raw = mp4tag::ReadBigEndian(entry.Data.data(), size);
    if (entry.DataType == mp4tag::kDataTypeSignedInteger) {
      const unsigned bits = static_cast<unsigned>(size * 8);
      const bool negative = bits < 64 && (raw >> (bits - 1)) != 0;
      data.Signed =
          negative ? static_cast<std::int64_t>(raw) - (std::int64_t{1} << bits) : static_cast<std::int64_t>(raw);
    } else {
      data.Unsigned = raw;
    }
    if (atom.ID == mp4tag::kTrackAtom || atom.ID == mp4tag::kDiscAtom) {
      data.Pair = NumberPair(entry.Data);
      data.Meaning = PairText(*data.Pair);
    } else {
      data.Meaning = MeaningOf(atom.ID, raw);
    }
  }
  return data;
}

TItemView ViewOf(const mp4tag::TMP4Atom& atom) {
  TItemView item;
  item.Id = mp4tag::ToUtf8(mp4tag::AtomNameToStr(atom.ID));
  item.Mean = BodyText(atom.mean.Data);
  item.Name = BodyText(atom.name.Data);
  for (const auto& entry : atom.Datas) item.Data.push_back(ViewOf(atom, *entry));
  return item;
}

// A payload that is neither text nor a number: "image/jpeg, 1962 bytes".
std::string BinaryText(const TDataView& data) {
  const std::size_t size = data.Payload->size();
  const std::string bytes = std::to_string(size) + (size == 1 ? " byte" : " bytes");
  if (data.Kind == "jpeg" || data.Kind == "png" || data.Kind == "bmp") return "image/" + data.Kind + ", " + bytes;
  return bytes;
}

// ---- Text ----

// Control characters, which would break the table, as escapes; everything else as it is.
std::string Printable(const std::string& utf8) {
  std::u16string escaped;
  for (const char16_t c : mp4tag::FromUtf8(utf8)) {
    if (c == u'\n')
      escaped += u"\\n";
    else if (c == u'\t')
      escaped += u"\\t";
    else if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned>(c));
      escaped += mp4tag::FromUtf8(hex);
    } else {
      escaped += c;
    }
  }
  return mp4tag::ToUtf8(escaped);
}

std::size_t DisplayWidth(const std::string& utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string Padded(const std::string& text, std::size_t width) {
  return text + std::string(width - std::min(width, DisplayWidth(text)), ' ');
}

std::string DisplayValue(const TDataView& data) {
  if (data.Text) return data.Text->empty() ? "\"\"" : Printable(*data.Text);
  if (data.IsNumber()) {
    if (data.Pair) return data.Meaning;
    return data.Meaning.empty() ? data.NumberText() : data.NumberText() + " (" + data.Meaning + ")";
  }
  return BinaryText(data);
}

void PrintTable(const TFileView& file, std::ostream& out) {
  struct TRow {
    std::string Id, Type, Value;
  };
  std::vector<TRow> rows;
  for (const TItemView& item : file.Items) {
    std::string id = Printable(item.Id);
    auto add = [&](std::string type, std::string value) { rows.push_back({std::exchange(id, ""), type, value}); };
    if (item.Mean) add("mean", Printable(*item.Mean));
    if (item.Name) add("name", Printable(*item.Name));
    for (const TDataView& data : item.Data) add(data.Kind + " (" + std::to_string(data.Type) + ")", DisplayValue(data));
    if (item.Data.empty() && !item.Mean && !item.Name) add("", "no data");
  }
  out << file.File << ": " << file.Status << "\n";
  std::size_t idWidth = 4, typeWidth = 0;
  for (const TRow& row : rows) {
    idWidth = std::max(idWidth, DisplayWidth(row.Id));
    typeWidth = std::max(typeWidth, DisplayWidth(row.Type));
  }
  for (const TRow& row : rows)
    out << "  " << Padded(row.Id, idWidth) << "  " << Padded(row.Type, typeWidth) << "  " << row.Value << "\n";
}

// ---- JSON ----

std::string Base64(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t k = 0; k < bytes.size(); k += 3) {
    const std::size_t left = bytes.size() - k;
    const std::uint32_t group = bytes[k] << 16 | (left > 1 ? bytes[k + 1] << 8 : 0) | (left > 2 ? bytes[k + 2] : 0);
    for (std::size_t digit = 0; digit < 4; ++digit)
      text += digit <= std::min<std::size_t>(left, 3) ? kDigits[(group >> (18 - 6 * digit)) & 63] : '=';
  }
  return text;
}

ordered_json JsonValue(const TDataView& data, bool binary) {
  if (data.Text) return *data.Text;
  if (data.Pair) return {{"number", data.Pair->first}, {"total", data.Pair->second}};
  if (data.Signed) return *data.Signed;
  if (data.Unsigned) return *data.Unsigned;
  ordered_json value = {{"type", data.Type}, {"kind", data.Kind}, {"size", data.Payload->size()}};
  if (binary) value["base64"] = Base64(*data.Payload);
  return value;
}

ordered_json JsonItems(const TFileView& file, bool binary) {
  std::map<std::string, int> count;
  for (const TItemView& item : file.Items) ++count[item.Key()];
  ordered_json items = ordered_json::object();
  for (const TItemView& item : file.Items) {
    ordered_json value = ordered_json::array();
    for (const TDataView& data : item.Data) value.push_back(JsonValue(data, binary));
    if (value.size() == 1) value = ordered_json(value[0]);
    // A repeated id gathers its items' values in an array, in file order.
    if (count[item.Key()] > 1)
      items[item.Key()].push_back(std::move(value));
    else
      items[item.Key()] = std::move(value);
  }
  return items;
}

ordered_json JsonFile(const TFileView& file) {
  ordered_json json = {{"file", file.File}, {"result", file.Result}};
  if (!LoadSucceeded(file.Result)) {
    json["error"] = file.Status;
    return json;
  }
  json["status"] = file.Status;
  json["version"] = file.Version;
  json["flags"] = file.Flags;
  return json;
}

ordered_json JsonListItem(const TItemView& item) {
  ordered_json json = {{"id", item.Id}};
  if (item.Mean) json["mean"] = *item.Mean;
  if (item.Name) json["name"] = *item.Name;
  json["data"] = ordered_json::array();
  for (const TDataView& data : item.Data) {
    ordered_json entry = {{"type", data.Type}, {"kind", data.Kind}, {"size", data.Payload->size()}};
    if (data.Text) entry["value"] = *data.Text;
    if (data.Signed) entry["value"] = *data.Signed;
    if (data.Unsigned) entry["value"] = *data.Unsigned;
    if (!data.Meaning.empty()) entry["meaning"] = data.Meaning;
    json["data"].push_back(std::move(entry));
  }
  return json;
}

ordered_json JsonEntry(const TFileView& file, const TShowOptions& options) {
  ordered_json entry = JsonFile(file);
  if (!LoadSucceeded(file.Result)) return entry;
  if (options.Format == TShowFormat::Json) {
    entry["items"] = JsonItems(file, options.Binary);
  } else {
    entry["items"] = ordered_json::array();
    for (const TItemView& item : file.Items) entry["items"].push_back(JsonListItem(item));
  }
  return entry;
}

}  // namespace

int RunShow(const std::vector<std::filesystem::path>& files, const TShowOptions& options, std::ostream& out,
            std::ostream& err) {
  int exitCode = 0;
  std::size_t tablesPrinted = 0;
  ordered_json json = ordered_json::array();
  for (const std::filesystem::path& path : files) {
    mp4tag::TMP4Tag tag;
    TFileView view;
    view.File = path.string();
    view.Result = tag.LoadFromFile(path);
    if (LoadSucceeded(view.Result)) {
      view.Status = view.Result == mp4tag::kResultOk
                        ? std::to_string(tag.Count()) + (tag.Count() == 1 ? " item" : " items")
                        : LoadStatusText(view.Result);
      view.Version = tag.Version;
      view.Flags = tag.Flags;
      for (const auto& atom : tag.Atoms) view.Items.push_back(ViewOf(*atom));
    } else {
      view.Status = LoadFailureText(view.Result, path, TAccess::Read);
      err << "mp4tag: " << view.File << ": " << view.Status << "\n";
      exitCode = 1;
    }
    if (options.Format != TShowFormat::Table) {
      json.push_back(JsonEntry(view, options));
    } else if (LoadSucceeded(view.Result)) {
      if (tablesPrinted++ > 0) out << "\n";
      PrintTable(view, out);
    }
  }
  if (options.Format == TShowFormat::JsonList) json = ordered_json{{"files", std::move(json)}};
  // A file name that is not UTF-8 shows its odd bytes as U+FFFD; the JSON stays valid.
  if (options.Format != TShowFormat::Table)
    out << json.dump(1, ' ', false, ordered_json::error_handler_t::replace) << "\n";
  return exitCode;
}

int RunGet(const std::vector<std::filesystem::path>& files, const TItemKey& key, std::ostream& out, std::ostream& err) {
  int exitCode = 0;
  for (const std::filesystem::path& path : files) {
    mp4tag::TMP4Tag tag;
    const std::int32_t loaded = tag.LoadFromFile(path);
    if (!LoadSucceeded(loaded)) {
      err << "mp4tag: " << path.string() << ": " << LoadFailureText(loaded, path, TAccess::Read) << "\n";
      exitCode = 1;
      continue;
    }
    bool found = false;
    for (const auto& atom : tag.Atoms) {
      if (!key.Matches(*atom)) continue;
      found = true;
      for (const auto& entry : atom->Datas) {
        const TDataView data = ViewOf(*atom, *entry);
        if (files.size() > 1) out << path.string() << ": ";
        // The value itself, as a script wants it: texts unescaped, numbers without their meaning.
        out << (data.Text         ? *data.Text
                : data.Pair       ? data.Meaning
                : data.IsNumber() ? data.NumberText()
                                  : BinaryText(data))
            << "\n";
      }
    }
    if (!found) exitCode = 1;
  }
  return exitCode;
}

}  // namespace mp4tagcli
