// The composer: header block, text part and one Base64 part per attachment, separated by
// the boundary "simple_boundary".
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <vector>

#include "Smtp/MailText.h"
#include "VeskNet/Smtp.h"
#include "log/LogLine.h"
#include "platform/VeskBase.h"

namespace Vesk::Net {
namespace {

// Base64 lines of 72 characters.
constexpr std::size_t kChunk = 54;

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

// File data is read a block of lines at a time.
constexpr std::size_t kBlockLines = 1024;

// Appends exactly `lines` lines for the bytes given (lines * 54 >= length): line i holds the
// Base64 of bytes 54 i up to the smaller of 54 i + 54 and length, which is empty past the data.
// The lines are encoded by OpenSSL straight into the message: for a large attachment a
// temporary text and its copy cost a fifth of the composer's time.
void AppendBase64Lines(const unsigned char* data, std::size_t length, std::size_t lines, std::string* out) {
    const std::size_t full = length / kChunk;
    const std::size_t rest = length % kChunk;
    const std::size_t text = full * (kChunk / 3 * 4) + (rest + 2) / 3 * 4 + 2 * lines;
    const std::size_t end = out->size();
    out->resize(end + text + 1);  // room for the zero byte that ends each encoded line
    auto* to = reinterpret_cast<unsigned char*>(out->data() + end);
    for (std::size_t i = 0; i < lines; ++i) {
        const std::size_t n = i < full ? kChunk : (i == full ? rest : 0);
        if (n != 0) to += EVP_EncodeBlock(to, data + i * kChunk, static_cast<int>(n));
        *to++ = '\r';
        *to++ = '\n';
    }
    out->resize(end + text);
}

// Opened for reading as bytes; null for anything but a regular file, whose size could not
// bound the number of lines read.
std::FILE* OpenRegularFile(const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return nullptr;
    struct stat info {};
    if (::fstat(::fileno(file), &info) != 0 || !S_ISREG(info.st_mode)) {
        std::fclose(file);
        return nullptr;
    }
    return file;
}

// The part's size in bytes, taken by seeking to its end; -1 when that fails.
long FileSize(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_END) != 0) return -1;
    const long size = std::ftell(file);
    if (std::fseek(file, 0, SEEK_SET) != 0) return -1;
    return size;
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
    if (send_mail_.empty() || recv_mails_.empty()) {
        last_error_ = SmtpErrMessage;
        return false;
    }
    if (!CheckEnvelope()) return false;

    std::size_t data_size = 0;
    for (const SmtpAttachment& attachment : memory_attachments_) data_size += attachment.size;
    std::string& m = message_;
    m.clear();
    m.reserve(body_.size() + data_size / kChunk * 74 + 1024 * (1 + memory_attachments_.size()));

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

    for (const std::string& path : attachments_) {
        if (!AppendFileAttachment(path)) return false;
    }
    for (const SmtpAttachment& attachment : memory_attachments_) AppendMemoryAttachment(attachment);
    m += "--simple_boundary--\r\n\r\n\r\n";
    return true;
}

void CSmtpSendMail::AppendAttachmentHead(const std::string& name_source, const char* disposition,
                                         const char* encoding) {
    std::string& m = message_;
    m += "--simple_boundary";
    std::string name;
    GetFileName(name_source, name);
    std::string extension;
    GetFileType(name_source, extension);
    SetContentType(extension);
    (void)SetFileName(name);
    m += "\r\nContent-Type: ";
    m += content_type_;
    m += "\tname=\"";
    m += file_name_;
    m += "\"\r\n";
    m += disposition;
    m += "\"";
    m += file_name_;
    m += "\"\r\n";
    m += encoding;
    m += "\r\n\r\n";
}

bool CSmtpSendMail::AppendFileAttachment(const std::string& path) {
    std::string& m = message_;
    AppendAttachmentHead(path, "Content-Disposition: attachment; filename=", "Content-Transfer-Encoding: base64");
    std::FILE* file = OpenRegularFile(Base::UTF8ToLocal(path));
    const long size = file != nullptr ? FileSize(file) : -1;
    if (size < 0) {
        if (file != nullptr) std::fclose(file);
        PrintOut(Base::StringUtil::str_fmt("open attachment failed:%s\n", path.c_str()));
        VESK_LOG(ERROR) << "open attachment failed.";
        last_error_ = SmtpErrAttachment;
        return false;
    }
    m.reserve(m.size() + static_cast<std::size_t>(size) / kChunk * 74 + 128);
    // size / 54 + 1 reads of up to 54 bytes, a block of them at a time.
    std::vector<unsigned char> block(kBlockLines * kChunk);
    for (std::size_t lines = static_cast<std::size_t>(size) / kChunk + 1; lines > 0;) {
        const std::size_t block_lines = std::min(lines, kBlockLines);
        const std::size_t read = std::fread(block.data(), 1, block_lines * kChunk, file);
        AppendBase64Lines(block.data(), read, block_lines, &m);
        lines -= block_lines;
    }
    std::fclose(file);
    return true;
}

void CSmtpSendMail::AppendMemoryAttachment(const SmtpAttachment& attachment) {
    AppendAttachmentHead(attachment.name,
                         "Content-Disposition:attachment;filename=", "Content-Transfer-Encoding:base64");
    // size / 54 + 1 chunks of up to 54 bytes.
    AppendBase64Lines(reinterpret_cast<const unsigned char*>(attachment.buffer), attachment.size,
                      attachment.size / kChunk + 1, &message_);
}

}  // namespace Vesk::Net
