/*
 * A libmosquitto client driven by a thread of its own. The bridge's thread calls State, Event and
 * TakeInbound, which touch only the maps and queues under mutex_. Run connects without blocking,
 * turns the library's loop, and on refusal, error or a stuck connection drops the socket and
 * retries with growing back-off. The library callbacks run inside mosquitto_loop on that same
 * thread and only set flags or counters, or store received messages. Once OnConnect reports
 * acceptance, SessionUp subscribes, says "online" and marks every state for resending. Drain then
 * hands pending states, then events, to the library while fewer than maxInflight are
 * unacknowledged.
 */
#include "tkmqtt/mqtt_link.h"

#include <mosquitto.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace tkmqtt {

namespace {

using Clock = std::chrono::steady_clock;

void InitLibrary() {
  // A function-local static is initialised exactly once, even across threads, so
  // mosquitto_lib_init runs once however many links are started.
  static const int once = [] { return mosquitto_lib_init(); }();
  (void)once;
}

std::string ErrorText(int rc) {
  // MOSQ_ERR_ERRNO means the real cause is in errno, which mosquitto_strerror cannot describe.
  if (rc == MOSQ_ERR_ERRNO) return std::strerror(errno);
  return mosquitto_strerror(rc);
}

}  // namespace

void MqttLink::LibraryCleanup() {
  mosquitto_lib_cleanup();
}

MqttLink::MqttLink() = default;

MqttLink::~MqttLink() {
  Stop();
}

bool MqttLink::Start(const LinkOptions& options, std::string& error) {
  InitLibrary();
  options_ = options;
  // Clean session is on, and this is the user data every callback receives as self. An empty
  // client id passes nullptr, so libmosquitto makes one up.
  mosq_ =
      mosquitto_new(options_.clientId.empty() ? nullptr : options_.clientId.c_str(), true, this);
  if (mosq_ == nullptr) {
    error = std::string("cannot create the MQTT client: ") + std::strerror(errno);
    return false;
  }
  mosquitto_connect_callback_set(mosq_, OnConnect);
  mosquitto_disconnect_callback_set(mosq_, OnDisconnect);
  mosquitto_publish_callback_set(mosq_, OnPublish);
  mosquitto_message_callback_set(mosq_, OnMessage);
  int rc = MOSQ_ERR_SUCCESS;
  if (!options_.broker.user.empty())
    rc = mosquitto_username_pw_set(
        mosq_, options_.broker.user.c_str(),
        options_.broker.password.empty() ? nullptr : options_.broker.password.c_str());
  if (rc == MOSQ_ERR_SUCCESS && !options_.availabilityTopic.empty())
    rc = mosquitto_will_set(mosq_, options_.availabilityTopic.c_str(), 7, "offline", 1, true);
  if (rc == MOSQ_ERR_SUCCESS && options_.broker.tls) {
    // Empty option strings become nullptr, which tells libmosquitto the item is not given.
    auto opt = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    rc = mosquitto_tls_set(mosq_, opt(options_.caFile), opt(options_.caPath),
                           opt(options_.certFile), opt(options_.keyFile), nullptr);
  }
  if (rc != MOSQ_ERR_SUCCESS) {
    error = "MQTT client setup: " + ErrorText(rc);
    // The client is destroyed and reset here, so a later Stop or destructor finds nothing to free
    // twice.
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
    return false;
  }
  // Reset in case the link is started again after a Stop.
  stop_ = false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void MqttLink::Stop() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Setting stop_ under the mutex keeps it from slipping between Run's predicate check and its
      // wait, so the notify is never missed.
      stop_ = true;
    }
    wake_.notify_all();
    // The thread is joined before mosq_ is destroyed because Run uses it to the end. A second Stop
    // finds neither a thread nor a client and does nothing.
    thread_.join();
  }
  if (mosq_ != nullptr) {
    mosquitto_destroy(mosq_);
    mosq_ = nullptr;
  }
}

