/*
 * Turns the arguments of a set command into a request and carries it out on each file. Parsing
 * makes every edit a labelled function on a tag and reads values from files and standard input at
 * that point, so a usage error is found before a media file is touched and all files get the same
 * bytes. Running then loads each file, applies the functions in the order they were queued, saves,
 * and reports what was set, deleted or missing. Usage errors end the parse, while a failure on one
 * file is printed and the next file still gets its turn.
 */
#include "set.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <exception>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string_view>

#include "platform.h"
#include "mp4tag/encoding.h"
#include "mp4tag/strconv.h"
#include "mp4tag/wellknown.h"
#include "images.h"
#include "itemkey.h"
#include "keeptime.h"
#include "results.h"

namespace mp4tagcli {

namespace {

// A change that cannot be made to one file (a number too wide for the item it goes into, no memory).
class TChangeFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A usage error found while the arguments are read.
class TUsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr mp4tag::TAtomName kCoverArtAtom{'c', 'o', 'v', 'r'};
constexpr mp4tag::TAtomName kFreeFormAtom{'-', '-', '-', '-'};

// Accepts only text that is a number from end to end and fits T: "12x" fails because the parse
// stops at the x, "70000" fails for a 16-bit T, and empty text, spaces and a leading plus fail
// too.
template <typename T>
bool ParseDecimal(std::string_view text, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return !text.empty() && error == std::errc() && end == text.data() + text.size();
}

// "N" or "N/TOTAL", each from 0 to 65535.
std::optional<std::pair<std::uint16_t, std::uint16_t>> ParseNumberPair(std::string_view text) {
  // Without a slash the first substr gets npos as its length and takes the whole text. "3/12"
  // gives 3 and 12, "3" gives 3 and 0, and "3/" is refused because the empty total does not parse.
  const std::size_t slash = text.find('/');
  std::uint16_t number = 0, total = 0;
  if (!ParseDecimal(text.substr(0, slash), number)) return std::nullopt;
  if (slash != std::string_view::npos && !ParseDecimal(text.substr(slash + 1), total)) return std::nullopt;
  return std::pair{number, total};
}

std::string MediaKindNames() {
  std::string names;
  // Lists only the kinds that may be written, the same test --kind applies, so the error message
  // does not offer a name that would be refused.
  for (const auto& kind : mp4tag::kMediaKinds) {
    if (kind.Writable) names += (names.empty() ? "" : ", ") + mp4tag::ToUtf8(std::u16string(kind.Name));
  }
  return names;
}

// The number of a rating given by name (any case) or as a number; none for other text.
std::optional<std::string> RatingNumber(const std::string& value) {
  // Only A to Z of the typed text are folded, so names in the table have to be lower case to
  // match.
  const std::u16string text = mp4tag::FromUtf8(value);
  for (const mp4tag::TRating& rating : mp4tag::kRatings) {
    const bool same = std::ranges::equal(text, rating.Name, [](char16_t typed, char16_t name) {
      return (typed >= u'A' && typed <= u'Z' ? typed - u'A' + u'a' : typed) == name;
    });
    if (rating.Writable && same) return std::to_string(rating.Number);
  }
  std::int64_t number = 0;
  // The parse is only a check; the text goes back as typed and the --int branch parses it again.
  if (ParseDecimal(value, number)) return value;
  return std::nullopt;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string text;
  for (const std::string& part : parts) text += (text.empty() ? "" : ", ") + part;
  return text;
}

// Ends the parse with a usage error when the id is not understood, so callers get a usable key
// without testing for one.
TItemKey KeyOf(const std::string& typed) {
  const auto key = ParseItemKey(typed);
  if (!key) throw TUsageError(NotAKeyText(typed));
  return *key;
}

// "ID=VALUE" split at its first "=", the id checked.
std::pair<TItemKey, std::string> Assignment(const std::string& argument, const std::string& what) {
  // Only the first "=" splits, so a value may hold more of them: "ID=a=b" gives the value "a=b".
  // The value may also be empty, which for a text means deletion.
  const std::size_t equals = argument.find('=');
  if (equals == std::string::npos) throw TUsageError("'" + argument + "' is not ID=" + what);
  return {KeyOf(argument.substr(0, equals)), argument.substr(equals + 1)};
}

// ---- Changes on a tag ----

void DeleteMatching(mp4tag::TMP4Tag& tag, const TItemKey& key, bool& any) {
  // Runs from the last item to the first, so a deletion does not shift the positions still to be
  // visited. DeleteAtom stands before the || because a true `any` would otherwise skip the call
  // and leave later matches in place.
  for (std::int32_t k = tag.Count() - 1; k >= 0; --k) {
    if (key.Matches(*tag.Atoms[static_cast<std::size_t>(k)])) any = tag.DeleteAtom(k) || any;
  }
}

// Gives the first match or null. The tag keeps ownership, so the pointer must not be used once
// that item is deleted.
mp4tag::TMP4Atom* FindMatching(const mp4tag::TMP4Tag& tag, const TItemKey& key) {
  for (const auto& atom : tag.Atoms) {
    if (key.Matches(*atom)) return atom.get();
  }
  return nullptr;
}

// Reuses the first matching item, so setting a value twice changes one item instead of adding a
// second. A null from AddAtom is raised as bad_alloc, which RunSet reports for that file.
mp4tag::TMP4Atom* FindOrAdd(mp4tag::TMP4Tag& tag, const TItemKey& key) {
  if (mp4tag::TMP4Atom* atom = FindMatching(tag, key)) return atom;
  mp4tag::TMP4Atom* atom = tag.AddAtom(key.Id);
  if (atom == nullptr) throw std::bad_alloc();
  // Free-form items share one id and are told apart by mean and name, so a new one needs both to
  // be found again. A key with a Mean must also have a Name, which is read here without a test.
  if (key.Mean) {
    atom->mean.Data = BodyOf(*key.Mean);
    atom->name.Data = BodyOf(*key.Name);
  }
  return atom;
}

// Gives the item's first value, adding an empty one when there is none. Further values of the item
// stay as they are.
mp4tag::TMP4AtomData& FirstData(mp4tag::TMP4Atom& atom) {
  if (atom.Datas.empty() && atom.AddData() == nullptr) throw std::bad_alloc();
  return *atom.Datas.front();
}

TChange TextChange(const TItemKey& key, const std::string& text) {
  // The key and the converted text are captured by value, as the function runs after the parse has
  // ended and once for each file.
  return {key.Label, [key, text = mp4tag::FromUtf8(text)](mp4tag::TMP4Tag& tag) {
            if (text.empty()) {
              // An empty text deletes the first item, as the library's SetText does.
              const mp4tag::TMP4Atom* atom = FindMatching(tag, key);
              if (atom == nullptr) return TDone::NothingToDelete;
              // Removes one item only, unlike --delete, which removes all that match the key.
              tag.DeleteAtom(atom->Index);
              return TDone::Deleted;
            }
            if (!FirstData(*FindOrAdd(tag, key)).SetAsText(text)) throw std::bad_alloc();
            return TDone::Set;
          }};
}

TChange DeletionOf(const TItemKey& key) {
  return {key.Label, [key](mp4tag::TMP4Tag& tag) {
            // Local to each run, so what was deleted in one file does not colour the report on the
            // next.
            bool any = false;
            DeleteMatching(tag, key, any);
            return any ? TDone::Deleted : TDone::NothingToDelete;
          }};
}

// Goes through the typed form of the id, so the key and its label are the same as if the user had
// written it.
TChange DeletionOf(const mp4tag::TAtomName& id) { return DeletionOf(KeyOf(mp4tag::ToUtf8(mp4tag::AtomNameToStr(id)))); }

// An integer item: as wide as the item already is, else as wide as iTunes makes it, else 4 bytes.
TChange IntegerChange(const TItemKey& key, std::int64_t value, std::size_t unknownWidth) {
  // The width is settled inside the function because it depends on the item each file already
  // holds. With several files the same value can therefore fit one and be refused for another.
  return {key.Label, [key, value, unknownWidth](mp4tag::TMP4Tag& tag) {
            mp4tag::TMP4Atom* atom = FindMatching(tag, key);
            const mp4tag::TMP4AtomData* old =
                atom != nullptr && !atom->Datas.empty() ? atom->Datas.front().get() : nullptr;
            // The width and type of the old value are kept only if it is an integer; text under
            // the same id says nothing about how wide the number should be.
            const bool oldInteger = old != nullptr && (old->DataType == mp4tag::kDataTypeInteger ||
                                                       old->DataType == mp4tag::kDataTypeSignedInteger);
            const std::size_t itunesWidth = ItunesIntegerWidth(key.Id);
            std::size_t width = itunesWidth != 0 ? itunesWidth : unknownWidth;
            // Overrides both other widths, but only within 1 to 8 bytes, the sizes a 64-bit value
            // can fill.
            if (oldInteger && old->Data.size() >= 1 && old->Data.size() <= 8) width = old->Data.size();
            const int bits = static_cast<int>(width * 8);
            // Takes what fits either as unsigned or as signed: one byte holds -128 to 255, so 255
            // passes and 256 is refused. Eight bytes skip the test, since every int64 fits and a
            // shift by 64 is undefined. Throwing here, before FindOrAdd, means a refused number
            // adds no item.
            if (bits < 64 && (value >= (std::int64_t{1} << bits) || value < -(std::int64_t{1} << (bits - 1))))
              throw TChangeFailed(std::to_string(value) + " does not fit the " + std::to_string(width) +
                                  (width == 1 ? " byte of " : " bytes of ") + key.Label);
            const std::uint32_t type = oldInteger ? old->DataType : mp4tag::kDataTypeSignedInteger;
            mp4tag::TMP4AtomData& data = FirstData(*FindOrAdd(tag, key));
            // Replaces the old bytes and sets the length, so that the loop can write by index. 258
            // in two bytes puts 02 at index 1 and then 01 at index 0. The value is made unsigned
            // before the shift, so -1 gives FF in every byte.
            data.Data.assign(width, 0);
            for (std::size_t k = 0; k < width; ++k)  // big-endian, two's complement
              data.Data[width - 1 - k] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(value) >> (8 * k));
            data.DataType = type;
            return TDone::Set;
          }};
}

// A cover image with the data type it is stored under, as ImageDataType found it from the bytes.
struct TImage {
  std::uint32_t Type;
  std::vector<std::uint8_t> Bytes;
};

// Every image goes into one covr item, in the order given; no image removes the cover art.
TChange CoverChange(std::shared_ptr<const std::vector<TImage>> images) {
  // Shares the list with the parser instead of copying it: the change is queued at the first
  // --cover, and images from later ones are still added to the same list. It must therefore not
  // run before the parse is over.
  return {"cover art", [images](mp4tag::TMP4Tag& tag) {
            bool any = false;
            DeleteMatching(tag, KeyOf("covr"), any);
            // The old cover art is gone by now, so an empty list amounts to a deletion and is
            // reported as one.
            if (images->empty()) return any ? TDone::Deleted : TDone::NothingToDelete;
            mp4tag::TMP4Atom* atom = tag.AddAtom(kCoverArtAtom);
            if (atom == nullptr) throw std::bad_alloc();
            for (const TImage& image : *images) {
              mp4tag::TMP4AtomData* data = atom->AddData();
              if (data == nullptr) throw std::bad_alloc();
              data->DataType = image.Type;
              // Copied, not moved, as the same images go into each file of the request.
              data->Data = image.Bytes;
            }
            return TDone::Set;
          }};
}

// The changes a well-known option asks for.
std::vector<TChange> WellKnownChanges(const std::string& option, const std::string& value) {
  const std::u16string text = mp4tag::FromUtf8(value);
  if (option == "--track" || option == "--disc") {
    // Checked here rather than in the function, so a bad number is a usage error and no file is
    // opened for it.
    const auto pair = ParseNumberPair(value);
    if (!pair) throw TUsageError("'" + value + "' is not N or N/TOTAL (numbers up to 65535)");
    const bool track = option == "--track";
    const mp4tag::TAtomName id = track ? mp4tag::kTrackAtom : mp4tag::kDiscAtom;
    // "0" and "0/0" remove the item, as a pair without number and total says nothing. "0/12" is
    // still set, because the total counts.
    if (pair->first == 0 && pair->second == 0) return {DeletionOf(id)};
    return {{track ? "track" : "disc", [pair, track](mp4tag::TMP4Tag& tag) {
               const bool set =
                   track ? tag.SetTrack(pair->first, pair->second) : tag.SetDisc(pair->first, pair->second);
               if (!set) throw std::bad_alloc();
               return TDone::Set;
             }}};
  }
  if (option == "--genre") {
    // The genre lives in gnre or in ©gen; the one set replaces both, so the file holds one genre.
    if (text.empty()) return {DeletionOf(mp4tag::kGenreAtom), DeletionOf(mp4tag::kGenreTextAtom)};
    return {{"genre", [text](mp4tag::TMP4Tag& tag) {
               for (const auto& id : {mp4tag::kGenreAtom, mp4tag::kGenreTextAtom}) {
                 // DeleteAtom by id is repeated until it finds nothing, so duplicates go as well.
                 // This has to come before SetGenre, or the new genre would be deleted too.
                 while (tag.DeleteAtom(id)) {
                 }
               }
               if (!tag.SetGenre(text)) throw std::bad_alloc();
               return TDone::Set;
             }}};
  }
  if (option == "--kind") {
    // Names must match exactly, case included, unlike the rating names, which may be typed in any
    // case.
    const bool known =
        std::ranges::any_of(mp4tag::kMediaKinds, [&](const auto& kind) { return kind.Writable && kind.Name == text; });
    if (!known) throw TUsageError("'" + value + "' is not a media kind (" + MediaKindNames() + ")");
    return {{"media kind", [text](mp4tag::TMP4Tag& tag) {
               if (!tag.SetMediaType(text)) throw std::bad_alloc();
               return TDone::Set;
             }}};
  }
  // Any option not handled above ends up here and is read as a country, so a new option needs a
  // branch of its own before this point.
  std::int32_t number = 0;
  const bool known =
      std::ranges::any_of(mp4tag::kPurchaseCountries, [&](const auto& country) { return country.Name == text; });
  // The number is parsed only to refuse other text early; SetPurchaseCountry is given the text
  // itself, be it a name or a number.
  if (!known && !mp4tag::TryStrToInt(text, number))
    throw TUsageError("'" + value + "' is neither a store country (such as \"United States\") nor a number");
  return {{"country", [text](mp4tag::TMP4Tag& tag) {
             if (!tag.SetPurchaseCountry(text)) throw std::bad_alloc();
             return TDone::Set;
           }}};
}

// ---- Values from files ----

// An item holds at most 4 GiB; a value is read whole into memory.
constexpr std::uintmax_t kLargestValue = std::numeric_limits<std::uint32_t>::max() - 64;

// Reads values for the parser and remembers whether standard input was used. One reader has to
// serve the whole parse for that to hold, and it keeps only a reference to the stream, which must
// outlive it.
class TFileReader {
 public:
  explicit TFileReader(std::istream& input) : input_(input) {}

