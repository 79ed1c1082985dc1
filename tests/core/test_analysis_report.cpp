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

Reading M(double v) { return {v, Reading::Kind::kMeasured}; }
Reading Within(double v, double uncertainty) { return {v, Reading::Kind::kMeasured, uncertainty}; }
Reading Below(double v) { return {v, Reading::Kind::kBelow}; }
Reading Above(double v) { return {v, Reading::Kind::kAbove}; }

// Three channels: 0 and 1 with clean tones (0's THD below its floor, its
// SNR above its ceiling), 2 with a strong third harmonic and no delay
// figure (its tone differs from channel 0's).
Report ThreeChannels() {
  Report r;
  r.sampleRate = 48000;
  r.bandLowHz = 20.0;
  r.bandHighHz = 20000.0;
  r.channels = {
      {0, 1000.0, M(-6.0), M(-6.0), 0.0, 0, Below(-95.0), M(-92.0), Above(92.5), M(-98.0), 0.0, 0.0, std::nullopt},
      {1, 1000.0, M(-6.1), M(-6.1), 0.001, 0, M(-96.0), M(-93.0), M(93.0), M(-99.1), 0.25, 0.0, std::nullopt},
      {2, 750.0, M(-12.0), M(-11.9), -0.002, 3, M(-60.0), M(-59.5), M(90.0), M(-102.0), std::nullopt, 0.0, std::nullopt},
  };
  r.crosstalkDb = {{std::nullopt, std::nullopt, Below(-110.0)},
                   {std::nullopt, std::nullopt, M(-70.0)},
                   {M(-120.0), Below(-121.0), std::nullopt}};
  r.clockPpm = -99.8;
  r.gaps = {{1, "short", 0.5, 4094, 2}};
  return r;
}

TEST(AnalysisLimits, RefusesWhatItCannotUseNamingFileKeyAndProblem) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Each message gives the file name passed to Parse, then the path of the offending key. The keys
  // 64 and -1 sit just outside the two ends of the channel range, and "snr" is refused though its
  // object is empty, so names are checked even where no bound is given.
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
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << c.text << ": accepted";
    } catch (const LimitsError& e) {
      // With a start position of 0, rfind can match only at the beginning, which makes this a
      // prefix test: the message may go on with further detail, such as the JSON parser's own
      // words.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.text << " gave " << e.what();
    }
  }
  // A file that cannot be opened is reported by the same exception type as bad content, so a
  // caller needs one handler for both.
  EXPECT_THROW((void)Limits::Load("/nonexistent/limits.json"), LimitsError);
}

