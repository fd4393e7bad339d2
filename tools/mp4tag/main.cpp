// mp4tag: shows, reads, sets and extracts the metadata items of MP4/QuickTime files.

#include <algorithm>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "platform.h"
#include "mp4tag/version.h"
#include "copy.h"
#include "extract.h"
#include "itemkey.h"
#include "recover.h"
#include "set.h"
#include "show.h"

namespace {

// The top of `mp4tag --help`. The commands are spelled out here and again in the add_subcommand
// calls of main, so a change to one needs the other.
constexpr char kDescription[] = R"help(mp4tag shows and changes the metadata items of MP4, MOV and M4A files
(moov/udta/meta/ilst) without touching their media.

  mp4tag show [--json] FILE...           every item of each file
  mp4tag get FILE... ID...               the values of items (ID... -- FILE... for any file names)
  mp4tag set FILE... [ID=TEXT ...] [--delete ID ...] [--int ID=N] [--bool ID=0|1]
             [--cover IMAGE] [--from-file ID=FILE] [--track N[/TOTAL]] [--disc N[/TOTAL]]
             [--genre NAME] [--kind NAME] [--country NAME] [--remove-all] [--padding N]
             [-o NEWFILE] [-P]
  mp4tag copy [-P] SOURCE TARGET [ID...]  the items of SOURCE (all, or those named) into TARGET
  mp4tag extract --cover FILE [DIR]      the cover art as image files
  mp4tag recover [-P] FILE...            rolls back a save that a crash interrupted
  mp4tag COMMAND --help                  what a command takes)help";

// Printed at the end of `mp4tag --help`. The key forms it promises are those ParseItemKey accepts,
// and the exit status 2 is what main returns for a usage error, so they have to change together.
constexpr char kFooter[] = R"help(An ID names an item by the name people use (any case): title,
artist, albumartist, album, date or year, comment, genre, composer, track, disc, compilation,
tempo, lyrics, cover, description, grouping, sorttitle, sortartist, sortalbum, mediakind, rating,
country and more (show prints each item's name beside its id), or by its four-character id as it
reads, such as "©nam" or "tmpo": the ids of the named items, iTunes' other integer items (akID, atID,
cmID, cnID, geID, plID, shwm), its Store's apID, ownr and purd, and ---- for every free-form item. To
type "©" in ASCII, start the id with "@" or "(c)": "@nam" and "(c)nam" both mean "©nam". Any other
id is written id:XXXX (id:xyzw), so that a mistyped name or id is never written as a new item. A
free-form item is named ----:MEAN:NAME, such as "----:com.apple.iTunes:MOOD". A key that is none of
these is refused with the nearest names and ids.

Exit status: 0 on success; 1 when a file cannot be loaded (cannot be opened, not an MP4 file,
a read error), a save fails, get finds no such item, or copy finds no item it was asked for, with a
one-line message on stderr for each such file; 2 for a usage error.)help";

// The raw string needs its "help" delimiter: the text holds a closing parenthesis followed by a
// quote, as in "gnre 18 (Rock)", which would end a plain raw string there.
constexpr char kShowHelp[] =
    R"help(For each FILE, prints what loading it found, then every item of its item list in list order:
the item's id and name, each data entry's data type and value, and the mean and name of free-form
items. A file whose boxes are damaged is reported as set reports it.
Texts show as they are (control characters as escapes); integers as numbers, with the meaning
of well-known ones ("gnre 18 (Rock)", "stik 9 (Movie)", "trkn 3/12"); anything else as its
size ("image/jpeg, 1962 bytes").

--json prints a JSON array with one object per file:
  {"file", "result", "status", "version", "flags", "items": {ID: VALUE, ...}, "names": {ID: NAME}}
(a file that failed has "file", "result" and "error" only). Items are keyed by id in file
order; a free-form item by ----:MEAN:NAME; a repeated id gathers its values in an array, and
so does an item with several data entries. A VALUE is a text, a number, {"number": N,
"total": M} for trkn and disk, or {"type", "kind", "size"} for binary data, which carries
"base64" too with --binary. Example: mp4tag show --json clip.mp4 | jq '.[0].items["©nam"]')help";

// The form with "--" described here is not left to the parser: main cuts the files off before
// parsing and hands ParseGetArguments the place where they begin.
constexpr char kGetHelp[] =
    R"help(Prints the values of the items ID... in each FILE: a text as it is, an integer as a
