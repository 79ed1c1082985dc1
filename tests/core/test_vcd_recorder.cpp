// The wire recording: a VCD file a waveform viewer reads.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "core/mcu/mcu_commands.h"
#include "core/sim/vcd_recorder.h"
#include "support/temp_dir.h"
#include "support/test_support.h"

namespace vexlo {
namespace {

// One value line of the file, with the time stamp that was in force when it was read.
struct Change {
  std::int64_t time;
  char id;
  int level;
};

// Reads back the header's signal names and the value changes after it.
void ReadVcd(const std::filesystem::path& file, std::map<std::string, char>& ids, std::vector<Change>& changes) {
  std::ifstream in(file);
  std::string line;
  // Below any real stamp, so that a first stamp of 0 still counts as rising.
  std::int64_t time = -1;
  bool body = false;
  while (std::getline(in, line)) {
    if (line.rfind("$var wire 1 ", 0) == 0) {
      // The prefix is 12 characters long. From "$var wire 1 ! sck $end" the words left are "!" and
      // "sck", so ids["sck"] becomes '!'.
      std::istringstream words(line.substr(12));
      char id;
      std::string name;
      words >> id >> name;
      ids[name] = id;
    } else if (line == "$enddefinitions $end") {
      body = true;
    } else if (body && !line.empty() && line[0] == '#') {
      const std::int64_t t = std::stoll(line.substr(1));
      EXPECT_GT(t, time) << "time stamps rise";
      // A stamp holds for the value lines after it until the next stamp, so several changes can
      // share one time.
      time = t;
    } else if (body && line.size() == 2 && (line[0] == '0' || line[0] == '1')) {
      // A line such as "1!" is level 1 for the signal '!'. Lines of another shape are passed over.
      changes.push_back({time, line[1], line[0] - '0'});
    }
  }
}

TEST(VcdRecorder, RecordsEveryLinkLineWithNanosecondStamps) {
  const testing::TempDir tmp;
  const auto file = tmp.Path() / "vexlo-test-wire.vcd";
  {
    testing::LinkOnSim s;
    sim::VcdRecorder recorder(file);
    s.board.SetLineObserver(0, &recorder);
    std::uint8_t reply[2] = {};
    EXPECT_EQ(mcu::McuTransaction(s.link, s.gpio, mcu::GET_VERSION, nullptr, reply), 1);
    // The observer is taken off while the recorder still exists, so the board keeps no pointer to
    // a destroyed object. The block's end then destroys the recorder before the file is read.
    s.board.SetLineObserver(0, nullptr);
  }
  std::map<std::string, char> ids;
  std::vector<Change> changes;
  ReadVcd(file, ids, changes);
  for (const char* name : {"sck", "miso", "mosi", "cs", "ack", "reset"}) EXPECT_EQ(ids.count(name), 1u) << name;

  // Five bytes: 40 rising clock edges, each high for at least 5 us.
  int rises = 0;
  std::int64_t rise = 0;
  // The data line's level is carried from change to change, because the file notes a signal only
  // when it changes.
  int miso = 1;
  std::vector<std::uint8_t> received(5, 0);
  for (const Change& c : changes) {
    // Comes before the filter below, so that the data line's starting level at time 0 is taken
    // too.
    if (c.id == ids["miso"]) miso = c.level;
    // Entries at time 0 give the starting levels and are not clock edges.
    if (c.id != ids["sck"] || c.time == 0) continue;
    if (c.level == 1) {
      ++rises;
      rise = c.time;
    } else {
      EXPECT_GE(c.time - rise, 5000) << "clock high of bit " << rises;
      // The host samples the data line while the clock is high.
      auto& byte = received[static_cast<std::size_t>((rises - 1) / 8)];
      // The first bit received ends up highest: 1, 1, 1, 1, 0, 1, 0, 1 gives 0xF5.
      byte = static_cast<std::uint8_t>((byte << 1) | miso);
    }
  }
  EXPECT_EQ(rises, 40);
  // Compares bytes 1 to 4; the byte clocked in first is left out.
  EXPECT_EQ(std::vector<std::uint8_t>(received.begin() + 1, received.end()),
            (std::vector<std::uint8_t>{0xF5, 1, 12, 0x06}));
  const auto selects = std::count_if(changes.begin(), changes.end(),
                                     [&](const Change& c) { return c.id == ids["cs"] && c.time > 0; });
  EXPECT_EQ(selects, 2) << "one frame: select low, then high";
}

// A counter whose frequency the system could not tell: no time to convert,
// but the changes keep their order.
TEST(VcdRecorder, WithoutCounterFrequencyChangesKeepTheirOrder) {
  const testing::TempDir tmp;
  const auto file = tmp.Path() / "vexlo-test-wire-nofreq.vcd";
  {
    // The second argument replaces the counter frequency; 0 stands for unknown.
    sim::VcdRecorder recorder(file, 0);
    // OnLines takes the state of the lines as a bit mask, one bit per line.
    const std::uint64_t sck = std::uint64_t{1} << sim::line::kSck;
    recorder.OnLines(1000, 0);
    recorder.OnLines(2000, sck);
    // The same counter value as the call before, yet this change must get a stamp of its own.
    recorder.OnLines(2000, 0);
    recorder.OnLines(9000, sck);
  }
  std::map<std::string, char> ids;
  std::vector<Change> changes;
  ReadVcd(file, ids, changes);
  std::vector<std::pair<std::int64_t, int>> clock;
  for (const Change& c : changes) {
    if (c.id == ids["sck"]) clock.emplace_back(c.time, c.level);
  }
  // The stamps are plain ranks: counter values 1000, 2000, 2000 and 9000 become 0, 1, 2 and 3, so
  // they still rise where the counter stood still.
  EXPECT_EQ(clock, (std::vector<std::pair<std::int64_t, int>>{{0, 0}, {1, 1}, {2, 0}, {3, 1}}));
}

TEST(VcdRecorder, AFileThatCannotBeWrittenIsNamed) {
  const testing::TempDir tmp;
  const auto file = tmp.Path() / "no-such-dir" / "w.vcd";
  try {
    // The file is opened in the constructor, so the failure has to come from there as an
    // exception.
    sim::VcdRecorder recorder(file);
    ADD_FAILURE();
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("w.vcd"), std::string::npos);
  }
}

}  // namespace
}  // namespace vexlo
