#include "tkmqtt/line.h"

#include <cstring>

#include "tkhost/cp1250.h"
#include "tkhost/driver_start.h"
#include "tkhost/input_reading.h"

namespace tkmqtt {

namespace {

// COM1..COM256: the port numbers a device given without its number stands for.
constexpr uint32_t kAnyComPorts = 256;

std::string Cut(const char* text, size_t capacity) {
  return std::string(text, strnlen(text, capacity));
}

}  // namespace

uint16_t Line::Station::Named(const std::string& keyword) const {
  const auto it = named.find(keyword);
  return it == named.end() ? 0 : it->second;
}

Line::Line(tkhost::DriverApi& api, ChannelApi& channels) : api_(api), channelApi_(channels) {}

Line::~Line() {
  Stop();
}

bool Line::Start(const LineOptions& options, std::string& error) {
  char info[64] = {};
  api_.GetDriverInfo(0, info);
  driverInfo_ = tkhost::Cp1250ToUtf8(Cut(info, sizeof info));
  if (!options.hostDirectory.empty()) api_.SetHostDirectory(options.hostDirectory.c_str());
  // The device stands for the file's COM port; without its number, for every
  // COM number a file may name (the bridge does not read the file itself).
  if (!options.comDevice.empty()) {
    if (options.comPort > 0)
      api_.SetComDevice(static_cast<uint32_t>(options.comPort), options.comDevice.c_str());
    else
      for (uint32_t port = 1; port <= kAnyComPorts; ++port)
        api_.SetComDevice(port, options.comDevice.c_str());
  }

  if (!tkhost::StartDriver(api_, {options.paramFile, options.name, options.accessLevel}, instance_,
                           hostBuffer_, error)) {
    if (instance_ != nullptr) {
      api_.Done(instance_);
      api_.DisposeDriver(instance_);
      instance_ = nullptr;
    }
    return false;
  }
  running_ = true;
  Catalogue();
  return true;
}

void Line::Stop() {
  if (instance_ == nullptr) return;
  if (running_) api_.Done(instance_);
  api_.DisposeDriver(instance_);
  instance_ = nullptr;
  running_ = false;
}

uint32_t Line::Pump() {
  return api_.ProcessMessages();
}

bool Line::Describe(uint32_t channel, TkChannelInfo& info) const {
  info = TkChannelInfo{};
  if (!running_ || channel > 0xFFFF) return false;
  return channelApi_.DescribeChannel(instance_, channel, &info) != 0;
}

void Line::Catalogue() {
  stations_.clear();
  const uint32_t count = channelApi_.GetStationCount(instance_);
  for (uint32_t slot = 1; slot <= count; ++slot) {
    Station st;
    if (channelApi_.GetStationInfo(instance_, slot, &st.info) == 0) continue;
    st.name = tkhost::Cp1250ToUtf8(Cut(st.info.name, sizeof st.info.name));
    stations_.push_back(std::move(st));
  }
  // Every channel number once: the library's own lookup says what it is.
  for (uint32_t ch = 0; ch <= 0xFFFF; ++ch) {
    TkChannelInfo info{};
    if (!Describe(ch, info) || info.station == 0) continue;
    // A named status channel the file leaves unset holds 0; channel 0 is not that channel.
    if (ch == 0 && info.kind > TK_KIND_MO && info.kind != TK_KIND_VARIABLE) continue;
    for (Station& st : stations_) {
      if (st.info.slot != info.station) continue;
      st.channels.push_back({static_cast<uint16_t>(ch), info});
      // The named status and command channels by keyword (the first of a
      // multi-channel one such as Video; block elements are not named).
      if (info.kind > TK_KIND_MO && info.kind < TK_KIND_VARIABLE)
        st.named.emplace(Cut(info.name, sizeof info.name), static_cast<uint16_t>(ch));
      break;
    }
  }
}

Reading Line::Read(uint16_t channel, uint32_t type) {
  Reading r;
  // A buffer descriptor is no value to publish.
  if (!running_ || type == TK_TYPE_BUFFER) return r;
  const tkhost::InputReading in = tkhost::ReadInput(api_, instance_, channel, type);
  r.ok = in.ok;
  r.number = in.number;
  r.text = in.text;
  return r;
}

void Line::Write(uint16_t channel, uint32_t type, uint64_t bits) {
  if (running_) api_.OutputRequest(instance_, channel, type, bits);
}

void Line::RequestInput(uint16_t channel) {
  if (running_) api_.InputRequest(instance_, channel);
}

std::string Line::StatusText(uint32_t item) {
  return tkhost::Cp1250ToUtf8(tkhost::StatusText(api_, instance_, item));
}

std::vector<std::string> Line::EventLines() {
  std::vector<std::string> lines;
  if (instance_ == nullptr) return lines;
  const std::string text = tkhost::Cp1250ToUtf8(tkhost::StatusText(api_, instance_, 10));
  size_t start = 0;
  while (start <= text.size() && !text.empty()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

}  // namespace tkmqtt