void MqttLink::State(const std::string& topic, const std::string& payload) {
  std::lock_guard<std::mutex> lock(mutex_);
  Retained& r = retained_[topic];
  // An unchanged payload is not sent again. A payload changed twice before Drain runs is sent
  // once, with its latest value: State("a","1") then State("a","2") gives a single publish of "2".
  if (r.known && r.payload == payload) return;  // nothing new
  r.known = true;
  r.payload = payload;
  // The pending flag keeps each topic at most once in pendingOrder_.
  if (!r.pending) {
    r.pending = true;
    pendingOrder_.push_back(topic);
  }
}

void MqttLink::Event(const std::string& topic, const std::string& payload) {
  std::lock_guard<std::mutex> lock(mutex_);
  // When the queue is full the oldest event is dropped and counted, so a long broker outage keeps
  // only the newest maxEvents messages.
  if (events_.size() >= options_.maxEvents) {
    events_.pop_front();
    ++droppedEvents_;
  }
  events_.push_back({topic, payload});
}

std::vector<Inbound> MqttLink::TakeInbound() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Inbound> out(std::make_move_iterator(inbound_.begin()),
                           std::make_move_iterator(inbound_.end()));
  inbound_.clear();
  return out;
}

void MqttLink::MarkAllPending() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Every known topic is queued once again, in the map's topic order. The old order is discarded
  // so no topic appears twice.
  pendingOrder_.clear();
  for (auto& [topic, r] : retained_) {
    r.pending = true;
    pendingOrder_.push_back(topic);
  }
}

bool MqttLink::Connect() {
  // Without waiting for the TCP connection (the loop completes it), so that
  // stopping never waits for an unreachable broker's time-out.
  const int rc = mosquitto_connect_async(mosq_, options_.broker.host.c_str(), options_.broker.port,
                                         options_.keepalive);
  if (rc != MOSQ_ERR_SUCCESS) {
    std::fprintf(stderr, "tkmqtt: cannot reach the broker %s:%d: %s\n",
                 options_.broker.host.c_str(), options_.broker.port, ErrorText(rc).c_str());
    return false;
  }
  return true;
}

