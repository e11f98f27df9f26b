/*
 * Turns the tool's command line into Options. getopt_long walks the arguments, and each numeric
 * value is range-checked as it is read; the first bad value ends parsing with a message. After the
 * loop, the one remaining argument becomes the parameter file, made absolute. The broker URL, the
 * last --mqtt given, is split into TLS flag, credentials, host and port, and --user, --password
 * and TKMQTT_PASSWORD are merged with it. Rules that span several options are checked last, and
 * the driver name and topic prefix get their defaults.
 */
#include "tkmqtt/options.h"

#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tkmqtt {

namespace {

// The whole text must be a base-10 number inside [low, high]. "12a" fails, and "0x10" fails
// because strtol stops at the 'x'. An empty or null text fails too.
bool ToInt(const char* text, long low, long high, long& out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  out = std::strtol(text, &end, 10);
  return *end == '\0' && out >= low && out <= high;
}

// Accepts any non-negative decimal that strtod reads fully, fractions and exponents included.
// "0.5" passes and "-1" fails.
bool ToSeconds(const char* text, double& out) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  out = std::strtod(text, &end);
  return *end == '\0' && out >= 0;
}

}  // namespace

bool ParseBrokerUrl(const std::string& text, BrokerUrl& out, std::string& error) {
  BrokerUrl url;
  std::string rest;
  if (text.rfind("mqtt://", 0) == 0) {
    rest = text.substr(7);
  } else if (text.rfind("mqtts://", 0) == 0) {
    rest = text.substr(8);
    url.tls = true;
    // The default port for mqtts before an explicit ":PORT" replaces it.
    url.port = 8883;
  } else {
    error = "the broker URL must start with mqtt:// or mqtts://: " + text;
    return false;
  }
  // One trailing slash is dropped; any other slash is a path and is refused.
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  if (rest.find('/') != std::string::npos) {
    error = "the broker URL takes no path: " + text;
    return false;
  }
  // The last '@' ends the credentials, and the first ':' inside them splits user from password.
  // "a:b:c@h" gives user "a" and password "b:c". Without a ':' the password is left empty.
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) {
    const std::string credentials = rest.substr(0, at);
    rest.erase(0, at + 1);
    const size_t colon = credentials.find(':');
    url.user = credentials.substr(0, colon);
    if (colon != std::string::npos) url.password = credentials.substr(colon + 1);
  }
  std::string host = rest;
  // A bracketed IPv6 host; after the ']' only nothing or ":PORT" may follow.
  if (!rest.empty() && rest[0] == '[') {  // [::1]:1883
    const size_t close = rest.find(']');
    if (close == std::string::npos) {
      error = "unclosed [ in the broker URL: " + text;
      return false;
    }
    host = rest.substr(1, close - 1);
    rest.erase(0, close + 1);
    if (!rest.empty() && rest[0] != ':') {
      error = "bad broker address: " + text;
      return false;
    }
  } else {
    // The last ':' splits off the port: "host:1883" gives "host" and ":1883". Without a ':' the
    // whole text is the host and no port is set.
    const size_t colon = rest.rfind(':');
    host = rest.substr(0, colon);
    rest = colon == std::string::npos ? std::string() : rest.substr(colon);
  }
  if (!rest.empty()) {  // ":PORT"
    long port = 0;
    // The ':' is skipped. A bare ":" leaves an empty text, which ToInt refuses.
    if (!ToInt(rest.c_str() + 1, 1, 65535, port)) {
      error = "bad port in the broker URL: " + text;
      return false;
    }
    url.port = static_cast<int>(port);
  }
  if (host.empty()) {
    error = "no host in the broker URL: " + text;
    return false;
  }
  url.host = host;
  out = url;
  return true;
}

// Items are comma-separated, each N or A-B with 1 <= A <= B <= 100. "1,3-5" gives {1,3,4,5}, and
// overlaps merge in the set. An empty text, an empty item ("1,"), "-5" or "5-3" fail, and out is
// only written on success.
bool ParseSlotList(const std::string& text, std::set<uint32_t>& out) {
  std::set<uint32_t> slots;
  size_t start = 0;
  // The <= lets the last item, which has no comma after it, be read; start then passes size and
  // the loop ends.
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    const size_t dash = item.find('-');
    long a = 0, b = 0;
    if (dash == std::string::npos) {
      if (!ToInt(item.c_str(), 1, 100, a)) return false;
      b = a;
    } else if (!ToInt(item.substr(0, dash).c_str(), 1, 100, a) ||
               !ToInt(item.substr(dash + 1).c_str(), 1, 100, b) || b < a) {
      return false;
    }
    for (long s = a; s <= b; ++s) slots.insert(static_cast<uint32_t>(s));
    start = end + 1;
  }
  out = slots;
  return true;
}

