// The bridge's pure parts: the command line and broker address, the write
// requests and their checks, the command payloads and the event-list reading.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tkmqtt/options.h"
#include "tkmqtt/payloads.h"

namespace {

using tkmqtt::Json;

// Each case gives a URL, whether it parses, and the fields expected from it. The port defaults to
// 1883 for mqtt and 8883 for mqtts. A trailing "/" is tolerated but a path is refused. The port
// must be all digits from 1 to 65535. The user part splits at its first colon, so "ann:s3:cret"
// gives user "ann" and password "s3:cret". An IPv6 host loses its brackets.
TEST(BrokerUrl, Forms) {
  struct Case {
    const char* text;
    bool ok;
    bool tls;
    const char* host;
    int port;
    const char* user;
    const char* password;
  } cases[] = {
      {"mqtt://localhost", true, false, "localhost", 1883, "", ""},
      {"mqtt://127.0.0.1:18830", true, false, "127.0.0.1", 18830, "", ""},
      {"mqtts://broker.example:8884/", true, true, "broker.example", 8884, "", ""},
      {"mqtts://broker.example", true, true, "broker.example", 8883, "", ""},
      {"mqtt://ann:s3:cret@10.0.0.5:1884", true, false, "10.0.0.5", 1884, "ann", "s3:cret"},
      {"mqtt://[::1]:1885", true, false, "::1", 1885, "", ""},
      {"http://localhost", false, false, "", 0, "", ""},
      {"mqtt://", false, false, "", 0, "", ""},
      {"mqtt://host:0", false, false, "", 0, "", ""},
      {"mqtt://host:65536", false, false, "", 0, "", ""},
      {"mqtt://host:12x", false, false, "", 0, "", ""},
      {"mqtt://host/topic", false, false, "", 0, "", ""},
  };
  for (const Case& c : cases) {
    tkmqtt::BrokerUrl url;
    std::string error;
    EXPECT_EQ(tkmqtt::ParseBrokerUrl(c.text, url, error), c.ok) << c.text;
    // A refused URL must come with an error text. The fields of `url` are unspecified after a
    // failure, so they are not checked.
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.text;
      continue;
    }
    EXPECT_EQ(url.tls, c.tls) << c.text;
    EXPECT_EQ(url.host, c.host) << c.text;
    EXPECT_EQ(url.port, c.port) << c.text;
    EXPECT_EQ(url.user, c.user) << c.text;
    EXPECT_EQ(url.password, c.password) << c.text;
  }
}

// Builds a main-style argv with "tkmqtt" as argv[0] and a terminating nullptr that argc does not
// count. `args` is taken by value, so the char pointers taken with data() stay valid for the whole
// call.
bool Parse(std::vector<std::string> args, tkmqtt::Options& o, std::string& error) {
  args.insert(args.begin(), "tkmqtt");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return tkmqtt::ParseCommandLine(static_cast<int>(args.size()), argv.data(), o, error);
}

// With only a file given, the name is the file's stem ("north") and the prefix is "tkdrv/" plus
// that name. The second parse reuses `o`, so the fields it sets overwrite the first parse's
// values.
TEST(CommandLine, DefaultsFollowTheFileAndTheName) {
  tkmqtt::Options o;
  std::string error;
  ASSERT_TRUE(Parse({"/etc/tk/north.par"}, o, error)) << error;
  EXPECT_EQ(o.name, "north");
  EXPECT_EQ(o.prefix, "tkdrv/north");
  EXPECT_EQ(o.broker.host, "localhost");
  EXPECT_EQ(o.broker.port, 1883);
  ASSERT_TRUE(
      Parse({"--name", "a/b+c", "--mqtt", "mqtt://u@h:1", "--password", "pw", "x.par"}, o, error))
      << error;
  // '/' and '+' in the name each become '_' in the prefix.
  EXPECT_EQ(o.prefix, "tkdrv/a_b_c");  // a name never adds topic levels or wildcards
  EXPECT_EQ(o.broker.user, "u");
  EXPECT_EQ(o.broker.password, "pw");
}

