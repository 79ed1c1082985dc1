/*
 * Turns a filled-in report into JSON, a plain text table and JUnit XML, and holds the lookups and
 * small edits that go with it. Figures reach the output as optional readings: ReadingOf clamps a
 * raw value to its floor or ceiling, Figure picks one metric of one channel, and ReadingJson,
 * ReadingText and ValueText render the result. The three renderers change nothing in the report,
 * so AddCaptureFacts, NameBoard and the judging of limits (Judge in limits.h) have to run before
 * them. AddCaptureFacts belongs ahead of the judging, because the measurement errors it appends
 * bear on the verdict.
 */
#include "core/analysis/report.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include <nlohmann/json.hpp>

#include "core/util/strfmt.h"

namespace vexlo::analysis {

namespace {

using nlohmann::ordered_json;

// One row of the table that ties a metric to its name in text; both directions of lookup read it.
struct MetricText {
  Metric metric;
  const char* name;
};
// ReportJson spells the same names out as its keys, so a metric renamed here has to be renamed
// there too. A metric without a row comes out as "?" from MetricName and cannot be found by
// MetricByName.
constexpr MetricText kMetricNames[] = {
    {Metric::kFrequencyHz, "frequencyHz"}, {Metric::kLevelDbfs, "levelDbfs"},
    {Metric::kPeakDbfs, "peakDbfs"},       {Metric::kDcOffset, "dcOffset"},
    {Metric::kClipped, "clipped"},         {Metric::kThdDb, "thdDb"},
    {Metric::kThdnDb, "thdnDb"},           {Metric::kSnrDb, "snrDb"},
    {Metric::kNoiseDbfs, "noiseDbfs"},
    {Metric::kDelaySamples, "delaySamples"}, {Metric::kCrosstalkDb, "crosstalkDb"},
    {Metric::kClockPpm, "clockPpm"},
};

// A figure for JSON: null where it does not apply (or is not a number);
// with `perUnit`, rounded to 1/perUnit, finer than any capture resolves the
// figure (0.01 dB, 0.1 mHz, 1e-7 of full scale, 1e-4 samples, 0.01 ppm).
ordered_json Number(std::optional<double> v, double perUnit = 0.0) {
  // JSON has no way to write infinity or NaN, so both become null, the same as a missing figure.
  if (!v || !std::isfinite(*v)) return nullptr;
  // Adding 0.0 turns a negative zero into a plain one: -0.004 at 100 per unit rounds to -0, which
  // would otherwise be written as -0.0. With perUnit left at 0 the value goes out unrounded, as
  // the bounds of a check do.
  return perUnit > 0.0 ? std::round(*v * perUnit) / perUnit + 0.0 : *v;
}
constexpr double kPerDb = 1e2;
constexpr double kPerHz = 1e4;
constexpr double kPerFullScale = 1e7;
constexpr double kPerSample = 1e4;
constexpr double kPerPpm = 1e2;

// The rounding of a metric's figures in JSON.
double PerUnit(Metric metric) {
  // The default serves the metrics in decibels. A new metric in another unit needs a case of its
  // own, or it is rounded to 0.01.
  switch (metric) {
    case Metric::kFrequencyHz: return kPerHz;
    case Metric::kDcOffset: return kPerFullScale;
    case Metric::kClipped: return 1.0;
    case Metric::kDelaySamples: return kPerSample;
    case Metric::kClockPpm: return kPerPpm;
    default: return kPerDb;
  }
}

// A reading for JSON: a number when measured, {"below": floor} or
// {"above": ceiling} past what the capture shows, null where it does not
// apply.
ordered_json ReadingJson(const std::optional<Reading>& r, double perUnit = kPerDb) {
  // This test comes before the kind is looked at, so a floor or ceiling that is not finite also
  // gives null rather than an object holding null.
  if (!r || !std::isfinite(r->value)) return nullptr;
  const ordered_json value = Number(r->value, perUnit);
  switch (r->kind) {
    case Reading::Kind::kBelow: return ordered_json{{"below", value}};
    case Reading::Kind::kAbove: return ordered_json{{"above", value}};
    case Reading::Kind::kMeasured: break;
  }
  // A measured reading goes out as a bare number. Its uncertainty is not included here; callers
  // write it under a key of its own.
  return value;
}

// A figure's uncertainty for JSON: null where the figure does not apply or
// the uncertainty is not known.
ordered_json Uncertainty(std::optional<double> figure, double uncertainty, double perUnit = 0.0) {
  // An infinite uncertainty, meaning unknown, turns into null inside Number. A reader tells that
  // from "does not apply" by the figure itself, which is null only in the second case when it is
  // finite.
  return figure ? Number(uncertainty, perUnit) : ordered_json(nullptr);
}

// A figure in a table cell: "-" where it does not apply. A value that
// rounds to zero shows no minus sign ("+0.00000", not "-0.00000").
std::string Cell(std::optional<double> v, const char* format) {
  if (!v || !std::isfinite(*v)) return "-";
  std::string text = StrFormat(format, *v);
  // No digit from 1 to 9 in the text means it rounded to zero. With "%.2f", -0.001 prints as
  // "-0.00", becomes "+0.00" and then loses the sign, as the format did not ask for one; with
  // "%+.5f" the plus stays.
  if (text[0] == '-' && text.find_first_of("123456789") == std::string::npos) {
    text[0] = '+';
    if (std::string_view(format).find('+') == std::string_view::npos) text.erase(0, 1);
  }
  return text;
}

// Pairs a figure with its uncertainty. Such a reading is always of the measured kind: delay and
// clock have no floor or ceiling, their doubt lies in the uncertainty alone.
std::optional<Reading> Uncertain(std::optional<double> value, double uncertainty) {
  if (!value) return std::nullopt;
  return Reading{*value, Reading::Kind::kMeasured, uncertainty};
}

// Gives "min -7, max -5", or one half of it when the other bound is absent; the comma depends on
// whether the minimum was written first.
std::string BoundText(const Check& c) {
  std::string text;
  if (c.min) StrAppendFormat(text, "min %g", *c.min);
  if (c.max) StrAppendFormat(text, "%smax %g", text.empty() ? "" : ", ", *c.max);
  return text;
}

// The value of a check for messages, in %g and so to six significant digits, which can show more
// than the rounded table cell. A nonzero uncertainty is shown in place of the "below" or "above"
// word, with "?" when it is not finite.
std::string ValueText(const Check& c) {
  if (!c.value) return "(no value)";
  const char* past = c.value->kind == Reading::Kind::kBelow ? "below " : c.value->kind == Reading::Kind::kAbove ? "above " : "";
  if (c.value->uncertainty != 0.0) {
    return std::isfinite(c.value->uncertainty) ? StrFormat("%g ± %g", c.value->value, c.value->uncertainty)
                                               : StrFormat("%g ± ?", c.value->value);
  }
  return StrFormat("%s%g", past, c.value->value);
}

// Reads like "20-20000 Hz, weighting A".
std::string BandText(const Report& report) {
  return StrFormat("%g-%g Hz, weighting %s", report.bandLowHz, report.bandHighHz, WeightingName(report.weighting));
}

// A check without a channel concerns the capture as a whole, such as the one on the clock.
std::string CheckSubject(const Check& c) {
  return c.channel ? StrFormat("channel %u", *c.channel) : std::string("capture");
}

// Replaces the five characters XML reserves, which makes the result fit for attribute values in
// double quotes. It works on one input character at a time, so the ampersands it writes are not
// escaped again, but a second call on the result would do so. Other bytes pass through as they
// are, which keeps UTF-8 text whole.
std::string XmlEscaped(std::string_view text) {
  std::string out;
  for (const char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += ch;
    }
  }
  return out;
}

}  // namespace

