// A line run as a host runs it: a parameter file in a host directory of its
// own, the station simulator playing the file's stations on a
// pseudo-terminal that stands for the file's COM port, and the driver started
// from the file with MakeDriver and Init. The suites that load the driver
// this way (stress, write flood) share it, and the parameter file sections
// they have in common.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/allocation.h"
#include "host/driver_instance.h"
#include "host/lifecycle.h"
#include "platform/com_devices.h"
#include "platform/platform.h"
#include "simulator/simulator.h"
#include "simulator/station_params.h"
#include "test_support.h"

namespace tkdrv::test {

// The [COM] and [GLOBAL] sections: 9600 Bd 8N1 on COM `comPort`, no prefix or
// suffix, replies framed by "ok" CR LF, an answer time of 0.5 s, IDLE_TIME 2.
inline std::string ComAndGlobalSections(uint32_t comPort) {
  return R"([COM]
  IRQ 4
  BASE $3F8
  BAUD 9600
  BITS 8
  PARITY NONE
  STOP 1
  OPTIONS 0
  BUFFER_SIZE 2048
  DRIVER SYSTEM )" +
         std::to_string(comPort) + R"(
END
[GLOBAL]
  PREFIX NONE
  SUFFIX NONE
  PRESUFFIX "ok" $0D$0A
  ADDRESS 0
  ANSWER_TIME 0.5
  SILENCE_WAIT 5
  RTS_TIME_ON 0
  RTS_TIME_OFF 0
  DEF_ANALOG_IN_ADDR $0100
  NUM_MELDOR_ERROR 3
  SLEEP_TIME 60.0
  SLEEP_COUNT 0
  IDLE_TIME 2
  STOP_SELF_READING OFF
  CUC_PATH "C:\"
  STAY_IN_QUEUE_ON_TIMEOUT OFF
  LOG_FILE ""
  BEEP OFF
END
)";
}

// The [STATION] section of "ST6" at address 6: BI 2001..2008, BO 2101..2104,
// AI 2201..2202, CT 2301..2302, one memory input and one memory output,
// ErrorNoAnswer 2500, out_read_BI 2520, then the station variable (QQ) lines
// given.
inline std::string Station6Section(std::string_view variableLines) {
  return R"([STATION]
  ADDRESS 6
  RETRANSLATION 0
  NAME "ST6"
  NUM_BINAR_IN 8
  NUM_BINAR_OUT 4
  NUM_ANALOG_IN 2
  NUM_COUNTER_IN 2
  NUM_MEMORY_IN 1
  NUM_MEMORY_OUT 1
  BINAR_IN_XOR NONE
  BINAR_OUT_XOR NONE
  DEF_ANALOG_IN_ADDR $0100
  DEF_MEMORY_IN
    1 $0300 BYTE
  DEF_MEMORY_END
  DEF_MEMORY_OUT
    1 $0400 BYTE
  DEF_MEMORY_END
  DEF_COUNTER_IN
    1 HOUR 1 0
    2 SHIFT 1 0
  DEF_COUNTER_END
  CHANNEL_BI 2001
  CHANNEL_BO 2101
  CHANNEL_AI 2201
  CHANNEL_CT 2301
  ErrorNoAnswer 2500
  out_read_BI 2520
)" + std::string(variableLines) +
         "END\n";
}

class ParameterFileLine {
 public:
  // Every suite has its own COM number, so suites running at once never
  // share a device mapping.
  explicit ParameterFileLine(uint32_t comPort) : comPort_(comPort) {}
  ~ParameterFileLine() { Close(); }
  ParameterFileLine(const ParameterFileLine&) = delete;
  ParameterFileLine& operator=(const ParameterFileLine&) = delete;

  // Writes the file as `fileName`, starts the simulator with its stations,
  // maps the COM port to the simulator's pseudo-terminal (the host directory
  // is the file's), then makes the driver and runs Init on the file with
  // `driverName` as the driver's name in the host. Call it within
  // ASSERT_NO_FATAL_FAILURE. The test ends the driver (Done, DisposeDriver).
  void Start(const std::string& fileName, std::string_view contents, const char* driverName) {
    parFile = dir.Write(fileName, contents);
    tksim::ParamFileInfo info;
    std::string error;
    ASSERT_TRUE(tksim::LoadParameterFile(parFile, info, error)) << error;
    const std::string path = sim.OpenPty();
    ASSERT_FALSE(path.empty()) << sim.LastError();
    for (const tksim::StationConfig& c : info.stations) sim.AddStation(c);
    ASSERT_TRUE(sim.Start());
    platform::SetHostDirectory(dir.path().c_str());
    platform::SetComDevicePath(comPort_, path.c_str());

    memoryBeforeDriver = AllocatedBytes();
    DriverInstance* made = MakeDriver();
    ASSERT_NE(made, nullptr);
    char nameAndError[256] = {};
    std::snprintf(nameAndError, sizeof nameAndError, "%s", driverName);
    if (!Init(*made, 255, parFile.c_str(), nameAndError, 0, 0, 0)) {
      DisposeDriver(made);
      FAIL() << "Init: " << nameAndError;
    }
    driver = made;
  }

  // Stops the simulator and takes the COM port and host directory back.
  void Close() {
    sim.Stop();
    sim.Close();
    platform::SetComDevicePath(comPort_, nullptr);
    platform::SetHostDirectory(nullptr);
  }

  TempDir dir;
  std::string parFile;
  tksim::Simulator sim;
  int64_t memoryBeforeDriver = 0;  // the driver's allocations just before MakeDriver
  DriverInstance* driver = nullptr;

 private:
  const uint32_t comPort_;
};

}  // namespace tkdrv::test
