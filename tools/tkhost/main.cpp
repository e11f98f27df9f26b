// tkhost: a command-line host for libtkdrv.so. It loads the library with
// dlopen, drives it through its exported functions only, pumps the driver's
// UI-thread calls like a host's message loop, shows the status window's texts
// and a table of channels, and carries out commands typed in, read from a
// script or from standard input. With --simulate it runs the line against the
// station simulator on a pseudo-terminal.

#include <fcntl.h>
#include <getopt.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "simulator/simulator.h"
#include "simulator/station_params.h"
#include "tkhost/check.h"
#include "tkhost/cp1250.h"
#include "tkhost/driver_api.h"
#include "tkhost/exit_status.h"
#include "tkhost/param_info.h"
#include "tkhost/screen.h"
#include "tkhost/session.h"
#include "tkhost/simulated_line.h"

#ifdef TKHOST_HAVE_LIBEDIT
#include <editline/readline.h>
#endif

#ifndef TKHOST_VERSION
// Fallbacks for when the build defines neither macro. TKHOST_DEFAULT_LIBRARY is the path
// DefaultLibrary checks before it falls back to the loader's search.
#define TKHOST_VERSION "unknown"
#endif

#ifndef TKHOST_DEFAULT_LIBRARY
#define TKHOST_DEFAULT_LIBRARY "libtkdrv.so"
#endif