// A linear search of the name table, which is short enough for that.
const char* MetricName(Metric metric) {
  for (const MetricText& m : kMetricNames) {
    if (m.metric == metric) return m.name;
  }
  return "?";
}

// The reverse lookup. The match is exact and case-sensitive; an unknown name gives nullopt, which
// the caller has to handle.
std::optional<Metric> MetricByName(std::string_view name) {
  for (const MetricText& m : kMetricNames) {
    if (name == m.name) return m.metric;
  }
  return std::nullopt;
}

// Past a limit the reading carries the limit and not the raw value: -120 with a floor of -110
// becomes "below -110", and the -120 is dropped. A value equal to its floor or ceiling counts as
// measured. The floor is tested first, and a missing value stays missing even when a floor is
// known.
std::optional<Reading> ReadingOf(std::optional<double> value, std::optional<double> floor,
                                 std::optional<double> ceiling) {
  if (!value) return std::nullopt;
  if (floor && *value < *floor) return Reading{*floor, Reading::Kind::kBelow};
  if (ceiling && *value > *ceiling) return Reading{*ceiling, Reading::Kind::kAbove};
  return Reading{*value, Reading::Kind::kMeasured};
}

// The text of a reading for a table cell: "<" or ">" before a limit, otherwise the figure with "±"
// and its uncertainty where there is one to show.
std::string ReadingText(const std::optional<Reading>& reading, const char* format) {
  if (!reading) return "-";
  const std::optional<double> value = reading->value;
  switch (reading->kind) {
    case Reading::Kind::kBelow: return "<" + Cell(value, format);
    case Reading::Kind::kAbove: return ">" + Cell(value, format);
    case Reading::Kind::kMeasured: break;
  }
  // A value that is not finite prints as "-", and a "±" after that would mean nothing.
  if (reading->uncertainty == 0.0 || !std::isfinite(reading->value)) return Cell(value, format);
  if (!std::isfinite(reading->uncertainty)) return Cell(value, format) + "±?";
  // A whole number (samples of alignment) as one.
  const bool whole = reading->uncertainty == std::round(reading->uncertainty);
  // A delay of 48 with an uncertainty of 1 in "%.3f" reads "48.000±1", while one of 0.25 reads
  // "±0.250".
  std::string uncertainty = whole ? StrFormat("%.0f", reading->uncertainty) : Cell(reading->uncertainty, format);
  // A format with a forced sign, as the clock uses, would otherwise give "±+0.3".
  if (uncertainty[0] == '+') uncertainty.erase(0, 1);
  // An uncertainty under the figure's last digit is carried by that digit.
  if (std::strtod(uncertainty.c_str(), nullptr) == 0.0) return Cell(value, format);
  return Cell(value, format) + "±" + uncertainty;
}

