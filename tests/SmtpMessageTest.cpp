// The mail composer and the settings: the message byte for byte, content types and file
// names, encoded words, refused texts, failures and copies.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Smtp/Base64Lines.h"
#include "Smtp/SmtpSendMailAccess.h"
#include "SmtpTestUtil.h"
#include "VeskNet/Smtp.h"
#include "support/LogCapture.h"
#include "support/Peer.h"

using SmtpTest::Base64;
using SmtpTest::DataLines;
using SmtpTest::Word;
using Vesk::Net::CSmtpSendMail;
using Vesk::Net::SmtpSendMailAccess;

namespace {

// A mail that can be composed: sender and one To address.
std::unique_ptr<CSmtpSendMail> MinimalMail(const std::string& charset = "utf-8") {
    auto mail = std::make_unique<CSmtpSendMail>(charset);
    mail->SetSendMail("sender@example.test");
    mail->AddRecvMail({"to@example.test"});
    return mail;
}

// Builds the message and returns a copy of it, also when the composer reports a failure. It uses
// EXPECT_EQ because the ASSERT macros return without a value and cannot stand in a function that
// gives back a string.
std::string Compose(CSmtpSendMail& mail, bool expect_ok = true) {
    EXPECT_EQ(SmtpSendMailAccess::CreatMessage(mail), expect_ok);
    return SmtpSendMailAccess::Message(mail);
}

// Ends right before the subject line. Its size therefore is the offset at which "Subject: " begins
// in a minimal mail, and one test uses it that way.
const std::string kHeadOfMinimal =
    "From: sender@example.test\r\nReply-To: sender@example.test\r\nTo: to@example.test\r\n";
// Starts with the line end of the subject, so an expected message is put together as "Subject: ",
// the encoded word, then this. It has utf-8 written into it and does not fit a mail made with
// another charset.
const std::string kMiddle =
    "\r\nX-Mailer: The Bat! (v3.02) Professional\r\nMime-Version: 1.0\r\n"
    "Content-Type: multipart/mixed;boundary=simple_boundary\r\n\r\n\r\n--simple_boundary\r\n"
    "Content-Type: text/plain;charset=\"utf-8\"\r\nContent-Transfer-Encoding: 7BIT\r\n\r\n";

// The type is passed with its semicolon, as in "text/plain;", and a tab comes before the name. The
// same encoded word must appear twice, as name and as filename.
std::string FilePartHead(const std::string& type, const std::string& word) {
    return "--simple_boundary\r\nContent-Type: " + type + "\tname=\"" + word +
           "\"\r\nContent-Disposition: attachment; filename=\"" + word +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
}

// Differs from FilePartHead by a few spaces: the composer writes no space after the colons and the
// semicolon of the last two headers. The comparisons are by byte, so the two helpers cannot be
// swapped or merged.
std::string MemoryPartHead(const std::string& type, const std::string& word) {
    return "--simple_boundary\r\nContent-Type: " + type + "\tname=\"" + word +
           "\"\r\nContent-Disposition:attachment;filename=\"" + word + "\"\r\nContent-Transfer-Encoding:base64\r\n\r\n";
}

}  // namespace