number, "N/M" for trkn and disk ("N" without a total), the size of binary data; one line per
data entry, in the order of the IDs. With several IDs each line begins with "ID=" (the ID as
typed, so "mp4tag get clip.mp4 title artist" prints "title=..." and "artist=..."); with several
files, with "FILE: ". A text that holds line breaks goes on over several lines (show --json
keeps it whole). A missing item prints nothing, and the exit status is 1.
The first argument is a file; the files go on until the first ID, and every argument behind it
is an ID. For file names that read as IDs or begin with "-", give the IDs first, then --, then
the files: mp4tag get title artist -- a.mp4 -b.mp4)help";

// "In the order given" rests on ArgumentsInOrder, which rebuilds the sequence of options and plain
// arguments from the parse order.
constexpr char kSetHelp[] =
    R"help(Loads each FILE, applies the changes in the order given, and saves it, holding the file
locked from the load to the save; reports each file on its own line. The file's other items
and its media stay as they were. Ctrl-C during a save takes effect once the file is whole.

  ID=TEXT            sets the first item with that id to the UTF-8 text (type 1), adding it
                     when missing; an empty TEXT deletes that item. ----:MEAN:NAME=TEXT sets
                     one free-form item. A name takes its item's kind of value: track=3/12,
                     disc=1/2, compilation=1, tempo=120, cover=IMAGE, mediakind=Movie,
                     genre=Rock, country=Japan, rating=explicit, as the options below.
  rating=NAME|N      rtng, the content advisory: none (0), explicit (1), clean (2); show names
                     4 "explicit" too, as older iTunes wrote it. Other numbers up to 255 are
                     stored as given.
The first argument is always a file; a later one is a change when it reads ID=VALUE, else
another file (write a file whose name holds "=" with its directory: ./a=b.mp4).
  -o NEWFILE         writes the changed file as NEWFILE, a new file that appears only once it
                     is whole (as Vantrelle's copies do), and leaves FILE as it was. NEWFILE
                     must not exist: an existing file is never replaced. One FILE only.
  -P                 keeps the file's modification time (with -o: NEWFILE gets FILE's).)help";

constexpr char kCopyHelp[] =
    R"help(Copies the items of SOURCE into TARGET and saves TARGET, as exiftool -tagsFromFile does:
every item of SOURCE, or with IDs only the items they name (copy a.mp4 b.mp4 title artist
cover). Each item copied replaces TARGET's items of its id (a free-form item: those of its
mean and name; a genre: both gnre and ©gen); TARGET's other items stay. Values are copied
byte for byte, images and data types included. SOURCE is only read. Exits with 1 when an
item asked for is not in SOURCE (the others are copied) or TARGET could not be saved.
To make TARGET's items exactly SOURCE's, run mp4tag set TARGET --remove-all first.)help";

// The default for DIR is worked out at the end of main, not by the option itself.
constexpr char kExtractHelp[] = R"help(Writes each image of FILE's cover art into DIR (default: FILE's directory) as
STEM-cover.jpg or .png (STEM-cover-1.jpg, STEM-cover-2.png, ... when there are several), the
extension by what the image's bytes are. An existing file is never replaced. Prints each
name written.)help";

constexpr char kRecoverHelp[] =
    R"help(A save that a crash interrupted leaves an undo journal beside the file (.NAME.mp4tag-undo-...);
a load reads the file as it will be once rolled back, and the next save rolls it back first. This
does only that, for each FILE: it rolls back an interrupted save, removes what our saves left
(.NAME.mp4tag-...), and names every such file it leaves alone because it is not yours or no longer
fits the file; --set-aside renames those .NAME.mp4tag-set-aside-... where the folder allows.
-P keeps the modification time the file had before the roll-back.
Exits with 1 when a file could not be recovered.)help";

// The arguments of `set` in the order given, options and positional arguments alike.
std::vector<mp4tagcli::TSetArgument> ArgumentsInOrder(const CLI::App& command, const CLI::Option* positional) {
  std::vector<mp4tagcli::TSetArgument> arguments;
  // How many values of each option were already handed out. The parse order names an option once
  // for each value, while results() holds all of its values together. For "a.mp4 --int tmpo=120
  // title=X --int cpil=1" the order is positional, --int, positional, --int, and the indexes taken
  // are 0, 0, 1, 1, which puts each value back in its place.
  std::map<const CLI::Option*, std::size_t> taken;
  for (const CLI::Option* option : command.parse_order()) {
    const auto& results = option->results();
    const std::size_t index = taken[option]++;
    // An empty name marks a plain argument. For an option with two spellings get_name gives the
    // long one, so -o arrives as "--output" and -P as "--keep-time". When no result is left for an
    // entry, its value is empty instead of a read past the end.
    arguments.push_back({option == positional ? std::string() : option->get_name(),
                         index < results.size() ? results[index] : std::string()});
  }
  return arguments;
}

