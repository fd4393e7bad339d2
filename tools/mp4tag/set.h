// `mp4tag set`: changes items of an MP4 file and saves it.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace mp4tagcli {

// An id as the user types it ("©nam", or "@nam" / "(c)nam" for "©") in the library's text form;
// none when it is not four Latin-1 characters.
std::optional<std::u16string> ParseItemId(const std::string& typed);

// `arguments` are those behind "set": FILE [ID=TEXT ...] [--delete ID ...] [--track N[/TOTAL]]
// [--disc N[/TOTAL]] [--genre NAME] [--kind NAME] [--country NAME] [--padding N].
// Returns the exit code: 0 when the file was saved, 1 when it was not, 2 for a usage error.
int RunSet(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

}  // namespace mp4tagcli