TEST(SmtpMessage, ComposedByteForByte) {
    VeskTest::TempDir dir;
    // The sizes lie around one data line: 54 bytes encode to 72 characters and fill it exactly, a
    // 55th starts a new one, and 0 and 1 are the smallest contents.
    const std::string empty, exact(54, 'x'), over = SmtpTest::Bytes(55), tiny = "\x01";
    dir.Write("empty.txt", empty);
    dir.Write("exact.png", exact);
    const std::string memory54 = SmtpTest::Bytes(54, 2), memory55 = SmtpTest::Bytes(55, 3);

    CSmtpSendMail mail;
    mail.SetSendMail("sender@example.test");
    mail.AddRecvMail({"a@example.test", "b@example.test"});
    mail.AddRecvMail({"c@example.test"});
    mail.AddCCRecvMail({"cc1@example.test", "cc2@example.test"});
    // This address must not show up in the message. The expected text has no line for it, and an
    // extra header would break the comparison.
    mail.AddBCCRecvMail({"hidden@example.test"});
    ASSERT_TRUE(mail.SetSubject("Quarterly report"));
    mail.SetBodyContent("Hello,\r\nthe figures.\r\n.\r\nEnd");
    mail.AddAttachment(dir.File("empty.txt"));
    mail.AddAttachment(dir.File("exact.png"));
    mail.AddAttachment("");  // ignored
    ASSERT_TRUE(mail.AddAttachment("logs/run.gif", memory54.data(), 54));
    // An attachment without a name is accepted and is called "attachment" in its headers.
    ASSERT_TRUE(mail.AddAttachment("", memory55.data(), 55));
    ASSERT_TRUE(mail.AddAttachment("one", tiny.data(), 1));

    // The parts come in a fixed order: the text, the files, then the in-memory attachments. The
    // empty file gives its headers and one empty line; the file of exactly 54 bytes gives its full
    // line and an empty one after it. The body is copied as it stands, including the line with a
    // single dot. "logs/run.gif" loses its directory.
    const std::string expected =
        "From: sender@example.test\r\n"
        "Reply-To: sender@example.test\r\n"
        "To: a@example.test,b@example.test,c@example.test\r\n"
        "Cc: cc1@example.test,cc2@example.test\r\n"
        "Subject: " +
        Word("Quarterly report") + kMiddle + "Hello,\r\nthe figures.\r\n.\r\nEnd\r\n" +
        FilePartHead("text/plain;", Word("empty.txt")) + "\r\n" + FilePartHead("image/png;", Word("exact.png")) +
        Base64(exact) + "\r\n\r\n" + MemoryPartHead("image/gif;", Word("run.gif")) + DataLines(memory54) +
        MemoryPartHead("application/octet-stream;", Word("attachment")) + DataLines(memory55) +
        MemoryPartHead("application/octet-stream;", Word("one")) + Base64(tiny) + "\r\n" +
        "--simple_boundary--\r\n\r\n\r\n";
    const std::string composed = Compose(mail);
    EXPECT_EQ(composed, expected);

    // Data lines: 72 characters but the last of each part; 55 bytes end in a 4-character line.
    EXPECT_NE(composed.find("\r\n" + Base64(memory55.substr(0, 54)) + "\r\n" + Base64(memory55.substr(54)) + "\r\n"),
              std::string::npos);
    // 54 bytes are 18 groups of three, and each gives four characters, so the line has 72. The one
    // byte left over is padded to a group of its own.
    EXPECT_EQ(Base64(memory55.substr(0, 54)).size(), 72u);
    EXPECT_EQ(Base64(memory55.substr(54)).size(), 4u);
    // Composing again rebuilds the same text.
    EXPECT_EQ(Compose(mail), expected);
    // The empty path that was ignored above did not count as an error.
    EXPECT_EQ(mail.GetLastError(), CSmtpSendMail::SmtpErrNone);
}

TEST(SmtpMessage, FreshObjectHasABareSubjectLineAndNoCopyLines) {
    auto mail = MinimalMail();
    EXPECT_EQ(Compose(*mail), kHeadOfMinimal + "Subject: " + kMiddle + "\r\n--simple_boundary--\r\n\r\n\r\n");

    // The capture covers both setters, so the expected output also shows that setting "x" prints
    // nothing. An empty subject is accepted, with a notice and not a failure.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(mail->SetSubject("x"));
    ASSERT_TRUE(mail->SetSubject(""));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "set an empty subject\n");
    // The offset proves two things at once: the subject line follows the To line directly, and
    // nothing is left of the "x" set before.
    EXPECT_EQ(Compose(*mail).find("Subject: \r\nX-Mailer"), kHeadOfMinimal.size());
}

