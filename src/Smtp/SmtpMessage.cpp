// The composer: header block, text part and one Base64 part per attachment, separated by
// the boundary "simple_boundary".
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "Smtp/MessageParts.h"
#include "Smtp/MailText.h"
#include "VeskNet/Smtp.h"
#include "log/LogLine.h"
#include "platform/VeskBase.h"

namespace Vesk::Net {
namespace {

// Extensions compared byte for byte; their index is the file type.
struct ContentType {
    const char* extension;
    const char* content_type;
};
constexpr ContentType kContentTypes[] = {
    {"txt", "text/plain;"},
    {"xml", "text/xml;"},
    {"html", "text/html;"},
    {"jpeg", "image/jpeg;"},
    {"png", "image/png;"},
    {"gif", "image/gif;"},
    {"exe", "application/x-msdownload;"},
};

void AppendJoined(const std::vector<std::string>& addresses, std::string* out) {
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i != 0) *out += ',';
        *out += addresses[i];
    }
}

// Opened for reading as bytes, with its size; null for anything but a regular file, whose size
// could not bound the number of lines read.
std::FILE* OpenRegularFile(const std::string& path, long* size) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return nullptr;
    struct stat info {};
    if (::fstat(::fileno(file), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        std::fclose(file);
        return nullptr;
    }
    *size = static_cast<long>(info.st_size);
    return file;
}

}  // namespace

int CSmtpSendMail::GetFileType(const std::string& extension) {
    for (int i = 0; i < static_cast<int>(std::size(kContentTypes)); ++i) {
        if (extension == kContentTypes[i].extension) return i;
    }
    return -1;
}

void CSmtpSendMail::SetContentType(const std::string& extension) {
    const int type = GetFileType(extension);
    content_type_ = type >= 0 ? kContentTypes[type].content_type : "application/octet-stream;";
}

void CSmtpSendMail::GetFileName(const std::string& path, std::string& name) {
    std::size_t separator = path.rfind('/');
    if (separator == std::string::npos) separator = path.rfind('\\');
    name = separator == std::string::npos ? path : path.substr(separator + 1);
}

void CSmtpSendMail::GetFileType(const std::string& path, std::string& extension) {
    const std::size_t dot = path.rfind('.');
    if (dot != std::string::npos) extension = path.substr(dot + 1);
}

bool CSmtpSendMail::SetFileName(const std::string& name) {
    if (!EncodedWords(charset_, name, &file_name_)) {
        PrintOut(Base::StringUtil::str_fmt("base64 encode fileName failed:%s", name.c_str()));
        VESK_LOG(ERROR) << "base64 encode fileName failed:" << name;
        last_error_ = SmtpErrMessage;
        return false;
    }
    return true;
}

bool CSmtpSendMail::CheckEnvelope() {
    const char* refused = nullptr;
    if (HasLineBreakOrNul(send_mail_)) refused = "sender address";
    for (const auto& address : recv_mails_) {
        if (refused == nullptr && HasLineBreakOrNul(address)) refused = "To address";
    }
    for (const auto& address : cc_recv_mails_) {
        if (refused == nullptr && HasLineBreakOrNul(address)) refused = "Cc address";
    }
    for (const auto& address : bcc_recv_mails_) {
        if (refused == nullptr && HasLineBreakOrNul(address)) refused = "Bcc address";
    }
    for (const auto& path : attachments_) {
        if (refused == nullptr && HasLineBreakOrNul(path)) refused = "attachment path";
    }
    if (refused == nullptr) return true;
    VESK_LOG(ERROR) << "create message refused, line break or zero byte in a " << refused << ".";
    last_error_ = SmtpErrMessage;
    return false;
}

bool CSmtpSendMail::CreatMessage() {
    MessageParts parts(&message_);
    if (!ComposeHead(&parts)) return false;
    parts.Finish();
    return true;
}

bool CSmtpSendMail::ComposeHead(MessageParts* parts) {
    if (send_mail_.empty() || recv_mails_.empty()) {
        last_error_ = SmtpErrMessage;
        return false;
    }
    if (!CheckEnvelope()) return false;

    std::string& m = message_;
    m.clear();
    m += "From: ";
    m += send_mail_;
    m += "\r\nReply-To: ";
    m += send_mail_;
    m += "\r\nTo: ";
    AppendJoined(recv_mails_, &m);
    m += "\r\n";
    if (!cc_recv_mails_.empty()) {
        m += "Cc: ";
        AppendJoined(cc_recv_mails_, &m);
        m += "\r\n";
    }
    // Blind copies are offered to the server only: a header line would show them to everyone.
    m += subject_;
    m += "\r\nX-Mailer: The Bat! (v3.02) Professional";
    m += "\r\nMime-Version: 1.0";
    m += "\r\nContent-Type: multipart/mixed;boundary=simple_boundary";
    m += "\r\n\r\n\r\n--simple_boundary";

    m += "\r\nContent-Type: text/plain;charset=\"";
    m += charset_;
    m += "\"\r\nContent-Transfer-Encoding: 7BIT\r\n\r\n";
    // A bare LF or CR would end the data early at servers that take it for a line end, and
    // what follows would be read as commands; on CR LF lines the transfer doubles a leading dot.
    AppendWithCrLf(body_, &m);
    m += "\r\n";

    // Every file is opened here, before anything is sent: one that cannot be read stops the
    // message after its headers, with the parts before it written whole.
    for (const std::string& path : attachments_) {
        std::string head =
            AttachmentHead(path, "Content-Disposition: attachment; filename=", "Content-Transfer-Encoding: base64");
        long size = -1;
        std::FILE* file = OpenRegularFile(Base::UTF8ToLocal(path), &size);
        if (file == nullptr) {
            parts->Finish();
            m += head;
            PrintOut(Base::StringUtil::str_fmt("open attachment failed:%s\n", path.c_str()));
            VESK_LOG(ERROR) << "open attachment failed.";
            last_error_ = SmtpErrAttachment;
            return false;
        }
        parts->AddFile(std::move(head), file, static_cast<std::size_t>(size));
    }
    for (const SmtpAttachment& attachment : memory_attachments_) {
        parts->AddMemory(
            AttachmentHead(attachment.name, "Content-Disposition:attachment;filename=", "Content-Transfer-Encoding:base64"),
            reinterpret_cast<const unsigned char*>(attachment.buffer), attachment.size);
    }
    parts->AddText("--simple_boundary--\r\n\r\n\r\n");
    m.reserve(parts->FinalSize());
    return true;
}

std::string CSmtpSendMail::AttachmentHead(const std::string& name_source, const char* disposition,
                                          const char* encoding) {
    std::string name;
    GetFileName(name_source, name);
    std::string extension;
    GetFileType(name_source, extension);
    SetContentType(extension);
    (void)SetFileName(name);
    std::string head = "--simple_boundary\r\nContent-Type: ";
    head += content_type_;
    head += "\tname=\"";
    head += file_name_;
    head += "\"\r\n";
    head += disposition;
    head += "\"";
    head += file_name_;
    head += "\"\r\n";
    head += encoding;
    head += "\r\n\r\n";
    return head;
}

}  // namespace Vesk::Net
