// The audio window's set-up commands: the channels' settings, their
// parameters, switch lines and attenuation, driven through the window's logic.

#include <optional>

#include "cli/audio_window.h"
#include "cli/cli_internal.h"
#include "core/util/strfmt.h"

namespace vexlo::cli {

namespace {

using audio::AudioEval;
namespace text = audio::eval_text;

// Accepts just the one-character texts "0" and "1", so "01" or "on" ends in a UsageError.
// `command` serves only as the prefix of that message.
std::int32_t ParseSwitch(const std::string& arg, const char* command) {
  if (arg == "0" || arg == "1") return arg == "1" ? 1 : 0;
  throw UsageError(std::string(command) + ": the line level must be 0 or 1, not '" + arg + "'");
}

// The fields a set-up command changes, after its handler ran.
nlohmann::json SetupJson(const AudioEval& eval, bool ok) {
  // The result is drawn from two places: the message and switch levels come from the window's
  // fields, the rate, width and volume from the channel's parameters. An attenuation equal to
  // kNoAttenuation is printed as null, so that marker never appears as a number.
  const audio::AudioEvalFields& f = eval.Fields();
  const audio::ChannelParams& p = eval.Params();
  return {{"info", f.info},
          {"channel", eval.ChannelIndex()},
          {"rate", p.sampleRate},
          {"bits", p.bits},
          {"mono", p.mono},
          {"volume", p.volume},
          {"packetLen", p.packetSize},
          {"gainSw", f.gainSw},
          {"micOn", f.micOn},
          {"attenuation",
           f.attenuation == audio::kNoAttenuation ? nlohmann::json() : nlohmann::json(f.attenuation)},
          {"ok", ok}};
}

// Hands `ok` back unchanged, so an operation can end with this call and pass the outcome on to
// WithEval. In text mode the outcome itself is not printed, only the window's message.
bool PrintSetup(Invocation& inv, const AudioEval& eval, bool ok) {
  if (inv.json) {
    inv.out << SetupJson(eval, ok).dump(2) << '\n';
  } else {
    PrintText(inv.out, eval.Fields().info);
  }
  return ok;
}

// ---- channels ----

bool Channels(Invocation& inv) {
  return WithEval(inv, [&](AudioEval& eval, handover::BlockingWaker&) {
    bool ok = true;
    // Starts as an empty array rather than null, so a device that lists no channels prints [] and
    // the command still succeeds.
    nlohmann::json list = nlohmann::json::array();
    for (const std::int32_t channel : eval.ListedChannels()) {
      // The entry has to be selected before the change handler runs, and the status is read only
      // after both, so that it belongs to this channel.
      eval.SelectChannel(channel);
      eval.OnChannelChange();
      const std::optional<std::int32_t> status = eval.ChannelStatus();
      // An empty status compares unequal to 1, so a channel that did not open fails the command
      // too. One failure sticks while the loop goes on: statuses 1, none, 1 list three channels
      // and return false.
      ok = ok && status == 1;
      const audio::AudioEvalFields& f = eval.Fields();
      if (!inv.json) {
        PrintText(inv.out, f.info);
        continue;
      }
      // A channel that did not open leaves the figures of the one before,
      // and one without switch lines leaves their levels.
      const bool opened = status.has_value();
      const bool lines = opened && eval.GpioBlock() != 0 && channel < audio::kSwitchedChannels;
      const auto figure = [](bool known, std::int32_t value) {
        return known ? nlohmann::json(value) : nlohmann::json();
      };
      const audio::ChannelParams& p = eval.Params();
      // Status is 0 both for a channel that reported 0 and for one that did not open. The rate
      // tells them apart: a number in the first case, null in the second.
      list.push_back({{"channel", channel},
                      {"info", f.info},
                      {"rate", figure(opened, p.sampleRate)},
                      {"bits", figure(opened, p.bits)},
                      {"mono", figure(opened, p.mono)},
                      {"volume", figure(opened, p.volume)},
                      {"packetLen", figure(opened, p.packetSize)},
                      {"status", status.value_or(0)},
                      {"gainSw", figure(lines, f.gainSw)},
                      {"micOn", figure(lines, f.micOn)}});
    }
    if (inv.json) inv.out << list.dump(2) << '\n';
    return ok;
  });
}

// ---- set-params ----

struct Params {
  // Both selections are positions in the window's entry lists, not the rate or width itself; -1
  // means that no entry has matched yet.
  std::int32_t rateSelection;
  std::int32_t bitsSelection;
  std::uint32_t volume;
  std::uint32_t packetLength;
};

// Matches the rate and width as exact text and keeps the position: typing the second rate entry
// gives rateSelection 1. Reads args[0] to args[3], so the caller must supply four operands.
Params ParseParams(const std::vector<std::string>& args) {
  Params p{-1, -1, 0, 0};
  std::string rates;
  for (std::size_t i = 0; i < text::kRateEntries.size(); ++i) {
    if (args[0] == text::kRateEntries[i]) p.rateSelection = static_cast<std::int32_t>(i);
    // Collected during the search so that the error below can name the accepted rates from the
    // same table that was searched.
    rates += (i == 0 ? "" : ", ") + std::string(text::kRateEntries[i]);
  }
  if (p.rateSelection < 0) throw UsageError("RATE: must be one of " + rates + ", not '" + args[0] + "'");
  for (std::size_t i = 0; i < text::kBitsEntries.size(); ++i) {
    if (args[1] == text::kBitsEntries[i]) p.bitsSelection = static_cast<std::int32_t>(i);
  }
  if (p.bitsSelection < 0) throw UsageError("BITS: must be 8 or 16, not '" + args[1] + "'");
  p.volume = ParseUnsigned(args[2], "VOLUME");
  p.packetLength = ParseUnsigned(args[3], "PACKETLEN");
  return p;
}

bool SetParams(Invocation& inv, const Params& p) {
  return WithEval(inv, [&](AudioEval& eval, handover::BlockingWaker&) {
    // A reference, so the assignments below reach the window's own fields. They must come before
    // OnSetAllChan, which stands for the button click and works without arguments.
    audio::AudioEvalFields& f = eval.Fields();
    f.rateSelection = p.rateSelection;
    f.bitsSelection = p.bitsSelection;
    f.volumeEntry = p.volume;
    f.packetSizeEntry = p.packetLength;
    eval.OnSetAllChan();
    return PrintSetup(inv, eval, eval.Ok() != 0);
  });
}

// ---- gain, mic, att-set ----

// gain and mic: a channel's switch line.
std::function<BoundCommand(const Arguments&)> SwitchCommand(const char* name,
                                                            std::int32_t audio::AudioEvalFields::*state,
                                                            void (AudioEval::*handler)()) {
  // Works in two stages: this outer function checks the operands, so a usage error surfaces before
  // a window is opened, and the function it returns does the work. The two member pointers are all
  // that separates gain from mic.
  return [name, state, handler](const Arguments& a) {
    const std::int32_t channel = ParseChannel(a.args[0]);
    const std::int32_t level = ParseSwitch(a.args[1], name);
    // The values are captured by copy because the command runs after this call has returned and
    // its locals are gone.
    return BoundCommand{{}, [channel, level, state, handler](Invocation& inv) {
                          return WithEval(inv, [&](AudioEval& eval, handover::BlockingWaker&) {
                            SelectChannel(eval, channel);
                            // Written after the selection, which shows the channel's own settings
                            // and could otherwise replace the requested level before the handler
                            // sends it.
                            eval.Fields().*state = level;
                            (eval.*handler)();
                            return PrintSetup(inv, eval, eval.Ok() != 0);
                          });
                        }};
  };
}

bool AttSet(Invocation& inv, std::int32_t channel, std::uint32_t value) {
  return WithEval(inv, [&](AudioEval& eval, handover::BlockingWaker&) {
    SelectChannel(eval, channel);
    // Same order as for the switch lines: select, fill in the field, then run the handler.
    eval.Fields().attenuation = value;
    eval.OnSetAttenuation();
    return PrintSetup(inv, eval, eval.Ok() != 0);
  });
}

BoundCommand ParseChannels(const Arguments&) { return {{}, Channels}; }

BoundCommand ParseSetParams(const Arguments& a) {
  const Params p = ParseParams(a.args);
  return {{}, [p](Invocation& inv) { return SetParams(inv, p); }};
}

// Parses the channel first, so with two bad operands the message is about CH.
BoundCommand ParseAttSet(const Arguments& a) {
  const std::int32_t channel = ParseChannel(a.args[0]);
  const std::uint32_t value = ParseUnsigned(a.args[1], "VALUE");
  return {{}, [channel, value](Invocation& inv) { return AttSet(inv, channel, value); }};
}

}  // namespace

// Appends to the commands already registered. The operand names in an entry must stay in step with
// the indexes its parser reads: att-set names CH and VALUE, and ParseAttSet takes args[0] and
// args[1]. For gain and mic the name is given twice, the second time for the error message.
void AddAudioSetupCommands(std::vector<Command>& commands) {
  constexpr Group g = Group::kAudio;
  commands.insert(
      commands.end(),
      {
          {"channels", g, "channels", {"each channel's settings as the window shows them on selection"}, {}, {}, true,
           ParseChannels},
          {"set-params", g, "set-params RATE BITS VOLUME PACKETLEN",
           {"set every channel (SetAllChan): RATE 8000, 16000, 32000, 44100",
            "or 48000, BITS 8 or 16, VOLUME 0-15, PACKETLEN up to 8192 bytes"},
           {"RATE", "BITS", "VOLUME", "PACKETLEN"}, {}, true, ParseSetParams},
          {"gain", g, "gain CH 0|1", {"set the channel's Gain_SW line"}, {"CH", "0|1"}, {}, true,
           SwitchCommand("gain", &audio::AudioEvalFields::gainSw, &AudioEval::OnGainSw)},
          {"mic", g, "mic CH 0|1", {"set the channel's Mic_ON line"}, {"CH", "0|1"}, {}, true,
           SwitchCommand("mic", &audio::AudioEvalFields::micOn, &AudioEval::OnMicOn)},
          {"att-set", g, "att-set CH VALUE", {"send the channel's attenuation to the MCU, VALUE up to 127"},
           {"CH", "VALUE"}, {}, true, ParseAttSet},
      });
}

}  // namespace vexlo::cli
