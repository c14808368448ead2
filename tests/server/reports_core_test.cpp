// The reports' pieces on their own: the multipart reader fed at every cut,
// its limits, the names a client sends, and how a download names a file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "class-server/core/multipart.h"
#include "class-server/core/reports.h"

namespace {

// Keeps names and bytes in step, one entry in each for every file opened. Write adds to the last
// entry, so it relies on an Open before it. Each method returns true, so a refusal in these tests
// comes from the reader and not from here.
struct Recorded : MultipartReader::Files {
    std::vector<std::string> names;
    std::vector<std::string> bytes;
    bool Open(const std::string& field, const std::string& fileName) override
    {
        names.push_back(field + ":" + fileName);
        bytes.emplace_back();
        return true;
    }
    bool Write(std::string_view more) override
    {
        bytes.back() += more;
        return true;
    }
    bool Close() override { return true; }
};

// The second part holds a line that starts like the delimiter, "\r\n--Xy", and then differs, so a
// reader that held those bytes back must hand them over as content. The third has a lower-case
// header name, an unquoted field name, an empty file name and no content, as a form with no file
// chosen sends.
const std::string FORM = "--XyZ\r\n"
                         "Content-Disposition: form-data; name=\"csrf\"\r\n\r\n"
                         "token\r\n"
                         "--XyZ\r\n"
                         "Content-Disposition: form-data; name=\"file\"; filename=\"a b.pdf\"\r\n"
                         "Content-Type: application/pdf\r\n\r\n"
                         "%PDF-1\r\n--XyNot the end\r\n"
                         "--XyZ\r\n"
                         "content-disposition: form-data; name=file; filename=\"\"\r\n\r\n"
                         "\r\n"
                         "--XyZ--\r\n";

TEST(MultipartReader, ReadsTheSameWhereverThePiecesAreCut)
{
    // Piece sizes run from one byte to the whole form, so every delimiter and head is split at
    // some size. The last piece may be shorter, as substr stops at the end.
    for (std::size_t cut = 1; cut <= FORM.size(); ++cut) {
        MultipartReader reader("XyZ", {});
        Recorded files;
        for (std::size_t at = 0; at < FORM.size(); at += cut) {
            ASSERT_TRUE(reader.Feed(std::string_view(FORM).substr(at, cut), files)) << "cut " << cut;
        }
        ASSERT_TRUE(reader.Done()) << "cut " << cut;
        EXPECT_EQ(reader.Fields().at("csrf"), "token") << "cut " << cut;
        // An assertion that ends the test, since front() and back() below need the entries it
        // proves.
        ASSERT_EQ(files.names, (std::vector<std::string>{"file:a b.pdf", "file:"})) << "cut " << cut;
        EXPECT_EQ(files.bytes.front(), "%PDF-1\r\n--XyNot the end") << "cut " << cut;
        EXPECT_EQ(files.bytes.back(), "") << "cut " << cut;
    }
}

TEST(MultipartReader, RefusesWhatIsOverItsLimitsOrMalformed)
{
    struct Case {
        const char* what;
        std::string body;
        MultipartError error;
    };
    const std::string part = "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\n";
    // Sizes sit just past the limits set below: 101 bytes of file against 100, 51 of field against
    // 50, a third part against 2. The head with a 200-letter name has no end, so it must be
    // refused at 128 without waiting for the blank line.
    const std::vector<Case> cases = {
        {"a file over its limit", part + std::string(101, 'x') + "\r\n--XyZ--", MultipartError::FileTooLarge},
        {"a field over its limit",
         "--XyZ\r\nContent-Disposition: form-data; name=\"t\"\r\n\r\n" + std::string(51, 'x') + "\r\n--XyZ--",
         MultipartError::FieldTooLarge},
        {"too many parts", part + "a\r\n" + part + "b\r\n" + part + "c\r\n--XyZ--",
         MultipartError::TooManyParts},
        {"a head over its limit", "--XyZ\r\nContent-Disposition: form-data; name=\"" + std::string(200, 'n'),
         MultipartError::Malformed},
        {"no name", "--XyZ\r\nContent-Disposition: form-data\r\n\r\nx\r\n--XyZ--", MultipartError::Malformed},
        {"not form-data", "--XyZ\r\nContent-Disposition: attachment; name=a\r\n\r\nx\r\n--XyZ--",
         MultipartError::Malformed},
        {"a bare line feed in a head",
         "--XyZ\r\nContent-Disposition: form-data; name=a\nX: y\r\n\r\nx\r\n--XyZ--",
         MultipartError::Malformed},
        {"two dispositions",
         "--XyZ\r\nContent-Disposition: form-data; name=a\r\nContent-Disposition: form-data; name=b\r\n\r\n",
         MultipartError::Malformed},
        {"no parts", "--XyZ--", MultipartError::Malformed},
        {"garbage after a delimiter", "--XyZ\r\nContent-Disposition: form-data; name=a\r\n\r\nx\r\n--XyZ!!",
         MultipartError::Malformed},
        {"a long preamble", std::string(300, 'p'), MultipartError::Malformed},
    };
    for (const Case& c : cases) {
        MultipartReader reader("XyZ", {2, 128, 50, 100});
        Recorded files;
        reader.Feed(c.body, files);
        // The error is compared and not just the failure, so that a case refused for another
        // reason does not pass.
        EXPECT_EQ(reader.Error(), c.error) << c.what;
        EXPECT_FALSE(reader.Done()) << c.what;
    }
}

TEST(MultipartReader, TakesOnlyAFormsBoundary)
{
    // The dashes belong to the boundary itself; the delimiter in a body puts two more before it.
    EXPECT_EQ(BoundaryOf("multipart/form-data; boundary=----WebKitFormBoundaryA1b2"),
              "----WebKitFormBoundaryA1b2");
    EXPECT_EQ(BoundaryOf("Multipart/Form-Data; charset=utf-8; boundary=\"a b\""), "a b");
    EXPECT_EQ(BoundaryOf("multipart/mixed; boundary=abc"), std::nullopt);
    EXPECT_EQ(BoundaryOf("multipart/form-data"), std::nullopt);
    EXPECT_EQ(BoundaryOf("multipart/form-data; boundary="), std::nullopt);
    // 71 characters is one more than the 70 that MIME allows in a boundary.
    EXPECT_EQ(BoundaryOf("multipart/form-data; boundary=" + std::string(71, 'a')), std::nullopt);
    EXPECT_EQ(BoundaryOf("multipart/form-data; boundary=a\r\nb"), std::nullopt);
}

TEST(ReportFiles, NamesAreCleanedForDisplay)
{
    // Both kinds of slash end a folder, while control characters, the right-to-left override
    // U+202E and bytes that are not UTF-8 are dropped. A name with nothing left becomes "report".
    // Windows device names get an underscore whatever their case or extension, but only as the
    // whole stem, so CONTRACT and com10 pass. The limit is 120 bytes, not letters: 100 x's leave
    // room for ten two-byte letters.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"отчёт.pdf", "отчёт.pdf"},
        {"C:\\Users\\ivan\\report.docx", "report.docx"},
        {"../../etc/passwd", "passwd"},
        {"\u202Efdp.exe", "fdp.exe"},
        {"a\tb\x7F"
         "c\x01.txt",
         "abc.txt"},
        {"\xFF\xFEname.md", "name.md"},
        {"..", "report"},
        {".hidden", "hidden"},
        {"trailing. ", "trailing"},
        {std::string(200, 'x'), std::string(120, 'x')},
        {"a:b?<c>|\"d\"*.pdf", "a_b__c___d__.pdf"},
        {"CON.pdf", "_CON.pdf"},
        {"nul", "_nul"},
        {"Com1 .tar.gz", "_Com1 .tar.gz"},
        {"lpt9.", "_lpt9"},
        {"CONTRACT.pdf", "CONTRACT.pdf"},
        {"com10.txt", "com10.txt"},
        {std::string(100, 'x') + "ёёёёёёёёёёёё", std::string(100, 'x') + "ёёёёёёёёёё"},
    };
    for (const auto& [sent, shown] : cases) {
        EXPECT_EQ(ReportFileName(sent), shown) << sent;
    }
}

