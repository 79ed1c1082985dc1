/*
 * Turns a JSON text into bounds per metric and holds a report's figures against them. Parsing
 * fills one general map and one map per channel, and the problems it checks for are thrown as
 * LimitsError with the source's name. Judge then walks the report, asks Limits::For which bound
 * applies to each figure, lets Assess compare the two, and folds the results into one verdict.
 */
#include "core/analysis/limits.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace vexlo::analysis {

namespace {

using nlohmann::json;

// The largest channel number a limits file may name.
constexpr std::uint32_t kMaxChannel = 63;

// Being noreturn, it lets callers carry on as if the check had held: ReadBound dereferences
// `target` right after its null check.
[[noreturn]] void Fail(const std::string& name, const std::string& key, const std::string& problem) {
  throw LimitsError(name + ": " + key + ": " + problem);
}

// An empty object is accepted and gives a bound with neither side set; Assess then passes whatever
// reading there is, but still fails a missing one.
Bound ReadBound(const json& v, const std::string& name, const std::string& key) {
  if (!v.is_object()) Fail(name, key, "must be an object with \"min\" and/or \"max\"");
  Bound bound;
  for (const auto& item : v.items()) {
    const std::string k = key + "." + item.key();
    std::optional<double>* target = item.key() == "min" ? &bound.min : item.key() == "max" ? &bound.max : nullptr;
    if (target == nullptr) Fail(name, k, "unknown key (a bound has \"min\" and \"max\")");
    if (!item.value().is_number()) Fail(name, k, "must be a number");
    *target = item.value().get<double>();
  }
  // Compared only after the loop, since either key may come first. Equal min and max are allowed.
  if (bound.min && bound.max && *bound.min > *bound.max) Fail(name, key, "min is above max");
  return bound;
}

// The bounds of one object, its key "channels" aside.
std::map<Metric, Bound> ReadBounds(const json& v, const std::string& name, const std::string& path,
                                   bool topLevel) {
  std::map<Metric, Bound> bounds;
  for (const auto& item : v.items()) {
    // Skipped at the top level only; inside a channel this key is looked up as a metric like the
    // rest.
    if (topLevel && item.key() == "channels") continue;
    const std::string key = path.empty() ? item.key() : path + "." + item.key();
    const std::optional<Metric> metric = MetricByName(item.key());
    if (!metric) Fail(name, key, "unknown metric");
    if (*metric == Metric::kClockPpm && !topLevel) {
      Fail(name, key, "the clock is the capture's: bound it at the top level");
    }
    bounds[*metric] = ReadBound(item.value(), name, key);
  }
  return bounds;
}

std::uint32_t ChannelNumber(const std::string& text, const std::string& name, const std::string& key) {
  // Checked before strtoul, which would itself accept leading spaces and signs. "07" reads as 7,
  // while "007" is refused for its length.
  const bool digits = !text.empty() && text.size() <= 2 && text.find_first_not_of("0123456789") == std::string::npos;
  // Text that is not one or two digits becomes 64, so the one range check below refuses it just as
  // it does "64".
  const unsigned long n = digits ? std::strtoul(text.c_str(), nullptr, 10) : kMaxChannel + 1;
  if (n > kMaxChannel) Fail(name, key, "must be a channel number from 0 to " + std::to_string(kMaxChannel));
  return static_cast<std::uint32_t>(n);
}

}  // namespace

Limits Limits::Parse(const std::string& text, const std::string& name) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::parse_error& e) {
    throw LimitsError(name + ": not valid JSON (" + e.what() + ")");
  }
  if (!root.is_object()) throw LimitsError(name + ": must hold one JSON object");
  Limits limits;
  limits.m_general = ReadBounds(root, name, "", true);
  if (auto it = root.find("channels"); it != root.end()) {
    if (!it->is_object()) Fail(name, "channels", "must be an object keyed by channel number");
    for (const auto& item : it->items()) {
      const std::string key = "channels." + item.key();
      const std::uint32_t channel = ChannelNumber(item.key(), name, key);
      if (!item.value().is_object()) Fail(name, key, "must be an object of metrics");
      limits.m_channels[channel] = ReadBounds(item.value(), name, key, false);
    }
  }
  return limits;
}