  // The bytes of `name`, or of standard input for "-" (which can be read once).
  std::vector<std::uint8_t> Read(const std::string& name, const std::string& what) {
    if (name == "-") {
      // The first read runs to the end of the stream, so a second would silently give an empty
      // value, which for a text means deletion.
      if (stdinRead_) throw TUsageError("standard input can give only one value");
      stdinRead_ = true;
      std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(input_), std::istreambuf_iterator<char>()};
      // A stream does not tell its size beforehand, so the limit can be tested only after reading.
      if (bytes.size() > kLargestValue) throw TUsageError("the " + what + " on standard input is larger than 4 GiB");
      return bytes;
    }
    const std::filesystem::path path = vantrelle::PathFromUtf8(name);
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) throw TUsageError("the " + what + " '" + name + "' is a directory");
    // Tested before opening, so that a huge file is not first read into memory. Only regular files
    // are asked, as a pipe or a device has no size that tells how much it will give.
    if (std::filesystem::is_regular_file(path, error) && std::filesystem::file_size(path, error) > kLargestValue)
      throw TUsageError("the " + what + " '" + name + "' is larger than 4 GiB");
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) throw TUsageError("the " + what + " '" + name + "' cannot be opened");
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad()) throw TUsageError("the " + what + " '" + name + "' cannot be read");
    // Tested again for what the size check passes over: a source that is not a regular file, or a
    // file that grew in the meantime.
    if (bytes.size() > kLargestValue) throw TUsageError("the " + what + " '" + name + "' is larger than 4 GiB");
    return bytes;
  }

 private:
  std::istream& input_;
  bool stdinRead_ = false;
};

