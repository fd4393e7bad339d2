// The mp4tag command's typed values, cover art, free-form items, get, extract, several files and JSON, each
// read back by mutagen, ffprobe or jq; the media stays as it was.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "mp4tag/mp4tag.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

using testsupport::TImageFormat;
using testsupport::TMediaFileKind;
using testsupport::TProgramResult;

namespace {

// Runs the command as a separate program on copies in a scratch directory, then opens the result
// with other tools, so an error shared by its reader and writer cannot hide itself. Most tests
// start from RichFile, whose items outnumber those of a plain copy. MutagenItems gives a map from
// item key to JSON text; several tests take it before a change, edit the entries that should
// differ and compare the whole map, which also catches a change nobody asked for. Exit status 1
// means that a file failed or lacked the item, 2 that the arguments were refused. The mp4tag
// library is called directly where mutagen cannot show or make a state: byte widths, a repeated
// id, the order of items.
const std::string kTitle = testsupport::kMediaTitle;
// The written form of a free-form key, ----:MEAN:NAME, which get takes as an argument and show
// --json uses as a key.
const std::string kMoodKey = std::string("----:") + testsupport::kFreeFormMean + ":" + testsupport::kFreeFormName;

// A copy of the tagged moov-at-end file with mutagen's rich items: cover art, free-form, trkn, tmpo, ...
std::filesystem::path RichFile(const testsupport::TScratchDir& scratch, const std::string& name = "rich.mp4") {
  const auto file = scratch / name;
  testsupport::CopyMediaFile(TMediaFileKind::MoovAtEnd, file);
  // Adds to the copy made above, so the shared sample file stays as it is for the other tests.
  testsupport::MutagenAddRichItems(file);
  return file;
}

// mutagen's view of a cover image: {"bytes":N,"format":"jpeg","sha256":HEX}.
std::string MutagenCover(TImageFormat format) {
  const auto& image = testsupport::ImageFile(format);
  // sha256sum prints 64 hex digits and then the file name; substr keeps the digits.
  const std::string sha = testsupport::RunProgramOrThrow({"sha256sum", image.string()}).substr(0, 64);
  // Callers compare this as text, so the order of the keys and the absence of spaces have to match
  // mutagen's output exactly.
  return "{\"bytes\":" + std::to_string(std::filesystem::file_size(image)) + ",\"format\":\"" +
         (format == TImageFormat::Jpeg ? "jpeg" : "png") + "\",\"sha256\":\"" + sha + "\"}";
}

std::string Jq(const std::string& filter, const std::string& json) {
  // With -c a result takes one line, and without -r a string keeps its quotes; jq ends the line,
  // so callers add "\n" to what they expect.
  return testsupport::RunProgramOrThrow({"jq", "-c", filter}, json);
}

TEST(Mp4tagGet, PrintsOneValueAsMutagenReadsIt) {
  testsupport::TScratchDir scratch;
  const auto file = RichFile(scratch);
  const auto plain = scratch / "plain.mp4";
  testsupport::CopyMediaFile(TMediaFileKind::FastStart, plain);
  const std::map<std::string, std::string> mutagen = testsupport::MutagenItems(file);
  // These three check the starting file itself: if the fixture changed, the test stops here
  // instead of blaming get.
  ASSERT_EQ(mutagen.at("\xC2\xA9nam"), "[\"" + kTitle + "\"]");
  ASSERT_EQ(mutagen.at("trkn"), "[[3,12]]");
  ASSERT_EQ(mutagen.at("tmpo"), "[120]");

  // One run of the command with the exit status and the exact output it must give; standard error
  // is empty in all of them.
  const struct {
    std::vector<std::string> Arguments;
    int ExitCode;
    std::string Out;
  } cases[] = {
      {{"get", file.string(), "@nam"}, 0, kTitle + "\n"},
      {{"get", file.string(), "(c)nam"}, 0, kTitle + "\n"},
      {{"get", file.string(), "trkn"}, 0, "3/12\n"},
      {{"get", file.string(), "disk"}, 0, "1/2\n"},
      {{"get", file.string(), "tmpo"}, 0, "120\n"},
      {{"get", file.string(), "sfID"}, 0, "143441\n"},
      {{"get", file.string(), kMoodKey}, 0, std::string(testsupport::kFreeFormText) + "\n"},
      {{"get", file.string(), "covr"},
       0,
       "image/jpeg, " + std::to_string(std::filesystem::file_size(testsupport::ImageFile(TImageFormat::Jpeg))) +
           " bytes\nimage/png, " +
           std::to_string(std::filesystem::file_size(testsupport::ImageFile(TImageFormat::Png))) + " bytes\n"},
      // Missing: nothing printed, exit 1.
      {{"get", file.string(), "@lyr"}, 1, ""},
      {{"get", file.string(), "----:com.apple.iTunes:Other"}, 1, ""},
      // Several files: each line names its file; one file without the item makes the exit status 1.
      {{"get", file.string(), plain.string(), "@nam"},
       0,
       file.string() + ": " + kTitle + "\n" + plain.string() + ": " + kTitle + "\n"},
      {{"get", file.string(), plain.string(), "tmpo"}, 1, file.string() + ": 120\n"},
  };
  for (const auto& c : cases) {
    // The last argument is the key, which names the failing case. @nam and tmpo each stand in two
    // cases, told apart by the expected output.
    SCOPED_TRACE(c.Arguments.back());
    const TProgramResult result = testsupport::RunMp4tag(c.Arguments);
    EXPECT_EQ(result.ExitCode, c.ExitCode) << result.Err;
    EXPECT_EQ(result.Out, c.Out);
    // A missing item is no error message: the exit status alone tells it, so a script can test for
    // an item quietly.
    EXPECT_EQ(result.Err, "");
  }
  // Usage errors: one line, exit 2.
  for (const std::vector<std::string>& arguments :
       std::vector<std::vector<std::string>>{{"get", file.string()}, {"get", file.string(), "@name"}, {"get"}}) {
    // The three calls lack a key, give one that is a character too long (@nam is an id, @name is
    // not), and lack everything.
    const TProgramResult result = testsupport::RunMp4tag(arguments);
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_TRUE(result.Err.ends_with("(see mp4tag get --help)\n")) << result.Err;
  }
}

TEST(Mp4tagSetTyped, IntegersAndFlagsTakeTheWidthTheItemHasOrTheUsualOne) {
  testsupport::TScratchDir scratch;
  const auto file = RichFile(scratch);
  const std::string hash = testsupport::StreamHash(file);
  // Taken before the change, so items the command is not told about must come back unaltered.
  std::map<std::string, std::string> expected = testsupport::MutagenItems(file);

  const TProgramResult result =
      testsupport::RunMp4tag({"set", file.string(), "--int", "tmpo=130", "--bool", "cpil=1", "--bool", "pgap=0",
                              "--int", "plID=-5", "--int", "id:xInt=70000"});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Out, file.string() + ": saved, 13 items; set tmpo, cpil, pgap, plID, xInt\n");
  // Only tmpo was there before. The rich file holds 9 items, and cpil, pgap, plID and xInt are
  // new, which makes the 13 reported above.
  expected["tmpo"] = "[130]";
  expected["cpil"] = "[true]";
  expected["pgap"] = "[false]";
  expected["plID"] = "[-5]";
  // mutagen passes over xInt, an id it does not know; the widths below show it.
  EXPECT_EQ(testsupport::MutagenItems(file), expected);
  // The hash covers the streams and not the item list, so it must survive the list growing by four
  // items.
  EXPECT_EQ(testsupport::StreamHash(file), hash);

