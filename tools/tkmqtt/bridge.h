// The bridge between one line and the bus: it publishes what the driver knows
// (channel values with their quality, station health, the line, the status
// window's texts and event lines, descriptions of the stations) and carries
// out the writes and commands that arrive. Runs on the driver's UI thread.
//
// Topics under the prefix:
//   availability                 "online" / "offline" (retained, last will)
//   description                  the line: driver, stations, topics (retained)
//   station/<slot>/description   a station's channels (retained)
//   station/<slot>/health        a station's health (retained)
//   channel/<n>                  a channel's value and quality (retained)
//   line                         the line's statistics and quality (retained)
//   status/<label>               the status window's texts (retained)
//   events                       the event list's lines (one message each)
//   set/<n>                      in: write a channel
//   cmd/read, cmd/history, cmd/reset   in: commands
//   result                       the answer to every write and command
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tkmqtt/line.h"
#include "tkmqtt/mqtt_link.h"
#include "tkmqtt/payloads.h"

namespace tkmqtt {

struct BridgeOptions {
  std::string prefix = "tkdrv/TKMQTT";
  std::set<uint32_t> stations;  // the slots to publish; empty: every station
  int healthSeconds = 10;
  double lineLostSeconds = 30;
};

class Bridge {
 public:
  Bridge(Line& line, Publisher& out, BridgeOptions options);

  std::string Topic(const std::string& rest) const { return options_.prefix + "/" + rest; }
  std::vector<std::string> Subscriptions() const;

  // The retained descriptions of the line and of every station.
  void PublishDescriptions();
  // Reads every channel, the stations' and the line's state and the status
  // texts, and publishes what changed.
  void Scan();
  // Publishes the lines that came into the event list since the last call
  // (after the pump and after a scan).
  void ReadEvents();
  // Asks every station for its inputs through its read channels, unless
  // requests are still waiting (for lines whose polling ring is off).
  void Poll();
  // A message on set/<n> or cmd/<name>.
  void Handle(const Inbound& message);

 private:
  struct ChannelState {
    size_t station = 0;  // index into line_.Stations()
    Line::Channel channel;
    bool published = false;
    double number = 0;
    std::string text;
    std::string quality;
    std::string time;
  };
  struct StationState {
    std::string quality;
    std::string healthKey;  // the health without its running timers
    std::chrono::steady_clock::time_point healthSent;
    bool healthEver = false;
    double noAnswer = -1, errorRecords = -1;
    double noAnswerAtAnswer = -1;  // the time-out count when the station last answered
    double silence = 0;            // seconds since its last answer, at the last scan
    std::chrono::steady_clock::time_point scanned;
    bool commError = false;
    Json lastError;  // {"text", "time"} or null
  };
  struct PendingHistory {
    Json id;
    std::string topic;
    uint32_t station = 0;
  };

  bool Watched(uint32_t slot) const {
    return options_.stations.empty() || options_.stations.count(slot) != 0;
  }
  Json AskStation(const Line::Station& station);
  std::optional<double> ReadNamed(size_t station, const char* keyword);
  void ScanLine();
  void ScanStation(size_t index);
  void ScanStatusTexts();
  void Result(const std::string& topic, const Json& id, bool accepted, const std::string& reason,
              Json extra = Json::object());
  void HandleSet(const Inbound& message, const std::string& number);
  void HandleRead(const Inbound& message, const CommandRequest& request);
  void HandleHistory(const Inbound& message, const CommandRequest& request);
  void HandleReset(const Inbound& message, const CommandRequest& request);
  bool HistoryBusy();
  std::string Now() const;

  Line& line_;
  Publisher& out_;
  BridgeOptions options_;
  std::vector<ChannelState> channels_;
  std::vector<StationState> stations_;
  std::vector<std::string> statusTexts_;
  bool statusKnown_ = false;
  std::vector<std::string> eventLines_;
  // The line, read at the start of each scan.
  bool lineLost_ = false;
  double globalSleep_ = 0;
  std::string lineKey_;
  std::chrono::steady_clock::time_point lineSent_;
  bool lineEver_ = false;
  std::optional<PendingHistory> history_;
};

}  // namespace tkmqtt
