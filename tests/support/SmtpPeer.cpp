/*
 * Runs the python mail peer as a child process and reads back what it leaves in a temporary
 * directory. The constructor turns the options into script arguments and waits until the port
 * accepts. Mails and Events parse the files afresh on each call and keep nothing between calls, so
 * a later call can return more.
 */
#include "support/SmtpPeer.h"

#include <fstream>
#include <sstream>

namespace VeskTest {
namespace {

// Takes 0-9 and lower-case a-f only; the caller must not pass other characters.
int Nibble(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }

// Two digits make one byte: "4a" gives 4 * 16 + 10 = 74, the letter J. A single digit left at the
// end is dropped.
std::string FromHex(const std::string& hex) {
    std::string out;
    out.reserve(hex.size() / 2);
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(Nibble(hex[i]) * 16 + Nibble(hex[i + 1]));
    return out;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool Exists(const std::string& path) { return std::ifstream(path).good(); }

}  // namespace

std::string ReceivedMail::Header(const std::string& name) const {
    // The colon and space keep a longer name from matching: "To" does not find "Topic: x". Case
    // matters.
    const std::string prefix = name + ": ";
    for (const auto& header : headers) {
        if (header.compare(0, prefix.size(), prefix) == 0) return header.substr(prefix.size());
    }
    return "";
}

// Tells a header with an empty value from a missing one; Header returns "" for both.
bool ReceivedMail::HasHeader(const std::string& name) const {
    const std::string prefix = name + ": ";
    for (const auto& header : headers) {
        if (header.compare(0, prefix.size(), prefix) == 0) return true;
    }
    return false;
}

// Members are destroyed in reverse order of declaration, so process_ stops the peer before dir_
// removes the directory it writes to.
SmtpPeer::SmtpPeer(const Options& options) : host_(options.host), port_(options.port) {
    // Settled before argv is built, because the script and the wait at the end must use the same
    // number.
    if (port_ == 0) port_ = FreePort();
    std::vector<std::string> argv = {kPython,  PeerScript("smtp_peer.py"),
                                     "--host", host_,
                                     "--port", std::to_string(port_),
                                     "--out",  dir_.path(),
                                     "--tls",  options.tls};
    if (!options.certificate.empty()) argv.insert(argv.end(), {"--cert", options.certificate, "--key", options.key});
    if (!options.login.empty()) argv.insert(argv.end(), {"--login", options.login});
    if (!options.mechanism.empty()) argv.insert(argv.end(), {"--mechanism", options.mechanism});
    if (options.auth_required) argv.push_back("--auth-required");
    if (options.auth_require_tls) argv.push_back("--auth-require-tls");
    if (options.stall_data) argv.push_back("--stall-data");
    if (options.stall_quit) argv.push_back("--stall-quit");
    ok_ = process_.StartAndWait(argv, host_, port_, std::chrono::seconds(15), dir_.File("peer.log"));
}

std::vector<ReceivedMail> SmtpPeer::Mails() const {
    std::vector<ReceivedMail> mails;
    // Files are numbered from 1, and the first number without a .txt file ends the list.
    for (int n = 1;; ++n) {
        const std::string base = dir_.File("mail-" + std::to_string(n));
        if (!Exists(base + ".txt")) break;
        ReceivedMail mail;
        mail.raw = ReadFile(base + ".raw");
        for (const std::string& line : Lines(ReadFile(base + ".txt"))) {
            const std::size_t space = line.find(' ');
            // In a line without a space, npos makes the whole line the key, and rest is empty.
            const std::string key = line.substr(0, space);
            const std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
            if (key == "from") {
                mail.from = rest;
            } else if (key == "rcpt") {
                mail.recipients.push_back(rest);
            } else if (key == "tls") {
                mail.tls = rest == "1";
            } else if (key == "auth") {
                mail.auth = rest;
            } else if (key == "header") {
                mail.headers.push_back(rest);
            } else if (key == "defects") {
                // stoi throws when rest does not start with a number, so the line must carry one.
                mail.defects = std::stoi(rest);
            } else if (key == "part") {
                std::istringstream fields(rest);
                ReceivedMail::Part part;
                std::string hex;
                std::string name;
                fields >> part.content_type >> part.charset >> name >> hex;
                // One leading character is removed before decoding: "=666f6f" gives "foo". A lone
                // "-" is kept as the mark for no name.
                part.file_name = name == "-" ? name : FromHex(name.substr(1));
                part.data = FromHex(hex);
                mail.parts.push_back(part);
            }
        }
        mails.push_back(mail);
    }
    return mails;
}

std::vector<std::string> SmtpPeer::Events() const {
    const std::string path = dir_.File("events");
    return Exists(path) ? Lines(ReadFile(path)) : std::vector<std::string>{};
}

}  // namespace VeskTest
