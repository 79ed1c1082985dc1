// Limits files, the verdict they make of a report, and the report's JSON,
// text and JUnit forms.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <vector>

#include "core/analysis/limits.h"
#include "core/analysis/report.h"

namespace vexlo::analysis {
namespace {

using nlohmann::json;

// Three channels: 0 and 1 with clean tones, 2 with a strong third harmonic
// and no delay figure (its tone differs from channel 0's).
Report ThreeChannels() {
  Report r;
  r.sampleRate = 48000;
  r.channels = {
      {0, 1000.0, -6.0, -6.0, 0.0, 0, -95.0, -92.0, 92.5, 0.0},
      {1, 1000.0, -6.1, -6.1, 0.001, 0, -96.0, -93.0, 93.0, 0.25},
      {2, 750.0, -12.0, -11.9, -0.002, 3, -60.0, -59.5, 90.0, std::nullopt},
  };
  r.crosstalkDb = {{std::nullopt, std::nullopt, -110.0},
                   {std::nullopt, std::nullopt, -70.0},
                   {-120.0, -121.0, std::nullopt}};
  r.clockPpm = -99.8;
  r.gaps = {{1, "short", 0.5, 4094, 2}};
  return r;
}

TEST(AnalysisLimits, RefusesWhatItCannotUseNamingFileKeyAndProblem) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"{", "l.json: not valid JSON"},
      {"[1]", "l.json: must hold one JSON object"},
      {R"({"thd": {"max": 1}})", "l.json: thd: unknown metric"},
      {R"({"thdDb": 3})", "l.json: thdDb: must be an object with \"min\" and/or \"max\""},
      {R"({"thdDb": {"maximum": 3}})", "l.json: thdDb.maximum: unknown key"},
      {R"({"thdDb": {"max": "-70"}})", "l.json: thdDb.max: must be a number"},
      {R"({"levelDbfs": {"min": -5, "max": -7}})", "l.json: levelDbfs: min is above max"},
      {R"({"channels": [1]})", "l.json: channels: must be an object keyed by channel number"},
      {R"({"channels": {"x": {}}})", "l.json: channels.x: must be a channel number from 0 to 63"},
      {R"({"channels": {"64": {}}})", "l.json: channels.64: must be a channel number from 0 to 63"},
      {R"({"channels": {"-1": {}}})", "l.json: channels.-1: must be a channel number from 0 to 63"},
      {R"({"channels": {"2": 5}})", "l.json: channels.2: must be an object of metrics"},
      {R"({"channels": {"2": {"snr": {}}}})", "l.json: channels.2.snr: unknown metric"},
      {R"({"channels": {"2": {"clockPpm": {"max": 1}}}})", "l.json: channels.2.clockPpm: the clock is the capture's"},
  };
  for (const Case& c : cases) {
    try {
      (void)Limits::Parse(c.text, "l.json");
      ADD_FAILURE() << c.text << ": accepted";
    } catch (const LimitsError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.text << " gave " << e.what();
    }
  }
  EXPECT_THROW((void)Limits::Load("/nonexistent/limits.json"), LimitsError);
}

TEST(AnalysisLimits, AChannelsOwnBoundReplacesTheGeneralOne) {
  const Limits limits = Limits::Parse(
      R"({"thdDb": {"max": -70}, "levelDbfs": {"min": -7},
          "channels": {"2": {"thdDb": {"max": -50, "min": -200}}}, "clockPpm": {"min": -50, "max": 50}})",
      "l.json");
  EXPECT_EQ(limits.For(0u, Metric::kThdDb)->max, -70.0);
  EXPECT_FALSE(limits.For(0u, Metric::kThdDb)->min);
  EXPECT_EQ(limits.For(2u, Metric::kThdDb)->max, -50.0);
  EXPECT_EQ(limits.For(2u, Metric::kThdDb)->min, -200.0);
  EXPECT_EQ(limits.For(2u, Metric::kLevelDbfs)->min, -7.0);  // not overridden: the general one
  EXPECT_FALSE(limits.For(1u, Metric::kSnrDb));
  EXPECT_EQ(limits.For(std::nullopt, Metric::kClockPpm)->max, 50.0);
}