// kFail leaves the switch and shares the return below it, so a value outside the enum also reads
// as FAIL and never as a pass. Without a default, a compiler that checks switches over enums can
// point out a new enumerator.
const char* CheckResultName(CheckResult result) {
  switch (result) {
    case CheckResult::kPass: return "PASS";
    case CheckResult::kUndecided: return "UNDECIDED";
    case CheckResult::kFail: break;
  }
  return "FAIL";
}

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kPass: return "PASS";
    case Verdict::kFail: return "FAIL";
    case Verdict::kInconclusive: return "INCONCLUSIVE";
    case Verdict::kNone: break;
  }
  return "NONE";
}

// `row` is an index into `channels`, not a channel number, and at() throws std::out_of_range when
// it is too large. That holds for the clock as well, although its figure does not depend on the
// row; ClockFigure needs no row.
std::optional<Reading> Report::Figure(std::size_t row, Metric metric) const {
  const ChannelRow& c = channels.at(row);
  // Wraps a figure that has no floor or ceiling, so a present value comes out as measured.
  const auto plain = [](std::optional<double> v) { return ReadingOf(v, std::nullopt); };
  switch (metric) {
    case Metric::kFrequencyHz: return plain(c.frequencyHz);
    case Metric::kLevelDbfs: return c.levelDbfs;
    case Metric::kPeakDbfs: return c.peakDbfs;
    case Metric::kDcOffset: return plain(c.dcOffset);
    // A count is present for each channel, so zero clipped samples is a figure of 0 that can be
    // judged, not a missing one.
    case Metric::kClipped: return plain(static_cast<double>(c.clipped));
    case Metric::kThdDb: return c.thdDb;
    case Metric::kThdnDb: return c.thdnDb;
    case Metric::kSnrDb: return c.snrDb;
    case Metric::kNoiseDbfs: return c.noiseDbfs;
    case Metric::kDelaySamples: return Uncertain(c.delaySamples, c.delayUncertaintySamples);
    case Metric::kCrosstalkDb: {
      // The worst: the highest figure, or floor for a leak below its floor
      // (the leak may lie anywhere under it); a measured one where the two
      // are equal.
      std::optional<Reading> worst;
      // Walks down one column: the first index is the channel whose tone leaks, the second the one
      // it is found in. The channel's own tone and rows too short to hold the column are skipped.
      // With -80 measured from one source and "below -75" from another, the result is "below -75".
      // With no usable entry, as in a capture of one channel, it is nullopt.
      for (std::size_t source = 0; source < crosstalkDb.size(); ++source) {
        if (source == row || row >= crosstalkDb[source].size()) continue;
        const std::optional<Reading>& v = crosstalkDb[source][row];
        if (v && (!worst || v->value > worst->value || (v->value == worst->value && v->Measured()))) worst = v;
      }
      return worst;
    }
    case Metric::kClockPpm: return ClockFigure();
  }
  return std::nullopt;
}