// "/a/b/line.par" gives "line". A path without '/' is taken whole, since npos+1 is 0. ".hidden"
// keeps its leading dot. "a.b.c" gives "a.b", and a path ending in '/' gives "".
std::string FileStem(const std::string& path) {
  std::string base = path.substr(path.find_last_of('/') + 1);
  const size_t dot = base.rfind('.');
  if (dot != std::string::npos && dot > 0) base.resize(dot);
  return base;
}

// Makes text one topic level: '/', the wildcards '+' and '#', and control bytes become '_'. "A/B#"
// gives "A_B_" and "" gives "_". UTF-8 bytes of 0x80 and above are kept.
std::string TopicLevel(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (c == '/' || c == '+' || c == '#' || static_cast<unsigned char>(c) < 0x20) c = '_';
  return out.empty() ? "_" : out;
}

const char* UsageText() {
  return "usage: tkmqtt [options] PARAMETER_FILE\n"
         "\n"
         "Runs the line of PARAMETER_FILE through libtkdrv.so and publishes its\n"
         "stations' channels on an MQTT broker; writes and commands come back the same way.\n"
         "\n"
         "  --mqtt URL            the broker: mqtt://[USER[:PASSWORD]@]HOST[:PORT] or\n"
         "                        mqtts://... (default mqtt://localhost:1883)\n"
         "  --ca-file FILE        mqtts: CA certificate(s) that sign the broker's certificate\n"
         "  --ca-path DIR         mqtts: a directory of CA certificates\n"
         "  --cert FILE, --key FILE  mqtts: client certificate and its key\n"
         "  --user NAME           broker user name\n"
         "  --password TEXT       broker password (or the environment's TKMQTT_PASSWORD)\n"
         "  --client-id ID        MQTT client id (default tkmqtt-<host>-<driver name>)\n"
         "  --keepalive SECONDS   MQTT keep-alive (default 30)\n"
         "  --qos 0|1             QoS of the published states and results (default 1)\n"
         "  --prefix TOPIC        topic prefix (default tkdrv/<driver name>)\n"
         "  --name NAME           the driver's name in the host (default: the parameter\n"
         "                        file's name without its extension)\n"
         "  --simulate            play the file's stations on a pseudo-terminal and map\n"
         "                        the file's COM port to it\n"
         "  --sim-baud N          byte timing of the simulated line (default: the file's BAUD)\n"
         "  --sim-log FILE        log every frame of the simulated line to FILE\n"
         "  --library PATH        the driver library (default: the one built beside the\n"
         "                        tool, else libtkdrv.so)\n"
         "  --com-device PATH     open PATH for the file's COM port\n"
         "  --com-port N          the COM number that --com-device and --simulate stand\n"
         "                        for (default: any of COM1..COM256)\n"
         "  --host-dir DIR        the host directory (history files, C:\\ paths)\n"
         "  --access-level N      access level passed to Init (default 0)\n"
         "  --scan-ms N           read the channels every N ms (default 250)\n"
         "  --health-seconds N    health topics at least every N s (default 10)\n"
         "  --line-lost SECONDS   no valid answer for this long: line lost (default 30)\n"
         "  --stations LIST       publish only these station slots, e.g. 1,3-5\n"
         "  --poll SECONDS        ask every station for its inputs every SECONDS (for\n"
         "                        lines whose polling ring is off)\n"
         "  --run-for SECONDS     stop after SECONDS\n"
         "  -h, --help\n"
         "\n"
         "Topics under the prefix: availability, channel/<n>, station/<slot>/health,\n"
         "station/<slot>/description, line, status/<label>, events, set/<n> (in),\n"
         "cmd/read, cmd/history, cmd/reset (in), result.\n"
         "\n"
         "Exit status: 0 ok, 2 usage, 3 library, 4 Init failed, 5 simulator.\n";
}

