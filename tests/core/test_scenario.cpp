// Scenario files of the simulated board.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/sim/sim_scenario.h"
#include "support/temp_dir.h"

namespace vexlo {
namespace {

using sim::ParseScenario;
using sim::ScenarioError;

// Four device entries cover the forms a device can take: fully written, an empty object, null, and
// partly filled. The text goes straight to the parser, with s.json only as the name to report, and
// each key is then looked up in the field it should have set.
TEST(Scenario, EveryKeyReachesItsSetting) {
  const auto s = ParseScenario(R"({
    "boards": 2,
    "devices": [
      {"gpioOpenFails": true, "misoShortToMosi": true,
       "mcu": {"version": [255, 0], "mezPresence": 0, "testA1": 17, "ack": 0,
               "readyAfterPolls": "never", "echo": 7}},
      {},
      null,
      {"mcu": {"readyAfterPolls": 3, "echo": "ok"}}
    ],
    "sdk": {"initFails": true, "lineOpsFailFrom": 40, "lineOpsFailCount": 2, "channelCount": 5}
  })", "s.json");
  EXPECT_EQ(s.boards, 2);
  // An assertion rather than an expectation, because the lines below index entries 0 to 3 and
  // would read past the end of a shorter list.
  ASSERT_EQ(s.devices.size(), 4u);
  const auto& d0 = s.devices[0];
  EXPECT_TRUE(d0.gpioOpenFails);
  EXPECT_TRUE(d0.misoShortToMosi);
  EXPECT_EQ(d0.mcu.version[0], 255);
  EXPECT_EQ(d0.mcu.version[1], 0);
  EXPECT_EQ(d0.mcu.mezPresence, 0);
  EXPECT_EQ(d0.mcu.testA1, 17);
  EXPECT_EQ(d0.mcu.ack, 0);
  // The word "never" is stored as a sentinel in the same field that otherwise holds a poll count,
  // as the plain 3 of the last device shows.
  EXPECT_EQ(d0.mcu.readyAfterPolls, sim::kNever);
  // Comparing with a filled optional checks two things at once: that a reply byte was set, and
  // that it is 7. The last device's "ok" leaves the optional empty instead.
  EXPECT_EQ(d0.mcu.echo, std::optional<std::uint8_t>(7));
  const sim::DeviceSettings defaults;
  // Entry 1 is an empty object and entry 2 is null. Both must give an untouched default device,
  // and null must still take up its place, or the device with 3 polls would not be at index 3.
  for (std::size_t i : {1u, 2u}) {
    // Compared with a default-constructed device rather than with literals, so this line follows a
    // change of the default version. The poll count below is pinned to 0.
    EXPECT_EQ(s.devices[i].mcu.version, defaults.mcu.version);
    EXPECT_EQ(s.devices[i].mcu.readyAfterPolls, 0);
    EXPECT_FALSE(s.devices[i].gpioOpenFails);
  }
  EXPECT_EQ(s.devices[3].mcu.readyAfterPolls, 3);
  EXPECT_FALSE(s.devices[3].mcu.echo.has_value());
  EXPECT_TRUE(s.sdk.initFails);
  EXPECT_EQ(s.sdk.lineOpsFailFrom, 40u);
  EXPECT_EQ(s.sdk.lineOpsFailCount, 2u);
  // The count is optional because 0 is itself an accepted value: an empty optional means the key
  // was left out, which a plain 0 could not tell apart from a written one.
  EXPECT_EQ(s.sdk.channelCount, std::optional<std::int32_t>(5));
  EXPECT_FALSE(ParseScenario("{}", "e.json").sdk.channelCount.has_value()) << "the devices' sum";
}

// Entries in a channel list are matched to channels by position, and each starts from that
// channel's own defaults, so a partly written or null entry changes only what it names. The second
// parse checks what the audio and stream settings are with no keys at all.
TEST(Scenario, AudioKeysReachTheirSettingsAndChannelsLeftOutKeepTheirTone) {
  const auto s = ParseScenario(R"({
    "devices": [
      {"audioChannels": 4, "deviceDetailFails": true, "channelOpenFails": [1, 3], "refusedRates": [44100],
       "channels": [{"signal": {"kind": "square", "frequency": 1000.5, "level": -3}},
                    null,
                    {"signal": {"kind": "noise"}},
                    {"signal": {"kind": "silence", "level": -120}}]},
      {"audioChannels": 0, "channels": []}
    ],
    "stream": {"timeScale": 20, "stampJitterUs": 150, "stampJitterShape": "late", "clockDriftPpm": -75.5,
               "dropEvery": 10, "shortEvery": 7, "shortBytes": 100, "emptyEvery": 11, "oversizeEvery": 13}
  })", "a.json");
  const auto& d0 = s.devices[0];
  EXPECT_EQ(d0.audioChannels, 4);
  EXPECT_TRUE(d0.deviceDetailFails);
  EXPECT_EQ(d0.channelOpenFails, (std::vector<std::uint32_t>{1, 3}));
  EXPECT_EQ(d0.refusedRates, (std::vector<std::uint32_t>{44100}));
  // The null in second place counts as an entry. Without it the noise and silence signals would
  // move down to channels 1 and 2.
  ASSERT_EQ(d0.channels.size(), 4u);
  EXPECT_EQ(d0.channels[0].signal.kind, sim::SignalKind::Square);
  // Exact comparison of doubles works here, as 1000.5 has an exact binary form. The same goes for
  // the other fractions in these tests that are compared for equality, such as -75.5, -80.5 and
  // 2.25.
  EXPECT_EQ(d0.channels[0].signal.frequency, 1000.5);
  EXPECT_EQ(d0.channels[0].signal.level, -3);
  EXPECT_EQ(d0.channels[1].signal.kind, sim::SignalKind::Sine);
  // The default tone depends on the channel's index: 250 for channel 0, 500 for channel 1 and 750
  // for channel 2. A null entry has to pick up the tone of its own place, not that of channel 0.
  EXPECT_EQ(d0.channels[1].signal.frequency, 500) << "channel 1's own default tone";
  EXPECT_EQ(d0.channels[2].signal.kind, sim::SignalKind::Noise);
  // Changing the kind to noise doesn't clear the frequency, so the channel still carries its 750.
  EXPECT_EQ(d0.channels[2].signal.frequency, 750) << "keys left out keep the channel's default";
  EXPECT_EQ(d0.channels[2].signal.level, -6);
  EXPECT_EQ(d0.channels[3].signal.kind, sim::SignalKind::Silence);
  // -120 is the lowest level the parser accepts, so this also checks that the lower limit is
  // inclusive.
  EXPECT_EQ(d0.channels[3].signal.level, -120);
  EXPECT_EQ(s.devices[1].audioChannels, 0);
  EXPECT_FALSE(s.devices[1].deviceDetailFails);
  // A device with no channels may still have a channel list, as long as it is empty: the list may
  // hold at most audioChannels entries, here 0.
  EXPECT_TRUE(s.devices[1].channels.empty());
  const auto& st = s.stream;
  EXPECT_EQ(st.timeScale, 20);
  EXPECT_EQ(st.stampJitterUs, 150u);
  EXPECT_EQ(st.stampJitterShape, sim::JitterShape::kLate);
  EXPECT_EQ(st.clockDriftPpm, -75.5);
  EXPECT_EQ(st.dropEvery, 10u);
  EXPECT_EQ(st.shortEvery, 7u);
  EXPECT_EQ(st.shortBytes, 100u);
  EXPECT_EQ(st.emptyEvery, 11u);
  EXPECT_EQ(st.oversizeEvery, 13u);