std::optional<Reading> Report::ClockFigure() const { return Uncertain(clockPpm, clockUncertaintyPpm); }

// The worst result among the checks of one row's channel. A row without checks passes, and so does
// an index past the end.
CheckResult Report::RowResult(std::size_t row) const {
  CheckResult result = CheckResult::kPass;
  for (const Check& c : checks) {
    // Checks are matched by channel number, since a row's index need not equal it. Checks on the
    // capture have no channel and are skipped, so a failed clock shows in the verdict but in no
    // row.
    if (!c.channel || row >= channels.size() || *c.channel != channels[row].channel) continue;
    // A failure settles the row at once; an undecided check is only remembered, as a later one may
    // still fail.
    if (c.result == CheckResult::kFail) return CheckResult::kFail;
    if (c.result == CheckResult::kUndecided) result = CheckResult::kUndecided;
  }
  return result;
}

// Copies in what is known of the capture itself and turns lost audio into measurement errors.
// Clock and gaps are replaced, but the errors are appended, so a second call with the same facts
// would list the losses twice.
void AddCaptureFacts(Report& report, const CaptureFacts& facts) {
  report.clockPpm = facts.clockPpm;
  report.clockUncertaintyPpm = facts.clockUncertaintyPpm;
  // Uncertainties are paired with channels by position. If there are fewer of them, the remaining
  // channels keep what they had; extra ones are ignored.
  for (std::size_t i = 0; i < report.channels.size() && i < facts.alignmentSamples.size(); ++i) {
    report.channels[i].delayUncertaintySamples = facts.alignmentSamples[i];
  }
  report.gaps = facts.gaps;
  // Losses are summed per channel, so gaps of 512 and 256 missing bytes on channel 3 make one
  // error of 768 bytes. The ordered map also puts the errors in channel order.
  std::map<std::uint32_t, std::uint64_t> lost;
  for (const GapEntry& g : report.gaps) {
    // A gap that lost nothing makes no entry, so it stays in the gap list without becoming a
    // measurement error.
    if (g.missingBytes > 0) lost[g.channel] += g.missingBytes;
  }
  for (const auto& [channel, bytes] : lost) {
    report.measurementErrors.push_back(StrFormat("channel %u lost %llu bytes of audio (filled with silence)", channel,
                                                 static_cast<unsigned long long>(bytes)));
  }
}

