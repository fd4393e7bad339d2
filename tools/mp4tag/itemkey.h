// Items as the user names them: a name people use ("title", "year"; the library's kItemNames), a known
// four-character id ("©nam", typed "@nam" or "(c)nam"), any other id written as "id:XXXX", or one free-form
// item by its mean and name ("----:com.apple.iTunes:MOOD"). A mistyped name or id is refused, never taken for
// a new item.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "mp4tag/atom.h"
#include "mp4tag/wellknown.h"

namespace mp4tagcli {

struct TItemKey {
  mp4tag::TAtomName Id{};
  // Both set for one free-form item; both empty for every item with the id.
  std::optional<std::string> Mean, Name;
  std::string Label;  // as shown to the user: "title", "©nam", "----:com.apple.iTunes:MOOD"
  // How a value is given, for a key typed as a name; none for an id, whose value is text.
  std::optional<mp4tag::TItemValue> Value;

  bool Matches(const mp4tag::TMP4Atom& atom) const;
};

// None when `typed` is neither a name of kItemNames (any case), nor a known id (IsKnownId), nor "id:" and four
// Latin-1 characters, nor "----:MEAN:NAME" with a mean and a name.
std::optional<TItemKey> ParseItemKey(const std::string& typed);

// Why `typed` is no key, with the nearest names and ids and what a user can type instead.
std::string NotAKeyText(const std::string& typed);

// Ids taken without "id:": those of kItemNames, the iTunes integer items of ItunesIntegerWidth, the iTunes
// Store's purchase items (apID, ownr, purd) and "----" (every free-form item).
bool IsKnownId(const mp4tag::TAtomName& id);

// The bytes iTunes gives an integer item; 0 for an id it has no width for.
std::size_t ItunesIntegerWidth(const mp4tag::TAtomName& id);

// The name an item is shown by; empty when it has none.
std::string NameOf(const mp4tag::TAtomName& id);

// The text of a `mean` or `name` body: what stands behind its four version and flag bytes; none for an empty
// body (no box).
std::optional<std::string> BodyText(const std::vector<std::uint8_t>& body);

// A body holding `text` behind four zero version and flag bytes.
std::vector<std::uint8_t> BodyOf(const std::string& text);

}  // namespace mp4tagcli