// Text counts as UTF-8 when it comes back unchanged from a trip through UTF-16; bytes that the
// conversion has to replace or drop show up as a difference.
bool IsUtf8(const std::string& text) { return mp4tag::ToUtf8(mp4tag::FromUtf8(text)) == text; }

// A positional argument behind the first is a change when it reads ID=VALUE; a file whose name holds "=" is
// given with a directory ("./a=b.mp4").
bool IsAssignment(const std::string& argument) {
  // Free-form ids are taken before the slash test, since their mean or name may hold a slash. One
  // without "=" counts as well, so it is reported as a bad assignment and not opened as a file.
  if (argument.starts_with("----:")) return true;
  const std::size_t equals = argument.find('=');
  // Only the part before the first "=" is searched for a slash: "./a=b.mp4" is a file, while an id
  // followed by "=AC/DC" is a change.
  return equals != std::string::npos && argument.substr(0, equals).find('/') == std::string::npos;
}

// Labels of the changes made to one file, sorted by outcome for its summary line.
struct TReport {
  std::vector<std::string> Set, Deleted, Missing;
};

}  // namespace

// Gives the finished request, or the text of the first usage error. Each argument passes through
// `handle`, which either queues a change, sets a field of the request, or calls itself with the
// option that fits the item; rules about the arguments as a whole are tested after the loop.
std::variant<TSetRequest, std::string> ParseSetArguments(const std::vector<TSetArgument>& arguments,
                                                         std::istream& input) {
  TSetRequest request;
  TFileReader reader(input);
  // Stays null until the first --cover, which tells "no --cover given" from "given with no image".
  std::shared_ptr<std::vector<TImage>> images;
  std::vector<std::string> strayIds;  // later positional arguments that look like a lone id
  // One argument; a name whose value is not text is handled as the option that sets such a value.
  std::function<void(const std::string&, const std::string&)> handle = [&](const std::string& option,
                                                                           const std::string& value) {
    if (option.empty()) {
      // The first positional argument is always a file, even if it reads ID=VALUE.
      if (request.Files.empty() || !IsAssignment(value)) {
        // Still taken as a file, since a file may bear such a name. The id is remembered only to
        // give a better message if no change turns up.
        if (!request.Files.empty() && ParseItemKey(value)) strayIds.push_back(value);
        request.Files.push_back(vantrelle::PathFromUtf8(value));
        return;
      }
      const auto [key, text] = Assignment(value, "TEXT");
      if (key.Id == kFreeFormAtom && !key.Mean)
        throw TUsageError("a free-form item is set as ----:MEAN:NAME=TEXT");
      using mp4tag::TItemValue;
      // A key that states no kind of value is set as text.
      switch (key.Value.value_or(TItemValue::Text)) {
        case TItemValue::Text: request.Changes.push_back(TextChange(key, text)); return;
        // The label is put back before "=" and parsed again by the --int branch, so a key's label
        // has to be something ParseItemKey accepts. The flag and rating cases rely on this too.
        case TItemValue::Integer: return handle("--int", key.Label + "=" + text);
        case TItemValue::Flag: return handle("--bool", key.Label + "=" + text);
        case TItemValue::NumberPair: return handle(key.Id == mp4tag::kTrackAtom ? "--track" : "--disc", text);
        case TItemValue::Image: return handle("--cover", text);
        case TItemValue::MediaKind: return handle("--kind", text);
        case TItemValue::Genre: return handle("--genre", text);
        case TItemValue::Country: return handle("--country", text);
        case TItemValue::Rating: {
          const auto number = RatingNumber(text);
          if (!number)
            throw TUsageError("'" + text + "' is not a rating: none (0), explicit (1), clean (2), or a number");
          return handle("--int", key.Label + "=" + *number);
        }
      }
    } else if (option == "--from-file") {
      const std::size_t equals = value.find('=');
      if (equals == std::string::npos) throw TUsageError("'" + value + "' is not ID=FILE");
      const TItemKey key = KeyOf(value.substr(0, equals));
      const std::vector<std::uint8_t> bytes = reader.Read(value.substr(equals + 1), "value of " + key.Label);
      std::string text(bytes.begin(), bytes.end());
      // Refused here because a conversion that altered the bytes would otherwise store a text
      // different from the file's.
      if (!IsUtf8(text)) throw TUsageError("the value for " + key.Label + " is not UTF-8 text");
      request.Changes.push_back(TextChange(key, text));
    } else if (option == "--delete") {
      const TItemKey key = KeyOf(value);
      // Passed on as an empty genre, which queues a deletion for each of the two items a genre can
      // live in.
      if (key.Value == mp4tag::TItemValue::Genre) return handle("--genre", "");  // both of its items
      request.Changes.push_back(DeletionOf(key));
    } else if (option == "--int" || option == "--bool") {
      const auto [key, number] = Assignment(value, option == "--int" ? "N" : "0|1");
      // These are turned away because track and disc hold a pair of numbers, and a free-form item
      // is set as text.
      if (key.Mean || key.Id == mp4tag::kTrackAtom || key.Id == mp4tag::kDiscAtom)
        throw TUsageError(option + " does not set " + key.Label + " (use --track, --disc, or ID=TEXT)");
      std::int64_t parsed = 0;
      // The condition picks one of two tests: --int needs a whole number that fits 64 bits, --bool
      // exactly "0" or "1", so "true" and "01" are refused.
      if (option == "--int" ? !ParseDecimal(number, parsed) : number != "0" && number != "1")
        throw TUsageError("'" + number + "' is not " + (option == "--int" ? "a whole number" : "0 or 1"));
      if (option == "--bool") parsed = number == "1";
      // The last argument is the width for an item that is new and has no known width: 4 bytes for
      // a number, 1 for a flag.
      request.Changes.push_back(IntegerChange(key, parsed, option == "--int" ? 4 : 1));
    } else if (option == "--cover") {
      // Only the first --cover queues a change, as each run of it deletes the old cover art; a
      // second one would remove the images of the first.
      if (!images) {
        images = std::make_shared<std::vector<TImage>>();
        request.Changes.push_back(CoverChange(images));
      }
      // Returns with the change already queued, so an empty value alone removes the cover art.
      // With an image given in another --cover, it has no effect.
      if (value.empty()) return;
      std::vector<std::uint8_t> bytes = reader.Read(value, "cover image");
      const std::uint32_t type = ImageDataType(bytes);
      if (type == 0) throw TUsageError("the cover image '" + value + "' is neither a JPEG nor a PNG image");
      images->push_back({type, std::move(bytes)});
    } else if (option == "--remove-all") {
      request.RemoveAll = true;
    } else if (option == "--keep-time") {
      request.KeepTime = true;
    } else if (option == "--verbose") {
      request.Verbose = true;
    } else if (option == "--output") {
      if (value.empty()) throw TUsageError("--output needs a file name");
      request.Output = vantrelle::PathFromUtf8(value);
    } else if (option == "--padding") {
      std::uint32_t padding = 0;
      // The writer takes paddings below 2^31 bytes.
      if (!ParseDecimal(value, padding) || padding > 0x7FFFFFFF)
        throw TUsageError("'" + value + "' is not a byte count below 2147483648");
      // Optional, so that an explicit 0 differs from no --padding at all and still counts as
      // something to do.
      request.Padding = padding;
    } else {
      for (TChange& change : WellKnownChanges(option, value)) request.Changes.push_back(std::move(change));
    }
  };
  try {
    // Changes are queued in argument order, so when two set the same item the later one decides.
    for (const TSetArgument& argument : arguments) handle(argument.Option, argument.Value);
  } catch (const TUsageError& error) {
    return std::string(error.what());
  }
  if (request.Files.empty()) return std::string("no file given");
  // Removing all items or setting the padding is work enough without a change; --keep-time and
  // --verbose are not.
  if (request.Changes.empty() && !request.RemoveAll && !request.Padding)
    return strayIds.empty() ? std::string("no change given") : "'" + strayIds.front() + "' is not ID=TEXT";
  if (request.Output && request.Files.size() > 1)
    return "--output writes one copy: give one FILE, not " + std::to_string(request.Files.size());
  if (request.Output && request.RemoveAll && request.Changes.empty())
    return std::string("--output makes a copy with items; --remove-all alone would leave it none");
  return request;
}

