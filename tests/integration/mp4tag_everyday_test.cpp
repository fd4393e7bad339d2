// Everyday tagging with `mp4tag` on real files: several items at once with get, ids that must be known or
// written id:XXXX, ratings by name, copying items from another file, keeping the modification time, writing
// the result to a new file. Each case runs on fresh copies; mutagen and ffmpeg read what was written.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/media.h"
#include "tests/support/paths.h"

using testsupport::TMediaFileKind;
using testsupport::TProgramResult;
namespace fs = std::filesystem;

namespace {

// The files of one case: `clip` tagged by ffmpeg (title, comment), `source` by mutagen as well
// (artist, cover art, a free-form item, track, ...), and `output`, a name that does not exist yet.
struct TFiles {
  fs::path Clip, Source, Output;
};

// A modification time no save gives a file.
const fs::file_time_type kOldTime = fs::file_time_type::clock::now() - std::chrono::hours(24 * 400);

std::string Replaced(std::string text, const TFiles& files) {
  for (const auto& [from, to] : {std::pair<std::string, const fs::path&>{"{clip}", files.Clip},
                                 {"{source}", files.Source}, {"{output}", files.Output}}) {
    // The search goes on behind the inserted path, so a path that itself contains the placeholder
    // cannot cause an endless loop. With "{clip}: saved" and the path /t/1/clip.mp4, the match at
    // 0 is replaced and the next search starts at 13.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.string().size()))
      text.replace(at, from.size(), to.string());
  }
  return text;
}

// These are std::string objects so that the table can join them to literals with +. They must stay
// above kCases: globals of one source file are initialized in order, and the table reads them
// while it is built.
const std::string kTitle = testsupport::kMediaTitle;
const std::string kComment = testsupport::kMediaComment;
// The literals are split after \xA9 where the next letter is a hex digit: "\xA9ART" would be read
// as the escape \xA9A. The n of "nam" is no hex digit, so that one needs no split.
const std::string kNam = "\xC2\xA9nam", kArt = "\xC2\xA9" "ART", kCmt = "\xC2\xA9" "cmt";

// An aggregate filled by position. Prepare and Check have defaults, so a row may stop after Err; a
// row with a Check but no Prepare writes {} in between. An empty function is skipped by the loop.
struct TCase {
  std::string Name;
  std::vector<std::string> Arguments;  // "{clip}", "{source}" and "{output}" stand for the case's files
  // In the table 0 stands for success, 1 for a command that ran but lacked an item or could not
  // write, and 2 for a usage error. For 2 the loop also checks that no file changed, so such rows
  // need no Check.
  int ExitCode;
  // An empty string and no value differ: "" demands that stdout is empty, while nullopt skips the
  // comparison.
  std::optional<std::string> Out;  // the whole of stdout, files replaced; none: checked by Check
  std::string Err;                 // a piece of stderr; empty: stderr is empty
  std::function<void(const TFiles&)> Prepare = {};
  // What the files hold afterwards; `before` has mutagen's items of each file before the command.
  std::function<void(const TFiles&, const std::map<fs::path, std::map<std::string, std::string>>& before)> Check = {};
};

// Reads the file anew on each call, so it shows the state at that moment. Values come as text in
// list form: a text item as ["calm"], an integer as [7].
std::map<std::string, std::string> Items(const fs::path& file) { return testsupport::MutagenItems(file); }

// The copies of a case are moments old when the command runs. Ageing them by 400 days makes a kept
// time and a new one impossible to confuse.
void AgeFile(const fs::path& file) { fs::last_write_time(file, kOldTime); }

// The item counts follow from the start state: the clip has two items, title and comment. Setting
// the title again leaves 2, adding a rating gives 3, adding two ids gives 4. Deleting an absent
// item is reported but still exits with 0. The source has 10, and copying a comment into it stays
// at 10 because it already has one.
const TCase kCases[] = {
    // ---- get with several keys ----
    {"get: one line KEY=VALUE for each key, in their order", {"get", "{clip}", "comment", "TITLE"}, 0,
     "comment=" + kComment + "\nTITLE=" + kTitle + "\n", ""},
    {"get: one key prints the value alone", {"get", "{clip}", "title"}, 0, kTitle + "\n", ""},
    {"get: several files before the keys", {"get", "{clip}", "{source}", "title", "artist"}, 1,
     "{clip}: title=" + kTitle + "\n{source}: title=" + kTitle + "\n{source}: artist=Source artist\n", ""},
    {"get: keys, then -- and the files", {"get", "title", "@cmt", "--", "{clip}"}, 0,
     "title=" + kTitle + "\n@cmt=" + kComment + "\n", ""},
    {"get: a missing item prints nothing and exits with 1", {"get", "{clip}", "artist", "title"}, 1,
     "title=" + kTitle + "\n", ""},
    {"get: a mistyped key behind a key is refused", {"get", "{clip}", "title", "titel"}, 2, "",
     "'titel' is not an item (nearest: title)"},
    {"get: a mistyped last key is refused", {"get", "{clip}", "artst"}, 2, "",
     "'artst' is not an item (nearest: artist)"},
    {"get: an unknown id is refused before --", {"get", "xyzw", "--", "{clip}"}, 2, "",
     "id:xyzw sets an item of that very id"},

    // ---- keys set must be known ----
    {"set: a mistyped four-character key is refused with the nearest", {"set", "{clip}", "name=x"}, 2, "",
     "'name' is not an item (nearest: \xC2\xA9nam)"},
    {"set: mood is refused and told how to write its id", {"set", "{clip}", "mood=calm"}, 2, "",
     "; id:mood sets an item of that very id: give a name (title, artist,"},
    {"set: an id in the wrong case is refused", {"set", "{clip}", "AART=x"}, 2, "", "(nearest: aART)"},
    {"set: --delete and --int take the same keys", {"set", "{clip}", "--delete", "titel", "--int", "tmpp=3"}, 2, "",
     "'titel' is not an item (nearest: title)"},
    {"set: id:XXXX writes an item of any id", {"set", "{clip}", "id:mood=calm", "id:@xyz=sign"}, 0,
     "{clip}: saved, 4 items; set mood, \xC2\xA9xyz\n", "",
     {},
     [](const TFiles& files, const auto&) {
       EXPECT_EQ(Items(files.Clip).at("mood"), R"(["calm"])");
       // The @ in id:@xyz stands for the © sign, so the item is found under the two UTF-8 bytes C2
       // A9 followed by xyz.
       EXPECT_EQ(Items(files.Clip).at("\xC2\xA9xyz"), R"(["sign"])");
       EXPECT_EQ(testsupport::RunMp4tag({"get", files.Clip.string(), "id:mood"}).Out, "calm\n");
     }},
    {"set: known ids need no prefix", {"set", "{clip}", "purd=2024-01-01", "--delete", "apID", "--int", "cnID=7"}, 0,
     "{clip}: saved, 4 items; set purd, cnID; no item to delete: apID\n", "",
     {},
     [](const TFiles& files, const auto&) { EXPECT_EQ(Items(files.Clip).at("cnID"), "[7]"); }},

    // ---- ratings ----
    {"rating=explicit stores 1", {"set", "{clip}", "rating=explicit"}, 0, "{clip}: saved, 3 items; set rating\n", "",
     {},
     [](const TFiles& files, const auto&) {
       // No quotes inside the brackets: the name was turned into an integer and not stored as the
       // text "explicit".
       EXPECT_EQ(Items(files.Clip).at("rtng"), "[1]");
       const TProgramResult show = testsupport::RunMp4tag({"show", files.Clip.string()});
       EXPECT_NE(show.Out.find("  rtng  rating   integer (21)  1 (explicit)\n"), std::string::npos) << show.Out;
       // `get` prints the stored number, whereas `show` adds the name to it.
       EXPECT_EQ(testsupport::RunMp4tag({"get", files.Clip.string(), "rating"}).Out, "1\n");
     }},
    {"rating=Clean stores 2", {"set", "{clip}", "rating=Clean"}, 0, "{clip}: saved, 3 items; set rating\n", "", {},
     [](const TFiles& files, const auto&) { EXPECT_EQ(Items(files.Clip).at("rtng"), "[2]"); }},
    {"rating=none stores 0", {"set", "{clip}", "rating=none"}, 0, "{clip}: saved, 3 items; set rating\n", "", {},
     [](const TFiles& files, const auto&) { EXPECT_EQ(Items(files.Clip).at("rtng"), "[0]"); }},
    {"rating=4, the older explicit, is shown by its name", {"set", "{clip}", "rating=4"}, 0,
     "{clip}: saved, 3 items; set rating\n", "", {},
     [](const TFiles& files, const auto&) {
       // The 4 is kept as given and not turned into 1, although `show` gives both the name
       // explicit.
       EXPECT_EQ(Items(files.Clip).at("rtng"), "[4]");
       const TProgramResult show = testsupport::RunMp4tag({"show", files.Clip.string()});
       EXPECT_NE(show.Out.find("4 (explicit)\n"), std::string::npos) << show.Out;
     }},
    {"a rating that is no name and no number is refused", {"set", "{clip}", "rating=adult"}, 2, "",
     "'adult' is not a rating: none (0), explicit (1), clean (2), or a number"},

    // ---- copy ----
    {"copy: every item of the source into the target, the target's others kept", {"copy", "{source}", "{clip}"}, 0,
     std::nullopt, "", {},
     [](const TFiles& files, const auto& before) {
       // The expected result starts from the target's items and lets the source's overwrite them,
       // so on a key both files have, the source wins.
       std::map<std::string, std::string> expected = before.at(files.Clip);
       for (const auto& [key, value] : before.at(files.Source)) expected[key] = value;
       EXPECT_EQ(Items(files.Clip), expected);
       EXPECT_EQ(Items(files.Source), before.at(files.Source));
       // The media plays as it did; the cover art copied shows in ffmpeg as streams of its own behind it.
       EXPECT_TRUE(testsupport::StreamHash(files.Clip)
                       .starts_with(testsupport::StreamHash(testsupport::MediaFile(TMediaFileKind::FastStart))));
     }},
    {"copy: the named items only",
     {"copy", "{source}", "{clip}", "artist", "cover", "----:com.apple.iTunes:Vantrelle Mood"}, 0, std::nullopt, "", {},
     [](const TFiles& files, const auto& before) {
       std::map<std::string, std::string> expected = before.at(files.Clip);
       // The command names items by its own keys, mutagen by the stored ids: artist is looked up
       // as kArt and cover as covr, while the free-form name is the same in both. The lookup with
       // at() throws if the source lacks one, so the case cannot pass on missing items.
       for (const std::string key : {kArt, std::string("covr"), std::string("----:com.apple.iTunes:Vantrelle Mood")})
         expected[key] = before.at(files.Source).at(key);
       EXPECT_EQ(Items(files.Clip), expected);
     }},
    {"copy: an item the source lacks is named, the rest copied", {"copy", "{clip}", "{source}", "comment", "lyrics"}, 1,
     "{source}: saved, 10 items; set \xC2\xA9" "cmt\n", "{clip}: no lyrics item to copy\n"},
    {"copy: nothing to copy leaves the target as it was", {"copy", "{clip}", "{source}", "lyrics"}, 1, "",
     "{source}: left as it was\n", {},
     [](const TFiles& files, const auto& before) { EXPECT_EQ(Items(files.Source), before.at(files.Source)); }},
    {"copy: a mistyped key is refused", {"copy", "{source}", "{clip}", "titel"}, 2, "",
     "mp4tag copy: 'titel' is not an item (nearest: title)"},
    {"copy: a target that does not exist is not made", {"copy", "{source}", "{output}"}, 1, "",
     "mp4tag: {output}: cannot be opened", {},
     [](const TFiles& files, const auto&) { EXPECT_FALSE(fs::exists(files.Output)); }},

    // ---- -P/--keep-time ----
    {"set -P keeps the modification time", {"set", "-P", "{clip}", "title=Kept time"}, 0,
     "{clip}: saved, 2 items; set title\n", "", [](const TFiles& files) { AgeFile(files.Clip); },
     [](const TFiles& files, const auto&) {
       // The times are compared exactly, so a save that restored just the whole seconds could be
       // noticed.
       EXPECT_EQ(fs::last_write_time(files.Clip), kOldTime);
       // Proves that the file was really written; a command that did nothing would keep the time
       // as well.
       EXPECT_EQ(Items(files.Clip).at(kNam), R"(["Kept time"])");
     }},
    {"set without -P gives the file a new modification time", {"set", "{clip}", "title=New time"}, 0,
     "{clip}: saved, 2 items; set title\n", "", [](const TFiles& files) { AgeFile(files.Clip); },
     [](const TFiles& files, const auto&) { EXPECT_NE(fs::last_write_time(files.Clip), kOldTime); }},
    {"copy --keep-time keeps the target's time", {"copy", "--keep-time", "{source}", "{clip}", "artist"}, 0,
     "{clip}: saved, 3 items; set \xC2\xA9" "ART\n", "", [](const TFiles& files) { AgeFile(files.Clip); },
     [](const TFiles& files, const auto&) { EXPECT_EQ(fs::last_write_time(files.Clip), kOldTime); }},

    // ---- -o/--output ----
    {"set -o writes a new file and leaves the source as it was", {"set", "{clip}", "title=Copy", "-o", "{output}"}, 0,
     "{output}: saved as a copy of {clip}, 2 items; set title\n", "", {},
     [](const TFiles& files, const auto& before) {
       EXPECT_EQ(Items(files.Clip), before.at(files.Clip));
       // The copy must hold everything the clip held, with the title replaced rather than added,
       // hence the "2 items" in the message.
       std::map<std::string, std::string> expected = before.at(files.Clip);
       expected[kNam] = R"(["Copy"])";
       EXPECT_EQ(Items(files.Output), expected);
       EXPECT_EQ(testsupport::StreamHash(files.Output), testsupport::StreamHash(files.Clip));
       EXPECT_EQ(testsupport::DecodeErrors(files.Output), "");
     }},
    {"set -o -P gives the new file the source's time", {"set", "-P", "{clip}", "title=Copy", "--output", "{output}"},
     0, "{output}: saved as a copy of {clip}, 2 items; set title\n", "",
     [](const TFiles& files) { AgeFile(files.Clip); },
     [](const TFiles& files, const auto&) {
       EXPECT_EQ(fs::last_write_time(files.Output), kOldTime);
       // The source's own time must survive too: making the copy may not touch the file it reads.
       EXPECT_EQ(fs::last_write_time(files.Clip), kOldTime);
     }},
    {"set -o never replaces a file", {"set", "{clip}", "title=Copy", "-o", "{source}"}, 1, "",
     "mp4tag: {clip}: the output file {source} exists; it was left as it was, and no copy was made\n", {},
     [](const TFiles& files, const auto& before) { EXPECT_EQ(Items(files.Source), before.at(files.Source)); }},
    {"set -o takes one file", {"set", "{clip}", "{source}", "title=Copy", "-o", "{output}"}, 2, "",
     "--output writes one copy: give one FILE, not 2"},
    {"set -o with --remove-all alone would make a copy without items",
     {"set", "{clip}", "--remove-all", "-o", "{output}"}, 2, "", "--output makes a copy with items"},
};

TEST(Mp4tagEveryday, CommandsDoWhatTheirUsersExpect) {
  testsupport::TScratchDir scratch;
  const fs::path clip = scratch / "clip.mp4", source = scratch / "source.mp4";
  // The case that copies every item compares stream hashes with this same media file, so the clip
  // has to be made from FastStart.
  testsupport::CopyMediaFile(TMediaFileKind::FastStart, clip);
  testsupport::CopyMediaFile(TMediaFileKind::MoovAtEnd, source);
  testsupport::MutagenAddRichItems(source);
  // Supplies the "Source artist" that the `get` case over two files expects. The clip has no
  // artist, which is why that case still exits with 1.
  testsupport::MutagenSet(source, R"({"©ART": ["Source artist"]})");

  int number = 0;
  for (const TCase& c : kCases) {
    SCOPED_TRACE(c.Name);
    // Each case gets a folder of its own, counted from 1, so a change or an output file left by
    // one case cannot reach the next.
    const fs::path folder = scratch / std::to_string(++number);
    fs::create_directory(folder);
    // Output is just a path here; the loop copies nothing to it, so the -o cases find the name
    // free.
    const TFiles files{folder / "clip.mp4", folder / "source.mp4", folder / "output.mp4"};
    fs::copy_file(clip, files.Clip);
    fs::copy_file(source, files.Source);
    // Runs before the state is recorded, so whatever it changes counts as the starting point and
    // not as the command's work.
    if (c.Prepare) c.Prepare(files);
    std::map<fs::path, std::map<std::string, std::string>> before;
    // The raw bytes are kept beside mutagen's items because they also reveal a rewrite that leaves
    // the items equal.
    std::map<fs::path, std::vector<std::uint8_t>> bytes;
    for (const fs::path& file : {files.Clip, files.Source}) {
      before[file] = Items(file);
      bytes[file] = testsupport::ReadFileBytes(file);
    }

    std::vector<std::string> arguments;
    // The placeholders are filled in here because the table is built before the scratch folders
    // exist. In the first case "{clip}" becomes the path of 1/clip.mp4.
    for (const std::string& argument : c.Arguments) arguments.push_back(Replaced(argument, files));
    const TProgramResult result = testsupport::RunMp4tag(arguments);
    EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Err;
    if (c.Out) EXPECT_EQ(result.Out, Replaced(*c.Out, files));
    // Empty needs its own branch: searching for an empty string succeeds in any text, so
    // unexpected error output would go unnoticed.
    if (c.Err.empty())
      EXPECT_EQ(result.Err, "");
    else
      EXPECT_NE(result.Err.find(Replaced(c.Err, files)), std::string::npos) << result.Err;
    if (c.ExitCode == 2) {
      // A usage error changes nothing and makes nothing.
      for (const auto& [file, old] : bytes) EXPECT_EQ(testsupport::ReadFileBytes(file), old) << file;
      EXPECT_FALSE(fs::exists(files.Output));
    }
    // Comes last and also runs after a failed expectation above, since EXPECT_ macros do not end
    // the test. It gets the items from before the command and reads the present ones itself.
    if (c.Check) c.Check(files, before);
  }
}

}  // namespace