// Keys appear in the order they are set here, because ordered_json keeps insertion order.
std::string ReportJson(const Report& report) {
  ordered_json root;
  // Both arms are made ordered_json by hand: a conditional expression needs a common type, which a
  // number and nullptr do not have.
  root["board"] = report.board ? ordered_json(*report.board) : ordered_json(nullptr);
  root["sampleRate"] = report.sampleRate;
  // nlohmann's library reads a braced list as an object only when each element is a pair that
  // starts with a string; one element of another shape would make the whole list an array.
  root["band"] = {{"lowHz", report.bandLowHz}, {"highHz", report.bandHighHz},
                  {"weighting", WeightingName(report.weighting)}};
  ordered_json channels = ordered_json::array();
  for (const ChannelRow& c : report.channels) {
    channels.push_back({{"channel", c.channel},
                        {"sdkChannel", c.sdkChannel ? ordered_json(*c.sdkChannel) : ordered_json(nullptr)},
                        {"frequencyHz", Number(c.frequencyHz, kPerHz)},
                        {"levelDbfs", ReadingJson(c.levelDbfs)},
                        {"peakDbfs", ReadingJson(c.peakDbfs)},
                        {"dcOffset", Number(c.dcOffset, kPerFullScale)},
                        {"clipped", c.clipped},
                        {"thdDb", ReadingJson(c.thdDb)},
                        {"thdnDb", ReadingJson(c.thdnDb)},
                        {"snrDb", ReadingJson(c.snrDb)},
                        {"noiseDbfs", ReadingJson(c.noiseDbfs)},
                        {"delaySamples", Number(c.delaySamples, kPerSample)},
                        {"delayUncertaintySamples", Uncertainty(c.delaySamples, c.delayUncertaintySamples)}});
  }
  root["channels"] = std::move(channels);
  ordered_json matrix = ordered_json::array();
  // A missing reading is written as null rather than left out, so that the columns keep their
  // positions.
  for (const auto& row : report.crosstalkDb) {
    ordered_json r = ordered_json::array();
    for (const auto& v : row) r.push_back(ReadingJson(v));
    matrix.push_back(std::move(r));
  }
  root["crosstalkDb"] = std::move(matrix);
  root["clockPpm"] = Number(report.clockPpm, kPerPpm);
  root["clockUncertaintyPpm"] = Uncertainty(report.clockPpm, report.clockUncertaintyPpm, kPerPpm);
  ordered_json gaps = ordered_json::array();
  for (const GapEntry& g : report.gaps) {
    gaps.push_back({{"channel", g.channel}, {"kind", g.kind}, {"timeSeconds", g.timeSeconds}, {"bytes", g.bytes},
                    {"missingBytes", g.missingBytes}});
  }
  root["gaps"] = std::move(gaps);
  root["measurementErrors"] = report.measurementErrors;
  root["verdict"] = VerdictName(report.verdict);
  // Without limits the "checks" key is absent, while a judged report to which no bound applied has
  // an empty array.
  if (report.verdict != Verdict::kNone) {
    ordered_json checks = ordered_json::array();
    for (const Check& c : report.checks) {
      // The value is rounded as its metric asks, but min and max go out exactly as given. A null
      // bound means that side was not limited.
      checks.push_back({{"channel", c.channel ? ordered_json(*c.channel) : ordered_json(nullptr)},
                        {"metric", MetricName(c.metric)},
                        {"value", ReadingJson(c.value, PerUnit(c.metric))},
                        {"uncertainty", c.value && c.value->uncertainty != 0.0
                                            ? Number(c.value->uncertainty, PerUnit(c.metric))
                                            : ordered_json(nullptr)},
                        {"min", Number(c.min)},
                        {"max", Number(c.max)},
                        {"result", CheckResultName(c.result)}});
    }
    root["checks"] = std::move(checks);
  }
  // dump throws on a string that is not valid UTF-8, so gap kinds and error texts must be valid.
  return root.dump(2) + "\n";
}

