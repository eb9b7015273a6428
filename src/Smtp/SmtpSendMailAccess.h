#pragma once

#include <string>

#include "VeskNet/Smtp.h"

namespace Vesk::Net {

// The composer and its result, for callers inside the library and its tests.
struct SmtpSendMailAccess {
    static bool CreatMessage(CSmtpSendMail& mail) { return mail.CreatMessage(); }
    static const std::string& Message(const CSmtpSendMail& mail) { return mail.message_; }
};

}  // namespace Vesk::Net