bool ParseCommandLine(int argc, char** argv, Options& out, std::string& error) {
  // Long option codes start at 1000, so they never collide with 'h' or the '?' getopt_long returns
  // for errors.
  enum {
    kMqtt = 1000,
    kCaFile,
    kCaPath,
    kCert,
    kKey,
    kUser,
    kPassword,
    kClientId,
    kKeepalive,
    kQos,
    kPrefix,
    kName,
    kSimulate,
    kSimBaud,
    kSimLog,
    kLibrary,
    kComDevice,
    kHostDir,
    kAccess,
    kScanMs,
    kHealth,
    kLineLost,
    kRunFor,
    kComPort,
    kPoll,
    kStations
  };
  static const option kOptions[] = {{"mqtt", required_argument, nullptr, kMqtt},
                                    {"ca-file", required_argument, nullptr, kCaFile},
                                    {"ca-path", required_argument, nullptr, kCaPath},
                                    {"cert", required_argument, nullptr, kCert},
                                    {"key", required_argument, nullptr, kKey},
                                    {"user", required_argument, nullptr, kUser},
                                    {"password", required_argument, nullptr, kPassword},
                                    {"client-id", required_argument, nullptr, kClientId},
                                    {"keepalive", required_argument, nullptr, kKeepalive},
                                    {"qos", required_argument, nullptr, kQos},
                                    {"prefix", required_argument, nullptr, kPrefix},
                                    {"name", required_argument, nullptr, kName},
                                    {"simulate", no_argument, nullptr, kSimulate},
                                    {"sim-baud", required_argument, nullptr, kSimBaud},
                                    {"sim-log", required_argument, nullptr, kSimLog},
                                    {"library", required_argument, nullptr, kLibrary},
                                    {"com-device", required_argument, nullptr, kComDevice},
                                    {"host-dir", required_argument, nullptr, kHostDir},
                                    {"com-port", required_argument, nullptr, kComPort},
                                    {"access-level", required_argument, nullptr, kAccess},
                                    {"scan-ms", required_argument, nullptr, kScanMs},
                                    {"health-seconds", required_argument, nullptr, kHealth},
                                    {"line-lost", required_argument, nullptr, kLineLost},
                                    {"run-for", required_argument, nullptr, kRunFor},
                                    {"poll", required_argument, nullptr, kPoll},
                                    {"stations", required_argument, nullptr, kStations},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  Options o;
  std::string url = "mqtt://localhost:1883";
  std::string user, password;
  bool haveUser = false, havePassword = false, passwordOption = false;
  // The environment's password is read first, so --password overrides it.
  if (const char* env = std::getenv("TKMQTT_PASSWORD")) {
    password = env;
    havePassword = true;
  }
  optind = 0;  // a fresh scan (also when called more than once, as the tests do)
  // getopt prints nothing itself; unknown options and missing values come back as '?' and are
  // reported by the default case.
  opterr = 0;
  int c;
  long n = 0;
  // Lets each case fail with "return bad(...)", quoting the offending value.
  auto bad = [&](const char* what) {
    error = std::string("bad value of --") + what + ": " + (optarg ? optarg : "");
    return false;
  };
  while ((c = getopt_long(argc, argv, "h", kOptions, nullptr)) != -1) {
    switch (c) {
      case kMqtt:
        url = optarg;
        break;
      case kCaFile:
        o.caFile = optarg;
        break;
      case kCaPath:
        o.caPath = optarg;
        break;
      case kCert:
        o.certFile = optarg;
        break;
      case kKey:
        o.keyFile = optarg;
        break;
      case kUser:
        user = optarg;
        haveUser = true;
        break;
      case kPassword:
        password = optarg;
        havePassword = passwordOption = true;
        break;
      case kClientId:
        o.clientId = optarg;
        // 65535 bytes is the most an MQTT string field can hold.
        if (o.clientId.empty() || o.clientId.size() > 65535) return bad("client-id");
        break;
      case kKeepalive:
        if (!ToInt(optarg, 5, 65535, n)) return bad("keepalive");
        o.keepalive = static_cast<int>(n);
        break;
      case kQos:
        if (!ToInt(optarg, 0, 1, n)) return bad("qos");
        o.qos = static_cast<int>(n);
        break;
      case kPrefix:
        o.prefix = optarg;
        while (!o.prefix.empty() && o.prefix.back() == '/') o.prefix.pop_back();
        if (o.prefix.empty() || o.prefix.find_first_of("+#") != std::string::npos)
          return bad("prefix");
        break;
      case kName:
        o.name = optarg;
        break;
      case kSimulate:
        o.simulate = true;
        break;
      case kSimBaud:
        if (!ToInt(optarg, 0, 1000000, n)) return bad("sim-baud");
        o.simBaud = static_cast<int>(n);
        break;
      case kSimLog:
        o.simLog = optarg;
        break;
      case kLibrary:
        o.library = optarg;
        break;
      case kComDevice:
        o.comDevice = optarg;
        break;
      case kComPort:
        if (!ToInt(optarg, 0, 65535, n)) return bad("com-port");
        o.comPort = static_cast<int>(n);
        break;
      case kHostDir:
        o.hostDirectory = optarg;
        break;
      case kAccess:
        if (!ToInt(optarg, 0, 0x7FFFFFFF, n)) return bad("access-level");
        o.accessLevel = static_cast<uint32_t>(n);
        break;
      case kScanMs:
        if (!ToInt(optarg, 20, 60000, n)) return bad("scan-ms");
        o.scanMs = static_cast<int>(n);
        break;
      case kHealth:
        if (!ToInt(optarg, 1, 86400, n)) return bad("health-seconds");
        o.healthSeconds = static_cast<int>(n);
        break;
      case kLineLost:
        // Fractions are allowed, but never less than 1 s.
        if (!ToSeconds(optarg, o.lineLostSeconds) || o.lineLostSeconds < 1) return bad("line-lost");
        break;
      case kStations:
        if (!ParseSlotList(optarg, o.stations)) return bad("stations");
        break;
      case kPoll:
        // 0 is accepted; main polls only for values above zero.
        if (!ToSeconds(optarg, o.poll)) return bad("poll");
        break;
      case kRunFor:
        if (!ToSeconds(optarg, o.runFor)) return bad("run-for");
        break;
      case 'h':
        // --help returns at once with what was parsed so far. Later arguments, and whether a
        // parameter file is given, are not checked.
        o.help = true;
        out = o;
        return true;
      default:
        error = std::string("unknown option or missing value: ") +
                (optind > 0 && optind <= argc ? argv[optind - 1] : "?");
        return false;
    }
  }
  // Exactly one non-option argument must be left. GNU getopt_long by default moves non-options to
  // the end, so the file may stand anywhere.
  if (optind + 1 != argc) {
    error = optind >= argc ? "no parameter file given" : "more than one parameter file given";
    return false;
  }
  // The driver resolves a relative path against the host directory; on the
  // command line it means the working directory, as it does for tkhost.
  std::error_code ec;
  o.paramFile = std::filesystem::absolute(argv[optind], ec).string();
  // If the path cannot be made absolute, it is kept as given.
  if (ec) o.paramFile = argv[optind];
  if (!o.hostDirectory.empty()) {
    const std::string absolute = std::filesystem::absolute(o.hostDirectory, ec).string();
    if (!ec) o.hostDirectory = absolute;
  }
  // The URL is parsed only after the loop, so the last --mqtt wins.
  if (!ParseBrokerUrl(url, o.broker, error)) return false;
  // --user replaces a user given in the URL.
  if (haveUser) o.broker.user = user;
  if (havePassword) {
    // --password needs a user from the URL or --user. The environment's password without any user
    // is simply ignored.
    if (o.broker.user.empty() && passwordOption) {
      error = "a password needs a user name (--user)";
      return false;
    }
    // The environment's password only goes with a user name.
    if (!o.broker.user.empty()) o.broker.password = password;
  }
  // TLS is not started without a CA to verify the broker.
  if (o.broker.tls && o.caFile.empty() && o.caPath.empty()) {
    error = "mqtts:// needs --ca-file or --ca-path";
    return false;
  }
  if (o.certFile.empty() != o.keyFile.empty()) {
    error = "--cert and --key go together";
    return false;
  }
  // With no --name, the parameter file's stem is used, and "TKMQTT" if that is empty.
  if (o.name.empty()) o.name = FileStem(o.paramFile);
  if (o.name.empty()) o.name = "TKMQTT";
  // TopicLevel keeps the name one level deep: name "a/b" gives prefix "tkdrv/a_b".
  if (o.prefix.empty()) o.prefix = "tkdrv/" + TopicLevel(o.name);
  out = o;
  return true;
}

}  // namespace tkmqtt