std::string ReportText(const Report& report) {
  // Decides on the verdict column, its cells and the closing list of checks together, so that
  // header and rows agree.
  const bool judged = report.verdict != Verdict::kNone;
  std::string text;
  if (report.board) {
    StrAppendFormat(text, "Board %u, SDK channel%s %s\n", *report.board, report.channels.size() == 1 ? "" : "s",
                    SdkChannelsText(report).c_str());
  }
  text += StrFormat("%u Hz, %u channels; THD+N, noise and SNR over %s\n", report.sampleRate,
                               static_cast<unsigned>(report.channels.size()), BandText(report).c_str());
  // The column widths here mirror the field widths of the row format below; a change to one needs
  // the same change to the other.
  text += "  ch  freq Hz      level dBFS  peak dBFS  THD dB   THD+N dB  SNR dB   noise dBFS  DC         clipped  delay smp";
  text += judged ? "      verdict\n" : "\n";
  for (std::size_t row = 0; row < report.channels.size(); ++row) {
    const ChannelRow& c = report.channels[row];
    StrAppendFormat(text, "  %-3u %-12s %-11s %-10s %-8s %-9s %-8s %-11s %-10s %-8llu %-13s", c.channel,
                    Cell(c.frequencyHz, "%.3f").c_str(), ReadingText(c.levelDbfs, "%.2f").c_str(),
                    ReadingText(c.peakDbfs, "%.2f").c_str(), ReadingText(c.thdDb, "%.1f").c_str(),
                    ReadingText(c.thdnDb, "%.1f").c_str(), ReadingText(c.snrDb, "%.1f").c_str(),
                    ReadingText(c.noiseDbfs, "%.1f").c_str(), Cell(c.dcOffset, "%+.5f").c_str(),
                    static_cast<unsigned long long>(c.clipped),
                    ReadingText(report.Figure(row, Metric::kDelaySamples), "%.3f").c_str());
    if (judged) StrAppendFormat(text, "  %s", CheckResultName(report.RowResult(row)));
    // No trailing blanks when the last cell is short.
    while (!text.empty() && text.back() == ' ') text.pop_back();
    text += "\n";
  }

  if (report.channels.size() > 1) {
    text += "crosstalk dB: the tone of the row's channel as found in the column's channel\n"
            "  (<F: below the floor F this capture resolves)\n      ";
    for (const ChannelRow& c : report.channels) StrAppendFormat(text, " %7u", c.channel);
    text += "\n";
    // Rows of the matrix take their label from the channel at the same position, hence the bound
    // on both sizes.
    for (std::size_t i = 0; i < report.crosstalkDb.size() && i < report.channels.size(); ++i) {
      StrAppendFormat(text, "  %-4u", report.channels[i].channel);
      for (const auto& v : report.crosstalkDb[i]) StrAppendFormat(text, " %7s", ReadingText(v, "%.1f").c_str());
      text += "\n";
    }
  }

  text += "clock: " + (report.clockPpm ? ReadingText(report.ClockFigure(), "%+.1f") + " ppm"
                                       : std::string("-")) +
          "\n";
  if (report.gaps.empty()) {
    text += "gaps: none\n";
  } else {
    StrAppendFormat(text, "gaps: %u\n", static_cast<unsigned>(report.gaps.size()));
    for (const GapEntry& g : report.gaps) {
      StrAppendFormat(text, "  channel %u at %.3f s: %s, %u bytes, %llu bytes missing\n", g.channel, g.timeSeconds,
                      g.kind.c_str(), g.bytes, static_cast<unsigned long long>(g.missingBytes));
    }
  }
  for (const std::string& e : report.measurementErrors) text += "measurement error: " + e + "\n";

  if (judged) {
    for (const Check& c : report.checks) {
      // Passing checks are left out; the verdict line still accounts for them.
      if (c.result == CheckResult::kPass) continue;
      // Gives a line such as "FAIL channel 2 thdDb -62.5 (max -70)".
      StrAppendFormat(text, "%s %s %s %s (%s)\n", CheckResultName(c.result), CheckSubject(c).c_str(),
                      MetricName(c.metric), ValueText(c).c_str(), BoundText(c).c_str());
    }
    text += std::string("verdict: ") + VerdictName(report.verdict) + "\n";
  }
  return text;
}

// SDK numbers are an offset from the board's first one: with a first channel of 8, channel 2
// becomes 10. They are computed from the channel number and not from an earlier SDK number, so a
// later call simply replaces the first.
void NameBoard(Report& report, std::uint32_t board, std::uint32_t firstSdkChannel) {
  report.board = board;
  for (ChannelRow& c : report.channels) c.sdkChannel = firstSdkChannel + c.channel;
}

