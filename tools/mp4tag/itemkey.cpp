#include "tools/mp4tag/itemkey.h"

#include "mp4tag/encoding.h"

namespace mp4tagcli {

namespace {

constexpr char kFreeFormPrefix[] = "----:";

}  // namespace

bool TItemKey::Matches(const mp4tag::TMP4Atom& atom) const {
  if (atom.ID != Id) return false;
  if (!Mean) return true;
  return BodyText(atom.mean.Data) == Mean && BodyText(atom.name.Data) == Name;
}

std::optional<TItemKey> ParseItemKey(const std::string& typed) {
  TItemKey key;
  if (typed.starts_with(kFreeFormPrefix)) {
    const std::string rest = typed.substr(sizeof kFreeFormPrefix - 1);
    const std::size_t colon = rest.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) return std::nullopt;
    key.Id = {'-', '-', '-', '-'};
    key.Mean = rest.substr(0, colon);
    key.Name = rest.substr(colon + 1);
    key.Label = typed;
    return key;
  }
  std::u16string id = mp4tag::FromUtf8(typed);
  if (id.starts_with(u"@"))
    id = u"\u00A9" + id.substr(1);
  else if (id.starts_with(u"(c)") || id.starts_with(u"(C)"))
    id = u"\u00A9" + id.substr(3);
  if (id.size() != 4) return std::nullopt;
  for (const char16_t c : id) {
    if (c > 0xFF) return std::nullopt;
  }
  key.Id = mp4tag::StrToAtomName(id);
  key.Label = mp4tag::ToUtf8(id);
  return key;
}

std::optional<std::string> BodyText(const std::vector<std::uint8_t>& body) {
  if (body.empty()) return std::nullopt;
  if (body.size() <= 4) return std::string();
  return mp4tag::ToUtf8(mp4tag::TEncoding::UTF8().GetString(body.data() + 4, body.size() - 4));
}

std::vector<std::uint8_t> BodyOf(const std::string& text) {
  std::vector<std::uint8_t> body(4, 0);
  body.insert(body.end(), text.begin(), text.end());
  return body;
}

}  // namespace mp4tagcli
