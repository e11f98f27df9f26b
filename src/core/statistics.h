// The line statistics: cycle times and frame counters. The driver thread
// changes them under SharedValueLock; the host reads one consistent copy.
#pragma once

#include "base/real48.h"
#include "core/value_lock.h"

namespace tkdrv {

struct StatisticsSnapshot {
  double CycleTime = 0, CycleTimeMax = 0, CycleTimeSum = 0, CycleCount = 0;
  double SinceLastAnswer = 0, AnswerTimer = 0;
  double FramesValid = 0, FramesReceived = 0, FramesSent = 0, AnswerTimeouts = 0;
};

struct Statistics : virtual SharedValueLock {
  double CycleTimeSum = 0;
  double CycleCount = 0;
  double LastCycleStart = 0;
  double CycleTime = 0;
  double CycleTimeMax = 0;
  Real48 SinceLastAnswer, AnswerTimer, FramesValid, FramesReceived, FramesSent, AnswerTimeouts;

  // All of them at one moment.
  StatisticsSnapshot Snapshot() const {
    std::lock_guard lock(ValueLock);
    StatisticsSnapshot s;
    s.CycleTime = CycleTime;
    s.CycleTimeMax = CycleTimeMax;
    s.CycleTimeSum = CycleTimeSum;
    s.CycleCount = CycleCount;
    s.SinceLastAnswer = Real48ToDouble(SinceLastAnswer);
    s.AnswerTimer = Real48ToDouble(AnswerTimer);
    s.FramesValid = Real48ToDouble(FramesValid);
    s.FramesReceived = Real48ToDouble(FramesReceived);
    s.FramesSent = Real48ToDouble(FramesSent);
    s.AnswerTimeouts = Real48ToDouble(AnswerTimeouts);
    return s;
  }
};

}  // namespace tkdrv