  const auto defaults = ParseScenario("{}", "e.json");
  EXPECT_EQ(defaults.stream.stampJitterShape, sim::JitterShape::kSymmetric);
  // The default shape can also be written out by name. Without this case, a parser that knew only
  // "late" would still pass the check above.
  EXPECT_EQ(ParseScenario(R"({"stream": {"stampJitterShape": "symmetric"}})", "s.json").stream.stampJitterShape,
            sim::JitterShape::kSymmetric);
  // Eight channels but an empty list: the list holds only what the scenario overrides, so its size
  // must not be taken for the number of channels.
  EXPECT_EQ(defaults.devices[0].audioChannels, 8);
  EXPECT_TRUE(defaults.devices[0].channels.empty());
  EXPECT_TRUE(defaults.devices[0].channelOpenFails.empty());
  EXPECT_EQ(defaults.stream.timeScale, 1);
  EXPECT_EQ(defaults.stream.dropEvery, 0u);
}

// The four channels carry the faults in different mixes: on a sine, on a square wave, none at all,
// and empty lists with values at their upper limits. Crosstalk is fine on the square wave, while
// harmonics are accepted only on a sine.
TEST(Scenario, AnalysisFaultKeysReachTheirChannelSettings) {
  // The device has six channels but only four are listed. That makes channel 5 a valid crosstalk
  // source, as sources are checked against audioChannels and not against the length of the list.
  const auto s = ParseScenario(R"({"devices": [{"audioChannels": 6, "channels": [
      {"harmonics": [[3, -60], [2, -80.5]], "noiseDbfs": -90, "dc": -0.25, "delaySamples": -1.5},
      {"signal": {"kind": "square"}, "crosstalk": [[0, -70], [5, -200]], "delaySamples": 2.25},
      {},
      {"harmonics": [], "crosstalk": [], "noiseDbfs": 0, "dc": 1}
  ]}]})", "f.json");
  const auto& c = s.devices[0].channels;
  ASSERT_EQ(c.size(), 4u);
  ASSERT_EQ(c[0].harmonics.size(), 2u);
  // The pairs keep the order in which they were written, 3 before 2; the parser doesn't sort them.
  EXPECT_EQ(c[0].harmonics[0].order, 3u);
  EXPECT_EQ(c[0].harmonics[0].dbc, -60);
  EXPECT_EQ(c[0].harmonics[1].order, 2u);
  EXPECT_EQ(c[0].harmonics[1].dbc, -80.5);
  EXPECT_EQ(c[0].noiseDbfs, std::optional<double>(-90));
  EXPECT_EQ(c[0].dc, -0.25);
  EXPECT_EQ(c[0].delaySamples, -1.5);
  EXPECT_EQ(c[0].signal.frequency, 250) << "the channel's own tone stays";
  ASSERT_EQ(c[1].crosstalk.size(), 2u);
  EXPECT_EQ(c[1].crosstalk[0].source, 0u);
  EXPECT_EQ(c[1].crosstalk[0].db, -70);
  EXPECT_EQ(c[1].crosstalk[1].source, 5u) << "a channel beyond the list keeps its default tone";
  // -200 is the lowest level a crosstalk pair accepts, so the limit itself must pass.
  EXPECT_EQ(c[1].crosstalk[1].db, -200);
  EXPECT_EQ(c[1].delaySamples, 2.25);
  // 0 dBFS is the loudest noise allowed and must not be taken for no noise. The field is optional
  // for that reason: only an empty one means the key was left out.
  EXPECT_EQ(c[3].noiseDbfs, std::optional<double>(0));
  EXPECT_EQ(c[3].dc, 1);
  // Keys left out add nothing.
  for (const sim::ChannelSettings& channel : {c[2], sim::DefaultChannelSettings(0)}) {
    // Runs once for the parsed empty entry and once for the built-in defaults of channel 0, so
    // that an empty object in a file and a channel made without any file agree on having no
    // faults.
    EXPECT_TRUE(channel.harmonics.empty());
    EXPECT_FALSE(channel.noiseDbfs.has_value());
    EXPECT_EQ(channel.dc, 0);
    EXPECT_EQ(channel.delaySamples, 0);
    EXPECT_TRUE(channel.crosstalk.empty());
  }
}