// Relative paths are resolved against the current directory when parsing, e.g. "run" becomes
// cwd/"run". The name still comes from the file's stem.
TEST(CommandLine, RelativePathsMeanTheWorkingDirectory) {
  tkmqtt::Options o;
  std::string error;
  ASSERT_TRUE(Parse({"--host-dir", "run", "lines/north.par"}, o, error)) << error;
  const std::filesystem::path cwd = std::filesystem::current_path();
  EXPECT_EQ(o.paramFile, (cwd / "lines/north.par").string());
  EXPECT_EQ(o.hostDirectory, (cwd / "run").string());
  EXPECT_EQ(o.name, "north");
}

TEST(CommandLine, StationList) {
  std::set<uint32_t> slots;
  // Items are separated by commas, and ranges include both ends. Slots must lie from 1 to 100, so
  // "0" and "101" fail. Reversed ranges, empty items and half-open ranges also fail.
  ASSERT_TRUE(tkmqtt::ParseSlotList("1,3-5,100", slots));
  EXPECT_EQ(slots, (std::set<uint32_t>{1, 3, 4, 5, 100}));
  for (const char* bad : {"", "0", "101", "5-3", "1,,2", "a", "1-", "-2"})
    EXPECT_FALSE(tkmqtt::ParseSlotList(bad, slots)) << bad;
}

TEST(CommandLine, Refusals) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"a.par", "b.par"},
      {"--mqtt", "mqtts://h", "a.par"},  // TLS without a CA
      {"--password", "pw", "a.par"},     // a password without a user
      {"--keepalive", "0", "a.par"},
      {"--qos", "2", "a.par"},
      {"--prefix", "a/#", "a.par"},
      {"--cert", "c.pem", "--mqtts", "a.par"},
      {"--scan-ms", "x", "a.par"},
  };
  // Every refused command line must also leave an error text. `joined` only labels the failing
  // case in the output.
  for (const auto& args : bad) {
    tkmqtt::Options o;
    std::string error;
    std::string joined;
    for (const auto& a : args) joined += a + " ";
    EXPECT_FALSE(Parse(args, o, error)) << joined;
    EXPECT_FALSE(error.empty()) << joined;
  }
}

// Value-initialising `info` zeroes every field. Since strncpy copies at most size-1 bytes, the
// last byte of `name` stays zero and the name is always terminated.
TkChannelInfo Channel(uint32_t kind, uint32_t access, uint32_t readType, uint32_t writeType,
                      const char* name) {
  TkChannelInfo info{};
  info.station = 1;
  info.kind = kind;
  info.index = 3;
  info.access = access;
  info.readType = readType;
  info.writeType = writeType;
  std::strncpy(info.name, name, sizeof info.name - 1);
  return info;
}

