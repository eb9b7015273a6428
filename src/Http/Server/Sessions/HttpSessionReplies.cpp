#include <cstdio>
#include <exception>

#include "Http/Server/Sessions/HttpSessionCommon.h"
#include "Http/Server/Records/ReplyHeader.h"
#include "Http/Server/Records/ResponseFields.h"

namespace Vesk::Net {

namespace net = boost::asio;
namespace http = boost::beast::http;

namespace {

// A null pointer passes only with length 0, which is why the appends below swap null for an empty
// literal.
bool BytesGiven(const char* data, unsigned long length) { return length == 0 || data != nullptr; }

}  // namespace

int CHttpSessionCommon::SendRspMsg(const HttpResponse& response, unsigned long length, const char* body,
                                   bool synchronous) {
    if (!BytesGiven(body, length) || !ReplyFieldsValid(response)) return 5;
    const auto kind = synchronous ? WriteJob::Kind::SyncReply : WriteJob::Kind::AsyncReply;
    if (OnSessionThread()) {
        // From a callback on the session's thread: written at once from the caller's bytes.
        WriteJob job(kind);
        std::string& head = ThreadHeaderText();
        try {
            AppendReplyHeader(head, response, requestVersion_.load(), length, keepAlive_.load(), job.closeAfter);
        } catch (const std::exception&) {
            return 5;
        }
        job.parts = {net::buffer(head), net::buffer(body, length), net::const_buffer()};
        if (!TakeAnswer()) return RefuseUnasked();
        return WriteOnThread(job);
    }
    auto job = std::make_shared<WriteJob>(kind);
    try {
        // Built before the lock, so the lock covers only the hand-over.
        job->storage.reserve(160 + length);
        AppendReplyHeader(job->storage, response, requestVersion_.load(), length, keepAlive_.load(), job->closeAfter);
        job->storage.append(body == nullptr ? "" : body, length);
        job->OwnStorage();
    } catch (const std::exception&) {
        // A status above 999, a field too large for the header, or no memory.
        return 5;
    }
    const auto lock = LockSend();
    if (!TakeAnswer()) return RefuseUnasked();
    return Submit(std::move(job), synchronous, lock);
}

int CHttpSessionCommon::SendRawMsg(const char* data, unsigned long length) {
    if (!BytesGiven(data, length)) return 5;
    auto job = std::make_shared<WriteJob>(WriteJob::Kind::Raw);
    try {
        job->storage.assign(data == nullptr ? "" : data, length);
        job->OwnStorage();
    } catch (const std::exception&) {
        return 5;
    }
    const auto lock = LockSend();
    if (!TakeAnswer()) return RefuseUnasked();
    return Submit(std::move(job), true, lock);
}

int CHttpSessionCommon::SendBigRspMsg(const HttpResponse& response, const char* data, unsigned long length,
                                      unsigned long long total) {
    if (!BytesGiven(data, length) || !ReplyFieldsValid(response)) return 5;
    auto job = std::make_shared<WriteJob>(WriteJob::Kind::Stream);
    const auto lock = LockSend();
    // The first piece answers the request; the next ones continue that reply.
    Answer state = answer_.load();
    if (state != Answer::Due && state != Answer::Big) return RefuseUnasked();
    try {
        if (state == Answer::Due) {
            HeaderResponse res;
            res.result(static_cast<unsigned>(response.status));
            res.version(requestVersion_.load());
            SetResponseFields(response, res);
            res.content_length(total);
            job->storage = SerializeHeader(res);
        }
        job->storage.append(data == nullptr ? "" : data, length);
        job->OwnStorage();
    } catch (const std::exception&) {
        return 5;
    }
    if (!answer_.compare_exchange_strong(state, Answer::Big)) return RefuseUnasked();
    return Submit(std::move(job), true, lock);
}

int CHttpSessionCommon::SendChunkRspMsg(const char* data, unsigned long length, bool last) {
    if (!BytesGiven(data, length)) return 5;
    auto job = std::make_shared<WriteJob>(WriteJob::Kind::Stream);
    const auto lock = LockSend();
    // The first piece answers the request; the next ones continue that reply until its last.
    Answer state = answer_.load();
    if (state != Answer::Due && state != Answer::Chunked) return RefuseUnasked();
    try {
        if (state == Answer::Due) {
            HeaderResponse res{http::status::ok, 11};
            res.set(http::field::server, "Beast");
            res.chunked(true);
            job->storage = SerializeHeader(res);
        }
        // An empty chunk would end the body: a piece without data writes none.
        if (length != 0) {
            char size[24];
            std::snprintf(size, sizeof(size), "%lx\r\n", length);
            job->storage += size;
            job->storage.append(data == nullptr ? "" : data, length);
            job->storage += "\r\n";
        }
        // A last call without data is the last chunk alone.
        if (last) job->storage += "0\r\n\r\n";
        job->OwnStorage();
    } catch (const std::exception&) {
        return 5;
    }
    if (!answer_.compare_exchange_strong(state, last ? Answer::None : Answer::Chunked)) return RefuseUnasked();
    return Submit(std::move(job), true, lock);
}

}  // namespace Vesk::Net
