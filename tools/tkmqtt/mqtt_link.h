// The bridge's connection to the broker (libmosquitto), served by a thread of
// its own so that a slow or missing broker never holds up the driver's pump.
//
// What goes out is kept as state, not as a queue: a retained topic holds only
// its latest payload, marked for sending; after every (re)connect all of them
// are sent again, so the broker's retained state is right even after it lost
// it. Non-retained messages (event lines, results) wait in a short queue that
// drops its oldest entries while the broker is away. The memory used is thus
// bounded by the number of topics, however long the broker stays away.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tkmqtt/options.h"

struct mosquitto;
struct mosquitto_message;

namespace tkmqtt {

// The longest request payload the bridge takes.
constexpr size_t kMaxInboundPayload = 65536;

struct Inbound {
  std::string topic;
  std::string payload;
};

// Where the bridge's messages go (the broker link; a recorder in tests).
class Publisher {
 public:
  virtual ~Publisher() = default;
  // A retained topic's latest payload (sent once, again after a reconnect).
  virtual void State(const std::string& topic, const std::string& payload) = 0;
  // A message sent once, not retained (kept only a short while when the broker is away).
  virtual void Event(const std::string& topic, const std::string& payload) = 0;
};

struct LinkOptions {
  BrokerUrl broker;
  std::string caFile, caPath, certFile, keyFile;
  std::string clientId;
  int keepalive = 30;
  int qos = 1;
  std::string availabilityTopic;           // "online" / "offline", retained, with the last will
  std::vector<std::string> subscriptions;  // topic filters
  size_t maxEvents = 256;                  // non-retained messages kept while disconnected
  size_t maxInbound = 256;                 // received messages not yet taken
  size_t maxInflight = 256;  // messages handed to libmosquitto and not yet sent/acknowledged
  int backoffMinMs = 500;
  int backoffMaxMs = 30000;
};

class MqttLink : public Publisher {
 public:
  MqttLink();
  ~MqttLink() override;
  MqttLink(const MqttLink&) = delete;
  MqttLink& operator=(const MqttLink&) = delete;

  // Sets the client up and starts the thread, which connects and keeps
  // reconnecting with back-off. False only for a setup the library refuses
  // (e.g. an unreadable CA file).
  bool Start(const LinkOptions& options, std::string& error);
  // Says "offline" on the availability topic, disconnects and ends the thread.
  void Stop();

  void State(const std::string& topic, const std::string& payload) override;
  void Event(const std::string& topic, const std::string& payload) override;

  // Received messages, oldest first.
  std::vector<Inbound> TakeInbound();

  bool Connected() const { return sessionUp_; }
  // Frees what libmosquitto keeps for the process (after the last link is gone).
  static void LibraryCleanup();
  uint64_t Connects() const { return connects_; }
  uint64_t DroppedEvents() const { return droppedEvents_; }
  uint64_t DroppedInbound() const { return droppedInbound_; }

 private:
  struct Retained {
    std::string payload;
    bool known = false;    // a payload has been set
    bool pending = false;  // to be sent
  };

  void Run();
  bool Connect();
  void Drain();
  void SessionUp();
  void MarkAllPending();
  static void OnConnect(mosquitto* m, void* self, int rc);
  static void OnDisconnect(mosquitto* m, void* self, int rc);
  static void OnPublish(mosquitto* m, void* self, int mid);
  static void OnMessage(mosquitto* m, void* self, const mosquitto_message* msg);

  LinkOptions options_;
  mosquitto* mosq_ = nullptr;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> sessionUp_{false};
  std::atomic<uint64_t> connects_{0};
  std::atomic<uint64_t> droppedEvents_{0};
  std::atomic<uint64_t> droppedInbound_{0};
  size_t inflight_ = 0;  // the link thread's own
  bool socketUp_ = false;
  bool refused_ = false;   // the broker answered CONNECT with a refusal
  bool accepted_ = false;  // ... or accepted it: the session is to be set up

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<std::string, Retained> retained_;
  std::deque<std::string> pendingOrder_;  // retained topics to send, each at most once
  std::deque<Inbound> events_;
  std::deque<Inbound> inbound_;
};

}  // namespace tkmqtt