namespace {

using enum tkhost::ExitStatus;

// Only the SIGINT/SIGTERM handler sets this flag. The main loop's finished() and the session's
// stop check read it, so a signal ends the run at the next check instead of killing the process
// while the driver runs.
volatile std::sig_atomic_t g_interrupted = 0;
void OnSignal(int) {
  g_interrupted = 1;
}

// The same text goes to stdout for --help and to stderr for a usage error.
void Usage(std::FILE* out) {
  std::fputs(
      "usage: tkhost [options] PARAMETER_FILE\n"
      "       tkhost [--library PATH] check PARAMETER_FILE...\n"
      "       tkhost --version\n"
      "\n"
      "Runs the line of PARAMETER_FILE through libtkdrv.so and shows the driver's\n"
      "status window and chosen channels once a second.\n"
      "\n"
      "  --simulate            play the file's stations on a pseudo-terminal and\n"
      "                        map the file's COM port to it\n"
      "  --sim-baud N          byte timing of the simulated line (default: the\n"
      "                        file's BAUD; 0: none)\n"
      "  --sim-log FILE        log every frame of the simulated line to FILE\n"
      "  --library PATH        the driver library (default: the one built beside\n"
      "                        the tool, else libtkdrv.so)\n"
      "  --com-device PATH     open PATH for the file's COM port\n"
      "  --host-dir DIR        the host directory (history files, C:\\ paths)\n"
      "  --name NAME           the driver's name in the host (default TKHOST)\n"
      "  --access-level N      access level passed to Init (default 0)\n"
      "  --watch CHANNELS      add to the table (repeatable): 1-16, station:1,\n"
      "                        2:BI, 2:AI3, 2:ErrorNoAnswer, 2:QQ1, 2:MB1\n"
      "  --watch-all           watch every station of the file\n"
      "  --poll SECONDS        ask every station for its inputs every SECONDS\n"
      "  --script FILE         run the commands of FILE first ('-': standard input)\n"
      "  -c, --command CMD     run one command (repeatable; after --script)\n"
      "  --no-stdin            never read commands from standard input\n"
      "  --refresh SECONDS     status refresh period (default 1; 0: only at the end)\n"
      "  --run-for SECONDS     stop after SECONDS\n"
      "  --until CHECK         stop as soon as CHECK holds, e.g. \"1 == 1\"; with\n"
      "                        --run-for: exit 1 if it did not hold in time\n"
      "  --expect CHECK        check at the end (repeatable); exit 1 if one fails;\n"
      "                        \"CH changed\" holds when the value ever changed\n"
      "  --plain               no full-screen display even on a terminal\n"
      "  -h, --help\n"
      "\n"
      "A CHECK is \"CHANNEL OP NUMBER\" with OP one of == != < <= > >=, or\n"
      "\"CHANNEL changed\"; CHANNEL may be sim:ADDR:BOn, sim:ADDR:BIn,\n"
      "sim:ADDR:MOn, sim:ADDR:bo-writes, sim:ADDR:ko-writes, sim:ADDR:var-writes,\n"
      "sim:ADDR:requests or sim:ADDR:qqA1.A2.A3 (a station variable's four value\n"
      "bytes as a number): the simulator's side. Type help at the prompt for the\n"
      "commands.\n"
      "\n"
      "Exit status: 0 ok, 1 a check failed, 2 usage, 3 library, 4 Init failed,\n"
      "5 simulator.\n"
      "\n"
      "check reads each file with the driver's own reader (the verdict of Init,\n"
      "without a port) and prints the driver's text with an English explanation\n"
      "and the line and column, and warnings: a UTF-8 file, counts cut to their\n"
      "maximum, overlapping station channels, station channels hidden by the\n"
      "driver's own. Exit status 0 clean, 1 warnings, 2 errors, 3 library.\n",
      out);
}

// The last lines of a run: what failed, so that a non-zero exit status never
// comes without its reason.
void PrintSummary(const tkhost::Session& session, bool ok, bool untilFailed) {
  if (ok) {
    std::printf("summary: ok (%d commands)\n", session.CommandsRun());
    return;
  }
  std::printf("summary: FAILED\n");
  for (const std::string& f : session.Failures()) std::printf("  failed: %s\n", f.c_str());
  if (untilFailed) std::printf("  failed: --until did not hold\n");
}

// Standard input read line by line without blocking the message loop.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // Waits up to `ms` for input; returns complete lines. Sets eof at the end.
  // Waits up to `ms` for input (or until wakeFd, when given, is readable).
  std::vector<std::string> Poll(int ms, int wakeFd = -1) {
    std::vector<std::string> lines;
    // The wake descriptor is passed to poll only when it is valid. A ready wake descriptor ends
    // the wait early without any line, so the caller can pump the driver at once.
    pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    // A timeout, an error, or readiness of the wake descriptor alone yields no lines. POLLHUP
    // counts as input so that a closed pipe reaches read and is recognised as the end.
    if (eof_ || ::poll(p, wakeFd >= 0 ? 2 : 1, ms) <= 0 || !(p[0].revents & (POLLIN | POLLHUP)))
      return lines;
    char buf[4096];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    // A read of 0 bytes or an error marks the end. A last line without a newline is still
    // delivered before pending_ is cleared.
    if (n <= 0) {
      eof_ = true;
      if (!pending_.empty()) lines.push_back(pending_);
      pending_.clear();
      return lines;
    }
    // Bytes wait in pending_ until a newline arrives, so a line split across reads comes out
    // whole. The newline is dropped, and a trailing CR is left for Trim.
    pending_.append(buf, static_cast<size_t>(n));
    size_t nl;
    while ((nl = pending_.find('\n')) != std::string::npos) {
      lines.push_back(pending_.substr(0, nl));
      pending_.erase(0, nl + 1);
    }
    return lines;
  }
  bool Eof() const { return eof_; }

 private:
  int fd_;
  bool eof_ = false;
  std::string pending_;
};

#ifdef TKHOST_HAVE_LIBEDIT
std::deque<std::string> g_typed;
bool g_typedEof = false;
// This is the readline callback. A null line means end of input, and non-empty lines enter
// libedit's history. Every line, empty ones too, is queued for the main loop, and the line is
// released with free once it has been copied.
void OnLine(char* line) {
  if (line == nullptr) {
    g_typedEof = true;
    return;
  }
  if (*line != '\0') add_history(line);
  g_typed.emplace_back(line);
  std::free(line);
}
#endif

// Blanks, tabs and CRs are removed at both ends; a line holding nothing else becomes empty, e.g. "
// \tquit\r" becomes "quit".
std::string Trim(const std::string& s) {
  const size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(" \t\r") - a + 1);
}

