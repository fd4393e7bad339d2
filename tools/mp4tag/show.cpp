#include "tools/mp4tag/show.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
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

// The widths of the id and type columns over every row, measured in a first read of the file so that the
// second can print each row as it comes.
struct TColumnWidths {
  std::size_t Id = 4;
  std::size_t Type = 0;

  void Add(const mp4tag::TMP4Atom& atom) {
    Id = std::max(Id, DisplayWidth(Printable(IdText(atom.ID))));
    if (!atom.mean.Data.empty() || !atom.name.Data.empty()) Type = std::max<std::size_t>(Type, 4);
    for (const auto& entry : atom.Datas) Type = std::max(Type, DisplayWidth(TypeText(entry->DataType)));
  }
};

// The rows of one item: one for each `mean`, `name` and data entry.
void PrintRows(const mp4tag::TMP4Atom& atom, const TColumnWidths& widths, std::ostream& out) {
  const TItemView item = ViewOf(atom);
  std::string id = Printable(item.Id);
  auto row = [&](const std::string& type) {
    out << "  " << Padded(std::exchange(id, ""), widths.Id) << "  " << Padded(type, widths.Type) << "  ";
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

// ---- JSON ----

// Writes JSON laid out exactly as ordered_json::dump(1) lays it out, a member at a time, so that a file of a
// million items never stands in memory as one document.
class TJsonWriter {
 public:
  explicit TJsonWriter(std::ostream& out)
      : out_(out),
        serializer_(nlohmann::detail::output_adapter<char>(text_), ' ', ordered_json::error_handler_t::replace) {}
  ~TJsonWriter() { Flush(); }
  TJsonWriter(const TJsonWriter&) = delete;
  TJsonWriter& operator=(const TJsonWriter&) = delete;

  // Hands what was written to the stream.
  void Flush() {
    out_ << text_;
    text_.clear();
  }

  void Open(char bracket) {
    StartValue();
    text_ += bracket;
    members_.push_back(0);
  }
  void Close(char bracket) {
    const bool empty = members_.back() == 0;
    members_.pop_back();
    if (!empty) text_.append(1, '\n').append(members_.size(), ' ');
    text_ += bracket;
  }
  void Key(const std::string& key) {
    StartValue();
    // A file name that is not UTF-8 shows its odd bytes as U+FFFD; the JSON stays valid.
    serializer_.dump(ordered_json(key), true, false, 1, 0);
    text_ += ": ";
    keyed_ = true;
  }
  void Value(const ordered_json& value) {
    StartValue();
    serializer_.dump(value, true, false, 1, static_cast<unsigned>(members_.size()));
  }
  // How many arrays and objects are open.
  std::size_t Depth() const { return members_.size(); }
  // The text Value would write for `value` with `depth` arrays and objects open.
  static std::string Rendered(const ordered_json& value, std::size_t depth) {
    std::string text;
    nlohmann::detail::serializer<ordered_json> serializer(nlohmann::detail::output_adapter<char>(text), ' ',
                                                          ordered_json::error_handler_t::replace);
    serializer.dump(value, true, false, 1, static_cast<unsigned>(depth));
    return text;
  }
  // Writes a value that Rendered made for the depth open now.
  void RenderedValue(const std::string& text) {
    StartValue();
    text_ += text;
  }
  template <typename T>
  void Member(const std::string& key, const T& value) {
    Key(key);
    Value(ordered_json(value));
  }

 private:
  // A member's value follows its key; anything else starts on a line of its own, behind a comma after the first.
  void StartValue() {
    // Written a block at a time: a stream call for each small piece costs more than making it.
    if (text_.size() >= kBlock) Flush();
    if (std::exchange(keyed_, false) || members_.empty()) return;
    text_.append(members_.back()++ > 0 ? ",\n" : "\n").append(members_.size(), ' ');
  }

  static constexpr std::size_t kBlock = 64 * 1024;

  std::ostream& out_;
  std::string text_;  // written, not yet handed to out_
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

// What the first of show's two reads of a file learns, so that the second can print each item as it comes:
// the number of items, the widths of the table, and for JSON keyed by JsonKey the keys, numbered by their
// first item, with the number of items of each.
struct TFileSurvey {
  std::int32_t Count = 0;
  TColumnWidths Widths;
  std::deque<std::string> Keys;
  std::unordered_map<std::string_view, std::int32_t> KeyNumbers;  // views of Keys
  std::vector<std::int32_t> KeyItems;

  void AddKey(std::string key) {
    if (const auto known = KeyNumbers.find(key); known != KeyNumbers.end()) {
      ++KeyItems[static_cast<std::size_t>(known->second)];
      return;
    }
    KeyNumbers.emplace(Keys.emplace_back(std::move(key)), static_cast<std::int32_t>(KeyItems.size()));
    KeyItems.push_back(1);
  }
};

// Items keyed by JsonKey, printed as they come; the items of a repeated key gather, in file order, in an
// array at the place of the first. The key whose turn it is prints at once; the values of a later key wait
// until its turn, when the items of the keys before it are all printed.
class TKeyedItemsPrinter {
 public:
  TKeyedItemsPrinter(const TFileSurvey& survey, bool binary, TJsonWriter& json)
      : survey_(survey), binary_(binary), json_(json), depth_(json.Depth()) {}

  // False for an item the survey did not see (the file changed in between); it is not printed.
  bool Print(const mp4tag::TMP4Atom& atom) {
    const auto found = survey_.KeyNumbers.find(JsonKey(atom));
    if (found == survey_.KeyNumbers.end() || found->second < turn_) return false;
    const std::int32_t key = found->second;
    const ordered_json value = JsonItemValue(atom, binary_);
    if (key > turn_) {
      waiting_[key].push_back(TJsonWriter::Rendered(value, depth_ + (Repeated(key) ? 1 : 0)));
      return true;
    }
    if (!begun_) Begin();
    json_.Value(value);
    --left_;
    EndTurnsDone();
    return true;
  }

  // Prints what still waits; only a file that changed between the reads leaves any.
  void Finish() {
    while (begun_ || !waiting_.empty()) {
      if (!begun_) turn_ = waiting_.begin()->first;
      if (!begun_) Begin();
      left_ = 0;
      EndTurnsDone();
    }
  }

 private:
  bool Repeated(std::int32_t key) const { return survey_.KeyItems[static_cast<std::size_t>(key)] > 1; }

  // The key of the turn, and the values of its items that came early.
  void Begin() {
    json_.Key(survey_.Keys[static_cast<std::size_t>(turn_)]);
    if (Repeated(turn_)) json_.Open('[');
    begun_ = true;
    left_ = survey_.KeyItems[static_cast<std::size_t>(turn_)];
    if (const auto early = waiting_.find(turn_); early != waiting_.end()) {
      for (const std::string& value : early->second) json_.RenderedValue(value);
      left_ -= static_cast<std::int32_t>(early->second.size());
      waiting_.erase(early);
    }
  }

  // Closes the turns whose items are all printed; a next key whose first item came early begins at once.
  void EndTurnsDone() {
    while (begun_ && left_ <= 0) {
      if (Repeated(turn_)) json_.Close(']');
      begun_ = false;
      ++turn_;
      if (waiting_.count(turn_) > 0) Begin();
    }
  }

  const TFileSurvey& survey_;
  const bool binary_;
  TJsonWriter& json_;
  const std::size_t depth_;  // of the items' object
  std::int32_t turn_ = 0;  // the key printing now, or next
  bool begun_ = false;
  std::int32_t left_ = 0;                                 // items of the turn's key still to come
  std::map<std::int32_t, std::vector<std::string>> waiting_;  // rendered values of later keys
};

// An item of the list form, written a member at a time: a whole object for each of a million items is slow.
void WriteJsonListItem(const TItemView& item, TJsonWriter& json) {
  json.Open('{');
  json.Member("id", item.Id);
  if (item.Mean) json.Member("mean", *item.Mean);
  if (item.Name) json.Member("name", *item.Name);
  json.Key("data");
  json.Open('[');
  for (const TDataView& data : item.Data) {
    json.Open('{');
    json.Member("type", data.Type);
    json.Member("kind", data.Kind);
    json.Member("size", data.Payload->size());
    if (data.Text) json.Member("value", *data.Text);
    if (data.Signed) json.Member("value", *data.Signed);
    if (data.Unsigned) json.Member("value", *data.Unsigned);
    if (!data.Meaning.empty()) json.Member("meaning", data.Meaning);
    json.Close('}');
  }
  json.Close(']');
  json.Close('}');
}

// What the first read notes of an item.
void Survey(const mp4tag::TMP4Atom& atom, TShowFormat format, TFileSurvey& survey) {
  ++survey.Count;
  if (format == TShowFormat::Table) survey.Widths.Add(atom);
  if (format == TShowFormat::Json) survey.AddKey(JsonKey(atom));
}

}  // namespace

int RunShow(const std::vector<std::filesystem::path>& files, const TShowOptions& options, std::ostream& out,
            std::ostream& err) {
  // Each file is read twice and never held: the first read learns what the output needs before its first
  // item (the count, the table's widths, the JSON keys), the second prints each item as it is read.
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
    TFileSurvey survey;
    const std::int32_t result = tag.ReadItems(path, [&](const mp4tag::TMP4Atom& atom) {
      Survey(atom, options.Format, survey);
      return true;
    });
    std::string status;
    if (LoadSucceeded(result)) {
      status = result == mp4tag::kResultOk ? std::to_string(survey.Count) + (survey.Count == 1 ? " item" : " items")
                                           : LoadStatusText(result);
    } else {
      status = LoadFailureText(result, path, TAccess::Read);
      err << "mp4tag: " << file << ": " << status << "\n";
      exitCode = 1;
    }
    // The second read must meet what the first did; a file saved in between is reported, not shown as it was.
    bool changed = false;
    auto printItems = [&](const std::function<bool(const mp4tag::TMP4Atom&)>& print) {
      if (result != mp4tag::kResultOk && result != mp4tag::kResultRolledBack) return;
      std::int32_t printed = 0;
      const std::int32_t again = tag.ReadItems(path, [&](const mp4tag::TMP4Atom& atom) {
        changed |= ++printed > survey.Count || !print(atom);
        return true;
      });
      changed |= again != result || printed != survey.Count;
    };
    if (options.Format != TShowFormat::Table) {
      json.Open('{');
      json.Member("file", file);
      json.Member("result", result);
      if (LoadSucceeded(result)) {
        json.Member("status", status);
        json.Member("version", tag.Version);
        json.Member("flags", tag.Flags);
        json.Key("items");
        if (options.Format == TShowFormat::Json) {
          json.Open('{');
          TKeyedItemsPrinter printer(survey, options.Binary, json);
          printItems([&](const mp4tag::TMP4Atom& atom) { return printer.Print(atom); });
          printer.Finish();
          json.Close('}');
        } else {
          json.Open('[');
          printItems([&](const mp4tag::TMP4Atom& atom) {
            WriteJsonListItem(ViewOf(atom), json);
            return true;
          });
          json.Close(']');
        }
      } else {
        json.Member("error", status);
      }
      json.Close('}');
    } else if (LoadSucceeded(result)) {
      if (tablesPrinted++ > 0) out << "\n";
      out << file << ": " << status << "\n";
      printItems([&](const mp4tag::TMP4Atom& atom) {
        PrintRows(atom, survey.Widths, out);
        return true;
      });
    }
    if (changed) {
      err << "mp4tag: " << file << ": the file changed while it was shown; what was printed for it may be wrong\n";
      exitCode = 1;
    }
  }
  if (options.Format != TShowFormat::Table) json.Close(']');
  if (options.Format == TShowFormat::JsonList) json.Close('}');
  json.Flush();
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