// `bits` is the raw bit pattern of the accepted value in its write type. For example, 1.5 as a
// double is 0x3FF8000000000000, -32768 as an i16 is 0x8000 with no sign extension to 64 bits, and
// 0.5 as a float is 0x3F000000. A payload is either a bare JSON number or boolean, or an object
// with "value" and optional "type" and "id".
TEST(SetRequest, ChecksEveryWrite) {
  const TkChannelInfo bo =
      Channel(TK_KIND_BO, TK_ACCESS_READ | TK_ACCESS_WRITE, TK_TYPE_BOOL, TK_TYPE_BOOL, "BO");
  const TkChannelInfo bi = Channel(TK_KIND_BI, TK_ACCESS_READ, TK_TYPE_BOOL, 0, "BI");
  const TkChannelInfo mo =
      Channel(TK_KIND_MO, TK_ACCESS_READ | TK_ACCESS_WRITE, TK_TYPE_DOUBLE, TK_TYPE_DOUBLE, "MO");
  // A write-only channel with no read type still accepts writes of its write type.
  const TkChannelInfo u8 = Channel(TK_KIND_DRIVER, TK_ACCESS_WRITE, 0, TK_TYPE_U8, "driver");
  const TkChannelInfo i16 =
      Channel(TK_KIND_DRIVER, TK_ACCESS_READ | TK_ACCESS_WRITE, TK_TYPE_I16, TK_TYPE_I16, "driver");
  const TkChannelInfo f32 = Channel(TK_KIND_DRIVER, TK_ACCESS_WRITE, 0, TK_TYPE_FLOAT, "driver");
  // Kind 12 reads and writes text, which CheckWrite refuses even though the channel has write
  // access.
  const TkChannelInfo text =
      Channel(12, TK_ACCESS_READ | TK_ACCESS_WRITE, TK_TYPE_TEXT, TK_TYPE_TEXT, "Video");
  struct Case {
    const char* payload;
    const TkChannelInfo* info;  // nullptr: unknown channel
    bool accepted;
    uint32_t type;
    uint64_t bits;
    const char* reason;  // a part of the refusal
  } cases[] = {
      {"1", &bo, true, TK_TYPE_BOOL, 1, ""},
      {"true", &bo, true, TK_TYPE_BOOL, 1, ""},
      {"{\"value\": false, \"type\": \"bool\", \"id\": 7}", &bo, true, TK_TYPE_BOOL, 0, ""},
      {"{\"value\": 0, \"type\": 2}", &bo, true, TK_TYPE_BOOL, 0, ""},
      {"{\"value\": 2}", &bo, false, 0, 0, "takes bool"},
      {"{\"value\": 1, \"type\": \"double\"}", &bo, false, 0, 0, "written as bool, not double"},
      {"{\"value\": 1.5}", &mo, true, TK_TYPE_DOUBLE, 0x3FF8000000000000ull, ""},
      {"-3", &mo, true, TK_TYPE_DOUBLE, 0xC008000000000000ull, ""},
      {"true", &mo, false, 0, 0, "not true/false"},
      {"1", &bi, false, 0, 0, "not writable"},
      {"1", nullptr, false, 0, 0, "unknown channel"},
      {"255", &u8, true, TK_TYPE_U8, 255, ""},
      {"256", &u8, false, 0, 0, "whole numbers 0 to 255"},
      {"1.5", &u8, false, 0, 0, "whole numbers"},
      {"-32768", &i16, true, TK_TYPE_I16, 0x8000, ""},
      {"40000", &i16, false, 0, 0, "whole numbers -32768 to 32767"},
      {"0.5", &f32, true, TK_TYPE_FLOAT, 0x3F000000, ""},
      {"1e300", &f32, false, 0, 0, "float range"},
      {"1", &text, false, 0, 0, "cannot be written over MQTT"},
      {"{\"value\": 1", &bo, false, 0, 0, "not JSON"},
      {"on", &bo, false, 0, 0, "not JSON"},
      {"", &bo, false, 0, 0, "not JSON"},
      {"\"1\"", &bo, false, 0, 0, "expected a number"},
      {"[1]", &bo, false, 0, 0, "expected a number"},
      {"{\"type\": \"bool\"}", &bo, false, 0, 0, "no \"value\""},
      {"{\"value\": \"1\"}", &bo, false, 0, 0, "must be a number"},
      {"{\"value\": null}", &bo, false, 0, 0, "must be a number"},
      {"{\"value\": 1, \"type\": \"int\"}", &bo, false, 0, 0, "unknown \"type\""},
      {"{\"value\": 1, \"vlaue\": 2}", &bo, false, 0, 0, "unknown member"},
      {"{\"value\": 1, \"id\": {\"a\": 1}}", &bo, false, 0, 0, "\"id\" must be"},
  };
  // Each payload is checked against channel 100. An unknown channel is signalled by the second
  // argument being false, with a zeroed `none` passed so there is always an info to refer to.
  for (const Case& c : cases) {
    const tkmqtt::SetRequest request = tkmqtt::ParseSetRequest(c.payload);
    const TkChannelInfo none{};
    const tkmqtt::WriteVerdict v =
        tkmqtt::CheckWrite(100, c.info != nullptr, c.info ? *c.info : none, request);
    EXPECT_EQ(v.accepted, c.accepted) << c.payload << ": " << v.reason;
    // Type and bits are compared only on acceptance. A refusal is matched by a fragment of its
    // reason, so wording around the fragment may change.
    if (c.accepted) {
      EXPECT_EQ(v.type, c.type) << c.payload;
      EXPECT_EQ(v.bits, c.bits) << c.payload;
    } else {
      EXPECT_NE(v.reason.find(c.reason), std::string::npos) << c.payload << ": " << v.reason;
    }
  }
  // The correlation id comes back as it was sent, also with a refusal.
  EXPECT_EQ(tkmqtt::ParseSetRequest("{\"value\": 3, \"id\": \"req-1\"}").id, Json("req-1"));
  // The id survives even when "value" is invalid, so a refusal can still be correlated.
  EXPECT_EQ(tkmqtt::ParseSetRequest("{\"value\": \"x\", \"id\": 42}").id, Json(42));
}

