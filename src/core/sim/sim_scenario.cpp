/*
 * Turns scenario JSON into a BoardSettings that starts from the defaults and is overwritten key by
 * key. Every object is read through a Reader that carries its path, so a bad value deep inside
 * throws a ScenarioError naming the file and the key. The first such problem ends the parse, and
 * the caller gets no half-filled settings. ParseScenario reads the top level and hands nested
 * objects down, from device to MCU and channels and from channel to signal and pair lists. Two
 * orders matter on the way: audioChannels before the channels it limits, and a channel's signal
 * before its harmonics. LoadScenario feeds it a file's text and the file's folder.
 */
#include "core/sim/sim_scenario.h"

#include <cmath>
#include <fstream>
#include <initializer_list>
#include <limits>
#include <optional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/programmer/hex_image.h"
#include "core/sdk/capture_sdk.h"

namespace vexlo::sim {

namespace {

using nlohmann::json;

// Must fit std::int32_t, because SetPolls narrows an accepted count to that type.
constexpr std::int64_t kMaxPolls = 1'000'000;
constexpr std::size_t kMaxDevices = 16;
constexpr std::int64_t kMaxAudioChannels = 64;
constexpr std::int64_t kMaxEvery = 1'000'000;

// Limits in messages read as written: 1000000, not 1e+06.
std::string NumberText(double v) {
  // The magnitude test keeps the cast to a 64-bit integer in range. So 1e6 gives "1000000", while
  // 0.5 fails the trunc test and goes through the stream.
  if (v == std::trunc(v) && std::abs(v) < 1e15) return std::to_string(static_cast<std::int64_t>(v));
  std::ostringstream out;
  out << v;
  return out.str();
}

// Walks one JSON object, knowing the path that leads to it for messages.
class Reader {
 public:
  // The object and the file name are held by reference and must outlive the Reader; the path is
  // its own copy. A temporary Reader passed straight into a Read function is fine, since it lives
  // until that call returns.
  Reader(const json& object, std::string path, const std::string& file)
      : m_obj(object), m_path(std::move(path)), m_file(file) {}

  // Throws, and so never returns: code after a failed check may rely on the check having held. A
  // bad ack in the second device reads "s.json: devices[1].mcu.ack: out of range 0 to 1".
  [[noreturn]] void Fail(const std::string& key, const std::string& problem) const {
    throw ScenarioError(m_file + ": " + Key(key) + ": " + problem);
  }

  // A Reader with an empty path names its keys bare, without a leading dot.
  std::string Key(const std::string& key) const {
    return m_path.empty() ? key : m_path + "." + key;
  }

  // Refuses a misspelt key, which would otherwise leave its setting at the default without a word.
  // A newly supported key must be added to its object's list as well as read.
  void OnlyKeys(std::initializer_list<const char*> known) const {
    for (const auto& item : m_obj.items()) {
      bool found = false;
      for (const char* k : known) found = found || item.key() == k;
      if (!found) Fail(item.key(), "unknown key");
    }
  }

  // A key whose value is null counts as present: the result points at a JSON null, which the type
  // checks of the callers then refuse. nullptr means the key is absent, and its setting keeps the
  // value it had.
  const json* Find(const char* key) const {
    auto it = m_obj.find(key);
    return it == m_obj.end() ? nullptr : &*it;
  }

  // The key must exist, so callers ask Find first; at() would throw the JSON library's own
  // exception instead of a ScenarioError. A value written with a fraction, such as 3.0, is refused
  // even though it is whole. hi must not be negative, because it is cast to unsigned below.
  std::int64_t Integer(const char* key, std::int64_t lo, std::int64_t hi) const {
    const json& v = m_obj.at(key);
    if (!v.is_number_integer() && !v.is_number_unsigned()) {
      Fail(key, "must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi));
    }
    // Values beyond the signed range are out of range anyway.
    if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(hi)) {
      Fail(key, "out of range " + std::to_string(lo) + " to " + std::to_string(hi));
    }
    // An unsigned value above hi has already failed, so this conversion cannot wrap to a negative
    // number and slip past the range test.
    const std::int64_t n = v.get<std::int64_t>();
    if (n < lo || n > hi) {
      Fail(key, "out of range " + std::to_string(lo) + " to " + std::to_string(hi));
    }
    return n;
  }

