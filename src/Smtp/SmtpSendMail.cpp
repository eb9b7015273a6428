// The mail object's settings: construction, copies and the setters.
#include <cstring>
#include <new>

#include "Smtp/MailText.h"
#include "VeskNet/Smtp.h"
#include "log/LogLine.h"
#include "platform/VeskBase.h"

namespace Vesk::Net {
namespace {

// A copy of each record with a buffer of its own.
std::vector<SmtpAttachment> CopyAttachments(const std::vector<SmtpAttachment>& from) {
    std::vector<SmtpAttachment> copies;
    copies.reserve(from.size());
    try {
        for (const SmtpAttachment& attachment : from) {
            copies.push_back(SmtpAttachment{attachment.name, nullptr, attachment.size});
            copies.back().buffer = new char[static_cast<std::size_t>(attachment.size) + 1];
            std::memcpy(copies.back().buffer, attachment.buffer, static_cast<std::size_t>(attachment.size) + 1);
        }
    } catch (...) {
        for (SmtpAttachment& copy : copies) delete[] copy.buffer;
        throw;
    }
    return copies;
}

}  // namespace

CSmtpSendMail::CSmtpSendMail(const std::string& charset) : charset_(charset), subject_("Subject: ") {}

CSmtpSendMail::CSmtpSendMail(const CSmtpSendMail& other)
    : charset_(other.charset_),
      subject_(other.subject_),
      body_(other.body_),
      file_name_(other.file_name_),
      message_(other.message_),
      user_(other.user_),
      password_(other.password_),
      server_(other.server_),
      port_(other.port_),
      send_name_(other.send_name_),
      send_mail_(other.send_mail_),
      content_type_(other.content_type_),
      reserved_(other.reserved_),
      encrypt_mode_(other.encrypt_mode_),
      auth_enable_(other.auth_enable_),
      recv_mails_(other.recv_mails_),
      cc_recv_mails_(other.cc_recv_mails_),
      bcc_recv_mails_(other.bcc_recv_mails_),
      attachments_(other.attachments_),
      memory_attachments_(CopyAttachments(other.memory_attachments_)),
      connect_timeout_(other.connect_timeout_),
      total_timeout_(other.total_timeout_),
      last_error_(other.last_error_) {}

CSmtpSendMail& CSmtpSendMail::operator=(const CSmtpSendMail& other) {
    if (this == &other) return *this;
    CSmtpSendMail copy(other);
    std::swap(charset_, copy.charset_);
    std::swap(subject_, copy.subject_);
    std::swap(body_, copy.body_);
    std::swap(file_name_, copy.file_name_);
    std::swap(message_, copy.message_);
    std::swap(user_, copy.user_);
    std::swap(password_, copy.password_);
    std::swap(server_, copy.server_);
    std::swap(port_, copy.port_);
    std::swap(send_name_, copy.send_name_);
    std::swap(send_mail_, copy.send_mail_);
    std::swap(content_type_, copy.content_type_);
    std::swap(reserved_, copy.reserved_);
    std::swap(encrypt_mode_, copy.encrypt_mode_);
    std::swap(auth_enable_, copy.auth_enable_);
    std::swap(recv_mails_, copy.recv_mails_);
    std::swap(cc_recv_mails_, copy.cc_recv_mails_);
    std::swap(bcc_recv_mails_, copy.bcc_recv_mails_);
    std::swap(attachments_, copy.attachments_);
    std::swap(memory_attachments_, copy.memory_attachments_);  // the copy releases the old buffers
    std::swap(connect_timeout_, copy.connect_timeout_);
    std::swap(total_timeout_, copy.total_timeout_);
    std::swap(last_error_, copy.last_error_);
    return *this;
}

CSmtpSendMail::~CSmtpSendMail() { ReleaseAttachments(); }

void CSmtpSendMail::ReleaseAttachments() {
    for (SmtpAttachment& attachment : memory_attachments_) {
        delete[] attachment.buffer;
        attachment.buffer = nullptr;
    }
    memory_attachments_.clear();
}

void CSmtpSendMail::SetAuthEnable(bool enable) { auth_enable_ = enable; }

void CSmtpSendMail::SetMailEncryptMode(EncryptMode mode) { encrypt_mode_ = mode; }

void CSmtpSendMail::SetSmtpServer(const std::string& user, const std::string& password, const std::string& server,
                                  unsigned int port) {
    user_ = user;
    password_ = password;
    server_ = server;
    port_ = port;
}

bool CSmtpSendMail::SetSendName(const std::string& name) {
    if (HasLineBreakOrNul(name)) {
        VESK_LOG(ERROR) << "set send name failed, line break or zero byte in the name.";
        last_error_ = SmtpErrMessage;
        return false;
    }
    if (!EncodedWords(charset_, name, &send_name_)) {
        PrintOut(Base::StringUtil::str_fmt("base64 encode send name failed:%s", name.c_str()));
        VESK_LOG(ERROR) << "base64 encode send name failed:" << name;
        last_error_ = SmtpErrMessage;
        return false;
    }
    return true;
}

void CSmtpSendMail::SetSendMail(const std::string& address) { send_mail_ = address; }

void CSmtpSendMail::AddRecvMail(const std::vector<std::string>& addresses) {
    recv_mails_.insert(recv_mails_.end(), addresses.begin(), addresses.end());
}

void CSmtpSendMail::AddCCRecvMail(const std::vector<std::string>& addresses) {
    cc_recv_mails_.insert(cc_recv_mails_.end(), addresses.begin(), addresses.end());
}

void CSmtpSendMail::AddBCCRecvMail(const std::vector<std::string>& addresses) {
    bcc_recv_mails_.insert(bcc_recv_mails_.end(), addresses.begin(), addresses.end());
}

bool CSmtpSendMail::SetSubject(const std::string& subject) {
    if (subject.empty()) {
        PrintOut("set an empty subject\n");
        subject_ = "Subject: ";
        return true;
    }
    if (HasLineBreakOrNul(subject)) {
        VESK_LOG(ERROR) << "set subject failed, line break or zero byte in the subject.";
        last_error_ = SmtpErrMessage;
        return false;
    }
    std::string words;
    if (!EncodedWords(charset_, subject, &words)) {
        PrintOut(Base::StringUtil::str_fmt("base64 encode subject failed:%s", subject.c_str()));
        VESK_LOG(ERROR) << "base64 encode subject failed:" << subject;
        last_error_ = SmtpErrMessage;
        return false;
    }
    subject_ = "Subject: " + words;
    return true;
}

void CSmtpSendMail::SetBodyContent(const std::string& body) { body_ = body; }

void CSmtpSendMail::AddAttachment(const std::string& path) {
    if (!path.empty()) attachments_.push_back(path);
}

bool CSmtpSendMail::AddAttachment(const std::string& name, const char* buffer, unsigned int size) {
    if (buffer == nullptr || size == 0) {
        PrintOut("AddAttachment, file buf is null or file size is 0\n");
        VESK_LOG(ERROR) << "AddAttachment, file buf is null or file size is 0.";
        last_error_ = SmtpErrAttachment;
        return false;
    }
    if (HasLineBreakOrNul(name)) {
        VESK_LOG(ERROR) << "AddAttachment, line break or zero byte in the name.";
        last_error_ = SmtpErrMessage;
        return false;
    }
    try {
        memory_attachments_.push_back(SmtpAttachment{name.empty() ? "attachment" : name, nullptr, size});
        memory_attachments_.back().buffer = new char[static_cast<std::size_t>(size) + 1];
    } catch (const std::bad_alloc&) {
        if (!memory_attachments_.empty() && memory_attachments_.back().buffer == nullptr)
            memory_attachments_.pop_back();
        VESK_LOG(ERROR) << "AddAttachment, no memory for " << size << " bytes.";
        last_error_ = SmtpErrAttachment;
        return false;
    }
    char* copy = memory_attachments_.back().buffer;
    std::memcpy(copy, buffer, size);
    copy[size] = '\0';
    return true;
}

void CSmtpSendMail::SetTimeout(int connect_timeout, int total_timeout) {
    connect_timeout_ = connect_timeout;
    total_timeout_ = total_timeout;
}

CSmtpSendMail::SmtpErrorCode CSmtpSendMail::GetLastError() const { return last_error_; }

}  // namespace Vesk::Net
