#pragma once
// Limits files: bounds on the report's figures that turn an analysis into a
// verdict. The form, with the metric names of the JSON report:
//
//   {"thdDb": {"max": -70}, "levelDbfs": {"min": -7, "max": -5},
//    "channels": {"2": {"thdDb": {"max": -50}}}}
//
// Either bound may be left out; a channel's own entry for a metric replaces
// the general one. "clockPpm" bounds the capture's clock and belongs at the
// top level only.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/analysis/report.h"

namespace vexlo::analysis {

// A limits file that cannot be used. what() names the file, the key and the
// problem, e.g. "l.json: channels.2.thdDb.max: must be a number".
class LimitsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Bound {
  std::optional<double> min;
  std::optional<double> max;
  bool Holds(double value) const { return (!min || value >= *min) && (!max || value <= *max); }
};

class Limits {
 public:
  // Parses limits text; `name` is used in messages only.
  static Limits Parse(const std::string& text, const std::string& name);
  // Reads and parses a limits file.
  static Limits Load(const std::filesystem::path& file);

  // The bound on `metric` for `channel` (none: the capture), if any.
  std::optional<Bound> For(std::optional<std::uint32_t> channel, Metric metric) const;

 private:
  std::map<Metric, Bound> m_general;
  std::map<std::uint32_t, std::map<Metric, Bound>> m_channels;
};

// A bound against a figure: a figure below its floor passes a max above
// the floor and fails a min at or above it; on the bound's other side it
// cannot be told (kUndecided); the same, turned over, for one above its
// ceiling. A figure with an uncertainty u passes where all of v ± u lies
// within the bound, fails where all of it lies outside, and cannot be told
// where the bound cuts it (an unknown uncertainty: never told). A figure
// that does not apply (no tone, no clock) fails.
CheckResult Assess(const Bound& bound, const std::optional<Reading>& value);

// Checks every bound that applies to the report, fills report.checks in
// channel order (the clock last) and sets report.verdict: kFail when any
// check fails, else kInconclusive when one was undecided, else kPass; always
// kInconclusive when the report has measurement errors. Without limits the
// verdict is kNone.
void Judge(Report& report, const Limits* limits);

}  // namespace vexlo::analysis