TEST(SmtpMessage, CharsetNamesTheWordsAndTheTextPart) {
    auto mail = MinimalMail("gb2312");
    // The bytes are gb2312 already and must be encoded as given, without conversion: c4 e3 ba
    // becomes "xOO6" and the last byte c3 becomes "ww==".
    ASSERT_TRUE(mail->SetSubject("\xc4\xe3\xba\xc3"));
    const std::string composed = Compose(*mail);
    EXPECT_NE(composed.find("\r\nSubject: =?gb2312?B?xOO6ww==?=\r\n"), std::string::npos) << composed;
    EXPECT_NE(composed.find("Content-Type: text/plain;charset=\"gb2312\"\r\n"), std::string::npos);
}

TEST(SmtpMessage, ContentTypesAndFileNames) {
    struct Case {
        std::string name;  // of an in-memory attachment
        std::string type;
        std::string file_name;
    };
    // The type depends on the text after a dot in the whole name, the directory part included, and
    // is compared exactly: "a.jpeg" is an image, while "a.jpg" and "A.TXT" get the general type.
    // The file name is cut after a slash if there is one, and only otherwise after a backslash, so
    // "a/b\\c.txt" becomes "b\\c.txt". A name of "dir/" leaves the file name empty; an empty name
    // becomes "attachment".
    const std::vector<Case> cases = {
        {"a.txt", "text/plain;", "a.txt"},
        {"a.xml", "text/xml;", "a.xml"},
        {"a.html", "text/html;", "a.html"},
        {"a.jpeg", "image/jpeg;", "a.jpeg"},
        {"a.png", "image/png;", "a.png"},
        {"a.gif", "image/gif;", "a.gif"},
        {"setup.exe", "application/x-msdownload;", "setup.exe"},
        {"a.jpg", "application/octet-stream;", "a.jpg"},
        {"a.htm", "application/octet-stream;", "a.htm"},
        {"A.TXT", "application/octet-stream;", "A.TXT"},
        {"noextension", "application/octet-stream;", "noextension"},
        {"trailing.", "application/octet-stream;", "trailing."},
        {"archive.tar.gz", "application/octet-stream;", "archive.tar.gz"},
        {"D:\\docs.old\\readme", "application/octet-stream;", "readme"},  // extension "old\readme"
        {"D:\\docs\\notes.txt", "text/plain;", "notes.txt"},
        {"a/b\\c.txt", "text/plain;", "b\\c.txt"},
        {"dir.html/plain", "application/octet-stream;", "plain"},  // extension "html/plain"
        {"dir/", "application/octet-stream;", ""},
        {"", "application/octet-stream;", "attachment"},
    };
    for (const auto& c : cases) {
        auto mail = MinimalMail();
        ASSERT_TRUE(mail->AddAttachment(c.name, "z", 1)) << c.name;
        const std::string composed = Compose(*mail);
        // "eg==" is the encoded "z". The closing boundary is part of the search, so the whole part
        // is checked from its first header to its end.
        EXPECT_NE(composed.find(MemoryPartHead(c.type, Word(c.file_name)) + "eg==\r\n--simple_boundary--"),
                  std::string::npos)
            << "name " << c.name << "\n"
            << composed;
    }
}

TEST(SmtpMessage, EachFileAttachmentGetsItsOwnType) {
    VeskTest::TempDir dir;
    dir.Write("page.html", "<p>");
    dir.Write("plain", "p");
    dir.Write("photo.jpg", "j");
    auto mail = MinimalMail();
    mail->AddAttachment(dir.File("page.html"));
    mail->AddAttachment(dir.File("plain"));
    mail->AddAttachment(dir.File("photo.jpg"));
    const std::string composed = Compose(*mail);
    // The three parts are searched as one text and so must stand next to each other in the order
    // they were added. The file without an extension comes after the HTML page, so a type carried
    // over from the part before would show.
    EXPECT_NE(composed.find(FilePartHead("text/html;", Word("page.html")) + Base64("<p>") + "\r\n" +
                            FilePartHead("application/octet-stream;", Word("plain")) + Base64("p") + "\r\n" +
                            FilePartHead("application/octet-stream;", Word("photo.jpg")) + Base64("j") + "\r\n"),
              std::string::npos)
        << composed;
}

