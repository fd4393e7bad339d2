#include "tools/mp4tag/set.h"

#include <signal.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <functional>
#include <string_view>
#include <variant>

#include "mp4tag/encoding.h"
#include "mp4tag/stream.h"
#include "mp4tag/strconv.h"
#include "mp4tag/tag.h"
#include "mp4tag/wellknown.h"
#include "tools/mp4tag/results.h"

namespace mp4tagcli {

namespace {

struct TChange {
  bool Delete = false;
  std::string TypedId;  // or what a well-known option sets ("track")
  std::u16string Id;
  std::u16string Text;
  std::function<bool(mp4tag::TMP4Tag&)> SetWellKnown;
};

template <typename T>
bool ParseDecimal(std::string_view text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// "N" or "N/TOTAL", each from 0 to 65535.
std::optional<std::pair<std::uint16_t, std::uint16_t>> ParseNumberPair(std::string_view text) {
  const std::size_t slash = text.find('/');
  std::uint16_t number = 0, total = 0;
  if (!ParseDecimal(text.substr(0, slash), number)) return std::nullopt;
  if (slash != std::string_view::npos && !ParseDecimal(text.substr(slash + 1), total)) return std::nullopt;
  return std::pair{number, total};
}

std::string MediaKindNames() {
  std::string names;
  for (const auto& kind : mp4tag::kMediaKinds) {
    if (kind.Writable) names += (names.empty() ? "" : ", ") + mp4tag::ToUtf8(std::u16string(kind.Name));
  }
  return names;
}

TChange DeletionOf(const mp4tag::TAtomName& id) {
  TChange change;
  change.Delete = true;
  change.Id = mp4tag::AtomNameToStr(id);
  change.TypedId = mp4tag::ToUtf8(change.Id);
  return change;
}

// The changes a well-known option asks for, or the reason they cannot be made.
std::variant<std::vector<TChange>, std::string> WellKnownChanges(const std::string& option, const std::string& value) {
  TChange change;
  const std::u16string text = mp4tag::FromUtf8(value);
  if (option == "--track" || option == "--disc") {
    const auto pair = ParseNumberPair(value);
    if (!pair) return "'" + value + "' is not N or N/TOTAL (numbers up to 65535)";
    const bool track = option == "--track";
    if (pair->first == 0 && pair->second == 0) return std::vector{DeletionOf(track ? mp4tag::kTrackAtom : mp4tag::kDiscAtom)};
    change.TypedId = track ? "track" : "disc";
    change.SetWellKnown = [pair, track](mp4tag::TMP4Tag& tag) {
      return track ? tag.SetTrack(pair->first, pair->second) : tag.SetDisc(pair->first, pair->second);
    };
  } else if (option == "--genre") {
    // The genre lives in gnre or in ©gen; the one set replaces both, so the file holds one genre.
    if (text.empty()) return std::vector{DeletionOf(mp4tag::kGenreAtom), DeletionOf(mp4tag::kGenreTextAtom)};
    change.TypedId = "genre";
    change.SetWellKnown = [text](mp4tag::TMP4Tag& tag) {
      for (const auto& id : {mp4tag::kGenreAtom, mp4tag::kGenreTextAtom}) {
        while (tag.DeleteAtom(id)) {
        }
      }
      return tag.SetGenre(text);
    };
  } else if (option == "--kind") {
    const bool known = std::ranges::any_of(mp4tag::kMediaKinds, [&](const auto& kind) { return kind.Writable && kind.Name == text; });
    if (!known) return "'" + value + "' is not a media kind (" + MediaKindNames() + ")";
    change.TypedId = "media kind";
    change.SetWellKnown = [text](mp4tag::TMP4Tag& tag) { return tag.SetMediaType(text); };
  } else {
    std::int32_t number = 0;
    const bool known = std::ranges::any_of(mp4tag::kPurchaseCountries, [&](const auto& country) { return country.Name == text; });
    if (!known && !mp4tag::TryStrToInt(text, number))
      return "'" + value + "' is neither a store country (such as \"United States\") nor a number";
    change.TypedId = "country";
    change.SetWellKnown = [text](mp4tag::TMP4Tag& tag) { return tag.SetPurchaseCountry(text); };
  }
  return std::vector{std::move(change)};
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// Holds back Ctrl-C, a hang-up and termination requests while it lives: a rewrite cut
// short would leave the file damaged. A signal that came meanwhile acts when it ends.
class TSignalsHeldBack {
 public:
  TSignalsHeldBack() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&signals, signal);
    pthread_sigmask(SIG_BLOCK, &signals, &previous_);
  }
  ~TSignalsHeldBack() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  TSignalsHeldBack(const TSignalsHeldBack&) = delete;
  TSignalsHeldBack& operator=(const TSignalsHeldBack&) = delete;

 private:
  sigset_t previous_;
};

}  // namespace

std::optional<std::u16string> ParseItemId(const std::string& typed) {
  std::u16string id = mp4tag::FromUtf8(typed);
  if (id.starts_with(u"@"))
    id = u"\u00A9" + id.substr(1);
  else if (id.starts_with(u"(c)") || id.starts_with(u"(C)"))
    id = u"\u00A9" + id.substr(3);
  if (id.size() != 4) return std::nullopt;
  for (const char16_t c : id) {
    if (c > 0xFF) return std::nullopt;
  }
  return id;
}

int RunSet(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
  std::string path;
  std::vector<TChange> changes;
  std::optional<std::uint32_t> padding;
  auto usage = [&](const std::string& problem) {
    err << "mp4tag set: " << problem << " (see mp4tag --help)\n";
    return 2;
  };
  auto parseId = [&](const std::string& typed, TChange& change) {
    const auto id = ParseItemId(typed);
    if (id) {
      change.TypedId = mp4tag::ToUtf8(*id);
      change.Id = *id;
    }
    return id.has_value();
  };
  for (std::size_t k = 0; k < arguments.size(); ++k) {
    const std::string& argument = arguments[k];
    const bool hasValue = k + 1 < arguments.size();
    if (argument == "--delete") {
      TChange change;
      change.Delete = true;
      if (!hasValue) return usage("--delete needs an id");
      if (!parseId(arguments[++k], change)) return usage("'" + arguments[k] + "' is not an item id");
      changes.push_back(std::move(change));
    } else if (argument == "--track" || argument == "--disc" || argument == "--genre" || argument == "--kind" ||
               argument == "--country") {
      if (!hasValue) return usage(argument + " needs a value");
      auto asked = WellKnownChanges(argument, arguments[++k]);
      if (auto* problem = std::get_if<std::string>(&asked)) return usage(*problem);
      for (TChange& change : std::get<std::vector<TChange>>(asked)) changes.push_back(std::move(change));
    } else if (argument == "--padding") {
      if (!hasValue) return usage("--padding needs a byte count");
      const std::string& count = arguments[++k];
      std::uint32_t value = 0;
      // The writer takes paddings below 2^31 bytes.
      if (!ParseDecimal(count, value) || value > 0x7FFFFFFF)
        return usage("'" + count + "' is not a byte count below 2147483648");
      padding = value;
    } else if (argument.starts_with("--")) {
      return usage("unknown option " + argument);
    } else if (path.empty()) {
      path = argument;
    } else {
      const std::size_t equals = argument.find('=');
      TChange change;
      if (equals == std::string::npos) return usage("'" + argument + "' is not ID=TEXT");
      if (!parseId(argument.substr(0, equals), change)) return usage("'" + argument.substr(0, equals) + "' is not an item id");
      change.Text = mp4tag::FromUtf8(argument.substr(equals + 1));
      changes.push_back(std::move(change));
    }
  }
  if (path.empty()) return usage("no file given");

  const std::u16string name = mp4tag::FromUtf8(path);
  mp4tag::TMP4Tag tag;
  const std::int32_t loaded = tag.LoadFromFile(name);
  if (!LoadSucceeded(loaded)) {
    // Saving what a failed load left would lose the items it did not reach.
    err << "mp4tag: " << path << ": " << LoadResultText(loaded, path, tag.Count()) << "\n";
    return 1;
  }

  std::vector<std::string> set, deleted, missing;
  for (const TChange& change : changes) {
    if (change.SetWellKnown) {
      if (!change.SetWellKnown(tag)) {
        err << "mp4tag: " << path << ": out of memory while setting the " << change.TypedId << "\n";
        return 1;
      }
      set.push_back(change.TypedId);
    } else if (change.Delete || change.Text.empty()) {
      // --delete takes every item with the id; an empty text takes the first, as SetText does.
      bool any = false;
      if (change.Delete) {
        while (tag.DeleteAtom(change.Id)) any = true;
      } else {
        any = tag.FindAtom(change.Id) != nullptr;
        tag.SetText(change.Id, change.Text);
      }
      (any ? deleted : missing).push_back(change.TypedId);
    } else {
      if (!tag.SetText(change.Id, change.Text)) {
        err << "mp4tag: " << path << ": out of memory while setting " << change.TypedId << "\n";
        return 1;
      }
      set.push_back(change.TypedId);
    }
  }
  if (padding) tag.PaddingToWrite = *padding;

  std::int32_t saved = 0;
  try {
    const TSignalsHeldBack heldBack;
    saved = tag.SaveToFile(name);
  } catch (const std::exception& error) {
    err << "mp4tag: " << path << ": " << error.what() << "\n";
    return 1;
  }
  if (saved != mp4tag::kResultOk) {
    err << "mp4tag: " << path << ": " << SaveResultText(saved) << "\n";
    return 1;
  }
  out << path << ": " << SaveResultText(saved) << ", " << tag.Count() << (tag.Count() == 1 ? " item" : " items");
  if (!set.empty()) out << "; set " << Joined(set);
  if (!deleted.empty()) out << "; deleted " << Joined(deleted);
  if (!missing.empty()) out << "; no item to delete: " << Joined(missing);
  out << "\n";
  return 0;
}

}  // namespace mp4tagcli
