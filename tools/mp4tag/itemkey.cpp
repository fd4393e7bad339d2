/*
 * Turns what a user types into a TItemKey and tests atoms against it. ParseItemKey tries the names
 * of kItemNames first, then the free-form spelling, then four-character ids, where an id without
 * "id:" must be in one of the two tables. When it gives none, NotAKeyText builds the message,
 * ranking names and ids by edit distance. BodyText and BodyOf convert between text and the bodies
 * of `mean` and `name`.
 */
#include "itemkey.h"

#include <algorithm>
#include <numeric>
#include <string_view>

#include "mp4tag/encoding.h"

namespace mp4tagcli {

namespace {

constexpr std::string_view kFreeFormPrefix = "----:";
constexpr std::string_view kIdPrefix = "id:";

// The array of five is four characters and the closing null, so a literal of another length does
// not compile.
constexpr mp4tag::TAtomName Id(const char (&text)[5]) {
  return {static_cast<std::uint8_t>(text[0]), static_cast<std::uint8_t>(text[1]), static_cast<std::uint8_t>(text[2]),
          static_cast<std::uint8_t>(text[3])};
}

// iTunes items known by id: the integer items with the width iTunes gives them (named or not), the Store's
// purchase items, which people remove before they share a file, and "----", every free-form item.
struct TKnownId {
  mp4tag::TAtomName Id;
  std::size_t IntegerWidth;  // 0: not an integer item
};
// A width of 0 keeps an id known to IsKnownId while ItunesIntegerWidth answers as for an id that
// is not listed.
constexpr TKnownId kKnownIds[] = {
    {Id("tmpo"), 2}, {Id("cpil"), 1}, {Id("pgap"), 1}, {Id("pcst"), 1}, {Id("hdvd"), 1}, {Id("stik"), 1},
    {Id("rtng"), 1}, {Id("shwm"), 1}, {Id("akID"), 1}, {Id("tvsn"), 4}, {Id("tves"), 4}, {Id("cnID"), 4},
    {Id("atID"), 4}, {Id("cmID"), 4}, {Id("geID"), 4}, {Id("sfID"), 4}, {Id("plID"), 8}, {Id("gnre"), 2},
    {Id("apID"), 0}, {Id("ownr"), 0}, {Id("purd"), 0}, {Id("----"), 0},
};

std::string Utf8(std::u16string_view text) { return mp4tag::ToUtf8(std::u16string(text)); }

template <typename Text>
Text LowerAscii(Text text) {
  // Bytes of a multi-byte UTF-8 character lie outside A to Z, so they pass unchanged.
  std::ranges::transform(text, text.begin(), [](auto c) {
    return c >= 'A' && c <= 'Z' ? static_cast<decltype(c)>(c - 'A' + 'a') : c;
  });
  return text;
}

// "@nam" and "(c)nam" stand for "©nam", which not every keyboard types.
std::u16string WithCopyrightSign(std::u16string id) {
  if (id.starts_with(u"@")) return id.replace(0, 1, u"\u00A9");
  if (id.starts_with(u"(c)") || id.starts_with(u"(C)")) return id.replace(0, 3, u"\u00A9");
  return id;
}

// The id that four Latin-1 characters (with "@" or "(c)" for "©") make.
std::optional<mp4tag::TAtomName> FourCharacterId(const std::string& typed) {
  const std::u16string id = WithCopyrightSign(mp4tag::FromUtf8(typed));
  // The count is of UTF-16 units, after the sign is replaced: "(c)nam" goes from six to four. A
  // character above 0xFF would not fit the single byte an id has for it.
  if (id.size() != 4 || std::ranges::any_of(id, [](char16_t c) { return c > 0xFF; })) return std::nullopt;
  return mp4tag::StrToAtomName(id);
}

// Edits (a character inserted, deleted, changed, or two swapped) that turn `a` into `b`.
std::size_t EditDistance(std::u16string_view a, std::u16string_view b) {
  // d[i][j] is the number of edits from the first i characters of `a` to the first j of `b`; row 0
  // and column 0 are pure insertions and deletions.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  std::iota(d[0].begin(), d[0].end(), std::size_t{0});
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two neighbours swapped cost one edit: for "titel" and "title" the last cell takes d[3][3]
      // + 1 = 1, where two changes would cost 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

// The names and known ids fewest edits away from `typed` (case aside; a "©" may be left out), at most three.
std::vector<std::string> Nearest(const std::string& typed) {
  const std::u16string wanted = LowerAscii(WithCopyrightSign(mp4tag::FromUtf8(typed)));
  std::vector<std::pair<std::size_t, std::string>> scored;
  auto score = [&](std::u16string_view candidate, const std::string& shown) {
    std::size_t distance = EditDistance(wanted, LowerAscii(std::u16string(candidate)));
    // Scoring the id without its sign as well puts "nam" at distance 0 from "©nam" instead of 1.
    if (candidate.starts_with(u"\u00A9"))
      distance = std::min(distance, EditDistance(wanted, LowerAscii(std::u16string(candidate.substr(1)))));
    if (std::ranges::find(scored, shown, &std::pair<std::size_t, std::string>::second) == scored.end())
      scored.emplace_back(distance, shown);
  };
  for (const mp4tag::TItemName& item : mp4tag::kItemNames) {
    score(item.Name, Utf8(item.Name));
    score(mp4tag::AtomNameToStr(item.Id), Utf8(mp4tag::AtomNameToStr(item.Id)));
  }
  for (const TKnownId& known : kKnownIds) score(mp4tag::AtomNameToStr(known.Id), Utf8(mp4tag::AtomNameToStr(known.Id)));
  // A stable sort keeps ties in table order, so names and ids of kItemNames come before those
  // found only in kKnownIds.
  std::ranges::stable_sort(scored, {}, &std::pair<std::size_t, std::string>::first);
  std::vector<std::string> nearest;
  for (const auto& [distance, shown] : scored) {
    // Only candidates that tie with the best are listed, even when that leaves fewer than three.
    if (distance != scored.front().first || nearest.size() == 3) break;
    nearest.push_back(shown);
  }
  return nearest;
}

}  // namespace

// Without a Mean the id alone decides, so the key "----" matches every free-form item. With one,
// mean and name must be equal to the letter, and an atom whose mean body is empty does not match,
// since BodyText then gives none.
bool TItemKey::Matches(const mp4tag::TMP4Atom& atom) const {
  if (atom.ID != Id) return false;
  if (!Mean) return true;
  return BodyText(atom.mean.Data) == Mean && BodyText(atom.name.Data) == Name;
}

std::optional<TItemKey> ParseItemKey(const std::string& typed) {
  TItemKey key;
  const std::string lower = LowerAscii(typed);
  for (const mp4tag::TItemName& item : mp4tag::kItemNames) {
    // Only the typed text is lowered, so names in the table have to be in lower case to be found.
    if (Utf8(item.Name) != lower) continue;
    key.Id = item.Id;
    key.Label = lower;
    key.Value = item.Value;
    return key;
  }
  if (typed.starts_with(kFreeFormPrefix)) {
    const std::string rest = typed.substr(kFreeFormPrefix.size());
    const std::size_t colon = rest.find(':');
    // The first colon ends the mean: in "com.apple.iTunes:MOOD" it is at 16, leaving "MOOD" as the
    // name. Later colons belong to the name; an empty mean or name is refused.
    if (colon == std::string::npos || colon == 0 || colon + 1 == rest.size()) return std::nullopt;
    key.Id = {'-', '-', '-', '-'};
    key.Mean = rest.substr(0, colon);
    key.Name = rest.substr(colon + 1);
    key.Label = typed;
    return key;
  }
  const bool prefixed = typed.starts_with(kIdPrefix);
  const auto id = FourCharacterId(prefixed ? typed.substr(kIdPrefix.size()) : typed);
  // "id:" lifts the need to be known, not the need for four characters: "id:xyzw" passes,
  // "id:title" does not.
  if (!id || (!prefixed && !IsKnownId(*id))) return std::nullopt;
  key.Id = *id;
  // The label is made from the id, so "@nam" is shown as "©nam".
  key.Label = Utf8(mp4tag::AtomNameToStr(*id));
  return key;
}

std::string NotAKeyText(const std::string& typed) {
  std::string names;
  for (const mp4tag::TItemName& item : mp4tag::kItemNames) {
    const std::string name = Utf8(item.Name);
    if (!names.ends_with(name)) names += (names.empty() ? "" : ", ") + name;  // "genre" once
  }
  std::string nearest;
  for (const std::string& near : Nearest(typed)) nearest += (nearest.empty() ? "" : ", ") + near;
  const std::string idItself = FourCharacterId(typed) ? "; id:" + typed + " sets an item of that very id" : "";
  return "'" + typed + "' is not an item (nearest: " + nearest + ")" + idItself + ": give a name (" + names +
         "), a known four-character id such as \"©nam\" or \"tmpo\", id:XXXX for any other id, or ----:MEAN:NAME";
}

bool IsKnownId(const mp4tag::TAtomName& id) {
  return std::ranges::find(mp4tag::kItemNames, id, &mp4tag::TItemName::Id) != mp4tag::kItemNames.end() ||
         std::ranges::find(kKnownIds, id, &TKnownId::Id) != std::end(kKnownIds);
}

std::size_t ItunesIntegerWidth(const mp4tag::TAtomName& id) {
  const auto known = std::ranges::find(kKnownIds, id, &TKnownId::Id);
  return known == std::end(kKnownIds) ? 0 : known->IntegerWidth;
}

std::string NameOf(const mp4tag::TAtomName& id) {
  const auto named = std::ranges::find(mp4tag::kItemNames, id, &mp4tag::TItemName::Id);
  return named == mp4tag::kItemNames.end() ? std::string() : Utf8(named->Name);
}

std::optional<std::string> BodyText(const std::vector<std::uint8_t>& body) {
  if (body.empty()) return std::nullopt;
  // One to four bytes mean that the body is there but holds no text, which differs from none. The
  // test also keeps size() - 4 from wrapping round.
  if (body.size() <= 4) return std::string();
  return mp4tag::ToUtf8(mp4tag::TEncoding::UTF8().GetString(body.data() + 4, body.size() - 4));
}

std::vector<std::uint8_t> BodyOf(const std::string& text) {
  // An empty text still makes a body of four bytes, which BodyText reads back as an empty text and
  // not as none.
  std::vector<std::uint8_t> body(4 + text.size(), 0);
  std::ranges::copy(text, body.begin() + 4);
  return body;
}

}  // namespace mp4tagcli