// Handles each file by itself, with its own tag and report. The exit code is 1 once any file
// failed or did not keep its time, and later successes do not reset it.
int RunSet(const TSetRequest& request, std::ostream& out, std::ostream& err) {
  int exitCode = 0;
  for (const std::filesystem::path& path : request.Files) {
    const std::string name = vantrelle::Utf8Of(path);
    // Where the result goes: the file itself, or a new file with --output.
    const std::filesystem::path& saved = request.Output ? *request.Output : path;
    TReport report;
    // Set when the changes start to run, which tells a failed save from a failed load when the
    // message is chosen.
    bool changed = false;
    bool leftEmpty = false;
    std::int64_t count = 0;
    std::int32_t result = 0;
    std::optional<std::filesystem::file_time_type> keptTime;
    std::string failure, leftOver;
    mp4tag::TMP4Tag tag;
    try {
      const vantrelle::TStopsHeldBack heldBack;  // a rewrite cut short would leave the file damaged
      // Shared by both routes. The return value matters to UpdateFile only, where false means that
      // the list was emptied on request and is not to be saved.
      const auto applyAll = [&](mp4tag::TMP4Tag& loaded) {
        changed = true;
        // Read under the save's lock, so that the time kept is that of the file the save changes.
        if (request.KeepTime) keptTime = ModificationTime(path);
        // Clears before the changes run, so items set in the same command survive. Deletions
        // queued with it then find nothing and are reported as such.
        if (request.RemoveAll) loaded.Clear();
        for (const TChange& change : request.Changes) {
          switch (change.Apply(loaded)) {
            case TDone::Set: report.Set.push_back(change.Label); break;
            case TDone::Deleted: report.Deleted.push_back(change.Label); break;
            case TDone::NothingToDelete: report.Missing.push_back(change.Label); break;
          }
        }
        if (request.Padding) loaded.PaddingToWrite = *request.Padding;
        count = loaded.Count();
        leftEmpty = count == 0;
        // A list emptied on purpose is removed below; an emptied one otherwise is refused by the save.
        return !(leftEmpty && request.RemoveAll);
      };
      if (request.Output) {
        // A stamped copy, as the batch makes one: the source is only read, and the copy appears whole or not at
        // all, never over a file that exists.
        result = tag.LoadFromFile(path);
        if (LoadSucceeded(result)) {
          applyAll(tag);
          result = tag.SaveCopy(path, saved);
        }
      } else {
        // Loaded and saved under one lock: a save by another program cannot slip in between and be lost.
        result = tag.UpdateFile(path, applyAll);
        // Needed because `applyAll` told UpdateFile not to save an emptied list. With --remove-all
        // alone the count is 0, and the list itself is taken out here.
        if (changed && leftEmpty && request.RemoveAll && LoadSucceeded(result)) result = tag.RemoveItemList(path);
      }
    } catch (const mp4tag::ECleanUpError& error) {
      leftOver = error.what();  // the change is saved and on disk; only what the save made beside it stays
    } catch (const TChangeFailed& error) {
      failure = error.what();
    } catch (const std::bad_alloc&) {
      failure = "out of memory while changing the items; file unchanged";
    } catch (const std::exception& error) {
      failure = SaveErrorText(error, errno, saved);
    }
    // Filled in first, as the next test would replace the path of the existing file with the
    // general sentence for the code.
    if (failure.empty() && result == mp4tag::kResultTargetExists)
      failure = "the output file " + vantrelle::Utf8Of(saved) + " exists; it was left as it was, and no copy was made";
    if (failure.empty() && result != mp4tag::kResultOk)
      failure = changed ? SaveFailureText(result, tag.OpenFailure)
                        : LoadFailureText(result, tag.OpenFailure, request.Output ? TAccess::Read : TAccess::ReadWrite);
    // Skips the summary and the modification time for this file only; the loop goes on with the
    // next.
    if (!failure.empty()) {
      err << "mp4tag: " << name << ": " << failure << "\n";
      exitCode = 1;
      continue;
    }
    if (request.Output)
      out << vantrelle::Utf8Of(saved) << ": saved as a copy of " << name << ", ";
    else
      out << name << ": saved, ";
    // Counted after the changes and before the save, so it is the number of items the changes
    // left.
    out << count << (count == 1 ? " item" : " items");
    if (request.RemoveAll) out << "; removed every item first";
    if (!report.Set.empty()) out << "; set " << Joined(report.Set);
    if (!report.Deleted.empty()) out << "; deleted " << Joined(report.Deleted);
    if (!report.Missing.empty()) out << "; no item to delete: " << Joined(report.Missing);
    out << "\n";
    if (request.Verbose && tag.LastSave.Route) {
      out << vantrelle::Utf8Of(saved) << ": written by " << mp4tag::SaveRouteName(*tag.LastSave.Route) << "\n";
      for (const mp4tag::TDeclinedRoute& declined : tag.LastSave.Declined)
        out << vantrelle::Utf8Of(saved) << ": not by " << mp4tag::SaveRouteName(declined.Route) << ": "
            << declined.Reason << "\n";
    }
    // Done after the save, which itself gives the file a new time. With --output the copy gets the
    // time of its source.
    if (request.KeepTime) {
      const std::string why =
          keptTime ? SetModificationTime(saved, *keptTime) : std::string("it could not be read before the save");
      if (!why.empty()) {
        err << "mp4tag: " << vantrelle::Utf8Of(saved) << ": saved, but its modification time was not kept: " << why << "\n";
        // The items are saved and the summary is already out, but the exit code still tells a
        // script that the time was lost.
        exitCode = 1;
      }
    }
    if (!leftOver.empty()) err << "mp4tag: " << name << ": " << leftOver << "\n";
  }
  return exitCode;
}

}  // namespace mp4tagcli
