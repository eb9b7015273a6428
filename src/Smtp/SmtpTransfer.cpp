// The transfer: one libcurl easy handle per call, driven through a multi handle of its own so
// that the attachments are composed while the server answers the commands before the data.
#include <curl/curl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <exception>

#include "Smtp/CurlReasons.h"
#include "Smtp/MailText.h"
#include "Smtp/MessageParts.h"
#include "VeskNet/Smtp.h"
#include "log/LogLine.h"
#include "platform/SystemCertStore.h"
#include "platform/VeskBase.h"

namespace Vesk::Net {
namespace {

constexpr long kUploadBuffer = 256 * 1024;

// The message as the read callback hands it over: from its start, composing what is still
// missing when libcurl asks for more than is written. Offsets, not pointers: the message may
// grow while it is read.
struct MessageReader {
    std::string* message;
    MessageParts* parts;
    std::size_t offset = 0;
};

// Whether libcurl can be told to leave signals alone: from 7.88 on it writes every socket, TLS
// records included (through a BIO of its own), with MSG_NOSIGNAL, so that no write raises
// SIGPIPE; and only a resolver in a thread of its own keeps its time-out without SIGALRM.
bool CurlNeedsNoSignalHandling() {
    static const bool quiet = [] {
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        return info != nullptr && info->version_num >= 0x075800 && (info->features & CURL_VERSION_ASYNCHDNS) != 0;
    }();
    return quiet;
}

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

// One transfer on a multi handle of its own, which keeps the connection until it is cleaned up
// and says QUIT to it then. While the server has not answered, the next slice of the message
// is composed instead of waiting: the commands before the data take several round trips, in
// which the attachments are written.
class Transfer {
public:
    explicit Transfer(CURL* curl) : curl_(curl), multi_(curl_multi_init()) {
        added_ = multi_ != nullptr && curl_multi_add_handle(multi_, curl_) == CURLM_OK;
    }
    ~Transfer() {
        if (added_) {
            LeaveWithoutWaiting(curl_);  // before the handle leaves: only then is its socket known
            (void)curl_multi_remove_handle(multi_, curl_);
        }
        if (multi_ != nullptr) (void)curl_multi_cleanup(multi_);
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Runs the transfer to its end, bounded by the handle's time-outs.
    CURLcode Run(MessageParts* parts) {
        if (!added_) return CURLE_OUT_OF_MEMORY;
        for (;;) {
            int running = 0;
            const CURLMcode code = curl_multi_perform(multi_, &running);
            if (code != CURLM_OK) return code == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
            if (running == 0) return Result();
            bool ready = false;
            while (!ready && !parts->Done()) {
                parts->Step();
                int events = 0;
                ready = curl_multi_wait(multi_, nullptr, 0, 0, &events) != CURLM_OK || events > 0;
            }
            // libcurl shortens the wait to its own next time-out.
            if (!ready) (void)curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
        }
    }

private:
    CURLcode Result() {
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == curl_) return message->data.result;
        }
        return CURLE_FAILED_INIT;
    }

    CURL* curl_;
    CURLM* multi_;
    bool added_ = false;
};

}  // namespace

size_t CSmtpSendMail::payload_source(void* buffer, size_t size, size_t count, void* stream) {
    auto* reader = static_cast<MessageReader*>(stream);
    const size_t room = size * count;
    if (reader == nullptr || room == 0) return 0;
    try {
        while (!reader->parts->Done() && reader->message->size() - reader->offset < room) reader->parts->Step();
    } catch (const std::exception& e) {
        VESK_LOG(ERROR) << "create message raised: " << e.what();
        return CURL_READFUNC_ABORT;
    }
    const std::size_t n = std::min(room, reader->message->size() - reader->offset);
    std::memcpy(buffer, reader->message->data() + reader->offset, n);
    reader->offset += n;
    return n;
}

bool CSmtpSendMail::SendMail() {
    // The head is written and every attachment file opened now; the rest is written during
    // the transfer, or after it when it ended early.
    MessageParts parts(&message_);
    bool composed = false;
    try {
        composed = ComposeHead(&parts);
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
        MessageReader reader{&message_, &parts};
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
        if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_READDATA, static_cast<void*>(&reader));
        if (code == CURLE_OK) code = curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
        // libcurl otherwise sets SIGPIPE aside and back around every call into it, two system
        // calls each time, dozens per mail.
        if (code == CURLE_OK && CurlNeedsNoSignalHandling()) code = curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        // libcurl's upload buffer at its default of 64 KB costs about a tenth more of the
        // sending thread's time per mail of 140 KB than one of 256 KB (bench/README.md); libcurl
        // keeps twice as much again for doubling leading dots, for the call's duration.
        (void)curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, kUploadBuffer);

        if (code != CURLE_OK) {
            last_error_ = code == CURLE_COULDNT_CONNECT ? SmtpErrConnect : SmtpErrOption;
            VESK_LOG(ERROR) << "smtp send mail failed, error:" << static_cast<int>(code);
            VESK_LOG(ERROR) << "smtp send mail failed, " << reasons.Words(code);
        } else {
            // Port 0 names no server port: fail as a bad address rather than let the
            // connection go anywhere.
            Transfer transfer(curl);
            code = port_ == 0 ? CURLE_URL_MALFORMAT : transfer.Run(&parts);
            long os_error = 0;
            (void)curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_error);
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
    // The message stays whole after the call, also when the transfer ended before its end.
    try {
        parts.Finish();
    } catch (const std::exception& e) {
        VESK_LOG(ERROR) << "create message raised: " << e.what();
    }
    return result;
}

}  // namespace Vesk::Net