// tkhost's version, and the library's identification when it loads.
int PrintVersion(std::string library) {
  std::printf("tkhost %s\n", TKHOST_VERSION);
  // Without --library this uses the same default as a run: the library built beside the tool when
  // it exists, else libtkdrv.so from the search path.
  if (library.empty()) library = tkhost::DefaultLibrary(TKHOST_DEFAULT_LIBRARY);
  tkhost::DriverApi api;
  std::string error;
  if (!api.Load(library, error)) {
    std::printf("driver library: %s\n", error.c_str());
    return kExitLibrary;
  }
  // The driver's information text is read into a zeroed 256-byte buffer, whose last byte is forced
  // to zero before the Windows-1250 text is converted.
  char info[256] = {};
  api.GetDriverInfo(0, info);
  info[sizeof info - 1] = '\0';
  std::printf("driver library: %s\n  %s (interface 0x%X)\n", library.c_str(),
              tkhost::Cp1250ToUtf8(info).c_str(), static_cast<unsigned>(api.Version()));
  return kExitOk;
}

// After a failed Init: the system's reason why the port's device does not
// open, when it does not (tkhost opens it as the driver would and closes it
// at once). Empty when it opens.
std::string PortProblem(int port, const std::string& device) {
  // A port of 0 or below means the file names no COM port, so there is nothing to try. Without a
  // device path, COMn maps to /dev/ttyS(n-1), e.g. COM1 to /dev/ttyS0.
  if (port <= 0) return {};
  const std::string path = device.empty() ? "/dev/ttyS" + std::to_string(port - 1) : device;
  const std::string name = "COM" + std::to_string(port) + " is " + path;
  // O_NONBLOCK keeps open from waiting on the line, and O_NOCTTY keeps the device from becoming
  // the controlling terminal.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return name + ", which cannot be opened: " + std::strerror(errno);
  termios t{};
  // errno is saved before close can change it. tcgetattr fails on a device that is no terminal,
  // and that case is reported as no serial line.
  const bool line = ::tcgetattr(fd, &t) == 0;
  const int err = errno;
  ::close(fd);
  if (!line) return name + ", which is no serial line: " + std::strerror(err);
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  // The long-only options get codes from 1000 upward so that they cannot clash with 'c' and 'h',
  // which getopt_long returns as characters.
  enum {
    kSimulate = 1000,
    kSimBaud,
    kLibrary,
    kComDevice,
    kHostDir,
    kName,
    kAccess,
    kWatch,
    kWatchAll,
    kPoll,
    kScript,
    kNoStdin,
    kRefresh,
    kRunFor,
    kUntil,
    kExpect,
    kPlain,
    kSimLog,
    kVersion
  };
  static const option kOptions[] = {{"simulate", no_argument, nullptr, kSimulate},
                                    {"sim-baud", required_argument, nullptr, kSimBaud},
                                    {"library", required_argument, nullptr, kLibrary},
                                    {"com-device", required_argument, nullptr, kComDevice},
                                    {"host-dir", required_argument, nullptr, kHostDir},
                                    {"name", required_argument, nullptr, kName},
                                    {"access-level", required_argument, nullptr, kAccess},
                                    {"watch", required_argument, nullptr, kWatch},
                                    {"watch-all", no_argument, nullptr, kWatchAll},
                                    {"poll", required_argument, nullptr, kPoll},
                                    {"script", required_argument, nullptr, kScript},
                                    {"command", required_argument, nullptr, 'c'},
                                    {"no-stdin", no_argument, nullptr, kNoStdin},
                                    {"refresh", required_argument, nullptr, kRefresh},
                                    {"run-for", required_argument, nullptr, kRunFor},
                                    {"until", required_argument, nullptr, kUntil},
                                    {"expect", required_argument, nullptr, kExpect},
                                    {"plain", no_argument, nullptr, kPlain},
                                    {"sim-log", required_argument, nullptr, kSimLog},
                                    {"version", no_argument, nullptr, kVersion},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};

  bool simulate = false, watchAll = false, noStdin = false, plain = false, showVersion = false;
  int simBaud = -1;
  double poll = 0, runFor = -1;
  std::string library, comDevice, script, until, simLog;
  std::vector<std::string> watches, expects, commands;
  tkhost::SessionOptions sopt;
  int c;
  // Only a whole, non-negative number is accepted: "5" and "0.5" pass, while "", "5s" and "-1"
  // fail and the option is refused with the usage text.
  auto number = [](const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out >= 0;
  };
  while ((c = getopt_long(argc, argv, "c:h", kOptions, nullptr)) != -1) {
    double v = 0;
    switch (c) {
      case kSimulate:
        simulate = true;
        break;
      case kSimBaud:
        // The comma operator prints the usage and then returns kExitUsage.
        if (!number(optarg, v)) return Usage(stderr), kExitUsage;
        // The default -1 means the file's own BAUD, and a fraction is truncated by the cast.
        simBaud = static_cast<int>(v);
        break;
      case kLibrary:
        library = optarg;
        break;
      case kComDevice:
        comDevice = optarg;
        break;
      case kHostDir:
        sopt.hostDirectory = optarg;
        break;
      case kName:
        sopt.name = optarg;
        break;
      case kAccess:
        if (!number(optarg, v)) return Usage(stderr), kExitUsage;
        sopt.accessLevel = static_cast<uint32_t>(v);
        break;
      case kWatch:
        watches.push_back(optarg);
        break;
      case kWatchAll:
        watchAll = true;
        break;
      case kPoll:
        if (!number(optarg, poll)) return Usage(stderr), kExitUsage;
        break;
      case kScript:
        script = optarg;
        break;
      case 'c':
        commands.push_back(optarg);
        break;
      case kNoStdin:
        noStdin = true;
        break;
      case kRefresh:
        if (!number(optarg, sopt.refreshSeconds)) return Usage(stderr), kExitUsage;
        break;
      case kRunFor:
        if (!number(optarg, runFor)) return Usage(stderr), kExitUsage;
        break;
      case kUntil:
        until = optarg;
        break;
      case kExpect:
        expects.push_back(optarg);
        break;
      case kPlain:
        plain = true;
        break;
      case kSimLog:
        simLog = optarg;
        break;
      case kVersion:
        showVersion = true;
        break;
      case 'h':
        Usage(stdout);
        return kExitOk;
      default:
        Usage(stderr);
        return kExitUsage;
    }
  }
  // --version is acted on only after every option is parsed, so a --library given anywhere on the
  // line is used.
  if (showVersion) return PrintVersion(library);
  // "check" must be the first operand. All later operands are checked with one loaded library, and
  // the exit status is the worst verdict; e.g. one clean file and one with warnings give 1.
  if (optind < argc && std::strcmp(argv[optind], "check") == 0) {
    if (optind + 1 >= argc) {
      Usage(stderr);
      return kExitUsage;
    }
    tkhost::DriverApi api;
    std::string error;
    if (!api.Load(library.empty() ? tkhost::DefaultLibrary(TKHOST_DEFAULT_LIBRARY) : library,
                  error)) {
      std::fprintf(stderr, "tkhost: %s\n", error.c_str());
      return kExitLibrary;
    }
    int worst = tkhost::kCheckClean;
    for (int i = optind + 1; i < argc; ++i)
      worst = std::max(worst, tkhost::RunCheck(api, argv[i], stdout));
    return worst;
  }
  // A run takes exactly one parameter file.
  if (optind + 1 != argc) {
    Usage(stderr);
    return kExitUsage;
  }
  // The driver resolves a relative path against the host directory; on the
  // command line it means the working directory.
  sopt.paramFile = std::filesystem::absolute(argv[optind]).string();
  if (!sopt.hostDirectory.empty())
    sopt.hostDirectory = std::filesystem::absolute(sopt.hostDirectory).string();

  tkhost::ParamLookup info;
  std::string error;
  // The driver judges the file and describes its channels; the tool only looks
  // up the COM port (for --simulate) and CUC_PATH. A file the tool cannot read
  // still goes to Init, which says what is wrong.
  const bool haveInfo = tkhost::ReadParamLookup(sopt.paramFile, info, error);
  // Only --simulate needs the tool's own reading of the file, for the COM port to map, so only
  // then does a failure to read it stop the run.
  if (!haveInfo && simulate) {
    std::fprintf(stderr, "tkhost: %s\n", error.c_str());
    return kExitUsage;
  }

  tkhost::DriverApi api;
  if (library.empty()) library = tkhost::DefaultLibrary(TKHOST_DEFAULT_LIBRARY);
  if (!api.Load(library, error)) {
    std::fprintf(stderr, "tkhost: %s\n", error.c_str());
    return kExitLibrary;
  }

  // The driver's own check of the file first: its warnings (a UTF-8 file,
  // counts cut, overlapping channels) now; where it stopped if Init fails.
  const tkhost::CheckFindings findings = tkhost::CheckFile(api, sopt.paramFile);
  for (const std::string& w : findings.warnings) std::fprintf(stderr, "tkhost: %s\n", w.c_str());
  // The warnings are kept in early so that they can be shown again in the full-screen output pane
  // once it starts.
  std::vector<std::string> early(findings.warnings.begin(), findings.warnings.end());

  // The simulator plays the file's stations on a pseudo-terminal.
  tkhost::SimulatedLine simulated;
  std::string simulatorLine;
  if (simulate) {
    tksim::ParamFileInfo simInfo;
    if (!tksim::LoadParameterFile(sopt.paramFile, simInfo, error)) {
      std::fprintf(stderr, "tkhost: simulator: %s\n", error.c_str());
      return kExitSimulator;
    }
    // The simulator's pseudo-terminal takes the place of the file's COM port, so a file without a
    // COM port cannot be simulated.
    if (info.comPort <= 0) {
      std::fprintf(stderr, "tkhost: the parameter file names no COM port ([COM] DRIVER)\n");
      return kExitSimulator;
    }
    const auto started = simulated.Begin(simInfo, {simBaud, simLog, true}, error);
    if (started != tkhost::SimulatedLine::Start::kRunning) {
      std::fprintf(stderr, "tkhost: %s\n", error.c_str());
      // An unwritable --sim-log is a usage error (status 2); any other start failure is a
      // simulator error (5).
      return started == tkhost::SimulatedLine::Start::kLogUnwritable ? kExitUsage : kExitSimulator;
    }
    // The pseudo-terminal's device overrides any --com-device.
    comDevice = simulated.device;
    simulatorLine = simulated.Summary();
    std::printf("%s\n", simulatorLine.c_str());
  }
  // The COM port is redirected only when a device is known; otherwise sopt keeps its own comPort
  // and comDevice.
  if (!comDevice.empty()) {
    sopt.comPort = info.comPort;
    sopt.comDevice = comDevice;
  }

  // The run is interactive only when both stdin and stdout are terminals, standard input is
  // enabled and it is not taken as the script ("-").
  const bool tty = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  const bool interactive = tty && !noStdin && script != "-";
  // --plain keeps an interactive run on the line prompt.
  const bool screen = interactive && !plain;

  tkhost::Session session(api, sopt, info);
  session.SetSimulator(simulated.simulator.get());
  session.SetStopCheck([] { return g_interrupted != 0; });
  session.SetPoll(poll);

  // The full-screen view starts after Init; the lines before it are shown
  // as they come and again in its output pane.
  std::unique_ptr<tkhost::Screen> view;
  if (!simulatorLine.empty()) early.push_back(simulatorLine);
  // Until the Screen exists, printed lines go to stdout and are also collected in early, to be
  // replayed into the output pane.
  if (screen)
    session.SetPrinter([&](const std::string& line) {
      // view is captured by reference, so once it is set further down, this same printer writes to
      // the pane.
      if (view) {
        view->Print(line);
        return;
      }
      early.push_back(line);
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    });

  if (!session.Start(error)) {
    std::fprintf(stderr, "tkhost: Init failed: %s\n", error.c_str());
    // Where the driver's reader stopped, and why in English; or, for a file
    // the driver accepts, the system's reason why the port does not open.
    for (size_t i = 0; i < findings.error.size(); ++i) {
      std::string line = findings.error[i];
      const size_t at = line.find(": error: ");
      // Only the first error line is cut at ": error: " and given a new ending, so "F: error: T"
      // becomes "F: the reader stopped here". Later lines are printed whole.
      if (i == 0 && at != std::string::npos)
        line = line.substr(0, at) + ": the reader stopped here";
      // Lines that start with two blanks are printed as they are; all others get the "tkhost: "
      // prefix.
      std::fprintf(stderr, "%s%s\n", line.rfind("  ", 0) == 0 ? "" : "tkhost: ", line.c_str());
    }
    // The port is probed only when the driver's reader accepted the file, so a file error is never
    // followed by a port message.
    const std::string port = findings.ok ? PortProblem(info.comPort, comDevice) : "";
    if (!port.empty()) std::fprintf(stderr, "tkhost: %s\n", port.c_str());
    const std::string status = session.StatusBlock("status after the failed Init");
    std::fputs(status.c_str(), stderr);
    session.Stop();
    return kExitInit;
  }

  // Station numbers start at 1: --watch-all adds station:1 through station:N for the N stations of
  // the session's map.
  if (watchAll)
    for (size_t i = 1; i <= session.Map().stations.size(); ++i)
      watches.push_back("station:" + std::to_string(i));
  // An invalid watch ends the run with the usage status after Init has already succeeded.
  for (const std::string& w : watches)
    if (!session.Watch(w, error)) {
      std::fprintf(stderr, "tkhost: --watch %s: %s\n", w.c_str(), error.c_str());
      return kExitUsage;
    }
  tkhost::Condition cond;
  if (!until.empty()) {
    if (!session.ParseCondition(until, cond, error)) {
      std::fprintf(stderr, "tkhost: --until: %s\n", error.c_str());
      return kExitUsage;
    }
    session.SetUntil(cond);
  }
  for (const std::string& e : expects) {
    if (!session.ParseCondition(e, cond, error)) {
      std::fprintf(stderr, "tkhost: --expect: %s\n", error.c_str());
      return kExitUsage;
    }
    session.Holds(cond);  // the first value, for "changed"
    session.AddExpect(cond);
  }

  // The full screen from here on: every message goes to its output pane.
  if (screen) {
    // If the terminal cannot take the full screen, the run falls back to plain printing instead of
    // failing.
    view = std::make_unique<tkhost::Screen>(session);
    if (view->Start()) {
      // The early lines are replayed so that the pane also shows what was printed before it
      // opened.
      for (const std::string& line : early) view->Print(line);
      session.SetRedraw([&] { view->Redraw(); });
      session.SetProgress([&](const std::string& text) { view->SetProgress(text); });
      session.SetTrends(true);
    } else {
      view.reset();
      std::fprintf(stderr, "tkhost: the terminal cannot show the full screen: plain output\n");
      session.SetPrinter([](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
      });
    }
  }

  struct sigaction sa {};
  // The handler only sets g_interrupted; the loop notices it through finished() at its next turn.
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);

  const auto start = std::chrono::steady_clock::now();
  // A negative runFor, the default -1, means no time limit, while --run-for 0 ends the run at the
  // first check.
  auto timeUp = [&] {
    return runFor >= 0 &&
           std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(runFor);
  };
  auto finished = [&] {
    return g_interrupted || session.QuitRequested() || session.UntilHeld() || timeUp();
  };

  session.Tick();
  // The script first, then the single commands.
  if (!script.empty() && script != "-") {
    std::ifstream in(script);
    if (!in) {
      std::fprintf(stderr, "tkhost: cannot read %s\n", script.c_str());
      session.Stop();
      return kExitUsage;
    }
    std::string line;
    int number = 0;
    // The script stops as soon as finished() holds, e.g. after a quit or once --until holds. Each
    // line is labelled with the script's name and its line number counted from 1.
    while (!finished() && std::getline(in, line))
      session.Execute(Trim(line), script + " line " + std::to_string(++number));
  }
  for (size_t i = 0; i < commands.size(); ++i) {
    if (finished()) break;
    session.Execute(commands[i], "-c " + std::to_string(i + 1));
  }

  // Then standard input: a prompt on a terminal, lines otherwise. Without
  // --run-for or --until the end of the input ends the run.
  const bool readInput = !noStdin;
  // With a time limit or an --until condition, the end of input does not end the run, and the loop
  // keeps pumping the driver.
  const bool keepRunning = runFor >= 0 || session.HasUntil();
  LineReader reader(STDIN_FILENO);
  int stdinLine = 0;
