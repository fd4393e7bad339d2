#include "tools/mp4tag/show.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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
};

std::string IdText(const TAtomName& id) { return mp4tag::ToUtf8(mp4tag::AtomNameToStr(id)); }

// The key of an item in JSON: its id, with mean and name for a free-form item.
std::string JsonKey(const std::string& id, const std::optional<std::string>& mean,
                    const std::optional<std::string>& name) {
  return mean && name ? id + ":" + *mean + ":" + *name : id;
}

std::string JsonKey(const mp4tag::TMP4Atom& atom) {
  return JsonKey(IdText(atom.ID), BodyText(atom.mean.Data), BodyText(atom.name.Data));
}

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
  item.Id = IdText(atom.ID);
  item.Mean = BodyText(atom.mean.Data);
  item.Name = BodyText(atom.name.Data);
  item.Data.reserve(atom.Datas.size());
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

// Hands `put` the UTF-8 text with control characters, which would break the table, as escapes, in pieces.
// The text is valid UTF-8 (the library's own conversion made it), so C0 and DEL are single bytes and the C1
// controls are C2 80 to C2 9F.
template <typename Put>
void Escape(std::string_view utf8, Put put) {
  std::size_t plain = 0;  // start of the bytes not handed on yet
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto byte = static_cast<unsigned char>(utf8[i]);
    const bool c1 = byte == 0xC2 && i + 1 < utf8.size() && static_cast<unsigned char>(utf8[i + 1]) < 0xA0;
    if (byte >= 0x20 && byte != 0x7F && !c1) continue;
    put(utf8.substr(plain, i - plain));
    const unsigned code = c1 ? static_cast<unsigned char>(utf8[++i]) : byte;
    if (code == '\n') {
      put("\\n");
    } else if (code == '\t') {
      put("\\t");
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", code);
      put(hex);
    }
    plain = i + 1;
  }
  put(utf8.substr(plain));
}

std::string Printable(std::string_view utf8) {
  std::string escaped;
  Escape(utf8, [&](std::string_view piece) { escaped += piece; });
  return escaped;
}

void PrintPrintable(std::string_view utf8, std::ostream& out) {
  Escape(utf8, [&](std::string_view piece) { out << piece; });
}

