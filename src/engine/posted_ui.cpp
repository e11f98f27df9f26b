/*
 * Holds event-list lines and status texts in the instance's PostedUi, under its lock, until the UI
 * thread applies them. A post made on the UI thread applies them at once; a post from any other
 * thread only sets WakeDue. WakeUiForPosted then queues one RunPosted call on the dispatcher, and
 * RunPostedUi empties the queue under the lock and applies the copy outside it.
 */
#include "engine/posted_ui.h"

#include "engine/engine_data.h"
#include "ui/dialog_label.h"

namespace tkdrv {

namespace {

// Dispatcher callback; context is the instance that WakeUiForPosted hands to Post.
void RunPosted(void* context) {
  RunPostedUi(*static_cast<EngineInstance*>(context));
}

}  // namespace

void WakeUiForPosted(EngineInstance& instance) {
  {
    PostedUi& p = instance.Posted;
    std::lock_guard lock(p.Lock);
    // WakeDue is cleared under the lock, so a burst of posts costs one dispatch; the next post
    // sets it again.
    if (!p.WakeDue) return;
    p.WakeDue = false;
  }
  instance.Ui.Post(RunPosted, &instance);
}

void PostEventLine(EngineInstance& instance, std::string_view line) {
  const bool onUiThread = instance.Ui.OnUiThread();
  {
    PostedUi& p = instance.Posted;
    std::lock_guard lock(p.Lock);
    // Ring is full: the oldest line is dropped by moving First on one slot, so the newest line
    // always fits.
    if (p.Count == kEventListLines) {
      p.First = (p.First + 1) % kEventListLines;  // would scroll out of the list anyway
      --p.Count;
    }
    p.Lines[(p.First + p.Count) % kEventListLines] = line;
    ++p.Count;
    if (!onUiThread) {
      p.WakeDue = true;
      return;
    }
  }
  // Runs after the lock is released, because RunPostedUi takes the same non-recursive mutex.
  RunPostedUi(instance);
}

void PostStatusTexts(EngineInstance& instance, std::string_view idle, std::string_view transmit,
                     std::string_view packet, std::string_view mem) {
  const bool onUiThread = instance.Ui.OnUiThread();
  {
    PostedUi& p = instance.Posted;
    std::lock_guard lock(p.Lock);
    p.Idle = idle;
    p.Transmit = transmit;
    p.Packet = packet;
    p.Mem = mem;
    p.TextsPending = true;
    if (!onUiThread) {
      p.WakeDue = true;
      return;
    }
  }
  RunPostedUi(instance);
}

bool RunPostedUi(EngineInstance& instance) {
  PostedUi& p = instance.Posted;
  ShortString<255> lines[kEventListLines];
  int count;
  bool texts;
  ShortString<255> idle, transmit, packet, mem;
  {
    std::lock_guard lock(p.Lock);
    count = p.Count;
    for (int i = 0; i < count; ++i) lines[i] = p.Lines[(p.First + i) % kEventListLines];
    // Count is 0 now, so First can restart at 0 without losing anything.
    p.First = 0;
    p.Count = 0;
    texts = p.TextsPending;
    p.TextsPending = false;
    if (texts) {
      idle = p.Idle;
      transmit = p.Transmit;
      packet = p.Packet;
      mem = p.Mem;
    }
  }
  // Applied outside the lock, so posting threads never wait on AddEventLine or SetText.
  for (int i = 0; i < count; ++i) AddEventLine(instance, lines[i].view());
  if (texts) {
    DialogLabel** labels = instance.StatusLabels;
    if (labels[kLabelIdle]) labels[kLabelIdle]->SetText(idle.view());
    if (labels[kLabelTransmit]) labels[kLabelTransmit]->SetText(transmit.view());
    if (labels[kLabelPacket]) labels[kLabelPacket]->SetText(packet.view());
    if (labels[kLabelMem]) labels[kLabelMem]->SetText(mem.view());
  }
  return count > 0 || texts;
}

}  // namespace tkdrv
