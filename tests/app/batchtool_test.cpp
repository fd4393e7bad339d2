// vantrelle-batch end to end: a real source, a scratch working directory, the copies read back by mutagen.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "mp4tag/mp4tag.h"
#include "tests/app/fixtures.h"
#include "tests/support/boxbuilder.h"
#include "tests/support/media.h"
#include "tests/support/paths.h"

namespace {

using testsupport::TScratchDir;

// Runs the program with `workingDir` as its working directory.
testsupport::TProgramResult RunBatchTool(const std::filesystem::path& workingDir, std::vector<std::string> arguments) {
  // env changes the directory for the child alone and then becomes the program, so the test
  // process stays where it is and the exit code is the program's own. The four words go in front
  // of the program's arguments.
  arguments.insert(arguments.begin(), {"env", "-C", workingDir.string(), VANTRELLE_BATCH_PROGRAM});
  return testsupport::RunProgram(arguments);
}


// Each test gets its own scratch folder with clips inside as the working directory. Copies are
// named after clips and land beside it, so they are looked for in scratch_ and not in workingDir_.
class BatchTool : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directory(workingDir_); }
  std::vector<std::filesystem::path> Copies() const { return apptest::FilesStartingWith(scratch_.Path(), "clips-"); }

  TScratchDir scratch_;
  const std::filesystem::path workingDir_ = scratch_ / "clips";
};