void MqttLink::Run() {
  std::mt19937 random(std::random_device{}());
  int backoff = options_.backoffMinMs;
  Clock::time_point nextAttempt = Clock::now();
  auto retryLater = [&] {
    // Exponential back-off with some jitter, so that many bridges do not all
    // come back at once after a broker restart.
    std::uniform_int_distribution<int> jitter(0, backoff / 4);
    // Example with the defaults: the first retry comes after 500 to 625 ms, the next after 1000 to
    // 1250 ms, doubling up to 30000 ms plus jitter.
    const int delay = backoff + jitter(random);
    nextAttempt = Clock::now() + std::chrono::milliseconds(delay);
    std::fprintf(stderr, "tkmqtt: next connection attempt in %.1f s\n", delay / 1000.0);
    backoff = std::min(backoff * 2, options_.backoffMaxMs);
  };
  bool wasUp = false;
  Clock::time_point connectStarted = Clock::now();
  // With the default keepalive of 30 a connection attempt gets 30 s; never less than 10 s.
  const auto connectTimeout = std::chrono::seconds(std::max(10, options_.keepalive));
  while (!stop_) {
    if (!socketUp_) {
      if (Clock::now() < nextAttempt) {
        std::unique_lock<std::mutex> lock(mutex_);
        // Sleeps until the next attempt is due, waking at least every 200 ms or at once when Stop
        // is called.
        wake_.wait_until(lock, std::min(nextAttempt, Clock::now() + std::chrono::milliseconds(200)),
                         [this] { return stop_.load(); });
        continue;
      }
      if (Connect()) {
        socketUp_ = true;
        connectStarted = Clock::now();
      } else {
        retryLater();
      }
      continue;
    }
    // Waits at most 50 ms. Any callbacks (OnConnect, OnPublish, OnMessage, OnDisconnect) run
    // inside this call, on this thread.
    const int rc = mosquitto_loop(mosq_, 50, 1);
    if (accepted_ && rc == MOSQ_ERR_SUCCESS) {
      accepted_ = false;
      SessionUp();
    }
    // A connection that neither comes up nor fails is given up after a while.
    const bool stuck = !sessionUp_ && Clock::now() - connectStarted > connectTimeout;
    if (rc != MOSQ_ERR_SUCCESS || refused_ || stuck) {
      const std::string why = refused_ ? "refused"
                              : stuck  ? "no answer from the broker"
                                       : ErrorText(rc);
      if (wasUp)
        std::fprintf(stderr, "tkmqtt: broker connection lost: %s\n", why.c_str());
      else
        std::fprintf(stderr, "tkmqtt: cannot reach the broker %s:%d: %s\n",
                     options_.broker.host.c_str(), options_.broker.port, why.c_str());
      // A refused or stuck connection may still hold a socket, so it is closed here before the
      // retry.
      if (refused_ || stuck) mosquitto_disconnect(mosq_);
      refused_ = false;
      accepted_ = false;
      socketUp_ = false;
      sessionUp_ = false;
      // Cleared so that a failure after this one is reported as "cannot reach" rather than "lost".
      wasUp = false;
      retryLater();
      continue;
    }
    if (sessionUp_) {
      if (!wasUp) {
        wasUp = true;
        // Once a session is up, the back-off starts again from its minimum.
        backoff = options_.backoffMinMs;
        std::fprintf(stderr, "tkmqtt: connected to %s:%d\n", options_.broker.host.c_str(),
                     options_.broker.port);
      }
      Drain();
    }
  }
  // Leaving: say so on the availability topic, let it out, then disconnect.
  if (socketUp_ && sessionUp_) {
    if (!options_.availabilityTopic.empty()) {
      ++inflight_;
      if (mosquitto_publish(mosq_, nullptr, options_.availabilityTopic.c_str(), 7, "offline", 1,
                            true) != MOSQ_ERR_SUCCESS)
        --inflight_;
    }
    const Clock::time_point end = Clock::now() + std::chrono::seconds(2);
    while (inflight_ > 0 && Clock::now() < end &&
           mosquitto_loop(mosq_, 50, 1) == MOSQ_ERR_SUCCESS) {
    }
    mosquitto_disconnect(mosq_);
    for (int i = 0; i < 5 && mosquitto_loop(mosq_, 20, 1) == MOSQ_ERR_SUCCESS; ++i) {
    }
  }
  sessionUp_ = false;
  socketUp_ = false;
}

void MqttLink::Drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  auto publish = [&](const std::string& topic, const std::string& payload, bool retain) {
    // The mutex is released for the library call, so State and Event on other threads do not wait
    // for it.
    lock.unlock();
    ++inflight_;  // before the call: a QoS 0 message may be reported sent inside it
    const int rc =
        mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), options_.qos, retain);
    if (rc != MOSQ_ERR_SUCCESS && inflight_ > 0) --inflight_;
    lock.lock();
    return rc;
  };
  // Retained states go first, then events, each only while fewer than maxInflight messages await
  // acknowledgement.
  while (inflight_ < options_.maxInflight && !pendingOrder_.empty()) {
    const std::string topic = std::move(pendingOrder_.front());
    pendingOrder_.pop_front();
    auto it = retained_.find(topic);
    if (it == retained_.end() || !it->second.pending) continue;
    it->second.pending = false;
    // The payload is copied while the lock is held, because State may overwrite it once publish
    // unlocks.
    const std::string payload = it->second.payload;
    const int rc = publish(topic, payload, true);
    // These failures are taken as transient. The topic goes back to the front and draining stops
    // until the next pass. Other errors are logged and that state is dropped.
    if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_NOMEM || rc == MOSQ_ERR_ERRNO) {
      // The lookup is repeated because the map may have changed while unlocked. If State marked
      // the topic pending meanwhile, it is already queued again.
      it = retained_.find(topic);
      if (it != retained_.end() && !it->second.pending) {
        it->second.pending = true;
        pendingOrder_.push_front(topic);
      }
      return;
    }
    if (rc != MOSQ_ERR_SUCCESS)
      std::fprintf(stderr, "tkmqtt: %s not published: %s\n", topic.c_str(), ErrorText(rc).c_str());
  }
  while (inflight_ < options_.maxInflight && !events_.empty()) {
    Inbound e = std::move(events_.front());
    events_.pop_front();
    const int rc = publish(e.topic, e.payload, false);
    if (rc == MOSQ_ERR_NO_CONN || rc == MOSQ_ERR_NOMEM || rc == MOSQ_ERR_ERRNO) {
      // An event that fails transiently is put back only while the queue has room; otherwise it is
      // lost.
      if (events_.size() < options_.maxEvents) events_.push_front(std::move(e));
      return;
    }
  }
}