TEST(SmtpMessage, LongEncodedWordsAreSplitOnWholeCharacters) {
    struct Case {
        std::string text;
        std::size_t words;
    };
    const std::string e_acute = "\xc3\xa9";        // 2 bytes
    const std::string euro = "\xe2\x82\xac";       // 3 bytes
    const std::string emoji = "\xf0\x9f\x98\x80";  // 4 bytes
    std::string mixed;
    // One round is 2 + 2 + 3 + 4 = 11 bytes, so the text has 220 bytes and its possible cuts fall
    // at changing places inside the characters.
    for (int i = 0; i < 20; ++i) mixed += "ab" + e_acute + euro + emoji;
    // "=?utf-8?B?" and "?=" take 12 of the 75 characters allowed. Of the 63 left, base64 can use
    // 60, as it comes in fours, and these hold 45 bytes. So 45 letters fit in one word, 46 need
    // two, and 200 need five: four full ones and one with 20.
    const std::vector<Case> cases = {
        {std::string(45, 'a'), 1},  // a 75-character word stays whole
        {std::string(46, 'a'), 2},           {std::string(200, 'q'), 5}, {mixed, 5},
        {std::string(44, 'a') + e_acute, 2},  // the second byte would start the next word
    };
    for (const auto& c : cases) {
        auto mail = MinimalMail();
        ASSERT_TRUE(mail->SetSubject(c.text));
        ASSERT_TRUE(mail->AddAttachment(c.text + ".txt", "z", 1));
        const std::string composed = Compose(*mail);
        // 9 is the length of "Subject: ". The header runs up to X-Mailer and not to the first line
        // end, because a folded subject has line ends of its own.
        const std::size_t begin = composed.find("Subject: ") + 9;
        const std::string header = composed.substr(begin, composed.find("\r\nX-Mailer") - begin);
        // Words joined by folding; each at most 75 characters and a whole UTF-8 text.
        std::vector<std::string> words;
        // Cuts the header at each fold and leaves by the break inside. The step of 3 skips the
        // line end and the space that begins the next line.
        for (std::size_t at = 0;;) {
            const std::size_t fold = header.find("\r\n ", at);
            // In the last round fold is npos, and the resulting length is cut down to what is
            // left, so this takes the rest of the header.
            words.push_back(header.substr(at, fold - at));
            if (fold == std::string::npos) break;
            at = fold + 3;
        }
        EXPECT_EQ(words.size(), c.words) << header;
        std::string decoded;
        for (const auto& word : words) {
            EXPECT_LE(word.size(), 75u) << word;
            ASSERT_EQ(word.compare(0, 10, "=?utf-8?B?"), 0) << word;
            ASSERT_EQ(word.compare(word.size() - 2, 2, "?="), 0) << word;
            // Takes off the 10 characters in front and the 2 at the end, which the two checks
            // above have just confirmed.
            const std::string base64 = word.substr(10, word.size() - 12);
            std::string bytes(base64.size(), '\0');
            const int n =
                EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                reinterpret_cast<const unsigned char*>(base64.data()), static_cast<int>(base64.size()));
            ASSERT_GE(n, 0);
            // EVP_DecodeBlock counts padding as zero bytes and returns three bytes for each group
            // of four. One byte is taken off for each "=": "eg==" gives 3, less 2, which leaves
            // the single "z".
            bytes.resize(static_cast<std::size_t>(n) - std::count(base64.begin(), base64.end(), '='));
            // No word starts inside a character.
            EXPECT_NE(static_cast<unsigned char>(bytes[0]) & 0xC0, 0x80) << word;
            decoded += bytes;
        }
        // The words joined in order must give back the text, so no byte was lost or doubled at a
        // cut.
        EXPECT_EQ(decoded, c.text);
        // A text that fits must come out in the simple form that Word builds, without any fold.
        if (c.words == 1) {
            EXPECT_EQ(header, Word(c.text));
        }
        // The file name is folded the same way inside its quotes.
        std::string file_words;
        // The subject is set to the attachment's full name, so that the composer itself delivers
        // the folded form to look for. The search runs in composed, which was built earlier and
        // does not change with the new subject.
        ASSERT_TRUE(mail->SetSubject(c.text + ".txt"));
        const std::string again = Compose(*mail);
        const std::size_t subject_at = again.find("Subject: ") + 9;
        file_words = again.substr(subject_at, again.find("\r\nX-Mailer") - subject_at);
        EXPECT_NE(composed.find("\tname=\"" + file_words + "\"\r\nContent-Disposition:attachment;filename=\"" +
                                file_words + "\"\r\n"),
                  std::string::npos);
    }
}

