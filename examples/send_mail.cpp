// Sends one plain-text mail with an attachment taken from memory.
//   send_mail HOST PORT FROM TO [SUBJECT]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "VeskNet/Smtp.h"

using namespace Vesk::Net;

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s HOST PORT FROM TO [SUBJECT]\n", argv[0]);
        return 2;
    }
    CSmtpSendMail mail;
    // A local sink: plain SMTP without login. For a real server: SetMailEncryptMode(EncryptTls)
    // and the user name and password in SetSmtpServer.
    mail.SetAuthEnable(false);
    mail.SetMailEncryptMode(EncryptNone);
    mail.SetSmtpServer("", "", argv[1], static_cast<unsigned int>(std::atoi(argv[2])));
    mail.SetSendName("VeskNet example");
    mail.SetSendMail(argv[3]);
    mail.AddRecvMail({argv[4]});
    mail.SetSubject(argc > 5 ? argv[5] : "Hello from VeskNet");
    mail.SetBodyContent("This mail was sent by the send_mail example.\r\n");
    const std::string report = "id,value\n1,42\n";
    mail.AddAttachment("report.csv", report.data(), static_cast<unsigned int>(report.size()));
    mail.SetTimeout(5, 20);
    if (!mail.SendMail()) {
        // A failed transfer leaves GetLastError() as it was: its reason is in the log.
        std::fprintf(stderr, "\nsend failed (last composing error %d)\n", static_cast<int>(mail.GetLastError()));
        return 1;
    }
    std::printf("sent\n");
    return 0;
}