std::vector<std::filesystem::path> Paths(const std::vector<std::string>& names) {
  std::vector<std::filesystem::path> paths;
  for (const std::string& name : names) paths.push_back(vantrelle::PathFromUtf8(name));
  return paths;
}

}  // namespace

// Declares the commands and their options, checks the first argument, parses, and passes control
// to the Run function of the one command found, whose result is the exit status. Usage errors
// return 2 before any Run function is called. The options are bound to local variables by
// reference, so these must live until the parse is done.
int main(int argc, char** argv) {
  // A write past the file-size limit then fails with EFBIG, and the save puts the file back, instead of
  // the process dying half-way.
  vantrelle::IgnoreFileSizeLimit();
  // Nothing here writes through C stdio, and kept in step with it every small write of show costs a call.
  std::ios::sync_with_stdio(false);

  CLI::App app(kDescription, "mp4tag");
  app.footer(kFooter);
  app.set_version_flag("--version", std::string("mp4tag ") + MP4TAG_VERSION_STRING);
  // Exactly one command must be given. The dispatch at the end relies on it: when no other command
  // was parsed, it takes the command to be extract.
  app.require_subcommand(1);

  CLI::App* show = app.add_subcommand("show", "Shows every item of each file, as a table or as JSON");
  show->footer(kShowHelp);
  bool json = false;
  bool binary = false;
  std::vector<std::string> showFiles;
  show->add_flag("--json", json, "JSON for scripts");
  show->add_flag("--binary", binary, "with --json: binary data (cover art) in base64");
  // The empty type name keeps CLI11 from printing its own word for the type beside FILE in the
  // help; the other positional arguments do the same.
  show->add_option("FILE", showFiles, "MP4, MOV or M4A files")->type_name("")->required();

  CLI::App* get = app.add_subcommand("get", "Prints the values of items");
  get->footer(kGetHelp);
  // Files and IDs arrive in one list, since the parser cannot tell them apart; ParseGetArguments
  // splits it.
  std::vector<std::string> getArguments;
  get->add_option("FILE... ID", getArguments, "the files, then the items' ids (or ID... -- FILE...)")
      ->type_name("")
      ->required()
      ->expected(1, CLI::detail::expected_max_vector_size);

  CLI::App* set = app.add_subcommand("set", "Changes items and saves the files");
  set->footer(kSetHelp);
  std::vector<std::string> unused;  // read back in their order through the parse order
  bool removeAll = false;
  // Kept so that ArgumentsInOrder can recognise plain arguments by comparing pointers.
  CLI::Option* positional =
      set->add_option("FILE... ID=TEXT", unused, "the files, then the texts to set")->type_name("")->required();
  // Declares an option of set that may be given many times. Without allow_extra_args(false) an
  // option bound to a vector would go on taking the words behind it: in "--delete title artist=X"
  // the change "artist=X" would become a second id to delete. TakeAll keeps the values of every
  // occurrence, which ArgumentsInOrder needs.
  auto repeatable = [&](const char* name, const char* value, const char* help) {
    set->add_option(name, unused, help)
        ->type_name(value)
        ->allow_extra_args(false)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  };
  repeatable("--delete", "ID", "deletes every item with the id (----:MEAN:NAME: that free-form item; ----: all)");
  repeatable("--int", "ID=N", "an integer item, as wide as the item already is, else as iTunes makes it, else 4 bytes");
  repeatable("--bool", "ID=0|1", "a one-byte flag item (cpil, pgap, hdvd, ...)");
  repeatable("--cover", "IMAGE", "a JPEG or PNG file; repeat it for several images; '' removes the cover art");
  repeatable("--from-file", "ID=FILE", "a text item from the UTF-8 text of FILE ('-': standard input), of any length");
  repeatable("--track", "N[/TOTAL]", "trkn, numbers up to 65535; 0 deletes it");
  repeatable("--disc", "N[/TOTAL]", "disk, numbers up to 65535; 0 deletes it");
  repeatable("--genre", "NAME", "an ID3 genre (any case) as its number in gnre, other text in ©gen; '' deletes");
  repeatable("--kind", "NAME", "stik: Music, Audiobook, Music Video, Movie, TV Show, Booklet or Ringtone");
  repeatable("--country", "NAME", "sfID: a store country by name (\"United States\", \"Japan\", ...) or number");
  // Like the options, the flags of set reach ParseSetArguments through the parse order, under
  // their long names; the variables are there for CLI11 to bind to.
  set->add_flag("--remove-all", removeAll, "removes every item first (alone, it empties the item list)");
  repeatable("--padding", "N",
             "bytes of padding behind the list when the file is rewritten, below 2^31 (default 4088)");
  std::string output;  // read back through the parse order, as the options above
  set->add_option("-o,--output", output, "writes the result as a new file and leaves FILE as it was")
      ->type_name("NEWFILE");
  bool keepTime = false;
  set->add_flag("-P,--keep-time", keepTime, "keeps the modification time (with -o: NEWFILE gets FILE's)");
  bool verbose = false;
  set->add_flag("-v,--verbose", verbose, "says how each save reached the disk, and which ways it declined");

  CLI::App* copy = app.add_subcommand("copy", "Copies items from one file into another");
  copy->footer(kCopyHelp);
  std::vector<std::string> copyArguments;
  bool copyKeepTime = false;
  copy->add_flag("-P,--keep-time", copyKeepTime, "TARGET keeps its modification time");
  // The minimum of two is what makes copyArguments[0] and copyArguments[1] valid further down;
  // from the third on they are item keys.
  copy->add_option("SOURCE TARGET ID", copyArguments, "where the items come from and go, then which ones")
      ->type_name("")
      ->required()
      ->expected(2, CLI::detail::expected_max_vector_size);

  CLI::App* extract = app.add_subcommand("extract", "Writes the cover art images into files");
  extract->footer(kExtractHelp);
  bool cover = false;
  std::string extractFile, extractDirectory;
  // Being required, the flag makes "extract clip.mp4" without --cover a usage error.
  extract->add_flag("--cover", cover, "the cover art (the one thing extract writes)")->required();
  extract->add_option("FILE", extractFile, "an MP4, MOV or M4A file")->type_name("")->required();
  // Left out, it stays empty, which the end of main takes as the sign to use the file's own
  // directory.
  extract->add_option("DIR", extractDirectory, "where the images go (default: FILE's directory)")->type_name("");

  CLI::App* recover = app.add_subcommand("recover", "Rolls back a save that a crash interrupted");
  recover->footer(kRecoverHelp);
  std::vector<std::string> recoverFiles;
  bool setAside = false;
  bool recoverKeepTime = false;
  recover->add_flag("--set-aside", setAside, "renames what is left alone so that it says so");
  recover->add_flag("-P,--keep-time", recoverKeepTime, "keeps the modification time");
  recover->add_option("FILE", recoverFiles, "MP4, MOV or M4A files")->type_name("")->required();

  // UTF-8 from here on, on every system; each name becomes a path in Paths().
  const std::vector<std::string> arguments = vantrelle::CommandLineArguments(argc, argv);
  // arguments[0] is the program's name; `first` is empty when nothing follows it.
  const std::string first = arguments.size() > 1 ? arguments[1] : std::string();
  // "help" is not a declared command, so it has to be answered before the test below, which would
  // refuse it as unknown.
  if (first == "help") {
    std::cout << app.help();
    return 0;
  }
  // With a filter, even an empty one, get_subcommands returns the declared commands; called
  // without arguments, as in the handler below, it returns those that were parsed.
  const auto commands = app.get_subcommands({});
  const bool known = std::ranges::any_of(commands, [&](const CLI::App* command) { return command->check_name(first); });
  // An empty first argument and one that begins with "-", such as --help or --version, are left to
  // the parser.
  if (!first.empty() && first[0] != '-' && !known) {
    std::cerr << "mp4tag: unknown command " << first << " (see mp4tag --help)\n";
    return 2;
  }
  // `get` reads its IDs before "--" and its files behind it, whatever they look like; the parser would hand
  // what follows "--" back to the program, so it never sees them.
  std::vector<std::string> parsed = arguments;
  // Set but empty differs from none: "get title --" has a separator with no files behind it, and
  // ParseGetArguments is still told where it stood.
  std::optional<std::vector<std::string>> getFiles;
  if (first == "get") {
    // `first` being "get" means there are at least two arguments, so begin() + 2 is within range.
    // The search stops at the first "--"; a later one counts as a file name.
    const auto separator = std::find(parsed.begin() + 2, parsed.end(), std::string("--"));
    if (separator != parsed.end()) {
      // The files are copied before the erase, which removes them from `parsed`. From "get title
      // -- a.mp4", getFiles takes "a.mp4" and the parser sees "get title".
      getFiles.emplace(separator + 1, parsed.end());
      parsed.erase(separator, parsed.end());
    }
  }
  try {
    // rend() - 1 leaves out the program's name: {"mp4tag", "show", "a.mp4"} is passed as {"a.mp4",
    // "show"}.
    app.parse(std::vector<std::string>(parsed.rbegin(), parsed.rend() - 1));  // CLI11 takes them last first
  } catch (const CLI::CallForHelp& help) {
    // Asking for help or the version is thrown as an exception too. Those types derive from
    // ParseError, so their handlers must come before it, or --help would end as a usage error with
    // status 2.
    return app.exit(help);
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help);
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version);
  } catch (const CLI::ParseError& error) {
    // The commands reached before the parse stopped, so the message can point to the help that
    // fits: "mp4tag show --help", or "mp4tag --help" when there was none.
    const auto commands = app.get_subcommands();
    const std::string command = commands.empty() ? "mp4tag" : "mp4tag " + commands.front()->get_name();
    std::cerr << command << ": " << error.what() << " (see " << command << " --help)\n";
    return 2;
  }

  if (show->parsed()) {
    mp4tagcli::TShowOptions options;
    options.Json = json;
    options.Binary = binary;
    return mp4tagcli::RunShow(Paths(showFiles), options, std::cout, std::cerr);
  }
  if (get->parsed()) {
    std::optional<std::size_t> separator;
    if (getFiles) {
      // The number of arguments before "--" is also the index of the first file once the files are
      // appended: for "get title artist -- a.mp4" the list becomes title, artist, a.mp4 and the
      // separator is 2.
      separator = getArguments.size();
      getArguments.insert(getArguments.end(), getFiles->begin(), getFiles->end());
    }
    const auto request = mp4tagcli::ParseGetArguments(getArguments, separator);
    // The parse gives either a request or a text that says what is wrong, so the std::get below is
    // reached only when it holds a request.
    if (const auto* problem = std::get_if<std::string>(&request)) {
      std::cerr << "mp4tag get: " << *problem << " (see mp4tag get --help)\n";
      return 2;
    }
    return mp4tagcli::RunGet(std::get<mp4tagcli::TGetRequest>(request), std::cout, std::cerr);
  }
  if (copy->parsed()) {
    mp4tagcli::TCopyRequest request{vantrelle::PathFromUtf8(copyArguments[0]), vantrelle::PathFromUtf8(copyArguments[1]),
                                    {}, copyKeepTime};
    // Without IDs the loop does not run and Keys stays empty, which asks for every item. One bad
    // key ends the command with 2 before RunCopy is called, so a typing error leaves the target
    // untouched.
    for (std::size_t k = 2; k < copyArguments.size(); ++k) {
      const auto key = mp4tagcli::ParseItemKey(copyArguments[k]);
      if (!key) {
        std::cerr << "mp4tag copy: " << mp4tagcli::NotAKeyText(copyArguments[k]) << " (see mp4tag copy --help)\n";
        return 2;
      }
      request.Keys.push_back(*key);
    }
    return mp4tagcli::RunCopy(request, std::cout, std::cerr);
  }
  if (set->parsed()) {
    // Standard input is passed along for --from-file, where "-" stands for it.
    auto request = mp4tagcli::ParseSetArguments(ArgumentsInOrder(*set, positional), std::cin);
    if (const auto* problem = std::get_if<std::string>(&request)) {
      std::cerr << "mp4tag set: " << *problem << " (see mp4tag set --help)\n";
      return 2;
    }
    return mp4tagcli::RunSet(std::get<mp4tagcli::TSetRequest>(request), std::cout, std::cerr);
  }
  if (recover->parsed())
    return mp4tagcli::RunRecover(Paths(recoverFiles), setAside, recoverKeepTime, std::cout, std::cerr);
  // Only extract is left here. A command added later needs its own test above, or it would fall
  // through to this code.
  const std::filesystem::path file = vantrelle::PathFromUtf8(extractFile);
  // A DIR that was given wins; else "films/clip.mp4" gives "films", and a bare "clip.mp4", which
  // has no parent path, gives ".".
  const std::filesystem::path directory = !extractDirectory.empty() ? vantrelle::PathFromUtf8(extractDirectory)
                                          : file.has_parent_path()  ? file.parent_path()
                                                                    : std::filesystem::path(".");
  return mp4tagcli::RunExtractCover(file, directory, std::cout, std::cerr);
}
