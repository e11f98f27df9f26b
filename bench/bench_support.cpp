/*
 * Builds the benchmark fixture from generated parameter text. A LoadedDriver makes a scratch
 * directory, writes the file there, points the host directory at it and creates an instance. Load
 * then repeats Init's steps from InitProms to the channel index, and it can run again on the same
 * instance. ConfiguredChannels and DecodeCases need a loaded instance. Hex and MakeFrame turn
 * spaced hex text into framed station answers.
 */
#include "bench_support.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include "config/parameter_file.h"
#include "core/station_definitions.h"
#include "host/channel_index.h"
#include "host/channel_info.h"
#include "host/channel_map.h"
#include "host/lifecycle.h"
#include "platform/platform.h"
#include "protocol/encoder.h"
#include "tkdrv/tkdrv.h"

namespace tkdrv::bench {

namespace {

// snprintf cuts output past 127 characters; b is also passed to formats with one conversion, where
// it is ignored.
std::string Format(const char* format, int a, int b = 0) {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, format, a, b);
  return buffer;
}

}  // namespace

// Definitions sit at consecutive words: memory input i is at 0x0300 + 2(i − 1), so input 45 is at
// 0x0358, and memory output 100 is at 0x04C6. Analog limit i gets 10 × i, up to 640.
std::string ParameterFileText(int stations, int baud, int silenceWaitMs) {
  std::string t =
      Format("[COM]\n  IRQ 4\n  BASE $3F8\n  BAUD %d\n  BITS 8\n  PARITY NONE\n  STOP 1\n", baud) +
      "  OPTIONS 0\n  BUFFER_SIZE 2048\n  DRIVER SYSTEM 1\nEND\n\n"
      "[GLOBAL]\n  PREFIX NONE\n  SUFFIX NONE\n  PRESUFFIX NONE\n  ADDRESS 0\n" +
      Format("  ANSWER_TIME 1.5\n  SILENCE_WAIT %d\n", silenceWaitMs) +
      "  RTS_TIME_ON 0\n  RTS_TIME_OFF 0\n"
      "  DEF_ANALOG_IN_ADDR $0200\n  NUM_MELDOR_ERROR 3\n  SLEEP_TIME 60.0\n"
      "  SLEEP_COUNT 10\n  IDLE_TIME 10\n  STOP_SELF_READING OFF\n  CUC_PATH \"C:\\\"\n"
      "  STAY_IN_QUEUE_ON_TIMEOUT OFF\n  BEEP OFF\nEND\n";
  for (int s = 1; s <= stations; ++s) {
    t += "\n[STATION]\n";
    t += Format("  ADDRESS %d\n  RETRANSLATION 0\n  NAME \"Station %d\"\n", s, s);
    t += "  NUM_BINAR_IN 96\n  NUM_BINAR_OUT 96\n  NUM_ANALOG_IN 64\n  NUM_COUNTER_IN 48\n"
         "  NUM_MEMORY_IN 45\n  NUM_MEMORY_OUT 100\n  BINAR_IN_XOR 1 5 9\n"
         "  BINAR_OUT_XOR NONE\n  DEF_ANALOG_IN_ADDR FROM_GLOBAL\n";
    t += "  DEF_MEMORY_IN\n";
    for (int i = 1; i <= 45; ++i) t += Format("    %d $%04X WORD\n", i, 0x0300 + 2 * (i - 1));
    t += "  DEF_MEMORY_END\n  DEF_MEMORY_OUT\n";
    for (int i = 1; i <= 100; ++i) t += Format("    %d $%04X WORD\n", i, 0x0400 + 2 * (i - 1));
    t += "  DEF_MEMORY_END\n  DEF_COUNTER_IN\n";
    for (int i = 1; i <= 48; ++i) t += Format("    %d REAL 0.5 %d\n", i, i);
    t += "  DEF_COUNTER_END\n  ANALOG_LIMITS\n";
    for (int i = 1; i <= 64; ++i) t += Format("    %d 0 %d 0\n", i, 10 * i);
    t += "  ANALOG_LIMITS_END\n  ORIGINAL_CHANNELS\n";
    if (s == 1) {
      t += "  QQ READ 50001 1 0 16 REAL\n  QQ WRITE 50002 1 0 20 WORD\n"
           "  QQ BIDIR 50003 1 2 0 STRING\n"
           "  MEMORY_BLOCK\n    ADDR $0700\n    CHANNEL 50010\n    CHANNEL_READ 50009\n"
           "    TYPES\n      BYTE INPUT\n      WORD INPUT\n      INTEGER INPUT\n"
           "      CARDINAL INPUT\n      LONGINT INPUT\n      REAL BIDIR\n    TYPES_END\n"
           "  MEMORY_BLOCK_END\n";
    }
    t += "END\n";
  }
  return t;
}