  double Number(const char* key, double lo, double hi) const {
    const json& v = m_obj.at(key);
    if (!v.is_number()) Fail(key, "must be a number from " + NumberText(lo) + " to " + NumberText(hi));
    const double d = v.get<double>();
    // Written as a negated "inside the range" so that a NaN, for which both comparisons are false,
    // would fail too.
    if (!(d >= lo && d <= hi)) Fail(key, "out of range " + NumberText(lo) + " to " + NumberText(hi));
    return d;
  }

  // lo and hi must lie within the 32-bit unsigned range, as the cast does not check. An absent key
  // leaves out untouched.
  void SetCount(const char* key, std::uint32_t& out, std::int64_t lo, std::int64_t hi) const {
    if (Find(key)) out = static_cast<std::uint32_t>(Integer(key, lo, hi));
  }

  void Set(const char* key, bool& out) const {
    if (const json* v = Find(key)) {
      if (!v->is_boolean()) Fail(key, "must be true or false");
      out = v->get<bool>();
    }
  }

  void SetByte(const char* key, std::uint8_t& out) const {
    if (Find(key)) out = static_cast<std::uint8_t>(Integer(key, 0, 255));
  }

  // A count of polls, or "never".
  void SetPolls(const char* key, std::int32_t& out) const {
    // The word is the one way to get kNever: its value, -1, written as a number is below the lower
    // limit of 0 and fails. A fraction such as 2.5 passes is_number but is then refused by
    // Integer.
    if (const json* v = Find(key)) {
      if (v->is_string() && v->get<std::string>() == "never") {
        out = kNever;
      } else if (v->is_number()) {
        out = static_cast<std::int32_t>(Integer(key, 0, kMaxPolls));
      } else {
        Fail(key, "must be a number from 0 to " + std::to_string(kMaxPolls) + " or \"never\"");
      }
    }
  }

  const std::string& File() const { return m_file; }

