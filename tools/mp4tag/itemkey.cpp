#include "tools/mp4tag/itemkey.h"

#include <algorithm>
#include <string_view>

#include "mp4tag/encoding.h"

namespace mp4tagcli {

namespace {

constexpr std::string_view kFreeFormPrefix = "----:";

std::string Utf8(std::u16string_view text) { return mp4tag::ToUtf8(std::u16string(text)); }

std::string LowerAscii(std::string text) {
  std::ranges::transform(text, text.begin(), [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
  return text;
}

// "@nam" and "(c)nam" stand for "©nam", which not every keyboard types.
std::u16string WithCopyrightSign(std::u16string id) {
  if (id.starts_with(u"@")) return id.replace(0, 1, u"\u00A9");
  if (id.starts_with(u"(c)") || id.starts_with(u"(C)")) return id.replace(0, 3, u"\u00A9");
  return id;
}

}  // namespace

bool TItemKey::Matches(const mp4tag::TMP4Atom& atom) const {
  if (atom.ID != Id) return false;
  if (!Mean) return true;
  return BodyText(atom.mean.Data) == Mean && BodyText(atom.name.Data) == Name;
}

std::optional<TItemKey> ParseItemKey(const std::string& typed) {
  TItemKey key;
  const std::string lower = LowerAscii(typed);
  for (const mp4tag::TItemName& item : mp4tag::kItemNames) {
    if (Utf8(item.Name) != lower) continue;
    key.Id = item.Id;
    key.Label = lower;
    key.Value = item.Value;
    return key;
  }
  if (typed.starts_with(kFreeFormPrefix)) {
    const std::string rest = typed.substr(kFreeFormPrefix.size());
    const std::size_t colon = rest.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) return std::nullopt;
    key.Id = {'-', '-', '-', '-'};
    key.Mean = rest.substr(0, colon);
    key.Name = rest.substr(colon + 1);
    key.Label = typed;
    return key;
  }
  const std::u16string id = WithCopyrightSign(mp4tag::FromUtf8(typed));
  if (id.size() != 4 || std::ranges::any_of(id, [](char16_t c) { return c > 0xFF; })) return std::nullopt;
  key.Id = mp4tag::StrToAtomName(id);
  key.Label = mp4tag::ToUtf8(id);
  return key;
}

std::string NotAKeyText(const std::string& typed) {
  std::string names;
  for (const mp4tag::TItemName& item : mp4tag::kItemNames) {
    const std::string name = Utf8(item.Name);
    if (!names.ends_with(name)) names += (names.empty() ? "" : ", ") + name;  // "genre" once
  }
  return "'" + typed + "' is not an item: give a name (" + names +
         "), a four-character id such as \"©nam\", or ----:MEAN:NAME";
}

std::string NameOf(const mp4tag::TAtomName& id) {
  const auto named = std::ranges::find(mp4tag::kItemNames, id, &mp4tag::TItemName::Id);
  return named == mp4tag::kItemNames.end() ? std::string() : Utf8(named->Name);
}

std::optional<std::string> BodyText(const std::vector<std::uint8_t>& body) {
  if (body.empty()) return std::nullopt;
  if (body.size() <= 4) return std::string();
  return mp4tag::ToUtf8(mp4tag::TEncoding::UTF8().GetString(body.data() + 4, body.size() - 4));
}

std::vector<std::uint8_t> BodyOf(const std::string& text) {
  std::vector<std::uint8_t> body(4 + text.size(), 0);
  std::ranges::copy(text, body.begin() + 4);
  return body;
}

}  // namespace mp4tagcli
