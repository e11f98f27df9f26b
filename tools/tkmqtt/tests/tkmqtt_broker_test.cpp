// tkmqtt end to end: a real mosquitto on a free loopback port, the bridge as a
// child process, the station simulator in this process on a pseudo-terminal
// (the bridge opens its slave), and a recording MQTT client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "broker_fixture.h"
#include "simulator/simulator.h"
#include "simulator/station_params.h"

namespace {

using namespace tkmqtt::test;
namespace fs = std::filesystem;

const std::string kPrefix = "tkdrv/test";
const std::string kLineFile = std::string(TKMQTT_TEST_DIR) + "/bridge_line.par";

std::string Hex(const std::string& bytes) {
  std::string out;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, out.empty() ? "%02X" : " %02X", c);
    out += b;
  }
  return out;
}

// LEN, payload, XOR of a request whose payload is given in hex.
std::string Frame(const std::string& payloadHex) {
  std::string p;
  std::istringstream in(payloadHex);
  std::string byte;
  while (in >> byte) p.push_back(static_cast<char>(std::stoi(byte, nullptr, 16)));
  std::string f(1, static_cast<char>(p.size()));
  f += p;
  uint8_t x = 0;
  for (char c : f) x ^= static_cast<uint8_t>(c);
  f.push_back(static_cast<char>(x));
  return Hex(f);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class BridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tkmqtt_test_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    port_ = FreeLoopbackPort();
    ASSERT_GT(port_, 0);
    ASSERT_TRUE(broker_.Start(MOSQUITTO_EXECUTABLE, port_, dir_))
        << ReadFile(dir_ + "/mosquitto.log");
  }

  void TearDown() override {
    if (bridge_.Pid() > 0) bridge_.Stop();
    if (sim_) sim_->Stop();
    broker_.Stop();
    if (HasFailure()) {
      std::printf("---- bridge log\n%s---- broker log\n%s", ReadFile(dir_ + "/bridge.log").c_str(),
                  ReadFile(dir_ + "/mosquitto.log").c_str());
    }
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // The simulator plays the test line's stations, still unless told otherwise.
  void StartSimulator(bool animate = false) {
    sim_ = std::make_unique<tksim::Simulator>();
    device_ = sim_->OpenPty();
    ASSERT_FALSE(device_.empty()) << sim_->LastError();
    tksim::ParamFileInfo info;
    std::string error;
    ASSERT_TRUE(tksim::LoadParameterFile(kLineFile, info, error)) << error;
    for (tksim::StationConfig c : info.stations) {
      c.animate = animate;
      sim_->AddStation(c);
    }
    ASSERT_TRUE(sim_->Start()) << sim_->LastError();
  }

  void StartBridge(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv = {TKMQTT_EXECUTABLE,
                                     "--mqtt",
                                     "mqtt://127.0.0.1:" + std::to_string(port_),
                                     "--prefix",
                                     kPrefix,
                                     "--host-dir",
                                     dir_,
                                     "--scan-ms",
                                     "100",
                                     "--keepalive",
                                     "5"};
    if (!device_.empty()) {
      argv.push_back("--com-device");
      argv.push_back(device_);
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(kLineFile);
    ASSERT_TRUE(bridge_.Start(argv, dir_ + "/bridge.log"));
  }

  void ConnectClient(const std::string& filter = kPrefix + "/#") {
    ASSERT_TRUE(client_.Connect(port_, "test-client-" + std::to_string(getpid())));
    ASSERT_TRUE(client_.Subscribe(filter));
  }

  // Waits for the bridge to be online and channel `ch` to be read with quality good.
  void WaitGood(int ch, Json* value = nullptr) {
    ASSERT_TRUE(client_.WaitFor(
        [](const std::vector<Message>& all) {
          for (const Message& m : all)
            if (m.topic == kPrefix + "/availability" && m.payload == "online") return true;
          return false;
        },
        20s))
        << "the bridge never came online";
    ASSERT_TRUE(client_.WaitForJson(
        kPrefix + "/channel/" + std::to_string(ch),
        [](const Json& j) { return j.value("quality", "") == "good"; }, 20s, value))
        << "channel " << ch << " never good";
  }

  // Waits until the simulator has received `more` frames beyond `from`.
  bool WaitForFrames(size_t from, size_t more, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
      if (sim_->Received().size() >= from + more) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  Json Result(const std::string& id) {
    Json found;
    EXPECT_TRUE(client_.WaitForJson(
        kPrefix + "/result", [&](const Json& j) { return j["id"] == Json(id); }, 10s, &found))
        << "no result for " << id;
    return found;
  }

  std::string dir_;
  int port_ = 0;
  Broker broker_;
  Child bridge_;
  Client client_;
  std::unique_ptr<tksim::Simulator> sim_;
  std::string device_;
};

// Descriptions, values and health come out retained, texts in UTF-8.
TEST_F(BridgeTest, PublishesDescriptionsValuesAndHealth) {
  StartSimulator();
  StartBridge({"--health-seconds", "1"});
  ConnectClient();
  Json bi1;
  WaitGood(1, &bi1);
  EXPECT_EQ(bi1["channel"], 1);
  EXPECT_EQ(bi1["station"], 1);
  EXPECT_EQ(bi1["address"], 1);
  EXPECT_EQ(bi1["name"], "ČS Horní");
  EXPECT_EQ(bi1["kind"], "BI");
  EXPECT_EQ(bi1["index"], 1);
  EXPECT_EQ(bi1["type"], "bool");
  EXPECT_TRUE(bi1["value"].is_boolean());
  EXPECT_EQ(bi1["time"].get<std::string>().size(), 24u);
  Json ai2;
  WaitGood(194, &ai2);
  EXPECT_EQ(ai2["kind"], "AI");
  EXPECT_EQ(ai2["index"], 2);
  EXPECT_EQ(ai2["type"], "double");
  EXPECT_TRUE(ai2["value"].is_number());

  Json desc;
  ASSERT_TRUE(client_.WaitForJson(
      kPrefix + "/station/2/description", [](const Json&) { return true; }, 10s, &desc));
  EXPECT_EQ(desc["name"], "VODOJEM Kopec");  // the file reader upper-cases the first word
  EXPECT_EQ(desc["address"], 2);
  bool bo4 = false, noAnswer = false;
  for (const Json& c : desc["channels"]) {
    if (c["channel"] == 600)
      bo4 = c["kind"] == "BO" && c["index"] == 4 && c["access"] == "rw" && c["writeType"] == "bool";
    if (c["channel"] == 950) noAnswer = c["kind"] == "ErrorNoAnswer";
  }
  EXPECT_TRUE(bo4) << desc.dump();
  EXPECT_TRUE(noAnswer) << desc.dump();

  Json health;
  ASSERT_TRUE(client_.WaitForJson(
      kPrefix + "/station/1/health", [](const Json& j) { return j["quality"] == "good"; }, 10s,
      &health));
  EXPECT_EQ(health["name"], "ČS Horní");
  EXPECT_EQ(health["noAnswer"], 0);
  EXPECT_FALSE(health["asleep"].get<bool>());
  ASSERT_TRUE(client_.WaitForJson(
      kPrefix + "/line", [](const Json& j) { return j["framesValid"] > 0; }, 10s));
  ASSERT_TRUE(client_.WaitFor(
      [](const std::vector<Message>& all) {
        for (const Message& m : all)
          if (m.topic == kPrefix + "/status/name" &&
              m.payload.find("Zelmor, stará kom.") != std::string::npos)
            return true;
        return false;
      },
      10s));
  // Event lines: the stations' answers, with their names in UTF-8.
  ASSERT_TRUE(client_.WaitForJson(
      kPrefix + "/events",
      [](const Json& j) {
        return j["text"].get<std::string>().find("ČS Horní") != std::string::npos;
      },
      10s));
}

// The quality says why a value is not current: a station that does not
// answer and that the driver then puts to sleep, a line where nothing answers;
// good again once the stations answer.
TEST_F(BridgeTest, QualityFollowsTheStations) {
  StartSimulator();
  StartBridge({"--line-lost", "3"});
  ConnectClient();
  WaitGood(1);
  WaitGood(501);
  tksim::Fault silent;
  silent.kind = tksim::FaultKind::kNoAnswer;
  silent.station = 2;
  silent.count = 1000000;
  sim_->InjectFault(silent);
  Json health;
  EXPECT_TRUE(client_.WaitForJson(
      kPrefix + "/channel/501", [](const Json& j) { return j["quality"] == "no_answer"; }, 30s));
  EXPECT_TRUE(client_.WaitForJson(
      kPrefix + "/station/2/health",
      [](const Json& j) { return j["quality"] == "no_answer" && j["noAnswer"] > 0; }, 30s, &health))
      << client_.Latest(kPrefix + "/station/2/health");
  EXPECT_EQ(health["lastError"]["text"], "no answer");
  EXPECT_FALSE(health["answering"].get<bool>());
  EXPECT_NE(client_.Latest(kPrefix + "/station/1/health").find("\"quality\":\"good\""),
            std::string::npos);
  // After its time-outs the driver lets the station sleep a while.
  EXPECT_TRUE(client_.WaitForJson(
      kPrefix + "/channel/501", [](const Json& j) { return j["quality"] == "asleep"; }, 60s));
  // Nothing answers any more: the whole line is lost.
  silent.station = -1;
  sim_->InjectFault(silent);
  EXPECT_TRUE(client_.WaitForJson(
      kPrefix + "/channel/1", [](const Json& j) { return j["quality"] == "line_lost"; }, 30s));
  EXPECT_TRUE(client_.WaitForJson(
      kPrefix + "/line", [](const Json& j) { return j["quality"] == "line_lost"; }, 30s));
  sim_->ClearFaults();
  EXPECT_TRUE(client_.WaitForJson(
      kPrefix + "/channel/1", [](const Json& j) { return j["quality"] == "good"; }, 30s));
  EXPECT_TRUE(client_.WaitForJson(
      kPrefix + "/station/1/health", [](const Json& j) { return j["answering"] == true; }, 30s));
}

// A value changed at the station reaches its topic on the next pass of the ring.
TEST_F(BridgeTest, ValueChangedAtTheStationReachesItsTopic) {
  StartSimulator();
  StartBridge();
  ConnectClient();
  Json before;
  WaitGood(3, &before);
  ASSERT_EQ(before["value"], false);
  sim_->Modify(1, [](tksim::StationState& s) { s.binaryInputs[2] = 1; });
  sim_->Modify(2, [](tksim::StationState& s) { s.binaryInputs[7] = 1; });
  EXPECT_TRUE(client_.WaitForJson(
      kPrefix + "/channel/3",
      [](const Json& j) { return j["value"] == true && j["quality"] == "good"; }, 20s));
  EXPECT_TRUE(client_.WaitForJson(
      kPrefix + "/channel/508", [](const Json& j) { return j["value"] == true; }, 20s));
}

// A write on a set topic reaches the station as its frame, and is answered.
TEST_F(BridgeTest, SetTopicWritesTheStation) {
  StartSimulator();
  StartBridge();
  ConnectClient();
  WaitGood(99);
  sim_->ClearFrames();
  ASSERT_TRUE(
      client_.Publish(kPrefix + "/set/99", R"({"value": true, "type": "bool", "id": "w1"})"));
  const Json r = Result("w1");
  EXPECT_EQ(r["result"], "accepted") << r.dump();
  EXPECT_EQ(r["channel"], 99);
  EXPECT_EQ(r["topic"], kPrefix + "/set/99");
  ASSERT_TRUE(sim_->WaitForStation(
      1, [](const tksim::StationState& s) { return s.binaryOutputs[2] == 1; }, 10s));
  bool framed = false;
  for (const tksim::FrameRecord& f : sim_->Received())
    framed |= Hex(f.bytes) == Frame("01 4C 62 01 04");  // "b", group 0, BO 3 on
  EXPECT_TRUE(framed);
  // A plain number works too, and the BO channel follows.
  ASSERT_TRUE(client_.Publish(kPrefix + "/set/100", "1"));
  ASSERT_TRUE(sim_->WaitForStation(
      1, [](const tksim::StationState& s) { return s.binaryOutputs[3] == 1; }, 10s));
  EXPECT_TRUE(client_.WaitForJson(
      kPrefix + "/channel/99", [](const Json& j) { return j["value"] == true; }, 10s));
}

// Malformed requests are refused with the reason and write nothing.
TEST_F(BridgeTest, MalformedSetsAreRefusedAndWriteNothing) {
  StartSimulator();
  StartBridge();
  ConnectClient();
  WaitGood(99);
  struct Case {
    std::string topic, payload, id, reason;
  } cases[] = {
      {"set/99", R"({"value": 1.5, "type": "double", "id": "m1"})", "m1",
       "written as bool, not double"},
      {"set/99", R"({"value": 7, "id": "m2"})", "m2", "takes bool"},
      {"set/4000", R"({"value": 1, "id": "m3"})", "m3", "unknown channel"},
      {"set/1", R"({"value": 1, "id": "m4"})", "m4", "not writable"},  // BI 1: an input
      {"set/99", R"({"value": "on", "id": "m5"})", "m5", "must be a number"},
      {"set/405", R"({"value": 3, "id": "m6"})", "m6", "not writable"},  // MI 1: an input
  };
  for (const Case& c : cases) ASSERT_TRUE(client_.Publish(kPrefix + "/" + c.topic, c.payload));
  for (const Case& c : cases) {
    const Json r = Result(c.id);
    EXPECT_EQ(r["result"], "refused") << c.id;
    EXPECT_NE(r.value("reason", "").find(c.reason), std::string::npos) << c.id << ": " << r.dump();
  }
  // Without an id (invalid JSON, a topic that is no channel) the refusal names the topic.
  for (const std::string& topic : {std::string("set/99"), std::string("set/x1")}) {
    client_.Clear();
    ASSERT_TRUE(client_.Publish(kPrefix + "/" + topic, topic == "set/99" ? "{\"value\": " : "1"));
    Json r;
    ASSERT_TRUE(client_.WaitForJson(
        kPrefix + "/result", [&](const Json& j) { return j["topic"] == kPrefix + "/" + topic; },
        10s, &r));
    EXPECT_EQ(r["result"], "refused");
    EXPECT_TRUE(r["id"].is_null());
  }
  // Then one good write: once it is at the station, any write queued before it
  // would be there too; none is.
  ASSERT_TRUE(client_.Publish(kPrefix + "/set/600", R"({"value": 1, "id": "ok"})"));
  EXPECT_EQ(Result("ok")["result"], "accepted");
  ASSERT_TRUE(sim_->WaitForStation(
      2, [](const tksim::StationState& s) { return s.binaryOutputWrites == 1; }, 10s));
  const tksim::StationState s1 = sim_->Station(1);
  EXPECT_EQ(s1.binaryOutputWrites, 0);
  EXPECT_EQ(s1.koWrites, 0);
  EXPECT_TRUE(s1.memoryWrites.empty());
  int writes = 0;
  for (const tksim::FrameRecord& f : sim_->Received()) {
    const char letter = f.Letter();
    if (letter == 'b' || letter == 'k' || letter == 'n' || letter == 'Q') ++writes;
  }
  EXPECT_EQ(writes, 1);
}

// Commands: read a station now, line reset; an unknown command is refused.
TEST_F(BridgeTest, Commands) {
  StartSimulator();
  StartBridge();
  ConnectClient();
  WaitGood(1);
  ASSERT_TRUE(client_.Publish(kPrefix + "/cmd/read", R"({"station": 2, "id": "r1"})"));
  Json r = Result("r1");
  EXPECT_EQ(r["result"], "accepted") << r.dump();
  EXPECT_FALSE(r["channels"].empty());
  ASSERT_TRUE(client_.Publish(kPrefix + "/cmd/read", R"({"station": 7, "id": "r2"})"));
  EXPECT_EQ(Result("r2")["result"], "refused");
  // A history read: accepted, then done with the rows in the host buffer.
  ASSERT_TRUE(client_.Publish(kPrefix + "/cmd/history", R"({"station": 1, "id": "h1"})"));
  r = Result("h1");
  EXPECT_EQ(r["result"], "accepted") << r.dump();
  Json done;
  EXPECT_TRUE(client_.WaitForJson(
      kPrefix + "/result", [](const Json& j) { return j["id"] == "h1" && j["result"] == "done"; },
      120s, &done));
  EXPECT_GT(done.value("rows", 0), 0) << done.dump();
  ASSERT_TRUE(client_.Publish(kPrefix + "/cmd/history", R"({"id": "h3"})"));
  EXPECT_EQ(Result("h3")["result"], "refused");  // which station?
  ASSERT_TRUE(client_.Publish(kPrefix + "/cmd/reset", R"({"id": "x1"})"));
  EXPECT_EQ(Result("x1")["result"], "accepted");
  ASSERT_TRUE(client_.Publish(kPrefix + "/cmd/reboot", R"({"id": "x2"})"));
  EXPECT_EQ(Result("x2")["result"], "refused");
  // The line goes on after the reset.
  client_.Clear();
  sim_->Modify(1, [](tksim::StationState& s) { s.binaryInputs[0] ^= 1; });
  EXPECT_TRUE(client_.WaitForJson(
      kPrefix + "/channel/1", [](const Json&) { return true; }, 20s));
}

// The broker stops and comes back empty: the bridge reconnects and publishes
// every state again; the line ran on meanwhile.
TEST_F(BridgeTest, BrokerRestartReconnectsAndRepublishes) {
  StartSimulator();
  StartBridge();
  ConnectClient();
  WaitGood(1);
  client_.Disconnect();
  broker_.Stop();
  const size_t framesBefore = sim_->Received().size();
  sim_->Modify(1, [](tksim::StationState& s) { s.binaryInputs[4] = 1; });
  ASSERT_TRUE(WaitForFrames(framesBefore, 10, 20s)) << "the line stopped while the broker was away";
  ASSERT_TRUE(broker_.Start(MOSQUITTO_EXECUTABLE, port_, dir_));
  ConnectClient();
  // Retained again although the new broker started with nothing: the value
  // changed while it was away, the description, availability.
  EXPECT_TRUE(client_.WaitForJson(
      kPrefix + "/channel/5", [](const Json& j) { return j["value"] == true; }, 30s));
  // A client that comes now finds them retained.
  client_.Disconnect();
  client_.Clear();
  ConnectClient();
  EXPECT_TRUE(client_.WaitForJson(
      kPrefix + "/station/1/description", [](const Json& j) { return j["station"] == 1; }, 10s));
  EXPECT_TRUE(client_.WaitFor(
      [](const std::vector<Message>& all) {
        for (const Message& m : all)
          if (m.topic == kPrefix + "/availability" && m.payload == "online" && m.retained)
            return true;
        return false;
      },
      10s));
  // Writes work again.
  ASSERT_TRUE(client_.Publish(kPrefix + "/set/98", R"({"value": true, "id": "after"})"));
  EXPECT_EQ(Result("after")["result"], "accepted");
}

// The last will: a bridge that dies leaves "offline"; one that stops says it.
TEST_F(BridgeTest, AvailabilityAndLastWill) {
  StartSimulator();
  StartBridge();
  ConnectClient(kPrefix + "/availability");
  auto says = [&](const std::string& what) {
    return client_.WaitFor(
        [&](const std::vector<Message>& all) { return !all.empty() && all.back().payload == what; },
        20s);
  };
  ASSERT_TRUE(says("online"));
  bridge_.Stop(SIGKILL);
  EXPECT_TRUE(says("offline"));  // the broker's last will
  client_.Clear();
  StartBridge();
  ASSERT_TRUE(says("online"));
  EXPECT_EQ(bridge_.Stop(SIGTERM), 0);
  EXPECT_TRUE(says("offline"));  // said by the bridge
}

// mqtts: the bridge checks the broker's certificate against --ca-file; with
// another CA it does not connect.
TEST_F(BridgeTest, TlsWithTheBrokersCa) {
  if (std::string(OPENSSL_EXECUTABLE).empty()) GTEST_SKIP() << "no openssl to make certificates";
  const std::string d = dir_;
  const std::string ossl = std::string(OPENSSL_EXECUTABLE) + " ";
  const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
  ASSERT_TRUE(Shell(ossl + "req -x509" + ec + "-keyout " + d + "/ca.key -out " + d +
                    "/ca.crt -days 2 -subj /CN=tkmqtt-test-CA 2>/dev/null"));
  ASSERT_TRUE(Shell(ossl + "req -x509" + ec + "-keyout " + d + "/other.key -out " + d +
                    "/other.crt -days 2 -subj /CN=another-CA 2>/dev/null"));
  ASSERT_TRUE(Shell(ossl + "req" + ec + "-keyout " + d + "/server.key -out " + d +
                    "/server.csr -subj /CN=127.0.0.1 2>/dev/null"));
  std::ofstream(d + "/ext") << "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1\n";
  ASSERT_TRUE(Shell(ossl + "x509 -req -in " + d + "/server.csr -CA " + d + "/ca.crt -CAkey " + d +
                    "/ca.key -CAcreateserial -out " + d + "/server.crt -days 2 -extfile " + d +
                    "/ext 2>/dev/null"));
  // A broker started as root reads its key as the user it drops to.
  fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(d + "/server.key", fs::perms::owner_read | fs::perms::owner_write |
                                         fs::perms::group_read | fs::perms::others_read);
  broker_.Stop();
  const int tlsPort = FreeLoopbackPort();
  ASSERT_TRUE(broker_.Start(MOSQUITTO_EXECUTABLE, port_, dir_,
                            "listener " + std::to_string(tlsPort) + " 127.0.0.1\ncafile " + d +
                                "/ca.crt\ncertfile " + d + "/server.crt\nkeyfile " + d +
                                "/server.key\n"))
      << ReadFile(dir_ + "/mosquitto.log");
  StartSimulator();
  ConnectClient();
  StartBridge(
      {"--mqtt", "mqtts://127.0.0.1:" + std::to_string(tlsPort), "--ca-file", d + "/ca.crt"});
  WaitGood(1);
  bridge_.Stop();
  // Another CA: refused, and the bridge says why.
  client_.Clear();
  StartBridge(
      {"--mqtt", "mqtts://127.0.0.1:" + std::to_string(tlsPort), "--ca-file", d + "/other.crt"});
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end &&
         ReadFile(dir_ + "/bridge.log").find("TLS") == std::string::npos)
    std::this_thread::sleep_for(50ms);
  EXPECT_NE(ReadFile(dir_ + "/bridge.log").find("TLS"), std::string::npos);
  EXPECT_TRUE(client_.Latest(kPrefix + "/availability").empty());
}

// A parameter file the driver refuses: the driver's text and exit status 4.
TEST_F(BridgeTest, InitFailureGivesTheDriversText) {
  Child child;
  ASSERT_TRUE(child.Start({TKMQTT_EXECUTABLE, "--mqtt", "mqtt://127.0.0.1:" + std::to_string(port_),
                           "--host-dir", dir_, dir_ + "/missing.par"},
                          dir_ + "/missing.log"));
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (child.Running() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(child.ExitStatus(), 4);
  EXPECT_NE(ReadFile(dir_ + "/missing.log").find("Init failed: "), std::string::npos)
      << ReadFile(dir_ + "/missing.log");
}

// --simulate: the bridge plays the file's stations itself.
TEST_F(BridgeTest, SimulateMode) {
  StartBridge({"--simulate", "--sim-baud", "0"});
  ConnectClient();
  Json v;
  WaitGood(193, &v);
  EXPECT_EQ(v["name"], "ČS Horní");
}

// With the broker away for 60 s the bridge's memory stays flat while the line
// runs on with changing values; afterwards it reconnects.
TEST_F(BridgeTest, MemoryStaysFlatWhileTheBrokerIsAway) {
  StartSimulator(true);
  StartBridge();
  ConnectClient();
  WaitGood(1);
  client_.Disconnect();
  broker_.Stop();
  // Let the bridge notice and settle into its reconnect loop.
  const size_t frames0 = sim_->Received().size();
  ASSERT_TRUE(WaitForFrames(frames0, 20, 20s));
  const long start = ResidentKiB(bridge_.Pid());
  ASSERT_GT(start, 0);
  long highest = start;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(2s);
    ASSERT_TRUE(bridge_.Running());
    highest = std::max(highest, ResidentKiB(bridge_.Pid()));
  }
  const size_t frames1 = sim_->Received().size();
  std::printf("RSS %ld KiB at the start, at most %ld KiB; %zu frames meanwhile\n", start, highest,
              frames1 - frames0);
  EXPECT_GT(frames1, frames0 + 100) << "the line did not keep running";
  // About 100 messages a second change here: kept in a queue they would add
  // well over a megabyte in the minute; the bridge keeps the latest of each.
  // (The sanitizers' allocators hold freed memory back: no measure there.)
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LT(highest - start, 512) << "RSS grew while the broker was away";
#endif
  ASSERT_TRUE(broker_.Start(MOSQUITTO_EXECUTABLE, port_, dir_));
  ConnectClient();
  EXPECT_TRUE(client_.WaitForJson(
      kPrefix + "/channel/1", [](const Json&) { return true; }, 60s));
}

}  // namespace