std::size_t DisplayWidth(const std::string& utf8) {
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string Padded(const std::string& text, std::size_t width) {
  return text + std::string(width - std::min(width, DisplayWidth(text)), ' ');
}

std::string TypeText(std::uint32_t type) { return KindOf(type) + " (" + std::to_string(type) + ")"; }

void PrintValue(const TDataView& data, std::ostream& out) {
  if (data.Text) {
    if (data.Text->empty())
      out << "\"\"";
    else
      PrintPrintable(*data.Text, out);
  } else if (data.IsNumber()) {
    if (data.Pair)
      out << data.Meaning;
    else
      out << (data.Meaning.empty() ? data.NumberText() : data.NumberText() + " (" + data.Meaning + ")");
  } else {
    out << BinaryText(data);
  }
}

// The widths of the id and type columns over every row, measured before the first row is printed so that
// no row need be kept.
std::pair<std::size_t, std::size_t> ColumnWidths(const mp4tag::TMP4Tag& tag) {
  std::size_t idWidth = 4, typeWidth = 0;
  for (const auto& atom : tag.Atoms) {
    idWidth = std::max(idWidth, DisplayWidth(Printable(IdText(atom->ID))));
    if (!atom->mean.Data.empty() || !atom->name.Data.empty()) typeWidth = std::max<std::size_t>(typeWidth, 4);
    for (const auto& entry : atom->Datas) typeWidth = std::max(typeWidth, DisplayWidth(TypeText(entry->DataType)));
  }
  return {idWidth, typeWidth};
}

// The items as a table, a row for each `mean`, `name` and data entry, an item at a time.
void PrintTable(const std::string& file, const std::string& status, const mp4tag::TMP4Tag& tag, std::ostream& out) {
  out << file << ": " << status << "\n";
  const auto [idWidth, typeWidth] = ColumnWidths(tag);
  for (const auto& atom : tag.Atoms) {
    const TItemView item = ViewOf(*atom);
    std::string id = Printable(item.Id);
    auto row = [&](const std::string& type) {
      out << "  " << Padded(std::exchange(id, ""), idWidth) << "  " << Padded(type, typeWidth) << "  ";
    };
    if (item.Mean) {
      row("mean");
      PrintPrintable(*item.Mean, out);
      out << "\n";
    }
    if (item.Name) {
      row("name");
      PrintPrintable(*item.Name, out);
      out << "\n";
    }
    for (const TDataView& data : item.Data) {
      row(TypeText(data.Type));
      PrintValue(data, out);
      out << "\n";
    }
    if (item.Data.empty() && !item.Mean && !item.Name) {
      row("");
      out << "no data\n";
    }
  }
}

// ---- JSON ----

// Writes JSON laid out exactly as ordered_json::dump(1) lays it out, a member at a time, so that a file of a
// million items never stands in memory as one document.
class TJsonWriter {
 public:
  explicit TJsonWriter(std::ostream& out)
      : out_(out), serializer_(nlohmann::detail::output_adapter<char>(out), ' ', ordered_json::error_handler_t::replace) {}

  void Open(char bracket) {
    StartValue();
    out_ << bracket;
    members_.push_back(0);
  }
  void Close(char bracket) {
    const bool empty = members_.back() == 0;
    members_.pop_back();
    if (!empty) out_ << '\n' << std::string(members_.size(), ' ');
    out_ << bracket;
  }
  void Key(const std::string& key) {
    StartValue();
    // A file name that is not UTF-8 shows its odd bytes as U+FFFD; the JSON stays valid.
    serializer_.dump(ordered_json(key), true, false, 1, 0);
    out_ << ": ";
    keyed_ = true;
  }
  void Value(const ordered_json& value) {
    StartValue();
    serializer_.dump(value, true, false, 1, static_cast<unsigned>(members_.size()));
  }
  template <typename T>
  void Member(const std::string& key, const T& value) {
    Key(key);
    Value(ordered_json(value));
  }

 private:
  // A member's value follows its key; anything else starts on a line of its own, behind a comma after the first.
  void StartValue() {
    if (std::exchange(keyed_, false) || members_.empty()) return;
    out_ << (members_.back()++ > 0 ? ",\n" : "\n") << std::string(members_.size(), ' ');
  }

  std::ostream& out_;
  nlohmann::detail::serializer<ordered_json> serializer_;
  std::vector<std::size_t> members_;  // of each open array or object
  bool keyed_ = false;
};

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

// An item's values: the one value itself, or an array of them.
ordered_json JsonItemValue(const mp4tag::TMP4Atom& atom, bool binary) {
  ordered_json value = ordered_json::array();
  for (const auto& entry : atom.Datas) value.push_back(JsonValue(ViewOf(atom, *entry), binary));
  if (value.size() == 1) return std::move(value[0]);
  return value;
}

// Items keyed by JsonKey; the items of a repeated key gather, in file order, in an array at the place of the
// first. Links them instead of keeping their values: Next[i] is the next item with i's key (-1 for none),
// Repeated[i] whether an item before i has its key.
struct TKeyGroups {
  std::vector<std::int32_t> Next;
  std::vector<bool> Repeated;
};

TKeyGroups GroupByKey(const mp4tag::TMP4Tag& tag) {
  TKeyGroups groups{std::vector<std::int32_t>(tag.Atoms.size(), -1), std::vector<bool>(tag.Atoms.size(), false)};
  std::unordered_map<std::string, std::int32_t> last;  // the last item met with each key
  for (std::int32_t i = 0; i < tag.Count(); ++i) {
    const auto [place, first] = last.try_emplace(JsonKey(*tag.Atoms[static_cast<std::size_t>(i)]), i);
    if (first) continue;
    groups.Next[static_cast<std::size_t>(place->second)] = i;
    groups.Repeated[static_cast<std::size_t>(i)] = true;
    place->second = i;
  }
  return groups;
}

void WriteJsonItems(const mp4tag::TMP4Tag& tag, bool binary, TJsonWriter& json) {
  const TKeyGroups groups = GroupByKey(tag);
  json.Open('{');
  for (std::size_t i = 0; i < tag.Atoms.size(); ++i) {
    if (groups.Repeated[i]) continue;
    const mp4tag::TMP4Atom& atom = *tag.Atoms[i];
    json.Key(JsonKey(atom));
    if (groups.Next[i] < 0) {
      json.Value(JsonItemValue(atom, binary));
      continue;
    }
    json.Open('[');
    for (auto k = static_cast<std::int32_t>(i); k >= 0; k = groups.Next[static_cast<std::size_t>(k)])
      json.Value(JsonItemValue(*tag.Atoms[static_cast<std::size_t>(k)], binary));
    json.Close(']');
  }
  json.Close('}');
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

// One file's object: its load result, and its items when it loaded.
void WriteJsonFile(const std::string& file, std::int32_t result, const std::string& status, const mp4tag::TMP4Tag& tag,
                   const TShowOptions& options, TJsonWriter& json) {
  json.Open('{');
  json.Member("file", file);
  json.Member("result", result);
  if (!LoadSucceeded(result)) {
    json.Member("error", status);
    json.Close('}');
    return;
  }
  json.Member("status", status);
  json.Member("version", tag.Version);
  json.Member("flags", tag.Flags);
  json.Key("items");
  if (options.Format == TShowFormat::Json) {
    WriteJsonItems(tag, options.Binary, json);
  } else {
    json.Open('[');
    for (const auto& atom : tag.Atoms) json.Value(JsonListItem(ViewOf(*atom)));
    json.Close(']');
  }
  json.Close('}');
}

}  // namespace

int RunShow(const std::vector<std::filesystem::path>& files, const TShowOptions& options, std::ostream& out,
            std::ostream& err) {
  // Each file is printed as soon as it is loaded, an item at a time: memory holds one tag and one item's view.
  int exitCode = 0;
  std::size_t tablesPrinted = 0;
  TJsonWriter json(out);
  if (options.Format == TShowFormat::JsonList) {
    json.Open('{');
    json.Key("files");
  }
  if (options.Format != TShowFormat::Table) json.Open('[');
  for (const std::filesystem::path& path : files) {
    mp4tag::TMP4Tag tag;
    const std::string file = path.string();
    const std::int32_t result = tag.LoadFromFile(path);
    std::string status;
    if (LoadSucceeded(result)) {
      status = result == mp4tag::kResultOk ? std::to_string(tag.Count()) + (tag.Count() == 1 ? " item" : " items")
                                           : LoadStatusText(result);
    } else {
      status = LoadFailureText(result, path, TAccess::Read);
      err << "mp4tag: " << file << ": " << status << "\n";
      exitCode = 1;
    }
    if (options.Format != TShowFormat::Table) {
      WriteJsonFile(file, result, status, tag, options, json);
    } else if (LoadSucceeded(result)) {
      if (tablesPrinted++ > 0) out << "\n";
      PrintTable(file, status, tag, out);
    }
  }
  if (options.Format != TShowFormat::Table) json.Close(']');
  if (options.Format == TShowFormat::JsonList) json.Close('}');
  if (options.Format != TShowFormat::Table) out << "\n";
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
