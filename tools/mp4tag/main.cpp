// mp4tag: shows and sets the metadata items of MP4/QuickTime files.
#include <iostream>
#include <string>
#include <vector>

#include "tools/mp4tag/set.h"
#include "tools/mp4tag/show.h"

namespace {

constexpr char kHelp[] = R"help(Usage:
  mp4tag show [--json] FILE...
  mp4tag set FILE [ID=TEXT ...] [--delete ID ...] [--track N[/TOTAL]] [--disc N[/TOTAL]]
             [--genre NAME] [--kind NAME] [--country NAME] [--padding N]
  mp4tag --help

show   For each FILE, prints what loading it found, then every item of its item list
       (moov/udta/meta/ilst) in list order: the item's id, each data entry's data type and
       value, and the mean and name of free-form ("----") items.
         Values: text for type 1; a number for integer types 0 and 21 (by payload length,
         1 to 8 bytes); the byte count for anything else (cover art: "image/jpeg, 1962 bytes").
         Well-known items show their meaning beside the number: "gnre 18 (Rock)",
         "stik 9 (Movie)", "sfID 143441 (United States)", and "trkn 3/12", "disk 1/2".
         Control characters in texts and ids print as escapes (\n, \xNN).
       --json  prints the same as one JSON object for scripts:
         {"files": [{"file", "result", "status", "version", "flags", "items": [{"id", "mean",
         "name", "data": [{"type", "kind", "size", "value", "meaning"}]}]}]}
         (a file that failed has "result" and "error" only).

set    Loads FILE, applies the changes in the order given, saves it and reports the result.
         ID=TEXT      sets the first item with that id to the UTF-8 text (type 1), adding it
                      when missing; an empty TEXT deletes the first item with that id.
         --delete ID  deletes every item with that id.
         --track N[/TOTAL], --disc N[/TOTAL]
                      sets trkn or disk (numbers up to 65535); 0 or 0/0 deletes it.
         --genre NAME a name of the ID3 genre list (any case, such as "rock") is stored as
                      its number in gnre, any other text in ©gen; either replaces both
                      items, and an empty NAME deletes them.
         --kind NAME  sets stik: Music, Audiobook, Music Video, Movie, TV Show, Booklet or
                      Ringtone.
         --country NAME
                      sets sfID: a store country by name ("United States", "Japan", ...) or
                      its number.
         --padding N  the padding left behind the item list when the file has to be
                      rewritten, in bytes below 2^31 (default 4088).
       The file's other items and its media stay as they were. Ctrl-C during the save
       takes effect once the file is whole again.
       A list cannot be emptied: a save with no items left is refused.

IDs    are four characters as they read, such as "©nam" (title), "©day" (date), "©cmt"
       (comment), "©ART" (artist), "desc". To type "©" in ASCII, start the id with "@" or "(c)":
       "@nam" and "(c)nam" both mean "©nam".

Exit status: 0 on success; 1 when a file cannot be loaded (cannot be opened, not an MP4 file,
a read error) or a save fails, with a one-line message on stderr; 2 for a usage error.
)help";

int Usage(const std::string& problem) {
  std::cerr << "mp4tag: " << problem << " (see mp4tag --help)\n";
  return 2;
}

int Show(const std::vector<std::string>& arguments) {
  bool json = false;
  bool optionsEnded = false;
  std::vector<std::string> files;
  for (const std::string& argument : arguments) {
    if (!optionsEnded && argument == "--json") {
      json = true;
    } else if (!optionsEnded && argument == "--") {
      optionsEnded = true;
    } else if (!optionsEnded && argument.starts_with("--")) {
      return Usage("unknown option " + argument);
    } else {
      files.push_back(argument);
    }
  }
  if (files.empty()) return Usage("show needs at least one file");
  return mp4tagcli::RunShow(files, json, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.empty()) return Usage("no command");
  for (const std::string& argument : arguments) {
    if (argument == "--help" || argument == "-h") {
      std::cout << kHelp;
      return 0;
    }
  }
  const std::string& command = arguments.front();
  const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
  if (command == "help") {
    std::cout << kHelp;
    return 0;
  }
  if (command == "show") return Show(rest);
  if (command == "set") return mp4tagcli::RunSet(rest, std::cout, std::cerr);
  return Usage("unknown command " + command);
}