  // The widths: tmpo kept the 2 bytes mutagen gave it; the flags 1 byte; plID 8; an unknown id 4.
  {
    mp4tag::TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(file), 0);
    std::map<std::string, std::pair<std::uint32_t, std::size_t>> widths;
    for (const char* id : {"tmpo", "cpil", "pgap", "plID", "xInt"}) {
      const mp4tag::TMP4Atom* atom = tag.FindAtom(mp4tag::StrToAtomName(mp4tag::FromUtf8(id)));
      // Stops the test here, since the next line reads through the pointer.
      ASSERT_NE(atom, nullptr) << id;
      // The data type and the length in bytes of the item's first value.
      widths[id] = {atom->Datas.front()->DataType, atom->Datas.front()->Data.size()};
    }
    // The type is the same for all five, so only the width tells them apart. It does not follow
    // the value: -5 would fit one byte, yet plID takes 8.
    const std::map<std::string, std::pair<std::uint32_t, std::size_t>> expectedWidths = {
        {"tmpo", {21, 2}}, {"cpil", {21, 1}}, {"pgap", {21, 1}}, {"plID", {21, 8}}, {"xInt", {21, 4}}};
    EXPECT_EQ(widths, expectedWidths);
  }

  // A number wider than the item: nothing is saved, and the message says why.
  const auto before = testsupport::ReadFileBytes(file);
  // Two bytes hold at most 65535, even unsigned. The width comes from the item in the file, so
  // this shows only after loading: exit 1, not the 2 of a bad argument.
  const TProgramResult tooWide = testsupport::RunMp4tag({"set", file.string(), "--int", "tmpo=70000"});
  EXPECT_EQ(tooWide.ExitCode, 1);
  EXPECT_EQ(tooWide.Err, "mp4tag: " + file.string() + ": 70000 does not fit the 2 bytes of tmpo\n");
  EXPECT_EQ(testsupport::ReadFileBytes(file), before);
  for (const std::vector<std::string>& arguments : std::vector<std::vector<std::string>>{
           {"--int", "tmpo=12x"}, {"--bool", "cpil=2"}, {"--int", "trkn=3"}, {"--int", "tmpo"}}) {
    // The cases hold only what differs: a number with a letter after it, a flag that is neither 0
    // nor 1, an item that is no plain integer, and an argument without '='.
    std::vector<std::string> full{"set", file.string()};
    full.insert(full.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(testsupport::RunMp4tag(full).ExitCode, 2) << arguments[1];
  }
  // Read once after the loop, this covers the four refusals together.
  EXPECT_EQ(testsupport::ReadFileBytes(file), before);
}