TEST(SmtpMessage, TextsWithLineBreaksOrZeroBytesAreRefusedBySetters) {
    // The line end is tried as a pair and as each character alone. The zero byte needs an explicit
    // length, or the string would stop in front of it.
    for (const std::string& bad : {std::string("x\r\nBcc: spy@example.test"), std::string("x\ny"), std::string("x\ry"),
                                   std::string("x\0y", 3)}) {
        auto mail = MinimalMail();
        // Valid values go in first: a refused call must leave them in place, not clear them.
        ASSERT_TRUE(mail->SetSubject("kept"));
        ASSERT_TRUE(mail->SetSendName("Kept Name"));
        VeskTest::LogCapture log;
        EXPECT_FALSE(mail->SetSubject(bad));
        EXPECT_TRUE(log.Contains("set subject failed, line break or zero byte in the subject."));
        EXPECT_FALSE(mail->SetSendName(bad));
        EXPECT_TRUE(log.Contains("set send name failed, line break or zero byte in the name."));
        EXPECT_FALSE(mail->AddAttachment(bad, "data", 4));
        EXPECT_TRUE(log.Contains("AddAttachment, line break or zero byte in the name."));
        EXPECT_EQ(mail->GetLastError(), CSmtpSendMail::SmtpErrMessage);
        const std::string composed = Compose(*mail);
        EXPECT_NE(composed.find("\r\nSubject: " + Word("kept") + "\r\n"), std::string::npos);
        // None of the refused names has a known extension, so an attachment that had slipped in
        // would appear with an application type.
        EXPECT_EQ(composed.find("--simple_boundary\r\nContent-Type: application"), std::string::npos);
    }
}