// An empty file opens without error and is then refused by Parse as invalid JSON.
Limits Limits::Load(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw LimitsError(file.string() + ": cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return Parse(text.str(), file.string());
}

// A channel's bound replaces the general one whole, with no merging: given a general min 1 and max
// 5, a channel that sets only max 3 has no min.
std::optional<Bound> Limits::For(std::optional<std::uint32_t> channel, Metric metric) const {
  if (channel) {
    if (auto c = m_channels.find(*channel); c != m_channels.end()) {
      if (auto b = c->second.find(metric); b != c->second.end()) return b->second;
    }
  }
  if (auto b = m_general.find(metric); b != m_general.end()) return b->second;
  return std::nullopt;
}

CheckResult Assess(const Bound& bound, const std::optional<Reading>& value) {
  if (!value) return CheckResult::kFail;
  const double v = value->value;
  // Each bound alone: whether it holds, fails, or cannot be told.
  const auto one = [&](std::optional<double> limit, bool isMax) {
    if (!limit) return CheckResult::kPass;
    switch (value->kind) {
      case Reading::Kind::kMeasured:
        // With max 10 and u = 0.3, v = 9.6 passes (9.9 at most), 10.5 fails (10.2 at least) and
        // 9.8 is undecided (9.5 to 10.1). Zero uncertainty leaves the switch for the plain
        // comparison at the end.
        if (value->uncertainty != 0.0) {  // somewhere within v ± u
          const double u = value->uncertainty;
          const double near = isMax ? v + u : v - u;  // the side that may cross the bound
          const double far = isMax ? v - u : v + u;
          if (isMax ? near <= *limit : near >= *limit) return CheckResult::kPass;
          return (isMax ? far > *limit : far < *limit) ? CheckResult::kFail : CheckResult::kUndecided;
        }
        break;
      // Below 5 meets a max of 6 but leaves a max of 4 open; it fails a min of 5, because the
      // value is strictly under 5.
      case Reading::Kind::kBelow:  // somewhere under v
        if (isMax) return v <= *limit ? CheckResult::kPass : CheckResult::kUndecided;
        return v <= *limit ? CheckResult::kFail : CheckResult::kUndecided;
      case Reading::Kind::kAbove:  // somewhere over v
        if (isMax) return v >= *limit ? CheckResult::kFail : CheckResult::kUndecided;
        return v >= *limit ? CheckResult::kPass : CheckResult::kUndecided;
    }
    return (isMax ? v <= *limit : v >= *limit) ? CheckResult::kPass : CheckResult::kFail;
  };
  const CheckResult low = one(bound.min, false);
  const CheckResult high = one(bound.max, true);
  // One broken side settles the matter, so a failure outranks an undecided other side.
  if (low == CheckResult::kFail || high == CheckResult::kFail) return CheckResult::kFail;
  if (low == CheckResult::kUndecided || high == CheckResult::kUndecided) return CheckResult::kUndecided;
  return CheckResult::kPass;
}

// Without limits the verdict is kNone rather than a pass. Old checks are cleared first, so a
// report can be judged again.
void Judge(Report& report, const Limits* limits) {
  report.checks.clear();
  if (limits == nullptr) {
    report.verdict = Verdict::kNone;
    return;
  }
  const auto check = [&](std::optional<std::uint32_t> channel, Metric metric, std::optional<Reading> value) {
    const std::optional<Bound> bound = limits->For(channel, metric);
    // An unbounded metric leaves no entry, whereas a bounded one with no value is recorded and
    // fails.
    if (!bound) return;
    report.checks.push_back({channel, metric, value, bound->min, bound->max, Assess(*bound, value)});
  };
  for (std::size_t row = 0; row < report.channels.size(); ++row) {
    for (const Metric metric : kMetrics) {
      if (metric != Metric::kClockPpm) check(report.channels[row].channel, metric, report.Figure(row, metric));
    }
  }
  // Checked once per report, with no channel, so the lookup goes straight to the general bounds,
  // the only place ReadBounds lets a clock bound stand.
  check(std::nullopt, Metric::kClockPpm, report.ClockFigure());
  bool failed = false;
  bool undecided = !report.measurementErrors.empty();
  // With no checks recorded and no measurement errors, both flags stay false and the verdict is
  // kPass.
  for (const Check& c : report.checks) {
    failed = failed || c.result == CheckResult::kFail;
    undecided = undecided || c.result == CheckResult::kUndecided;
  }
  // Figures that cannot be trusted judge no board, failed or not.
  report.verdict = !report.measurementErrors.empty() ? Verdict::kInconclusive
                   : failed                          ? Verdict::kFail
                   : undecided                       ? Verdict::kInconclusive
                                                     : Verdict::kPass;
}

}  // namespace vexlo::analysis
