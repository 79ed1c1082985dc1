#include "core/analysis/report.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "core/util/strfmt.h"

namespace vexlo::analysis {

namespace {

using nlohmann::ordered_json;

struct MetricText {
  Metric metric;
  const char* name;
};
constexpr MetricText kMetricNames[] = {
    {Metric::kFrequencyHz, "frequencyHz"}, {Metric::kLevelDbfs, "levelDbfs"},
    {Metric::kPeakDbfs, "peakDbfs"},       {Metric::kDcOffset, "dcOffset"},
    {Metric::kClipped, "clipped"},         {Metric::kThdDb, "thdDb"},
    {Metric::kThdnDb, "thdnDb"},           {Metric::kSnrDb, "snrDb"},
    {Metric::kDelaySamples, "delaySamples"}, {Metric::kCrosstalkDb, "crosstalkDb"},
    {Metric::kClockPpm, "clockPpm"},
};

// A figure for JSON: null where it does not apply (or is not a number).
ordered_json Number(std::optional<double> v) {
  if (!v || !std::isfinite(*v)) return nullptr;
  return *v;
}

// A figure in a table cell: "-" where it does not apply. A value that
// rounds to zero shows no minus sign ("+0.00000", not "-0.00000").
std::string Cell(std::optional<double> v, const char* format) {
  if (!v || !std::isfinite(*v)) return "-";
  std::string text = StrFormat(format, *v);
  if (text[0] == '-' && text.find_first_of("123456789") == std::string::npos) {
    text[0] = '+';
    if (std::string_view(format).find('+') == std::string_view::npos) text.erase(0, 1);
  }
  return text;
}

std::string BoundText(const Check& c) {
  std::string text;
  if (c.min) StrAppendFormat(text, "min %g", *c.min);
  if (c.max) StrAppendFormat(text, "%smax %g", text.empty() ? "" : ", ", *c.max);
  return text;
}

std::string ValueText(const Check& c) { return c.value ? StrFormat("%g", *c.value) : std::string("(no value)"); }

std::string CheckSubject(const Check& c) {
  return c.channel ? StrFormat("channel %u", *c.channel) : std::string("capture");
}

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

const char* MetricName(Metric metric) {
  for (const MetricText& m : kMetricNames) {
    if (m.metric == metric) return m.name;
  }
  return "?";
}

std::optional<Metric> MetricByName(std::string_view name) {
  for (const MetricText& m : kMetricNames) {
    if (name == m.name) return m.metric;
  }
  return std::nullopt;
}

const char* VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kPass: return "PASS";
    case Verdict::kFail: return "FAIL";
    case Verdict::kNone: break;
  }
  return "NONE";
}

std::optional<double> Report::Figure(std::size_t row, Metric metric) const {
  const ChannelRow& c = channels.at(row);
  switch (metric) {
    case Metric::kFrequencyHz: return c.frequencyHz;
    case Metric::kLevelDbfs: return c.levelDbfs;
    case Metric::kPeakDbfs: return c.peakDbfs;
    case Metric::kDcOffset: return c.dcOffset;
    case Metric::kClipped: return static_cast<double>(c.clipped);
    case Metric::kThdDb: return c.thdDb;
    case Metric::kThdnDb: return c.thdnDb;
    case Metric::kSnrDb: return c.snrDb;
    case Metric::kDelaySamples: return c.delaySamples;
    case Metric::kCrosstalkDb: {
      std::optional<double> worst;
      for (std::size_t source = 0; source < crosstalkDb.size(); ++source) {
        if (source == row || row >= crosstalkDb[source].size()) continue;
        const std::optional<double> v = crosstalkDb[source][row];
        if (v && (!worst || *v > *worst)) worst = v;
      }
      return worst;
    }
    case Metric::kClockPpm: return clockPpm;
  }
  return std::nullopt;
}

bool Report::RowPasses(std::size_t row) const {
  return std::none_of(checks.begin(), checks.end(), [&](const Check& c) {
    return !c.pass && c.channel && row < channels.size() && *c.channel == channels[row].channel;
  });
}

std::string ReportJson(const Report& report) {
  ordered_json root;
  root["sampleRate"] = report.sampleRate;
  ordered_json channels = ordered_json::array();
  for (const ChannelRow& c : report.channels) {
    channels.push_back({{"channel", c.channel},
                        {"frequencyHz", Number(c.frequencyHz)},
                        {"levelDbfs", Number(c.levelDbfs)},
                        {"peakDbfs", Number(c.peakDbfs)},
                        {"dcOffset", Number(c.dcOffset)},
                        {"clipped", c.clipped},
                        {"thdDb", Number(c.thdDb)},
                        {"thdnDb", Number(c.thdnDb)},
                        {"snrDb", Number(c.snrDb)},
                        {"delaySamples", Number(c.delaySamples)}});
  }
  root["channels"] = std::move(channels);
  ordered_json matrix = ordered_json::array();
  for (const auto& row : report.crosstalkDb) {
    ordered_json r = ordered_json::array();
    for (const auto& v : row) r.push_back(Number(v));
    matrix.push_back(std::move(r));
  }
  root["crosstalkDb"] = std::move(matrix);
  root["clockPpm"] = Number(report.clockPpm);
  ordered_json gaps = ordered_json::array();
  for (const GapEntry& g : report.gaps) {
    gaps.push_back({{"channel", g.channel}, {"kind", g.kind}, {"timeSeconds", g.timeSeconds}, {"bytes", g.bytes},
                    {"missingBytes", g.missingBytes}});
  }
  root["gaps"] = std::move(gaps);
  root["verdict"] = VerdictName(report.verdict);
  if (report.verdict != Verdict::kNone) {
    ordered_json checks = ordered_json::array();
    for (const Check& c : report.checks) {
      checks.push_back({{"channel", c.channel ? ordered_json(*c.channel) : ordered_json(nullptr)},
                        {"metric", MetricName(c.metric)},
                        {"value", Number(c.value)},
                        {"min", Number(c.min)},
                        {"max", Number(c.max)},
                        {"result", c.pass ? "PASS" : "FAIL"}});
    }
    root["checks"] = std::move(checks);
  }
  return root.dump(2) + "\n";
}