TEST(SmtpMessage, AddressesAndPathsWithLineBreaksOrZeroBytesStopTheComposer) {
    using Setter = void (*)(CSmtpSendMail&, const std::string&);
    struct Case {
        // A plain function pointer is enough here, because the lambdas in the table capture
        // nothing.
        const char* what;
        Setter set;
    };
    const std::vector<Case> cases = {
        {"sender address", [](CSmtpSendMail& m, const std::string& v) { m.SetSendMail(v); }},
        {"To address",
         [](CSmtpSendMail& m, const std::string& v) {
             // A valid address comes first, so the check has to look past the first entry of the
             // list.
             m.AddRecvMail({"ok@example.test", v});
         }},
        {"Cc address", [](CSmtpSendMail& m, const std::string& v) { m.AddCCRecvMail({v}); }},
        {"Bcc address", [](CSmtpSendMail& m, const std::string& v) { m.AddBCCRecvMail({v}); }},
        {"attachment path", [](CSmtpSendMail& m, const std::string& v) { m.AddAttachment(v); }},
    };
    // These setters take the bad value without a report, unlike those for subject and name. It is
    // the composer that refuses, so the log is captured after the setter and around the composing
    // alone.
    for (const auto& c : cases) {
        for (const std::string& bad :
             {std::string("a@example.test>\r\nRCPT TO:<b@example.test"), std::string("a@example.test\n"),
              std::string("a\r"), std::string("/etc/hostname\0.txt", 18)}) {
            auto mail = MinimalMail();
            c.set(*mail, bad);
            VeskTest::LogCapture log;
            EXPECT_FALSE(SmtpSendMailAccess::CreatMessage(*mail)) << c.what;
            // The refusal leaves no partial message, in contrast to an attachment that cannot be
            // read, where the text built so far stays.
            EXPECT_EQ(SmtpSendMailAccess::Message(*mail), "") << c.what;
            EXPECT_EQ(mail->GetLastError(), CSmtpSendMail::SmtpErrMessage);
            // The case's name is part of the expected log line, so the names in the table must
            // keep the composer's own wording.
            EXPECT_TRUE(
                log.Contains(std::string("create message refused, line break or zero byte in a ") + c.what + "."))
                << c.what;
        }
    }
}

// Each mail lacks one required thing and has the rest: the first has recipients but no sender, the
// second a sender but just Cc and Bcc addresses, which do not replace a To address. Nothing is
// printed or logged; the result and the last error are the only signs.
TEST(SmtpMessage, MissingSenderOrRecipientFailsSilently) {
    CSmtpSendMail no_sender;
    no_sender.AddRecvMail({"to@example.test"});
    no_sender.AddCCRecvMail({"cc@example.test"});
    CSmtpSendMail no_to;
    no_to.SetSendMail("sender@example.test");
    no_to.AddCCRecvMail({"cc@example.test"});
    no_to.AddBCCRecvMail({"bcc@example.test"});
    for (CSmtpSendMail* mail : {&no_sender, &no_to}) {
        VeskTest::LogCapture log;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(SmtpSendMailAccess::CreatMessage(*mail));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_TRUE(log.DebugLines().empty());
        EXPECT_EQ(mail->GetLastError(), CSmtpSendMail::SmtpErrMessage);
        EXPECT_EQ(SmtpSendMailAccess::Message(*mail), "");
    }
}

TEST(SmtpMessage, AttachmentThatCannotBeReadStopsAfterItsHeaders) {
    VeskTest::TempDir dir;
    dir.Write("first.txt", "one");
    // A directory opens like a file on Linux and seeks to a huge size: refused like a
    // missing file instead of reading lines without end.
    for (const std::string& missing : {dir.File("missing.xml"), dir.path()}) {
        auto mail = MinimalMail();
        // A readable file comes before the failing one and an in-memory attachment after it. The
        // first must be complete in the message, and the last must not be there, since the text
        // ends with the headers of the failing part.
        mail->AddAttachment(dir.File("first.txt"));
        mail->AddAttachment(missing);
        ASSERT_TRUE(mail->AddAttachment("mem.txt", "m", 1));
        VeskTest::LogCapture log;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(SmtpSendMailAccess::CreatMessage(*mail));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "open attachment failed:" + missing + "\n");
        EXPECT_TRUE(log.Contains("open attachment failed."));
        // This is the code after calling the composer directly. When the same fault occurs inside
        // SendMail, GetLastError gives SmtpErrMessage, as the cases with a missing file and a
        // directory in tests/SmtpLastErrorTest.cpp show.
        EXPECT_EQ(mail->GetLastError(), CSmtpSendMail::SmtpErrAttachment);
        // The last part of the path, which the composer uses as the file name. For the directory
        // case it is the name of the temporary directory, expected to get the general type.
        const std::string tail = missing.substr(missing.rfind('/') + 1);
        const std::string type = tail == "missing.xml" ? "text/xml;" : "application/octet-stream;";
        const std::string expected_end =
            FilePartHead("text/plain;", Word("first.txt")) + Base64("one") + "\r\n" + FilePartHead(type, Word(tail));
        const std::string& message = SmtpSendMailAccess::Message(*mail);
        // Needed before the next line: with a shorter message the unsigned subtraction would wrap
        // around and substr would throw.
        ASSERT_GE(message.size(), expected_end.size());
        EXPECT_EQ(message.substr(message.size() - expected_end.size()), expected_end);
    }
}