TEST(Mp4tagSetTyped, CoverArtIsSetFromImagesAndRemoved) {
  testsupport::TScratchDir scratch;
  const auto file = scratch / "clip.mp4";
  testsupport::CopyMediaFile(TMediaFileKind::FastStart, file);
  // Taken while the file has no cover art, as ffmpeg would count each image as a stream.
  const std::string hash = testsupport::StreamHash(file);
  const std::string jpeg = testsupport::ImageFile(TImageFormat::Jpeg).string();
  const std::string png = testsupport::ImageFile(TImageFormat::Png).string();

  // A repeated --cover collects images in the order given, and both go into the one covr item: 2
  // items become 3, not 4.
  const TProgramResult set = testsupport::RunMp4tag({"set", file.string(), "--cover", jpeg, "--cover", png});
  ASSERT_EQ(set.ExitCode, 0) << set.Err;
  EXPECT_EQ(set.Out, file.string() + ": saved, 3 items; set cover art\n");
  EXPECT_EQ(testsupport::MutagenItems(file).at("covr"),
            "[" + MutagenCover(TImageFormat::Jpeg) + "," + MutagenCover(TImageFormat::Png) + "]");
  // ffmpeg shows cover art as attached-picture streams; the media streams decode as before.
  EXPECT_EQ(testsupport::DecodeErrors(file), "");

  // One image replaces both; an empty name removes the cover art.
  ASSERT_EQ(testsupport::RunMp4tag({"set", file.string(), "--cover", png}).ExitCode, 0);
  // A later set replaces the whole list of images; it does not append to it.
  EXPECT_EQ(testsupport::MutagenItems(file).at("covr"), "[" + MutagenCover(TImageFormat::Png) + "]");
  const TProgramResult removed = testsupport::RunMp4tag({"set", file.string(), "--cover", ""});
  ASSERT_EQ(removed.ExitCode, 0) << removed.Err;
  EXPECT_EQ(removed.Out, file.string() + ": saved, 2 items; deleted cover art\n");
  EXPECT_EQ(testsupport::MutagenItems(file).count("covr"), 0u);
  // Compared only now that the images are gone; with cover art the streams would differ from those
  // hashed at the start.
  EXPECT_EQ(testsupport::StreamHash(file), hash);

  // A file that is no JPEG or PNG image is refused before any file is touched.
  const auto notAnImage = scratch / "cover.jpg";
  // The name ends in .jpg but the content is plain text, so the refusal has to come from the bytes
  // and not from the extension.
  testsupport::WriteFileBytes(notAnImage, {'h', 'e', 'l', 'l', 'o'});
  const auto before = testsupport::ReadFileBytes(file);
  const TProgramResult refused = testsupport::RunMp4tag({"set", file.string(), "--cover", notAnImage.string()});
  EXPECT_EQ(refused.ExitCode, 2);
  EXPECT_NE(refused.Err.find("is neither a JPEG nor a PNG image"), std::string::npos) << refused.Err;
  EXPECT_EQ(testsupport::ReadFileBytes(file), before);
}