 private:
  const json& m_obj;
  std::string m_path;
  const std::string& m_file;
};

// Needed before a Reader is built on a value: Find reports every key of a non-object as absent, so
// an empty array, for one, would pass as an object with nothing set.
void ExpectObject(const json& v, const std::string& file, const std::string& key) {
  if (!v.is_object()) throw ScenarioError(file + ": " + key + ": must be an object");
}

// Initial flash content from a HEX file; a relative path is taken from the
// scenario file's folder.
void ReadFlashHex(const Reader& r, McuSettings& mcu, const std::filesystem::path& folder) {
  const json* v = r.Find("flashHex");
  if (v == nullptr) return;
  if (!v->is_string()) r.Fail("flashHex", "must be the path of a HEX file");
  // JSON text is UTF-8, whatever the system's narrow encoding.
  const std::string text = v->get<std::string>();
  // Joining with operator/ lets an absolute path replace the folder altogether.
  const std::filesystem::path file = folder / std::filesystem::path(std::u8string(text.begin(), text.end()));
  programmer::HexImage hex;
  const programmer::HexLoadResult result = programmer::LoadFile(file, hex);
  if (result != programmer::HexLoadResult::Loaded) {
    r.Fail("flashHex", file.string() + ": " + programmer::OutcomeText(result));
  }
  // Replaces the whole initial flash, size included, instead of laying the image over the default
  // 0xFF fill.
  mcu.flash.assign(hex.image.begin(), hex.image.end());
}

void ReadMcu(const Reader& r, McuSettings& mcu, const std::filesystem::path& folder) {
  r.OnlyKeys({"version", "mezPresence", "testA1", "ack", "readyAfterPolls", "echo", "flashHex", "fuses",
              "lock", "progEcho", "eraseBusyPolls", "pageBusyPolls", "fuseBusyPolls"});
  if (const json* v = r.Find("version")) {
    // The order of the tests matters: the size is checked before the elements are indexed, and the
    // types before the values are fetched. The range is checked on 64-bit values because fetching
    // straight into a byte would turn 256 into 0.
    if (!v->is_array() || v->size() != 2 || !(*v)[0].is_number_integer() ||
        !(*v)[1].is_number_integer() || (*v)[0].get<std::int64_t>() < 0 ||
        (*v)[0].get<std::int64_t>() > 255 || (*v)[1].get<std::int64_t>() < 0 ||
        (*v)[1].get<std::int64_t>() > 255) {
      r.Fail("version", "must be [major, minor], each from 0 to 255");
    }
    mcu.version = {(*v)[0].get<std::uint8_t>(), (*v)[1].get<std::uint8_t>()};
  }
  r.SetByte("mezPresence", mcu.mezPresence);
  r.SetByte("testA1", mcu.testA1);
  if (r.Find("ack")) mcu.ack = static_cast<std::uint8_t>(r.Integer("ack", 0, 1));
  r.SetPolls("readyAfterPolls", mcu.readyAfterPolls);
  if (const json* v = r.Find("echo")) {
    if (v->is_string() && v->get<std::string>() == "ok") {
      // "ok" clears the override, so the command echo is not replaced; a number, 0 included, sets
      // it.
      mcu.echo.reset();
    } else if (v->is_number()) {
      mcu.echo = static_cast<std::uint8_t>(r.Integer("echo", 0, 255));
    } else {
      r.Fail("echo", "must be \"ok\" or a byte from 0 to 255");
    }
  }
  ReadFlashHex(r, mcu, folder);
  if (const json* v = r.Find("fuses")) {
    if (!v->is_object()) r.Fail("fuses", "must be an object {\"low\", \"high\", \"ext\"}");
    // The nested Reader extends the path, so a bad value here is reported under a name like
    // devices[0].mcu.fuses.low.
    const Reader fuses(*v, r.Key("fuses"), r.File());
    fuses.OnlyKeys({"low", "high", "ext"});
    fuses.SetByte("low", mcu.fuseLow);
    fuses.SetByte("high", mcu.fuseHigh);
    fuses.SetByte("ext", mcu.fuseExt);
  }
  r.SetByte("lock", mcu.lock);
  // There is no word for the normal answer here as there is for echo; leaving the key out keeps
  // the override unset.
  if (r.Find("progEcho")) mcu.progEcho = static_cast<std::uint8_t>(r.Integer("progEcho", 0, 255));
  r.SetPolls("eraseBusyPolls", mcu.eraseBusyPolls);
  r.SetPolls("pageBusyPolls", mcu.pageBusyPolls);
  r.SetPolls("fuseBusyPolls", mcu.fuseBusyPolls);
}

void ReadSignal(const Reader& r, SignalSettings& signal) {
  r.OnlyKeys({"kind", "frequency", "level"});
  if (const json* v = r.Find("kind")) {
    const std::string kind = v->is_string() ? v->get<std::string>() : "";
    if (kind == "sine") {
      signal.kind = SignalKind::Sine;
    } else if (kind == "square") {
      signal.kind = SignalKind::Square;
    } else if (kind == "noise") {
      signal.kind = SignalKind::Noise;
    } else if (kind == "silence") {
      signal.kind = SignalKind::Silence;
    } else {
      r.Fail("kind", "must be \"sine\", \"square\", \"noise\" or \"silence\"");
    }
  }
  // Accepted and range-checked for every kind, though noise and silence have no use for it.
  if (r.Find("frequency")) signal.frequency = r.Number("frequency", 1, 48000);
  if (r.Find("level")) signal.level = r.Number("level", -120, 0);
}

constexpr std::int64_t kMaxHarmonic = 50;
// Shared floor for harmonics, crosstalk and added noise. As an amplitude ratio it is 10^(-200/20),
// or 1e-10.
constexpr double kLowestDb = -200;
constexpr double kMaxDelaySamples = 1000;

bool IsWhole(const json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

// A whole number from lo to hi, or nullopt.
std::optional<std::int64_t> WholeIn(const json& v, std::int64_t lo, std::int64_t hi) {
  // Same test as Reader::Integer, but on a bare array element and without throwing, so that the
  // pair readers can word the message themselves.
  if (!IsWhole(v)) return std::nullopt;
  if (v.is_number_unsigned() && v.get<std::uint64_t>() > static_cast<std::uint64_t>(hi)) return std::nullopt;
  const std::int64_t n = v.get<std::int64_t>();
  if (n < lo || n > hi) return std::nullopt;
  return n;
}

// A list of [whole number, decibels] pairs, as harmonics and crosstalk take
// them: shape names the pair in messages, unit its decibels. `number` checks
// a pair's number, failing with its own message; add(number, dB) takes it.
template <class Number, class Add>
void ReadPairs(const Reader& r, const char* key, const std::string& shape, const char* unit, Number number,
               Add add) {
  const json* v = r.Find(key);
  if (v == nullptr) return;
  if (!v->is_array()) r.Fail(key, "must be an array of " + shape + " pairs");
  for (std::size_t i = 0; i < v->size(); ++i) {
    // Serves as the key for Fail, which puts the channel's path in front, as in
    // devices[0].channels[2].harmonics[1].
    const std::string item = std::string(key) + "[" + std::to_string(i) + "]";
    const json& pair = (*v)[i];
    if (!pair.is_array() || pair.size() != 2) r.Fail(item, "must be " + shape);
    // Runs before add, so number sees the pairs already taken but not this one; the duplicate
    // checks in ReadChannel depend on that.
    const std::int64_t n = number(item, pair[0]);
    if (!pair[1].is_number() || !(pair[1].get<double>() >= kLowestDb && pair[1].get<double>() <= 0)) {
      r.Fail(item, std::string(unit) + " must be a number from " + NumberText(kLowestDb) + " to 0");
    }
    add(n, pair[1].get<double>());
  }
}

// A channel's own keys; crosstalk sources are checked once every channel is read.
void ReadChannel(const Reader& r, ChannelSettings& channel, std::uint32_t index, std::int64_t channelCount,
                 const std::string& file) {
  r.OnlyKeys({"signal", "harmonics", "noiseDbfs", "dc", "delaySamples", "crosstalk"});
  if (const json* signal = r.Find("signal")) {
    ExpectObject(*signal, file, r.Key("signal"));
    ReadSignal(Reader(*signal, r.Key("signal"), file), channel.signal);
  }
  // Must follow the signal, whose kind it tests. Without a signal key the kind is still the
  // default sine, so harmonics are allowed. For other kinds even an empty list is refused.
  if (r.Find("harmonics") && channel.signal.kind != SignalKind::Sine) {
    r.Fail("harmonics", "only a sine signal has harmonics");
  }
  channel.harmonics.clear();
  ReadPairs(
      r, "harmonics", "[order, dBc]", "dBc",
      [&](const std::string& item, const json& order) {
        // Orders start at 2 because order 1 would be the sine itself.
        const auto n = WholeIn(order, 2, kMaxHarmonic);
        if (!n) r.Fail(item, "order must be a whole number from 2 to " + std::to_string(kMaxHarmonic));
        for (const Harmonic& h : channel.harmonics) {
          if (h.order == *n) r.Fail(item, "order " + std::to_string(*n) + " is given twice");
        }
        return *n;
      },
      [&](std::int64_t order, double db) { channel.harmonics.push_back({static_cast<std::uint32_t>(order), db}); });
  if (r.Find("noiseDbfs")) channel.noiseDbfs = r.Number("noiseDbfs", kLowestDb, 0);
  if (r.Find("dc")) channel.dc = r.Number("dc", -1, 1);
  if (r.Find("delaySamples")) channel.delaySamples = r.Number("delaySamples", -kMaxDelaySamples, kMaxDelaySamples);
  channel.crosstalk.clear();
  ReadPairs(
      r, "crosstalk", "[source channel, dB]", "dB",
      [&](const std::string& item, const json& source) {
        // The limit is the device's channel count, not the length of the "channels" array: with 8
        // channels and two entries, source 7 is accepted. channelCount is at least 1 here, since
        // ReadChannels refuses an array longer than the count.
        const auto n = WholeIn(source, 0, channelCount - 1);
        if (!n) {
          r.Fail(item, "source channel must be a whole number from 0 to " + std::to_string(channelCount - 1));
        }
        if (*n == index) r.Fail(item, "source channel " + std::to_string(*n) + " is the channel itself");
        for (const Crosstalk& x : channel.crosstalk) {
          if (x.source == *n) r.Fail(item, "source channel " + std::to_string(*n) + " is given twice");
        }
        return *n;
      },
      [&](std::int64_t source, double db) { channel.crosstalk.push_back({static_cast<std::uint32_t>(source), db}); });
}

void ReadChannels(const Reader& r, DeviceSettings& device, const std::string& file) {
  const json* v = r.Find("channels");
  if (v == nullptr) return;
  // Uses audioChannels as it stands now, either the scenario's value or the default, so ReadDevice
  // must have read that key already.
  const auto count = static_cast<std::size_t>(device.audioChannels);
  if (!v->is_array() || v->size() > count) {
    r.Fail("channels", "must be an array of at most audioChannels (" + std::to_string(count) + ") objects");
  }
  device.channels.clear();
  for (std::size_t i = 0; i < v->size(); ++i) {
    // Keys left out keep the channel's own default tone.
    device.channels.push_back(DefaultChannelSettings(i));
    const json& item = (*v)[i];
    // A null entry holds a place so that later ones keep their channel number. In [null, null, {}]
    // the third is channel 2 with its default tone of 250 x 3 = 750 Hz.
    if (item.is_null()) continue;
    const std::string key = r.Key("channels[" + std::to_string(i) + "]");
    ExpectObject(item, file, key);
    ReadChannel(Reader(item, key, file), device.channels.back(), static_cast<std::uint32_t>(i),
                device.audioChannels, file);
  }
  // A source leaks its tone: one whose signal has none would add nothing.
  for (std::size_t i = 0; i < device.channels.size(); ++i) {
    const auto& crosstalk = device.channels[i].crosstalk;
    for (std::size_t j = 0; j < crosstalk.size(); ++j) {
      const std::uint32_t source = crosstalk[j].source;
      // A source past the end of the array has no entry of its own and runs on the default
      // settings, whose signal is a sine.
      const SignalKind kind = source < device.channels.size() ? device.channels[source].signal.kind : SignalKind::Sine;
      if (kind != SignalKind::Sine && kind != SignalKind::Square) {
        const std::string key = "channels[" + std::to_string(i) + "].crosstalk[" + std::to_string(j) + "]";
        r.Fail(key, "source channel " + std::to_string(source) + " has no tone (its signal is " +
                        (kind == SignalKind::Noise ? "noise" : "silence") + ")");
      }
    }
  }
}

void ReadDevice(const Reader& r, DeviceSettings& device, const std::string& file,
                const std::filesystem::path& folder) {
  r.OnlyKeys({"gpioOpenFails", "misoShortToMosi", "mcu", "audioChannels", "deviceDetailFails",
              "channelOpenFails", "refusedRates", "channels"});
  r.Set("gpioOpenFails", device.gpioOpenFails);
  r.Set("misoShortToMosi", device.misoShortToMosi);
  if (const json* v = r.Find("mcu")) {
    ExpectObject(*v, file, r.Key("mcu"));
    ReadMcu(Reader(*v, r.Key("mcu"), file), device.mcu, folder);
  }
  // Stored before ReadChannels is called at the end, wherever the key stands in the JSON.
  if (r.Find("audioChannels")) {
    device.audioChannels = static_cast<std::int32_t>(r.Integer("audioChannels", 0, kMaxAudioChannels));
  }
  r.Set("deviceDetailFails", device.deviceDetailFails);
  if (const json* v = r.Find("channelOpenFails")) {
    const std::string problem =
        "must be an array of channel numbers from 0 to " + std::to_string(kMaxAudioChannels - 1);
    if (!v->is_array()) r.Fail("channelOpenFails", problem);
    device.channelOpenFails.clear();
    for (const json& n : *v) {
      // The parser stores whole numbers without a minus sign as unsigned, so this one test refuses
      // negatives, fractions and other types. The limit is the general maximum of 64, not this
      // device's audioChannels.
      if (!n.is_number_unsigned() || n.get<std::uint64_t>() >= static_cast<std::uint64_t>(kMaxAudioChannels)) {
        r.Fail("channelOpenFails", problem);
      }
      device.channelOpenFails.push_back(n.get<std::uint32_t>());
    }
  }
  if (const json* v = r.Find("refusedRates")) {
    const std::string problem = "must be an array of sample rates in Hz";
    if (!v->is_array()) r.Fail("refusedRates", problem);
    device.refusedRates.clear();
    for (const json& n : *v) {
      // The upper limit is the largest 32-bit value, so the fetch below cannot cut a rate short.
      if (!n.is_number_unsigned() || n.get<std::uint64_t>() > 0xFFFFFFFFu) r.Fail("refusedRates", problem);
      device.refusedRates.push_back(n.get<std::uint32_t>());
    }
  }
  ReadChannels(r, device, file);
}

void ReadStream(const Reader& r, StreamSettings& stream) {
  r.OnlyKeys({"timeScale", "stampJitterUs", "stampJitterShape", "clockDriftPpm", "dropEvery", "shortEvery",
              "shortBytes", "emptyEvery", "oversizeEvery"});
  if (r.Find("timeScale")) stream.timeScale = r.Number("timeScale", 1, 1e6);
  r.SetCount("stampJitterUs", stream.stampJitterUs, 0, 1'000'000);
  if (const json* v = r.Find("stampJitterShape")) {
    const std::string shape = v->is_string() ? v->get<std::string>() : "";
    if (shape == "symmetric") {
      stream.stampJitterShape = JitterShape::kSymmetric;
    } else if (shape == "late") {
      stream.stampJitterShape = JitterShape::kLate;
    } else {
      r.Fail("stampJitterShape", "must be \"symmetric\" or \"late\"");
    }
  }
  // The limits keep the factor on the packet time, 1 + ppm * 1e-6, between 0.9 and 1.1.
  if (r.Find("clockDriftPpm")) stream.clockDriftPpm = r.Number("clockDriftPpm", -100'000, 100'000);
  r.SetCount("dropEvery", stream.dropEvery, 0, kMaxEvery);
  r.SetCount("shortEvery", stream.shortEvery, 0, kMaxEvery);
  // The lower limit is 1 because shortening by 0 bytes would change nothing; shortEvery 0 is the
  // way to switch short packets off.
  r.SetCount("shortBytes", stream.shortBytes, 1, sdk::kMaxPacketBytes);
  r.SetCount("emptyEvery", stream.emptyEvery, 0, kMaxEvery);
  r.SetCount("oversizeEvery", stream.oversizeEvery, 0, kMaxEvery);
}

}  // namespace

BoardSettings ParseScenario(const std::string& text, const std::string& name,
                            const std::filesystem::path& folder) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::parse_error& e) {
    // The parser's own text is appended because it tells where in the input the syntax broke.
    throw ScenarioError(name + ": not valid JSON: " + e.what());
  }
  if (!root.is_object()) throw ScenarioError(name + ": the scenario must be a JSON object");