// A comma-separated list such as "8,9". Channels without an SDK number are skipped, so the text is
// empty before NameBoard has run.
std::string SdkChannelsText(const Report& report) {
  std::string text;
  for (const ChannelRow& c : report.channels) {
    if (!c.sdkChannel) continue;
    StrAppendFormat(text, "%s%u", text.empty() ? "" : ",", *c.sdkChannel);
  }
  return text;
}

// Maps checks to test cases: a failed bound is a failure, an undecided one an error. The report's
// verdict is not consulted, so a report without checks or measurement errors gives a suite of zero
// tests.
std::string ReportJunit(const Report& report, std::string_view suiteName) {
  const auto count = [&](CheckResult r) {
    return static_cast<unsigned>(
        std::count_if(report.checks.begin(), report.checks.end(), [r](const Check& c) { return c.result == r; }));
  };
  // However many measurement errors there are, they share one test case and count once. Five
  // checks with one failed and one undecided, plus two measurement errors, give 6 tests, 1 failure
  // and 2 errors. These totals must match the cases written below.
  const unsigned measurement = report.measurementErrors.empty() ? 0 : 1;
  const auto tests = static_cast<unsigned>(report.checks.size()) + measurement;
  const unsigned failures = count(CheckResult::kFail);
  const unsigned errors = count(CheckResult::kUndecided) + measurement;
  // Escaped once here and used in several attributes; escaping it again at one of them would
  // garble the name.
  const std::string suite = XmlEscaped(suiteName);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  StrAppendFormat(xml, "<testsuites name=\"%s\" tests=\"%u\" failures=\"%u\" errors=\"%u\">\n", suite.c_str(), tests,
                  failures, errors);
  StrAppendFormat(xml, "  <testsuite name=\"%s\" tests=\"%u\" failures=\"%u\" errors=\"%u\" skipped=\"0\">\n",
                  suite.c_str(), tests, failures, errors);
  xml += "    <properties>\n";
  if (report.board) {
    StrAppendFormat(xml,
                    "      <property name=\"board\" value=\"%u\"/>\n"
                    "      <property name=\"sdkChannels\" value=\"%s\"/>\n",
                    *report.board, SdkChannelsText(report).c_str());
  }
  StrAppendFormat(xml,
                  "      <property name=\"bandwidth\" value=\"%g-%g Hz\"/>\n"
                  "      <property name=\"weighting\" value=\"%s\"/>\n    </properties>\n",
                  report.bandLowHz, report.bandHighHz, WeightingName(report.weighting));
  if (measurement != 0) {
    // The errors are joined first and escaped as a whole when written.
    std::string message;
    for (const std::string& e : report.measurementErrors) message += (message.empty() ? "" : "; ") + e;
    StrAppendFormat(xml,
                    "    <testcase classname=\"%s.capture\" name=\"measurement\" time=\"0\">\n"
                    "      <error type=\"measurement\" message=\"%s\"/>\n    </testcase>\n",
                    suite.c_str(), XmlEscaped(message).c_str());
  }
  for (const Check& c : report.checks) {
    const std::string classname = c.channel ? StrFormat("channel%u", *c.channel) : std::string("capture");
    // The tag is left open, as only the result decides whether it closes itself or takes a child
    // element.
    StrAppendFormat(xml, "    <testcase classname=\"%s.%s\" name=\"%s\" time=\"0\"", suite.c_str(), classname.c_str(),
                    MetricName(c.metric));
    if (c.result == CheckResult::kPass) {
      xml += "/>\n";
      continue;
    }
    // Passes have been dealt with above, so what is not a failure here is undecided.
    const bool failed = c.result == CheckResult::kFail;
    // Reads like "channel 2 thdDb -62.5 outside max -70".
    const std::string message =
        StrFormat("%s %s %s %s %s", CheckSubject(c).c_str(), MetricName(c.metric), ValueText(c).c_str(),
                  failed ? "outside" : "cannot be judged against", BoundText(c).c_str());
    StrAppendFormat(xml, ">\n      <%s type=\"%s\" message=\"%s\"/>\n    </testcase>\n", failed ? "failure" : "error",
                    failed ? "limit" : "undecided", XmlEscaped(message).c_str());
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

}  // namespace vexlo::analysis
