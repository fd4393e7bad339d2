#include "tools/mp4tag/show.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <utility>

#include "mp4tag/bigendian.h"
#include "mp4tag/encoding.h"
#include "mp4tag/tag.h"
#include "mp4tag/wellknown.h"
#include "tools/mp4tag/results.h"

namespace mp4tagcli {

namespace {

using mp4tag::TAtomName;

// One data entry as both printers show it.
struct TDataView {
  std::uint32_t Type = 0;
  std::string Kind;     // "text", "integer", "jpeg", ...
  std::size_t Size = 0;  // payload bytes
  std::optional<std::string> Text;    // type 1, UTF-8
  std::optional<std::string> Number;  // integer types of 1 to 8 bytes, as decimal text
  std::string Meaning;                // of a well-known item's number: "Rock", "3/12"
};

struct TItemView {
  std::string Id;  // UTF-8 of the Latin-1 id bytes
  std::optional<std::string> Mean, Name;
  std::vector<TDataView> Data;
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
    case 13: return "jpeg";
    case 14: return "png";
    case 27: return "bmp";
    default: return "binary";
  }
}

// A payload of 1 to 8 bytes as a big-endian number: signed for type 21, unsigned for type 0.
std::string NumberText(const std::vector<std::uint8_t>& payload, bool isSigned) {
  const std::uint64_t raw = mp4tag::ReadBigEndian(payload.data(), payload.size());
  const unsigned bits = static_cast<unsigned>(payload.size() * 8);
  if (isSigned && bits < 64 && (raw >> (bits - 1)) != 0) return std::to_string(static_cast<std::int64_t>(raw) - (std::int64_t{1} << bits));
  if (isSigned) return std::to_string(static_cast<std::int64_t>(raw));
  return std::to_string(raw);
}

// What a well-known item's number stands for; empty when it is not one, or the tables have no name for it.
std::string MeaningOf(const TAtomName& id, const std::vector<std::uint8_t>& payload) {
  const std::uint64_t number = mp4tag::ReadBigEndian(payload.data(), payload.size());
  auto name = [](std::u16string_view text) { return mp4tag::ToUtf8(std::u16string(text)); };
  if (id == mp4tag::kTrackAtom || id == mp4tag::kDiscAtom) {
    // Bytes 2-3 the number, 4-5 the total; missing bytes read as zero.
    std::uint8_t six[6] = {};
    std::copy_n(payload.begin(), std::min<std::size_t>(6, payload.size()), six);
    const auto which = static_cast<unsigned>(mp4tag::ReadBigEndian(six + 2, 2));
    const auto total = static_cast<unsigned>(mp4tag::ReadBigEndian(six + 4, 2));
    std::string text = std::to_string(which);
    if (total != 0) text.append(1, '/').append(std::to_string(total));
    return text;
  }
  if (number > 0xFFFF && id != mp4tag::kPurchaseCountryAtom) return {};
  if (id == mp4tag::kMediaKindAtom) return name(mp4tag::MediaKindName(static_cast<std::uint16_t>(number)));
  if (id == mp4tag::kGenreAtom) return name(mp4tag::GenreName(static_cast<std::uint16_t>(number)));
  if (id == mp4tag::kPurchaseCountryAtom) return name(mp4tag::PurchaseCountryName(static_cast<std::int32_t>(number)));
  return {};
}

// The text of a `mean` or `name` body: what stands behind its four version and flag bytes.
std::optional<std::string> BodyText(const std::vector<std::uint8_t>& body) {
  if (body.empty()) return std::nullopt;
  if (body.size() <= 4) return std::string();
  return mp4tag::ToUtf8(mp4tag::TEncoding::UTF8().GetString(body.data() + 4, body.size() - 4));
}

TItemView ViewOf(const mp4tag::TMP4Atom& atom) {
  TItemView item;
  item.Id = mp4tag::ToUtf8(mp4tag::AtomNameToStr(atom.ID));
  item.Mean = BodyText(atom.mean.Data);
  item.Name = BodyText(atom.name.Data);
  for (const auto& entry : atom.Datas) {
    TDataView data;
    data.Type = entry->DataType;
    data.Kind = KindOf(entry->DataType);
    data.Size = entry->Data.size();
    if (entry->DataType == mp4tag::kDataTypeText) {
      data.Text = mp4tag::ToUtf8(entry->GetAsText());
    } else if (data.Kind == "integer" && data.Size >= 1 && data.Size <= 8) {
      data.Number = NumberText(entry->Data, entry->DataType == mp4tag::kDataTypeSignedInteger);
      data.Meaning = MeaningOf(atom.ID, entry->Data);
    }
    item.Data.push_back(std::move(data));
  }
  return item;
}

// ---- Text ----

// Control characters, which would break the table, as escapes; everything else as it is.
std::string Printable(const std::string& utf8) {
  std::u16string escaped;
  for (const char16_t c : mp4tag::FromUtf8(utf8)) {
    if (c == u'\n') escaped += u"\\n";
    else if (c == u'\t') escaped += u"\\t";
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

std::string DisplayValue(const TItemView& item, const TDataView& data) {
  if (data.Text) return data.Text->empty() ? "\"\"" : Printable(*data.Text);
  if (data.Number) {
    if (data.Meaning.empty()) return *data.Number;
    const bool pair = item.Id == "trkn" || item.Id == "disk";
    return pair ? data.Meaning : *data.Number + " (" + data.Meaning + ")";
  }
  const std::string bytes = std::to_string(data.Size) + (data.Size == 1 ? " byte" : " bytes");
  if (data.Kind == "jpeg" || data.Kind == "png" || data.Kind == "bmp") return "image/" + data.Kind + ", " + bytes;
  return bytes;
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
    for (const TDataView& data : item.Data) add(data.Kind + " (" + std::to_string(data.Type) + ")", DisplayValue(item, data));
    if (item.Data.empty() && !item.Mean && !item.Name) add("", "no data");
  }
  out << file.File << ": " << file.Status << "\n";
  std::size_t idWidth = 4, typeWidth = 0;
  for (const TRow& row : rows) {
    idWidth = std::max(idWidth, DisplayWidth(row.Id));
    typeWidth = std::max(typeWidth, DisplayWidth(row.Type));
  }
  for (const TRow& row : rows) out << "  " << Padded(row.Id, idWidth) << "  " << Padded(row.Type, typeWidth) << "  " << row.Value << "\n";
}

// ---- JSON ----

std::string Json(const std::string& utf8) {
  std::string quoted = "\"";
  for (const char c : utf8) {
    switch (c) {
      case '"': quoted += "\\\""; break;
      case '\\': quoted += "\\\\"; break;
      case '\n': quoted += "\\n"; break;
      case '\t': quoted += "\\t"; break;
      case '\r': quoted += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
          quoted += escape;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

void PrintJsonItem(const TItemView& item, std::ostream& out) {
  out << "{\"id\": " << Json(item.Id);
  if (item.Mean) out << ", \"mean\": " << Json(*item.Mean);
  if (item.Name) out << ", \"name\": " << Json(*item.Name);
  out << ", \"data\": [";
  for (std::size_t k = 0; k < item.Data.size(); ++k) {
    const TDataView& data = item.Data[k];
    out << (k ? ", " : "") << "{\"type\": " << data.Type << ", \"kind\": " << Json(data.Kind) << ", \"size\": " << data.Size;
    if (data.Text) out << ", \"value\": " << Json(*data.Text);
    if (data.Number) out << ", \"value\": " << *data.Number;
    if (!data.Meaning.empty()) out << ", \"meaning\": " << Json(data.Meaning);
    out << "}";
  }
  out << "]}";
}

void PrintJson(const std::vector<TFileView>& files, std::ostream& out) {
  out << "{\"files\": [";
  for (std::size_t f = 0; f < files.size(); ++f) {
    const TFileView& file = files[f];
    out << (f ? "," : "") << "\n  {\"file\": " << Json(file.File) << ", \"result\": " << file.Result << ", ";
    if (!LoadSucceeded(file.Result)) {
      out << "\"error\": " << Json(file.Status) << "}";
      continue;
    }
    out << "\"status\": " << Json(file.Status) << ", \"version\": " << unsigned{file.Version} << ", \"flags\": " << file.Flags
        << ",\n   \"items\": [";
    for (std::size_t k = 0; k < file.Items.size(); ++k) {
      out << (k ? "," : "") << "\n    ";
      PrintJsonItem(file.Items[k], out);
    }
    out << (file.Items.empty() ? "]}" : "\n   ]}");
  }
  out << "\n]}\n";
}

}  // namespace

int RunShow(const std::vector<std::string>& files, bool json, std::ostream& out, std::ostream& err) {
  int exitCode = 0;
  std::size_t tablesPrinted = 0;
  std::vector<TFileView> views;
  for (const std::string& path : files) {
    mp4tag::TMP4Tag tag;
    TFileView view;
    // Through UTF-16 and back, so that a name that is not UTF-8 still prints as valid UTF-8.
    const std::u16string name = mp4tag::FromUtf8(path);
    view.File = json ? mp4tag::ToUtf8(name) : path;
    view.Result = tag.LoadFromFile(name);
    view.Status = LoadResultText(view.Result, path, tag.Count());
    if (LoadSucceeded(view.Result)) {
      view.Version = tag.Version;
      view.Flags = tag.Flags;
      for (const auto& atom : tag.Atoms) view.Items.push_back(ViewOf(*atom));
    } else {
      err << "mp4tag: " << path << ": " << view.Status << "\n";
      exitCode = 1;
    }
    if (!json && LoadSucceeded(view.Result)) {
      if (tablesPrinted++ > 0) out << "\n";
      PrintTable(view, out);
    }
    views.push_back(std::move(view));
  }
  if (json) PrintJson(views, out);
  return exitCode;
}

}  // namespace mp4tagcli