std::string ReportText(const Report& report) {
  const bool judged = report.verdict != Verdict::kNone;
  std::string text =
      StrFormat("%u Hz, %u channels\n", report.sampleRate, static_cast<unsigned>(report.channels.size()));
  text += "  ch  freq Hz      level dBFS  peak dBFS  THD dB   THD+N dB  SNR dB   DC         clipped  delay smp";
  text += judged ? "  verdict\n" : "\n";
  for (std::size_t row = 0; row < report.channels.size(); ++row) {
    const ChannelRow& c = report.channels[row];
    StrAppendFormat(text, "  %-3u %-12s %-11s %-10s %-8s %-9s %-8s %-10s %-8llu %-9s", c.channel,
                    Cell(c.frequencyHz, "%.3f").c_str(), Cell(c.levelDbfs, "%.2f").c_str(),
                    Cell(c.peakDbfs, "%.2f").c_str(), Cell(c.thdDb, "%.1f").c_str(), Cell(c.thdnDb, "%.1f").c_str(),
                    Cell(c.snrDb, "%.1f").c_str(), Cell(c.dcOffset, "%+.5f").c_str(),
                    static_cast<unsigned long long>(c.clipped), Cell(c.delaySamples, "%.3f").c_str());
    if (judged) text += report.RowPasses(row) ? "  PASS" : "  FAIL";
    // No trailing blanks when the last cell is short.
    while (!text.empty() && text.back() == ' ') text.pop_back();
    text += "\n";
  }

  if (report.channels.size() > 1) {
    text += "crosstalk dB: the tone of the row's channel as found in the column's channel\n      ";
    for (const ChannelRow& c : report.channels) StrAppendFormat(text, " %7u", c.channel);
    text += "\n";
    for (std::size_t i = 0; i < report.crosstalkDb.size() && i < report.channels.size(); ++i) {
      StrAppendFormat(text, "  %-4u", report.channels[i].channel);
      for (const auto& v : report.crosstalkDb[i]) StrAppendFormat(text, " %7s", Cell(v, "%.1f").c_str());
      text += "\n";
    }
  }

  text += "clock: " + Cell(report.clockPpm, "%+.1f ppm") + "\n";
  if (report.gaps.empty()) {
    text += "gaps: none\n";
  } else {
    StrAppendFormat(text, "gaps: %u\n", static_cast<unsigned>(report.gaps.size()));
    for (const GapEntry& g : report.gaps) {
      StrAppendFormat(text, "  channel %u at %.3f s: %s, %u bytes, %llu bytes missing\n", g.channel, g.timeSeconds,
                      g.kind.c_str(), g.bytes, static_cast<unsigned long long>(g.missingBytes));
    }
  }

  if (judged) {
    for (const Check& c : report.checks) {
      if (c.pass) continue;
      StrAppendFormat(text, "FAIL %s %s %s (%s)\n", CheckSubject(c).c_str(), MetricName(c.metric),
                      ValueText(c).c_str(), BoundText(c).c_str());
    }
    text += std::string("verdict: ") + VerdictName(report.verdict) + "\n";
  }
  return text;
}

std::string ReportJunit(const Report& report, std::string_view suiteName) {
  const auto tests = static_cast<unsigned>(report.checks.size());
  const auto failures = static_cast<unsigned>(
      std::count_if(report.checks.begin(), report.checks.end(), [](const Check& c) { return !c.pass; }));
  const std::string suite = XmlEscaped(suiteName);
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  StrAppendFormat(xml, "<testsuites name=\"%s\" tests=\"%u\" failures=\"%u\">\n", suite.c_str(), tests, failures);
  StrAppendFormat(xml, "  <testsuite name=\"%s\" tests=\"%u\" failures=\"%u\" errors=\"0\" skipped=\"0\">\n",
                  suite.c_str(), tests, failures);
  for (const Check& c : report.checks) {
    const std::string classname = c.channel ? StrFormat("channel%u", *c.channel) : std::string("capture");
    StrAppendFormat(xml, "    <testcase classname=\"%s.%s\" name=\"%s\" time=\"0\"", suite.c_str(), classname.c_str(),
                    MetricName(c.metric));
    if (c.pass) {
      xml += "/>\n";
      continue;
    }
    const std::string message = StrFormat("%s %s %s outside %s", CheckSubject(c).c_str(), MetricName(c.metric),
                                          ValueText(c).c_str(), BoundText(c).c_str());
    StrAppendFormat(xml, ">\n      <failure type=\"limit\" message=\"%s\"/>\n    </testcase>\n",
                    XmlEscaped(message).c_str());
  }
  xml += "  </testsuite>\n</testsuites>\n";
  return xml;
}

}  // namespace vexlo::analysis
