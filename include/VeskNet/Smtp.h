#pragma once

/// @file
/// The mail sender: a MIME message composed by the library, delivered by libcurl over SMTP or
/// SMTPS.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "VeskNet/Export.h"

namespace Vesk::Net {

/// How the mail server is reached: EncryptNone plain SMTP; EncryptSsl and EncryptTls require TLS
/// for the whole connection, from the first byte on port 465 and through STARTTLS on any other
/// port (the send fails when the server cannot upgrade). The server certificate is always
/// verified against the system trust file (SSL_CERT_FILE, else OpenSSL's default).
enum EncryptMode : std::int32_t { EncryptNone = 0, EncryptSsl = 1, EncryptTls = 2 };

/// One in-memory attachment: its file name and a copy of the caller's bytes (size + 1 bytes,
/// the last one 0), owned by the mail object that holds the record.
struct SmtpAttachment {
    std::string name;
    char* buffer = nullptr;
    std::uint32_t size = 0;
};

struct SmtpSendMailAccess;
class MessageParts;

/// One e-mail: server and login, sender, recipients, subject, a plain-text body and
/// attachments; SendMail() composes a MIME message and delivers it over SMTP or SMTPS.
///
/// Everything runs on the caller's thread; SendMail() blocks until the transfer has ended. An
/// object serves one thread at a time; different objects may send at the same time. Besides the
/// log, a failed transfer prints two lines on standard output ("send mail failed, err no:..."
/// with libcurl's code, then "send mail failed, curl error: ..." with libcurl's words for it),
/// and a message that cannot be composed prints "smtp send mail, create message failed." (after
/// "open attachment failed:" and the path, for a file that cannot be opened). A refused
/// in-memory attachment and an empty subject print a line there too (see the calls).
///
/// Texts are copied at each call. The sender name and the subject travel as Base64 encoded
/// words; addresses are not checked beyond refusing CR, LF and NUL.
class VESKNET_API CSmtpSendMail {
public:
    /// What GetLastError() reports. A failed transfer (server not reachable, refused,
    /// timed out, certificate refused) sets none of these: its libcurl code and words are
    /// printed and logged instead. Nor does a libcurl handle that cannot be made.
    enum SmtpErrorCode : std::int32_t {
        /// No failure recorded: the initial value. A failed transfer leaves it, so it does not
        /// tell that a mail went out; SendMail()'s result does.
        SmtpErrNone = 0,
        /// The message cannot be composed (no sender address, no To recipient, an attachment
        /// file that cannot be read or is not a regular file, CR, LF or NUL in an address or
        /// attachment path): nothing is sent. Or a setter refused a text (SetSubject,
        /// SetSendName, the name given to AddAttachment), and the mail goes without it.
        SmtpErrMessage = 1,
        /// AddAttachment() refused an in-memory attachment: a null buffer, size 0, or no
        /// memory for its copy. (An attachment file that cannot be read gives SmtpErrMessage.)
        SmtpErrAttachment = 2,
        /// Kept for a libcurl option that answers "could not connect"; libcurl's options do not
        /// answer it, and a server that cannot be reached is a failed transfer, which sets no code.
        SmtpErrConnect = 3,
        /// libcurl refused an option of the transfer (for example a server name longer than
        /// the 8,000,000 bytes it takes), or there was no memory for the recipient list: nothing
        /// is sent, and nothing is printed.
        SmtpErrOption = 7,
    };

    /// @param charset the character set named in the encoded words and the text part.
    explicit CSmtpSendMail(const std::string& charset = "utf-8");
    CSmtpSendMail(const CSmtpSendMail& other);
    CSmtpSendMail& operator=(const CSmtpSendMail& other);
    ~CSmtpSendMail();

    /// Log in (default true); with false, or an empty user name, no login is attempted.
    void SetAuthEnable(bool enable);
    /// Default EncryptNone.
    void SetMailEncryptMode(EncryptMode mode);
    /// The server (host name or address; an IPv6 address in brackets) and port, and the login.
    void SetSmtpServer(const std::string& user, const std::string& password, const std::string& server,
                       unsigned int port);
    /// Stores the sender's display name as encoded words; the message does not carry it (From
    /// holds the address alone). False (and last error 1) for a name with CR, LF or NUL.
    bool SetSendName(const std::string& name);
    /// The sender's address: the envelope sender, From and Reply-To.
    void SetSendMail(const std::string& address);
    /// Appended in order to the To, Cc and Bcc lists; Bcc addresses are offered to the server
    /// but written into no header.
    void AddRecvMail(const std::vector<std::string>& addresses);
    void AddCCRecvMail(const std::vector<std::string>& addresses);
    void AddBCCRecvMail(const std::vector<std::string>& addresses);
    /// Empty: a "Subject: " line with nothing after it, and "set an empty subject" on standard
    /// output. False (and last error 1) when the subject holds CR, LF or NUL; the subject set
    /// before stays.
    bool SetSubject(const std::string& subject);
    /// The plain-text body. Every line end in it (CR LF, a bare LF or a bare CR) is sent as
    /// CR LF; a line that starts with "." arrives as written (the dot is doubled on the wire).
    void SetBodyContent(const std::string& body);
    /// A file (UTF-8 path) read when the message is composed, at each SendMail(): opened before
    /// the connection is made (one that cannot be opened stops the call with nothing sent) and
    /// read while the server answers the commands before the data. An empty path is ignored.
    /// The content type follows the extension.
    void AddAttachment(const std::string& path);
    /// Copies @p size bytes of @p buffer (the caller keeps its buffer); false (and last error 2)
    /// for a null buffer or size 0 (also printed: "AddAttachment, file buf is null or file size
    /// is 0"), false (and last error 1) for a name with CR, LF or NUL. An empty name becomes
    /// "attachment".
    bool AddAttachment(const std::string& name, const char* buffer, unsigned int size);
    /// Seconds for the connection and for the whole transfer (defaults 5 and 10); they also bound
    /// a server that stops answering. SendMail() returns within the total: the QUIT that ends
    /// the connection is sent, but its answer is not waited for.
    void SetTimeout(int connect_timeout, int total_timeout);
    /// The last failure recorded; a later success does not clear it, and a failed transfer does
    /// not set it (see SmtpErrorCode).
    SmtpErrorCode GetLastError() const;
    /// Composes the message and delivers it; blocks until the transfer ends. True when the
    /// server accepted the mail. It may be called again: the mail is composed and sent anew.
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
    std::string AttachmentHead(const std::string& name_source, const char* disposition, const char* encoding);
    bool ComposeHead(MessageParts* parts);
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