TEST(SmtpMessage, InMemoryAttachmentWithoutDataIsRefused) {
    auto mail = MinimalMail();
    const char data[] = "abc";
    // Either fault is enough for a refusal, with the other argument valid or not. The first pair
    // spells out its type so that the list's element type can be deduced.
    for (const auto& [buffer, size] : {std::pair<const char*, unsigned>{nullptr, 3}, {data, 0}, {nullptr, 0}}) {
        VeskTest::LogCapture log;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(mail->AddAttachment("x.txt", buffer, size));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "AddAttachment, file buf is null or file size is 0\n");
        EXPECT_TRUE(log.Contains("AddAttachment, file buf is null or file size is 0."));
        EXPECT_EQ(mail->GetLastError(), CSmtpSendMail::SmtpErrAttachment);
    }
    // Nothing was added, and a later success leaves the last error in place.
    EXPECT_EQ(Compose(*mail), kHeadOfMinimal + "Subject: " + kMiddle + "\r\n--simple_boundary--\r\n\r\n\r\n");
    EXPECT_EQ(mail->GetLastError(), CSmtpSendMail::SmtpErrAttachment);
}

TEST(SmtpMessage, InMemoryAttachmentIsACopyOfTheCallersBytes) {
    auto mail = MinimalMail();
    std::string data = SmtpTest::Bytes(100, 7);
    const std::string original = data;
    ASSERT_TRUE(mail->AddAttachment("blob.bin", data.data(), static_cast<unsigned>(data.size())));
    // Overwrites the caller's buffer at the same length. An attachment that had kept the pointer
    // instead of the bytes could not give back the original.
    data.assign(data.size(), 'X');
    EXPECT_NE(Compose(*mail).find(DataLines(original)), std::string::npos);
}

TEST(SmtpMessage, CopiesOwnTheirBuffersAndCanBeDestroyedInAnyOrder) {
    auto original = MinimalMail();
    ASSERT_TRUE(original->SetSubject("copied"));
    ASSERT_TRUE(original->AddAttachment("a.txt", "first", 5));
    // Taken before any copy exists, and compared again after each step, when the object it came
    // from is gone.
    const std::string expected = Compose(*original);

    auto copy = std::make_unique<CSmtpSendMail>(*original);
    auto assigned = MinimalMail();
    ASSERT_TRUE(assigned->AddAttachment("old.bin", "old", 3));  // released by the assignment
    *assigned = *original;
    // Ends the source first, then the first copy further down. If the objects shared a buffer, the
    // next composing would read freed memory or a destructor would free it twice.
    original.reset();
    EXPECT_EQ(Compose(*copy), expected);
    copy.reset();
    EXPECT_EQ(Compose(*assigned), expected);

    // Assigning an object to itself keeps its attachments.
    CSmtpSendMail& self = *assigned;
    *assigned = self;
    EXPECT_EQ(Compose(*assigned), expected);

    // A copy grows on its own.
    CSmtpSendMail grown(*assigned);
    // A list of attachments shared between the two would make the added part appear in assigned as
    // well.
    ASSERT_TRUE(grown.AddAttachment("b.txt", "second", 6));
    EXPECT_EQ(Compose(*assigned), expected);
    EXPECT_NE(Compose(grown), expected);
}

