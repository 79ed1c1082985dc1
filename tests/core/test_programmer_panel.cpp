// The programmer dialog's logic on a started control panel.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/programmer/programmer_panel.h"
#include "support/temp_dir.h"
#include "support/test_support.h"

namespace vexlo {
namespace {

using programmer::ProgrammerPanel;

// Stands in for the dialog: it records what the panel asks of it, and answers from choice and
// answer, which a test sets before the call that will read them.
class RecordingProgrammerView : public programmer::ProgrammerView {
 public:
  void WriteFields() override { ++writes; }
  void ShowMessage(const std::string& text) override { messages.push_back(text); }
  std::optional<std::filesystem::path> ChooseHexFile() override { return choice; }
  bool Confirm(const std::string& question) override {
    questions.push_back(question);
    return answer;
  }
  void SetFileButtonsEnabled(bool enabled) override { buttons = enabled; }
  void SetProgressRange(std::int32_t maximum) override { range = maximum; }
  void SetProgress(std::int32_t position) override { progress = position; }
  void EndDialog() override { ++ends; }

  // Empty stands for a cancelled file choice, which is also the state before a test sets a path.
  std::optional<std::filesystem::path> choice;
  int writes = 0;
  int ends = 0;
  bool buttons = false;
  std::int32_t range = 0;
  std::int32_t progress = 0;
  std::vector<std::string> messages;
  std::vector<std::string> questions;
  // Starts as a refusal, so a test that expects programming after a question has to agree
  // explicitly.
  bool answer = false;
};

// A HEX file in a test's own folder.
struct TempHex {
  // The stream is a temporary that closes at the end of the statement, so the whole text is on
  // disk before a test loads it. Binary mode keeps each \n a single byte on Windows too.
  TempHex(const testing::TempDir& dir, const char* name, const std::string& text) : path(dir.Path() / name) {
    std::ofstream(path, std::ios::binary) << text;
  }
  std::filesystem::path path;
};

// One data record of 0x10 bytes at address 0000, then the end record. The checksum makes the
// record sum to zero: 0x10 plus the data 00 to 0F (0x78) is 0x88, and 0x100 - 0x88 = 0x78.
constexpr const char* kSixteenBytes = ":10000000000102030405060708090A0B0C0D0E0F78\n:00000001FF\n";

// Member order matters: prog is declared after p and view, so it is destroyed first, while the
// panel, board and view it works with still exist. tmp comes before the two files written into it.
struct Programmer : ::testing::Test {
  void Start(sim::BoardSettings settings = {}) {
    // Overrides the busy polls on every device, whatever the test passed in; its other settings
    // reach the board as given.
    for (auto& d : settings.devices) d.mcu.eraseBusyPolls = d.mcu.pageBusyPolls = d.mcu.fuseBusyPolls = 0;
    p = std::make_unique<testing::PanelOnSim>(std::move(settings));
    p->panel.OnInitDialog();
    p->panel.Fields().boardIndex = 1;
    prog = std::make_unique<ProgrammerPanel>(p->panel, p->board.TwGetDeviceHandle(1), 1, view);
  }
  std::unique_ptr<testing::PanelOnSim> p;
  RecordingProgrammerView view;
  std::unique_ptr<ProgrammerPanel> prog;
  testing::TempDir tmp;
  TempHex good{tmp, "good.hex", kSixteenBytes};
  // The same data record with its checksum one too high, 79 for 78.
  TempHex bad{tmp, "bad.hex", ":10000000000102030405060708090A0B0C0D0E0F79\n"};
};

TEST_F(Programmer, OpenHoldsTheSelectorAndTheMcuInProgrammingMode) {
  Start();
  ASSERT_TRUE(prog->OnInitDialog());
  EXPECT_EQ(p->view.selectorStates, (std::vector<bool>{false}));
  EXPECT_TRUE(prog->ProgModeOk());
  // Only the first 33 characters are compared, exactly the length of the expected text; what
  // follows is left open.
  EXPECT_EQ(prog->Fields().info.substr(0, 33), "MCU 1 reseted\nPut to prog mode 53");
  EXPECT_TRUE(p->board.Mcu(1).InProgrammingMode());
  // Programming mode alone does not enable the buttons; a loaded file is needed as well.
  EXPECT_FALSE(view.buttons);

  prog->OnCancel();
  EXPECT_EQ(p->view.selectorStates, (std::vector<bool>{false, true}));
  EXPECT_TRUE(p->board.LineLevel(1, mcu::GPIO_RESET)) << "reset released before the block closed";
  EXPECT_FALSE(p->board.Mcu(1).InProgrammingMode());
  EXPECT_EQ(p->board.OpenGpioBlocks(), 0);
  EXPECT_EQ(view.ends, 1);
}

TEST_F(Programmer, ABlockThatDoesNotOpenEndsTheDialogAtOnce) {
  sim::BoardSettings s;
  s.devices[1].gpioOpenFails = true;
  Start(s);
  // Counted after Start, so only line operations made by opening the dialog can change the figure.
  const std::uint64_t lineOps = p->board.CallCounts().lineOps;
  EXPECT_FALSE(prog->OnInitDialog());
  EXPECT_EQ(view.messages, (std::vector<std::string>{"GPIO open ERROR\nContinue not possible"}));
  EXPECT_EQ(prog->Fields().info, "GPIO ERROR");
  EXPECT_EQ(p->view.selectorStates, (std::vector<bool>{false, true}));
  EXPECT_EQ(view.ends, 1);
  EXPECT_EQ(p->board.CallCounts().lineOps, lineOps) << "no line touched";
}

TEST_F(Programmer, FileSelectionDecidesTheButtons) {
  Start();
  ASSERT_TRUE(prog->OnInitDialog());
  view.choice = good.path;
  prog->OnFileSelect();
  // Both records count as lines, but only the data record adds bytes. End is the last address
  // used: 0x0000 + 16 - 1 = 0x000F.
  EXPECT_EQ(prog->Fields().info, "Readed  2 lines 16(0x0010) bytes\nStart=0000 End=000F");
  EXPECT_TRUE(view.buttons);
  EXPECT_TRUE(prog->Hex().loaded);
  EXPECT_EQ(prog->Fields().filePath, good.path);

  view.choice = bad.path;
  prog->OnFileSelect();
  EXPECT_EQ(prog->Fields().info, "Bad HEX file");
  EXPECT_FALSE(view.buttons);
  EXPECT_FALSE(prog->Hex().loaded);
  EXPECT_FALSE(prog->OnProgram()) << "nothing is written from a bad file";
  // Both files begin with 00, so FF here shows that no data byte was written.
  EXPECT_EQ(p->board.Mcu(1).Flash()[0], 0xFF);

  // Loads the good file again, so that the cancelled choice below has a previous load to keep.
  view.choice = good.path;
  prog->OnFileSelect();
  view.choice.reset();
  prog->OnFileSelect();
  EXPECT_EQ(prog->Fields().info, "File open error");
  EXPECT_FALSE(view.buttons);
  EXPECT_TRUE(prog->Hex().loaded) << "a cancelled choice keeps the previous load";
  EXPECT_TRUE(prog->Fields().filePath.empty());

  view.choice = tmp.Path() / "no-such-file.hex";
  prog->OnFileSelect();
  EXPECT_EQ(prog->Fields().info, "File open error");
}

TEST_F(Programmer, WithoutProgrammingModeAFileLoadsButCannotBeUsed) {
  sim::BoardSettings s;
  // With this echo the MCU does not count as being in programming mode, yet the dialog stays open,
  // unlike when the block fails to open.
  s.devices[1].mcu.progEcho = 0x00;
  Start(s);
  ASSERT_TRUE(prog->OnInitDialog());
  EXPECT_FALSE(prog->ProgModeOk());
  view.choice = good.path;
  prog->OnFileSelect();
  EXPECT_TRUE(prog->Hex().loaded);
  EXPECT_FALSE(view.buttons);
  EXPECT_FALSE(prog->OnFileCompare());
}

TEST_F(Programmer, ProgramThenCompareAndTheMcuRestartsWithTheNewFlash) {
  Start();
  ASSERT_TRUE(prog->OnInitDialog());
  ASSERT_EQ(prog->LoadHex(good.path), programmer::HexLoadResult::Loaded);
  EXPECT_TRUE(prog->OnProgram());
  EXPECT_NE(prog->Fields().info.find("\nProgramming finished\nFuses set to: Low=DE High=DD Ext=FF"),
            std::string::npos);
  // Programming runs its progress to 64 although the file holds 16 bytes; the compare below ends
  // at 16, the file's own size.
  EXPECT_EQ(view.range, 64);
  EXPECT_EQ(view.progress, 64);
  EXPECT_TRUE(prog->OnFileCompare());
  EXPECT_EQ(prog->Fields().info, "Readed 0x0010 bytes\n0000: 00 01 02 03 04 05 06 07\nCompare OK");
  EXPECT_EQ(view.progress, 16);
  prog.reset();  // closing the dialog any way releases the MCU
  EXPECT_EQ(p->view.selectorStates, (std::vector<bool>{false, true}));
  EXPECT_FALSE(p->board.Mcu(1).InProgrammingMode());
  EXPECT_EQ(p->board.Mcu(1).Flash()[15], 0x0F);
  EXPECT_EQ(p->board.OpenGpioBlocks(), 0);
}

// Programming erases the flash first: a file with no data is refused (the
// firmware there stays), and one with no end-of-file record, which may be
// cut off, is programmed only when the user says so.
TEST_F(Programmer, AFileWithNoDataOrNoEndRecordDoesNotEraseTheFlashUnasked) {
  // The answers are set against the expected outcome where no question is due: the empty files
  // have a yes, so the refusal is the panel's own, and the whole file has a no, which would stop
  // it if it were asked.
  const struct {
    const char* name;
    const char* text;
    bool answer;
    bool programmed;
    std::vector<std::string> messages;
    std::size_t questions;
  } cases[] = {
      {"empty", "", true, false, {programmer::kNothingToProgram}, 0},
      {"end record only", ":00000001FF\n", true, false, {programmer::kNothingToProgram}, 0},
      {"cut off, kept", ":10000000000102030405060708090A0B0C0D0E0F78\n", false, false, {}, 1},
      {"cut off, programmed", ":10000000000102030405060708090A0B0C0D0E0F78\n", true, true, {}, 1},
      {"whole", kSixteenBytes, false, true, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::BoardSettings settings;
    settings.devices[1].mcu.flash.assign(settings.devices[1].mcu.flash.size(), 0x5A);  // the firmware there
    // Clears the messages and questions of the case before, which would otherwise add to this
    // one's.
    view = RecordingProgrammerView{};
    Start(settings);
    ASSERT_TRUE(prog->OnInitDialog());
    const TempHex file(tmp, "file.hex", c.text);
    ASSERT_EQ(prog->LoadHex(file.path), programmer::HexLoadResult::Loaded) << "the loader's rules stand";
    view.answer = c.answer;
    EXPECT_EQ(prog->OnProgram(), c.programmed);
    EXPECT_EQ(view.messages, c.messages);
    EXPECT_EQ(view.questions.size(), c.questions);
    if (c.questions > 0) {
      EXPECT_EQ(view.questions[0], programmer::kNoEndRecord);
    }
    // Byte 1 tells the outcomes apart: 0x01 comes from the file, 0x5A is the old firmware, and an
    // erase without programming would leave neither.
    EXPECT_EQ(p->board.Mcu(1).Flash()[1], c.programmed ? 0x01 : 0x5A);
    // Closes the dialog while its board still exists; the next Start replaces p before it replaces
    // prog.
    prog.reset();
  }
}

}  // namespace
}  // namespace vexlo