TEST(Mp4tagExtract, WritesEachCoverImageWithItsExtension) {
  testsupport::TScratchDir scratch;
  const auto file = RichFile(scratch);
  const auto out = scratch / "covers";
  // The target directory is made here; the test says nothing of what extract does when it is
  // absent.
  std::filesystem::create_directory(out);
  const TProgramResult result = testsupport::RunMp4tag({"extract", "--cover", file.string(), out.string()});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  // The name is made of the media file's stem, "-cover-", a number counted from 1 and an extension
  // for the kind of image: rich.mp4 gives rich-cover-1.jpg and rich-cover-2.png.
  const auto jpeg = out / "rich-cover-1.jpg";
  const auto png = out / "rich-cover-2.png";
  EXPECT_EQ(result.Out, jpeg.string() + "\n" + png.string() + "\n");
  // The images come out byte for byte as they went in, not encoded again.
  EXPECT_EQ(testsupport::ReadFileBytes(jpeg), testsupport::ReadFileBytes(testsupport::ImageFile(TImageFormat::Jpeg)));
  EXPECT_EQ(testsupport::ReadFileBytes(png), testsupport::ReadFileBytes(testsupport::ImageFile(TImageFormat::Png)));
  EXPECT_EQ(testsupport::RunProgramOrThrow(
                {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", png.string()}),
            "png\n");

  // Existing images are never replaced; a file without cover art says so. Both exit 1.
  const TProgramResult again = testsupport::RunMp4tag({"extract", "--cover", file.string(), out.string()});
  EXPECT_EQ(again.ExitCode, 1);
  EXPECT_EQ(again.Err, "mp4tag: " + jpeg.string() + ": it exists already; not replaced\nmp4tag: " + png.string() +
                           ": it exists already; not replaced\n");
  const auto plain = scratch / "plain.mp4";
  testsupport::CopyMediaFile(TMediaFileKind::FastStart, plain);
  const TProgramResult none = testsupport::RunMp4tag({"extract", "--cover", plain.string()});
  EXPECT_EQ(none.ExitCode, 1);
  EXPECT_EQ(none.Err, "mp4tag: " + plain.string() + ": no cover art\n");
  // Without DIR the image goes beside the file, and one image has no number.
  ASSERT_EQ(
      testsupport::RunMp4tag({"set", plain.string(), "--cover", testsupport::ImageFile(TImageFormat::Png).string()})
          .ExitCode,
      0);
  const TProgramResult beside = testsupport::RunMp4tag({"extract", "--cover", plain.string()});
  // The stem is plain and there is a single image, hence plain-cover.png with no number.
  EXPECT_EQ(beside.Out, (scratch / "plain-cover.png").string() + "\n");
  // The four entries are rich.mp4, covers, plain.mp4 and plain-cover.png; the images inside covers
  // are not counted, as the iterator does not descend. The {} is the end iterator.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.Path()), {}), 4);
}

TEST(Mp4tagSetTyped, FreeFormItemsAreSetAndDeletedOneByOne) {
  testsupport::TScratchDir scratch;
  const auto file = RichFile(scratch);
  std::map<std::string, std::string> expected = testsupport::MutagenItems(file);
  const TProgramResult set = testsupport::RunMp4tag(
      {"set", file.string(), "----:com.apple.iTunes:MOOD=happy", "----:org.example:RATING=5 stars"});
  ASSERT_EQ(set.ExitCode, 0) << set.Err;
  expected["----:com.apple.iTunes:MOOD"] = R"([{"dataformat":1,"value":"happy"}])";
  expected["----:org.example:RATING"] = R"([{"dataformat":1,"value":"5 stars"}])";
  // The whole map is compared, so the free-form item that was there from the start must have
  // survived too.
  EXPECT_EQ(testsupport::MutagenItems(file), expected);

  // Setting one again changes it in place; deleting one leaves the other free-form items.
  ASSERT_EQ(testsupport::RunMp4tag({"set", file.string(), "----:com.apple.iTunes:MOOD=sad"}).ExitCode, 0);
  const TProgramResult deleted = testsupport::RunMp4tag({"set", file.string(), "--delete", "----:org.example:RATING"});
  ASSERT_EQ(deleted.ExitCode, 0) << deleted.Err;
  // 9 items and 2 new ones make 11; setting MOOD again adds none, and the deletion leaves 10.
  EXPECT_EQ(deleted.Out, file.string() + ": saved, 10 items; deleted ----:org.example:RATING\n");
  expected["----:com.apple.iTunes:MOOD"] = R"([{"dataformat":1,"value":"sad"}])";
  expected.erase("----:org.example:RATING");
  EXPECT_EQ(testsupport::MutagenItems(file), expected);
  // A free-form key needs both a mean and a name: this one has neither, the next lacks the name.
  EXPECT_EQ(testsupport::RunMp4tag({"set", file.string(), "----=x"}).ExitCode, 2);
  EXPECT_EQ(testsupport::RunMp4tag({"set", file.string(), "----:only-mean=x"}).ExitCode, 2);
}

TEST(Mp4tagSetTyped, RemoveAllEmptiesTheListAndKeepsTheMedia) {
  testsupport::TScratchDir scratch;
  const auto file = RichFile(scratch);
  // ffmpeg shows cover art as streams, which go with the items: the media streams are those of the file without.
  const std::string hash = testsupport::StreamHash(testsupport::MediaFile(TMediaFileKind::MoovAtEnd));
  const TProgramResult result = testsupport::RunMp4tag({"set", file.string(), "--remove-all"});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Out, file.string() + ": saved, 0 items; removed every item first\n");
  EXPECT_TRUE(testsupport::MutagenItems(file).empty());
  EXPECT_EQ(testsupport::StreamHash(file), hash);
  EXPECT_EQ(testsupport::DecodeErrors(file), "");

  // With other changes, they make the whole new list.
  ASSERT_EQ(
      testsupport::RunMp4tag({"set", RichFile(scratch, "two.mp4").string(), "--remove-all", "@nam=Only"}).ExitCode, 0);
  // Comparing the whole map shows that the title is alone and that nothing of the old list came
  // back.
  EXPECT_EQ(testsupport::MutagenItems(scratch / "two.mp4"),
            (std::map<std::string, std::string>{{"\xC2\xA9nam", "[\"Only\"]"}}));
}

TEST(Mp4tagSetTyped, SeveralFilesGetTheSameChangesAndEachIsReported) {
  testsupport::TScratchDir scratch;
  const auto first = scratch / "first.mp4";
  const auto second = scratch / "second.m4a";
  // Stands between two good files on the command line, so the test shows that a failure does not
  // keep later files from being saved.
  const auto notMp4 = scratch / "notes.txt";
  testsupport::CopyMediaFile(TMediaFileKind::MoovAtEnd, first);
  testsupport::CopyMediaFile(TMediaFileKind::AudioOnly, second);
  testsupport::WriteFileBytes(notMp4, {'n', 'o', 't', 'e', 's'});
  const TProgramResult result =
      testsupport::RunMp4tag({"set", first.string(), notMp4.string(), second.string(), "@nam=Batch", "--track", "2/5"});
  // One failed file is enough for exit 1, though the other two were saved.
  EXPECT_EQ(result.ExitCode, 1);
  // Each file had 2 items: the title is replaced and the track added, which makes 3. An item set
  // through an option is reported by the option's name, track, not by its id.
  EXPECT_EQ(result.Out, first.string() + ": saved, 3 items; set \xC2\xA9nam, track\n" + second.string() +
                            ": saved, 3 items; set \xC2\xA9nam, track\n");
  EXPECT_EQ(result.Err, "mp4tag: " + notMp4.string() +
                            ": The file is not an MP4, MOV or M4A file (it holds no moov box).\n");
  for (const auto& file : {first, second}) {
    const auto items = testsupport::MutagenItems(file);
    EXPECT_EQ(items.at("\xC2\xA9nam"), "[\"Batch\"]") << file;
    EXPECT_EQ(items.at("trkn"), "[[2,5]]") << file;
  }
  // The same kind of call without a bad file exits 0, so the 1 above came from notes.txt.
  EXPECT_EQ(testsupport::RunMp4tag({"set", first.string(), second.string(), "@nam=Again"}).ExitCode, 0);
}

TEST(Mp4tagShowJson, ItemsAreKeyedByIdForJq) {
  testsupport::TScratchDir scratch;
  const auto file = RichFile(scratch);
  // Two comment items: a repeated id gathers its values in an array.
  {
    mp4tag::TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(file), 0);
    // Made through the library because set changes an existing item, while AddAtom puts a second
    // one with the same id beside it.
    ASSERT_TRUE(tag.AddAtom(u"\u00A9cmt")->SetAsText(u"second"));
    ASSERT_EQ(tag.SaveToFile(file), 0);
  }
  const TProgramResult result = testsupport::RunMp4tag({"show", "--json", file.string()});
  ASSERT_EQ(result.ExitCode, 0) << result.Err;
  const auto jpegSize = std::to_string(std::filesystem::file_size(testsupport::ImageFile(TImageFormat::Jpeg)));
  const auto pngSize = std::to_string(std::filesystem::file_size(testsupport::ImageFile(TImageFormat::Png)));
  // A jq filter and the compact JSON it must give, without the line end.
  const struct {
    std::string Filter, Expected;
  } cases[] = {
      {R"(.[0].items["©nam"])", "\"" + kTitle + "\""},
      {R"(.[0].items["©cmt"])", std::string("[\"") + testsupport::kMediaComment + "\",\"second\"]"},
      {R"(.[0].items.trkn)", R"({"number":3,"total":12})"},
      {R"(.[0].items.disk)", R"({"number":1,"total":2})"},
      {R"(.[0].items.tmpo)", "120"},
      {R"(.[0].items.stik)", "9"},
      {R"(.[0].items["----:com.apple.iTunes:Vantrelle Mood"])", "\"calm\""},
      {R"(.[0].items.covr)",
       R"([{"type":13,"kind":"jpeg","size":)" + jpegSize + R"(},{"type":14,"kind":"png","size":)" + pngSize + "}]"},
      {R"(.[0] | [.file, .result, .status])", "[\"" + file.string() + "\",0,\"10 items\"]"},
  };
  // The status in the last case counts items and not keys: 9 and the second comment make 10,
  // though both comments share a key.
  for (const auto& c : cases) EXPECT_EQ(Jq(c.Filter, result.Out), c.Expected + "\n") << c.Filter;
  // The keys stand in the order of the items' first appearance in the file.
  {
    mp4tag::TMP4Tag tag;
    ASSERT_EQ(tag.LoadFromFile(file), 0);
    // Builds the expected keys as jq -c prints them: in quotes, parted by commas, without spaces.
    std::string keys;
    for (const auto& atom : tag.Atoms) {
      std::string key = mp4tag::ToUtf8(mp4tag::AtomNameToStr(atom->ID));
      // The id of a free-form item is only ----, while its JSON key carries mean and name as well.
      // One fixed key will do because the file holds a single free-form item.
      if (key == "----") key = kMoodKey;
      // The search includes the quotes, so one key cannot match inside another. The second comment
      // finds its key already there and adds nothing.
      if (keys.find("\"" + key + "\"") == std::string::npos) keys += (keys.empty() ? "" : ",") + ("\"" + key + "\"");
    }
    // keys_unsorted keeps the order of the document; jq's keys would sort them and hide a wrong
    // order.
    EXPECT_EQ(Jq(R"(.[0].items | keys_unsorted)", result.Out), "[" + keys + "]\n");
  }

  // --binary adds the bytes themselves, in base64.
  const TProgramResult binary = testsupport::RunMp4tag({"show", "--json", "--binary", file.string()});
  // The PNG is the second image, hence index 1. With -j jq prints the bare string, without quotes
  // or a line end, ready for base64 -d.
  const std::string base64 = testsupport::RunProgramOrThrow({"jq", "-j", ".[0].items.covr[1].base64"}, binary.Out);
  const auto decoded = testsupport::RunProgramOrThrow({"base64", "-d"}, base64);
  // The decoded output is compared as bytes, since an image may hold zeros and bytes that are no
  // text.
  EXPECT_EQ(std::vector<std::uint8_t>(decoded.begin(), decoded.end()),
            testsupport::ReadFileBytes(testsupport::ImageFile(TImageFormat::Png)));
}

}  // namespace
