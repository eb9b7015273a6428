// The transfer: one libcurl easy handle per call, fed from a stream over the message.
#include <curl/curl.h>
#include <sys/socket.h>

#include <exception>
#include <istream>
#include <streambuf>

#include "Smtp/CurlReasons.h"
#include "Smtp/MailText.h"
#include "VeskNet/Smtp.h"
#include "log/LogLine.h"
#include "platform/SystemCertStore.h"
#include "platform/VeskBase.h"

namespace Vesk::Net {
namespace {

// A stream buffer over the composed message, read from its start without a copy of it (a
// copy costs as much as composing a large mail); the message stays unchanged meanwhile.
class MessageBuf : public std::streambuf {
public:
    explicit MessageBuf(const std::string& text) {
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

bool RequiresTls(EncryptMode mode) { return mode == EncryptSsl || mode == EncryptTls; }

// TLS from the first byte only on the SMTPS port; elsewhere STARTTLS when TLS is required.
std::string ServerUrl(EncryptMode mode, const std::string& server, std::uint32_t port) {
    const char* scheme = mode != EncryptNone && port == 465 ? "smtps://" : "smtp://";
    return scheme + server + ":" + std::to_string(port);
}

// libcurl keeps the connection after the transfer and says QUIT to it at clean-up, waiting
// for the answer as long as the server response time-out allows, outside the total: after a
// server that stopped answering, the call lasted twice the total. With the connection's
// reading side shut, QUIT still goes out but its answer is not waited for.
void LeaveWithoutWaiting(CURL* curl) {
    curl_socket_t socket = CURL_SOCKET_BAD;
    if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket) == CURLE_OK && socket != CURL_SOCKET_BAD) {
        (void)::shutdown(socket, SHUT_RD);
    }
}

}  // namespace

size_t CSmtpSendMail::payload_source(void* buffer, size_t size, size_t count, void* stream) {
    auto* in = static_cast<std::istream*>(stream);
    const size_t room = size * count;
    if (in == nullptr || room == 0) return 0;
    in->read(static_cast<char*>(buffer), static_cast<std::streamsize>(room));
    return static_cast<size_t>(in->gcount());
}

bool CSmtpSendMail::SendMail() {
    bool composed = false;
    try {
        composed = CreatMessage();
    } catch (const std::exception& e) {
        VESK_LOG(ERROR) << "create message raised: " << e.what();
    }
    if (!composed) {
        PrintOut("smtp send mail, create message failed.\n");
        VESK_LOG(ERROR) << "smtp send mail, create message failed.";
        last_error_ = SmtpErrMessage;
        return false;
    }

    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        VESK_LOG(ERROR) << "curl init failed";
        return false;
    }
    // Outlives the handle, which writes into it until it is cleaned up.
    const CurlReasons reasons(curl, RequiresTls(encrypt_mode_));
    curl_slist* recipients = nullptr;
    bool result = false;
    try {
        // The whole message with its length: zero bytes in the body travel too.
        MessageBuf buf(message_);
        std::istream stream(&buf);
        CURLcode code = CURLE_OK;
        // A login only where one is wanted: libcurl authenticates whenever a user name is set
        // and the server offers AUTH.
        if (auth_enable_ && !user_.empty()) {
            code = curl_easy_setopt(curl, CURLOPT_USERNAME, user_.c_str());
            if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_PASSWORD, password_.c_str());
        }
        const std::string url = ServerUrl(encrypt_mode_, server_, port_);
        if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        if (code == CURLE_OK) {
            (void)curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect_timeout_));
            (void)curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(total_timeout_));
            // libcurl waits for the answer to the data with its own response time-out (two
            // minutes), whatever the total: a stalled server must not hold the caller longer.
            if (total_timeout_ > 0) {
                (void)curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, static_cast<long>(total_timeout_));
            }
        }
        if (code == CURLE_OK && RequiresTls(encrypt_mode_)) {
            code = curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
            const long auth = encrypt_mode_ == EncryptSsl ? CURLFTPAUTH_SSL : CURLFTPAUTH_TLS;
            if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_FTPSSLAUTH, auth);
            // libcurl keeps its own built-in CA path; hand it the file the system store reads.
            const std::string ca_file = Platform::SystemCertStore::RootFile();
            if (code == CURLE_OK && !ca_file.empty()) code = curl_easy_setopt(curl, CURLOPT_CAINFO, ca_file.c_str());
        }
        if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_MAIL_FROM, send_mail_.c_str());
        if (code == CURLE_OK) {
            for (const auto* list : {&recv_mails_, &cc_recv_mails_, &bcc_recv_mails_}) {
                for (const std::string& address : *list) {
                    curl_slist* longer = curl_slist_append(recipients, address.c_str());
                    if (longer == nullptr) {
                        code = CURLE_OUT_OF_MEMORY;
                        break;
                    }
                    recipients = longer;
                }
            }
        }
        if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
        if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_READFUNCTION, &CSmtpSendMail::payload_source);
        if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_READDATA, static_cast<void*>(&stream));
        if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);

        if (code != CURLE_OK) {
            last_error_ = code == CURLE_COULDNT_CONNECT ? SmtpErrConnect : SmtpErrOption;
            VESK_LOG(ERROR) << "smtp send mail failed, error:" << static_cast<int>(code);
            VESK_LOG(ERROR) << "smtp send mail failed, " << reasons.Words(code);
        } else {
            // Port 0 names no server port: fail as a bad address rather than let the
            // connection go anywhere.
            code = port_ == 0 ? CURLE_URL_MALFORMAT : curl_easy_perform(curl);
            long os_error = 0;
            (void)curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_error);
            LeaveWithoutWaiting(curl);
            if (code != CURLE_OK) {
                const int info = static_cast<int>(CURLINFO_OS_ERRNO);
                // The numbers alone do not say what failed: libcurl's words follow on a line
                // of their own.
                const std::string words = reasons.Words(code);
                PrintOut(Base::StringUtil::str_fmt("send mail failed, err no:%d, curl info:%d, os error number:%d",
                                                   static_cast<int>(code), info, static_cast<int>(os_error)) +
                         "\nsend mail failed, " + words + "\n");
                VESK_LOG(ERROR) << "smtp send mail failed.err no:" << static_cast<int>(code) << " curl info:" << info
                                << " os error number:" << os_error;
                VESK_LOG(ERROR) << "smtp send mail failed, " << words;
                const std::string refusal = reasons.Refusal(code);
                if (!refusal.empty()) VESK_LOG(ERROR) << "smtp send mail, certificate refused: " << refusal;
            }
            result = code == CURLE_OK;
        }
    } catch (const std::exception& e) {
        VESK_LOG(ERROR) << "smtp send mail raised: " << e.what();
        result = false;
    }
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    return result;
}

}  // namespace Vesk::Net
