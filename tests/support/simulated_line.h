// A driver instance set up by hand on one side of a pseudo-terminal and the
// station simulator on the other: the common part of the end-to-end suites
// that drive the engine directly rather than through the exported functions.
// Each suite configures its own stations (in the data block and in the
// simulator) between OpenLine and ConnectLine.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/driver_thread.h"
#include "engine/drv_thread.h"
#include "engine/port.h"
#include "hand_instance.h"
#include "history/history_read.h"
#include "host/driver_instance.h"
#include "host/lifecycle.h"
#include "platform/com_devices.h"
#include "platform/platform.h"
#include "simulator/simulator.h"
#include "test_support.h"
#include "ui/dialog_label.h"
#include "ui/event_list.h"

namespace tkdrv::test {

class SimulatedLine : public ::testing::Test {
 protected:
  // Every suite has its own COM number, so suites running at once never
  // share a device mapping.
  explicit SimulatedLine(uint32_t comPort) : comPort_(comPort) {}

  void TearDown() override {
    StopDriver();
    if (inst != nullptr) {
      ClearQueue(*d, d->WriteQueue);
      ClearQueue(*d, d->ReadQueue);
      ClearAnswers(*d);
      inst->EventList = nullptr;
      for (auto& label : inst->StatusLabels) label = nullptr;
      ClosePort(*inst);
      DisposeDriver(inst);  // writes history files into the host directory, if one is set
    }
    sim.Stop();
    sim.Close();
    platform::SetComDevicePath(comPort_, nullptr);
  }

  // The pseudo-terminal and a driver instance with its defaults, its event
  // list and status labels, answering within 0.5 s; the thread is not started.
  void OpenLine() {
    linePath_ = sim.OpenPty();
    ASSERT_FALSE(linePath_.empty()) << sim.LastError();
    inst = MakeHandInstance(window);
    ASSERT_NE(inst, nullptr);
    d = inst->Data;
    d->AnswerTime = Real48FromDouble(0.5);
  }

  // Starts the simulator's stations and opens the driver's port on the line.
  void ConnectLine() {
    ASSERT_TRUE(sim.Start());
    platform::SetComDevicePath(comPort_, linePath_.c_str());
    d->ComPort = comPort_;
    ApplyPortSettings(*inst);
    ASSERT_TRUE(PortIsOpen(*inst));
  }

  void StartDriver() { ASSERT_TRUE(StartDriverThread(*inst)); }
  void StopDriver() {
    if (inst != nullptr && inst->Thread != nullptr) JoinDriverThread(*inst);
  }

  // Runs the synchronised calls (as the host's message loop does) until
  // done() or the time is up.
  bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      if (inst->Ui.RunPending() == 0) platform::SleepMs(1);
    }
    return done();
  }
  void PumpFor(std::chrono::milliseconds t) {
    PumpUntil([] { return false; }, t);
  }
  // Pumps until the driver thread has gone through n more cycles, waking it
  // for each: enough for anything due to have happened (a frame to leave, an
  // answer to be taken), without guessing how long that takes on a loaded
  // machine.
  bool PumpCycles(int n, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    for (int i = 0; i < n; ++i) {
      const double start = d->Snapshot().CycleCount;
      WakeDriverThread(*inst);
      if (!PumpUntil([&] { return d->Snapshot().CycleCount > start; }, limit)) return false;
    }
    return true;
  }
  bool PumpUntilReceived(std::size_t n, std::chrono::milliseconds limit) {
    return PumpUntil([&] { return sim.Received().size() >= n; }, limit);
  }

  // The valid frames the simulator received, in hex.
  std::vector<std::string> ReceivedHex() const {
    std::vector<std::string> out;
    for (const auto& f : sim.Received()) out.push_back(ToHex(f.bytes));
    return out;
  }
  bool EventListHas(std::string_view text) const {
    for (int i = 0; i < events.size(); ++i)
      if (events.Line(i).find(text) != std::string::npos) return true;
    return false;
  }

  tksim::Simulator sim;
  DriverInstance* inst = nullptr;
  DataBlock* d = nullptr;
  HandWindow window;
  EventListControl& events = window.events;
  DialogLabel (&labels)[kStatusLabelCount] = window.labels;

 private:
  const uint32_t comPort_;
  std::string linePath_;
};

}  // namespace tkdrv::test
