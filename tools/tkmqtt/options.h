// The command line of tkmqtt and the broker address it names, parsed apart
// from main() so that both can be tested.
#pragma once

#include <cstdint>
#include <set>
#include <string>

namespace tkmqtt {

// mqtt://[USER[:PASSWORD]@]HOST[:PORT] or mqtts://... (TLS, default port 8883).
struct BrokerUrl {
  bool tls = false;
  std::string host = "localhost";
  int port = 1883;
  std::string user;
  std::string password;
};

// False with the reason in `error` for another scheme, an empty host or a bad port.
bool ParseBrokerUrl(const std::string& text, BrokerUrl& out, std::string& error);

struct Options {
  std::string paramFile;
  BrokerUrl broker;
  std::string caFile;    // mqtts: the CA certificate(s) the broker's certificate is checked against
  std::string caPath;    // mqtts: a directory of CA certificates
  std::string certFile;  // mqtts: client certificate and key, when the broker asks for one
  std::string keyFile;
  std::string clientId;  // default tkmqtt-<host name>-<driver name>
  int keepalive = 30;    // seconds
  int qos = 1;           // of the published states and results
  std::string prefix;    // default tkdrv/<driver name>
  std::string name;      // the driver's name in the host; default the parameter file's stem
  std::string library;   // the driver library; default the one built beside the tool
  std::string comDevice;
  int comPort = 0;  // the COM number --com-device and --simulate stand for; 0: COM1..COM256
  std::string hostDirectory;
  uint32_t accessLevel = 0;
  bool simulate = false;
  int simBaud = -1;             // -1: the file's BAUD
  std::string simLog;           // frame log of the simulated line
  int scanMs = 250;             // how often the channels are read and compared
  int healthSeconds = 10;       // health and line topics at least this often
  double lineLostSeconds = 30;  // no valid answer on the whole line for this long: line lost
  std::set<uint32_t> stations;  // --stations: the slots to publish (empty: all)
  double poll = 0;              // ask the stations for their inputs every this many seconds
  double runFor = -1;           // stop after this many seconds (tests, demos)
  bool help = false;
};

// Parses argv (argv[0] is the program name). False with a message in `error`.
// The password may also come from the environment (TKMQTT_PASSWORD), so that it
// does not show in the process list.
bool ParseCommandLine(int argc, char** argv, Options& out, std::string& error);

const char* UsageText();

// "1,3-5" -> {1, 3, 4, 5} (slots 1..100); false for anything else.
bool ParseSlotList(const std::string& text, std::set<uint32_t>& out);

// "stations" for "/etc/tk/stations.par": the default driver name.
std::string FileStem(const std::string& path);

// A topic level made safe: '/', '+', '#' and control characters become '_'.
std::string TopicLevel(const std::string& text);

}  // namespace tkmqtt