// Each case breaks one rule, and the message must name the exact place, down to the index of the
// pair. In a list with one good and one bad pair, such as orders 3 and 1, the index has to be that
// of the bad one.
TEST(Scenario, AnalysisFaultKeysAreRefusedNamingTheEntryAndProblem) {
  // Channel 1 of an eight-channel device with these keys; channel 2 is silent.
  const auto channel = [](const std::string& keys) {
    // The keys are pasted between the braces of channel 1, so they are passed as bare members
    // without braces of their own. audioChannels is left out and defaults to 8, which is why
    // source 8 is refused with the range 0 to 7.
    return R"({"devices": [{"channels": [{}, {)" + keys + R"(}, {"signal": {"kind": "silence"}}]}]})";
  };
  const struct {
    // Owned strings, because the helper builds the texts at run time. A pointer into its temporary
    // result would dangle once the table is built.
    std::string text;
    const char* message;
  } cases[] = {
      {channel(R"("harmonics": 3)"), "devices[0].channels[1].harmonics: must be an array of [order, dBc] pairs"},
      {channel(R"("harmonics": [3, -60])"), "devices[0].channels[1].harmonics[0]: must be [order, dBc]"},
      {channel(R"("harmonics": [[3, -60, 0]])"), "devices[0].channels[1].harmonics[0]: must be [order, dBc]"},
      {channel(R"("harmonics": [[3, -60], [1, -60]])"),
       "devices[0].channels[1].harmonics[1]: order must be a whole number from 2 to 50"},
      {channel(R"("harmonics": [[51, -60]])"), "devices[0].channels[1].harmonics[0]: order must be a whole number"},
      {channel(R"("harmonics": [[2.5, -60]])"), "devices[0].channels[1].harmonics[0]: order must be a whole number"},
      {channel(R"("harmonics": [["3", -60]])"), "devices[0].channels[1].harmonics[0]: order must be a whole number"},
      {channel(R"("harmonics": [[3, -60], [3, -70]])"), "devices[0].channels[1].harmonics[1]: order 3 is given twice"},
      {channel(R"("harmonics": [[3, 1]])"), "devices[0].channels[1].harmonics[0]: dBc must be a number from -200 to 0"},
      {channel(R"("harmonics": [[3, "-60"]])"), "devices[0].channels[1].harmonics[0]: dBc must be a number"},
      {channel(R"("signal": {"kind": "square"}, "harmonics": [[3, -60]])"),
       "devices[0].channels[1].harmonics: only a sine signal has harmonics"},
      {channel(R"("noiseDbfs": 0.5)"), "devices[0].channels[1].noiseDbfs: out of range -200 to 0"},
      {channel(R"("noiseDbfs": -201)"), "devices[0].channels[1].noiseDbfs: out of range -200 to 0"},
      {channel(R"("noiseDbfs": true)"), "devices[0].channels[1].noiseDbfs: must be a number from -200 to 0"},
      {channel(R"("dc": 1.01)"), "devices[0].channels[1].dc: out of range -1 to 1"},
      {channel(R"("dc": "0")"), "devices[0].channels[1].dc: must be a number from -1 to 1"},
      {channel(R"("delaySamples": -1000.5)"), "devices[0].channels[1].delaySamples: out of range -1000 to 1000"},
      {channel(R"("delaySamples": [1])"), "devices[0].channels[1].delaySamples: must be a number"},
      {channel(R"("crosstalk": {"0": -70})"),
       "devices[0].channels[1].crosstalk: must be an array of [source channel, dB] pairs"},
      {channel(R"("crosstalk": [[0]])"), "devices[0].channels[1].crosstalk[0]: must be [source channel, dB]"},
      {channel(R"("crosstalk": [[8, -70]])"),
       "devices[0].channels[1].crosstalk[0]: source channel must be a whole number from 0 to 7"},
      {channel(R"("crosstalk": [[-1, -70]])"), "devices[0].channels[1].crosstalk[0]: source channel must be"},
      {channel(R"("crosstalk": [[0.5, -70]])"), "devices[0].channels[1].crosstalk[0]: source channel must be"},
      {channel(R"("crosstalk": [[1, -70]])"),
       "devices[0].channels[1].crosstalk[0]: source channel 1 is the channel itself"},
      {channel(R"("crosstalk": [[0, -70], [0, -80]])"),
       "devices[0].channels[1].crosstalk[1]: source channel 0 is given twice"},
      {channel(R"("crosstalk": [[0, 0.1]])"),
       "devices[0].channels[1].crosstalk[0]: dB must be a number from -200 to 0"},
      {channel(R"("crosstalk": [[0, -70], [2, -70]])"),
       "devices[0].channels[1].crosstalk[1]: source channel 2 has no tone (its signal is silence)"},
      {R"({"devices": [{"audioChannels": 2, "channels": [{"crosstalk": [[2, -60]]}]}]})",
       "devices[0].channels[0].crosstalk[0]: source channel must be a whole number from 0 to 1"},
      {channel(R"("noise": -90)"), "devices[0].channels[1].noise: unknown key"},
  };
  for (const auto& c : cases) {
    try {
      ParseScenario(c.text, "f.json");
      // Reached only if the parser did not throw. The failure is recorded without leaving the
      // test, so the remaining cases still run, and the text tells which one it was.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ScenarioError& e) {
      // rfind with position 0 can match only at the very start, so this tests for a prefix. That
      // lets a case give a shortened message, such as "order must be a whole number" without the
      // range after it. The file name is put in front here, as the table leaves it out.
      EXPECT_EQ(std::string(e.what()).rfind(std::string("f.json: ") + c.message, 0), 0u) << e.what();
    }
  }
}