TEST_F(BatchTool, MakesStampedCopiesBesideTheWorkingDirectoryAndPrintsThem) {
  const auto source = scratch_ / "source.mp4";
  apptest::MakeSourceVideo(source);
  // Mixes both ways of giving a value, with an equals sign and as the next argument.
  const auto run = RunBatchTool(workingDir_, {"--count=2", "--title", "Tool title", "--ext=.m4v", source.string()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(run.Err, "");

  const auto copies = Copies();
  ASSERT_EQ(copies.size(), 2u);
  // A multiset keeps repeats, so a copy printed twice or left out makes the comparison fail. The
  // order of the lines is left open.
  std::multiset<std::string> expectedLines;
  std::set<std::string> randomValues;
  for (const auto& copy : copies) {
    expectedLines.insert(copy.string());
    apptest::ExpectStampedCopy(copy, source, "clips", ".m4v", "Tool title", randomValues);
  }
  const auto lines = testsupport::SplitLines(run.Out);
  EXPECT_EQ(std::multiset<std::string>(lines.begin(), lines.end()), expectedLines);
  // Two copies with two random values each make four; a value shared between copies would leave
  // fewer in the set.
  EXPECT_EQ(randomValues.size(), 4u);
}

TEST_F(BatchTool, FailsWithAMessageAndMakesNothing) {
  const std::string missing = (scratch_ / "missing.mp4").string();
  const std::string notes = (scratch_ / "notes.txt").string();
  std::ofstream(notes) << "not a video\n";
  // Exit code 1 stands for a batch that failed and 2 for a wrong command line. The count cases
  // also name a missing source and still give 2, so the count is judged first. An empty title is
  // allowed: that case gets as far as the source.
  const struct {
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;
  } cases[] = {
      {{"--count", "2", "--title", "T", missing}, 1, "The source file \"" + missing + "\" does not exist"},
      {{"--count=2", "--title=", missing}, 1, "The source file \"" + missing + "\" does not exist"},
      {{"--count", "2", "--title", "T", notes}, 1, "The source file \"" + notes + "\" cannot be stamped"},
      {{"--count", "abc", "--title", "T", missing}, 2, "'abc' is not a valid integer value"},
      {{"--count=", "--title", "T", missing}, 2, "'' is not a valid integer value"},
      {{"--count", "", "--title", "T", missing}, 2, "'' is not a valid integer value"},
      {{"--title", "T", missing}, 2, "--count is required"},
      {{"--count", "1", "--title", "T"}, 2, "SOURCE is required"},
      {{"--count", "1", "--title", "T", "--colour", "red", missing}, 2, "--colour"},
      {{"--count", "1", "--title", "T", missing, missing}, 2, "not expected: " + missing},
      {{"--count", "1", "--title"}, 2, "--title: 1 required TEXT missing"},
  };
  for (const auto& c : cases) {
    const auto run = RunBatchTool(workingDir_, c.arguments);
    EXPECT_EQ(run.ExitCode, c.exitCode) << c.message;
    EXPECT_NE(run.Err.find(c.message), std::string::npos) << run.Err;
    // A usage error is one line and a hint, not the whole help.
    if (c.exitCode == 2) {
      EXPECT_EQ(testsupport::SplitLines(run.Err).size(), 2u) << run.Err;
    }
    // Standard output carries nothing but the names of finished copies, so a failure must leave it
    // empty.
    EXPECT_EQ(run.Out, "");
  }
  EXPECT_TRUE(Copies().empty());
}

// A source refused by the save: the code as the window shows it, then the reason in words and what to do; only a
// file that is no video is told to choose an MP4.
TEST_F(BatchTool, ARefusedSourceIsExplainedInWords) {
  using namespace testsupport;
  const auto write = [&](const std::string& name, const TBytes& bytes) {
    WriteFileBytes(scratch_ / name, bytes);
    return scratch_ / name;
  };
  // The trak box claims 5000 bytes but holds 16, so it overruns the moov box.
  const auto damaged = write("damaged.mp4", File({Ftyp(), Box("moov", {Mvhd(), Box("trak").Zeros(16).Size(5000)})}));
  // The wide box claims nearly 4 GiB, which swallows the intact moov behind it. The expected
  // result is a damaged file, not one without a moov.
  const auto claims4GiB = write("claims-4gib.mp4", File({Ftyp(), Box("wide").Zeros(8).Size(0xFFFFFFFF),
                                                         Box("moov", {Mvhd(), ItemsUdta({TextItem("©nam", "x")})})}));
  // Both boxes are well formed, but there is no moov among them.
  const auto noMoov = write("no-moov.mp4", File({Ftyp(), Box("free").Zeros(16)}));
  const auto words = [](std::int32_t code) { return mp4tag::ToUtf8(mp4tag::SaveResultText(code)); };
  const struct {
    std::filesystem::path source;
    std::int32_t code;
    bool toldToChooseAnMp4;
  } cases[] = {
      {damaged, mp4tag::kResultDamaged, false},
      {claims4GiB, mp4tag::kResultDamaged, false},
      {noMoov, mp4tag::kResultNoMoov, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.string());
    const auto run = RunBatchTool(workingDir_, {"--count", "2", "--title", "T", c.source.string()});
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(run.Out, "");
    // A refused source takes one line, without the hint that follows a usage error.
    EXPECT_EQ(SplitLines(run.Err).size(), 1u) << run.Err;
    EXPECT_TRUE(run.Err.starts_with("vantrelle-batch: Error while saving tag, error code: " + std::to_string(c.code) +
                                    ". The source file \"" + c.source.string() + "\" cannot be stamped: " +
                                    words(c.code) + " No copy was made. Choose "))
        << run.Err;
    // Comparing the two truth values checks both directions: the advice must appear for the file
    // without a moov and must be absent for the damaged ones, whose text also goes on with
    // "Choose".
    EXPECT_EQ(run.Err.find("Choose an MP4") != std::string::npos, c.toldToChooseAnMp4) << run.Err;
  }
  EXPECT_TRUE(Copies().empty());
}

TEST_F(BatchTool, ACopyWithoutRoomEndsTheBatchNamingTheCopyAndLeavesNothing) {
  const auto source = scratch_ / "source.mp4";
  apptest::MakeSourceVideo(source);
  // Half the source's size, so a full copy can never fit.
  const std::string limit = std::to_string(std::filesystem::file_size(source) / 2);
  // Each command replaces itself with the next, so the limit reaches the batch program but not the
  // test process, and nothing has to be restored. The signal for passing the limit would normally
  // kill the program; exit code 1 with a message shows that it handles the failed write itself.
  const auto run = testsupport::RunProgram({"env", "-C", workingDir_.string(), "prlimit", "--fsize=" + limit,
                                            VANTRELLE_BATCH_PROGRAM, "--count", "2", "--title", "T", source.string()});
  EXPECT_EQ(run.ExitCode, 1) << run.Err;
  // The GUID is not known here, so only the part of the name before it is compared.
  EXPECT_TRUE(run.Err.starts_with("vantrelle-batch: The copy \"" + (scratch_ / "clips-").string())) << run.Err;
  EXPECT_NE(run.Err.find("could not be stamped and was not kept"), std::string::npos) << run.Err;
  EXPECT_NE(run.Err.find(std::strerror(EFBIG)), std::string::npos) << run.Err;
  EXPECT_EQ(run.Err.find("file \"" + scratch_.Path().string() + "\""), std::string::npos) << run.Err;
  EXPECT_EQ(run.Out, "");
  // The whole folder is compared, so an unfinished file under any name would be noticed.
  const std::set<std::filesystem::path> left(std::filesystem::directory_iterator(scratch_.Path()), {});
  EXPECT_EQ(left, (std::set<std::filesystem::path>{workingDir_, source}));
}

TEST_F(BatchTool, AWorkingDirectoryThatIsNoUtf8GivesCopiesOfTheSameBytes) {
  const auto source = scratch_ / "source.mp4";
  apptest::MakeSourceVideo(source);
  const auto dir = scratch_ / "wd\xFF";
  std::filesystem::create_directory(dir);
  // No --ext is given, and the copy is expected to end in .mp4.
  const auto run = RunBatchTool(dir, {"--count", "1", "--title", "T", source.string()});
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  const auto copies = apptest::FilesStartingWith(scratch_.Path(), "wd\xFF-");
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(apptest::IsCopyName(copies[0].filename(), "wd\xFF", ".mp4"));
  // The path is printed byte for byte; a replaced FF would break this exact comparison.
  EXPECT_EQ(run.Out, copies[0].native() + "\n");
}

TEST(BatchToolSignals, AnInterruptOrQuitStopsTheBatchBetweenTwoWholeCopies) {
  // SIGINT is 2 and SIGQUIT is 3, so the exit codes expected below are 130 and 131.
  for (const int signal : {SIGINT, SIGQUIT}) {
    SCOPED_TRACE(signal);
    // A fresh folder for each signal, or the second round would count the copies of the first.
    const TScratchDir scratch;
    const auto workingDir = scratch / "clips";
    std::filesystem::create_directory(workingDir);
    const auto source = scratch / "source.mp4";
    apptest::MakeSourceVideo(source);
    // The count is far more than the batch can finish before the signal arrives.
    testsupport::TRunningProgram batch({"env", "-C", workingDir.string(), VANTRELLE_BATCH_PROGRAM, "--count", "100000",
                                        "--title", "Whole", source.string()});

    // Signal once the first copy is reported: the batch is then between copies or inside one.
    while (batch.OutSoFar().find('\n') == std::string::npos && batch.Running())
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The wait above also ends when the program dies early; in that case there is nothing left to
    // signal.
    ASSERT_TRUE(batch.Running());
    batch.Signal(signal);
    const auto run = batch.Wait();

    // The number a death by the signal gives too; the message shows that the batch ended itself.
    EXPECT_EQ(run.ExitCode, 128 + signal);
    const auto lines = testsupport::SplitLines(run.Out);
    const auto copies = apptest::FilesStartingWith(scratch.Path(), "clips-");
    ASSERT_GE(copies.size(), 1u);
    // One line for each copy: none was finished without being reported, and none was reported
    // without being there.
    ASSERT_EQ(lines.size(), copies.size());
    EXPECT_EQ(run.Err,
              "vantrelle-batch: stopped by a signal after " + std::to_string(copies.size()) + " of 100000 copies\n");
    for (const auto& copy : copies) {
      // A copy cut off halfway would be smaller than its source. Loading it and reading the title
      // then shows that the stamping was finished too.
      EXPECT_GE(std::filesystem::file_size(copy), std::filesystem::file_size(source)) << copy;
      mp4tag::TMP4Tag tag;
      EXPECT_EQ(tag.LoadFromFile(copy), mp4tag::kResultOk) << copy;
      EXPECT_EQ(tag.GetText(u"©nam"), u"Whole") << copy;
    }
  }
}

TEST(BatchToolHelp, ExplainsTheOptionsAndTheExitCodes) {
  for (const char* flag : {"-h", "--help"}) {
    // No count, title or source is given, so help has to be answered before the required arguments
    // are missed.
    const auto run = testsupport::RunProgram({VANTRELLE_BATCH_PROGRAM, flag});
    EXPECT_EQ(run.ExitCode, 0);
    EXPECT_EQ(run.Err, "");
    // Two of the fragments contain line breaks, so rewording or rewrapping the help text can fail
    // this test.
    for (const char* text : {"Usage: vantrelle-batch [OPTIONS] SOURCE\n", "--count N", "--title TEXT",
                             "--ext EXTENSION", "--version", "Exits with 1 when the batch fails, 2 on a\nusage error"})
      EXPECT_NE(run.Out.find(text), std::string::npos) << flag << ": " << text << "\n" << run.Out;
  }
  const auto version = testsupport::RunProgram({VANTRELLE_BATCH_PROGRAM, "--version"});
  EXPECT_EQ(version.ExitCode, 0) << version.Err;
  // Only the leading version numbers are compared, so a later release with the same major number
  // still passes.
  EXPECT_TRUE(version.Out.starts_with("vantrelle-batch 0.")) << version.Out;
  EXPECT_NE(version.Out.find("(mp4tag 1."), std::string::npos) << version.Out;
}

}  // namespace