// An empty payload is valid and names no station. A bare positive whole number is the station. An
// object may carry "station", "kind" and "id", and any other key, a string station, zero, a
// negative or a fraction is refused.
TEST(CommandRequest, Forms) {
  auto r = tkmqtt::ParseCommandRequest("");
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(r.station);
  r = tkmqtt::ParseCommandRequest("2");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(*r.station, 2u);
  r = tkmqtt::ParseCommandRequest("{\"station\": 3, \"kind\": 1, \"id\": \"h1\"}");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(*r.station, 3u);
  EXPECT_EQ(*r.kind, 1u);
  EXPECT_EQ(r.id, Json("h1"));
  for (const char* bad :
       {"0", "-1", "1.5", "x", "{\"station\": \"2\"}", "{\"stations\": 2}", "[2]"})
    EXPECT_FALSE(tkmqtt::ParseCommandRequest(bad).ok) << bad;
}

// NewEventLines compares two readings of the event list, given the number of posted updates
// between them. It returns the lines of `now` that count as new. A posted count of 0 yields
// nothing even when the readings differ, and identical readings yield nothing whatever the count.
// When the list is full, its oldest line drops off the front, as in "a,b,c" to "b,c,d" giving only
// "d".
TEST(EventLines, NewLinesBetweenTwoReadings) {
  using V = std::vector<std::string>;
  struct Case {
    V old, now;
    uint32_t posted;
    V fresh;
  } cases[] = {
      {{}, {"a"}, 1, {"a"}},
      {{"a"}, {"a", "b", "c"}, 5, {"b", "c"}},       // posted counts label updates too
      {{"a", "b", "c"}, {"b", "c", "d"}, 1, {"d"}},  // the full list drops its oldest
      {{"a", "b", "a", "b"}, {"a", "b", "a", "b", "a"}, 3, {"a"}},
      {{"x", "a", "b"}, {"a", "b", "a"}, 2, {"a"}},
      {{"a", "b"}, {"a", "b"}, 4, {}},          // unchanged: nothing new
      {{"a", "b"}, {"c", "d"}, 9, {"c", "d"}},  // all of it replaced
      {{"a"}, {"a", "b"}, 0, {}},               // nothing ran: nothing is new
  };
  for (const Case& c : cases) EXPECT_EQ(tkmqtt::NewEventLines(c.old, c.now, c.posted), c.fresh);
}

// IsoTime gives UTC with milliseconds and a trailing Z, 24 characters in all. ChannelTitle names
// the kind, its index and the station. For the channel named "ErrorNoAnswer" the title uses that
// name without an index. TopicLevel turns '/', '#' and '+' each into '_'.
TEST(Payloads, TimeAndTitles) {
  EXPECT_EQ(tkmqtt::IsoTime(
                std::chrono::system_clock::time_point(std::chrono::milliseconds(1797138062345))),
            "2026-12-13T05:01:02.345Z");
  EXPECT_EQ(tkmqtt::ChannelTitle(5, Channel(TK_KIND_BI, 1, 2, 0, "BI")), "BI 3 of station 1");
  TkChannelInfo named = Channel(7, 1, 10, 0, "ErrorNoAnswer");
  named.index = 1;
  EXPECT_EQ(tkmqtt::ChannelTitle(450, named), "ErrorNoAnswer of station 1");
  EXPECT_EQ(tkmqtt::TopicLevel("a/b#c+d"), "a_b_c_d");
}

}  // namespace