// Loads the example file from the scenario folder, whose path the build supplies as a macro.
// Anyone editing that file must keep one fault per channel at these indexes: crosstalk on 1,
// harmonics on 2, noise on 3, dc on 4, delay on 5.
TEST(Scenario, TheAnalysisFaultsExampleCarriesEveryFault) {
  const auto s = sim::LoadScenario(std::string(VEXLO_SCENARIOS) + "/analysis-faults.json");
  const auto& c = s.devices[0].channels;
  ASSERT_EQ(c.size(), 6u);
  EXPECT_EQ(c[1].crosstalk.size(), 1u);
  EXPECT_EQ(c[2].harmonics.size(), 2u);
  EXPECT_TRUE(c[3].noiseDbfs.has_value());
  // Only the presence of an offset is checked, so its value in the example can be changed freely
  // as long as it isn't 0.
  EXPECT_NE(c[4].dc, 0);
  EXPECT_EQ(c[5].delaySamples, 0.25);
  // Default tones differ from channel to channel, 250 for channel 0 and 500 for channel 1.
  // Frequency and level must both match here, or the two channels would differ by more than the
  // quarter-sample delay.
  EXPECT_EQ(c[5].signal.frequency, c[0].signal.frequency) << "the delay shows against channel 0's tone";
  EXPECT_EQ(c[5].signal.level, c[0].signal.level);
}

