#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "VeskNet/Export.h"

namespace Vesk::Net {

// How the mail server is reached: EncryptNone plain SMTP; EncryptSsl and EncryptTls TLS for
// the whole connection, from the first byte on port 465 and through STARTTLS on any other.
enum EncryptMode : std::int32_t { EncryptNone = 0, EncryptSsl = 1, EncryptTls = 2 };

// One in-memory attachment: its file name and a copy of the caller's bytes (size + 1 bytes,
// the last one 0), owned by the mail object that holds the record.
struct SmtpAttachment {
    std::string name;
    char* buffer = nullptr;
    std::uint32_t size = 0;
};

struct SmtpSendMailAccess;

// One e-mail: server and login, sender, recipients, subject, a plain-text body and
// attachments; SendMail composes a MIME message and delivers it over SMTP or SMTPS.
// An object serves one thread at a time.
class VESKNET_API CSmtpSendMail {
public:
    enum SmtpErrorCode : std::int32_t {
        SmtpErrNone = 0,
        SmtpErrMessage = 1,     // the message cannot be composed, or a text was refused
        SmtpErrAttachment = 2,  // an in-memory attachment without data
        SmtpErrConnect = 3,     // a transfer option answered "could not connect"
        SmtpErrOption = 7,      // a transfer option answered any other failure
    };

    // The character set named in the encoded words and the text part.
    explicit CSmtpSendMail(const std::string& charset = "utf-8");
    CSmtpSendMail(const CSmtpSendMail& other);
    CSmtpSendMail& operator=(const CSmtpSendMail& other);
    ~CSmtpSendMail();

    // With false (or an empty user name) no login is attempted.
    void SetAuthEnable(bool enable);
    void SetMailEncryptMode(EncryptMode mode);
    void SetSmtpServer(const std::string& user, const std::string& password, const std::string& server,
                       unsigned int port);
    // Stores the name as encoded words; false (and last error 1) for a name with CR, LF or NUL.
    bool SetSendName(const std::string& name);
    void SetSendMail(const std::string& address);
    // Appended in order to the To, Cc and Bcc lists; Bcc addresses are offered to the server
    // but written into no header.
    void AddRecvMail(const std::vector<std::string>& addresses);
    void AddCCRecvMail(const std::vector<std::string>& addresses);
    void AddBCCRecvMail(const std::vector<std::string>& addresses);
    // Empty: a "Subject: " line with nothing after it. False (and last error 1) when the
    // subject holds CR, LF or NUL; the subject set before stays.
    bool SetSubject(const std::string& subject);
    void SetBodyContent(const std::string& body);
    // A file (UTF-8 path) read when the message is composed; an empty path is ignored.
    void AddAttachment(const std::string& path);
    // A copy of size bytes; false (and last error 2) for a null buffer or size 0, false (and
    // last error 1) for a name with CR, LF or NUL. An empty name becomes "attachment".
    bool AddAttachment(const std::string& name, const char* buffer, unsigned int size);
    // Seconds for the connection and for the whole transfer.
    void SetTimeout(int connect_timeout, int total_timeout);
    // The last failure recorded; a later success does not clear it.
    SmtpErrorCode GetLastError() const;
    // Composes the message and delivers it; blocks until the transfer ends.
    bool SendMail();

private:
    friend struct SmtpSendMailAccess;

    bool CreatMessage();
    bool SetFileName(const std::string& name);
    void SetContentType(const std::string& extension);
    int GetFileType(const std::string& extension);
    void GetFileName(const std::string& path, std::string& name);
    void GetFileType(const std::string& path, std::string& extension);
    bool CheckEnvelope();
    void AppendAttachmentHead(const std::string& name_source, const char* disposition, const char* encoding);
    bool AppendFileAttachment(const std::string& path);
    void AppendMemoryAttachment(const SmtpAttachment& attachment);
    static size_t payload_source(void* buffer, size_t size, size_t count, void* stream);
    void ReleaseAttachments();

    std::string charset_;
    std::string subject_;
    std::string body_;
    std::string file_name_;
    std::string message_;
    std::string user_;
    std::string password_;
    std::string server_;
    std::uint32_t port_ = 0;
    std::string send_name_;
    std::string send_mail_;
    std::string content_type_;
    std::string reserved_;
    EncryptMode encrypt_mode_ = EncryptNone;
    bool auth_enable_ = true;
    std::vector<std::string> recv_mails_;
    std::vector<std::string> cc_recv_mails_;
    std::vector<std::string> bcc_recv_mails_;
    std::vector<std::string> attachments_;
    std::vector<SmtpAttachment> memory_attachments_;
    std::int32_t connect_timeout_ = 5;
    std::int32_t total_timeout_ = 10;
    SmtpErrorCode last_error_ = SmtpErrNone;
};

}  // namespace Vesk::Net