#ifdef TKHOST_HAVE_LIBEDIT
  // libedit's prompt is used only on the plain interactive path; the full screen reads its own
  // keys.
  if (interactive && !view) rl_callback_handler_install("tkhost> ", OnLine);
#endif
  session.SetInteractive(interactive);  // after the script: typed commands from here on
  bool inputDone = !readInput;
  // Without standard input, --run-for or --until, a run with a script or commands quits once the
  // loop starts. With neither of those, nothing requests a quit, and the loop pumps the driver
  // until a signal arrives.
  if (!readInput && !keepRunning && (!script.empty() || !commands.empty())) session.RequestQuit();
  if (!readInput && !keepRunning && script.empty() && commands.empty()) inputDone = true;
  while (!finished()) {
    session.Tick();
    // Once input is done, a non-interactive run that read standard input and has no limit ends
    // here. Otherwise each turn only waits up to pumpMs for the driver.
    if (inputDone) {
      if (!keepRunning && !interactive && readInput) break;
      session.WaitForDriver(sopt.pumpMs);
      continue;
    }
    if (view) {
      // The screen's input poll is given the driver's wake descriptor as well, as LineReader::Poll
      // is below.
      for (const std::string& line : view->Poll(sopt.pumpMs, session.WakeFd())) {
        if (finished()) break;
        session.Execute(Trim(line));
      }
      // The end of the screen's input requests a quit instead of breaking, so the loop ends
      // through finished().
      if (view->EndOfInput()) session.RequestQuit();
      continue;
    }
#ifdef TKHOST_HAVE_LIBEDIT
    if (interactive) {
      // This waits for a key or the driver's wake descriptor. rl_callback_read_char reads the
      // available input and calls OnLine for each complete line.
      pollfd p[2] = {{STDIN_FILENO, POLLIN, 0}, {session.WakeFd(), POLLIN, 0}};
      if (::poll(p, p[1].fd >= 0 ? 2 : 1, sopt.pumpMs) > 0 && (p[0].revents & (POLLIN | POLLHUP)))
        rl_callback_read_char();
      while (!g_typed.empty() && !finished()) {
        const std::string line = g_typed.front();
        g_typed.pop_front();
        session.Execute(Trim(line));
      }
      // End of input at the prompt requests a quit, which ends the run even with --run-for or
      // --until.
      if (g_typedEof) session.RequestQuit();
      continue;
    }
#endif
    for (const std::string& line : reader.Poll(sopt.pumpMs, session.WakeFd())) {
      if (finished()) break;
      ++stdinLine;
      // On a terminal without the libedit prompt, each line read is echoed after a "tkhost> "
      // label.
      if (interactive) std::printf("tkhost> %s\n", line.c_str());
      // Lines from a pipe or file are labelled "stdin line N"; typed lines carry no label.
      session.Execute(Trim(line), interactive ? "" : "stdin line " + std::to_string(stdinLine));
    }
    if (reader.Eof()) {
      inputDone = true;
      // At the end of input the loop stops unless a limit keeps it running. Later turns then take
      // the wait branch, because inputDone is set.
      if (!keepRunning) break;
    }
  }
