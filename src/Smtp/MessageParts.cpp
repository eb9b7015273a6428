#include "Smtp/MessageParts.h"

#include <algorithm>
#include <utility>

#include "Smtp/Base64Lines.h"

namespace Vesk::Net {
namespace {

// Lines per slice: about 14 KB of data, a few microseconds of work between two looks at the
// connection.
constexpr std::size_t kSliceLines = 256;

std::size_t LinesFor(std::size_t size) { return size / kBase64LineBytes + 1; }

}  // namespace

MessageParts::~MessageParts() {
    for (Part& part : parts_) Close(part);
}

void MessageParts::Close(Part& part) {
    if (part.file != nullptr) std::fclose(part.file);
    part.file = nullptr;
}

void MessageParts::AddFile(std::string head, std::FILE* file, std::size_t size) {
    Part part;
    part.file = file;
    // The slices are read whole into a buffer of their own: stdio's buffer would only add a
    // second read and a copy per slice.
    (void)std::setvbuf(file, nullptr, _IONBF, 0);
    try {
        part.text = std::move(head);
        part.size = size;
        part.lines = LinesFor(size);
        parts_.push_back(std::move(part));
    } catch (...) {
        Close(part);
        throw;
    }
}

void MessageParts::AddMemory(std::string head, const unsigned char* data, std::size_t size) {
    Part part;
    part.text = std::move(head);
    part.data = data;
    part.size = size;
    part.lines = LinesFor(size);
    parts_.push_back(std::move(part));
}

void MessageParts::AddText(std::string text) {
    Part part;
    part.text = std::move(text);
    parts_.push_back(std::move(part));
}

std::size_t MessageParts::FinalSize() const {
    std::size_t size = message_->size();
    for (std::size_t i = next_; i < parts_.size(); ++i) {
        const Part& part = parts_[i];
        if (!part.text_written) size += part.text.size();
        if (part.lines == 0) continue;
        // What is still to come: the lines from the current offset on.
        const std::size_t left = part.size - std::min(part.offset, part.size);
        size += Base64LinesSize(left, part.lines);
    }
    return size;
}

void MessageParts::Step() {
    if (Done()) return;
    Part& part = parts_[next_];
    if (!part.text_written) {
        message_->append(part.text);
        part.text_written = true;
    }
    if (part.lines > 0) {
        const std::size_t lines = std::min(part.lines, kSliceLines);
        const unsigned char* data = part.data + std::min(part.offset, part.size);
        std::size_t got = std::min(lines * kBase64LineBytes, part.size - std::min(part.offset, part.size));
        if (part.file != nullptr) {
            // Up to 54 bytes per line, whatever the size said: a file that shrank since gives
            // empty lines for what is missing.
            block_.resize(kSliceLines * kBase64LineBytes);
            got = std::fread(block_.data(), 1, lines * kBase64LineBytes, part.file);
            data = block_.data();
        }
        AppendBase64Lines(data, got, lines, message_);
        part.offset += lines * kBase64LineBytes;
        part.lines -= lines;
    }
    if (part.lines == 0) {
        Close(part);
        ++next_;
    }
}

}  // namespace Vesk::Net
