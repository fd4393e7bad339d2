#include "show.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform.h"
#include "mp4tag/encoding.h"
#include "mp4tag/tag.h"
#include "mp4tag/wellknown.h"
#include "base64.h"
#include "images.h"
#include "results.h"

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

// Big-endian, `size` bytes (1 to 8).
std::uint64_t ReadBigEndian(const std::uint8_t* bytes, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t k = 0; k < size; ++k) value = value << 8 | bytes[k];
  return value;
}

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
  if (id == mp4tag::kRatingAtom && number <= 0xFF) return name(mp4tag::RatingName(static_cast<std::uint8_t>(number)));
  return {};
}

// trkn and disk: bytes 2-3 the number, 4-5 the total; missing bytes read as zero.
std::pair<unsigned, unsigned> NumberPair(const std::vector<std::uint8_t>& payload) {
  std::uint8_t six[6] = {};
  std::copy_n(payload.begin(), std::min<std::size_t>(6, payload.size()), six);
  return {static_cast<unsigned>(ReadBigEndian(six + 2, 2)),
          static_cast<unsigned>(ReadBigEndian(six + 4, 2))};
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
    const std::uint64_t raw = ReadBigEndian(entry.Data.data(), size);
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

// The widths of the id, name and type columns over every row; no name column when no item has a name.
struct TColumnWidths {
  std::size_t Id = 4;
  std::size_t Name = 0;
  std::size_t Type = 0;

  void Add(const mp4tag::TMP4Atom& atom) {
    Id = std::max(Id, DisplayWidth(Printable(IdText(atom.ID))));
    Name = std::max(Name, NameOf(atom.ID).size());
    if (!atom.mean.Data.empty() || !atom.name.Data.empty()) Type = std::max<std::size_t>(Type, 4);
    for (const auto& entry : atom.Datas) Type = std::max(Type, DisplayWidth(TypeText(entry->DataType)));
  }
};

// The rows of one item: one for each `mean`, `name` and data entry.
void PrintRows(const mp4tag::TMP4Atom& atom, const TColumnWidths& widths, std::ostream& out) {
  const TItemView item = ViewOf(atom);
  std::string id = Printable(item.Id);
  std::string name = NameOf(atom.ID);
  auto row = [&](const std::string& type) {
    out << "  " << Padded(std::exchange(id, ""), widths.Id) << "  ";
    if (widths.Name > 0) out << Padded(std::exchange(name, ""), widths.Name) << "  ";
    out << Padded(type, widths.Type) << "  ";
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

// ---- Damage ----

// Loads `tag` from `path` and says what a save of the file says of its boxes, planned in memory over what the
// load read: kResultOk, kResultDamaged, kResultListIncomplete or kResultNoMoov, the verdicts `set` would meet;
// a save's other refusals are no damage.
std::int32_t LoadWithDamage(mp4tag::TMP4Tag& tag, const std::filesystem::path& path, std::int32_t& damage) {
  mp4tag::TMP4Tag probe;
  probe.SetText(u"\u00A9nam", u"-");  // a save needs an item to plan
  std::int32_t planned = mp4tag::kResultOk;
  const std::int32_t loaded = mp4tag::LoadAndPlanSave(tag, path, probe, planned);
  damage = planned == mp4tag::kResultDamaged || planned == mp4tag::kResultListIncomplete ||
                   planned == mp4tag::kResultNoMoov
               ? planned
               : mp4tag::kResultOk;
  return loaded;
}

// ---- JSON ----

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

// The items keyed by JsonKey in the order of their first item; the values of a repeated key gather in an
// array, in file order.
ordered_json JsonItems(const mp4tag::TMP4Tag& tag, bool binary) {
  std::vector<std::pair<std::string, std::vector<ordered_json>>> keys;
  std::unordered_map<std::string, std::size_t> place;
  for (const auto& atom : tag.Atoms) {
    std::string key = JsonKey(*atom);
    const auto [found, added] = place.try_emplace(key, keys.size());
    if (added) keys.emplace_back(std::move(key), std::vector<ordered_json>{});
    keys[found->second].second.push_back(JsonItemValue(*atom, binary));
  }
  ordered_json items = ordered_json::object();
  // The keys are unique by now, so they are appended: inserting each would search every key before it.
  auto& members = items.get_ref<ordered_json::object_t&>();
  members.reserve(keys.size());
  for (auto& [key, values] : keys) {
    if (values.size() == 1)
      members.emplace_back(std::move(key), std::move(values.front()));
    else
      members.emplace_back(std::move(key), ordered_json(std::move(values)));
  }
  return items;
}

// The name of each item id that has one, keyed as the items are.
ordered_json JsonNames(const mp4tag::TMP4Tag& tag) {
  ordered_json names = ordered_json::object();
  for (const auto& atom : tag.Atoms) {
    if (const std::string name = NameOf(atom->ID); !name.empty()) names[IdText(atom->ID)] = name;
  }
  return names;
}

// Prints one file's entry of the JSON array as soon as it is made, laid out as a dump of the whole array would
// lay it out, so that the output of thousands of files is never held at once: the entry one level deeper,
// which is a space after each line break (a string's own line breaks are escaped). A file name or text that is
// not UTF-8 shows its odd bytes as U+FFFD; the JSON stays valid.
void PrintJsonEntry(const ordered_json& entry, bool first, std::ostream& out) {
  const std::string text = entry.dump(1, ' ', false, ordered_json::error_handler_t::replace);
  out << (first ? "[\n " : ",\n ");
  std::size_t from = 0;
  for (std::size_t lineEnd; (lineEnd = text.find('\n', from)) != std::string::npos; from = lineEnd + 1)
    out.write(text.data() + from, static_cast<std::streamsize>(lineEnd + 1 - from)) << ' ';
  out.write(text.data() + from, static_cast<std::streamsize>(text.size() - from));
}

}  // namespace

int RunShow(const std::vector<std::filesystem::path>& files, const TShowOptions& options, std::ostream& out,
            std::ostream& err) {
  int exitCode = 0;
  std::size_t tablesPrinted = 0;
  std::size_t jsonEntries = 0;
  for (const std::filesystem::path& path : files) {
    mp4tag::TMP4Tag tag;
    const std::string file = vantrelle::Utf8Of(path);
    std::int32_t damage = mp4tag::kResultOk;
    std::int32_t result = LoadWithDamage(tag, path, damage);
    if (LoadSucceeded(result) && damage != mp4tag::kResultOk) {
      // Reported as `set` reports it, with its code; the items read are not shown as if the file were whole.
      result = damage;
      tag.Clear();
    }
    std::string status;
    if (result == mp4tag::kResultDamaged || result == mp4tag::kResultListIncomplete ||
        result == mp4tag::kResultNoMoov) {
      status = SaveFailureText(result, tag.OpenFailure);
      err << "mp4tag: " << file << ": " << status << "\n";
      exitCode = 1;
    } else if (LoadSucceeded(result)) {
      status = result == mp4tag::kResultOk ? std::to_string(tag.Count()) + (tag.Count() == 1 ? " item" : " items")
                                           : LoadStatusText(result);
    } else {
      status = LoadFailureText(result, tag.OpenFailure, TAccess::Read);
      err << "mp4tag: " << file << ": " << status << "\n";
      exitCode = 1;
    }
    if (options.Json) {
      ordered_json entry = {{"file", file}, {"result", result}};
      if (LoadSucceeded(result)) {
        entry["status"] = status;
        entry["version"] = tag.Version;
        entry["flags"] = tag.Flags;
        entry["items"] = JsonItems(tag, options.Binary);
        entry["names"] = JsonNames(tag);
      } else {
        entry["error"] = status;
      }
      tag.Clear();  // the entry holds the items now: a long list is not held twice while it is laid out
      PrintJsonEntry(entry, jsonEntries++ == 0, out);
    } else if (LoadSucceeded(result)) {
      if (tablesPrinted++ > 0) out << "\n";
      out << file << ": " << status << "\n";
      TColumnWidths widths;
      for (const auto& atom : tag.Atoms) widths.Add(*atom);
      for (const auto& atom : tag.Atoms) PrintRows(*atom, widths, out);
    }
  }
  if (options.Json) out << (jsonEntries == 0 ? "[]\n" : "\n]\n");
  return exitCode;
}

std::variant<TGetRequest, std::string> ParseGetArguments(const std::vector<std::string>& arguments,
                                                         std::optional<std::size_t> separator) {
  TGetRequest request;
  auto addKey = [&](const std::string& typed) {
    const auto key = ParseItemKey(typed);
    if (key) request.Keys.emplace_back(typed, *key);
    return key.has_value();
  };
  if (separator) {
    for (std::size_t k = 0; k < arguments.size(); ++k) {
      if (k >= *separator)
        request.Files.push_back(vantrelle::PathFromUtf8(arguments[k]));
      else if (!addKey(arguments[k]))
        return NotAKeyText(arguments[k]);
    }
  } else {
    // The first argument is a file; the files go on until the first key, and every argument behind it is a key.
    for (std::size_t k = 0; k < arguments.size(); ++k) {
      if (k > 0 && (!request.Keys.empty() || ParseItemKey(arguments[k]))) {
        if (!addKey(arguments[k])) return NotAKeyText(arguments[k]);
      } else {
        request.Files.push_back(vantrelle::PathFromUtf8(arguments[k]));
      }
    }
    // A last argument that is no key was meant as one.
    if (request.Keys.empty() && arguments.size() > 1) return NotAKeyText(arguments.back());
  }
  if (request.Files.empty()) return std::string("no file given");
  if (request.Keys.empty()) return std::string("no item given");
  return request;
}

int RunGet(const TGetRequest& request, std::ostream& out, std::ostream& err) {
  int exitCode = 0;
  for (const std::filesystem::path& path : request.Files) {
    mp4tag::TMP4Tag tag;
    const std::int32_t loaded = tag.LoadFromFile(path);
    if (!LoadSucceeded(loaded)) {
      err << "mp4tag: " << vantrelle::Utf8Of(path) << ": " << LoadFailureText(loaded, tag.OpenFailure, TAccess::Read)
          << "\n";
      exitCode = 1;
      continue;
    }
    for (const auto& [typed, key] : request.Keys) {
      // "FILE: " with several files, "KEY=" with several keys.
      const std::string lead = (request.Files.size() > 1 ? vantrelle::Utf8Of(path) + ": " : std::string()) +
                               (request.Keys.size() > 1 ? typed + "=" : std::string());
      if (key.Value == mp4tag::TItemValue::Genre) {
        // A genre stands in gnre as a number or in ©gen as text; the library reads either.
        const std::string genre = mp4tag::ToUtf8(tag.GetGenre());
        if (!genre.empty()) out << lead << genre << "\n";
        if (genre.empty()) exitCode = 1;
        continue;
      }
      bool found = false;
      for (const auto& atom : tag.Atoms) {
        if (!key.Matches(*atom)) continue;
        found = true;
        for (const auto& entry : atom->Datas) {
          const TDataView data = ViewOf(*atom, *entry);
          // The value itself, as a script wants it: texts unescaped, numbers without their meaning.
          out << lead
              << (data.Text         ? *data.Text
                  : data.Pair       ? data.Meaning
                  : data.IsNumber() ? data.NumberText()
                                    : BinaryText(data))
              << "\n";
        }
      }
      if (!found) exitCode = 1;
    }
  }
  return exitCode;
}

}  // namespace mp4tagcli
