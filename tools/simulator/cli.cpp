/*
 * Turns tkdrv-sim's argument list into a CommandLine. getopt_long walks the options, and each
 * --params and --station adds stations to out.stations in the order given. Hex text for the reply
 * prefix and suffix becomes raw bytes through FromHex. Parsing stops at the first bad option or
 * value and leaves a message in `error`, while --help returns success at once and skips the check
 * for stations. UsageText is the text main prints after a failure or for --help.
 */
#include "simulator/cli.h"

#include <getopt.h>

#include "simulator/station_params.h"

namespace tksim {

namespace {

// "10 02" or "1002" -> bytes.
bool FromHex(const std::string& text, std::string& out) {
  // The output is emptied first, so a failed parse never leaves bytes from an earlier value
  // behind.
  out.clear();
  int nibbles = 0, value = 0;
  for (char c : text) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else if (c == ' ' || c == ':')
      continue;
    else
      return false;
    // Two hex digits build one byte, high nibble first. For example, "10 02" gives '1' (value 1),
    // then '0' (value 16, so 0x10 is pushed), skips the space, then gives 0x02. Separators are
    // skipped without resetting the count, so "1 0" still gives 0x10.
    value = value * 16 + v;
    if (++nibbles == 2) {
      out.push_back(static_cast<char>(value));
      nibbles = value = 0;
    }
  }
  // An odd number of digits, such as "102", leaves half a byte and fails. Empty text gives no
  // bytes and succeeds.
  return nibbles == 0;
}

}  // namespace

const char* UsageText() {
  return "usage: tkdrv-sim [--params FILE] [--station ADDR[:options]]... [--baud N]\n"
         "                 [--device PATH] [--link PATH] [--log FILE] [--verbose]\n"
         "                 [--reply-prefix HEX] [--reply-suffix HEX] [--reopenable] [--echo]\n"
         "\n"
         "  --params FILE    stations from the [STATION] sections of a parameter file\n"
         "  --station SPEC   one more station, e.g. 5:bi=16,bo=16,ai=8,ct=8,mi=3,mo=2\n"
         "                   keys: name bi bo ai ct mi mo aiaddr miaddr mitype moaddr motype\n"
         "                   block=ADDR/TYPE+TYPE!out+...  var=A1.A2.A3[/TYPE]\n"
         "                   hdbtop hdbuser hdbsmall static\n"
         "  --baud N         emulate the byte timing of N baud (10 bits per byte)\n"
         "  --device PATH    serve a serial device instead of a new pseudo-terminal\n"
         "  --link PATH      make PATH a symbolic link to the pseudo-terminal\n"
         "  --log FILE       log every frame (hex, time stamp) to FILE ('-': stdout)\n"
         "  --reply-prefix HEX, --reply-suffix HEX\n"
         "                   bytes the driver puts around its replies (PREFIX, SUFFIX)\n"
         "  --reopenable     clear the driver's exclusive mode once a second, so that a\n"
         "                   driver restarted by a non-root user can open the line again\n"
         "  --echo           the line gives back every byte the driver sends before the\n"
         "                   answer (a two-wire RS-485 adapter)\n"
         "  --verbose        log what each frame was\n";
}

bool ParseCommandLine(int argc, char** argv, CommandLine& out, std::string& error) {
  static const option kOptions[] = {{"params", required_argument, nullptr, 'p'},
                                    {"station", required_argument, nullptr, 's'},
                                    {"baud", required_argument, nullptr, 'b'},
                                    {"device", required_argument, nullptr, 'd'},
                                    {"link", required_argument, nullptr, 'l'},
                                    {"log", required_argument, nullptr, 'L'},
                                    {"verbose", no_argument, nullptr, 'v'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {"reply-prefix", required_argument, nullptr, 'P'},
                                    {"reply-suffix", required_argument, nullptr, 'S'},
                                    {"reopenable", no_argument, nullptr, 'R'},
                                    {"echo", no_argument, nullptr, 'E'},
                                    {nullptr, 0, nullptr, 0}};
  // Starts from defaults, so fields set by an earlier call do not carry over. On failure `out` may
  // hold the options parsed up to that point.
  out = CommandLine{};
  optind = 0;  // start afresh (GNU getopt), so the parser can run more than once
  // Keeps getopt from printing its own messages, because every problem is reported through `error`
  // by the default case.
  opterr = 0;
  int c;
  // The short letters mirror the long options, and a ':' after a letter means that option takes a
  // value.
  while ((c = getopt_long(argc, argv, "p:s:b:d:l:L:vhP:S:RE", kOptions, nullptr)) != -1) {
    std::string why;
    switch (c) {
      case 'p': {
        ParamFileInfo info;
        if (!LoadParameterFile(optarg, info, why)) {
          error = std::string(optarg) + ": " + why;
          return false;
        }
        // --params may be repeated and mixed with --station, and stations are appended in
        // command-line order. Duplicate addresses are not checked here.
        out.stations.insert(out.stations.end(), info.stations.begin(), info.stations.end());
        break;
      }
      case 's': {
        StationConfig cfg;
        if (!ParseStationOption(optarg, cfg, why)) {
          error = std::string("--station ") + optarg + ": " + why;
          return false;
        }
        out.stations.push_back(cfg);
        break;
      }
      case 'b': {
        long v;
        // Any value from 0 to 4000000 passes, 0 included, and anything that ParseNumber rejects
        // fails.
        if (!ParseNumber(optarg, v) || v < 0 || v > 4000000) {
          error = std::string("bad baud rate ") + optarg;
          return false;
        }
        out.baud = static_cast<int>(v);
        break;
      }
      case 'd':
        out.device = optarg;
        break;
      case 'l':
        out.link = optarg;
        break;
      case 'L':
        out.log = optarg;
        break;
      case 'v':
        out.verbose = true;
        break;
      case 'R':
        out.reopenable = true;
        break;
      case 'E':
        out.echo = true;
        break;
      case 'P':
      case 'S':
        // The option letter picks the field, so both options share one hex check.
        if (!FromHex(optarg, c == 'P' ? out.replyPrefix : out.replySuffix)) {
          error = std::string("bad hex bytes ") + optarg;
          return false;
        }
        break;
      // Returns before any later option is parsed and before the station check, so --help works
      // even with no stations.
      case 'h':
        out.help = true;
        return true;
      default:
        // A nonzero optopt names the offending short option letter. Otherwise the message quotes
        // the word just consumed, argv[optind - 1].
        error = optopt ? std::string("bad or incomplete option -") + static_cast<char>(optopt)
                       : std::string("unknown option ") + argv[optind - 1];
        return false;
    }
  }
  // GNU getopt moves non-option words to the end, so optind points at the first of them and any
  // such word is an error.
  if (optind < argc) {
    error = std::string("unexpected argument ") + argv[optind];
    return false;
  }
  // Also reached when only other options are given.
  if (out.stations.empty()) {
    error = "no stations (give --params or --station)";
    return false;
  }
  return true;
}

}  // namespace tksim