TEST(Scenario, AnEmptyObjectIsTheDefaultBoard) {
  const auto s = ParseScenario("{}", "e.json");
  EXPECT_EQ(s.boards, 1);
  EXPECT_EQ(s.devices.size(), 2u);
  // Index 1 is the minor number, as versions are written [major, minor].
  EXPECT_EQ(s.devices[1].mcu.version[1], 12);
}

// Covers syntax, unknown keys, wrong types and values out of range at every depth of the file. For
// a key like boards the last two get different messages: "one" must be a whole number from 0 to
// 64, while -1 is out of range 0 to 64.
TEST(Scenario, UnusableFilesAreRefusedNamingFileKeyAndProblem) {
  const struct {
    const char* text;
    // Unlike in the table of analysis faults, these messages include the file name, so they are
    // compared as they stand.
    const char* message;
  } cases[] = {
      {"{", "bad.json: not valid JSON"},
      {"[]", "bad.json: the scenario must be a JSON object"},
      {R"({"bords": 1})", "bad.json: bords: unknown key"},
      {R"({"boards": -1})", "bad.json: boards: out of range 0 to 64"},
      {R"({"boards": "one"})", "bad.json: boards: must be a whole number from 0 to 64"},
      {R"({"devices": {}})", "bad.json: devices: must be an array"},
      {R"({"devices": [1]})", "bad.json: devices[0]: must be an object"},
      {R"({"devices": [{}, {"mcu": {"colour": 1}}]})", "bad.json: devices[1].mcu.colour: unknown key"},
      {R"({"devices": [{"mcu": {"ack": 2}}]})", "bad.json: devices[0].mcu.ack: out of range 0 to 1"},
      {R"({"devices": [{"mcu": {"version": [1]}}]})", "bad.json: devices[0].mcu.version: must be [major, minor]"},
      {R"({"devices": [{"mcu": {"version": [1, 256]}}]})", "bad.json: devices[0].mcu.version: must be"},
      {R"({"devices": [{"mcu": {"readyAfterPolls": "soon"}}]})",
       "bad.json: devices[0].mcu.readyAfterPolls: must be a number from 0 to 1000000 or \"never\""},
      {R"({"devices": [{"mcu": {"echo": 300}}]})", "bad.json: devices[0].mcu.echo: out of range 0 to 255"},
      {R"({"devices": [{"mcu": {"echo": "bad"}}]})", "bad.json: devices[0].mcu.echo: must be \"ok\" or a byte"},
      {R"({"devices": [{"gpioOpenFails": 1}]})", "bad.json: devices[0].gpioOpenFails: must be true or false"},
      {R"({"sdk": {"lineOpsFailFrom": 1.5}})", "bad.json: sdk.lineOpsFailFrom: must be a whole number"},
      {R"({"sdk": {"lineOpsFailFrom": 18446744073709551615}})", "bad.json: sdk.lineOpsFailFrom: out of range"},
      {R"({"sdk": []})", "bad.json: sdk: must be an object"},
      {R"({"devices": [{"mcu": {"fuses": {"low": 256}}}]})", "bad.json: devices[0].mcu.fuses.low: out of range 0 to 255"},
      {R"({"devices": [{"mcu": {"fuses": {"lo": 1}}}]})", "bad.json: devices[0].mcu.fuses.lo: unknown key"},
      {R"({"devices": [{"mcu": {"pageBusyPolls": "always"}}]})", "bad.json: devices[0].mcu.pageBusyPolls: must be"},
      {R"({"devices": [{"mcu": {"flashHex": 5}}]})", "bad.json: devices[0].mcu.flashHex: must be the path"},
      {R"({"devices": [{"mcu": {"flashHex": "none.hex"}}]})", "bad.json: devices[0].mcu.flashHex: none.hex: File open error"},
      {R"({"devices": [{"audioChannels": 65}]})", "bad.json: devices[0].audioChannels: out of range 0 to 64"},
      {R"({"devices": [{"audioChannels": -1}]})", "bad.json: devices[0].audioChannels: out of range 0 to 64"},
      {R"({"devices": [{"deviceDetailFails": "yes"}]})", "bad.json: devices[0].deviceDetailFails: must be true or false"},
      {R"({"devices": [{"channelOpenFails": 2}]})",
       "bad.json: devices[0].channelOpenFails: must be an array of channel numbers from 0 to 63"},
      {R"({"devices": [{"channelOpenFails": [1, -1]}]})", "bad.json: devices[0].channelOpenFails: must be an array"},
      {R"({"devices": [{"channelOpenFails": [64]}]})", "bad.json: devices[0].channelOpenFails: must be an array"},
      {R"({"devices": [{"refusedRates": [-8000]}]})", "bad.json: devices[0].refusedRates: must be an array"},
      {R"({"sdk": {"channelCount": -1}})", "bad.json: sdk.channelCount: out of range 0 to 1024"},
      {R"({"devices": [{"channels": {}}]})", "bad.json: devices[0].channels: must be an array of at most audioChannels (8)"},
      {R"({"devices": [{"audioChannels": 1, "channels": [{}, {}]}]})",
       "bad.json: devices[0].channels: must be an array of at most audioChannels (1) objects"},
      {R"({"devices": [{"channels": [5]}]})", "bad.json: devices[0].channels[0]: must be an object"},
      {R"({"devices": [{"channels": [{"tone": 1}]}]})", "bad.json: devices[0].channels[0].tone: unknown key"},
      {R"({"devices": [{"channels": [null, {"signal": 1}]}]})", "bad.json: devices[0].channels[1].signal: must be an object"},
      {R"({"devices": [{"channels": [{"signal": {"kind": "saw"}}]}]})",
       "bad.json: devices[0].channels[0].signal.kind: must be \"sine\", \"square\", \"noise\" or \"silence\""},
      {R"({"devices": [{"channels": [{"signal": {"frequency": 0}}]}]})",
       "bad.json: devices[0].channels[0].signal.frequency: out of range 1 to 48000"},
      {R"({"devices": [{"channels": [{"signal": {"level": 3}}]}]})",
       "bad.json: devices[0].channels[0].signal.level: out of range -120 to 0"},
      {R"({"devices": [{"channels": [{"signal": {"level": "loud"}}]}]})",
       "bad.json: devices[0].channels[0].signal.level: must be a number from -120 to 0"},
      {R"({"stream": 1})", "bad.json: stream: must be an object"},
      {R"({"stream": {"speed": 2}})", "bad.json: stream.speed: unknown key"},
      {R"({"stream": {"timeScale": 0.5}})", "bad.json: stream.timeScale: out of range 1 to 1000000"},
      {R"({"stream": {"clockDriftPpm": 100001}})", "bad.json: stream.clockDriftPpm: out of range -100000 to 100000"},
      {R"({"stream": {"stampJitterUs": -1}})", "bad.json: stream.stampJitterUs: out of range 0 to 1000000"},
      {R"({"stream": {"stampJitterShape": "early"}})",
       "bad.json: stream.stampJitterShape: must be \"symmetric\" or \"late\""},
      {R"({"stream": {"stampJitterShape": 1}})",
       "bad.json: stream.stampJitterShape: must be \"symmetric\" or \"late\""},
      {R"({"stream": {"dropEvery": 1.5}})", "bad.json: stream.dropEvery: must be a whole number from 0 to 1000000"},
      {R"({"stream": {"shortBytes": 0}})", "bad.json: stream.shortBytes: out of range 1 to 8192"},
      {R"({"stream": {"oversizeEvery": 1000001}})", "bad.json: stream.oversizeEvery: out of range 0 to 1000000"},
  };
  for (const auto& c : cases) {
    try {
      // The second argument has to match the name that opens every expected message. It is the
      // name to report, not a file to be read.
      ParseScenario(c.text, "bad.json");
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ScenarioError& e) {
      // Again a match at the start only, so an entry may stop early, as "devices[0].mcu.version:
      // must be" does for the pair with 256.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
    }
  }
}