TEST(AnalysisLimits, AChannelsOwnBoundReplacesTheGeneralOne) {
  const Limits limits = Limits::Parse(
      R"({"thdDb": {"max": -70}, "levelDbfs": {"min": -7},
          "channels": {"2": {"thdDb": {"max": -50, "min": -200}}}, "clockPpm": {"min": -50, "max": 50}})",
      "l.json");
  EXPECT_EQ(limits.For(0u, Metric::kThdDb)->max, -70.0);
  // A side left out of the limits stays empty; it does not become 0 or an infinite number.
  EXPECT_FALSE(limits.For(0u, Metric::kThdDb)->min);
  EXPECT_EQ(limits.For(2u, Metric::kThdDb)->max, -50.0);
  EXPECT_EQ(limits.For(2u, Metric::kThdDb)->min, -200.0);
  EXPECT_EQ(limits.For(2u, Metric::kLevelDbfs)->min, -7.0);  // not overridden: the general one
  // A metric that no limit mentions gives no bound at all, which differs from a bound with one
  // side empty.
  EXPECT_FALSE(limits.For(1u, Metric::kSnrDb));
  // The clock belongs to the whole capture, so it is looked up without a channel.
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

  constexpr CheckResult P = CheckResult::kPass;
  constexpr CheckResult F = CheckResult::kFail;
  constexpr CheckResult U = CheckResult::kUndecided;
  struct Case {
    const char* limits;
    Verdict verdict;
    std::vector<CheckResult> rows;
  };
  const Case cases[] = {
      {R"({"thdDb": {"max": -70}})", Verdict::kFail, {P, P, F}},
      {R"({"thdDb": {"max": -70}, "channels": {"2": {"thdDb": {"max": -55}}}})", Verdict::kPass, {P, P, P}},
      // Channel 2 has no delay figure: a bound on it fails.
      {R"({"delaySamples": {"min": -1, "max": 1}})", Verdict::kFail, {P, P, F}},
      // The worst crosstalk found in a channel: -70 dB from channel 1 into 2.
      {R"({"crosstalkDb": {"max": -80}})", Verdict::kFail, {P, P, F}},
      // Into channel 1 only a leak below -121: it passes a max above that,
      // and cannot be judged against one below it.
      {R"({"channels": {"1": {"crosstalkDb": {"max": -115}}}})", Verdict::kPass, {P, P, P}},
      {R"({"channels": {"1": {"crosstalkDb": {"max": -125}}}})", Verdict::kInconclusive, {P, U, P}},
      // Channel 0's THD is below -95: undecided against -100; a failure
      // elsewhere still fails the board.
      {R"({"thdDb": {"max": -100}})", Verdict::kFail, {U, F, F}},
      {R"({"channels": {"0": {"thdDb": {"max": -100}}}})", Verdict::kInconclusive, {U, P, P}},
      {R"({"clipped": {"max": 0}})", Verdict::kFail, {P, P, F}},
      {R"({"clockPpm": {"max": -100}})", Verdict::kFail, {P, P, P}},
      {R"({"frequencyHz": {"min": 999.9, "max": 1000.1}, "channels": {"2": {"frequencyHz": {}}}})", Verdict::kPass,
       {P, P, P}},
  };
  for (const Case& c : cases) {
    const Limits limits = Limits::Parse(c.limits, "l");
    Judge(r, &limits);
    EXPECT_EQ(r.verdict, c.verdict) << c.limits;
    for (std::size_t row = 0; row < c.rows.size(); ++row) {
      EXPECT_EQ(r.RowResult(row), c.rows[row]) << c.limits << " row " << row;
    }
  }

  // Audio lost in the capture: no board is judged on its figures.
  CaptureFacts facts{r.clockPpm, 0.0, {}, r.gaps};
  facts.gaps.push_back({2, "lost", 0.7, 0, 4096});
  AddCaptureFacts(r, facts);
  ASSERT_EQ(r.measurementErrors.size(), 2u);
  EXPECT_EQ(r.measurementErrors[0], "channel 1 lost 2 bytes of audio (filled with silence)");
  const Limits failing = Limits::Parse(R"({"thdDb": {"max": -70}})", "l");
  Judge(r, &failing);
  EXPECT_EQ(r.verdict, Verdict::kInconclusive);
}

// A bound against a figure past its floor or ceiling, or with an
// uncertainty: decided only where the whole range the figure may lie in is
// on one side of it.
TEST(AnalysisLimits, AssessDecidesPastTheFloorOnlyWhereTheRangeAllows) {
  constexpr CheckResult P = CheckResult::kPass;
  constexpr CheckResult F = CheckResult::kFail;
  constexpr CheckResult U = CheckResult::kUndecided;
  struct Case {
    Bound bound;
    std::optional<Reading> value;
    CheckResult result;
  };
  const Case cases[] = {
      {{std::nullopt, -100.0}, M(-101.0), P},
      {{std::nullopt, -100.0}, M(-99.0), F},
      {{-100.0, std::nullopt}, M(-101.0), F},
      {{std::nullopt, -100.0}, Below(-120.0), P},   // under -120, so under -100
      {{std::nullopt, -100.0}, Below(-100.0), P},
      {{std::nullopt, -130.0}, Below(-120.0), U},   // anywhere under -120
      {{-130.0, std::nullopt}, Below(-120.0), U},
      {{-110.0, std::nullopt}, Below(-120.0), F},   // under -120, so under -110
      {{80.0, std::nullopt}, Above(92.5), P},
      {{100.0, std::nullopt}, Above(92.5), U},
      {{std::nullopt, 90.0}, Above(92.5), F},
      {{std::nullopt, 100.0}, Above(92.5), U},
      {{-130.0, -100.0}, Below(-120.0), U},         // passes one bound, undecided on the other
      {{-110.0, -100.0}, Below(-120.0), F},
      {{std::nullopt, 0.0}, std::nullopt, F},       // no figure
      {{-2.0, 2.0}, Within(-1.0, 1.0), P},          // -2 to 0: inside
      {{-2.0, 2.0}, Within(0.0, 2.0), P},           // -2 to 2: just inside
      {{-0.5, 0.5}, Within(0.0, 3.0), U},           // a bound tighter than the uncertainty
      {{-0.5, 0.5}, Within(2.0, 1.0), F},           // 1 to 3: outside
      {{std::nullopt, 0.5}, Within(0.0, 1.0), U},
      {{0.5, std::nullopt}, Within(4.0, 3.0), P},
      {{0.5, std::nullopt}, Within(-4.0, 3.0), F},
      {{-100.0, 100.0}, Within(0.0, std::numeric_limits<double>::infinity()), U},  // not known
      {{-0.5, 0.5}, Within(0.0, 0.0), P},           // none: as measured
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Assess(c.bound, c.value), c.result)
        << (c.bound.min ? *c.bound.min : 0) << ".." << (c.bound.max ? *c.bound.max : 0) << " "
        << (c.value ? ReadingText(c.value, "%.1f") : "-");
  }
}

