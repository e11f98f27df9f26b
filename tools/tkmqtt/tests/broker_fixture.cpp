/*
 * Runs a real mosquitto broker as a child process for tests and talks to it through libmosquitto.
 * Broker writes a config for a loopback listener, starts the broker through Child and waits until
 * the port accepts connections; FreeLoopbackPort picks the port. Client runs the library's network
 * loop on a thread of its own and appends each message to a list under a mutex. The test thread
 * waits on that list through a condition variable. Shell and ResidentKiB are small helpers for
 * commands and process memory.
 */
#include "broker_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <mosquitto.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tkmqtt::test {

namespace {

bool Accepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

// Binding to port 0 lets the kernel pick a free port, read back with getsockname; the socket is
// closed before returning, and the result is -1 when either call fails.
int FreeLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = 0;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

Child::~Child() {
  // A child that is still running is killed when the object goes.
  if (pid_ > 0) Stop(SIGKILL);
}

bool Child::Start(const std::vector<std::string>& argv, const std::string& logFile) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stdin comes from /dev/null, stdout is appended to the log, and stderr is duplicated onto it,
  // so both streams land in one file.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // posix_spawn does not search PATH, so argv[0] must be a path to the executable.
  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // On failure pid_ is -1, so Running and Stop treat the child as absent.
  if (rc != 0) pid_ = -1;
  return rc == 0;
}

bool Child::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    // An exit code is kept as is; a child killed by a signal gets 128 plus its number, e.g. 137
    // for SIGKILL.
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
  }
  return true;
}

// Sends the signal and polls every 10 ms until the timeout, then kills and reaps the child; the
// result is its status as in Running, or -1 when nothing ran or it had to be killed.
int Child::Stop(int signal, std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal);
  const auto end = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (std::chrono::steady_clock::now() < end) {
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::this_thread::sleep_for(10ms);
  }
  kill(pid_, SIGKILL);
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return -1;
}

bool Broker::Start(const std::string& executable, int port, const std::string& dir,
                   const std::string& extra) {
  port_ = port;
  const std::string conf = dir + "/mosquitto.conf";
  // extra is appended after the fixed lines, so tests can add listeners or options.
  std::ofstream(conf) << "per_listener_settings false\n"
                      << "allow_anonymous true\n"
                      << "persistence false\n"
                      << "log_dest stdout\n"
                      << "listener " << port << " 127.0.0.1\n"
                      << extra;
  if (!child_.Start({executable, "-c", conf}, dir + "/mosquitto.log")) return false;
  // Waits up to 10 s for the port, giving up early when the broker process has exited.
  const auto end = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < end) {
    if (Accepts(port)) return true;
    if (!child_.Running()) return false;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

void Broker::Stop() {
  child_.Stop(SIGTERM);
}

Client::Client() {
  // The library must be initialised before mosquitto_new.
  mosquitto_lib_init();
}

Client::~Client() {
  Disconnect();
}

bool Client::Connect(int port, const std::string& id) {
  Disconnect();
  // this is the userdata, so the static callbacks can find their Client.
  mosq_ = mosquitto_new(id.c_str(), true, this);
  if (mosq_ == nullptr) return false;
  mosquitto_message_callback_set(mosq_, OnMessage);
  mosquitto_connect_callback_set(mosq_, OnConnect);
  if (mosquitto_connect(mosq_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS) return false;
  // The network loop runs on its own thread, and so do the callbacks; this is why messages_ and
  // connected_ are guarded by mutex_.
  if (mosquitto_loop_start(mosq_) != MOSQ_ERR_SUCCESS) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  // A refused connection leaves connected_ false, so the call returns false only after the full 10
  // s.
  return changed_.wait_for(lock, 10s, [this] { return connected_; });
}

void Client::Disconnect() {
  if (mosq_ == nullptr) return;
  // Disconnect comes first, so the loop thread can finish before the handle is destroyed.
  mosquitto_disconnect(mosq_);
  mosquitto_loop_stop(mosq_, false);
  mosquitto_destroy(mosq_);
  mosq_ = nullptr;
  connected_ = false;
}

bool Client::Subscribe(const std::string& filter) {
  // Subscriptions and publishes both use QoS 1.
  return mosquitto_subscribe(mosq_, nullptr, filter.c_str(), 1) == MOSQ_ERR_SUCCESS;
}

bool Client::Publish(const std::string& topic, const std::string& payload, bool retain) {
  return mosquitto_publish(mosq_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                           payload.data(), 1, retain) == MOSQ_ERR_SUCCESS;
}

void Client::OnConnect(mosquitto*, void* self, int rc) {
  auto* c = static_cast<Client*>(self);
  std::lock_guard<std::mutex> lock(c->mutex_);
  c->connected_ = rc == 0;
  c->changed_.notify_all();
}

void Client::OnMessage(mosquitto*, void* self, const mosquitto_message* msg) {
  auto* c = static_cast<Client*>(self);
  Message m;
  // The topic and payload are copied because the library owns msg only for the callback; messages
  // pile up until Clear.
  m.topic = msg->topic;
  if (msg->payloadlen > 0)
    m.payload.assign(static_cast<const char*>(msg->payload), static_cast<size_t>(msg->payloadlen));
  m.retained = msg->retain;
  std::lock_guard<std::mutex> lock(c->mutex_);
  c->messages_.push_back(std::move(m));
  c->changed_.notify_all();
}

bool Client::WaitFor(const std::function<bool(const std::vector<Message>&)>& pred,
                     std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The predicate runs with mutex_ held, so it must not call Client methods that lock it.
  return changed_.wait_for(lock, timeout, [&] { return pred(messages_); });
}

bool Client::WaitForJson(const std::string& topic, const std::function<bool(const Json&)>& pred,
                         std::chrono::milliseconds timeout, Json* found) {
  // seen lives across predicate calls, so each message is parsed once; payloads that are not JSON
  // are skipped.
  size_t seen = 0;  // messages already looked at
  return WaitFor(
      [&](const std::vector<Message>& all) {
        for (; seen < all.size(); ++seen) {
          if (all[seen].topic != topic) continue;
          const Json j = Json::parse(all[seen].payload, nullptr, false);
          if (!j.is_discarded() && pred(j)) {
            if (found != nullptr) *found = j;
            return true;
          }
        }
        return false;
      },
      timeout);
}

std::string Client::Latest(const std::string& topic) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Newest first; an empty string means no message, or one with an empty payload.
  for (auto it = messages_.rbegin(); it != messages_.rend(); ++it)
    if (it->topic == topic) return it->payload;
  return {};
}

std::vector<Message> Client::Messages() {
  std::lock_guard<std::mutex> lock(mutex_);
  return messages_;
}

void Client::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  messages_.clear();
}

bool Shell(const std::string& command) {
  // True only when the shell command exits with status 0.
  return std::system(command.c_str()) == 0;
}

long ResidentKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

}  // namespace tkmqtt::test
