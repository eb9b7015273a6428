/*
 * Turns the host's reply calls into write jobs that own copies of the bytes, then hands each to
 * Submit under the send lock. Input that is refused, or a build that throws, returns 5 before
 * anything is queued. Once written, a whole reply leads to the next read or the close and a raw
 * one to the next read, while a streamed part leads to neither.
 */
#include <cstdio>
#include <exception>

#include "Http/Server/HttpSessionCommon.h"
#include "Http/Server/ReplyHeader.h"
#include "Http/Server/ResponseFields.h"

namespace Vesk::Net {

namespace http = boost::beast::http;

namespace {

// A null pointer passes only with length 0; the callers then copy from "" instead.
bool BytesGiven(const char* data, unsigned long length) { return length == 0 || data != nullptr; }

}  // namespace

int CHttpSessionCommon::SendRspMsg(const HttpResponse& response, unsigned long length, const char* body,
                                   bool synchronous) {
    if (!BytesGiven(body, length) || !ReplyFieldsValid(response)) return 5;
    auto job = std::make_shared<WriteJob>(synchronous ? WriteJob::Kind::SyncReply : WriteJob::Kind::AsyncReply);
    try {
        // Built before the lock, so the lock covers only the hand-over.
        job->head = BuildReplyHeader(response, requestVersion_.load(), length, keepAlive_.load(), job->closeAfter);
        job->body.assign(body == nullptr ? "" : body, length);
    } catch (const std::exception&) {
        // A status above 999, a field too large for the header, or no memory.
        return 5;
    }
    const auto lock = LockSend();
    // The lock is held through the wait, so a synchronous reply from a host thread keeps other
    // host threads' replies back until its result is known.
    return Submit(std::move(job), synchronous);
}

int CHttpSessionCommon::SendRawMsg(const char* data, unsigned long length) {
    if (!BytesGiven(data, length)) return 5;
    auto job = std::make_shared<WriteJob>(WriteJob::Kind::Raw);
    try {
        job->body.assign(data == nullptr ? "" : data, length);
    } catch (const std::exception&) {
        return 5;
    }
    const auto lock = LockSend();
    return Submit(std::move(job), true);
}

int CHttpSessionCommon::SendBigRspMsg(const HttpResponse& response, const char* data, unsigned long length,
                                      unsigned long long total) {
    if (!BytesGiven(data, length) || !ReplyFieldsValid(response)) return 5;
    auto job = std::make_shared<WriteJob>(WriteJob::Kind::Stream);
    // Taken before the started flag is read, so that two host threads cannot both add the header.
    const auto lock = LockSend();
    try {
        if (!bigStarted_.load()) {
            HeaderResponse res;
            res.result(static_cast<unsigned>(response.status));
            res.version(requestVersion_.load());
            SetResponseFields(response, res);
            // Announces the whole body, not this part: 1000 bytes sent as 400 and 600 get one
            // header with 1000.
            res.content_length(total);
            job->head = SerializeHeader(res);
        }
        job->body.assign(data == nullptr ? "" : data, length);
    } catch (const std::exception&) {
        return 5;
    }
    // Reached only when the build succeeded; after an exception the header is still due with the
    // next call.
    bigStarted_.store(true);
    return Submit(std::move(job), true);
}

int CHttpSessionCommon::SendChunkRspMsg(const char* data, unsigned long length, bool last) {
    if (!BytesGiven(data, length)) return 5;
    auto job = std::make_shared<WriteJob>(WriteJob::Kind::Stream);
    const auto lock = LockSend();
    try {
        if (!chunkStarted_.load()) {
            HeaderResponse res{http::status::ok, 11};
            res.set(http::field::server, "Beast");
            res.chunked(true);
            job->head = SerializeHeader(res);
        }
        char size[24];
        // The chunk size is in hex: 26 bytes give "1a" and a line end.
        std::snprintf(size, sizeof(size), "%lx\r\n", length);
        job->head += size;
        job->body.assign(data == nullptr ? "" : data, length);
        // The first line end closes this chunk's data; the zero-size chunk after it ends the body.
        job->tail = last ? "\r\n0\r\n\r\n" : "\r\n";
    } catch (const std::exception&) {
        return 5;
    }
    chunkStarted_.store(true);
    return Submit(std::move(job), true);
}

}  // namespace Vesk::Net
