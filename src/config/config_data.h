// What loading the parameter file fills in: the settings, the station table
// and the log settings ($DIAGS, LOG_FILE). The driver's data block
// (host/data_block.h) provides it.
#pragma once

#include <string_view>

#include "core/driver_config.h"
#include "core/station_table.h"
#include "ui/log.h"

namespace tkdrv {

struct ConfigData : virtual DriverConfig, virtual StationTable, virtual LogState {};

// Where loading the parameter file reports, as it reads: diagnostic lines
// (tag and text) for the log, and lines for the operator's event list. The
// reader writes neither itself; Init sends them to the driver's log and event
// list, a tool may show or drop them.
class ConfigSink {
 public:
  virtual void Diagnostic(std::string_view tag, std::string_view text) = 0;
  virtual void EventLine(std::string_view text) = 0;

 protected:
  ~ConfigSink() = default;
};

// A sink that drops everything.
class NullConfigSink final : public ConfigSink {
 public:
  void Diagnostic(std::string_view, std::string_view) override {}
  void EventLine(std::string_view) override {}
};

}  // namespace tkdrv
