// The frame format: building a frame, decoding a header, the big-endian reader.
#include <string>

#include "SyncTcpTestUtil.h"
#include "synctcp/TcpFrame.h"

using namespace Vesk::Net;
using SyncTcpTest::Bytes;
using SyncTcpTest::Hex;

namespace {

const std::string kPadding(44, '0');  // 22 zero bytes

// A header with the given marker, length field, type and flag, and padding (hex).
std::string Head(const std::string& marker, const std::string& length, const std::string& typeAndFlag,
                 const std::string& padding = kPadding) {
    // 64 hex digits make the 32 bytes of a header: 4 for the marker, 4 for the length, 1 each for
    // type and flag, 22 of padding.
    return Bytes(marker + length + typeAndFlag + padding);
}

}  // namespace

TEST(SyncTcpFrame, CombineWritesMarkerLengthTypeFlagPaddingAndData) {
    struct Case {
        std::int32_t type;
        std::string data;
        std::string expected;  // hex
    };
    // The length field counts the whole frame: 2 bytes of data give 34, written 22 in hex, and 300
    // give 332, written 14c. Of the type only the low byte travels, so 0x1234 becomes 34, 256
    // becomes 00 and -1 becomes ff.
    const Case cases[] = {
        {0, "",
         "1122334400000020"
         "0001" +
             kPadding},
        {-1, "",
         "1122334400000020"
         "ff01" +
             kPadding},
        {0x1234, "ab",
         "1122334400000022"
         "3401" +
             kPadding + "6162"},
        {7, std::string("\0\xff", 2),
         "1122334400000022"
         "0701" +
             kPadding + "00ff"},
        {256, std::string(300, 'x'),
         "112233440000014c"
         "0001" +
             kPadding + Hex(std::string(300, 'x'))},
    };
    for (const Case& c : cases) {
        SyncTcpClientSendInfo request;
        request.type = c.type;
        request.data = c.data;
        // Text left in the output shows that the frame replaces it and is not appended.
        std::string frame = "previous content";
        EXPECT_TRUE(CombineTcpMsg(frame, request));
        EXPECT_EQ(Hex(frame), c.expected) << "type " << c.type;

        // The reply record travels the same way.
        SyncTcpServerReply reply;
        reply.type = c.type;
        reply.data = c.data;
        std::string replyFrame;
        EXPECT_TRUE(CombineTcpMsg(replyFrame, reply));
        EXPECT_EQ(replyFrame, frame);
    }
    // A reply left as the callback found it.
    std::string frame;
    EXPECT_TRUE(CombineTcpMsg(frame, SyncTcpServerReply{}));
    EXPECT_EQ(Hex(frame),
              "1122334400000020"
              "ff01" +
                  kPadding);
}

TEST(SyncTcpFrame, DataThatNoReceiverWouldTakeIsRefused) {
    // The limit is on the data plus 32 header bytes, which must stay below 2^31. The last size is
    // 2^32: cut to 32 bits it would read as 0 and pass, so the argument has to be wider than that.
    EXPECT_TRUE(FitsOneFrame(0));
    EXPECT_TRUE(FitsOneFrame(0x7FFFFFFFu - 32));  // total 2^31 - 1
    EXPECT_FALSE(FitsOneFrame(0x80000000u - 32));
    EXPECT_FALSE(FitsOneFrame(0xFFFFFFFFu - 31));  // the total would wrap to 0
    EXPECT_FALSE(FitsOneFrame(0x100000000ull));
}

TEST(SyncTcpFrame, ParseChecksSizeMarkerAndLength) {
    struct Case {
        const char* name;
        std::string input;
        bool ok;
        std::int32_t bodyLength;
        int type;
        int flag;
    };
    // bodyLength is the length field less the 32 header bytes: 0x122 is 290 and gives 258. The
    // last three columns of the refused inputs are not compared, as the loop moves on once their
    // result is checked.
    const Case cases[] = {
        {"empty data", Head("11223344", "00000020", "0501"), true, 0, 5, 1},
        {"largest total", Head("11223344", "7fffffff", "ff01"), true, 2147483615, 255, 1},
        {"flag 0 and non-zero padding", Head("11223344", "00000122", "0700", std::string(44, 'a')), true, 258, 7, 0},
        {"31 bytes", Head("11223344", "00000020", "0001").substr(0, 31), false, -1, 0, 1},
        {"33 bytes", Head("11223344", "00000020", "0001") + "x", false, -1, 0, 1},
        {"empty", "", false, -1, 0, 1},
        {"reversed marker", Head("44332211", "00000020", "0001"), false, -1, 0, 1},
        {"total 31", Head("11223344", "0000001f", "0001"), false, -1, 0, 1},
        {"total 2^31", Head("11223344", "80000000", "0001"), false, -1, 0, 1},
        {"total 2^32 - 1", Head("11223344", "ffffffff", "0001"), false, -1, 0, 1},
    };
    for (const Case& c : cases) {
        SyncTcpHead head;
        EXPECT_EQ(ParseTcpHead(head, c.input), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(head.bodyLength, c.bodyLength) << c.name;
        EXPECT_EQ(head.type, c.type) << c.name;
        EXPECT_EQ(head.flag, c.flag) << c.name;
        // The padding is accepted whatever it holds but is not handed on: the case filled with aa
        // bytes still leaves reserved at zero.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(head.reserved), 22), std::string(22, '\0')) << c.name;
    }
}

TEST(SyncTcpFrame, BuiltHeadersParseBack) {
    for (const std::size_t size : {0u, 1u, 2047u, 70000u}) {
        SyncTcpServerReply reply;
        // Wider than the one byte the header has for it, so it comes back as 0xFE, which is 254
        // and not -2.
        reply.type = 0x1FE;
        reply.data.assign(size, 'd');
        std::string frame;
        ASSERT_TRUE(CombineTcpMsg(frame, reply));
        SyncTcpHead head;
        // The parser takes exactly 32 bytes and refuses 33, so the data has to be cut off first.
        ASSERT_TRUE(ParseTcpHead(head, frame.substr(0, 32)));
        EXPECT_EQ(head.bodyLength, static_cast<std::int32_t>(size));
        EXPECT_EQ(head.type, 0xFE);
        EXPECT_EQ(head.flag, 1);
        EXPECT_EQ(frame.size(), 32 + size);
    }
}

TEST(SyncTcpFrame, DecodeBigEndianSumsModulo2To32) {
    // A byte with four or more bytes after it adds a multiple of 2^32 and vanishes: in
    // ff00000000000001 the ff is worth 255 times 2^56, which leaves 1. No bytes at all give 0.
    const struct {
        std::string hex;
        std::uint32_t value;
    } cases[] = {
        {"", 0},
        {"ff", 0xFF},
        {"0102", 0x0102},
        {"00000020", 32},
        {"ffffffff", 0xFFFFFFFF},
        {"0102030405", 0x02030405},  // the first byte is shifted out
        {"ff00000000000001", 1},
    };
    for (const auto& c : cases) EXPECT_EQ(DecodeBigEndian(Bytes(c.hex)), c.value) << c.hex;
}