  BoardSettings settings;
  const Reader top(root, "", name);
  top.OnlyKeys({"boards", "devices", "sdk", "stream"});
  if (top.Find("boards")) settings.boards = static_cast<std::int32_t>(top.Integer("boards", 0, 64));
  if (const json* v = top.Find("devices")) {
    if (!v->is_array() || v->size() > kMaxDevices) {
      top.Fail("devices", "must be an array of at most " + std::to_string(kMaxDevices) + " objects");
    }
    // The array sets the number of devices and replaces the default two: [] gives a board with
    // none, [null] one device with default settings. Without the key the two defaults remain.
    settings.devices.assign(v->size(), DeviceSettings{});
    for (std::size_t i = 0; i < v->size(); ++i) {
      const std::string key = "devices[" + std::to_string(i) + "]";
      if ((*v)[i].is_null()) continue;  // a device left out takes the defaults
      ExpectObject((*v)[i], name, key);
      ReadDevice(Reader((*v)[i], key, name), settings.devices[i], name, folder);
    }
  }
  if (const json* v = top.Find("sdk")) {
    ExpectObject(*v, name, "sdk");
    const Reader sdk(*v, "sdk", name);
    sdk.OnlyKeys({"initFails", "lineOpsFailFrom", "lineOpsFailCount", "channelCount"});
    sdk.Set("initFails", settings.sdk.initFails);
    if (sdk.Find("lineOpsFailFrom")) {
      // The field is unsigned 64-bit, but Integer returns a signed value, so the signed maximum is
      // the largest number that can be given.
      settings.sdk.lineOpsFailFrom = static_cast<std::uint64_t>(
          sdk.Integer("lineOpsFailFrom", 0, std::numeric_limits<std::int64_t>::max()));
    }
    if (sdk.Find("lineOpsFailCount")) {
      settings.sdk.lineOpsFailCount = static_cast<std::uint64_t>(
          sdk.Integer("lineOpsFailCount", 0, std::numeric_limits<std::int64_t>::max()));
    }
    if (sdk.Find("channelCount")) {
      // 64 channels on each of 16 devices make 1024. The reported count is not compared with the
      // channels the devices really have, so a scenario can make the two disagree.
      const auto most = static_cast<std::int64_t>(64 * kMaxDevices);
      settings.sdk.channelCount = static_cast<std::int32_t>(sdk.Integer("channelCount", 0, most));
    }
  }
  if (const json* v = top.Find("stream")) {
    ExpectObject(*v, name, "stream");
    ReadStream(Reader(*v, "stream", name), settings.stream);
  }
  return settings;
}

BoardSettings LoadScenario(const std::filesystem::path& file) {
  // Binary mode hands the bytes to the parser as they are in the file, with no newline
  // translation.
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ScenarioError(file.string() + ": cannot open the scenario file");
  std::ostringstream text;
  // An empty file inserts nothing and leaves the text empty, which the parser then rejects as
  // invalid JSON.
  text << in.rdbuf();
  // Passing the parent folder makes a relative flashHex path independent of the directory the
  // program was started in.
  return ParseScenario(text.str(), file.string(), file.parent_path());
}

}  // namespace vexlo::sim
