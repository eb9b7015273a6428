#include "synctcp/SyncTcpOutput.h"

#include <iostream>

namespace Vesk::Net::SyncTcpOutput {

void Line(const std::string& text) {
    std::string line;
    line.reserve(text.size() + 1);
    line.append(text).push_back('\n');
    std::cout.write(line.data(), static_cast<std::streamsize>(line.size()));
    std::cout.flush();
}

void Text(const std::string& text) {
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    std::cout.flush();
}

}  // namespace Vesk::Net::SyncTcpOutput
