#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace Vesk::Net {

// The parts of a message still to be written after its head: each a text followed by the
// Base64 lines of a file's or a buffer's bytes (size / 54 + 1 lines of up to 54 bytes each).
// They are appended to the message in order, a slice at a time, so that the transfer can
// compose them while it waits for the server and hand them over as they are written.
class MessageParts {
public:
    explicit MessageParts(std::string* message) : message_(message) {}
    ~MessageParts();
    MessageParts(const MessageParts&) = delete;
    MessageParts& operator=(const MessageParts&) = delete;

    // The file is open and `size` bytes long; it is closed once its lines are written.
    void AddFile(std::string head, std::FILE* file, std::size_t size);
    // The bytes stay valid and unchanged until the parts are written.
    void AddMemory(std::string head, const unsigned char* data, std::size_t size);
    // A text alone.
    void AddText(std::string text);

    // The number of bytes the message has when every part is written.
    std::size_t FinalSize() const;
    bool Done() const { return next_ == parts_.size(); }
    // Appends the next part's text or the next slice of its lines.
    void Step();
    void Finish() {
        while (!Done()) Step();
    }

private:
    struct Part {
        std::string text;
        std::FILE* file = nullptr;
        const unsigned char* data = nullptr;
        std::size_t size = 0;
        std::size_t lines = 0;  // data lines still to be written
        std::size_t offset = 0;
        bool text_written = false;
    };

    void Close(Part& part);

    std::string* message_;
    std::vector<Part> parts_;
    std::size_t next_ = 0;
    std::vector<unsigned char> block_;
};

}  // namespace Vesk::Net