#ifdef TKHOST_HAVE_LIBEDIT
  if (interactive && !view) rl_callback_handler_remove();
#endif
  // The full screen is closed before the final output, and the printer is switched to stdout so
  // that the last messages reach the restored terminal.
  if (view) {
    view->Stop();
    view.reset();
    session.SetPrinter([](const std::string& line) {
      std::printf("%s\n", line.c_str());
      std::fflush(stdout);
    });
  }

  // The last picture, then the checks.
  session.Tick();
  const std::string last = session.StatusBlock("final status");
  std::fputs(last.c_str(), stdout);
  bool ok = !session.Failed();
  // A run whose --until never held fails even when every command succeeded.
  if (session.HasUntil() && !session.UntilHeld()) {
    std::printf("until FAILED: \"%s\" did not hold\n", until.c_str());
    ok = false;
  }
  // CheckExpects is called on its own line rather than in an && chain, so the expects are
  // evaluated even after an earlier failure.
  if (!session.CheckExpects()) ok = false;
  PrintSummary(session, ok, session.HasUntil() && !session.UntilHeld());
  session.Stop();
  // The simulator, when there is one, is stopped only after the session.
  if (simulated.simulator) simulated.simulator->Stop();
  std::fflush(stdout);
  return ok ? kExitOk : kExitCheckFailed;
}
