#pragma once

// The subsystem's diagnostics go to standard output, not to the log facility. Each line is
// handed to the stream in one piece so lines of concurrent threads do not mix.

#include <string>

namespace Vesk::Net::SyncTcpOutput {

// The text, a line end and a flush.
void Line(const std::string& text);
// The text and a flush, no line end: what follows continues on the same line.
void Text(const std::string& text);

}  // namespace Vesk::Net::SyncTcpOutput
