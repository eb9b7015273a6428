/*
 * Defines the four bytes that every frame header starts with.
 */
#include "synctcp/TcpFrame.h"

namespace Vesk::Net {

const std::string SyncTcpMarker("\x11\x22\x33\x44", 4);

}  // namespace Vesk::Net