TEST(SmtpMessage, LongAttachmentsKeepTheirLinesFromFilesAndMemory) {
    VeskTest::TempDir dir;
    // Around the sizes where the reading and encoding of large parts changes gear.
    for (const std::size_t size : {55295u, 55296u, 55297u, 110599u, 300000u}) {
        const std::string data = SmtpTest::Bytes(size, static_cast<unsigned>(size));
        dir.Write("part.dat", data);
        auto mail = MinimalMail();
        mail->AddAttachment(dir.File("part.dat"));
        // The same bytes under the same name go in a second time from memory, so the two parts
        // must agree in everything but the spacing of their headers.
        ASSERT_TRUE(mail->AddAttachment("part.dat", data.data(), static_cast<unsigned>(size)));
        const std::string composed = Compose(*mail);
        const std::string word = Word("part.dat");
        // Compares from the first attachment to the end of the message, so a lost or extra line
        // anywhere behind it is noticed.
        EXPECT_EQ(composed.substr(composed.find("--simple_boundary\r\nContent-Type: application")),
                  FilePartHead("application/octet-stream;", word) + DataLines(data) +
                      MemoryPartHead("application/octet-stream;", word) + DataLines(data) +
                      "--simple_boundary--\r\n\r\n\r\n")
            << size;
    }
}

TEST(SmtpMessage, AttachmentBase64MatchesTheStandardEncoding) {
    // Every length around the steps of three bytes, with bytes of all bit patterns; the input
    // lies in a block of exactly its bytes, so a read past them shows under AddressSanitizer,
    // and guard characters show a write past the output.
    const std::string all = SmtpTest::Bytes(300, 9) + std::string(6, '\xff') + std::string(6, '\0');
    for (std::size_t length = 0; length <= 130; ++length) {
        // Moves the start with the length, so that successive lengths do not all encode the same
        // leading bytes.
        const std::size_t offset = length % 7;
        const std::string data = all.substr(offset, length);
        const std::vector<unsigned char> block(all.begin() + offset, all.begin() + offset + length);
        // The buffer is two characters longer than the encoder may fill. They must still be "##"
        // afterwards, and at length 0 they are all that is left.
        std::string out(Vesk::Net::Base64Size(length) + 2, '#');
        const std::size_t n = Vesk::Net::EncodeBase64(block.data(), length, out.data());
        EXPECT_EQ(n, Vesk::Net::Base64Size(length));
        EXPECT_EQ(out, SmtpTest::Base64(data) + "##") << "length " << length;
    }
    // Bytes that give every character of the alphabet once, in order, at each alignment.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string every(48, '\0');
    // 64 characters without padding decode to 48 bytes, whose encoding is the alphabet itself.
    ASSERT_EQ(EVP_DecodeBlock(reinterpret_cast<unsigned char*>(every.data()),
                              reinterpret_cast<const unsigned char*>(alphabet.data()), 64),
              48);
    // Moving in steps of three keeps the groups whole, so the encoded text turns by four
    // characters each time: with shift 3 it begins with "EFGH" and ends with "ABCD". Each group of
    // the alphabet thus passes through every position in the block.
    for (std::size_t shift = 0; shift < 48; shift += 3) {
        const std::string data = every.substr(shift) + every.substr(0, shift);
        std::string text(64, '#');
        Vesk::Net::EncodeBase64(reinterpret_cast<const unsigned char*>(data.data()), 48, text.data());
        EXPECT_EQ(text, alphabet.substr(shift / 3 * 4) + alphabet.substr(0, shift / 3 * 4)) << shift;
    }
    // All bits set makes every group of six bits 63, the last place in the alphabet, which is "/".
    // 54 bytes fill one data line of 72, and the encoder adds no line end to it.
    const std::string ones(54, '\xff');
    std::string out(72, '#');
    Vesk::Net::EncodeBase64(reinterpret_cast<const unsigned char*>(ones.data()), 54, out.data());
    EXPECT_EQ(out, std::string(72, '/'));
}