TEST(AnalysisLimits, JudgeChecksEveryBoundAndFailsAMissingFigure) {
  Report r = ThreeChannels();
  Judge(r, nullptr);
  EXPECT_EQ(r.verdict, Verdict::kNone);
  EXPECT_TRUE(r.checks.empty());

  const Limits pass = Limits::Parse(R"({"thdDb": {"max": -50}, "clockPpm": {"min": -150, "max": 150}})", "l");
  Judge(r, &pass);
  EXPECT_EQ(r.verdict, Verdict::kPass);
  ASSERT_EQ(r.checks.size(), 4u);  // three channels, then the clock
  EXPECT_EQ(r.checks[2].channel, 2u);
  EXPECT_FALSE(r.checks[3].channel);
  EXPECT_EQ(r.checks[3].metric, Metric::kClockPpm);

  struct Case {
    const char* limits;
    Verdict verdict;
    std::vector<bool> rowsPass;
  };
  const Case cases[] = {
      {R"({"thdDb": {"max": -70}})", Verdict::kFail, {true, true, false}},
      {R"({"thdDb": {"max": -70}, "channels": {"2": {"thdDb": {"max": -55}}}})", Verdict::kPass, {true, true, true}},
      // Channel 2 has no delay figure: a bound on it fails.
      {R"({"delaySamples": {"min": -1, "max": 1}})", Verdict::kFail, {true, true, false}},
      // The worst crosstalk found in a channel: -70 dB from channel 1 into 2.
      {R"({"crosstalkDb": {"max": -80}})", Verdict::kFail, {true, true, false}},
      {R"({"clipped": {"max": 0}})", Verdict::kFail, {true, true, false}},
      {R"({"clockPpm": {"max": -100}})", Verdict::kFail, {true, true, true}},
      {R"({"frequencyHz": {"min": 999.9, "max": 1000.1}, "channels": {"2": {"frequencyHz": {}}}})", Verdict::kPass,
       {true, true, true}},
  };
  for (const Case& c : cases) {
    const Limits limits = Limits::Parse(c.limits, "l");
    Judge(r, &limits);
    EXPECT_EQ(r.verdict, c.verdict) << c.limits;
    for (std::size_t row = 0; row < c.rowsPass.size(); ++row) {
      EXPECT_EQ(r.RowPasses(row), c.rowsPass[row]) << c.limits << " row " << row;
    }
  }
}

TEST(AnalysisReport, JsonHasTheDocumentedKeysAndNullsWhereAFigureDoesNotApply) {
  Report r = ThreeChannels();
  json j = json::parse(ReportJson(r));
  EXPECT_EQ(j["sampleRate"], 48000);
  ASSERT_EQ(j["channels"].size(), 3u);
  const json& c2 = j["channels"][2];
  for (const char* key : {"channel", "frequencyHz", "levelDbfs", "peakDbfs", "dcOffset", "clipped", "thdDb", "thdnDb",
                          "snrDb", "delaySamples"}) {
    EXPECT_TRUE(c2.contains(key)) << key;
  }
  EXPECT_EQ(c2["channel"], 2);
  EXPECT_EQ(c2["clipped"], 3);
  EXPECT_DOUBLE_EQ(c2["thdDb"].get<double>(), -60.0);
  EXPECT_TRUE(c2["delaySamples"].is_null());
  EXPECT_TRUE(j["crosstalkDb"][0][0].is_null());
  EXPECT_DOUBLE_EQ(j["crosstalkDb"][1][2].get<double>(), -70.0);
  EXPECT_DOUBLE_EQ(j["clockPpm"].get<double>(), -99.8);
  EXPECT_EQ(j["gaps"][0],
            json::parse(R"({"channel": 1, "kind": "short", "timeSeconds": 0.5, "bytes": 4094, "missingBytes": 2})"));
  EXPECT_EQ(j["verdict"], "NONE");
  EXPECT_FALSE(j.contains("checks"));

  r.clockPpm.reset();
  r.channels[0].levelDbfs = std::numeric_limits<double>::quiet_NaN();  // never printed as a number
  const Limits limits = Limits::Parse(R"({"thdDb": {"max": -70}})", "l");
  Judge(r, &limits);
  j = json::parse(ReportJson(r));
  EXPECT_TRUE(j["clockPpm"].is_null());
  EXPECT_TRUE(j["channels"][0]["levelDbfs"].is_null());
  EXPECT_EQ(j["verdict"], "FAIL");
  EXPECT_EQ(j["checks"][2], json::parse(R"({"channel": 2, "metric": "thdDb", "value": -60.0, "min": null,
                                            "max": -70.0, "result": "FAIL"})"));
}

TEST(AnalysisReport, TextAndJunitShowTheFailedChecks) {
  Report r = ThreeChannels();
  std::string text = ReportText(r);
  EXPECT_NE(text.find("48000 Hz, 3 channels\n"), std::string::npos);
  EXPECT_NE(text.find("clock: -99.8 ppm\n"), std::string::npos);
  EXPECT_NE(text.find("  channel 1 at 0.500 s: short, 4094 bytes, 2 bytes missing\n"), std::string::npos);
  EXPECT_EQ(text.find("verdict"), std::string::npos);
  EXPECT_EQ(text.find(" \n"), std::string::npos);  // no trailing blanks

  const Limits limits = Limits::Parse(R"({"thdDb": {"max": -70}, "delaySamples": {"max": 1}})", "l");
  Judge(r, &limits);
  text = ReportText(r);
  EXPECT_NE(text.find("FAIL channel 2 thdDb -60 (max -70)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("FAIL channel 2 delaySamples (no value) (max 1)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("verdict: FAIL\n"), std::string::npos);

  const std::string xml = ReportJunit(r, "bench <A&B>");
  EXPECT_NE(xml.find(R"(<testsuites name="bench &lt;A&amp;B&gt;" tests="6" failures="2">)"), std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<testcase classname="bench &lt;A&amp;B&gt;.channel0" name="thdDb" time="0"/>)"),
            std::string::npos);
  EXPECT_NE(xml.find(R"(name="thdDb" time="0">
      <failure type="limit" message="channel 2 thdDb -60 outside max -70"/>
    </testcase>)"),
            std::string::npos);
}

}  // namespace
}  // namespace vexlo::analysis