void MqttLink::OnConnect(mosquitto*, void* self, int rc) {
  auto* link = static_cast<MqttLink*>(self);
  if (rc != 0) {
    std::fprintf(stderr, "tkmqtt: the broker refused the connection: %s\n",
                 mosquitto_connack_string(rc));
    // Run sees the flag after mosquitto_loop returns and drops the connection.
    link->refused_ = true;
    return;
  }
  // The session is set up in Run(), outside libmosquitto's callback (which
  // holds the library's own locks).
  link->accepted_ = true;
}

void MqttLink::SessionUp() {
  // Counts from an earlier connection are discarded, since those messages will not be acknowledged
  // on this one.
  inflight_ = 0;
  for (const std::string& filter : options_.subscriptions)
    mosquitto_subscribe(mosq_, nullptr, filter.c_str(), 1);
  if (!options_.availabilityTopic.empty()) {
    ++inflight_;
    if (mosquitto_publish(mosq_, nullptr, options_.availabilityTopic.c_str(), 6, "online", 1,
                          true) != MOSQ_ERR_SUCCESS)
      --inflight_;
  }
  // The broker may have lost what it retained (a restart without persistence):
  // every state goes out again.
  MarkAllPending();
  ++connects_;
  sessionUp_ = true;
}

void MqttLink::OnDisconnect(mosquitto*, void* self, int) {
  // Clearing sessionUp_ stops Drain and makes Connected() false until the next SessionUp.
  static_cast<MqttLink*>(self)->sessionUp_ = false;
}

void MqttLink::OnPublish(mosquitto*, void* self, int) {
  auto* link = static_cast<MqttLink*>(self);
  // The count never goes below zero, even for acknowledgements that arrive after SessionUp reset
  // it.
  if (link->inflight_ > 0) --link->inflight_;
}

void MqttLink::OnMessage(mosquitto*, void* self, const mosquitto_message* msg) {
  auto* link = static_cast<MqttLink*>(self);
  std::lock_guard<std::mutex> lock(link->mutex_);
  // When maxInbound messages wait untaken, new ones are dropped and counted.
  if (link->inbound_.size() >= link->options_.maxInbound) {
    ++link->droppedInbound_;
    return;
  }
  Inbound in;
  in.topic = msg->topic;
  // A payload longer than any request is kept only in part (enough for the
  // bridge to see that it is too long).
  if (msg->payload != nullptr && msg->payloadlen > 0)
    in.payload.assign(static_cast<const char*>(msg->payload),
                      std::min(static_cast<size_t>(msg->payloadlen), kMaxInboundPayload + 1));
  // An empty payload stays empty. A 100000-byte payload arrives as 65537 bytes.
  link->inbound_.push_back(std::move(in));
}

}  // namespace tkmqtt
