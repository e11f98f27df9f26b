// The driver's name from the host goes into file names (history files, the
// default log). These helpers make it one harmless name component.
#pragma once

#include <string>
#include <string_view>

namespace tkdrv {

// `text` as part of one file name: path separators ('\', '/'), a drive or
// stream colon, the characters Windows does not allow in names and control
// characters become '_', and so does every dot of a run of two or more dots,
// so the result never names another directory.
std::string FileNamePart(std::string_view text);

}  // namespace tkdrv