// The scenario names its flash file without a folder, and the test never changes the working
// directory. The load therefore works only if the name is looked up next to the scenario file.
TEST(Scenario, ProgrammingSettingsAndAFlashFileBesideTheScenario) {
  const testing::TempDir tmp;
  const auto& folder = tmp.Path();
  // An Intel HEX record: 2 bytes at address 0x0010, type 00, data 12 34. The bytes before the
  // checksum add up to 0x58, and 0x100 - 0x58 gives the A8 at the end. Each stream is a temporary
  // that closes at the end of its statement, so the files are complete before they are loaded.
  std::ofstream(folder / "fw.hex") << ":020010001234A8\n:00000001FF\n";
  // The same record with a checksum one too high: its bytes add up to 0x01 in the low byte where a
  // valid record gives 0x00. If the data is ever changed, the checksum in fw.hex has to be worked
  // out again and this one kept wrong.
  std::ofstream(folder / "bad.hex") << ":020010001234A9\n";
  std::ofstream(folder / "s.json") << R"({"devices": [{"mcu": {
      "flashHex": "fw.hex", "fuses": {"low": 1, "high": 2, "ext": 3}, "lock": 60, "progEcho": 0,
      "eraseBusyPolls": "never", "pageBusyPolls": 0, "fuseBusyPolls": 7}}]})";
  std::ofstream(folder / "b.json") << R"({"devices": [{"mcu": {"flashHex": "bad.hex"}}]})";
  const auto s = sim::LoadScenario(folder / "s.json");
  const auto& m = s.devices[0].mcu;
  // The image always has the full 8192 bytes, although the file supplies only two of them.
  EXPECT_EQ(m.flash.size(), 8192u);
  EXPECT_EQ(m.flash[0x10], 0x12);
  EXPECT_EQ(m.flash[0x11], 0x34);
  // The first address after the record's two bytes. What the file doesn't cover reads 0xFF, as
  // erased flash does.
  EXPECT_EQ(m.flash[0x12], 0xFF);
  EXPECT_EQ(m.fuseLow, 1);
  EXPECT_EQ(m.fuseHigh, 2);
  EXPECT_EQ(m.fuseExt, 3);
  EXPECT_EQ(m.lock, 60);
  // A reply byte of 0 is a real setting and must not be confused with an empty optional.
  EXPECT_EQ(m.progEcho, std::optional<std::uint8_t>(0));
  // The three busy counts cover the sentinel, zero and an ordinary number, each in a different
  // field, so a mix-up between them would show.
  EXPECT_EQ(m.eraseBusyPolls, sim::kNever);
  EXPECT_EQ(m.pageBusyPolls, 0);
  EXPECT_EQ(m.fuseBusyPolls, 7);
  try {
    sim::LoadScenario(folder / "b.json");
    ADD_FAILURE();
  } catch (const ScenarioError& e) {
    // Searched for anywhere rather than at the start, because the message may also contain the
    // path of the temporary folder, which isn't known in advance.
    EXPECT_NE(std::string(e.what()).find("devices[0].mcu.flashHex: "), std::string::npos) << e.what();
    // A file that opens but doesn't parse must say so, in contrast to the "File open error"
    // expected for a flash file that isn't there.
    EXPECT_NE(std::string(e.what()).find("bad.hex: Bad HEX file"), std::string::npos) << e.what();
  }
}

TEST(Scenario, AMissingFileIsNamed) {
  const testing::TempDir tmp;
  // Nothing in this test creates the file, so the load has to fail.
  const auto missing = tmp.Path() / "vexlo-no-such-scenario.json";
  try {
    sim::LoadScenario(missing);
    ADD_FAILURE();
  } catch (const ScenarioError& e) {
    // The whole path must appear, not just the file name, so that the user can see where the file
    // was looked for.
    EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos);
  }
}

}  // namespace
}  // namespace vexlo