TEST(AnalysisReport, JsonHasTheDocumentedKeysAndNullsWhereAFigureDoesNotApply) {
  Report r = ThreeChannels();
  json j = json::parse(ReportJson(r));
  EXPECT_EQ(j["sampleRate"], 48000);
  ASSERT_EQ(j["channels"].size(), 3u);
  const json& c2 = j["channels"][2];
  for (const char* key : {"channel", "frequencyHz", "levelDbfs", "peakDbfs", "dcOffset", "clipped", "thdDb", "thdnDb",
                          "snrDb", "noiseDbfs", "delaySamples", "delayUncertaintySamples"}) {
    EXPECT_TRUE(c2.contains(key)) << key;
  }
  EXPECT_EQ(c2["channel"], 2);
  EXPECT_EQ(c2["clipped"], 3);
  EXPECT_DOUBLE_EQ(c2["thdDb"].get<double>(), -60.0);
  EXPECT_TRUE(c2["delaySamples"].is_null());
  EXPECT_TRUE(j["crosstalkDb"][0][0].is_null());
  EXPECT_DOUBLE_EQ(j["crosstalkDb"][1][2].get<double>(), -70.0);
  // Past what the capture shows: the floor (ceiling) under a key that says so.
  EXPECT_EQ(j["crosstalkDb"][0][2], json::parse(R"({"below": -110.0})"));
  EXPECT_EQ(j["channels"][0]["thdDb"], json::parse(R"({"below": -95.0})"));
  EXPECT_EQ(j["channels"][0]["snrDb"], json::parse(R"({"above": 92.5})"));
  EXPECT_EQ(j["band"], json::parse(R"({"lowHz": 20.0, "highHz": 20000.0, "weighting": "none"})"));
  EXPECT_EQ(j["measurementErrors"], json::array());
  EXPECT_DOUBLE_EQ(j["clockPpm"].get<double>(), -99.8);
  EXPECT_DOUBLE_EQ(j["clockUncertaintyPpm"].get<double>(), 0.0);
  EXPECT_TRUE(c2["delayUncertaintySamples"].is_null()) << "no delay";
  EXPECT_DOUBLE_EQ(j["channels"][0]["delayUncertaintySamples"].get<double>(), 0.0);
  EXPECT_EQ(j["gaps"][0],
            json::parse(R"({"channel": 1, "kind": "short", "timeSeconds": 0.5, "bytes": 4094, "missingBytes": 2})"));
  EXPECT_EQ(j["verdict"], "NONE");
  EXPECT_FALSE(j.contains("checks"));

  r.clockPpm.reset();
  r.channels[0].levelDbfs = M(std::numeric_limits<double>::quiet_NaN());  // never printed as a number
  const Limits limits = Limits::Parse(R"({"thdDb": {"max": -70}})", "l");
  Judge(r, &limits);
  j = json::parse(ReportJson(r));
  EXPECT_TRUE(j["clockPpm"].is_null());
  EXPECT_TRUE(j["channels"][0]["levelDbfs"].is_null());
  EXPECT_EQ(j["verdict"], "FAIL");
  EXPECT_EQ(j["checks"][2], json::parse(R"({"channel": 2, "metric": "thdDb", "value": -60.0, "uncertainty": null,
                                            "min": null, "max": -70.0, "result": "FAIL"})"));
  // Each figure rounded as its metric's: a DC offset keeps its 1e-7 steps.
  const Limits dc = Limits::Parse(R"({"dcOffset": {"max": 0.0005}})", "l");
  Judge(r, &dc);
  j = json::parse(ReportJson(r));
  EXPECT_DOUBLE_EQ(j["checks"][1]["value"].get<double>(), 0.001);
  EXPECT_DOUBLE_EQ(j["checks"][2]["value"].get<double>(), -0.002);
}