TEST(ReportFiles, ADownloadIsAnAttachmentNamedByRfc6266)
{
    // The plain filename is an ASCII fallback with one underscore for each byte, so five Cyrillic
    // letters give ten. The filename* form carries the real name as percent-encoded UTF-8.
    EXPECT_EQ(
        AttachmentOf("отчёт 1.pdf"),
        "attachment; filename=\"__________ 1.pdf\"; filename*=UTF-8''%D0%BE%D1%82%D1%87%D1%91%D1%82%201.pdf");
    // The apostrophe and the star stay in the quoted form but are encoded in filename*, where
    // apostrophes separate the charset and language from the name.
    EXPECT_EQ(AttachmentOf("a\"b;c%d'e*.txt"),
              "attachment; filename=\"a_b_c_d'e*.txt\"; filename*=UTF-8''a%22b%3Bc%25d%27e%2A.txt");
}

TEST(ReportFiles, TypesAreKnownByTheirFirstBytes)
{
    EXPECT_EQ(SignatureOf("%PDF-1.7"), Signature::Pdf);
    EXPECT_EQ(SignatureOf(std::string("PK\3\4", 4)), Signature::Zip);
    EXPECT_EQ(SignatureOf("\x89PNG\r\n\x1a\n"), Signature::Png);
    EXPECT_EQ(SignatureOf("\xFF\xD8\xFF\xE0"), Signature::Jpeg);
    EXPECT_EQ(SignatureOf("MZ\x90"), Signature::None);
    // Input shorter than a signature matches nothing, even when it agrees so far.
    EXPECT_EQ(SignatureOf("%PD"), Signature::None);
    // Spaces and case are ignored, and txt and md are one type, listed once.
    EXPECT_EQ(ReportTypesOf("pdf, TXT,md"), (std::vector<ReportType>{ReportType::Pdf, ReportType::Text}));
    // One unknown name refuses the whole list instead of being skipped.
    EXPECT_EQ(ReportTypesOf("pdf,exe"), std::nullopt);
    EXPECT_EQ(ReportTypesOf(""), std::nullopt);
}

}  // namespace
