// What the bridge's end-to-end tests stand on: a real mosquitto broker on a
// free loopback port (generated configuration, no persistence), a client of it
// that records what arrives, and tkmqtt itself as a child process.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

struct mosquitto;
struct mosquitto_message;

namespace tkmqtt::test {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// A port on 127.0.0.1 that nothing listens on right now.
int FreeLoopbackPort();

// A child process with its output in a file.
class Child {
 public:
  ~Child();
  bool Start(const std::vector<std::string>& argv, const std::string& logFile);
  // SIGTERM (or `signal`) and wait; returns the exit status (-1 when it did not end).
  int Stop(int signal = 15, std::chrono::milliseconds timeout = 10s);
  bool Running();
  pid_t Pid() const { return pid_; }
  // The exit status once Running() found the process ended by itself; -1 before.
  int ExitStatus() const { return exitStatus_; }

 private:
  pid_t pid_ = -1;
  int exitStatus_ = -1;
};

class Broker {
 public:
  // mosquitto on 127.0.0.1:port with its configuration and log in `dir`
  // (`extra`: more configuration lines); true once it accepts connections.
  bool Start(const std::string& executable, int port, const std::string& dir,
             const std::string& extra = "");
  void Stop();
  int Port() const { return port_; }

 private:
  Child child_;
  int port_ = 0;
};

struct Message {
  std::string topic;
  std::string payload;
  bool retained = false;
};

// A recording client (libmosquitto, its own network thread).
class Client {
 public:
  Client();
  ~Client();
  bool Connect(int port, const std::string& id);
  void Disconnect();
  bool Subscribe(const std::string& filter);
  bool Publish(const std::string& topic, const std::string& payload, bool retain = false);

  // Waits until `pred` holds for the messages received so far.
  bool WaitFor(const std::function<bool(const std::vector<Message>&)>& pred,
               std::chrono::milliseconds timeout);
  // Waits for a message on `topic` whose JSON payload satisfies `pred`.
  bool WaitForJson(const std::string& topic, const std::function<bool(const Json&)>& pred,
                   std::chrono::milliseconds timeout, Json* found = nullptr);
  // The latest payload of a topic ("" when none came).
  std::string Latest(const std::string& topic);
  std::vector<Message> Messages();
  void Clear();

 private:
  static void OnMessage(mosquitto*, void* self, const mosquitto_message* msg);
  static void OnConnect(mosquitto*, void* self, int rc);
  mosquitto* mosq_ = nullptr;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Message> messages_;
  bool connected_ = false;
};

// Runs a command line through the shell; true when it exits 0.
bool Shell(const std::string& command);

// Resident set size of a process in KiB (VmRSS of /proc/<pid>/status); -1 when unknown.
long ResidentKiB(pid_t pid);

}  // namespace tkmqtt::test