TEST(AnalysisReport, TextAndJunitShowTheFailedChecks) {
  Report r = ThreeChannels();
  std::string text = ReportText(r);
  // The text is matched with its exact spacing, here and below, so a change of column width in the
  // report shows up as a failure.
  EXPECT_NE(text.find("48000 Hz, 3 channels; THD+N, noise and SNR over 20-20000 Hz, weighting none\n"),
            std::string::npos)
      << text;
  // Past the floor and the ceiling, in the table and the matrix.
  EXPECT_NE(text.find("  0   1000.000     -6.00       -6.00      <-95.0   -92.0     >92.5    -98.0"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  0          -       - <-110.0\n"), std::string::npos) << text;
  EXPECT_NE(text.find("clock: -99.8 ppm\n"), std::string::npos);
  EXPECT_NE(text.find("  channel 1 at 0.500 s: short, 4094 bytes, 2 bytes missing\n"), std::string::npos);
  // Not judged yet, so no verdict line may appear.
  EXPECT_EQ(text.find("verdict"), std::string::npos);
  EXPECT_EQ(text.find(" \n"), std::string::npos);  // no trailing blanks

  const Limits limits = Limits::Parse(R"({"thdDb": {"max": -70}, "delaySamples": {"max": 1}})", "l");
  Judge(r, &limits);
  text = ReportText(r);
  EXPECT_NE(text.find("FAIL channel 2 thdDb -60 (max -70)\n"), std::string::npos) << text;
  // A missing figure is listed as a failed check with its bound, so the reader sees why the board
  // failed.
  EXPECT_NE(text.find("FAIL channel 2 delaySamples (no value) (max 1)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("verdict: FAIL\n"), std::string::npos);

  const std::string xml = ReportJunit(r, "bench <A&B>");
  // Two limits over three channels make 6 tests; both failures are channel 2's. The suite name
  // contains characters that XML reserves, which must be escaped here and in each classname.
  EXPECT_NE(xml.find(R"(<testsuites name="bench &lt;A&amp;B&gt;" tests="6" failures="2" errors="0">)"),
            std::string::npos)
      << xml;
  EXPECT_NE(xml.find(R"(<property name="bandwidth" value="20-20000 Hz"/>)"), std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<property name="weighting" value="none"/>)"), std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<testcase classname="bench &lt;A&amp;B&gt;.channel0" name="thdDb" time="0"/>)"),
            std::string::npos);
  // The raw string holds real line breaks and indentation, which must equal the writer's output;
  // reindenting these lines would break the match.
  EXPECT_NE(xml.find(R"(name="thdDb" time="0">
      <failure type="limit" message="channel 2 thdDb -60 outside max -70"/>
    </testcase>)"),
            std::string::npos);
}

// What could not be decided or measured is an error, apart from the
// failures: in the text, the JSON and JUnit.
// A capture's alignment and clock carry their uncertainties: into the
// report with the capture's facts, shown beside the figures, and floors of
// the delay and clock checks (a bound tighter than the uncertainty is
// undecided, one the whole range misses fails).
TEST(AnalysisReport, TheCapturesUncertaintiesGoWithTheDelayAndTheClock) {
  Report r = ThreeChannels();
  r.channels[1].delaySamples = 1.0;
  CaptureFacts facts{-99.8, 40.5, {0.0, 3.0, std::numeric_limits<double>::infinity()}, {}};
  AddCaptureFacts(r, facts);
  EXPECT_EQ(r.channels[1].delayUncertaintySamples, 3.0);
  EXPECT_TRUE(r.gaps.empty());
  EXPECT_TRUE(r.measurementErrors.empty());
  const std::string text = ReportText(r);
  EXPECT_NE(text.find(" 1.000±3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("clock: -99.8±40.5 ppm\n"), std::string::npos) << text;
  const json j = json::parse(ReportJson(r));
  EXPECT_DOUBLE_EQ(j["channels"][1]["delayUncertaintySamples"].get<double>(), 3.0);
  EXPECT_DOUBLE_EQ(j["clockUncertaintyPpm"].get<double>(), 40.5);

  const Limits tight = Limits::Parse(R"({"delaySamples": {"min": -0.5, "max": 0.5}, "clockPpm": {"min": -100}})", "l");
  Judge(r, &tight);
  ASSERT_EQ(r.checks.size(), 4u);  // channel 2 has no delay: that check fails
  EXPECT_EQ(r.checks[0].result, CheckResult::kPass) << "channel 0: 0 exactly";
  EXPECT_EQ(r.checks[1].result, CheckResult::kUndecided) << "channel 1: -2 to 4";
  EXPECT_EQ(r.checks[3].result, CheckResult::kUndecided) << "the clock: -140.3 to -59.3";
  const Limits missed = Limits::Parse(R"({"channels": {"1": {"delaySamples": {"min": 5}}}, "clockPpm": {"min": -50}})", "l");
  Judge(r, &missed);
  ASSERT_EQ(r.checks.size(), 2u);
  EXPECT_EQ(r.checks[0].result, CheckResult::kFail);
  EXPECT_EQ(r.checks[1].result, CheckResult::kFail);
  EXPECT_NE(ReportText(r).find("FAIL capture clockPpm -99.8 ± 40.5 (min -50)"), std::string::npos) << ReportText(r);
}

// What could not be decided or measured is an error, apart from the
// failures: in the text, the JSON and JUnit.
TEST(AnalysisReport, UndecidedChecksAndMeasurementErrorsAreErrorsNotFailures) {
  Report r = ThreeChannels();
  r.gaps.clear();
  const Limits limits = Limits::Parse(R"({"channels": {"0": {"thdDb": {"max": -100}}}})", "l");
  // Channel 0's THD is only known to be under -95, so it may lie on either side of -100.
  Judge(r, &limits);
  ASSERT_EQ(r.verdict, Verdict::kInconclusive);
  EXPECT_NE(ReportText(r).find("UNDECIDED channel 0 thdDb below -95 (max -100)\n"), std::string::npos) << ReportText(r);
  EXPECT_NE(ReportText(r).find("verdict: INCONCLUSIVE\n"), std::string::npos);
  const json j = json::parse(ReportJson(r));
  EXPECT_EQ(j["verdict"], "INCONCLUSIVE");
  EXPECT_EQ(j["checks"][0]["result"], "UNDECIDED");
  EXPECT_EQ(j["checks"][0]["value"], json::parse(R"({"below": -95.0})"));
  std::string xml = ReportJunit(r, "s");
  // Only channel 0 has a limit, hence one test, counted under errors and not under failures.
  EXPECT_NE(xml.find(R"(<testsuite name="s" tests="1" failures="0" errors="1" skipped="0">)"), std::string::npos) << xml;
  EXPECT_NE(xml.find(R"(<error type="undecided" message="channel 0 thdDb below -95 cannot be judged against max -100"/>)"),
            std::string::npos)
      << xml;

  r.measurementErrors = {"channel 1 lost 2 bytes of audio (filled with silence)"};
  // Without limits there are no checks, yet the measurement error must still reach the text and
  // get a testcase of its own in JUnit.
  Judge(r, nullptr);
  EXPECT_NE(ReportText(r).find("measurement error: channel 1 lost 2 bytes"), std::string::npos);
  xml = ReportJunit(r, "s");
  // The x delimiter is needed because the message ends in a parenthesis followed by a quote, which
  // would close a plain raw string early.
  EXPECT_NE(xml.find(R"x(<testcase classname="s.capture" name="measurement" time="0">
      <error type="measurement" message="channel 1 lost 2 bytes of audio (filled with silence)"/>)x"),
            std::string::npos)
      << xml;
}

}  // namespace
}  // namespace vexlo::analysis