ScratchDir::ScratchDir() {
  std::random_device rd;
  path_ = std::filesystem::temp_directory_path() /
          ("tkdrv-bench-" + std::to_string(rd()) + "-" + std::to_string(rd()));
  std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

LoadedDriver::LoadedDriver(int stations) : LoadedDriver(ParameterFileText(stations)) {}

LoadedDriver::LoadedDriver(const std::string& parameterText) {
  // dir_ is the first member, so the directory already exists. The temporary ofstream closes at
  // the end of its statement, so the file is complete before any Load.
  const std::filesystem::path file = dir_.path() / "bench.par";
  std::ofstream(file, std::ios::binary) << parameterText;
  platform::SetHostDirectory((dir_.path().string() + "/").c_str());
  instance_ = MakeDriver();
  if (instance_ == nullptr) throw std::bad_alloc();
  instance_->EventList = &events_;
  instance_->Data->AppDriverName = "BENCH";
  instance_->Data->ParamFileName = file.string();
}

LoadedDriver::~LoadedDriver() {
  DisposeDriver(instance_);
  platform::SetHostDirectory(nullptr);
}

bool LoadedDriver::Load() {
  DataBlock& d = data();
  // The file name is copied before InitProms, and both names are set again after it, so every Load
  // reads the file the constructor wrote.
  const ShortString<255> name = d.ParamFileName;
  InitProms(*instance_);
  d.AppDriverName = "BENCH";
  d.ParamFileName = name;
  if (!LoadParameterFile(*instance_)) return false;
  // Reached only after a successful load; on failure the images keep their state and no index is
  // built.
  ResetStationImages(d);
  return BuildChannelIndex(d);
}

std::vector<ChannelRequest> ConfiguredChannels(const DataBlock& data) {
  std::vector<ChannelRequest> channels;
  // Tries every channel number below kChannelCount. A variable is asked for as a double, a mapped
  // channel with its station read type, and a type of 0 falls back to double. Channels matched by
  // neither are left out.
  for (uint32_t c = 0; c < kChannelCount; ++c) {
    const auto ch = static_cast<uint16_t>(c);
    VariableMatch v;
    if (FindVariable(data, ch, v)) {
      channels.push_back({ch, TK_TYPE_DOUBLE});
      continue;
    }
    ChannelMatch m;
    if (!MapChannel(data, ch, m)) continue;
    // Channels with nothing to read are still asked for, as numbers.
    const uint32_t type = StationReadType(m);
    channels.push_back({ch, type != 0 ? type : static_cast<uint32_t>(TK_TYPE_DOUBLE)});
  }
  return channels;
}

std::string Hex(const std::string& text) {
  std::string bytes;
  // Spaces are skipped and each pair of characters after them becomes one byte, so "01 42" gives
  // 0x01 0x42. A pair not starting with a hex digit makes stoi throw.
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

ShortString<255> MakeFrame(const std::string& payload) {
  // The length byte is the payload size cut to 8 bits, and the check byte XORs it with every
  // payload byte: payload 01 02 becomes 02 01 02 01.
  std::string frame(1, static_cast<char>(payload.size()));
  frame += payload;
  uint8_t check = 0;
  for (unsigned char c : frame) check ^= c;
  frame.push_back(static_cast<char>(check));
  return ShortString<255>(frame);
}

std::vector<DecodeCase> DecodeCases(DataBlock& data) {
  // Requests are encoded by CodeMess for station 1, so the cases need loaded data; param defaults
  // to 1.
  auto request = [&data](int type, uint16_t param = 1) {
    EncodeRequest r;
    r.StationIndex = 1;
    r.RequestType = type;
    r.Param = param;
    ShortString<255> frame;
    CodeMess(data, r, frame);
    return frame;
  };
  auto answer = [](const std::string& hex) { return MakeFrame(Hex(hex)); };
  // Analog inputs: 64 × 3 bytes of "N" at the analog address; counters: 48 raw counts.
  std::string analog = "01 4E 00 02 C0";
  // Payloads of 5 + 64 × 3 = 197 and 3 + 48 × 2 = 99 bytes stay within 255 with the length and
  // check bytes added.
  for (int i = 0; i < 64; ++i) analog += " 40 00 10";
  std::string counters = "01 43 3F";
  for (int i = 0; i < 48; ++i) counters += " 01 00";
  return {
      {"B", answer("01 42 FF 11 22 33 44 55 66 77 88"), request(0)},
      {"A", answer("01 41 01 8F FF 00 FF 01 00 00 05 00 80 87 FF 00 00 80 00"), request(7)},
      {"C", answer(counters), request(2)},
      {"K", answer("01 4B 05 40 00 00 43 40 00"), request(8)},
      {"N_analog", answer(analog), request(1)},
      {"N_memory", answer("01 4E 00 03 02 34 12"), request(6, 1)},
      {"E", answer("01 45 03"), request(0)},
      {"X", answer("01 58"), request(0)},
      {"H", answer("01 42 01 01 48"), request(0)},
  };
}

}  // namespace tkdrv::bench
